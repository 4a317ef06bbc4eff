#!/usr/bin/env bash
# A throwaway MariaDB server for the tests and the demo.
#   db_sandbox.sh start DIR   data folder in DIR, mariadbd on 127.0.0.1 with a free port and a
#                             socket in DIR, binary logging on (row events, as a point-in-time
#                             replay reads them); database erp with sistema_configuracao; a user
#                             with a password. Writes DIR/env (KEY=VALUE lines) describing it.
#   db_sandbox.sh restart DIR stops the server by its PID and starts it again on the same data
#                             folder, port and socket (nothing is installed again).
#   db_sandbox.sh stop DIR    stops the server by its PID and removes DIR.
#   db_sandbox.sh sql DIR     runs the SQL on standard input as the administrator.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|restart|stop|sql DIR" >&2
  exit 2
fi

user_opt=()
[ "$(id -u)" -eq 0 ] && user_opt=(--user=root)

admin() {
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot "$@"
}

stop_server() {
  local pidfile="$dir/mysqld.pid"
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

# Starts mariadbd on the data folder in DIR with the given port and waits until it answers.
# Binary logging is on, in rows, as a point-in-time replay reads it; with it on, the server refuses
# triggers and stored routines from a user without SUPER unless it trusts their creators, and the
# restore tests create them as the test user.
start_server() {
  mariadbd --no-defaults "${user_opt[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --socket="$dir/mysqld.sock" --port="$1" --bind-address=127.0.0.1 \
    --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
    --skip-name-resolve --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
    --log-bin=binlog --server-id=1 --binlog-format=ROW --log-bin-trust-function-creators=1 \
    > /dev/null 2>&1 &
  for _ in $(seq 1 300); do
    if [ -S "$dir/mysqld.sock" ] && admin -e 'select 1' > /dev/null 2>&1; then break; fi
    sleep 0.1
  done
  admin -e 'select 1' > /dev/null || { cat "$dir/error.log" >&2; exit 1; }
}

case "$cmd" in
  start)
    if [ -f "$dir/mysqld.pid" ]; then stop_server; fi
    rm -rf "$dir"
    mkdir -p "$dir/data" "$dir/tmp"
    dir=$(cd "$dir" && pwd)
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$dir/data" \
      --auth-root-authentication-method=normal --skip-test-db > "$dir/install.log" 2>&1 || {
      cat "$dir/install.log" >&2
      exit 1
    }
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    start_server "$port"
    password='Tervalo-teste 1'
    admin <<SQL
create database erp character set utf8mb4;
create table erp.sistema_configuracao (
  gerando_backup char(1) not null default 'N',
  data_backup date null,
  hora_backup time null
);
insert into erp.sistema_configuracao (gerando_backup) values ('N');
create user 'tervalo'@'127.0.0.1' identified by '$password';
create user 'tervalo'@'localhost' identified by '$password';
grant all on erp.* to 'tervalo'@'127.0.0.1';
grant all on erp.* to 'tervalo'@'localhost';
grant reload, process on *.* to 'tervalo'@'127.0.0.1';
grant reload, process on *.* to 'tervalo'@'localhost';
SQL
    cat > "$dir/env" <<ENV
DB_HOST=127.0.0.1
DB_PORT=$port
DB_SOCKET=$dir/mysqld.sock
DB_NAME=erp
DB_USER=tervalo
DB_PASSWORD=$password
DB_DIR=$dir
ENV
    echo "db_sandbox: mariadbd on 127.0.0.1:$port (pid $(cat "$dir/mysqld.pid"))"
    ;;
  restart)
    dir=$(cd "$dir" && pwd)
    port=$(sed -n 's/^DB_PORT=//p' "$dir/env")
    [ -n "$port" ] || { echo "db_sandbox: no sandbox in $dir" >&2; exit 1; }
    stop_server
    start_server "$port"
    ;;
  stop)
    stop_server
    rm -rf "$dir"
    ;;
  sql)
    admin "${@:3}"
    ;;
  *)
    echo "usage: $0 start|restart|stop|sql DIR" >&2
    exit 2
    ;;
esac
