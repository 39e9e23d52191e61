#!/bin/sh
# Runs every benchmark built in the given build folder (default: build).
set -e
BUILD="${1:-build}"
cmake --build "$BUILD" >/dev/null
found=0
for bench in "$BUILD"/bench/*_bench; do
  [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench"
done
[ "$found" = 1 ] || echo "no benchmarks built in $BUILD/bench"
