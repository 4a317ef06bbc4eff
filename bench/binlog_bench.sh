#!/usr/bin/env bash
# tervalo-binlog, measured against what a user would otherwise run to keep a server's binary log:
# `mariadb-binlog --read-from-remote-server --raw --stop-never`.
#
# On a sandbox MariaDB server (tests/support/db_sandbox.sh, binlog_format=ROW), in turns for each
# round, the same workload of small transactions (one mysql session, each statement an autocommit
# INSERT of one row) runs:
#  - alone: nothing follows the log;
#  - tervalo-binlog: the follower archives the log into a program folder's backup/binlog/;
#  - mariadb-binlog: the binlog tool copies the log as it comes (--raw --stop-never).
# For each it prints the workload's transactions per second (median), and for the two followers their
# CPU time (user + system) and peak memory (VmHWM) over the round; the ratios are with / alone for the
# transactions per second and tervalo-binlog / mariadb-binlog for CPU and memory. The workload runs
# twice in each turn: as fast as the session goes (the machine saturated: the server's own work of
# sending its log to a replica then shows), and paced at --rate transactions per second (a load the
# machine carries), whose transactions per second the follower must not lower by more than 5%.
# Then one transaction of about --big-mb megabytes of row events (INSERT ... SELECT from the server's
# sequence engine, one COMMIT) with both followers running, and the peak memory of each once the
# transaction is archived: tervalo-binlog must stay under 64 MiB whatever the transaction's size.
#
#   bench/binlog_bench.sh [--transactions N] [--rate N] [--rounds N] [--big-mb N] [--build DIR]
#     --transactions N  transactions per workload (default 20000)
#     --rate N          the paced workload's transactions per second (default 1000, for 10 s)
#     --rounds N        rounds of each measurement (default 3)
#     --big-mb N        size of the one large transaction in MiB (default 1024)
#     --build DIR       build folder (default build)
# Needs root on a fresh machine only to install packages (scripts/install-deps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
transactions=20000
rate=1000
rounds=3
big_mb=1024
build=$root/build
while [ $# -gt 0 ]; do
  case $1 in
    --transactions) transactions=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --big-mb) big_mb=$2; shift 2 ;;
    --build) build=$(cd "$2" 2>/dev/null && pwd || echo "$2"); shift 2 ;;
    *) echo "usage: $0 [--transactions N] [--rate N] [--rounds N] [--big-mb N] [--build DIR]" >&2; exit 2 ;;
  esac
done

. "$root/bench/sandbox.sh"
bench_build tervalo-binlog tervalo-servercfg
bench_sandbox binlog-bench
followers=()
cleanup_followers() {
  for pid in "${followers[@]}"; do kill "$pid" 2> /dev/null || true; done
}
trap 'cleanup_followers; sandbox stop "$db" > /dev/null 2>&1 || true; rm -rf "$work"' EXIT

sandbox sql "$db" <<SQL
grant replication slave, binlog monitor on *.* to '$DB_USER'@'127.0.0.1';
create table $DB_NAME.bench_tx (id bigint primary key auto_increment, valor int, texto varchar(100));
create table $DB_NAME.bench_grande (id bigint primary key, texto varchar(1000));
set global max_binlog_size = 1073741824;
SQL
program=$work/Sistema
bench_program_folder "$program"

# The workload's statements, made once.
python3 - "$transactions" > "$work/workload.sql" <<'PY'
import sys
for i in range(int(sys.argv[1])):
    print(f"insert into bench_tx (valor, texto) values ({i % 997}, 'venda {i} da padaria');")
PY

# CPU ticks (user + system) and peak memory in KiB of a process.
ticks_of() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
hwm_of() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
clk=$(getconf CLK_TCK)

# Starts a follower of kind $1 (tervalo or tool) in the background; sets follower_pid.
start_follower() {
  rm -rf "$program/backup" "$work/raw"
  mkdir -p "$work/raw"
  if [ "$1" = tervalo ]; then
    "$build/app/tervalo-binlog" --program-folder "$program" > "$work/follower.log" 2>&1 &
  else
    read -r file position < <(sandbox sql "$db" -N -e 'show master status' | cut -f1,2)
    (cd "$work/raw" && exec mariadb-binlog --defaults-extra-file="$options" --read-from-remote-server --raw \
      --stop-never --host="$DB_HOST" --port="$DB_PORT" --user="$DB_USER" --start-position="$position" \
      "$file" > "$work/follower.log" 2>&1) &
  fi
  follower_pid=$!
  followers+=("$follower_pid")
  sleep 2
}

stop_follower() {
  kill -TERM "$follower_pid" 2> /dev/null || true
  wait "$follower_pid" 2> /dev/null || true
}

# One run of the workload; prints its transactions per second.
run_workload() {
  local start end
  start=$(date +%s.%N)
  sandbox sql "$db" "$DB_NAME" < "$work/workload.sql"
  end=$(date +%s.%N)
  awk -v n="$transactions" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }'
}

# The paced workload: $rate statements a second for 10 s, each sent when its time comes; prints the
# transactions per second reached.
run_paced() {
  local start end count=$((rate * 10))
  start=$(date +%s.%N)
  python3 - "$rate" "$count" <<'PY' | sandbox sql "$db" "$DB_NAME"
import sys, time
rate, count = int(sys.argv[1]), int(sys.argv[2])
begin = time.monotonic()
for i in range(count):
    wait = begin + i / rate - time.monotonic()
    if wait > 0:
        time.sleep(wait)
    print(f"insert into bench_tx (valor, texto) values ({i % 997}, 'venda paced {i}');", flush=True)
PY
  end=$(date +%s.%N)
  awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }'
}

