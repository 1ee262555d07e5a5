// The apparent reading's reader, internal to its files: the classes and
// functions that read a text statement by statement into the rows
// (apparent_rows.h), defined in apparent_lines.cpp (a statement's head and
// a line's kind), apparent_habits.cpp (the habits and backslashes),
// apparent_blocks.cpp (comments, blocks, sections, entries) and
// apparent_values.cpp (values, unquoted and quoted), and the index that
// apparent_index.cpp builds for look().
#ifndef TOLVANE_TOOLS_APPARENT_READER_H
#define TOLVANE_TOOLS_APPARENT_READER_H

#include "apparent_rows.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane_apparent {
namespace detail {

// Line numbers and line beginnings of positions that mostly grow: each call
// costs the distance from the last one.
class line_counter {
public:
  explicit line_counter(std::string_view t) : t_(t) {}

  size_t line_of(size_t p) {
    move(p);
    return line_;
  }
  size_t begin_of(size_t p) {
    move(p);
    return begin_;
  }

private:
  void move(size_t p) {
    p = std::min(p, t_.size());
    while (pos_ < p) {
      const void *f = std::memchr(t_.data() + pos_, '\n', p - pos_);
      if (f == nullptr) {
        pos_ = p;
        break;
      }
      pos_ = static_cast<size_t>(static_cast<const char *>(f) - t_.data()) + 1;
      ++line_;
      begin_ = pos_;
    }
    while (pos_ > p) {
      if (t_[pos_ - 1] == '\n') {
        --line_;
      }
      --pos_;
    }
    if (begin_ > pos_) {
      begin_ = pos_;
      while (begin_ > 0 && t_[begin_ - 1] != '\n') {
        --begin_;
      }
    }
  }

  std::string_view t_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t begin_ = 0;
};

// --- Backslashes (apparent_habits.cpp) ---------------------------------------

// A word of `s` reads as a Windows path: C:\..., \\server, .\, ..\, %VAR%\.
bool looks_like_path(std::string_view s);

struct read_value {
  std::string value;
  habit how = habit::entry_equals;
  doubt why = doubt::none;
};

// The value a person reads in `raw` (quotes and continuations gone), by the
// backslash habits in the table's order.
read_value read_backslashes(std::string raw);

// --- The statements of a line (apparent_lines.cpp) ---------------------------

// How the text from a statement's first byte reads, up to the first byte
// that decides it.
struct head {
  enum kind_t {
    entry_equals,    // `key = value`: `at` is the '='
    entry_colon,     // `key: value`: `at` is the ':'
    entry_directive, // `key value;`: `at` is the blank behind the key
    header,          // `name {`: `at` is the '{'
    header_assign,   // `name = {`: `at` is the '{'
    alone,           // text up to the line's end or a comment: `at` there
    text,            // anything else: `at` is where it stops (a ';', a '}',
                     // or the line's end)
  };
  kind_t kind = text;
  size_t end = 0; // behind the key or name (blanks before `at` left out)
  size_t at = 0;
};

// True when a comment begins at `i` of a statement that began at `from`.
bool comment_at(std::string_view t, size_t from, size_t i);
size_t skip_blanks(std::string_view t, size_t p);
size_t trim_back(std::string_view t, size_t from, size_t to);
size_t line_end(std::string_view t, size_t p);

// The head of the statement at `p` (a non-blank byte). Reads at most up to
// the line's end. The same for every caller, so that what a scan passes as
// plain text is never read as an entry that starts a scan of its own.
head read_head(std::string_view t, size_t p);

// What a line, read from its beginning, is to a scan that passes over lines.
enum class line_kind { blank, comment, structure, text };
line_kind kind_of_line(std::string_view t, size_t begin);

// A `key: value` line that reads as YAML rather than prose: a key of small
// letters, digits and '_', '-', '.', and a value of one word.
bool yaml_like(const entry &e);

// --- The reader (apparent_blocks.cpp, apparent_values.cpp) -------------------

class reader {
public:
  reader(std::string_view t, apparent_reading &r, detail::store &s)
      : t_(t), r_(r), s_(s), lines_(t) {}

  void run();

private:
  size_t statement(size_t p, bool line_start);
  size_t line_comment(size_t p, habit kind, bool trailing);
  size_t semicolon_comment(size_t terminator, size_t next);
  size_t block_comment(size_t p, bool trailing);
  size_t open_block(size_t name_begin, size_t name_end, size_t brace,
                    habit form);
  size_t close_block(size_t p);
  size_t section(size_t p);
  size_t read_entry(size_t key_begin, size_t key_end, size_t value_from,
                    habit form);
  // An unquoted value as it is read: its text so far and what it holds.
  struct value_scan {
    std::string raw;  // the value's text up to `seg`, joined
    size_t begin = 0; // its first byte
    size_t seg = 0;   // where its part on the current line begins
    size_t i = 0;     // the byte read next
    int braces = 0;   // '{' not closed yet
    int brackets = 0; // '[' and '(' not closed yet
    bool has_equals = false;
    bool continued = false; // a shell continuation joined a line
  };
  size_t unquoted(entry &e, size_t v);
  bool join_line(entry &e, value_scan &s);
  bool semicolon_inside(const value_scan &s, size_t i);
  bool line_ends_in_semicolon(size_t i);
  size_t indentation(size_t begin);
  size_t quoted(entry &e, size_t q);
  size_t behind_quote(entry &e, size_t close);
  std::string join_quoted(entry &e, size_t from, size_t close);
  size_t triple_quoted(entry &e, size_t q);
  size_t quoted_words(size_t close, size_t j) const;
  size_t find_close(size_t from, char quote, size_t &stop) const;
  size_t path_close(size_t q, size_t end) const;
  void end_section(size_t at);
  void doubt_file(doubt why, size_t at) {
    r_.why = why;
    r_.doubt_at = at;
    stopped_ = true;
  }
  size_t current_module() const { return open_ == none ? section_ : open_; }
  // Behind the line feed that ends the line of `p`, or the text's end.
  // Reuses the last search where it holds, so that the entries of one long
  // line cost that line once.
  size_t lines_end(size_t p) {
    if (p < lf_from_ || p > lf_) {
      lf_ = line_end(t_, p);
    }
    lf_from_ = p;
    return lf_ < t_.size() ? lf_ + 1 : lf_;
  }

  std::string_view t_;
  apparent_reading &r_;
  detail::store &s_;
  line_counter lines_;
  // The innermost block not closed yet, or none; the blocks around it
  // that are not closed either are its parents.
  size_t open_ = none;
  size_t section_ = none; // the INI section the text stands in
  span pending_;          // a name alone on its line, waiting for '{'
  bool stopped_ = false;
  size_t lf_from_ = 1; // lf_ is the first line feed at or after lf_from_
  size_t lf_ = 0;
  size_t no_triple_double_ = none; // no """ stands at or behind it
  size_t no_triple_single_ = none; // no ''' stands at or behind it
  size_t last_line_end_ = none;    // the line end semicolon_last_ is of
  bool semicolon_last_ = false;
  size_t indent_line_ = none; // the line whose indentation is indent_
  size_t indent_ = 0;
};

// --- The index (apparent_index.cpp) ------------------------------------------

// Sorts the entries by (module name, key), folded, and makes each run of
// equal ones a group with what look() shows for it; the same for module
// names.
void build_index(store &s);

} // namespace detail
} // namespace tolvane_apparent

#endif
