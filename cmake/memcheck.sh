#!/bin/sh
# The memory checker that `ctest -T memcheck` runs: valgrind, with a log of
# its own for every process, forked children and the programs that a test
# starts included. CTest reads one log per test, so the logs are joined into
# the file that CTest named; and since a child's errors need not reach its
# parent's exit status, any log with an error fails the test.
#
# CTest calls: memcheck.sh VALGRIND_OPTIONS... --log-file=FILE COMMAND...
set -eu

valgrind=${TOLVANE_VALGRIND:-valgrind}
log=""
count=$#
while [ "$count" -gt 0 ]; do
  arg=$1
  shift
  count=$((count - 1))
  case $arg in
  --log-file=*)
    log=${arg#--log-file=}
    arg="--log-file=$log.%p"
    ;;
  esac
  set -- "$@" "$arg"
done
if [ -z "$log" ]; then
  echo "memcheck.sh: no --log-file among the options" >&2
  exit 2
fi

rm -f "$log" "$log".*
status=0
"$valgrind" "$@" || status=$?

errors=0
for each in "$log".*; do
  [ -f "$each" ] || continue
  cat "$each" >>"$log"
  if grep -E 'ERROR SUMMARY: [1-9]' "$each" >/dev/null; then
    errors=1
    cat "$each" >&2
  fi
  rm -f "$each"
done
if [ "$status" -eq 0 ] && [ "$errors" -ne 0 ]; then
  status=99
fi
exit "$status"
