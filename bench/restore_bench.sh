#!/usr/bin/env bash
# The restore drill, timed against what a user would otherwise run to try a dump.
#
# Makes a real mysqldump file from a sandbox MariaDB server (tests/support/db_sandbox.sh) filled
# with the demo's sample business data (scripts/sample_data.py), grown to about the size asked for,
# archives it with the program's Zip (bench/zip_bench), then, in turns for each round:
#  - drill: `tervalo-restore --drill ARCHIVE` with a program folder whose ERP.INI and server
#    configuration file name the sandbox (the drill restores, counts every table's rows and
#    compares them with the dump's INSERTs, then throws its database away);
#  - mysql: `mysql DB < dump.sql` into an empty database on the sandbox server.
# Prints the machine, then the median wall time, the median CPU time (user + system, children
# included), the largest peak memory, and the sandbox server's own CPU time during each (the work
# of a drill that uses the sandbox, and of `mysql`, is mostly the server's), with the ratio
# drill / mysql.
#
#   bench/restore_bench.sh [--size-mb N] [--rounds N] [--build DIR]
#     --size-mb N   size of the dump in megabytes (default 250)
#     --rounds N    rounds of each measurement (default 3)
#     --build DIR   build folder (default build)
# Needs root on a fresh machine only to install packages (scripts/install-deps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=250
rounds=3
build=$root/build
while [ $# -gt 0 ]; do
  case $1 in
    --size-mb) size_mb=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$(cd "$2" 2>/dev/null && pwd || echo "$2"); shift 2 ;;
    *) echo "usage: $0 [--size-mb N] [--rounds N] [--build DIR]" >&2; exit 2 ;;
  esac
done

. "$root/bench/sandbox.sh"
bench_build zip_bench tervalo-restore tervalo-servercfg

cores=$(nproc)
bench_sandbox restore-bench
server_pid=$(cat "$db/mysqld.pid")
target=$((size_mb * 1000 * 1000))

# The sample data (about 140 bytes of dump per order), then slices of its orders and items copied
# under new ids until the dump is about the size asked for. Nothing is cut: the dump stays one
# that mysqldump wrote whole, as a drill expects.
echo "restore_bench: filling the sandbox database (about $size_mb MB of dump)" >&2
orders=$((target / 140 / 2))
[ "$orders" -gt 100000 ] && orders=100000
[ "$orders" -lt 1000 ] && orders=1000
python3 "$root/scripts/sample_data.py" --orders "$orders" | sandbox sql "$db" "$DB_NAME"
dump=$work/backup.sql
dump_to "$dump"
while [ "$(stat -c %s "$dump")" -lt $((target * 95 / 100)) ]; do
  size=$(stat -c %s "$dump")
  top=$(sandbox sql "$db" "$DB_NAME" -N -e 'select max(id) from pedidos')
  # Double, or copy only the share of the orders that the size still lacks.
  copy=$top
  [ $((size * 2)) -gt "$target" ] && copy=$((top * (target - size) / size + 1))
  # In slices of 100000 orders: one statement over the whole table outgrows the lock table.
  for ((from = 0; from < copy; from += 100000)); do
    to=$((from + 100000))
    [ "$to" -gt "$copy" ] && to=$copy
    echo "insert into pedidos select id + $top, cliente_id, emissao, situacao, total from pedidos
            where id > $from and id <= $to;
          insert into itens_pedido select pedido_id + $top, item, produto_id, quantidade, preco
            from itens_pedido where pedido_id > $from and pedido_id <= $to;"
  done | sandbox sql "$db" "$DB_NAME"
  dump_to "$dump"
done

# The program's own archive of the dump, as a backup run writes it.
archive=$work/Bench_1_$(date +%Y%m%d).zip
"$build/bench/zip_bench" "$dump" "$archive"

