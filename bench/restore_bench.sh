#!/usr/bin/env bash
# The restore drill, timed against what a user would otherwise run to try a dump.
#
# Makes a real mysqldump file from a sandbox MariaDB server (tests/support/db_sandbox.sh) filled
# with the demo's sample business data (scripts/sample_data.py), grown to about the size asked for,
# archives it with the program's Zip and its manifest (bench/zip_bench --manifest, as a backup run
# writes it), then, in turns for each round:
#  - drill: `tervalo-restore --drill ARCHIVE` with a program folder whose ERP.INI and server
#    configuration file name the sandbox (the drill restores, counts every table's rows and
#    compares them with the dump's INSERTs and the manifest, dumps its copy again and compares each
#    table's content digest with the manifest's, then throws its database away);
#  - mysql: `mysql DB < dump.sql` into an empty database on the sandbox server;
#  - restore: `tervalo-restore --database restore_bench_plain ARCHIVE`, a restore into a new
#    database (the archive loaded in the restore's own throwaway server, that server dumped, the
#    dump loaded into the sandbox by the guarded path).
# Prints the machine, then the median wall time, the median CPU time (user + system, children
# included), the largest peak memory, and the sandbox server's own CPU time during each (the work
# of a drill that uses the sandbox, and of `mysql`, is mostly the server's), with the ratio
# drill / mysql and restore / mysql.
#
# With --until, a restore to a moment instead: the dump is taken with --single-transaction
# --master-data=2 and archived with a manifest that holds its binary log coordinates, as a backup
# with PONTO_NO_TEMPO=S writes it; a workload in one mysql session then changes about 7% of the
# orders and their items in a few thousand transactions, the next whole second is the moment T, and a few changes
# follow it. In turns for each round:
#  - until: `tervalo-restore --until T --database restore_bench_ate ARCHIVE` (the archive loaded in
#    the restore's own throwaway server, the sandbox's logs replayed there, the result dumped and
#    loaded into the sandbox by the guarded path);
#  - plain: `tervalo-restore --database restore_bench_plain ARCHIVE`, the same archive as it is;
#  - hand: `mysql DB < dump.sql`, then `mariadb-binlog --read-from-remote-server --start-position=P
#    --stop-datetime=T --database=DB --rewrite-db=... FILE --to-last-log | mysql DB` into an empty
#    database, as a user would roll a dump forward by hand.
# Each result is checked against the sandbox's tables' checksums at T (at the dump for plain). The
# ratios are until / hand and until / plain.
#
#   bench/restore_bench.sh [--until] [--size-mb N] [--rounds N] [--build DIR]
#     --until       the restore to a moment (above) instead of the drill
#     --size-mb N   size of the dump in megabytes (default 250)
#     --rounds N    rounds of each measurement (default 3)
#     --build DIR   build folder (default build)
# Needs root on a fresh machine only to install packages (scripts/install-deps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=250
rounds=3
build=$root/build
until=0
while [ $# -gt 0 ]; do
  case $1 in
    --size-mb) size_mb=$2; shift 2 ;;
    --until) until=1; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$(cd "$2" 2>/dev/null && pwd || echo "$2"); shift 2 ;;
    *) echo "usage: $0 [--until] [--size-mb N] [--rounds N] [--build DIR]" >&2; exit 2 ;;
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

