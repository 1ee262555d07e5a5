// The rules of a lookup with positions, shared by the tools: loading a file
// as the library loads it, the module search, the entry walk and the
// pretreatment of a value. The result is plain data: every module that a
// lookup finds, with the spans of its header and body, and every entry that
// a lookup reads in it, with the spans of its key, value and terminator and
// what a lookup of its key returns. Every scan is linear in the text.
#ifndef TOLVANE_TOOLS_RULES_H
#define TOLVANE_TOOLS_RULES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_rules {

constexpr size_t none = std::string_view::npos;

// A file as the library loads it: `text()` is `bytes` up to the first NUL.
struct loaded {
  std::string bytes; // everything read, NULs included
  size_t text_length = 0;
  bool ended_by_nul = false;

  std::string_view text() const {
    return std::string_view(bytes).substr(0, text_length);
  }
};

// Turns the bytes read from a file into the text the library sees.
loaded from_bytes(std::string bytes);

// Reads `path` the way read_conf does ("-" is standard input); on failure
// returns false and sets `message` to the library's line ("cannot open
// config file.: ..." or "out of memory.: ..."), without its line feed.
bool load(const char *path, loaded &out, std::string &message);

// One entry that a lookup reads, in the order a lookup reads them. All
// positions are offsets into the text.
struct entry {
  size_t begin = 0;         // its first byte, where its key begins
  size_t key_end = 0;       // behind the key's last byte (blanks before '=' not
                            // included)
  size_t equals = 0;        // its '='
  size_t value_begin = 0;   // the value's first byte (behind an opening quote)
  size_t value_end = 0;     // the terminator, or the body's end
  size_t terminator = none; // the ';' or the closing pair's '"'; none when
                            // the value runs to the body's end
  bool quoted = false;      // the value opens with '"'
  bool closed = false;      // quoted, and ended by a closing pair
  size_t line = 0;          // the line (from 1) of `begin`
  size_t line_end = 0;      // the line feed that ends the entry's first line,
                            // or the body's end
  std::string value;        // the value as pretreatment leaves it
  bool first_of_key = false; // a lookup of its key (letter case aside)
                             // returns this entry
};

// How a walk that matches no key ends.
enum class walk_end {
  no_entry_left, // the body ends, or a line without '=' ends it
  ran_to_end,    // a value without a terminator ran to the body's end
  blank_to_end,  // only blanks behind a '=' up to the body's end
  no_line_feed,  // no line feed behind the last terminator
};

// A module name that stands in the file, and what a lookup of it finds.
struct module {
  std::string name;      // as written in its first header (letter case kept)
  size_t name_begin = 0; // the header candidate where the name stands
  size_t name_end = 0;
  bool found = false;  // a lookup accepts a header; else "read module error"
  size_t brace = none; // the accepted header's '{'
  size_t close = none; // the first '}' behind it; none: "read module error"
  std::vector<entry> entries; // what a lookup reads; empty without a body
  walk_end end = walk_end::no_entry_left;

  size_t body_begin() const { return brace + 1; }
  size_t body_end() const { return close; }
  // A lookup gives a body: the header is accepted and a '}' follows.
  bool has_body() const { return found && close != none; }
  // The entry a lookup of `key` returns (letter case aside), or null.
  const entry *lookup(std::string_view key) const;
};

// Everything a lookup can find in one text.
struct reading {
  // One module per name (letter case aside) that stands at a header
  // candidate in front of a '{' (on its line or the next non-blank one),
  // in the order of those names' first appearance; the empty name too when
  // a line begins with '{'.
  std::vector<module> modules;

  // The module of the name (letter case aside), or null when the name is
  // not among them.
  const module *find(std::string_view name) const;
};

// The reading of `text`, as the library reads it.
reading read_text(std::string_view text);

// The value pretreatment makes of the bytes [begin, end) of `text`.
std::string pretreat(std::string_view text, size_t begin, size_t end);

} // namespace tolvane_rules

#endif
