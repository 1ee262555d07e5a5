# What the three toolchain files beside this one share: Debian's cross
# compiler for TOLVANE_CROSS_TRIPLET, its libraries under /usr/TRIPLET, and
# TOLVANE_CROSS_RUNNER, the command that runs what is built, tests included.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TOLVANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVANE_CROSS_TRIPLET}-g++)

set(TOLVANE_CROSS_SYSROOT /usr/${TOLVANE_CROSS_TRIPLET})
# Libraries, headers and packages come from the target's tree and from the
# prefixes given in CMAKE_PREFIX_PATH (GoogleTest built for the target);
# programs, such as bash and pkg-config, from the machine that builds.
list(APPEND CMAKE_FIND_ROOT_PATH ${TOLVANE_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# ctest, gtest_discover_tests and add_test run the target's programs
# through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_CROSS_RUNNER})
