// The bytes that the format gives a meaning to wherever they stand: white
// space, blanks, ASCII case folding, and the comparison of a name with the
// text over the name's length. Nothing here reads past a NUL. Included by
// tolvane.cpp alone.
#ifndef TOLVANE_CHARS_H
#define TOLVANE_CHARS_H

#include <cstddef>

namespace {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// White space that does not end a line.
bool is_blank_or_cr(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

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
