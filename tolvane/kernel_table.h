// The long scans of a lookup as one table of kernels for each block, and the
// choice among them: kernels_of_this_processor() asks the processor once per
// process and gives every later call the same table, so that a lookup runs
// the kernels of one instruction set throughout. Every kernel loads whole
// blocks: its text ends in a NUL followed by `scan_padding` bytes.

#ifndef TOLVANE_KERNEL_TABLE_H
#define TOLVANE_KERNEL_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tolvane/block.h"
#include "tolvane/format.h"
#include "tolvane/pretreat.h"
#include "tolvane/scan.h"

namespace {

// The first line feed and the first backslash that a search over a value
// saw, or null where it saw none.
struct value_marks {
  char *line_feed = nullptr;
  char *backslash = nullptr;
};

// Where the walk's first search for its key stops in a body, and the body's
// end, its '}' or the NUL before one.
struct candidate_and_close {
  const char *candidate;
  const char *close;
};

// The key as the walk's pass over lines (pass_lines) looks for it: a line may
// hold it where a byte behind white space matches its first byte and the
// byte `distance` behind that one its last, folded as in
// find_folded_pair_or_nul, and the bytes from there are the whole `text` in
// either letter case, followed by '=' or a blank.
struct key_probe {
  const char *text;
  size_t length; // at least 1 for pass_lines
  char lower;
  char case_bit;
  char last;
  char last_bit;
  size_t distance; // the key's length less one
};

// The kernels of kernels.h for one block; see there for what each does.
struct kernel_table {
  const char *(*find_folded_or_nul)(const char *p, char lower, char case_bit,
                                    char stop);
  const char *(*find_folded_or_stop_or_nul)(const char *p, char lower,
                                            char case_bit, char stop);
  const char *(*find_folded_pair_or_nul)(const char *p, const char *end,
                                         size_t distance, char lower,
                                         char case_bit, char last,
                                         char last_bit);
  candidate_and_close (*find_candidate_and_close)(const char *p, char lower,
                                                  char case_bit);
  char *(*find_closing_pair_noting)(char *p, value_marks &marks);
  char *(*pass_lines)(char *entry, const char *limit, const char *end,
                      const key_probe &key);
  char *(*join_lines)(char *line_feed, char *end);
  char *(*convert_escapes)(char *backslash, char *end);
};

namespace base {
#include "tolvane/kernels.h"
} // namespace base

#if TOLVANE_HAVE_AVX2
TOLVANE_AVX2_BEGIN
namespace avx2 {
#include "tolvane/kernels.h"
} // namespace avx2
TOLVANE_AVX2_END
#endif

#if TOLVANE_HAVE_AVX512
TOLVANE_AVX512_BEGIN
namespace avx512 {
#include "tolvane/kernels.h"
} // namespace avx512
TOLVANE_AVX512_END
#endif

#if TOLVANE_HAVE_AVX2
// The kernels of the widest block that this processor and its system run.
// The processor is asked here, as a lookup may run in a constructor before
// the compiler's own asking.
inline const kernel_table &widest_kernels() {
  __builtin_cpu_init();
#if TOLVANE_HAVE_AVX512
  // VBMI2 (the compress) also leaves out the first processors with AVX-512,
  // which slow their clock for its registers.
  if (__builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi2") &&
      __builtin_cpu_supports("popcnt")) {
    return avx512::kernels;
  }
#endif
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    return avx2::kernels;
  }
  return base::kernels;
}
#endif

// The kernels of the widest block this processor runs, chosen at the first
// call.
inline const kernel_table &kernels_of_this_processor() {
#if TOLVANE_HAVE_AVX2
  static const kernel_table &chosen = widest_kernels();
  return chosen;
#else
  return base::kernels;
#endif
}

} // namespace

#endif // TOLVANE_KERNEL_TABLE_H
