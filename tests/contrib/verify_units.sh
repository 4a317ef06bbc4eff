#!/usr/bin/env bash
# Checks the systemd units in contrib/systemd with systemd-analyze verify, with the program folder
# replaced by a real one (verify wants ExecStart to exist), and that docs/ADMINISTRATION.md shows
# each scheduling file exactly as the repository has it. The template units are verified as templates and as the
# instance of a folder whose name needs escaping, with /usr/bin replaced by a folder of stand-ins.
set -euo pipefail

source_dir=$1
units=$source_dir/contrib/systemd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/Sistema"
printf '#!/bin/sh\nexit 0\n' > "$work/Sistema/Tervalo"
chmod +x "$work/Sistema/Tervalo"
sed "s#/opt/Sistema#$work/Sistema#g" "$units/tervalo.service" > "$work/tervalo.service"
cp "$units/tervalo.timer" "$work/tervalo.timer"

mkdir "$work/bin" "$work/Pasta do sistema"
for program in Tervalo tervalo-restore; do
  printf '#!/bin/sh\nexit 0\n' > "$work/bin/$program"
  chmod +x "$work/bin/$program"
done
for unit in 'tervalo@.service' 'tervalo@.timer' 'tervalo-drill@.service' 'tervalo-drill@.timer'; do
  sed "s#/usr/bin/#$work/bin/#g" "$units/$unit" > "$work/$unit"
done
instance=$(systemd-escape --path "$work/Pasta do sistema")

# verify reports unknown keys and sections only as warnings, with status 0: any output fails too.
cd "$work"
if ! output=$(systemd-analyze verify --man=no tervalo.service tervalo.timer \
    'tervalo@.service' 'tervalo@.timer' 'tervalo-drill@.service' 'tervalo-drill@.timer' \
    "tervalo@$instance.service" "tervalo@$instance.timer" \
    "tervalo-drill@$instance.service" "tervalo-drill@$instance.timer" 2>&1) || [ -n "$output" ]; then
  printf 'systemd-analyze verify:\n%s\n' "$output" >&2
  exit 1
fi

python3 - "$source_dir" <<'PY'
import pathlib, sys
root = pathlib.Path(sys.argv[1])
readme = (root / "docs/ADMINISTRATION.md").read_text(encoding="utf-8")
stale = [str(p.relative_to(root)) for p in
         (root / "contrib/systemd/tervalo.service", root / "contrib/systemd/tervalo.timer",
          root / "contrib/cron/tervalo.crontab")
         if p.read_text(encoding="utf-8") not in readme]
if stale:
    sys.exit("docs/ADMINISTRATION.md does not show these files as they are: " + ", ".join(stale))
PY
echo "units verified"
