#!/usr/bin/env bash
# The manifest's cost in the archive step: Zip as the backup run calls it (every block read also
# fed to the row counter, the manifest written as the archive's comment) against Zip alone, on the
# same real mysqldump file, in turns. Prints the median wall and CPU time and the largest peak
# memory of each, and the ratios.
#
#   bench/manifest_bench.sh [--dump FILE] [--size-mb N] [--rounds N] [--build DIR]
#     --dump FILE   a dump to archive (default: the sandbox's sample data dumped by mysqldump)
#     --size-mb N   size of that dump in megabytes (default 300)
#     --rounds N    rounds of each (default 5)
#     --build DIR   build folder (default build)
# Needs root on a fresh machine only to install packages (scripts/install-deps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=300
rounds=5
build=$root/build
dump=
while [ $# -gt 0 ]; do
  case $1 in
    --dump) dump=$(realpath "$2"); shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$(cd "$2" 2>/dev/null && pwd || echo "$2"); shift 2 ;;
    *) echo "usage: $0 [--dump FILE] [--size-mb N] [--rounds N] [--build DIR]" >&2; exit 2 ;;
  esac
done

. "$root/bench/sandbox.sh"
bench_build zip_bench
if [ -z "$dump" ]; then
  bench_sandbox manifest-bench
  dump=$work/backup.sql
  bench_dump "$size_mb" "$dump"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/manifest-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cat "$dump" > /dev/null  # both then read it from the page cache

results=$work/results
: > "$results"
measure() {
  local name=$1
  shift
  rm -f "$work/out.zip"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@"
  local wall user sys kib
  read -r wall user sys kib < "$work/time"
  echo "$name $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kib" >> "$results"
}
for ((r = 1; r <= rounds; r++)); do
  echo "manifest_bench: round $r of $rounds" >&2
  measure zip "$build/bench/zip_bench" "$dump" "$work/out.zip"
  measure zip+manifest "$build/bench/zip_bench" --manifest "$dump" "$work/out.zip"
done
unzip -tqq "$work/out.zip" > /dev/null
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Dump: $(stat -c %s "$dump") bytes; $rounds rounds in turns; medians, largest memory"
awk '
  { n[$1]++; wall[$1 SUBSEP n[$1]] = $2; cpu[$1 SUBSEP n[$1]] = $3; if ($4 > mem[$1]) mem[$1] = $4 }
  function median(a, name,   i, j, c, v, t) {
    c = n[name]
    for (i = 1; i <= c; i++) v[i] = a[name SUBSEP i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  END {
    zw = median(wall, "zip"); zc = median(cpu, "zip"); mw = median(wall, "zip+manifest"); mc = median(cpu, "zip+manifest")
    printf "Zip alone:          %7.2f s wall %7.2f s CPU %8d KiB\n", zw, zc, mem["zip"]
    printf "Zip with manifest:  %7.2f s wall %7.2f s CPU %8d KiB\n", mw, mc, mem["zip+manifest"]
    printf "Cost of the manifest: %+.1f%% wall, %+.1f%% CPU, %+.1f%% peak memory\n", 100 * (mw / zw - 1), 100 * (mc / zc - 1), 100 * (mem["zip+manifest"] / mem["zip"] - 1)
  }' "$results"
