# Every target bootstraps the Debian packages it needs, configures and builds first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
ARGS       ?=

.PHONY: all bootstrap configure build run test test-release test-asan test-tsan fuzz bench install package semantic-pack format clean

all: build

bootstrap:
	@./scripts/bootstrap.sh

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Runs the application from the source tree, in browser mode.
run: build
	$(BUILD)/seo-quandrelix --browser $(ARGS)

# The whole suite in Release, then the unit tests once more under ASan+UBSan.
test: test-release test-asan

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

test-asan: bootstrap
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVK_ASAN=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L unit --timeout 900

test-tsan: bootstrap
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVK_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L unit --timeout 900

# Every fuzz target in turn (clang, libFuzzer): its seeds and past failures, then
# FUZZ_SECONDS of fuzzing each. make fuzz FUZZ_SECONDS=600
fuzz:
	@./scripts/bootstrap.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVK_FUZZ=ON -DVK_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(FUZZ_BUILD) --output-on-failure -L fuzz \
	  --timeout $$(( $(FUZZ_SECONDS) * 2 + 300 ))

bench: build
	@./scripts/bootstrap.sh bench
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD); else echo "no benchmarks yet"; fi

# Installs an isolated copy: make install PREFIX=/some/folder
install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),$(HOME)/.local)

# The Debian package: $(BUILD)/seo-quandrelix_<version>_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

# The optional semantic pack: ONNX Runtime for Node and the tokenizer, installed
# beside the embedding helper (assets/embeddings/node_modules). The two model
# files are the user's to supply, in assets/models/multilingual-e5-small.
# For an installed copy: make semantic-pack ASSETS=<prefix>/share/seo-quandrelix/assets
SEMANTIC_ASSETS = $(or $(ASSETS),assets)
semantic-pack: bootstrap
	@cmake -DSRC=assets/embeddings -DDST=$(SEMANTIC_ASSETS)/embeddings -DNPM=npm \
	  -DCHECK=onnxruntime-node -P cmake/NpmInstall.cmake
	@for f in model_quantized.onnx tokenizer.json; do \
	  [ -f "$(SEMANTIC_ASSETS)/models/multilingual-e5-small/$$f" ] || \
	    echo "semantic-pack: $$f manquant dans $(SEMANTIC_ASSETS)/models/multilingual-e5-small"; \
	done

format:
	@find src tests bench -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
