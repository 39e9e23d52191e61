#!/bin/sh
# Resident memory of the INSTALLED application at rest: `seo-quandrelix
# --no-browser` on a throwaway HOME, read from /proc/PID/status 3 s after its
# start (VmRSS, RssAnon, RssFile, in MiB) with the number of shared objects it
# maps. Several runs; the median of each figure is printed last.
#
#   make install PREFIX=/tmp/vk-prefix
#   bench/idle_rss.sh /tmp/vk-prefix [runs=5]
set -e
PREFIX="${1:?usage: bench/idle_rss.sh <prefix> [runs]}"
RUNS="${2:-5}"
BIN="$PREFIX/bin/seo-quandrelix"
[ -x "$BIN" ] || { echo "no executable at $BIN" >&2; exit 2; }

kib_to_mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
field() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$2/status"; }
median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2) }'; }

SAMPLES="$(mktemp "${TMPDIR:-/tmp}/vk-idle.XXXXXX")"
trap 'rm -f "$SAMPLES"' EXIT
printf '%-4s %8s %8s %8s %6s\n' run VmRSS RssAnon RssFile libs
i=1
while [ "$i" -le "$RUNS" ]; do
  home="$(mktemp -d "${TMPDIR:-/tmp}/vk-idle-home.XXXXXX")"
  port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 20000))
  env -u XDG_DATA_HOME HOME="$home" "$BIN" --no-browser --port "$port" >"$home/out" 2>&1 &
  pid=$!
  sleep 3
  if ! grep -q "SEO Quandrelix →" "$home/out"; then
    kill "$pid" 2>/dev/null || true
    echo "run $i: the application did not start:" >&2
    cat "$home/out" >&2
    exit 1
  fi
  rss=$(field VmRSS "$pid")
  anon=$(field RssAnon "$pid")
  file=$(field RssFile "$pid")
  libs=$(awk '$6 ~ /\.so/ { print $6 }' "/proc/$pid/maps" | sort -u | wc -l)
  kill -TERM "$pid"
  wait "$pid" || true
  rm -rf "$home"
  printf '%-4s %8s %8s %8s %6s\n' "$i" "$(kib_to_mib "$rss")" "$(kib_to_mib "$anon")" \
    "$(kib_to_mib "$file")" "$libs"
  echo "$rss $anon $file $libs" >>"$SAMPLES"
  i=$((i + 1))
done

rss=$(cut -d' ' -f1 "$SAMPLES" | median)
anon=$(cut -d' ' -f2 "$SAMPLES" | median)
file=$(cut -d' ' -f3 "$SAMPLES" | median)
libs=$(cut -d' ' -f4 "$SAMPLES" | median)
printf '%-4s %8s %8s %8s %6s\n' median "$(kib_to_mib "$rss")" "$(kib_to_mib "$anon")" \
  "$(kib_to_mib "$file")" "$libs"
if [ -n "${BENCH_TABLE:-}" ]; then
  printf 'idle_rss\tVmRSS at rest (--no-browser)\t%s\tMiB\t\n' "$(kib_to_mib "$rss")" >>"$BENCH_TABLE"
  printf 'idle_rss\tshared objects mapped\t%s\t\t\n' "$libs" >>"$BENCH_TABLE"
fi
