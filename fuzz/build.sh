#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/, apart from the
# normal build. Run a target for a while, for example:
#   fuzz/build.sh && build-fuzz/extract_fuzz -max_total_time=60 -max_len=200000
#   build-fuzz/url_rules_fuzz -max_total_time=60
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
flags="-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$out" -j2 --target vellumkit
libs=$(pkg-config --libs libcurl libxml-2.0 icu-uc icu-i18n libpcre2-8 zlib)
for target in extract_fuzz url_rules_fuzz; do
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$root/src" \
    "$root/fuzz/$target.cpp" "$out/libvellumkit.a" $libs -o "$out/$target"
  echo "built $out/$target"
done
