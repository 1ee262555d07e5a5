// The editor behind tolvane-set: where a change goes in a file's text, how
// a value is written so that a lookup reads it back, and the check that
// after the change every lookup but the one asked for gives what it gave
// before. Pure functions over bytes; the file itself is replaced by
// replace.h. Everything is linear in the text.
#ifndef TOLVANE_TOOLS_EDIT_H
#define TOLVANE_TOOLS_EDIT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane_edit {

// What is asked: KEY in MODULE reads VALUE, or (unset) reads no value.
struct request {
  std::string module;
  std::string key;
  bool unset = false;
  std::string value; // unused when unset
};

// VALUE as it is written between '=' and the terminator.
struct written_value {
  std::string text;    // the value's text, without quotes
  bool quoted = false; // it needs quotes to read back
  std::string refusal; // not empty: no text reads back as VALUE, and why
};

// The text that pretreatment turns back into `value`: a line feed and the
// other bytes of the escape table written as their sequence (where a
// backslash stands before one, the byte itself, as a sequence would be
// escaped), a backslash before a table letter doubled.
written_value write_value(std::string_view value);

// Why `key` cannot be an entry's key, or "".
std::string key_refusal(std::string_view key);

// Why no header can open a module of that name, or "".
std::string module_refusal(std::string_view module);

enum class outcome {
  changed,   // `bytes` holds the new file
  unchanged, // the lookup already gives what is asked
  refused,   // `reason` says why; nothing is to be written
};

struct edit {
  outcome result = outcome::refused;
  std::string bytes;  // changed: the whole new file
  std::string reason; // refused: one sentence, without a line feed
};

// The change that `asked` makes to a file of `bytes`, verified with the
// positional rules on both texts: the lookup asked for gives the value (or
// none), every other module and key gives what it gave before.
edit plan(const std::string &bytes, const request &asked);

// What breaks the promise between the file `before` and the file `after`
// for `asked`, or "" when it holds. Both are whole files (NULs included).
std::string promise_broken(const std::string &before, const std::string &after,
                           const request &asked);

// Whether read_conf on the file at `path` gives what `asked` wants: "" when
// it does, else why not. The library's message, if any, is not shown.
std::string library_disagrees(const char *path, const request &asked);

// A unified diff from `before` to `after` (both whole files), named `name`
// on both sides, with three lines of context; "" when they are equal.
std::string unified_diff(const std::string &name, const std::string &before,
                         const std::string &after);

} // namespace tolvane_edit

#endif
