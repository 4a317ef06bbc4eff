#!/usr/bin/env bash
# The archive step and a whole backup, timed against what a user would otherwise run.
#
# Makes a real mysqldump file from a sandbox MariaDB server (tests/support/db_sandbox.sh) filled
# with the demo's sample business data (scripts/sample_data.py), grown to the size asked for, then:
#  - the archive step on that file, the tools in turns for each round: our Zip (read-back
#    included), the former writer (one zlib level-6 stream, bench/zip_zlib_stream.cpp), Info-ZIP
#    `zip -6`, `pigz -6 -p <cores> -K`, `gzip -6`; and the read-back alone (`zip_bench --read`);
#  - a whole run: Tervalo in a program folder (as scripts/demo lays it out) against the shell line
#    `mysqldump ... > f && zip -6 -q out.zip f && rm f` on the same database.
# Prints the machine, then the median wall time, the median CPU time (user + system), the largest
# peak memory and the output size of each, with the ratio ours / theirs.
#
#   bench/zip_bench.sh [--size-mb N] [--rounds N] [--build DIR] [--no-run]
#     --size-mb N   size of the dump in megabytes (default 1000)
#     --rounds N    rounds of every measurement (default 3)
#     --build DIR   build folder (default build)
#     --no-run      leave out the whole-run comparison
# Needs root on a fresh machine only to install packages (scripts/install-deps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=1000
rounds=3
build=$root/build
whole_run=1
while [ $# -gt 0 ]; do
  case $1 in
    --size-mb) size_mb=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$(cd "$2" 2>/dev/null && pwd || echo "$2"); shift 2 ;;
    --no-run) whole_run=0; shift ;;
    *) echo "usage: $0 [--size-mb N] [--rounds N] [--build DIR] [--no-run]" >&2; exit 2 ;;
  esac
done

. "$root/bench/sandbox.sh"
bench_build zip_bench zip_zlib_stream Tervalo tervalo-servercfg

cores=$(nproc)
bench_sandbox zip-bench

dump=$work/backup.sql
bench_dump "$size_mb" "$dump"
cat "$dump" > /dev/null  # every tool then reads it from the page cache

results=$work/results
: > "$results"
# measure NAME OUTPUT COMMAND...: one timed run; appends "NAME wall cpu kib bytes" to $results.
measure() {
  local name=$1 output=$2
  shift 2
  [ -n "$output" ] && rm -f "$output"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@"
  local wall user sys kib
  read -r wall user sys kib < "$work/time"
  local bytes=0
  [ -n "$output" ] && bytes=$(stat -c %s "$output")
  echo "$name $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kib $bytes" >> "$results"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= rounds; r++)); do
  echo "zip_bench: archive step, round $r of $rounds" >&2
  measure Zip "$work/ours.zip" "$build/bench/zip_bench" "$dump" "$work/ours.zip"
  measure read-back "" "$build/bench/zip_bench" --read "$work/ours.zip"
  measure zlib-6-stream "$work/zlib.zip" "$build/bench/zip_zlib_stream" "$dump" "$work/zlib.zip"
  measure zip-6 "$work/infozip.zip" zip -6 -q -j "$work/infozip.zip" "$dump"
  measure "pigz-6-p$cores" "$work/pigz.zip" sh -c 'pigz -6 -p "$1" -K -c "$2" > "$3"' sh "$cores" "$dump" "$work/pigz.zip"
  measure gzip-6 "$work/dump.gz" sh -c 'gzip -6 -c "$1" > "$2"' sh "$dump" "$work/dump.gz"
done
unzip -tqq "$work/ours.zip" > /dev/null

