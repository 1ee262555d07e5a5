# Cross build for s390x (IBM Z, 64-bit, big-endian, char unsigned), tests
# under qemu-s390x: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TOLVANE_CROSS_TRIPLET s390x-linux-gnu)
# qemu-user's -L finds the target's dynamic loader and libraries.
set(TOLVANE_CROSS_RUNNER qemu-s390x -L /usr/${TOLVANE_CROSS_TRIPLET})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
