#!/bin/bash
# Stands in for a drill's server programs, as the installer (no --socket among its arguments) or
# as the server (with --socket). What it does comes from TERVALO_FAKE_INSTALL or TERVALO_FAKE_SERVER:
#   fail   writes the lines "linha 01" to "linha 12" into the error log (--log-error=), exits 1
#   hang   starts a helper (as an installer starts its server), appends its own and the helper's
#          process ids to the file TERVALO_FAKE_PIDS, and waits for ever
#   else   exits 0
# --help prints nothing.
role=INSTALL
log=
for a in "$@"; do
  case $a in
    --socket=*) role=SERVER ;;
    --log-error=*) log=${a#--log-error=} ;;
    --help) exit 0 ;;
  esac
done
mode_var=TERVALO_FAKE_$role
case ${!mode_var:-} in
  fail)
    for i in 01 02 03 04 05 06 07 08 09 10 11 12; do echo "linha $i" >> "$log"; done
    exit 1
    ;;
  hang)
    sleep 600 &
    echo "$$ $!" >> "${TERVALO_FAKE_PIDS:?}"
    wait
    ;;
esac
exit 0