declare -A tps paced cpu mem
for ((r = 1; r <= rounds; r++)); do
  for kind in alone tervalo tool; do
    [ "$kind" != alone ] && start_follower "$kind"
    before=0
    [ "$kind" != alone ] && before=$(ticks_of "$follower_pid")
    tps[$kind]+="$(run_workload) "
    paced[$kind]+="$(run_paced) "
    if [ "$kind" != alone ]; then
      sleep 2  # the follower catches up
      cpu[$kind]+="$(awk -v a="$(ticks_of "$follower_pid")" -v b="$before" -v c="$clk" 'BEGIN { printf "%.2f", (a - b) / c }') "
      mem[$kind]+="$(hwm_of "$follower_pid") "
      stop_follower
    fi
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -n | tail -1; }

echo "binlog_bench: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -r), $(mariadbd --version 2>/dev/null | awk '{ print $3 }')"
echo "workload: $transactions autocommit inserts as fast as they go, then $((rate * 10)) paced at $rate/s; $rounds rounds"
echo "(median transactions/s; the follower's CPU over both, median, and peak memory, max)"
printf '%-16s %10s %12s %10s %12s\n' run "tx/s" "paced tx/s" "CPU s" "peak MiB"
alone=$(echo "${tps[alone]}" | median)
alone_paced=$(echo "${paced[alone]}" | median)
printf '%-16s %10s %12s %10s %12s\n' alone "$alone" "$alone_paced" - -
for kind in tervalo tool; do
  name=$([ "$kind" = tervalo ] && echo tervalo-binlog || echo mariadb-binlog)
  printf '%-16s %10s %12s %10s %12s\n' "$name" "$(echo "${tps[$kind]}" | median)" "$(echo "${paced[$kind]}" | median)" \
    "$(echo "${cpu[$kind]}" | median)" "$(awk -v k="$(echo "${mem[$kind]}" | maximum)" 'BEGIN { printf "%.1f", k / 1024 }')"
done
awk -v a="$alone" -v t="$(echo "${tps[tervalo]}" | median)" -v m="$(echo "${tps[tool]}" | median)" \
  'BEGIN { printf "ratios: tx/s with tervalo-binlog / alone %.3f, with mariadb-binlog / alone %.3f (saturated)\n", t / a, m / a }'
awk -v a="$alone_paced" -v t="$(echo "${paced[tervalo]}" | median)" -v m="$(echo "${paced[tool]}" | median)" \
  'BEGIN { printf "ratios: tx/s with tervalo-binlog / alone %.3f, with mariadb-binlog / alone %.3f (paced)\n", t / a, m / a }'
awk -v t="$(echo "${cpu[tervalo]}" | median)" -v m="$(echo "${cpu[tool]}" | median)" \
  -v tm="$(echo "${mem[tervalo]}" | maximum)" -v mm="$(echo "${mem[tool]}" | maximum)" \
  'BEGIN { printf "ratios: tervalo-binlog / mariadb-binlog CPU %.2f, peak memory %.2f\n", (m > 0 ? t / m : 0), tm / mm }'

# One large transaction with both followers running.
start_follower tervalo
tervalo_pid=$follower_pid
rm -rf "$work/raw.big"
mv "$work/raw" "$work/raw.big" 2> /dev/null || true
mkdir -p "$work/raw"
read -r file position < <(sandbox sql "$db" -N -e 'show master status' | cut -f1,2)
(cd "$work/raw" && exec mariadb-binlog --defaults-extra-file="$options" --read-from-remote-server --raw \
  --stop-never --host="$DB_HOST" --port="$DB_PORT" --user="$DB_USER" --start-position="$position" "$file" \
  > "$work/tool.log" 2>&1) &
tool_pid=$!
followers+=("$tool_pid")
sleep 2
rows=$((big_mb * 1024))
echo "binlog_bench: one transaction of $rows rows of 1 KiB (about $big_mb MiB of row events)" >&2
start=$(date +%s.%N)
sandbox sql "$db" "$DB_NAME" -e "set session max_statement_time = 0; begin;
  insert into bench_grande select seq, repeat(char(65 + seq % 26), 1000) from seq_1_to_$rows;
  commit;"
end=$(date +%s.%N)
# Until tervalo-binlog's state stands at the server's position (the server may rotate its log just
# after so large a transaction).
for _ in $(seq 1 600); do
  read -r target_file target < <(sandbox sql "$db" -N -e 'show master status' | cut -f1,2)
  if grep -q "\"file\":\"$target_file\",\"position\":$target," "$program/backup/binlog/estado.json" 2> /dev/null; then
    break
  fi
  sleep 1
done
archived=$(du -sm "$program/backup/binlog" | cut -f1)
echo "large transaction: committed in $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') s; archived ${archived} MiB"
printf '%-16s %12s %10s\n' follower "peak MiB" "CPU s"
printf '%-16s %12s %10s\n' tervalo-binlog "$(awk -v k="$(hwm_of "$tervalo_pid")" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$(awk -v a="$(ticks_of "$tervalo_pid")" -v c="$clk" 'BEGIN { printf "%.2f", a / c }')"
printf '%-16s %12s %10s\n' mariadb-binlog "$(awk -v k="$(hwm_of "$tool_pid")" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "$(awk -v a="$(ticks_of "$tool_pid")" -v c="$clk" 'BEGIN { printf "%.2f", a / c }')"
peak=$(hwm_of "$tervalo_pid")
kill -TERM "$tervalo_pid" "$tool_pid" 2> /dev/null || true
wait 2> /dev/null || true
if [ "$peak" -ge $((64 * 1024)) ]; then
  echo "binlog_bench: tervalo-binlog's peak memory ${peak} KiB is not under 64 MiB" >&2
  exit 1
fi
