// The byte-at-a-time helpers over the format's bytes (tolvane/format.h):
// skipping white space and comparing a name with the text over the name's
// length. Nothing here reads past a NUL.
#ifndef TOLVANE_CHARS_H
#define TOLVANE_CHARS_H

#include <cstddef>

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
    if (fold(text[i]) != fold(name[i])) {
      return false; // also taken at text's NUL, as name[i] is no NUL
    }
  }
  return true;
}

} // namespace

#endif // TOLVANE_CHARS_H
