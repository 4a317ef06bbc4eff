#!/usr/bin/env bash
# The Debian package, installed as an administrator would (CI's machine is thrown away afterwards):
# builds it (scripts/package), checks it with lintian (no error), installs it with apt-get, runs
# the demo's backup with the installed Tervalo and TERVALO_PASTA, a drill with the installed
# tervalo-restore, verifies the installed units and manual pages, each program's --version and
# tervalo-binlog's --help, enables the timers and the binary log follower the way README says, then
# purges the package and checks that nothing of it stays but the program folder.
#   tests/package/installed_package_test.sh   (as root; scripts/test --package runs it)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

# The drill as this tree's tervalo-restore spells it.
drill=--drill

step() { echo "=== package: $1 (at $SECONDS s)"; }
fail() { echo "package: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root: it installs and purges the package"
if dpkg-query -W -f='${db:Status-Status}' tervalo 2>/dev/null | grep -qx installed; then
  fail "tervalo is installed already; this test installs and purges it"
fi

step "building the package"
deb=$(bash scripts/package | tail -n 1)
[ -f "$deb" ] || fail "scripts/package made no package"
version=$(dpkg-deb --field "$deb" Version)
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

step "lintian"
# Errors fail the stage; warnings are printed for the reader.
lintian --fail-on error --display-info "$deb"

step "apt-get install $deb"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$deb"
dpkg -L tervalo | sort > "$root/build-package/files-before-purge"
work=$(mktemp -d)
demo=$root/build-package/demo
cleanup() {
  bash "$root/tests/support/db_sandbox.sh" stop "$demo/db" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

step "the demo's backup with /usr/bin/Tervalo and TERVALO_PASTA"
rm -rf "$demo"
TERVALO_DEMO=$demo bash scripts/demo --installed --keep-server
program=$demo/Sistema
[ ! -e "$program/Tervalo" ] || fail "the demo copied Tervalo into the program folder"
archive=$(ls -t "$program"/backup/*.zip | head -n 1)

step "a drill with /usr/bin/tervalo-restore"
# The sandbox's user may create and drop the drill's scratch databases.
bash tests/support/db_sandbox.sh sql "$demo/db" <<'SQL'
grant all on `erp\_drill\_%`.* to 'tervalo'@'127.0.0.1';
grant all on `erp\_drill\_%`.* to 'tervalo'@'localhost';
SQL
(cd "$work" && TERVALO_PASTA=$program tervalo-restore "$drill" "$archive")
# As the drill unit runs it: the program folder's newest archive.
(cd "$work" && TERVALO_PASTA=$program tervalo-restore "$drill" --newest)

step "the installed programs' status and metrics"
# ERP.INI gains a metrics folder (as the business system writes the file: CR LF); the drill, then
# the status check, write their files, which Prometheus's own checker must take, with the values of
# the folder: the archive's size and a drill that passed.
metrics=$work/metrics
mkdir "$metrics"
printf '[MONITOR]\r\nMETRICAS=%s\r\n' "$metrics" >> "$program/ERP.INI"
(cd "$work" && TERVALO_PASTA=$program tervalo-restore "$drill" --newest)
status=0
TERVALO_PASTA=$program Tervalo --status || status=$?
# A fresh archive and a drill that passed: OK, or a warning for a ticket waiting.
[ "$status" -le 1 ] || fail "Tervalo --status ended with $status"
prom=("$metrics"/*.prom)
[ "${#prom[@]}" -eq 2 ] || fail "the metrics folder holds ${prom[*]}"
for file in "${prom[@]}"; do
  promtool check metrics < "$file" || fail "promtool check metrics: $file"
done
size=$(stat -c %s "$(ls -t "$program"/backup/*.zip | head -n 1)")
grep -Eq "^tervalo_backup_last_size_bytes\{.*\} $size\$" "$metrics"/tervalo_[!r]*.prom ||
  fail "tervalo_backup_last_size_bytes is not the archive's $size bytes"
grep -Eq '^tervalo_drill_last_success_timestamp_seconds\{.*\} [1-9][0-9]*$' "$metrics"/tervalo_restore_*.prom ||
  fail "no passed drill in the restore's metrics"

step "installed units"
# The eight templates and nothing else; verify finds their programs only at the package's /usr/bin.
units=$(sed -n 's#^/usr/lib/systemd/system/\([^/]\+\)$#\1#p' "$root/build-package/files-before-purge" |
  LC_ALL=C sort | tr '\n' ' ')
[ "$units" = 'tervalo-binlog@.service tervalo-drill@.service tervalo-drill@.timer tervalo-failure@.service tervalo-status@.service tervalo-status@.timer tervalo@.service tervalo@.timer ' ] ||
  fail "the package installs these units: $units"
instance=$(systemd-escape --path "$program")
output=$(systemd-analyze verify --man=no 'tervalo@.service' 'tervalo@.timer' \
  'tervalo-drill@.service' 'tervalo-drill@.timer' 'tervalo-failure@.service' \
  'tervalo-status@.service' 'tervalo-status@.timer' 'tervalo-binlog@.service' \
  "tervalo@$instance.service" "tervalo@$instance.timer" "tervalo-drill@$instance.service" \
  "tervalo-drill@$instance.timer" "tervalo-failure@$instance.service" \
  "tervalo-status@$instance.service" "tervalo-status@$instance.timer" \
  "tervalo-binlog@$instance.service" 2>&1) ||
  fail "systemd-analyze verify: $output"
[ -z "$output" ] || fail "systemd-analyze verify: $output"
# As README tells the administrator (without --now: no systemd runs here).
systemctl enable "tervalo@$instance.timer" "tervalo-drill@$instance.timer" \
  "tervalo-status@$instance.timer" "tervalo-binlog@$instance.service"
enabled=(/etc/systemd/system/timers.target.wants/tervalo@"$instance".timer
  /etc/systemd/system/timers.target.wants/tervalo-drill@"$instance".timer
  /etc/systemd/system/timers.target.wants/tervalo-status@"$instance".timer
  /etc/systemd/system/multi-user.target.wants/tervalo-binlog@"$instance".service)
for link in "${enabled[@]}"; do [ -L "$link" ] || fail "systemctl enable made no $link"; done

step "manual pages, --version and --help"
for name in Tervalo tervalo-restore tervalo-servercfg tervalo-binlog; do
  page=$(man -w 8 "$name") || fail "man finds no $name(8)"
  warnings=$(man --warnings -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
  shown=$("$name" --version)
  [ "$shown" = "$name $version" ] || fail "$name --version printed '$shown', not '$name $version'"
done
# The follower's help names its option and follows nothing: the demo's backup/ stays as it was.
before=$(ls -AR "$program/backup")
help=$(cd "$work" && TERVALO_PASTA=$program tervalo-binlog --help) ||
  fail "tervalo-binlog --help ended with $?"
grep -qF -- --program-folder <<< "$help" || fail "tervalo-binlog --help names no --program-folder: $help"
[ "$(ls -AR "$program/backup")" = "$before" ] || fail "tervalo-binlog --help changed $program/backup"

step "apt-get purge tervalo"
apt-get purge -y -q tervalo
left=()
while IFS= read -r path; do
  [ "$path" != /. ] || continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  # A folder that another package shares (/usr/bin, /usr/share/man/man8) stays; packages that
  # predate the merged /usr name /usr/lib/systemd/system as /lib/systemd/system.
  if [ -d "$path" ] && { dpkg-query -S "$path" || dpkg-query -S "${path#/usr}"; } > /dev/null 2>&1; then
    continue
  fi
  left+=("$path")
done < "$root/build-package/files-before-purge"
for link in "${enabled[@]}"; do [ -L "$link" ] && left+=("$link"); done
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
[ -f "$archive" ] || fail "the purge removed the program folder's archive"
echo "package: installed, used and purged; nothing of it stays"
