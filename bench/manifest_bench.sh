#!/usr/bin/env bash
# The manifest's cost in the archive step: Zip as the backup run calls it (every block read also
# fed to the INSERT row counter, the manifest written as the archive's comment) against Zip alone,
# on the same dump, in turns. Prints the median wall and CPU time of each and the ratio.
#
#   bench/manifest_bench.sh [--dump FILE] [--size-mb N] [--rounds N] [--build DIR]
#     --dump FILE   a dump to archive (default: one made up of mysqldump-like extended INSERTs)
#     --size-mb N   size of the made-up dump in megabytes (default 300)
#     --rounds N    rounds of each (default 5)
#     --build DIR   build folder (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=300
rounds=5
build=$root/build
dump=
while [ $# -gt 0 ]; do
  case $1 in
    --dump) dump=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--dump FILE] [--size-mb N] [--rounds N] [--build DIR]" >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target zip_bench > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$dump" ]; then
  dump=$work/backup.sql
  # Tables of orders and their items as mysqldump --extended-insert writes them: strings with
  # quotes and escapes, numbers, dates; lines of about 1 MB.
  python3 - "$dump" "$((size_mb * 1000 * 1000))" <<'PY'
import random, sys
path, target = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
names = ["Padaria S\\'o Jo\\'ao", "Mercado Bom Pre\\xe7o", "Oficina \\\"Central\\\"", "Loja, Filial 2"]
with open(path, "w", encoding="utf-8") as f:
    f.write("-- MariaDB dump 10.19\n")
    written, n, table = 0, 0, 0
    while written < target:
        name = ["pedidos", "itens_pedido", "clientes", "produtos"][table % 4]
        if n % 50 == 0:
            f.write(f"DROP TABLE IF EXISTS `{name}{table}`;\nCREATE TABLE `{name}{table}` (`id` int, `texto` text);\n")
        rows = ",".join(f"({n * 1000 + i},'{rnd.choice(names)} {rnd.random():.6f}','2024-03-{1 + i % 28:02d}',{rnd.randint(0, 99999) / 100})"
                        for i in range(12000))
        line = f"INSERT INTO `{name}{table}` VALUES {rows};\n"
        f.write(line)
        written += len(line)
        n += 1
        if n % 50 == 0:
            table += 1
    f.write("-- Dump completed\n")
PY
fi
cat "$dump" > /dev/null

results=$work/results
: > "$results"
measure() {
  local name=$1
  shift
  rm -f "$work/out.zip"
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@"
  local wall user sys
  read -r wall user sys < "$work/time"
  echo "$name $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >> "$results"
}
for ((r = 1; r <= rounds; r++)); do
  echo "manifest_bench: round $r of $rounds" >&2
  measure zip "$build/bench/zip_bench" "$dump" "$work/out.zip"
  measure zip+manifest "$build/bench/zip_bench" --manifest "$dump" "$work/out.zip"
done
unzip -tqq "$work/out.zip" > /dev/null
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Dump: $(stat -c %s "$dump") bytes; $rounds rounds in turns; medians"
awk '
  { n[$1]++; wall[$1 SUBSEP n[$1]] = $2; cpu[$1 SUBSEP n[$1]] = $3 }
  function median(a, name,   i, j, c, v, t) {
    c = n[name]
    for (i = 1; i <= c; i++) v[i] = a[name SUBSEP i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  END {
    zw = median(wall, "zip"); zc = median(cpu, "zip"); mw = median(wall, "zip+manifest"); mc = median(cpu, "zip+manifest")
    printf "Zip alone:          %7.2f s wall %7.2f s CPU\n", zw, zc
    printf "Zip with manifest:  %7.2f s wall %7.2f s CPU\n", mw, mc
    printf "Cost of the manifest: %+.1f%% wall, %+.1f%% CPU\n", 100 * (mw / zw - 1), 100 * (mc / zc - 1)
  }' "$results"
