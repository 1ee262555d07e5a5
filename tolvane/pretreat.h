// What value pretreatment decides for a block of 64 bytes from its masks,
// the same for every instruction set: which bytes line joining removes
// (joined_away), which the escape pass removes or converts (escape_state),
// and the escape table as the block layer looks it up (escape_slots). No byte
// is read here; the kernels of kernels.h feed these from the block layer.

#ifndef TOLVANE_PRETREAT_H
#define TOLVANE_PRETREAT_H

#include <cstdint>

#include "tolvane/block.h"
#include "tolvane/format.h"

namespace {

using tolvane_format::escape_rows;
constexpr int nul_row = escape_rows - 1;

// The letters of the table, each with the byte it stands for, for the block
// layer's lookups.
constexpr slot_table make_escape_slots() {
  char letters[escape_rows] = {};
  char bytes[escape_rows] = {};
  for (int row = 0; row < escape_rows; ++row) {
    letters[row] = tolvane_format::escape_table[row].letter;
    bytes[row] = tolvane_format::escape_table[row].byte;
  }
  return {letters, bytes, escape_rows};
}
constexpr slot_table escape_slots = make_escape_slots();
static_assert(escape_slots.distinct,
              "two letters of the escape table share a slot");

// The bytes of a block of 64 that joining removes, from the masks of its
// white space and of its line feeds. Adding the line feeds to the white space
// carries from each line feed to the end of its run of white space, clearing
// the run's bits from there; `carry` brings in a run that is being removed
// from the block before and takes one on to the next block.
inline uint64_t joined_away(uint64_t white, uint64_t line_feeds,
                            uint64_t &carry) {
  const uint64_t partial = white + line_feeds;
  const uint64_t sum = partial + carry;
  carry = uint64_t(partial < white) | uint64_t(sum < partial);
  return line_feeds | (white & ~sum);
}

// The escape pass over the joined text, a block of 64 bytes at a time. Each
// sequence is decided where it stands, as the rows' edits never change which
// bytes a later row sees before a sequence; only the first converted "\0"
// counts, and the rows before it still apply to the text behind it.
struct escape_state {
  uint64_t behind_backslash = 0; // bit 0: the byte before the block is one
  uint64_t letter_carry = 0; // bit 0: the block begins with a converted letter
  bool nul_converted = false;
  // The backslash of the converted "\0" when it stands in the block decided
  // last, else 0.
  uint64_t nul_here = 0;

  // From the masks of the block's backslashes, of those followed by a letter
  // of the table and of those among them that begin a "\0", sets `removed`
  // to the bytes that go and `converted` to the backslashes that become the
  // byte their sequence stands for (their letters go).
  void decide(uint64_t backslashes, uint64_t sequences, uint64_t zeros,
              uint64_t &removed, uint64_t &converted) {
    const uint64_t after_backslash = backslashes << 1 | behind_backslash;
    nul_here = 0;
    if (zeros != 0) {
      if (nul_converted) {
        sequences &= ~zeros;
      } else if (const uint64_t unescaped = zeros & ~after_backslash) {
        nul_here = unescaped & (~unescaped + 1);
        sequences &= ~(zeros & ~(nul_here | (nul_here - 1)));
        nul_converted = true;
      }
    }
    // An escaped sequence loses only its own backslash.
    const uint64_t escaped = sequences & after_backslash;
    converted = sequences & ~escaped;
    removed = escaped | converted << 1 | letter_carry;
    letter_carry = converted >> 63;
    behind_backslash = backslashes >> 63;
  }
};

} // namespace

#endif
