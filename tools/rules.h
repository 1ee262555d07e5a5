// The rules of a lookup with positions, shared by the tools: loading a file
// as the library loads it, the module search, the entry walk and the
// pretreatment of a value. The result is plain data: every module that a
// lookup finds, with the spans of its header and body, and every entry that
// a lookup reads in it, with the spans of its key, value and terminator and
// what a lookup of its key returns. Every scan is linear in the text.
#ifndef TOLVANE_TOOLS_RULES_H
#define TOLVANE_TOOLS_RULES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
  std::string key;          // the key as written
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

// A header of a module's name: the name at a header candidate, then white
// space and '{'.
struct header {
  size_t name_begin = 0;
  size_t name_end = 0;
  size_t brace = 0;
  size_t hidden_by = none; // the line of the name alone behind which a
                           // lookup passes over this header unread
};

// A module name that stands in the file, and what a lookup of it finds.
struct module {
  std::string name;      // as written in its first header (letter case kept):
                         // the accepted one when a lookup accepts one
  size_t name_begin = 0; // the header candidate where that name stands
  size_t name_end = 0;
  bool found = false;  // a lookup accepts a header; else "read module error"
  size_t brace = none; // the accepted header's '{'
  size_t close = none; // the first '}' behind it; none: "read module error"
  std::vector<entry> entries; // what a lookup reads; empty without a body
  walk_end end = walk_end::no_entry_left;
  // Every header of the name (letter case aside), in the text's order; a
  // lookup stops at the first that is not hidden.
  std::vector<header> headers;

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

// The reading of `text`, as the library reads it; the text must fit a
// module_index (std::length_error).
reading read_text(std::string_view text);

// --- The modules of a whole text, kept small --------------------------------

// Every module name that stands in a header of a text, with the header a
// lookup accepts, held as 32-bit offsets: 12 bytes a name and a slot of 4 in
// a table at most two thirds full, and nothing for a header beyond its
// name's first. Texts of 4 GiB or more are beyond it.
class module_index {
public:
  // True when `text` is short enough for an index.
  static bool fits(std::string_view text) { return text.size() < limit; }

  // The texts that do not fit, as the tools' messages name them.
  static constexpr const char too_long[] = "4 GiB or more";

  // The index of `text`; throws std::length_error when it does not fit.
  // Linear in the text.
  explicit module_index(std::string_view text);

  // A module as a lookup of its name finds it.
  struct found_module {
    size_t name_begin = none; // the accepted header's name; without one,
    size_t name_end = none;   // the first header's
    bool found = false;       // a lookup accepts a header
    size_t brace = none;      // found: the accepted header's '{'
  };

  // The module of `name` (letter case aside); name_begin is none when no
  // header holds the name.
  found_module find(std::string_view name) const;

  // The number of names.
  size_t size() const { return names_.size(); }

  // The module numbered `i` (from 0, in the order of the names' first
  // headers).
  found_module at(size_t i) const;

  // The number of the module of the header candidate [begin, end), or none.
  size_t number(std::string_view text, size_t begin, size_t end) const;

private:
  static constexpr size_t limit = 0xFFFFFFFF;
  struct name {
    uint32_t begin; // the accepted header's, or the first header's
    uint32_t length;
    uint32_t brace; // the accepted header's '{'
  };
  size_t slot_of(std::string_view name) const;
  // Adds the name [begin, end) at its slot, unless it is there; its number.
  size_t add(size_t begin, size_t end, size_t slot);

