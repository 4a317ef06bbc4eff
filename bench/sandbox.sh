# The setup that the benchmarks share; sourced by bench/zip_bench.sh and bench/restore_bench.sh
# with `root` (the source tree) and `build` (the build folder) set.
#   bench_build TARGET...      installs what is missing, configures $build when it is not yet, builds
#                              the targets
#   bench_sandbox PREFIX       a temporary folder $work (PREFIX.XXXXXX under TMPDIR) with a sandbox
#                              MariaDB server in $work/db (tests/support/db_sandbox.sh), both gone on
#                              exit; sets DB_NAME, DB_HOST, DB_PORT, DB_USER, DB_PASSWORD and $options,
#                              a private client option file holding the password
#   sandbox ARGS...            tests/support/db_sandbox.sh ARGS...
#   dump_to FILE [OPTION...]   the sandbox database dumped by the real mysqldump into FILE, with
#                              the mysqldump options given
#   bench_dump SIZE_MB FILE    the sandbox filled with the demo's sample business data
#                              (scripts/sample_data.py), its orders and items doubled until the
#                              dump reaches SIZE_MB megabytes, dumped into FILE and cut to size
#   bench_program_folder DIR   a program folder whose ERP.INI and server file (BENCH.CFG) name the
#                              sandbox

bench_build() {
  bash "$root/scripts/install-deps"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target "$@" > /dev/null
}

sandbox() { bash "$root/tests/support/db_sandbox.sh" "$@"; }

bench_sandbox() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  db=$work/db
  trap 'sandbox stop "$db" > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
  sandbox start "$db" > /dev/null
  DB_NAME=$(bench_env_value DB_NAME)
  DB_HOST=$(bench_env_value DB_HOST)
  DB_PORT=$(bench_env_value DB_PORT)
  DB_USER=$(bench_env_value DB_USER)
  DB_PASSWORD=$(bench_env_value DB_PASSWORD)
  # The password goes to the clients in a private option file, never on a command line.
  options=$work/client.cnf
  (umask 077 && printf '[client]\npassword="%s"\n' "$(printf '%s' "$DB_PASSWORD" | sed 's/[\\"]/\\&/g')" > "$options")
}

bench_env_value() { sed -n "s/^$1=//p" "$db/env"; }

dump_to() {
  local file=$1
  shift
  mysqldump --defaults-extra-file="$options" "$@" "$DB_NAME" -e -h "$DB_HOST" -u "$DB_USER" -P "$DB_PORT" > "$file"
}

bench_dump() {
  local size_mb=$1 dump=$2 top from
  echo "bench: filling the sandbox database (about $size_mb MB of dump)" >&2
  python3 "$root/scripts/sample_data.py" --orders 100000 | sandbox sql "$db" "$DB_NAME"
  dump_to "$dump"
  while [ "$(stat -c %s "$dump")" -lt $((size_mb * 1000 * 1000 * 9 / 10)) ]; do
    # In slices of 100000 orders: one statement over the whole table outgrows the lock table.
    top=$(sandbox sql "$db" "$DB_NAME" -N -e 'select max(id) from pedidos')
    for ((from = 0; from < top; from += 100000)); do
      echo "insert into pedidos select id + $top, cliente_id, emissao, situacao, total from pedidos
              where id > $from and id <= $((from + 100000));
            insert into itens_pedido select pedido_id + $top, item, produto_id, quantidade, preco
              from itens_pedido where pedido_id > $from and pedido_id <= $((from + 100000));"
    done | sandbox sql "$db" "$DB_NAME"
    dump_to "$dump"
  done
  # Cut to size at a statement's end keeps a dump that a real mysqldump wrote, only shorter.
  python3 - "$dump" "$((size_mb * 1000 * 1000))" <<'PY'
import os, sys
path, target = sys.argv[1], int(sys.argv[2])
if os.path.getsize(path) > target:
    with open(path, "rb+") as f:
        f.seek(target)
        rest = f.read(4 << 20)
        cut = rest.find(b";\n")
        if cut >= 0:
            f.truncate(target + cut + 2)
            f.seek(0, 2)
            f.write(b"-- Dump completed\n")
PY
}

bench_program_folder() {
  mkdir -p "$1"
  printf '[SERVIDOR]\r\nSERVIDOR LOGADO=BENCH\r\n[BACKUP]\r\nEMPRESA=Bench\r\nCODIGO=1\r\n' > "$1/ERP.INI"
  printf '%s\n' "$DB_PASSWORD" | "$build/config/tervalo-servercfg" --database "$DB_NAME" --host "$DB_HOST" \
    --user "$DB_USER" --port "$DB_PORT" --password-stdin "$1/BENCH.CFG"
}
