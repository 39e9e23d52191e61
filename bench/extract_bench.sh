#!/bin/sh
# Builds the extraction benchmark in Release and runs it over the shared corpus.
# Usage: bench/extract_bench.sh [corpus_dir]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target extract_bench >/dev/null
exec "$build/bench/extract_bench" "$@"
