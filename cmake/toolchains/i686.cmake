# Cross build for i686 (32-bit x86: 32-bit size_t and pointers):
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOLVANE_CROSS_TRIPLET i686-linux-gnu)
# An x86-64 kernel runs 32-bit x86 programs itself: they start through the
# target's dynamic loader, which finds the target's libraries. qemu-i386
# (Debian's 7.2) hangs in the child of every fork() that a dynamically linked
# program makes, and the tests fork.
set(TOLVANE_CROSS_RUNNER /usr/${TOLVANE_CROSS_TRIPLET}/lib/ld-linux.so.2
                         --library-path /usr/${TOLVANE_CROSS_TRIPLET}/lib)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
