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
# The dashboard with a 40,000-page run in Chromium (needs node and the test fixtures).
if command -v node >/dev/null 2>&1; then
  ctest --test-dir "$BUILD" -R '^(e2e_install|ui_npm_install)$' >/dev/null
  echo "== ui_large_run"
  node "$(dirname "$0")/ui_large_run.mjs" "$BUILD"
fi
# Peak memory of a crawl of a hostile site through the installed application.
if command -v node >/dev/null 2>&1; then
  echo "== hostile_crawl"
  node "$(dirname "$0")/hostile_crawl.mjs" "$BUILD"
fi
