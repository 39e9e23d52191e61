#!/usr/bin/env bash
# Runs one fuzz target for a bounded time:
#   fuzz/run.sh BINARY NAME WORKDIR [extra libFuzzer flags...]
# Every input of fuzz/regressions/NAME and fuzz/corpus/NAME is run first (a
# failing one fails the run), then new inputs are sought for FUZZ_SECONDS
# (default 60) in all. What the fuzzer learns is kept in WORKDIR/corpus/NAME, so
# later runs start from it; a crashing input is written to WORKDIR/artifacts/NAME/.
set -euo pipefail

bin=$1 name=$2 work=$3
shift 3
src=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-60}

mkdir -p "$work/corpus/$name" "$work/artifacts/$name"
dirs=("$work/corpus/$name")
for d in "$src/regressions/$name" "$src/corpus/$name"; do
  [ -d "$d" ] && dirs+=("$d")
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/$name/" "$@" "${dirs[@]}"