  std::string_view text_;
  std::vector<name> names_;
  std::vector<bool> found_;
  struct free_slots {
    void operator()(uint32_t *p) const;
  };
  // A name's number plus 1; 0: empty.
  std::unique_ptr<uint32_t[], free_slots> slots_;
  size_t slot_count_ = 0;
};

// What each_entry hands on: each module that a lookup finds a body of
// (its `entries` not filled), then every entry that a lookup reads in it,
// in a lookup's order (`first_of_key` not set); the visitor may move the
// entry's strings away.
struct entry_visitor {
  std::function<void(const module &)> on_module;
  std::function<void(const module &, entry &)> on_entry;
};

// The modules and entries of read_text(text), handed on instead of kept:
// only the entries of modules whose bodies end at the same '}' are held,
// until the last of them is walked. Modules come in the order of their
// bodies' ends. `index` is the text's.
void each_entry(std::string_view text, const module_index &index,
                const entry_visitor &visit);

// A header of a module, as the module search for its name meets it.
struct header_met {
  enum status_t {
    accepted, // the header a lookup accepts
    hidden,   // passed over behind the name alone on its own line above
    unread,   // passed over behind a name alone as the search ends
    second,   // behind the accepted header of its name
  };
  status_t status = accepted;
  size_t name_begin = 0;
  size_t name_end = 0;
  size_t brace = 0;
  size_t brace_line = 0;   // the line (from 1) of the '{'
  size_t hidden_by = none; // hidden: the line of the name alone
  size_t module = none;    // its number in the index
};

// The headers of a text one at a time, in the text's order, each with what
// the module search for its name makes of it. Keeps nothing per header.
class header_cursor {
public:
  header_cursor(std::string_view text, const module_index &index);
  ~header_cursor();
  header_cursor(const header_cursor &) = delete;
  header_cursor &operator=(const header_cursor &) = delete;

  // The next header, or false behind the last.
  bool next(header_met &out);

private:
  struct state;
  std::unique_ptr<state> s_;
};

// Where a header's name ends and where its '{' stands, from where the name
// begins at a header candidate; {none, none} when no header begins there.
std::pair<size_t, size_t> header_at(std::string_view text, size_t name_begin);

// The first '}' at or after positions that only grow, each found by a search
// that goes on from the last: linear over a text in all.
class next_close {
public:
  explicit next_close(std::string_view text) : t_(text) {}

