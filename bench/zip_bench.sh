#!/usr/bin/env bash
# Times the backup's archive writer on a dump-like SQL file against what a user would otherwise
# run on the same file with the same deflate level: gzip -6, Info-ZIP's zip -6 (when installed)
# and Python's zipfile with ZIP_DEFLATED. Reports wall time, peak memory and compressed size,
# each as a ratio ours / baseline.
#
#   bench/zip_bench.sh [BUILD_DIR]        default BUILD_DIR: build
#   TERVALO_BENCH_MB=200                  size of the generated dump, in megabytes
#   TERVALO_BENCH_RUNS=3                  runs of each tool; the fastest time and largest memory count
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mb=${TERVALO_BENCH_MB:-200}
runs=${TERVALO_BENCH_RUNS:-3}

if [ ! -x /usr/bin/time ]; then
  echo "zip_bench: /usr/bin/time is missing (Debian package time, listed in scripts/install-deps)" >&2
  exit 1
fi

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target zip_bench -j2 >/dev/null
driver=$build/bench/zip_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/zip-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
dump=$work/backup.sql
python3 "$root/bench/make_dump.py" "$size_mb" > "$dump"
cat "$dump" > /dev/null  # every tool then reads it from the page cache

# measure NAME OUTPUT COMMAND...: runs COMMAND $runs times, removing OUTPUT before each run;
# appends "NAME seconds kilobytes output-bytes" to $work/results.
measure() {
  local name=$1 output=$2
  shift 2
  local best="" peak=0 seconds kb
  for ((i = 0; i < runs; i++)); do
    rm -f "$output"
    /usr/bin/time -f '%e %M' -o "$work/time" "$@"
    read -r seconds kb < "$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$name $best $peak $(stat -c %s "$output")" >> "$work/results"
}

measure "Zip" "$work/ours.zip" "$driver" "$dump" "$work/ours.zip"
unzip -tqq "$work/ours.zip" >/dev/null
measure "gzip-6" "$dump.gz" gzip -6 -k -f "$dump"
if command -v zip >/dev/null; then
  measure "zip-6" "$work/infozip.zip" zip -6 -q -j -X "$work/infozip.zip" "$dump"
fi
measure "python-zipfile" "$work/python.zip" python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[1], "backup.sql")' "$dump" "$work/python.zip"

echo "Dump: $(stat -c %s "$dump") bytes of SQL, $runs runs each (fastest time, largest memory)"
awk '
  NR == 1 { t0 = $2; m0 = $3; s0 = $4 }
  { printf "%-15s %8.2f s %9d KiB %11d bytes", $1, $2, $3, $4
    if (NR > 1 && $2 > 0) printf "   ours/this: time %.2f  memory %.2f  size %.4f", t0 / $2, m0 / $3, s0 / $4
    printf "\n" }' "$work/results"