if [ "$whole_run" = 1 ]; then
  program=$work/Sistema
  bench_program_folder "$program"
  mkdir -p "$work/trabalho"
  cp "$build/app/Tervalo" "$program/Tervalo"
  archive=$program/backup/Bench_1_$(date +%Y%m%d).zip
  for ((r = 1; r <= rounds; r++)); do
    echo "zip_bench: whole run, round $r of $rounds" >&2
    rm -f "$archive"
    measure Tervalo "$archive" sh -c 'cd "$1" && QT_QPA_PLATFORM=offscreen "$2" > /dev/null 2>&1' sh \
      "$work/trabalho" "$program/Tervalo"
    measure mysqldump+zip "$work/line.zip" sh -c \
      'f=$1/line.sql; mysqldump --defaults-extra-file="$2" "$3" -e -h "$4" -u "$5" -P "$6" > "$f" && zip -6 -q "$1/line.zip" "$f" && rm "$f"' \
      sh "$work" "$options" "$DB_NAME" "$DB_HOST" "$DB_USER" "$DB_PORT"
  done
fi
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "Machine: $cores cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1);" \
  "load average $load_start at the start, $load_end at the end"
echo "Dump: $(stat -c %s "$dump") bytes from mysqldump; $rounds rounds in turns; median wall and CPU, largest memory"
# Tervalo's wall time counts its fixed 5-second pause for the dump file; "less pause" drops it.
awk -v pause=5 '
  { n[$1]++; k = $1 SUBSEP n[$1]; wall[k] = $2; cpu[k] = $3; if ($4 > mem[$1]) mem[$1] = $4; size[$1] = $5
    if (!($1 in seen)) { seen[$1] = 1; order[++names] = $1 } }
  function median(a, name,   i, c, v, t, j) {
    c = n[name]
    for (i = 1; i <= c; i++) v[i] = a[name SUBSEP i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  END {
    print "| archive step     | wall s   | CPU s    | peak KiB  | bytes        | wall  | CPU   | mem   | size   |"
    print "|------------------|----------|----------|-----------|--------------|-------|-------|-------|--------|"
    zw = median(wall, "Zip"); zc = median(cpu, "Zip")
    printf "| %-16s | %8.2f | %8.2f | %9d | %12d |       |       |       |        |\n", "Zip", zw, zc, mem["Zip"], size["Zip"]
    for (i = 1; i <= names; i++) {
      name = order[i]
      if (name == "Zip" || name == "read-back" || name == "Tervalo" || name == "mysqldump+zip") continue
      w = median(wall, name); c = median(cpu, name)
      printf "| %-16s | %8.2f | %8.2f | %9d | %12d |", name, w, c, mem[name], size[name]
      printf " %5.2f | %5.2f | %5.2f | %6.4f |\n", zw / w, zc / c, mem["Zip"] / mem[name], size["Zip"] / size[name]
    }
    rw = median(wall, "read-back")
    printf "\nRead-back alone (inside Zip): %.2f s wall, %.1f%% of Zip'"'"'s wall time\n", rw, 100 * rw / zw
    if ("Tervalo" in seen) {
      tw = median(wall, "Tervalo"); lw = median(wall, "mysqldump+zip")
      print "\n| whole run        | wall s   | CPU s    | peak KiB  | bytes        | wall  | CPU   | mem   | size   |"
      print "|------------------|----------|----------|-----------|--------------|-------|-------|-------|--------|"
      printf "| %-16s | %8.2f | %8.2f | %9d | %12d |       |       |       |        |\n", "Tervalo", tw, median(cpu, "Tervalo"), mem["Tervalo"], size["Tervalo"]
      printf "| %-16s | %8.2f | %8.2f | %9d | %12d |", "mysqldump+zip", lw, median(cpu, "mysqldump+zip"), mem["mysqldump+zip"], size["mysqldump+zip"]
      printf " %5.2f | %5.2f | %5.2f | %6.4f |\n", tw / lw, median(cpu, "Tervalo") / median(cpu, "mysqldump+zip"), mem["Tervalo"] / mem["mysqldump+zip"], size["Tervalo"] / size["mysqldump+zip"]
      printf "Tervalo less its %d-second pause: %.2f s, %.2f of the shell line\n", pause, tw - pause, (tw - pause) / lw
    }
    print "\nRatios are ours / theirs (Zip, or Tervalo, over the tool in the row): under 1 is better for ours."
  }' "$results"
