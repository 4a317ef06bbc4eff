#!/bin/bash
# Stands in for mysqldump: records what it was given and how it was started, writes a short dump
# on its standard output and exits with TERVALO_FAKE_DUMP_STATUS (default 0).
# Records go into the folder TERVALO_FAKE_DUMP_LOG:
#   args         the arguments, each followed by a NUL
#   stdin        what standard input is
#   file_mode, folder_mode, option_file   the option file's mode, its folder's mode, its content
log=${TERVALO_FAKE_DUMP_LOG:?}
printf '%s\0' "$@" > "$log/args"
readlink "/proc/$$/fd/0" > "$log/stdin"
case ${1-} in
  --defaults-extra-file=*)
    file=${1#--defaults-extra-file=}
    stat -c %a "$file" > "$log/file_mode"
    stat -c %a "$(dirname "$file")" > "$log/folder_mode"
    cat "$file" > "$log/option_file"
    ;;
esac
echo "-- fake dump"
echo "-- Dump completed on 2024-03-15 10:00:00"
exit "${TERVALO_FAKE_DUMP_STATUS:-0}"
