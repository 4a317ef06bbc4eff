#!/bin/bash
# Stands in for mysqldump: records what it was given and how it was started, writes a short dump
# on its standard output and exits with TERVALO_FAKE_DUMP_STATUS (default 0).
# Records go into the folder TERVALO_FAKE_DUMP_LOG:
#   args          the arguments, each followed by a NUL
#   stdin         what standard input is
#   stdout_mode   the mode of the file that standard output writes
#   option_kind, option_file   what the option file is (readlink of it: "pipe:[...]" for a pipe), its content
# TERVALO_FAKE_DUMP_STALL=1 writes the first line, then stops writing without ending.
log=${TERVALO_FAKE_DUMP_LOG:?}
printf '%s\0' "$@" > "$log/args"
readlink "/proc/$$/fd/0" > "$log/stdin"
stat -L -c %a "/proc/$$/fd/1" > "$log/stdout_mode"
case ${1-} in
  --defaults-extra-file=*)
    file=${1#--defaults-extra-file=}
    readlink "$file" > "$log/option_kind" || echo "file" > "$log/option_kind"
    cat "$file" > "$log/option_file"
    ;;
esac
echo "-- fake dump"
if [ "${TERVALO_FAKE_DUMP_STALL:-0}" = 1 ]; then
  echo $$ > "$log/pid"
  exec sleep 600
fi
echo "-- Dump completed on 2024-03-15 10:00:00"
exit "${TERVALO_FAKE_DUMP_STATUS:-0}"
