#!/bin/bash
# Builds the C and the C++ consumer with nothing but the flags that pkg-config
# gives for the installed tolvane.pc, as a Makefile would, and runs them:
#   pkg-config-test.sh PKG_CONFIG CC CXX PC_DIR VERSION READELF WORK_DIR
# The C program is built twice: against the shared library, and fully static
# with the --static flags.
set -euo pipefail
pkg_config=$1 cc=$2 cxx=$3 pc_dir=$4 version=$5 readelf=$6 work_dir=$7
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "pkg-config-test: $*" >&2
  exit 1
}

# Only the installed tolvane.pc, never one from the system.
export PKG_CONFIG_LIBDIR=$pc_dir
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

found=$("$pkg_config" --modversion tolvane)
[ "$found" = "$version" ] || fail "version $found, expected $version"
cflags=$("$pkg_config" --cflags tolvane)
libs=$("$pkg_config" --libs tolvane)
static_libs=$("$pkg_config" --static --libs tolvane)
libdir=$("$pkg_config" --variable=libdir tolvane)

rm -rf "$work_dir"
mkdir -p "$work_dir"
cd "$work_dir"
strict=(-Wall -Wextra -Wpedantic -Werror)
# The flags are word lists, as in a Makefile: left unquoted on purpose.
# shellcheck disable=SC2086
{
  "$cc" -std=c99 "${strict[@]}" $cflags "$here/consumer.c" $libs \
    -Wl,-rpath,"$libdir" -o c_shared
  "$cxx" -std=c++11 "${strict[@]}" $cflags "$here/consumer.cpp" $libs \
    -Wl,-rpath,"$libdir" -o cxx_shared
  "$cc" -static -std=c99 "${strict[@]}" $cflags "$here/consumer.c" \
    $static_libs -o c_static
}

for program in c_shared cxx_shared c_static; do
  "./$program" "$here/consumer.conf" || fail "$program failed"
done
"$readelf" -d c_shared | grep -q '(NEEDED).*\[libtolvane\.so\.1\]' ||
  fail "c_shared does not load libtolvane.so.1"
if "$readelf" -d c_static | grep -q '(NEEDED)'; then
  fail "c_static loads shared libraries"
fi
echo "pkg-config consumers: shared C, shared C++ and static C passed"
