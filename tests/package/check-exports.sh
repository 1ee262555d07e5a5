#!/bin/bash
# The libraries define read_conf and no other global symbol, and the shared
# one is named by its major version:
#   check-exports.sh NM READELF SHARED_LIBRARY STATIC_LIBRARY MAJOR
set -euo pipefail
nm=$1 readelf=$2 shared=$3 static=$4 major=$5
status=0

exports=$("$nm" -D --defined-only "$shared" | awk '{ print $NF }' | sort)
if [ "$exports" != read_conf ]; then
  echo "$shared exports:" $exports >&2
  status=1
fi

# Every global symbol the static one defines is read_conf, but for those that
# name a COMDAT group, which the linker keeps once (32-bit x86 has
# __x86.get_pc_thunk.bx there).
groups=$("$readelf" -gW "$static" |
  sed -n "s/^COMDAT group section .* \[\(.*\)\] contains .*/\1/p" | sort -u)
strong=$("$nm" -g --defined-only "$static" |
  awk 'NF == 3 { print $3 }' |
  sort |
  comm -23 - <(printf '%s\n' "$groups"))
if [ "$strong" != read_conf ]; then
  echo "$static defines:" $strong >&2
  status=1
fi

soname=$("$readelf" -d "$shared" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libtolvane.so.$major" ]; then
  echo "$shared has SONAME '$soname', expected libtolvane.so.$major" >&2
  status=1
fi
exit $status