# The drill's program folder: its ERP.INI and server file name the sandbox, whose user may create
# and drop the drill's scratch databases.
program=$work/Sistema
bench_program_folder "$program"
sandbox sql "$db" <<SQL
grant all on \`${DB_NAME}\\_drill\\_%\`.* to '$DB_USER'@'127.0.0.1';
grant all on \`${DB_NAME}\\_drill\\_%\`.* to '$DB_USER'@'localhost';
grant all on \`restore\\_bench\`.* to '$DB_USER'@'127.0.0.1';
SQL
cat "$dump" "$archive" > /dev/null  # both tools then read from the page cache

# The sandbox server's CPU time so far, in clock ticks (user + system, /proc/PID/stat fields 14, 15).
server_ticks() { sed 's/.*) //' "/proc/$server_pid/stat" | awk '{ print $12 + $13 }'; }
ticks=$(getconf CLK_TCK)

results=$work/results
: > "$results"
# measure NAME COMMAND...: one timed run; appends "NAME wall cpu kib server-cpu" to $results.
measure() {
  local name=$1
  shift
  local before after
  before=$(server_ticks)
  if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > "$work/$name.log" 2>&1; then
    echo "restore_bench: $name failed:" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  after=$(server_ticks)
  local wall user sys kib
  read -r wall user sys kib < "$work/time"
  echo "$name $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kib" \
    "$(awk -v t=$((after - before)) -v hz="$ticks" 'BEGIN { print t / hz }')" >> "$results"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= rounds; r++)); do
  echo "restore_bench: round $r of $rounds" >&2
  measure drill "$build/app/tervalo-restore" --program-folder "$program" --drill "$archive"
  sandbox sql "$db" -e 'drop database if exists restore_bench; create database restore_bench character set utf8mb4'
  measure mysql sh -c 'mysql --defaults-extra-file="$1" -h "$2" -P "$3" -u "$4" restore_bench < "$5"' sh \
    "$options" "$DB_HOST" "$DB_PORT" "$DB_USER" "$dump"
done
sandbox sql "$db" -e 'drop database if exists restore_bench'
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "Machine: $cores cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory;" \
  "load average $load_start at the start, $load_end at the end"
echo "Server: $(mariadbd --version | sed 's/^.*Ver //')"
echo "Dump: $(stat -c %s "$dump") bytes from mysqldump, archive $(stat -c %s "$archive") bytes;" \
  "$rounds rounds in turns; median wall and CPU, largest memory"
awk '
  { n[$1]++; k = $1 SUBSEP n[$1]; wall[k] = $2; cpu[k] = $3; server[k] = $5; if ($4 > mem[$1]) mem[$1] = $4 }
  function median(a, name,   i, c, v, t, j) {
    c = n[name]
    for (i = 1; i <= c; i++) v[i] = a[name SUBSEP i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  function row(label, name) {
    printf "| %-6s | %8.2f | %8.2f | %9d | %12.2f |\n", label, median(wall, name), median(cpu, name), mem[name], median(server, name)
  }
  END {
    print "|        | wall s   | CPU s    | peak KiB  | sandbox CPU s |"
    print "|--------|----------|----------|-----------|---------------|"
    row("drill", "drill"); row("mysql", "mysql")
    dw = median(wall, "drill"); mw = median(wall, "mysql")
    dc = median(cpu, "drill") + median(server, "drill"); mc = median(cpu, "mysql") + median(server, "mysql")
    printf "| ratio  | %8.2f | %8.2f | %9.2f |               |\n", dw / mw, median(cpu, "drill") / median(cpu, "mysql"), mem["drill"] / mem["mysql"]
    printf "\nCPU with the sandbox server'"'"'s: drill %.2f s, mysql %.2f s, ratio %.2f\n", dc, mc, dc / mc
    print "Ratios are drill / mysql: under 1 is better for the drill. CPU s counts the command and its"
    print "children (a drill'"'"'s own server included); sandbox CPU s is the shared sandbox server'"'"'s."
  }' "$results"
