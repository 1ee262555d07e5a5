// The facts of the format that the library and its tools share: the bytes
// that have a meaning wherever they stand, ASCII case folding, the escape
// table and the library's messages. Everything here has internal linkage and
// is evaluated at compile time where it can be, so including it adds no
// symbol to a library or a program. Installed nowhere.
#ifndef TOLVANE_FORMAT_H
#define TOLVANE_FORMAT_H

namespace tolvane_format {

// White space, which both scans skip: space, tab, carriage return, line feed.
static constexpr bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A blank: space or tab only.
static constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// `c` with an ASCII capital letter made small; every other byte unchanged.
static constexpr char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// One row of the escape table: a backslash followed by `letter` becomes
// `byte`.
struct escape_row {
  char letter;
  char byte;
};

// The escape table, in the order its rows are applied; the last row ("\0")
// ends the value.
static constexpr escape_row escape_table[] = {
    {'r', '\r'}, {'n', '\n'}, {'b', '\b'}, {'v', '\v'},
    {'f', '\f'}, {'t', '\t'}, {'a', '\a'}, {'0', '\0'}};
static constexpr int escape_rows = sizeof escape_table / sizeof escape_table[0];

// The row whose letter is `c`, or -1 when a backslash before `c` is text.
static constexpr int escape_row_of(char c) {
  for (int row = 0; row < escape_rows; ++row) {
    if (escape_table[row].letter == c) {
      return row;
    }
  }
  return -1;
}

// The library's messages, each written as perror writes it.
static constexpr const char cannot_open_message[] = "cannot open config file.";
static constexpr const char out_of_memory_message[] = "out of memory.";
static constexpr const char read_module_error_message[] = "read module error";

} // namespace tolvane_format

#endif // TOLVANE_FORMAT_H