  // The first '}' at or after `pos`, or none.
  size_t at(size_t pos);

private:
  std::string_view t_;
  bool searched_ = false;
  size_t from_ = 0;
  size_t found_ = none;
};

// The value pretreatment makes of the bytes [begin, end) of `text`.
std::string pretreat(std::string_view text, size_t begin, size_t end);

// --- The steps, for tools that follow one lookup or warn as they go ----------

// A value as pretreatment leaves it, where a converted "\0" ended it, and
// for each row of the escape table the first sequence it converted and how
// many; the same for the sequences that line joining formed. Its size is
// the value's, whatever the value holds.
struct pretreated {
  struct conversion {
    size_t backslash = none; // in the text; none when there is none
    size_t letter = none;    // in the text: further on than backslash + 1
                             // when line joining brought the two together
  };
  std::string value;
  // The bytes of the value beyond `value`, which holds only the first
  // long_values::kept bytes of a long one (long_values.h); 0 otherwise.
  size_t more = 0;
  bool more_backslash = false; // with `more`: the value holds a backslash
  size_t nul_at = none;       // the backslash of that "\0" in the text, or none
  conversion first[8];        // by row of the escape table
  size_t count[8] = {};       // conversions by row
  conversion first_joined[8]; // the first formed by line joining, by row
  size_t joined[8] = {};      // conversions formed by line joining, by row
};
pretreated pretreat_traced(std::string_view text, size_t begin, size_t end);

// One step of a module search at a header candidate that holds the name.
struct search_step {
  enum kind_t {
    name_then_text, // the name, then something on its line that is no '{'
    name_alone,     // the name alone on its line, and the next non-blank line
                    // does not begin with '{': the search passes that line
    passed_over,    // the line behind one of the name alone, on which the
                    // skip stopped: passed over unread, whatever it holds
    no_line_feed,   // the name, no '{' behind it and no line feed: the end
    accepted,       // the header a lookup accepts
  };
  kind_t kind;
  size_t candidate; // where the name stands
  size_t at;        // name_then_text, name_alone, no_line_feed: where the skip
                    // behind the name stopped; accepted: the '{';
                    // passed_over: the candidate of the line of the name alone
};

// Searches `text` for the header of `name` as a lookup does, telling every
// candidate that holds the name to `step` (which may be empty); returns the
// accepted header's '{', or none. Linear in the text.
size_t search(std::string_view text, std::string_view name,
              const std::function<void(const search_step &)> &step);

// Behind a header candidate's name, which ends at `name_end`: the first
// byte that is no white space (a '{' there makes it a header), or the end
// of `text`, and whether a line feed stands before it.
struct behind_name {
  size_t at;
  bool crossed;
};
behind_name skip_behind_name(std::string_view text, size_t name_end);

// The first '}' at or after `pos`, or none.
size_t close_of(std::string_view text, size_t pos);

// One step of an entry walk.
struct walk_step {
  enum kind_t {
    no_equals,    // a line without '=' (or whose first '=' is on a later
                  // line): skipped; `e.begin` and `e.line_end` are set
    read,         // an entry that a lookup reads: `e` is whole
    skipped,      // the value's first ';' stands on a later line than the
                  // entry's beginning: skipped, `semicolon` is that ';'
    blank_to_end, // only blanks behind the '=' up to the body's end
  };
  kind_t kind = no_equals;
  entry e; // `key` and `value` are left empty here, `first_of_key` false
  size_t semicolon = none;
};

struct walk_outcome {
  bool stopped = false; // `visit` ended the walk (a key matched)
  walk_end end = walk_end::no_entry_left; // how it ended otherwise
  size_t last = none;                     // no_line_feed: the last terminator
};

// The searches of walks over bodies that end at the same place, kept from
// one walk to the next: walks of modules nested in one body then search the
// text that they share once, not once each.
class walk_searches {
public:
  walk_searches(std::string_view text, size_t body_end);

  // The first ';', or '";', at or after `pos` in the body, or none.
  size_t semicolon(size_t pos) { return semicolons_.from(pos); }
  size_t pair(size_t pos) { return pairs_.from(pos); }

private:
  // The first occurrence of a pattern at or after a place, from what the
  // searches before found: none stands in [start, found).
  class search {
  public:
    search(std::string_view body, std::string_view pattern)
        : body_(body), pattern_(pattern) {}
    size_t from(size_t pos);

  private:
    std::string_view body_;
    std::string_view pattern_;
    bool searched_ = false;
    size_t start_ = 0;
    size_t found_ = none;
  };
  search semicolons_;
  search pairs_;
};

// `first_line` of a walk whose steps need no line: each `e.line` is 0.
constexpr size_t lines_not_counted = 0;

// Walks the body [body_begin, body_end) of `text` as a lookup does, handing
// every step to `visit`, which returns true to end the walk there.
// `first_line` is the line (from 1) of `body_begin`, or lines_not_counted.
// Linear in the body. `shared`, when given, holds the searches of other
// walks whose bodies end at `body_end`.
walk_outcome walk(std::string_view text, size_t body_begin, size_t body_end,
                  size_t first_line,
                  const std::function<bool(const walk_step &)> &visit,
                  walk_searches *shared = nullptr);

// True when `a` and `b` are equal with ASCII letter case folded.
bool same_folded(std::string_view a, std::string_view b);

// Hashing and equality of names and keys with ASCII letter case folded, for
// unordered containers. The hash is keyed afresh in every process, so that
// no text can choose which of its names share a slot; nothing may depend on
// the order it gives.
struct fold_hash {
  size_t operator()(std::string_view s) const;
};
struct fold_equal {
  bool operator()(std::string_view a, std::string_view b) const {
    return same_folded(a, b);
  }
};

} // namespace tolvane_rules

#endif
