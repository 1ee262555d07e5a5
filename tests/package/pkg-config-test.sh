#!/bin/bash
# Builds the C and the C++ consumer with nothing but the flags that pkg-config
# gives for the installed tolvane.pc, as a Makefile would, and runs them:
#   pkg-config-test.sh PKG_CONFIG PC_DIR VERSION READELF WORK_DIR
# with the compilers and their flags in CC, CXX, CFLAGS, CXXFLAGS, LDFLAGS,
# and in EMULATOR the command that runs the programs of a cross build.
# The C program is linked twice: with the shared library, and with the static
# one and the --static flags.
set -euo pipefail
pkg_config=$1 pc_dir=$2 version=$3 readelf=$4 work_dir=$5
: "${CC:=cc}" "${CXX:=c++}" "${CFLAGS:=}" "${CXXFLAGS:=}" "${LDFLAGS:=}"
: "${EMULATOR:=}"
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
  "$CC" -std=c99 "${strict[@]}" $CFLAGS $cflags "$here/consumer.c" \
    $LDFLAGS $libs -Wl,-rpath,"$libdir" -o c_shared
  "$CXX" -std=c++11 "${strict[@]}" $CXXFLAGS $cflags "$here/consumer.cpp" \
    $LDFLAGS $libs -Wl,-rpath,"$libdir" -o cxx_shared
  # -Bstatic makes the linker take libtolvane.a although libtolvane.so
  # stands beside it; what else the static library needs must then come
  # from Libs.private.
  "$CC" -std=c99 "${strict[@]}" $CFLAGS $cflags "$here/consumer.c" \
    $LDFLAGS -Wl,-Bstatic $static_libs -Wl,-Bdynamic -o c_static
}

for program in c_shared cxx_shared c_static; do
  # shellcheck disable=SC2086
  $EMULATOR "./$program" "$here/consumer.conf" || fail "$program failed"
done
"$readelf" -d c_shared | grep -q '(NEEDED).*\[libtolvane\.so\.1\]' ||
  fail "c_shared does not load libtolvane.so.1"
if "$readelf" -d c_static | grep -q 'libtolvane'; then
  fail "c_static loads the shared library"
fi
echo "pkg-config consumers: shared C, shared C++ and static C passed"