# The program folder of the restores: its ERP.INI and server file name the sandbox, whose user may
# create and drop the drill's scratch databases and the restores' targets.
program=$work/Sistema
bench_program_folder "$program"
sandbox sql "$db" <<SQL
grant all on \`${DB_NAME}\\_drill\\_%\`.* to '$DB_USER'@'127.0.0.1';
grant all on \`${DB_NAME}\\_drill\\_%\`.* to '$DB_USER'@'localhost';
grant all on \`restore\\_bench\`.* to '$DB_USER'@'127.0.0.1';
grant all on \`restore\\_bench\\_%\`.* to '$DB_USER'@'127.0.0.1';
SQL

# checksums DB: CHECKSUM TABLE of each of the sandbox database's tables in DB, one a line.
checksums() {
  sandbox sql "$db" "$1" -N -e \
    'checksum table clientes, produtos, pedidos, itens_pedido, sistema_configuracao' | cut -f2
}

# check NAME DB EXPECTED: stops the benchmark when DB's tables are not those whose checksums
# EXPECTED holds.
check() {
  if [ "$(checksums "$2")" != "$3" ]; then
    echo "restore_bench: $1 gave other rows than the sandbox had (database $2)" >&2
    exit 1
  fi
}

# The changes after the dump: in one mysql session, transactions in turns that update, insert and
# delete orders with their items, each on a random run of `span` orders, so that together they
# touch about 7% of the orders (runs may overlap) and their items.
workload() {
  local top span transactions=3000
  top=$(sandbox sql "$db" "$DB_NAME" -N -e 'select max(id) from pedidos')
  span=$((top * 7 / 100 / transactions))
  [ "$span" -lt 1 ] && span=1
  echo "restore_bench: $transactions transactions on runs of $span of the $top orders" >&2
  python3 - "$top" "$span" "$transactions" <<'PY' | sandbox sql "$db" "$DB_NAME"
import random, sys
top, span, transactions = map(int, sys.argv[1:4])
rnd = random.Random(13)
new = top
for t in range(transactions):
    a = rnd.randint(1, max(1, top - span))
    b = a + span - 1
    print("begin;")
    if t % 4 < 2:
        print(f"update pedidos set situacao = 'revisado', total = total + 1 where id between {a} and {b};")
        print(f"update itens_pedido set quantidade = quantidade + 1 where pedido_id between {a} and {b};")
    elif t % 4 == 2:
        ids = range(new + 1, new + span + 1)
        new += span
        print("insert into pedidos values " + ",".join(f"({i}, 1, '2026-12-13', 'novo', 20.00)" for i in ids) + ";")
        print("insert into itens_pedido values "
              + ",".join(f"({i}, {k}, {k}, 1.000, 10.00)" for i in ids for k in (1, 2)) + ";")
    else:
        print(f"delete from itens_pedido where pedido_id between {a} and {b};")
        print(f"delete from pedidos where id between {a} and {b};")
    print("commit;")
PY
}

# Waits for the next whole second of this machine's clock (the sandbox server's too) and prints it
# as "yyyy-mm-dd hh:mm:ss".
next_second() {
  local now next
  now=$(date +%s.%N)
  next=$((${now%.*} + 1))
  sleep "$(awk -v n="$now" -v m="$next" 'BEGIN { printf "%.3f", m - n }')"
  while [ "$(date +%s)" -lt "$next" ]; do sleep 0.01; done
  date -d "@$next" '+%F %T'
}

if [ "$until" = 1 ]; then
  sandbox sql "$db" <<SQL
grant all on \`restore\\_bench\\_%\`.* to '$DB_USER'@'127.0.0.1';
grant all on \`restore\\_bench\\_%\`.* to '$DB_USER'@'localhost';
grant replication slave, binlog monitor, binlog replay on *.* to '$DB_USER'@'127.0.0.1';
grant replication slave, binlog monitor, binlog replay on *.* to '$DB_USER'@'localhost';
SQL
  # The run's start, then the dump with its snapshot's coordinates, archived with the manifest.
  started=$(date +%s)
  dump_to "$dump" --single-transaction --master-data=2
  read -r log_file log_position < <(head -c 65536 "$dump" |
    sed -n "s/^-- CHANGE MASTER TO MASTER_LOG_FILE='\([^']*\)', MASTER_LOG_POS=\([0-9]*\);.*/\1 \2/p")
  at_dump=$(checksums "$DB_NAME")
  archive=$work/Bench_1_$(date +%Y%m%d).zip
  "$build/bench/zip_bench" --manifest --started "$started" "$dump" "$archive"
  workload
  at_moment=$(checksums "$DB_NAME")
  # The bytes of the logs from the dump's coordinates to the moment: the replay's work.
  replayed=$(sandbox sql "$db" -N -e 'show binary logs' |
    awk -v f="$log_file" -v p="$log_position" '$1 >= f { b += $1 == f ? $2 - p : $2 } END { print b }')
  moment=$(next_second)
  # The mistake that the restore to the moment leaves out.
  sandbox sql "$db" "$DB_NAME" -e "update pedidos set situacao = 'engano' where id <= 1000;
    delete from itens_pedido where pedido_id between 1001 and 2000;"
  echo "restore_bench: moment $moment; the dump at $log_file position $log_position" >&2
else
  # The program's own archive of the dump, as a backup run writes it.
  archive=$work/Bench_1_$(date +%Y%m%d).zip
  "$build/bench/zip_bench" --manifest "$dump" "$archive"
fi
cat "$dump" "$archive" > /dev/null  # the tools then read from the page cache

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

# fresh DB: DB dropped, and made again empty.
fresh() { sandbox sql "$db" -e "drop database if exists $1; create database $1 character set utf8mb4"; }

# The by-hand roll forward: the dump into the empty database $5, then the logs from the dump's
# coordinates to the moment, renamed from the sandbox's database to $5.
by_hand='set -o pipefail
client=(--defaults-extra-file="$1" -h "$2" -P "$3" -u "$4")
mysql "${client[@]}" "$5" < "$6" &&
  mariadb-binlog "${client[@]}" --read-from-remote-server --start-position="$7" --stop-datetime="$8" \
    --database="$9" --rewrite-db="$9->$5" --to-last-log "${10}" | mysql "${client[@]}" "$5"'

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= rounds; r++)); do
  echo "restore_bench: round $r of $rounds" >&2
  if [ "$until" = 1 ]; then
    sandbox sql "$db" -e 'drop database if exists restore_bench_ate'
    measure until "$build/app/tervalo-restore" --program-folder "$program" --until "$moment" \
      --database restore_bench_ate "$archive"
    check until restore_bench_ate "$at_moment"
    sandbox sql "$db" -e 'drop database if exists restore_bench_plain'
    measure plain "$build/app/tervalo-restore" --program-folder "$program" --database restore_bench_plain \
      "$archive"
    check plain restore_bench_plain "$at_dump"
    fresh restore_bench_hand
    measure hand bash -c "$by_hand" bash "$options" "$DB_HOST" "$DB_PORT" "$DB_USER" restore_bench_hand \
      "$dump" "$log_position" "$moment" "$DB_NAME" "$log_file"
    check hand restore_bench_hand "$at_moment"
  else
    measure drill "$build/app/tervalo-restore" --program-folder "$program" --drill "$archive"
    # Its own times: the load, and the new dump of the content check.
    grep -E "^(Restaurado em|Novo dump do ensaio)" "$work/drill.log" | sed 's/^/restore_bench: drill: /' >&2 || true
    fresh restore_bench
    measure mysql sh -c 'mysql --defaults-extra-file="$1" -h "$2" -P "$3" -u "$4" restore_bench < "$5"' sh \
      "$options" "$DB_HOST" "$DB_PORT" "$DB_USER" "$dump"
    sandbox sql "$db" -e 'drop database if exists restore_bench_plain'
    measure restore "$build/app/tervalo-restore" --program-folder "$program" --database restore_bench_plain \
      "$archive"
  fi
done
sandbox sql "$db" -e 'drop database if exists restore_bench; drop database if exists restore_bench_ate;
  drop database if exists restore_bench_plain; drop database if exists restore_bench_hand'
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "Machine: $cores cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory;" \
  "load average $load_start at the start, $load_end at the end"
echo "Server: $(mariadbd --version | sed 's/^.*Ver //')"
echo "Dump: $(stat -c %s "$dump") bytes from mysqldump, archive $(stat -c %s "$archive") bytes;" \
  "$rounds rounds in turns; median wall and CPU, largest memory"
if [ "$until" = 1 ]; then
  echo "Logs to replay: $replayed bytes from $log_file position $log_position to $moment, of the" \
    "changes to about 7% of the orders and their items"
  names="until plain hand"
  ratios="until/hand until/plain"
else
  names="drill mysql restore"
  ratios="drill/mysql restore/mysql"
fi
# The table: a row for each of names, then a ratio row for each "a/b" of ratios (one is "ratio").
awk -v names="$names" -v ratios="$ratios" -v until="$until" '
  { n[$1]++; k = $1 SUBSEP n[$1]; wall[k] = $2; cpu[k] = $3; server[k] = $5; if ($4 > mem[$1]) mem[$1] = $4 }
  function median(a, name,   i, c, v, t, j) {
    c = n[name]
    for (i = 1; i <= c; i++) v[i] = a[name SUBSEP i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  function dashes(c,   s) { s = ""; while (c-- > 0) s = s "-"; return s }
  function row(label, name) {
    printf "| %-" w "s | %8.2f | %8.2f | %9d | %12.2f |\n", label, median(wall, name), median(cpu, name), mem[name], median(server, name)
  }
  function both(name) { return median(cpu, name) + median(server, name) }
  END {
    c = split(names, name, " "); p = split(ratios, ratio, " ")
    w = 6
    for (i = 1; i <= p; i++) if (length(ratio[i]) > w) w = length(ratio[i])
    printf "| %-" w "s | wall s   | CPU s    | peak KiB  | sandbox CPU s |\n", ""
    print "|" dashes(w + 2) "|----------|----------|-----------|---------------|"
    for (i = 1; i <= c; i++) row(name[i], name[i])
    for (i = 1; i <= p; i++) {
      split(ratio[i], ab, "/")
      printf "| %-" w "s | %8.2f | %8.2f | %9.2f |               |\n", ratio[i],
        median(wall, ab[1]) / median(wall, ab[2]), median(cpu, ab[1]) / median(cpu, ab[2]), mem[ab[1]] / mem[ab[2]]
    }
    if (until != 1) {
      printf "\nCPU with the sandbox server'"'"'s: drill %.2f s, mysql %.2f s, restore %.2f s; drill/mysql %.2f, restore/mysql %.2f\n",
        both("drill"), both("mysql"), both("restore"), both("drill") / both("mysql"), both("restore") / both("mysql")
      print "Ratios: under 1 is better for ours. CPU s counts the command and its children (a throwaway"
      print "server included); sandbox CPU s is the shared sandbox server'"'"'s."
      exit
    }
    printf "\nCPU with the sandbox server'"'"'s: until %.2f s, plain %.2f s, hand %.2f s; until/hand %.2f, until/plain %.2f\n",
      both("until"), both("plain"), both("hand"), both("until") / both("hand"), both("until") / both("plain")
    print "until: tervalo-restore --until (its own server, the replay, its dump, the guarded load); plain:"
    print "tervalo-restore of the same archive as it is; hand: mysql < dump, then mariadb-binlog | mysql."
    print "CPU s counts the command and its children (the restore'"'"'s own server included); sandbox CPU s"
    print "is the shared sandbox server'"'"'s."
  }' "$results"
