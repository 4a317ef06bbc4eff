#!/usr/bin/env bash
# Checks the systemd template units as the build made them (build/contrib/systemd) with
# systemd-analyze verify, as templates and as the instance of a folder whose name needs escaping
# (verify wants each ExecStart to exist): first with the install prefix's programs replaced by
# stand-ins, then as a machine without the package runs them, the programs copied into the folder
# and named by the drop-ins that docs/ADMINISTRATION.md shows, the installed ones absent. Also
# checks that docs/ADMINISTRATION.md shows the cron example as the repository has it.
#   verify_units.sh SOURCE_DIR BUILT_UNITS_DIR INSTALL_BINDIR
set -euo pipefail

source_dir=$1
units=$2
bindir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
templates=('tervalo@.service' 'tervalo@.timer' 'tervalo-drill@.service' 'tervalo-drill@.timer'
  'tervalo-failure@.service' 'tervalo-status@.service' 'tervalo-status@.timer'
  'tervalo-binlog@.service')

# The drop-ins for programs copied into the folder, as docs/ADMINISTRATION.md shows them.
backup_dropin=$'[Service]\nExecStart=\nExecStart=%f/Tervalo\n'
drill_dropin=$'[Service]\nExecStart=\nExecStart=%f/tervalo-restore --drill --newest\n'
failure_dropin=$'[Service]\nExecStart=\nExecStart=%f/Tervalo --report-unit-failure tervalo@%i.service\n'
status_dropin=$'[Service]\nExecStart=\nExecStart=%f/Tervalo --status --ticket\n'
binlog_dropin=$'[Service]\nExecStart=\nExecStart=%f/tervalo-binlog\n'

stand_in() {
  printf '#!/bin/sh\nexit 0\n' > "$1"
  chmod +x "$1"
}

# verify reports unknown keys and sections only as warnings, with status 0: any output fails too.
verify() {
  local output
  if ! output=$(systemd-analyze verify --man=no "$@" 2>&1) || [ -n "$output" ]; then
    printf 'systemd-analyze verify in %s:\n%s\n' "$(pwd)" "$output" >&2
    exit 1
  fi
}

# Installed: the units from the build with the prefix's bin folder pointed at stand-ins.
mkdir "$work/bin" "$work/installed" "$work/Pasta do sistema"
instance=$(systemd-escape --path "$work/Pasta do sistema")
for program in Tervalo tervalo-restore tervalo-binlog; do stand_in "$work/bin/$program"; done
for unit in "${templates[@]}"; do
  if grep -q '@[A-Z_]*@' "$units/$unit" ||
    { [[ $unit == *.service ]] && ! grep -q "^ExecStart=$bindir/" "$units/$unit"; }; then
    echo "$units/$unit: not made for the install prefix $bindir" >&2
    exit 1
  fi
  sed "s#^ExecStart=$bindir/#ExecStart=$work/bin/#" "$units/$unit" > "$work/installed/$unit"
done
(cd "$work/installed" && verify "${templates[@]}" \
  "tervalo@$instance.service" "tervalo@$instance.timer" \
  "tervalo-drill@$instance.service" "tervalo-drill@$instance.timer" "tervalo-failure@$instance.service" \
  "tervalo-status@$instance.service" "tervalo-status@$instance.timer" \
  "tervalo-binlog@$instance.service")

# Copied: the units as built, a prefix that holds no programs, the copies named by the drop-ins
# (an ExecStart left uncleared names an absent program and fails).
mkdir "$work/copied" "$work/Pasta copiada"
copied=$(systemd-escape --path "$work/Pasta copiada")
for program in Tervalo tervalo-restore tervalo-binlog; do
  stand_in "$work/Pasta copiada/$program"
done
for unit in "${templates[@]}"; do
  sed "s#^ExecStart=$bindir/#ExecStart=$work/absent/#" "$units/$unit" > "$work/copied/$unit"
done
mkdir "$work/copied/tervalo@$copied.service.d" "$work/copied/tervalo-drill@$copied.service.d" \
  "$work/copied/tervalo-failure@$copied.service.d" "$work/copied/tervalo-status@$copied.service.d" \
  "$work/copied/tervalo-binlog@$copied.service.d"
printf '%s' "$backup_dropin" > "$work/copied/tervalo@$copied.service.d/override.conf"
printf '%s' "$drill_dropin" > "$work/copied/tervalo-drill@$copied.service.d/override.conf"
printf '%s' "$failure_dropin" > "$work/copied/tervalo-failure@$copied.service.d/override.conf"
printf '%s' "$status_dropin" > "$work/copied/tervalo-status@$copied.service.d/override.conf"
printf '%s' "$binlog_dropin" > "$work/copied/tervalo-binlog@$copied.service.d/override.conf"
(cd "$work/copied" && verify "tervalo@$copied.service" "tervalo-drill@$copied.service" \
  "tervalo-failure@$copied.service" "tervalo-status@$copied.service" \
  "tervalo-binlog@$copied.service")

python3 - "$source_dir" "$backup_dropin" "$drill_dropin" "$failure_dropin" "$status_dropin" \
  "$binlog_dropin" <<'PY'
import pathlib, sys
root = pathlib.Path(sys.argv[1])
admin = (root / "docs/ADMINISTRATION.md").read_text(encoding="utf-8")
crontab = (root / "contrib/cron/tervalo.crontab").read_text(encoding="utf-8")
missing = [name for name, text in (("contrib/cron/tervalo.crontab", crontab),
                                   ("the backup's drop-in", sys.argv[2]),
                                   ("the drill's drop-in", sys.argv[3]),
                                   ("the failure unit's drop-in", sys.argv[4]),
                                   ("the status unit's drop-in", sys.argv[5]),
                                   ("the binary log unit's drop-in", sys.argv[6]))
           if text not in admin]
if missing:
    sys.exit("docs/ADMINISTRATION.md does not show these as they are: " + ", ".join(missing))
PY
echo "units verified"
