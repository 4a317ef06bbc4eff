#!/usr/bin/env bash
# Checks each manual page as man shows it: no warning from man --warnings, and every option that
# the program's --help lists is in its page.
#   check_man_pages.sh MAN_DIR PROGRAM...   (MAN_DIR holds NAME.8.gz for each PROGRAM's name)
set -euo pipefail

man_dir=$1
shift
failed=0
for program in "$@"; do
  name=$(basename "$program")
  page=$man_dir/$name.8.gz
  # Wide and in plain ASCII, so that no option is hyphenated or printed with a Unicode hyphen.
  if ! text=$(LC_ALL=C MANWIDTH=1000 man --warnings -l "$page" 2> "$man_dir/$name.warnings"); then
    echo "$name: man could not show $page" >&2
    failed=1
  fi
  if [ -s "$man_dir/$name.warnings" ]; then
    echo "$name: man --warnings:" >&2
    cat "$man_dir/$name.warnings" >&2
    failed=1
  fi
  for option in $("$program" --help | grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u); do
    if ! grep -qF -- "$option" <<< "$text"; then
      echo "$name: $option is in --help but not in the manual page" >&2
      failed=1
    fi
  done
done
[ "$failed" = 0 ] && echo "manual pages checked: $*"
exit "$failed"
