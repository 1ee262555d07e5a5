// The scans of a lookup. The short ones: byte-at-a-time helpers over the
// format's bytes (tolvane/format.h), which read nothing past a NUL; searches
// for a byte within a bounded range (find_byte, find_either); and the entry
// window, the masks of the 32 bytes from an entry. These run on the block of
// namespace `base` in every build, as they run once or a few times per
// entry, where a call into the chosen kernels would cost more than a wider
// block gains; each may read up to 63 bytes behind the end of its range,
// which must lie at or before a text's NUL and its padding. The long ones:
// the kernels of kernels.h as a table for each block, and the one choice
// among the tables per process (kernels_of_this_processor).

#ifndef TOLVANE_SCAN_H
#define TOLVANE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tolvane/block.h"
#include "tolvane/format.h"

namespace {

using tolvane_format::fold;
using tolvane_format::is_blank;
using tolvane_format::is_white;

// The bit that tells the letter cases of the folded byte `lower` apart: 0x20
// for a letter, else 0, so that (c | case_bit) == lower tests either case.
char case_bit_of(char lower) {
  return char(lower >= 'a' && lower <= 'z' ? 0x20 : 0);
}

// White space that does not end a line.
bool is_blank_or_cr(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Advances over white space; stops at the first other byte or the NUL.
template <typename Char> Char *skip_white(Char *p) {
  while (is_white(*p)) {
    ++p;
  }
  return p;
}

// True when the `len` bytes of `text` from its start equal `name` with ASCII
// case folding; a text that ends (NUL) within them does not match.
bool ascii_prefix_eq(const char *text, const char *name, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    // Taken at text's NUL too, as name[i] is no NUL.
    if (text[i] != name[i] && fold(text[i]) != fold(name[i])) {
      return false;
    }
  }
  return true;
}

static_assert(scan_padding >= block_size - 1,
              "a block loaded before a range's end must end in the padding");

// A search over no more than this many bytes goes byte by byte: it is as
// fast, and a block load over the NUL just written behind a value would wait
// for that store to complete.
constexpr ptrdiff_t short_search = 16;

// First `c` in [from, to), or null.
template <typename Char>
inline __attribute__((always_inline)) Char *find_byte(Char *from, Char *to,
                                                      char c) {
  if (to - from <= short_search) {
    for (; from < to; ++from) {
      if (*from == c) {
        return from;
      }
    }
    return nullptr;
  }
  // Most searches end within an entry's line: look there before calling out.
  if (const uint64_t found = base::block::load(from).eq(c)) {
    Char *hit = from + __builtin_ctzll(found);
    return hit < to ? hit : nullptr;
  }
  from += block_size;
  if (from >= to) {
    return nullptr;
  }
  return static_cast<Char *>(std::memchr(from, c, size_t(to - from)));
}

// First byte in [from, to) that is `a` or `b`, or `to` when there is none.
inline __attribute__((always_inline)) char *find_either(char *from, char *to,
                                                        char a, char b) {
  if (to - from > short_search) {
    for (; from < to; from += block_size) {
      const base::block bytes = base::block::load(from);
      if (const uint64_t found = bytes.eq(a) | bytes.eq(b)) {
        char *hit = from + __builtin_ctzll(found);
        return hit < to ? hit : to;
      }
    }
    return to;
  }
  while (from < to && *from != a && *from != b) {
    ++from;
  }
  return from;
}

// Where the bytes that the entry scan looks for stand among the
// `window_size` bytes from an entry, so that most entries need no search:
// bit i of a mask stands for byte i. Behind the body's end there is only NUL
// padding, which none of them matches.
constexpr ptrdiff_t window_size = 32;
struct window_masks {
  uint64_t line_feeds = 0;
  uint64_t equals = 0;
  uint64_t quotes = 0;
  uint64_t semicolons = 0;
  uint64_t backslashes = 0;
};

// The masks of the `window_size` bytes from an entry, which the scan reads
// before it writes into them.
class entry_window {
public:
  explicit entry_window(const char *entry) : at_(entry) {
    static_assert(base::half_block::size == window_size,
                  "the window is the half of a block");
    const auto bytes = base::half_block::load(entry);
    masks_.line_feeds = bytes.eq('\n');
    masks_.equals = bytes.eq('=');
    masks_.quotes = bytes.eq('"');
    masks_.semicolons = bytes.eq(';');
    masks_.backslashes = bytes.eq('\\');
  }

