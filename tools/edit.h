// The editor behind tolvane-set: where a change goes in a file's text, how
// a value is written so that a lookup reads it back, and the check that
// after the change every lookup that reads the changed entry gives the
// value and every other lookup gives what it gave before. Pure functions over
// bytes; the file itself is replaced by replace.h. Everything is linear in the
// text.
#ifndef TOLVANE_TOOLS_EDIT_H
#define TOLVANE_TOOLS_EDIT_H

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_reading {
class reading;
}

namespace tolvane_edit {

// What is asked: KEY in MODULE reads VALUE, or (unset) reads no value.
struct request {
  std::string module;
  std::string key;
  bool unset = false;
  std::string value;  // unused when unset
  bool force = false; // write it even where other lookups change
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

// A value as a list of changes keeps it: its first bytes, all of them up to
// `kept` (a message shows 100 of a longer one), and its length, so that
// values that run on over a body that many modules share are not each held
// whole.
struct listed_value {
  static constexpr size_t kept = 128;
  std::string head;
  size_t length = 0;

  // Whether this is what is kept of `value`.
  bool shows(std::string_view value) const {
    return length == value.size() && head.size() == std::min(length, kept) &&
           value.compare(0, head.size(), head) == 0;
  }
  bool operator==(const listed_value &o) const {
    return length == o.length && head == o.head;
  }
  bool operator!=(const listed_value &o) const { return !(*this == o); }
};

// Whether `listed` is what a list keeps of `value` (both none, or both a
// value).
inline bool lists(const std::optional<listed_value> &listed,
                  const std::optional<std::string> &value) {
  return listed.has_value() == value.has_value() &&
         (!listed || listed->shows(*value));
}

// A lookup that the change would make give something else.
struct lookup_change {
  std::string module;
  std::string key; // "" where the module itself appears or vanishes
  std::optional<listed_value> before; // nullopt: no value, or no module
  std::optional<listed_value> after;
  bool unprotected = false; // a name that only a value or a comment holds
  std::string where;        // ":LINE:COL" in the old text, or ""
  std::string said;         // the change in one sentence
};

// The bytes [begin, end) of a file replaced by `text`.
struct replacement {
  size_t begin = 0;
  size_t end = 0;
  std::string text;
};

struct edit {
  outcome result = outcome::refused;
  std::string bytes; // changed: the whole new file, unless `replaced` is set
  // Changed, by a plan that need not give the whole file: the new file is
  // the old one with this replacement (and `bytes` is empty).
  std::optional<replacement> replaced;
  std::string reason; // refused: one sentence, without a line feed
  size_t line = 0;    // refused: where the reason points (from 1), or 0
  size_t column = 0;
  // Refused: every lookup the first way tried would change; changed: the
  // lookups it changes all the same (unprotected ones, or any by force).
  std::vector<lookup_change> changes;
  std::vector<std::string> notes; // changed: what a person should know
  bool more = false;              // more lookups change than `changes` lists
};

// The change that `asked` makes to a file of `bytes`, verified with the
// positional rules on both texts: every lookup that reads the changed
// entry gives the value (or none), every other module and key gives what
// it gave before, but for names that only a value or a comment holds.
// With `whole` false, a change of one place may be given as a replacement
// of the old bytes, so that a large file is not copied whole.
// The old text is asked of its reading (reading.h) for what the plan needs of
// the whole text: the module index, the apparent reading; a plan that needs
// only the places near the change makes neither.
edit plan(tolvane_reading::reading &old, const request &asked,
          bool whole = true);

// The same for a file of `bytes`, read for the plan alone.
edit plan(std::string_view bytes, const request &asked, bool whole = true);

// The new file of a change planned for the file `bytes`.
std::string new_bytes(std::string_view bytes, const edit &change);

// What the change from the file `before` to the file `after` does to the
// lookups, for `asked`: why the lookups that read the changed entry do not
// give what is asked ("" when they do), and every other lookup that
// changes. Both are whole files (NULs included).
struct promise_check {
  std::string target;
  std::vector<lookup_change> changes; // `where` left empty
  bool more = false; // more lookups change than `changes` lists
};
promise_check check_promise(const std::string &before, const std::string &after,
                            const request &asked);

// What breaks the promise between `before` and `after` for `asked` (the
// target, or a change of a lookup that is protected), or "" when it holds.
std::string promise_broken(const std::string &before, const std::string &after,
                           const request &asked);

// Whether read_conf on the file at `path` gives what `asked` wants: "" when
// it does, else why not. The library's message, if any, is not shown.
std::string library_disagrees(const char *path, const request &asked);

// A unified diff from `before` to `after` (both whole files), named `name`
// on both sides, with three lines of context; "" when they are equal.
std::string unified_diff(const std::string &name, std::string_view before,
                         std::string_view after);

} // namespace tolvane_edit

#endif
