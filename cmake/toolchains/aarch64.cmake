# Cross build for aarch64 (64-bit Arm, little-endian, char unsigned), tests
# under qemu-aarch64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOLVANE_CROSS_TRIPLET aarch64-linux-gnu)
# qemu-user's -L finds the target's dynamic loader and libraries.
set(TOLVANE_CROSS_RUNNER qemu-aarch64 -L /usr/${TOLVANE_CROSS_TRIPLET})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
