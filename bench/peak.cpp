// Peak memory of one lookup, run by tolvane_bench as a fresh process:
//   tolvane_bench_peak WARM_UP [FILE MODULE KEY]
// does one lookup in the small file WARM_UP (module "m", key "k"), so that
// what any first call maps is not counted, then one lookup of KEY in MODULE
// of FILE, and prints the peak of heap bytes in use during that lookup over
// what was in use before it. The peak resident size is read by the parent.

#include "tolvane/tolvane.h"

#include <cstdio>
#include <cstdlib>

#include <malloc.h>

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void *block);

namespace {
size_t in_use = 0;
size_t peak = 0;

void count_in(void *block) {
  if (block != nullptr) {
    in_use += malloc_usable_size(block);
    peak = in_use > peak ? in_use : peak;
  }
}

void count_out(void *block) {
  if (block != nullptr) {
    in_use -= malloc_usable_size(block);
  }
}
} // namespace

// This process's allocations pass through here and are counted.
extern "C" void *malloc(size_t size) {
  void *block = __libc_malloc(size);
  count_in(block);
  return block;
}

extern "C" void *calloc(size_t count, size_t size) {
  void *block = __libc_calloc(count, size);
  count_in(block);
  return block;
}

extern "C" void *realloc(void *block, size_t size) {
  count_out(block);
  void *moved = __libc_realloc(block, size);
  count_in(moved != nullptr || size == 0 ? moved : block);
  return moved;
}

extern "C" void free(void *block) {
  count_out(block);
  __libc_free(block);
}

int main(int argc, char **argv) {
  if (argc < 2 || read_conf(argv[1], "m", "k") == nullptr) {
    return 1;
  }
  if (argc < 5) {
    std::printf("0\n");
    return 0;
  }
  const size_t before = in_use;
  peak = in_use;
  if (read_conf(argv[2], argv[3], argv[4]) == nullptr) {
    return 1;
  }
  std::printf("%zu\n", peak - before);
  return 0;
}