  // The first position at or behind `from` (at or behind the entry) whose
  // bit `pick` sets, or null when the window shows none (one may lie behind
  // it).
  template <typename Pick> char *first(const char *from, Pick pick) const {
    const ptrdiff_t offset = from - at_;
    const uint64_t hits = offset < window_size ? pick(masks_) >> offset : 0;
    return hits != 0 ? const_cast<char *>(from) + __builtin_ctzll(hits)
                     : nullptr;
  }

  // The last position before `before` and at or behind `from` (at or behind
  // the entry) whose bit `pick` sets, or null when the window does not show
  // every byte between them or shows none there.
  template <typename Pick>
  char *last(const char *from, const char *before, Pick pick) const {
    const ptrdiff_t before_offset = before - at_;
    if (before_offset > window_size) {
      return nullptr;
    }
    const uint64_t hits =
        pick(masks_) & bits_below(before_offset) & ~bits_below(from - at_);
    return hits != 0 ? const_cast<char *>(at_) + (63 - __builtin_clzll(hits))
                     : nullptr;
  }

  // True when the window shows every byte before `to`.
  bool shows_up_to(const char *to) const { return to - at_ <= window_size; }

  // True when a line feed or a backslash stands in [from, to), which the
  // window shows.
  bool line_feed_or_backslash(const char *from, const char *to) const {
    return ((masks_.line_feeds | masks_.backslashes) & bits_below(to - at_) &
            ~bits_below(from - at_)) != 0;
  }

private:
  const char *at_;
  window_masks masks_;
};

// Picks for entry_window::first and entry_window::last.
inline uint64_t equals_or_line_feeds(const window_masks &m) {
  return m.equals | m.line_feeds;
}
inline uint64_t equals_only(const window_masks &m) { return m.equals; }
inline uint64_t line_feeds_only(const window_masks &m) { return m.line_feeds; }
inline uint64_t quotes_only(const window_masks &m) { return m.quotes; }
inline uint64_t semicolons_or_line_feeds(const window_masks &m) {
  return m.semicolons | m.line_feeds;
}
// Double quotes whose next byte, also in the window, is ';'.
inline uint64_t closing_pairs(const window_masks &m) {
  return m.quotes & (m.semicolons >> 1);
}

// --- The long scans ----------------------------------------------------------
// The scans that run over long stretches of text, as one table of kernels
// for each block (kernels.h, compiled once in each block's namespace), and
// the choice among them: kernels_of_this_processor() asks the processor once
// per process and gives every later call the same table, so that a lookup
// runs the kernels of one instruction set throughout. Every kernel loads
// whole blocks: its text ends in a NUL followed by `scan_padding` bytes.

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

// A module's name or a key as the searches look for it: its first byte,
// folded, and the bit that tells its letter cases apart, its last byte so,
// `distance` bytes behind the first, as find_folded_pair_or_nul matches them
// (the module search, the walk's pass over lines), and the whole `text`,
// which ascii_prefix_eq compares. Made once per lookup for each.
struct name_probe {
  const char *text;
  size_t length; // at least 1 for pass_lines
  char lower;
  char case_bit;
  char last;
  char last_bit;
  size_t distance; // the length less one, or 0

  explicit name_probe(const char *name)
      : text(name), length(std::strlen(name)), lower(fold(name[0])),
        case_bit(case_bit_of(lower)),
        last(length > 0 ? fold(name[length - 1]) : '\0'),
        last_bit(case_bit_of(last)), distance(length > 0 ? length - 1 : 0) {}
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
                      const name_probe &key);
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

#endif
