#!/bin/sh
# Runs every benchmark built in the given build folder (default: build), then
# prints one table of their headline figures and ratios, last.
#
# Each benchmark prints its own detailed report as it runs and appends its
# headline rows to the file named by BENCH_TABLE (bench/table.h; the Node
# benchmarks do the same). A benchmark that fails gets a row saying so and the
# others still run; the script's status is then 1.
#
#   bench/run.sh [build]                 all of them
#   BENCH_ONLY='storage|extract' bench/run.sh build   those whose name matches
set -e
BUILD="${1:-build}"
HERE="$(cd "$(dirname "$0")" && pwd)"
ONLY="${BENCH_ONLY:-}"
cmake --build "$BUILD" >/dev/null

BENCH_TABLE="$(mktemp "${TMPDIR:-/tmp}/vk-bench-table.XXXXXX")"
export BENCH_TABLE
trap 'rm -f "$BENCH_TABLE"' EXIT
failed=0

wanted() {
  [ -z "$ONLY" ] || printf '%s\n' "$1" | grep -Eq -- "$ONLY"
}

# run NAME COMMAND...: runs one benchmark, noting a failure in the table.
run() {
  name="$1"
  shift
  echo "== $name"
  status=0
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    failed=1
    printf '%s\t%s\t\t\t%s\n' "$name" "FAILED" "status $status" >>"$BENCH_TABLE"
  fi
}

found=0
for bench in "$BUILD"/bench/*_bench; do
  [ -x "$bench" ] || continue
  found=1
  name="$(basename "$bench")"
  wanted "$name" || continue
  if [ "$name" = app_crawl_bench ]; then
    # Crawls through the installed application: installed first into the e2e prefix.
    cmake --install "$BUILD" --prefix "$BUILD/e2e-prefix" >/dev/null
    run "$name" "$bench" "$BUILD/e2e-prefix"
  else
    run "$name" "$bench"
  fi
done
[ "$found" = 1 ] || echo "no benchmarks built in $BUILD/bench"

# Resident memory of the installed application at rest (--no-browser).
if wanted idle_rss; then
  cmake --install "$BUILD" --prefix "$BUILD/e2e-prefix" >/dev/null
  run idle_rss "$HERE/idle_rss.sh" "$BUILD/e2e-prefix"
fi

if command -v node >/dev/null 2>&1; then
  # The dashboard with a 40,000-page run in Chromium (needs node and the test fixtures).
  if wanted ui_large_run; then
    ctest --test-dir "$BUILD" -R '^(e2e_install|ui_npm_install)$' >/dev/null
    run ui_large_run node "$HERE/ui_large_run.mjs" "$BUILD"
  fi
  # Peak memory of a crawl of a hostile site through the installed application.
  if wanted hostile_crawl; then
    run hostile_crawl node "$HERE/hostile_crawl.mjs" "$BUILD"
  fi
fi

# The closing table: one row per headline figure, in the order the benchmarks ran.
echo
echo "== Summary"
awk -F '\t' '
  BEGIN { h[1] = "BENCHMARK"; h[2] = "FIGURE"; h[3] = "VALUE"; h[4] = "UNIT"; h[5] = "RATIO" }
  { n++; for (i = 1; i <= 5; i++) { c[n, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    for (i = 1; i <= 5; i++) if (length(h[i]) > w[i]) w[i] = length(h[i])
    line = ""
    for (i = 1; i <= 5; i++) line = line sprintf("%s%s", (i > 1 ? "-+-" : ""), sprintf("%" w[i] "s", "") )
    gsub(/ /, "-", line)
    printf "%-" w[1] "s | %-" w[2] "s | %" w[3] "s | %-" w[4] "s | %s\n", h[1], h[2], h[3], h[4], h[5]
    print line
    for (r = 1; r <= n; r++)
      printf "%-" w[1] "s | %-" w[2] "s | %" w[3] "s | %-" w[4] "s | %s\n", c[r, 1], c[r, 2], c[r, 3], c[r, 4], c[r, 5]
    if (n == 0) print "(no figures)"
  }' "$BENCH_TABLE"
exit "$failed"
