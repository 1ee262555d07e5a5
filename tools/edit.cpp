// The editor behind tolvane-set: this file places a change in a file's text
// and verifies it with the positional rules, so that a lookup reads the
// value back exactly and no other lookup notices.

#include "edit.h"

#include "apparent.h"
#include "long_values.h"
#include "rules.h"
#include "show.h"
#include "tolvane/format.h"
#include "tolvane/tolvane.h"
#include "value_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tolvane_edit {

namespace {

using tolvane_format::fold;
using tolvane_format::is_blank;
using tolvane_format::is_white;
using tolvane_rules::none;

// What a text beyond a module index (rules.h) is too long for.
const char too_long_for_check[] = ", more than the check of a change reads";

std::string folded(std::string_view s) {
  std::string out(s);
  for (char &c : out) {
    c = fold(c);
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return tolvane_rules::same_folded(a, b);
}

std::string quoted_name(std::string_view s) {
  return "'" + tolvane_show::escape(s) + "'";
}

// The line (from 1) that holds `pos` of `text`.
size_t line_of(std::string_view text, size_t pos) {
  return 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(pos),
                               '\n'));
}

// The row of the escape table whose byte is `c`, or -1.
int row_of_byte(char c) {
  for (int row = 0; row < tolvane_format::escape_rows; ++row) {
    if (tolvane_format::escape_table[row].byte == c && c != '\0') {
      return row;
    }
  }
  return -1;
}

// A lookup's value as read_conf hands it out: up to a converted "\0".
std::string as_read(const std::string &value) {
  return value.substr(0, value.find('\0'));
}

// What a lookup of one key gives: a value, or none.
using result = std::optional<std::string>;

// What a list of changes keeps of what a lookup gives.
using listed_result = std::optional<listed_value>;

listed_value listed(std::string_view value) {
  return {std::string(value.substr(0, listed_value::kept)), value.size()};
}

// A value for a message: whole where it is short, else its beginning and
// its length.
static_assert(listed_value::kept >= 120 &&
                  listed_value::kept <= tolvane_rules::long_values::kept,
              "a message shows a value of 120 bytes whole");
std::string said(const listed_result &r) {
  if (!r) {
    return "no value";
  }
  if (r->length <= 120) {
    return quoted_name(r->head);
  }
  return quoted_name(r->head.substr(0, 100)) + "... (" +
         std::to_string(r->length) + " bytes)";
}

std::string said(const result &r) {
  return said(r ? listed_result(listed(*r)) : listed_result());
}

// One replacement of the bytes [begin, end) by `text`.
using splice = replacement;

std::string applied(std::string_view bytes, std::vector<splice> splices) {
  std::sort(splices.begin(), splices.end(),
            [](const splice &a, const splice &b) { return a.begin < b.begin; });
  // Its size first, so that the new text is built in one buffer.
  size_t size = bytes.size();
  for (const splice &s : splices) {
    size = size - (s.end - s.begin) + s.text.size();
  }
  std::string out;
  out.reserve(size);
  size_t from = 0;
  for (const splice &s : splices) {
    out.append(bytes, from, s.begin - from);
    out += s.text;
    from = s.end;
  }
  out.append(bytes, from, std::string::npos);
  return out;
}

// The line end of the module's lines ("\r\n" where the body's first line
// end, or else the file's, has a carriage return), "\n" otherwise.
std::string line_end_of(std::string_view text, const tolvane_rules::module *m) {
  size_t lf = none;
  if (m != nullptr && m->has_body()) {
    lf = text.substr(0, m->body_end()).find('\n', m->body_begin());
  }
  if (lf == none) {
    lf = text.find('\n');
  }
  return lf != none && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The last `c` before `pos` in `text`, or none; by memrchr, which
// std::string_view::rfind does not use.
size_t last_before(std::string_view text, char c, size_t pos) {
  const size_t n = std::min(pos, text.size());
  const void *at = n == 0 ? nullptr : memrchr(text.data(), c, n);
  return at == nullptr ? none
                       : size_t(static_cast<const char *>(at) - text.data());
}

// The position behind the line feed before `pos`, or 0.
size_t line_start(std::string_view text, size_t pos) {
  const size_t lf = last_before(text, '\n', pos);
  return lf == none ? 0 : lf + 1;
}

// How many bytes `a` and `b` share at their beginning, and then at their
// end (not counting those of the beginning again), compared a block at a
// time.
size_t common_head(std::string_view a, std::string_view b) {
  const size_t shorter = std::min(a.size(), b.size());
  const size_t block = 4096;
  size_t n = 0;
  while (n + block <= shorter && a.substr(n, block) == b.substr(n, block)) {
    n += block;
  }
  while (n < shorter && a[n] == b[n]) {
    ++n;
  }
  return n;
}

size_t common_tail(std::string_view a, std::string_view b, size_t head) {
  const size_t most = std::min(a.size(), b.size()) - head;
  const size_t block = 4096;
  size_t n = 0;
  while (n + block <= most && a.substr(a.size() - n - block, block) ==
                                  b.substr(b.size() - n - block, block)) {
    n += block;
  }
  while (n < most && a[a.size() - 1 - n] == b[b.size() - 1 - n]) {
    ++n;
  }
  return n;
}

// A new text as the check reads it: whole, or the old text with the bytes
// [begin, end) replaced by `text`, so that a change of one place in a large
// file is checked without a copy of the file.
struct new_text_view {
  std::string_view old; // whole: the new text itself
  bool whole = true;
  size_t begin = 0;
  size_t end = 0;
  std::string_view text;

  static new_text_view of(std::string_view t) { return {t, true, 0, 0, {}}; }
  static new_text_view spliced(std::string_view old_text, size_t b, size_t e,
                               std::string_view t) {
    return {old_text, false, b, e, t};
  }

  size_t size() const {
    return whole ? old.size() : old.size() - (end - begin) + text.size();
  }
  char at(size_t i) const {
    if (whole || i < begin) {
      return old[i];
    }
    return i < begin + text.size() ? text[i - begin]
                                   : old[i - begin - text.size() + end];
  }
  // The pieces of the new text that [from, to) covers, in order, each
  // handed to `visit` with its place in the new text; stops where `visit`
  // returns true, and says so.
  template <typename F> bool pieces(size_t from, size_t to, F visit) const {
    const size_t moved = begin + text.size(); // where the old suffix stands
    const struct {
      size_t at;
      std::string_view bytes;
    } parts[3] = {{0, whole ? old : old.substr(0, begin)},
                  {begin, whole ? std::string_view() : text},
                  {moved, whole ? std::string_view() : old.substr(end)}};
    for (const auto &p : parts) {
      const size_t b = std::max(from, p.at);
      const size_t e = std::min(to, p.at + p.bytes.size());
      if (b < e && visit(p.bytes.substr(b - p.at, e - b), b)) {
        return true;
      }
    }
    return false;
  }
  // The first `c` at or after `pos`, or none.
  size_t find(char c, size_t pos) const {
    size_t found = none;
    pieces(pos, size(), [&](std::string_view piece, size_t at) {
      const size_t i = piece.find(c);
      found = i == none ? none : at + i;
      return i != none;
    });
    return found;
  }
  // Whether [from, to) holds a '{' or a '}'.
  bool braces(size_t from, size_t to) const {
    return pieces(from, to, [](std::string_view piece, size_t) {
      return piece.find_first_of("{}") != std::string_view::npos;
    });
  }
  std::string copy(size_t from, size_t to) const {
    std::string out;
    out.reserve(to - from);
    pieces(from, to, [&](std::string_view piece, size_t) {
      out += piece;
      return false;
    });
    return out;
  }
  // How many bytes the new text shares with `old_text` at its beginning,
  // and then at its end, as common_head and common_tail count them.
  size_t head_with(std::string_view old_text) const {
    if (whole) {
      return common_head(old_text, old);
    }
    const size_t shorter = std::min(old_text.size(), size());
    size_t n = std::min(begin, shorter);
    while (n < shorter && old_text[n] == at(n)) {
      ++n;
    }
    return n;
  }
  size_t tail_with(std::string_view old_text, size_t head) const {
    if (whole) {
      return common_tail(old_text, old, head);
    }
    const size_t most = std::min(old_text.size(), size()) - head;
    size_t n = std::min(most, old_text.size() - end); // the old suffix
    while (n < most &&
           old_text[old_text.size() - 1 - n] == at(size() - 1 - n)) {
      ++n;
    }
    return n;
  }
};

bool all_white(std::string_view text, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (!is_white(text[i])) {
      return false;
    }
  }
  return true;
}

// Behind the last byte of a value that runs to the body's end that is not
// white space, or its beginning when all of it is.
size_t run_on_end(std::string_view text, const tolvane_rules::module &m,
                  size_t value_begin) {
  size_t end = m.body_end();
  while (end > value_begin && is_white(text[end - 1])) {
    --end;
  }
  return end;
}

// Behind the last byte of the entry's text: its terminator, ';' included.
size_t entry_end(std::string_view text, const tolvane_rules::module &m,
                 const tolvane_rules::entry &e) {
  if (e.terminator == none) {
    return run_on_end(text, m, e.value_begin);
  }
  return e.closed ? e.terminator + 2 : e.terminator + 1;
}

std::string entry_line(const std::string &key, const written_value &value) {
  return (key.empty() ? "" : key + " ") + "= " +
         (value.quoted ? "\"" + value.text + "\"" : value.text) + ";";
}

// The splice that writes `value` in place of the value of `e`.
splice replacing_value(std::string_view text, const tolvane_rules::module &m,
                       const tolvane_rules::entry &e,
                       const written_value &value) {
  splice s;
  const bool keep_quotes = e.quoted || value.quoted;
  s.begin = e.quoted ? e.value_begin - 1 : e.value_begin;
  const std::string body = keep_quotes ? "\"" + value.text + "\"" : value.text;
  if (e.terminator == none) {
    s.end = run_on_end(text, m, e.value_begin);
    s.text = body + ";";
  } else if (e.closed) {
    s.end = e.terminator; // the closing pair stays
    s.text = "\"" + value.text;
  } else {
    s.end = e.terminator; // the ';' stays
    s.text = body;
  }
  return s;
}

// Behind the last byte before `pos` (and not before `floor`) that is not a
// blank.
size_t before_blanks(std::string_view text, size_t floor, size_t pos) {
  while (pos > floor && is_blank(text[pos - 1])) {
    --pos;
  }
  return pos;
}

// The ways a new entry may enter module `m`, in the order they are tried:
// the body's last entry, then a line of its own right behind the '{';
// behind `indent`. A line that the entry splits keeps no blanks at its end.
std::vector<splice> new_entry_placements(std::string_view text,
                                         const tolvane_rules::module &m,
                                         const std::string &indent,
                                         const std::string &line) {
  const std::string eol = line_end_of(text, &m);
  const std::string entry = indent + line;
  std::vector<splice> ways;

  const size_t close = m.body_end();
  const size_t last_line = line_start(text, close);
  splice last;
  if (last_line > m.body_begin() && all_white(text, last_line, close)) {
    last.begin = last_line; // the '}' has a line of its own
    last.text = entry + eol;
  } else {
    last.begin = before_blanks(text, m.body_begin(), close);
    last.end = close;
    last.text = eol + entry + eol;
  }
  if (last.end < last.begin) {
    last.end = last.begin;
  }
  ways.push_back(last);

  splice first;
  const size_t lf = text.substr(0, close).find('\n', m.body_begin());
  if (lf != none && all_white(text, m.body_begin(), lf)) {
    first.begin = lf + 1;
    first.text = entry + eol;
  } else {
    first.begin = m.body_begin();
    first.text = eol + entry + eol;
  }
  first.end = first.begin;
  if (first.begin != last.begin || first.text != last.text) {
    ways.push_back(first);
  }
  return ways;
}

// The splices that remove every entry of `m` whose key is `key`: the whole
// line where it holds only the entry, else the entry's text; with
// `whole_lines`, the lines that the entry stands on, whatever else they
// hold (within the body).
std::vector<splice> removals(std::string_view text,
                             const tolvane_rules::module &m,
                             std::string_view key, bool whole_lines = false) {
  std::vector<splice> out;
  for (const tolvane_rules::entry &e : m.entries) {
    if (!same_name(text.substr(e.begin, e.key_end - e.begin), key)) {
      continue;
    }
    splice s;
    s.begin = e.begin;
    s.end = entry_end(text, m, e);
    const size_t from = line_start(text, e.begin);
    const size_t lf = text.substr(0, m.body_end()).find('\n', s.end);
    if (whole_lines) {
      s.begin = std::max(from, m.body_begin());
      s.end = lf == none ? m.body_end() : lf + 1;
    } else if (from >= m.body_begin() && all_white(text, from, e.begin) &&
               lf != none && all_white(text, s.end, lf)) {
      s.begin = from;
      s.end = lf + 1;
    }
    out.push_back(s);
  }
  return out;
}

// What a lookup of `key` in `m` gives; `m` may be null (no such name).
result lookup(const tolvane_rules::module *m, std::string_view key) {
  if (m == nullptr || !m->has_body()) {
    return std::nullopt;
  }
  const tolvane_rules::entry *e = m->lookup(key);
  if (e == nullptr) {
    return std::nullopt;
  }
  return as_read(e->value);
}

} // namespace

written_value write_value(std::string_view value) {
  written_value out;
  bool sequence = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\0') {
      out.refusal = "VALUE holds a NUL byte, which no value can hold";
      return out;
    }
    if (c == '}') {
      out.refusal = "VALUE holds a '}', which ends the module's body wherever "
                    "it stands";
      return out;
    }
    const bool behind_backslash = i > 0 && value[i - 1] == '\\';
    const int row = row_of_byte(c);
    if (row >= 0 && !behind_backslash) {
      out.text += '\\';
      out.text += tolvane_format::escape_table[row].letter;
      sequence = true;
      continue;
    }
    if (c == '\n') {
      out.refusal = "VALUE holds a backslash directly before a line feed: a "
                    "line feed is written as \"\\n\", and a backslash before "
                    "it keeps that from being converted";
      return out;
    }
    if (c == '\\' && i + 1 < value.size() &&
        tolvane_format::escape_row_of(value[i + 1]) >= 0) {
      out.text += "\\\\"; // escapes the sequence it would begin
      continue;
    }
    out.text += c;
  }
  out.quoted =
      sequence || value.find(';') != std::string_view::npos ||
      (!value.empty() && (is_blank(value.front()) || is_blank(value.back()) ||
                          value.front() == '"'));
  // '";' would end a quoted value; a line feed between the two, which line
  // joining removes, keeps it in.
  for (size_t at = out.text.find("\";"); at != std::string::npos;
       at = out.text.find("\";", at + 3)) {
    out.text.insert(at + 1, "\n");
  }
  return out;
}

std::string key_refusal(std::string_view key) {
  if (key.empty()) {
    return "";
  }
  if (key.find('\0') != std::string_view::npos) {
    return "KEY holds a NUL byte";
  }
  if (key.find('=') != std::string_view::npos) {
    return "KEY holds a '=', and an entry's key ends at its first '='";
  }
  if (key.find('\n') != std::string_view::npos) {
    return "KEY holds a line feed, and an entry's key ends with its line";
  }
  if (key.find('}') != std::string_view::npos) {
    return "KEY holds a '}', which ends the module's body wherever it stands";
  }
  if (is_white(key.front())) {
    return "KEY begins with white space, which a lookup skips before an "
           "entry";
  }
  if (is_blank(key.back())) {
    return "KEY ends in a blank, and the blanks before an entry's '=' are not "
           "part of its key";
  }
  return "";
}

std::string module_refusal(std::string_view module) {
  if (module.find('\0') != std::string_view::npos) {
    return "MODULE holds a NUL byte";
  }
  if (!module.empty() && is_white(module.front())) {
    return "MODULE begins with white space, and a header's name begins at "
           "the first byte of its line that is not white space";
  }
  return "";
}

namespace {

// How far a step of a walk read (none: it may read to the body's end), and
// in `next` where the walk goes on behind it: a change that begins behind
// that leaves the step as it is (its line ended before it, a quoted value
// found its closing pair before it, a skipped one the ';' that skips it).
size_t step_reach(const tolvane_rules::walk_step &step, std::string_view text,
                  size_t body_end, size_t &next) {
  const tolvane_rules::entry &e = step.e;
  switch (step.kind) {
  case tolvane_rules::walk_step::no_equals:
    next = e.line_end + 1;
    return e.line_end;
  case tolvane_rules::walk_step::skipped:
    // Skipped for the ';' that it found on a later line; a quoted value
    // found no closing pair anywhere in the body.
    if (e.quoted || step.semicolon == none) {
      return none;
    }
    next = e.line_end + 1;
    return std::max(step.semicolon, e.line_end);
  case tolvane_rules::walk_step::read: {
    if (e.terminator == none || (e.quoted && !e.closed)) {
      return none;
    }
    const size_t lf = text.substr(0, body_end).find('\n', e.terminator);
    next = lf;
    return lf;
  }
  case tolvane_rules::walk_step::blank_to_end:
    return none;
  }
  return none;
}

// A place where a walk of a body may start again and go on as the walk
// from the body's beginning does: a step's beginning, how far the steps
// before it may have read (none: to the body's end), and where the walk
// goes on as behind the last of them.
struct walk_checkpoint {
  uint32_t begin = 0;
  uint32_t resume = 0;
  size_t reached = 0;
};

// The module that a lookup of a name finds, with what the editor needs of
// its body.
struct found_module {
  tolvane_rules::module m; // `entries`: only those of the key asked for
  // The indentation that most entries on lines of their own begin behind,
  // which a new entry takes; `indents_counted` is false when there is none.
  // Counted only where the body holds no entry of the key.
  std::string indent;
  bool indents_counted = false;
  // A few places where the walk of the body may start again, some 4 KiB
  // apart, so that a check of a change near its end need not walk it all.
  std::vector<walk_checkpoint> checkpoints;
};

// What a lookup of the asked module found in the old text already: the '{'
// of its header (none: not known), the first entry of the key in its body
// (or null) and the places where its walk may start again.
struct known_header {
  std::string_view name;
  size_t brace = none;
  const tolvane_rules::entry *first = nullptr;
  const std::vector<walk_checkpoint> *checkpoints = nullptr;
};

// The module that a lookup of `name` finds in `text`, with the first entry
// of `key` (letter case aside) that its walk reads, or with `every_of_key`
// every one (for their removal), from the rules' steps:
// exact for any name, also one that the reading lists under another (such
// as a name with blanks behind it).
found_module module_for(std::string_view text, std::string_view name,
                        std::string_view key, bool every_of_key = false) {
  found_module out;
  tolvane_rules::module &m = out.m;
  m.name = std::string(name);
  m.brace = tolvane_rules::search(text, name, {});
  if (m.brace == none) {
    return out;
  }
  m.found = true;
  m.close = tolvane_rules::close_of(text, m.brace + 1);
  if (m.close == none) {
    return out;
  }
  std::map<std::string_view, size_t> indents;
  std::string_view last_indent;
  size_t *last_count = nullptr;
  size_t best_count = 0;
  // How far the steps so far read beyond the beginning of the next one: a
  // step reads no further than where the walk goes on behind it, but for
  // one skipped for a later ';' (up to that), or one that may read to the
  // body's end (none). The walk may start again at a step's beginning,
  // where it goes on as from the place behind the step before.
  size_t reached = 0;
  // No entry's line is read here (a message finds its own): counting the
  // lines in front of the body would cost a pass over the text.
  tolvane_rules::walk(
      text, m.body_begin(), m.body_end(), 1,
      [&](const tolvane_rules::walk_step &step) {
        const tolvane_rules::entry &e = step.e;
        if (out.checkpoints.empty() ||
            e.begin - out.checkpoints.back().begin >= 4096) {
          out.checkpoints.push_back({uint32_t(e.begin), uint32_t(e.begin),
                                     std::max(reached, e.begin - 1)});
        }
        const bool reads_on =
            step.kind == tolvane_rules::walk_step::blank_to_end ||
            (step.kind == tolvane_rules::walk_step::read &&
             (e.terminator == none || (e.quoted && !e.closed))) ||
            (step.kind == tolvane_rules::walk_step::skipped &&
             (e.quoted || step.semicolon == none));
        if (reads_on) {
          reached = none;
        } else if (step.kind == tolvane_rules::walk_step::skipped) {
          reached = std::max(reached, step.semicolon);
        }
        if (step.kind != tolvane_rules::walk_step::read) {
          return false;
        }
        // Its line holds only blanks before it, from within the body.
        size_t from = e.begin;
        while (from > 0 && is_blank(text[from - 1])) {
          --from;
        }
        const bool blanks =
            (from == 0 || text[from - 1] == '\n') && from >= m.body_begin();
        if (blanks) {
          // Most entries share one indentation: its count is kept at hand.
          const std::string_view indent = text.substr(from, e.begin - from);
          if (last_count == nullptr || indent != last_indent) {
            last_indent = indent;
            last_count = &indents[indent];
          }
          const size_t c = ++*last_count;
          if (c > best_count) {
            if (indent != out.indent) {
              out.indent = std::string(indent);
            }
            best_count = c;
            out.indents_counted = true;
          }
        }
        if ((every_of_key || m.entries.empty()) &&
            same_name(text.substr(e.begin, e.key_end - e.begin), key)) {
          m.entries.push_back(e);
          tolvane_rules::entry &kept = m.entries.back();
          kept.key = std::string(text.substr(e.begin, e.key_end - e.begin));
          kept.value =
              tolvane_rules::pretreat(text, e.value_begin, e.value_end);
          kept.first_of_key = m.entries.size() == 1;
          // The indentation is not needed where the key has an entry.
          return !every_of_key;
        }
        return false;
      });
  return out;
}

// The text that a lookup sees in a file's bytes: up to the first NUL.
std::string_view text_of(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

// One entry that a lookup reads: its key as written and its value's bytes
// in the text, both viewing it. Its value is pretreated only when a
// comparison needs it, so that values that run on over a body that many
// modules share cost no copy each.
struct read_entry {
  std::string_view key;
  std::string_view raw;
  bool plain = true; // no line feed or backslash: the value is `raw` itself
};

// The value that read_conf hands out for `e`.
std::string value_of(const read_entry &e) {
  return e.plain ? std::string(e.raw)
                 : as_read(tolvane_rules::pretreat(e.raw, 0, e.raw.size()));
}

// The entries that a lookup reads in some modules of one text.
struct bodies {
  static constexpr uint32_t nowhere = 0xFFFFFFFF;
  // A module's walk: the entries it read itself, then, where it met the
  // walk of a module with a shorter body, that one's from the place met.
  // Its own entries are a run of `all`, which every walk shares, so that a
  // body of many small modules costs no allocation for each.
  struct walk {
    uint32_t first = 0; // its own entries: all[first, last)
    uint32_t last = 0;
    size_t joined = none;
    size_t joined_from = 0; // an index into the joined walk's own entries
    // The first walk of the joined ones that gives entries from the place
    // met on, and that place, so that chains of walks that give none (each
    // module's entries skipped up to a shared ';') are not followed link by
    // link for every module.
    size_t onward = none;
    size_t onward_from = 0;
  };
  // A run of entries that can be iterated.
  struct run {
    const read_entry *from = nullptr;
    const read_entry *to = nullptr;
    const read_entry *begin() const { return from; }
    const read_entry *end() const { return to; }
  };
  std::vector<read_entry> all;
  std::vector<walk> walks;
  std::vector<uint32_t> slot;  // module index -> its walk, or nowhere
  std::deque<read_entry> kept; // entries that a comparison keeps

  const read_entry *keep(const read_entry &e) {
    kept.push_back(e);
    return &kept.back();
  }

  run own(const walk &w) const {
    return {all.data() + w.first, all.data() + w.last};
  }

  // The walk of module `i`, or null when it was not walked.
  const walk *find(size_t i) const {
    return i >= slot.size() || slot[i] == nowhere ? nullptr : &walks[slot[i]];
  }

  // Sets `out` to the entries of module `i` (none when it was not walked),
  // in the order a lookup reads them.
  void entries(size_t i, std::vector<read_entry> &out) const {
    out.clear();
    size_t from = 0;
    for (const walk *w = find(i); w != nullptr; w = find(w->onward)) {
      out.insert(out.end(), all.begin() + std::ptrdiff_t(w->first + from),
                 all.begin() + std::ptrdiff_t(w->last));
      from = w->onward_from;
    }
  }
};

// A module of a text as the check needs it: where its name stands and,
// when a lookup accepts a header, its '{' and the '}' that ends its body.
// Offsets of 32 bits (a text is shorter than a module index's limit), so
// that a text of tiny modules costs no more than a few times itself.
struct module_place {
  static constexpr uint32_t nowhere = 0xFFFFFFFF;
  uint32_t name_begin = 0;
  uint32_t name_end = 0;
  uint32_t brace_at = nowhere;
  uint32_t close_at = nowhere;
  bool found = false;

  size_t brace() const { return brace_at == nowhere ? none : brace_at; }
  size_t close() const { return close_at == nowhere ? none : close_at; }
  size_t body_begin() const { return brace_at + size_t(1); }
  size_t body_end() const { return close_at; }
  bool has_body() const { return found && close_at != nowhere; }
  std::string_view name(std::string_view text) const {
    return text.substr(name_begin, name_end - name_begin);
  }
};

// The modules of `text`, one per name, as find_modules (rules.h) finds
// them: named as written in the accepted header, or else the first.
std::vector<module_place> module_places(std::string_view text) {
  const tolvane_rules::module_index index(text);
  std::vector<module_place> out(index.size());
  for (size_t i = 0; i < index.size(); ++i) {
    const tolvane_rules::module_index::found_module f = index.at(i);
    out[i].name_begin = uint32_t(f.name_begin);
    out[i].name_end = uint32_t(f.name_end);
    out[i].found = f.found;
  }
  tolvane_rules::header_cursor headers(text, index);
  tolvane_rules::next_close closes(text);
  tolvane_rules::header_met h;
  while (headers.next(h)) {
    if (h.status == tolvane_rules::header_met::accepted) {
      module_place &m = out[h.module];
      m.name_begin = uint32_t(h.name_begin);
      m.name_end = uint32_t(h.name_end);
      m.brace_at = uint32_t(h.brace);
      const size_t close = closes.at(h.brace + 1);
      m.close_at = close == none ? module_place::nowhere : uint32_t(close);
    }
  }
  return out;
}

// Fills `out` with the walks of the modules `which` names (indexes into
// `modules`, each with a body). Bodies that end at the same '}' are walked
// from the shortest on, and a walk that steps where an earlier one stepped
// goes on as that one did and ends there, so that headers nested in a body
// cost no more time or memory than their own entries.
void read_bodies(std::string_view text,
                 const std::vector<module_place> &modules,
                 std::vector<size_t> which, bodies &out) {
  std::sort(which.begin(), which.end(), [&](size_t a, size_t b) {
    const module_place &x = modules[a];
    const module_place &y = modules[b];
    return x.close_at != y.close_at ? x.close_at < y.close_at
                                    : x.brace_at > y.brace_at;
  });
  // The place of each step so far -> (module, its entries before the step).
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> seen;
  // The searches of the walks of the bodies that end at one '}'.
  std::optional<tolvane_rules::walk_searches> searches;
  out.slot.assign(modules.size(), bodies::nowhere);
  out.walks.reserve(out.walks.size() + which.size());
  for (size_t k = 0; k < which.size(); ++k) {
    const size_t i = which[k];
    const module_place &m = modules[i];
    if (k == 0 || modules[which[k - 1]].close_at != m.close_at) {
      seen.clear();
      searches.emplace(text, m.body_end());
    }
    const bool shared =
        (k > 0 && modules[which[k - 1]].close_at == m.close_at) ||
        (k + 1 < which.size() && modules[which[k + 1]].close_at == m.close_at);
    out.slot[i] = uint32_t(out.walks.size());
    out.walks.emplace_back();
    bodies::walk &walked = out.walks.back();
    walked.first = uint32_t(out.all.size());
    std::vector<read_entry> &all = out.all;
    tolvane_rules::walk(
        text, m.body_begin(), m.body_end(), 1,
        [&](const tolvane_rules::walk_step &step) {
          if (shared) {
            const auto [at, fresh] = seen.emplace(
                uint32_t(step.e.begin),
                std::make_pair(uint32_t(i),
                               uint32_t(all.size() - walked.first)));
            if (!fresh) {
              walked.joined = at->second.first;
              walked.joined_from = at->second.second;
              return true;
            }
          }
          if (step.kind != tolvane_rules::walk_step::read) {
            return false;
          }
          const tolvane_rules::entry &e = step.e;
          read_entry r;
          r.key = text.substr(e.begin, e.key_end - e.begin);
          r.raw = text.substr(e.value_begin, e.value_end - e.value_begin);
          // Only a line feed or a backslash lets pretreatment change it.
          r.plain = r.raw.find_first_of("\n\\") == std::string_view::npos;
          all.push_back(r);
          return false;
        },
        &*searches);
    walked.last = uint32_t(all.size());
    const bodies::walk *met = out.find(walked.joined);
    if (met != nullptr && met->first + walked.joined_from >= met->last) {
      walked.onward = met->onward;
      walked.onward_from = met->onward_from;
    } else {
      walked.onward = walked.joined;
      walked.onward_from = walked.joined_from;
    }
  }
}

// How far two texts agree backwards from a place in each, learnt as far as
// a comparison has asked: spans that end at the same places share the work,
// so that bodies nested in one another, or values that run on to one end,
// are compared in time linear in the text.
class agreement {
public:
  agreement(std::string_view a, std::string_view b) : a_(a), b_(b) {}

  // Whether a_[a_end - length, a_end) equals b_[b_end - length, b_end).
  bool same(size_t a_end, size_t b_end, size_t length) {
    if (length <= 4096) { // a short span costs less than a record
      return a_.substr(a_end - length, length) ==
             b_.substr(b_end - length, length);
    }
    learnt &l = learnt_[{a_end, b_end}];
    while (!l.ended && l.length < length) {
      const size_t step = std::min<size_t>(length - l.length, 4096);
      if (a_.substr(a_end - l.length - step, step) ==
          b_.substr(b_end - l.length - step, step)) {
        l.length += step;
        continue;
      }
      while (a_[a_end - 1 - l.length] == b_[b_end - 1 - l.length]) {
        ++l.length;
      }
      l.ended = true;
    }
    return l.length >= length;
  }

private:
  struct learnt {
    size_t length = 0;
    bool ended = false; // a byte differs just before `length`
  };
  std::string_view a_;
  std::string_view b_;
  std::map<std::pair<size_t, size_t>, learnt> learnt_;
};

// Whether an entry of the old text and one of the new give the same value:
// bytes alike (found from their ends, shared by values that end alike), or
// else, where pretreatment may make them alike, their values compared:
// short ones whole, long ones by their digests, since values that run on to
// one end would cost the square of the text to build each.
class values_alike {
public:
  values_alike(std::string_view old_text, std::string_view new_text)
      : old_(old_text), new_(new_text), agreed_(old_text, new_text),
        old_digests_(old_text), new_digests_(new_text), old_longs_(old_text),
        new_longs_(new_text) {}

  bool operator()(const read_entry &o, const read_entry &n) {
    if (o.raw.size() == n.raw.size() &&
        agreed_.same(end_in(old_, o), end_in(new_, n), o.raw.size())) {
      return true;
    }
    if (o.plain && n.plain) {
      return false;
    }
    if (short_raw(o) && short_raw(n)) {
      return value_of(o) == value_of(n);
    }
    return digest(old_digests_, old_, o) == digest(new_digests_, new_, n);
  }

  // Whether the entry `n` of the new text gives `value`, whose digest
  // `value_digest` gives (computed once, where it is first needed).
  bool gives(const read_entry &n, std::string_view value,
             std::optional<value_digest> &value_digest) {
    if (n.plain || short_raw(n)) {
      return value_of(n) == value;
    }
    if (!value_digest) {
      value_digest = digest_of(value);
    }
    return digest(new_digests_, new_, n) == *value_digest;
  }

  // What a list of changes keeps of the value of an entry of either text.
  listed_value listed_old(const read_entry &o) {
    return listed_in(old_longs_, old_, o);
  }
  listed_value listed_new(const read_entry &n) {
    return listed_in(new_longs_, new_, n);
  }

  agreement &agreed() { return agreed_; }

private:
  static size_t begin_in(std::string_view text, const read_entry &e) {
    return size_t(e.raw.data() - text.data());
  }
  static size_t end_in(std::string_view text, const read_entry &e) {
    return begin_in(text, e) + e.raw.size();
  }
  static bool short_raw(const read_entry &e) {
    return e.raw.size() <= value_digests::short_text;
  }
  static value_digest digest(value_digests &digests, std::string_view text,
                             const read_entry &e) {
    return e.plain ? digest_of(e.raw)
                   : digests.of(begin_in(text, e), end_in(text, e));
  }
  static listed_value listed_in(tolvane_rules::long_values &longs,
                                std::string_view text, const read_entry &e) {
    if (e.plain) {
      return listed(e.raw);
    }
    const tolvane_rules::pretreated v =
        longs.value(begin_in(text, e), end_in(text, e), false);
    return {v.value.substr(0, listed_value::kept), v.value.size() + v.more};
  }
  std::string_view old_;
  std::string_view new_;
  agreement agreed_;
  value_digests old_digests_;
  value_digests new_digests_;
  tolvane_rules::long_values old_longs_;
  tolvane_rules::long_values new_longs_;
};

bool same_entry(values_alike &alike, const read_entry &a, const read_entry &b) {
  return same_name(a.key, b.key) && alike(a, b);
}

// For each key, the first entry of it that a list holds so far (null: none
// met yet).
using first_entries =
    std::unordered_map<std::string_view, const read_entry *,
                       tolvane_rules::fold_hash, tolvane_rules::fold_equal>;

// A key whose lookup gives one thing with one list of entries and another
// with another, or whose lookup read the changed entry; null is no value.
struct key_change {
  std::string_view key;
  const read_entry *before = nullptr;
  const read_entry *after = nullptr;
};

// Every key whose lookup gives other values with the entries `before` and
// `after`, and the key `asked` where its lookup in `before` reads the entry
// whose key begins at `target` (the changed entry). Entries that both lists
// hold alike at their beginning and their end settle every other key but
// those of the entries between, so that only those are looked up, in one
// pass over the rest.
// How many entries two lists hold alike at their beginning, and then at
// their end.
std::pair<size_t, size_t> alike_ends(const std::vector<read_entry> &before,
                                     const std::vector<read_entry> &after,
                                     values_alike &alike) {
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() &&
         same_entry(alike, before[prefix], after[prefix])) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         same_entry(alike, before[before.size() - 1 - suffix],
                    after[after.size() - 1 - suffix])) {
    ++suffix;
  }
  return {prefix, suffix};
}

std::vector<key_change> differences(const std::vector<read_entry> &before,
                                    const std::vector<read_entry> &after,
                                    std::string_view asked, const char *target,
                                    values_alike &alike) {
  const std::pair<size_t, size_t> ends = alike_ends(before, after, alike);
  const size_t prefix = ends.first;
  const size_t suffix = ends.second;
  first_entries old_first;
  first_entries new_first;
  for (const auto *entries : {&before, &after}) {
    for (size_t i = prefix; i < entries->size() - suffix; ++i) {
      old_first.emplace((*entries)[i].key, nullptr);
      new_first.emplace((*entries)[i].key, nullptr);
    }
  }
  old_first.emplace(asked, nullptr);
  new_first.emplace(asked, nullptr);
  // In the common beginning both lists meet a key's first entry alike.
  size_t left = old_first.size();
  for (size_t i = 0; i < prefix && left > 0; ++i) {
    const auto at = old_first.find(before[i].key);
    if (at != old_first.end() && at->second == nullptr) {
      at->second = &before[i];
      new_first.at(at->first) = &after[i];
      --left;
    }
  }
  const auto first_of = [&](const std::vector<read_entry> &entries,
                            first_entries &firsts) {
    size_t unmet = left;
    for (size_t i = prefix; i < entries.size() && unmet > 0; ++i) {
      const auto at = firsts.find(entries[i].key);
      if (at != firsts.end() && at->second == nullptr) {
        at->second = &entries[i];
        --unmet;
      }
    }
  };
  first_of(before, old_first);
  first_of(after, new_first);
  // In the order of the entries, as the hash's order changes from run to
  // run.
  std::vector<key_change> changes;
  const auto emit = [&](std::string_view key) {
    const auto at = old_first.find(key);
    if (at == old_first.end()) {
      return;
    }
    const read_entry *old_entry = at->second;
    const read_entry *new_entry = new_first.at(at->first);
    const bool differ =
        (old_entry == nullptr) != (new_entry == nullptr) ||
        (old_entry != nullptr && !alike(*old_entry, *new_entry));
    if (differ || (old_entry != nullptr && old_entry->key.data() == target)) {
      changes.push_back({at->first, old_entry, new_entry});
    }
    old_first.erase(at);
  };
  for (const auto *entries : {&before, &after}) {
    for (size_t i = prefix; i < entries->size() - suffix; ++i) {
      emit((*entries)[i].key);
    }
  }
  emit(asked);
  return changes;
}

// Where each place of a text stands, as ":LINE:COL", for many places found
// in one pass.
std::vector<std::string> places(std::string_view text,
                                const std::vector<size_t> &at) {
  std::vector<size_t> order(at.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return at[a] < at[b]; });
  std::vector<std::string> out(at.size());
  size_t line = 1;
  size_t line_begin = 0;
  size_t pos = 0;
  for (const size_t i : order) {
    if (at[i] == none) {
      continue;
    }
    for (; pos < at[i] && pos < text.size(); ++pos) {
      if (text[pos] == '\n') {
        ++line;
        line_begin = pos + 1;
      }
    }
    out[i] = ":" + std::to_string(line) + ":" +
             std::to_string(at[i] - line_begin + 1);
  }
  return out;
}

// The most lookups a verdict lists: past them it only says there are more.
constexpr size_t most_changes = 50;

// What a change does to the lookups: whether every lookup that reads the
// changed entry gives what is asked, and every other lookup that changes.
struct verdict {
  std::string target; // "" when the lookups of the changed entry read right
  std::vector<lookup_change> changes;
  bool more = false;      // more lookups change than `changes` lists
  std::vector<size_t> at; // for each change, its place in the old text
};

// What a person sees in one text (the apparent reading), read when first
// asked: it costs several times the text, so only changes that need it
// read it.
class shown_text {
public:
  explicit shown_text(std::string_view text) : text_(text) {}

  const tolvane_apparent::apparent_reading &reading() {
    if (!read_) {
      reading_ = tolvane_apparent::read_apparent(text_);
      read_ = true;
    }
    return reading_;
  }

  // Whether `pos` stands inside what a person reads as an entry or a
  // comment: a '{' there opens a module that only the text of a value or
  // a comment holds, which nobody looks up. Its line is read alone: out of
  // its context a line may read as an entry or a comment where it is part
  // of a quote or a comment that began before, which a person reads as no
  // header either.
  bool in_entry_or_comment(size_t pos) const {
    const size_t from = line_start(text_, pos);
    size_t to = text_.find('\n', pos);
    to = to == none ? text_.size() : to + 1;
    const tolvane_apparent::apparent_reading r =
        tolvane_apparent::read_apparent(text_.substr(from, to - from));
    if (r.why != tolvane_apparent::doubt::none) {
      return false; // it claims nothing
    }
    const size_t at = pos - from;
    for (const tolvane_apparent::entry &e : r.entries) {
      if (e.whole.present() && e.whole.begin <= at && at < e.whole.end) {
        return true;
      }
    }
    for (const tolvane_apparent::comment &c : r.comments) {
      if (c.text.begin <= at && at < c.text.end) {
        return true;
      }
    }
    return false;
  }

  // The entry a person sees whose key begins at `begin`, read from its
  // line up to at most `most` bytes further (a value longer than that is
  // not seen whole, and gives none), or nothing.
  std::optional<tolvane_apparent::entry> entry_at(size_t begin,
                                                  size_t most) const {
    const size_t from = line_start(text_, begin);
    const size_t to = std::min(text_.size(), begin + most);
    const tolvane_apparent::apparent_reading r =
        tolvane_apparent::read_apparent(text_.substr(from, to - from));
    for (tolvane_apparent::entry e : r.entries) {
      if (e.key_span.begin == begin - from) {
        if (e.whole.end == to - from && to < text_.size()) {
          return std::nullopt; // it may go on behind the window
        }
        for (tolvane_apparent::span *sp :
             {&e.key_span, &e.value_span, &e.whole, &e.lines}) {
          if (sp->present()) {
            sp->begin += from;
            sp->end += from;
          }
        }
        if (e.terminator != none) {
          e.terminator += from;
        }
        return e;
      }
    }
    return std::nullopt;
  }

private:
  std::string_view text_;
  bool read_ = false;
  tolvane_apparent::apparent_reading reading_;
};

// The places where `needle` stands in `text`, ASCII letter case aside, in
// the text's order, each handed to `at` until it returns true; linear in
// the text (past a budget of comparisons, the needle's failure table keeps
// any input from making it slow). True when `at` did.
bool find_folded(std::string_view text, std::string_view needle,
                 const std::function<bool(size_t)> &at) {
  if (needle.empty() || needle.size() > text.size()) {
    return false;
  }
  const size_t m = needle.size();
  const auto same_at = [&](size_t p) {
    for (size_t i = 0; i < m; ++i) {
      if (fold(text[p + i]) != fold(needle[i])) {
        return false;
      }
    }
    return true;
  };
  // First the places of the needle's byte that the text's beginning holds
  // least often, found by memchr and compared whole, while that costs no
  // more than the text's length; then the failure table from where that
  // stopped.
  size_t anchor = 0;
  {
    size_t least = none;
    const std::string_view sample = text.substr(0, 4096);
    for (size_t j = 0; j < m && j < 16; ++j) {
      const char c = fold(needle[j]);
      const size_t n = size_t(std::count_if(
          sample.begin(), sample.end(), [&](char x) { return fold(x) == c; }));
      if (n < least) {
        least = n;
        anchor = j;
      }
    }
  }
  const char anchor_low = fold(needle[anchor]);
  const char anchor_cases[2] = {anchor_low,
                                anchor_low >= 'a' && anchor_low <= 'z'
                                    ? char(anchor_low - 'a' + 'A')
                                    : anchor_low};
  size_t anchor_at[2] = {text.find(anchor_cases[0], anchor),
                         text.find(anchor_cases[1], anchor)};
  size_t budget = text.size();
  size_t start = 0; // the first place not looked at yet
  while (budget >= m) {
    const size_t c = std::min(anchor_at[0], anchor_at[1]);
    if (c == none || c - anchor + m > text.size()) {
      return false;
    }
    const size_t p = c - anchor;
    budget -= m;
    if (same_at(p) && at(p)) {
      return true;
    }
    start = p + 1;
    for (int j = 0; j < 2; ++j) {
      if (anchor_at[j] == c) {
        anchor_at[j] = text.find(anchor_cases[j], c + 1);
      }
    }
  }
  std::vector<size_t> fail(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && fold(needle[i]) != fold(needle[k])) {
      k = fail[k - 1];
    }
    if (fold(needle[i]) == fold(needle[k])) {
      ++k;
    }
    fail[i] = k;
  }
  // Where nothing matches yet, the next byte that can begin a match is
  // found by memchr for each of its letter cases, each search going on
  // from its last result.
  const char low = fold(needle[0]);
  const char cases[2] = {low, low >= 'a' && low <= 'z' ? char(low - 'a' + 'A')
                                                       : low};
  size_t found[2] = {text.find(cases[0]), text.find(cases[1])};
  const auto next_first = [&](size_t from) {
    for (int j = 0; j < 2; ++j) {
      if (found[j] != none && found[j] < from) {
        found[j] = text.find(cases[j], from);
      }
    }
    return std::min(found[0], found[1]);
  };
  for (size_t i = start, k = 0; i < text.size(); ++i) {
    if (k == 0) {
      i = next_first(i);
      if (i == none) {
        return false;
      }
    }
    while (k > 0 && fold(text[i]) != fold(needle[k])) {
      k = fail[k - 1];
    }
    if (fold(text[i]) == fold(needle[k])) {
      ++k;
    }
    if (k == needle.size()) {
      if (at(i + 1 - k)) {
        return true;
      }
      k = fail[k - 1];
    }
  }
  return false;
}

// Where the walk goes on behind its step `step` in a body ending at
// `body_end`, when the step read nothing at or behind `from`; else none.
size_t resumes_before(const tolvane_rules::walk_step &step, size_t from,
                      std::string_view text, size_t body_end) {
  size_t next = none;
  const size_t reach = step_reach(step, text, body_end, next);
  return reach != none && reach < from ? next : none;
}

read_entry entry_of(std::string_view text, const tolvane_rules::entry &e) {
  read_entry r;
  r.key = text.substr(e.begin, e.key_end - e.begin);
  r.raw = text.substr(e.value_begin, e.value_end - e.value_begin);
  r.plain = r.raw.find_first_of("\n\\") == std::string_view::npos;
  return r;
}

// The walk of `o` in the old text, where the change begins at `from`
// (before it, both texts are alike): the steps that read nothing from
// `from` on are alike in both, so the walk of the new text goes on from
// where the last of them goes on (`resume`), and only the entries read
// from there on (`before`) are compared.
// With `stop`, the walk ends at its first step at or behind it (`ended_at`),
// where the text behind the change begins.
struct walk_behind {
  size_t resume = 0;
  std::vector<read_entry> before;
  size_t asked_first = none; // the first entry of the asked key read
  read_entry asked_entry;    // that entry
  size_t ended_at = none;
};
walk_behind walk_old_behind(std::string_view old_text, const module_place &o,
                            size_t from, std::string_view asked,
                            const known_header &known, size_t stop = none) {
  walk_behind out;
  out.resume = o.body_begin(); // alike in both up to here
  size_t start = o.body_begin();
  // The asked module's walk starts again at its last place before the
  // change, where the steps before read nothing of it; the first entry of
  // the key is known.
  if (known.checkpoints != nullptr && o.brace() == known.brace) {
    for (const walk_checkpoint &c : *known.checkpoints) {
      if (c.reached >= from) {
        break;
      }
      start = c.begin;
      out.resume = c.resume;
    }
    if (known.first != nullptr && known.first->begin < start) {
      out.asked_first = known.first->begin;
      out.asked_entry = entry_of(old_text, *known.first);
    }
  }
  bool alike_so_far = true;
  tolvane_rules::walk(
      old_text, start, o.body_end(), 1,
      [&](const tolvane_rules::walk_step &step) {
        if (out.asked_first == none &&
            step.kind == tolvane_rules::walk_step::read &&
            same_name(
                old_text.substr(step.e.begin, step.e.key_end - step.e.begin),
                asked)) {
          out.asked_first = step.e.begin;
          out.asked_entry = entry_of(old_text, step.e);
        }
        if (alike_so_far) {
          const size_t next =
              resumes_before(step, from, old_text, o.body_end());
          if (next != none) {
            out.resume = next;
            return false;
          }
          alike_so_far = false;
        }
        if (step.e.begin >= stop) {
          out.ended_at = step.e.begin;
          return true;
        }
        if (step.kind == tolvane_rules::walk_step::read) {
          out.before.push_back(entry_of(old_text, step.e));
        }
        return false;
      });
  return out;
}

// The entries that a walk of the new body reads from `resume` on; `window`
// holds the new text from there to the body's end. With `stop`, the walk
// ends at its first step at or behind it, and `ended_at` tells where.
std::vector<read_entry> walk_new_behind(std::string_view window,
                                        size_t stop = none,
                                        size_t *ended_at = nullptr) {
  std::vector<read_entry> after;
  tolvane_rules::walk(window, 0, window.size(), 1,
                      [&](const tolvane_rules::walk_step &step) {
                        if (step.e.begin >= stop) {
                          *ended_at = step.e.begin;
                          return true;
                        }
                        if (step.kind == tolvane_rules::walk_step::read) {
                          after.push_back(entry_of(window, step.e));
                        }
                        return false;
                      });
  return after;
}

// Whether walks that ended where the text behind the change begins tell
// the changes as the whole walks would. From steps at the same place of
// that text (`in_step`) the walks read alike to the body's end, so their
// entries are alike pairs at the lists' end, and the difference between
// the lists is the one between the shortened ones, where those do not end
// alike as a whole (the alike beginning could go on into the rest) and
// where each key compared (those between their alike ends, and the asked
// one) has an entry in both, which is its first entry in the rest too.
bool shortened_walks_tell(bool in_step, const std::vector<read_entry> &before,
                          const std::vector<read_entry> &after,
                          std::string_view asked, values_alike &alike) {
  if (!in_step) {
    return false;
  }
  const std::pair<size_t, size_t> ends = alike_ends(before, after, alike);
  const size_t prefix = ends.first;
  const size_t suffix = ends.second;
  if (prefix == std::min(before.size(), after.size())) {
    return false;
  }
  using key_set = std::unordered_set<std::string_view, tolvane_rules::fold_hash,
                                     tolvane_rules::fold_equal>;
  key_set old_keys;
  key_set new_keys;
  for (const read_entry &e : before) {
    old_keys.insert(e.key);
  }
  for (const read_entry &e : after) {
    new_keys.insert(e.key);
  }
  const auto in_both = [&](std::string_view key) {
    return old_keys.count(key) != 0 && new_keys.count(key) != 0;
  };
  if (!in_both(asked)) {
    return false;
  }
  for (const auto *entries : {&before, &after}) {
    for (size_t i = prefix; i < entries->size() - suffix; ++i) {
      if (!in_both((*entries)[i].key)) {
        return false;
      }
    }
  }
  return true;
}

// What changes between the walks of `o` in the old text, `walked`, and the
// new, `after` (read from where the old walk resumes): the keys of what
// follows are settled by the entries before it, where they stand there.
std::vector<key_change>
changes_behind(std::string_view old_text, const module_place &o,
               const walk_behind &walked, const std::vector<read_entry> &after,
               std::string_view asked, const char *target, values_alike &alike,
               bodies &old_keep, bodies &new_keep) {
  const std::vector<read_entry> &before = walked.before;
  const size_t resume = walked.resume;
  const size_t asked_first = walked.asked_first;
  std::vector<key_change> out =
      differences(before, after, asked, target, alike);
  // A key whose first entry stands before `resume` gives the same in both.
  std::unordered_set<std::string_view, tolvane_rules::fold_hash,
                     tolvane_rules::fold_equal>
      asked_keys;
  std::unordered_set<std::string_view, tolvane_rules::fold_hash,
                     tolvane_rules::fold_equal>
      settled;
  for (const key_change &c : out) {
    asked_keys.insert(c.key);
  }
  // Most often only the asked key changes: the walk above, whose steps go
  // forward, tells whether its first entry stands before `resume`.
  const bool only_asked =
      std::all_of(out.begin(), out.end(),
                  [&](const key_change &c) { return same_name(c.key, asked); });
  if (!asked_keys.empty() && only_asked) {
    if (asked_first < resume) {
      settled.insert(asked);
    }
  } else if (!asked_keys.empty() && resume > o.body_begin()) {
    tolvane_rules::walk(old_text, o.body_begin(), o.body_end(), 1,
                        [&](const tolvane_rules::walk_step &step) {
                          if (step.e.begin >= resume) {
                            return true;
                          }
                          const std::string_view key = old_text.substr(
                              step.e.begin, step.e.key_end - step.e.begin);
                          if (step.kind == tolvane_rules::walk_step::read &&
                              asked_keys.count(key) != 0) {
                            settled.insert(key);
                          }
                          return false;
                        });
  }
  std::vector<key_change> kept;
  for (key_change &c : out) {
    if (settled.count(c.key) != 0) {
      continue;
    }
    c.before = c.before == nullptr ? nullptr : old_keep.keep(*c.before);
    c.after = c.after == nullptr ? nullptr : new_keep.keep(*c.after);
    kept.push_back(c);
  }
  return kept;
}

// The modules of the old text, found when first needed.
class old_modules_of {
public:
  explicit old_modules_of(std::string_view text) : text_(text) {}
  const std::vector<module_place> &get() {
    if (!found_) {
      modules_ = module_places(text_);
      found_ = true;
    }
    return modules_;
  }

private:
  std::string_view text_;
  bool found_ = false;
  std::vector<module_place> modules_;
};

// Whether a line of `text` holding `name` alone could hide a header: some
// header of the text has that name.
bool names_a_header(std::string_view text, std::string_view name) {
  return find_folded(text, name, [&](size_t at) {
    if (line_start(text, at) != at &&
        !all_white(text, line_start(text, at), at)) {
      return false;
    }
    return tolvane_rules::header_at(text, at).first == at + name.size();
  });
}

// The modules whose bodies the change from `old_text` to `new_text` touches,
// in both texts, where the change keeps every header as it is: no '{' or
// '}' on the lines it touches, and the next line that is not blank neither
// holds a '{' nor reads as the name of a header alone (which could hide
// one behind it). Then every other module keeps its header and the bytes
// of its body. Null where that does not hold, or where the lines before the
// change hold more headers than a few searches can tell apart.
struct touched {
  std::vector<module_place> old_modules;
  std::vector<module_place> new_modules;
  size_t from = 0; // where the first line that the change touches begins
};
std::optional<touched> touched_modules(std::string_view old_text,
                                       const new_text_view &new_text,
                                       const known_header &known) {
  const size_t head = new_text.head_with(old_text);
  const size_t tail = new_text.tail_with(old_text, head);
  // The lines that hold the change end at the same line feed of the part
  // that both texts share at their end.
  const auto line_end = [](std::string_view t, size_t pos) {
    const size_t lf = t.find('\n', pos);
    return lf == none ? t.size() : lf + 1;
  };
  const size_t from = line_start(old_text, head);
  const size_t old_alike = old_text.size() - tail;
  const size_t new_alike = new_text.size() - tail;
  // Where both texts begin a line there, the lines alike begin there (an
  // entry's line put in or taken out whole); else behind that line's end.
  const bool at_line = (old_alike == 0 || old_text[old_alike - 1] == '\n') &&
                       (new_alike == 0 || new_text.at(new_alike - 1) == '\n');
  const size_t old_end = at_line ? old_alike : line_end(old_text, old_alike);
  size_t new_end = new_alike;
  if (!at_line) {
    const size_t lf = new_text.find('\n', new_alike);
    new_end = lf == none ? new_text.size() : lf + 1;
  }
  if (old_text.substr(from, old_end - from).find_first_of("{}") != none ||
      new_text.braces(from, new_end)) {
    return std::nullopt;
  }
  size_t next = old_end;
  while (next < old_text.size() && is_white(old_text[next])) {
    ++next;
  }
  if (next < old_text.size()) {
    const size_t next_end = line_end(old_text, next);
    size_t last = next_end;
    while (last > next && is_white(old_text[last - 1])) {
      --last;
    }
    // Its '}' ends bodies alike in both texts; a '{' could make a header.
    if (old_text.substr(next, next_end - next).find('{') != none ||
        names_a_header(old_text, old_text.substr(next, last - next))) {
      return std::nullopt;
    }
  }
  // The bodies that hold the change open behind the last '}' before it.
  const size_t last_close = last_before(old_text, '}', from);
  const size_t open_from = last_close == none ? 0 : last_close + 1;
  touched out;
  out.from = from;
  size_t braces = 0;
  for (size_t b = old_text.find('{', open_from); b != none && b < from;
       b = old_text.find('{', b + 1)) {
    if (++braces > 8) {
      return std::nullopt;
    }
    // The names that may stand in front of this '{': on its line, or, for
    // a '{' that begins its line, '' and the line before that is not blank.
    std::vector<std::pair<size_t, size_t>> names;
    size_t first = line_start(old_text, b);
    while (first < b && is_white(old_text[first])) {
      ++first;
    }
    const auto add_name = [&](size_t at) {
      const auto [name_end, brace] = tolvane_rules::header_at(old_text, at);
      if (brace == b) {
        names.emplace_back(at, name_end);
      }
    };
    add_name(first);
    if (first == b && first > 0) {
      size_t above = first;
      while (above > 0 && is_white(old_text[above - 1])) {
        --above;
      }
      if (above > 0) {
        size_t start = line_start(old_text, above - 1);
        while (start < above && is_white(old_text[start])) {
          ++start;
        }
        add_name(start);
      }
    }
    for (const auto &[name_begin, name_end] : names) {
      const std::string_view name =
          old_text.substr(name_begin, name_end - name_begin);
      const size_t accepted = same_name(name, known.name) && known.brace != none
                                  ? known.brace
                                  : tolvane_rules::search(old_text, name, {});
      if (accepted != b) {
        continue; // not the header that a lookup of the name accepts
      }
      module_place m;
      m.name_begin = uint32_t(name_begin);
      m.name_end = uint32_t(name_end);
      m.brace_at = uint32_t(b);
      m.found = true;
      const size_t close = old_text.find('}', b + 1);
      m.close_at = close == none ? module_place::nowhere : uint32_t(close);
      out.old_modules.push_back(m);
      if (close != none) {
        m.close_at = uint32_t(close - old_end + new_end);
      }
      out.new_modules.push_back(m);
    }
  }
  return out;
}

// Why the asked lookup in the new text gives `got`, not `wanted`, or "".
std::string target_missed(const request &asked, const result &got,
                          const result &wanted) {
  if (got == wanted) {
    return "";
  }
  return "a lookup of key " + quoted_name(asked.key) + " would give " +
         said(got) + " afterwards, not " + said(wanted);
}

// The lookups that the change from `old_text` to `new_text` changes,
// against what `asked` wants. `target` is where the key of the entry that
// the asked lookup reads in the old text begins (none: it reads none);
// `known`, the asked module's header in the old text. A new text that is
// not whole is checked where the change keeps every header and touches one
// body (a walk of it from the first entry that the change may touch reads
// every lookup that may change); elsewhere nothing is said, and the caller
// builds the whole text.
std::optional<verdict> judge(std::string_view old_text,
                             old_modules_of &old_table, shown_text &old_shown,
                             const new_text_view &new_view,
                             const request &asked, size_t target,
                             const known_header &known) {
  verdict out;
  const bool whole = new_view.whole;
  // Beyond 2 GiB the whole text is checked, which measures what fits.
  if (!whole && new_view.size() >= (size_t(1) << 31)) {
    return std::nullopt;
  }
  const std::string_view new_text = whole ? new_view.old : std::string_view();
  if (whole && !tolvane_rules::module_index::fits(new_text)) {
    out.target = std::string("the changed text would be ") +
                 tolvane_rules::module_index::too_long + too_long_for_check;
    return out;
  }
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  const char *target_old = target == none ? nullptr : old_text.data() + target;
  const char *target_new = nullptr;
  if (whole) {
    const found_module found_after =
        module_for(new_text, asked.module, asked.key);
    const tolvane_rules::module *asked_after = &found_after.m;
    if (!asked_after->has_body()) {
      out.target = "a lookup would not find module " +
                   quoted_name(asked.module) + " afterwards";
      return out;
    }
    out.target = target_missed(asked, lookup(asked_after, asked.key), wanted);
    if (!out.target.empty()) {
      return out;
    }
    const tolvane_rules::entry *new_entry = asked_after->lookup(asked.key);
    target_new =
        new_entry == nullptr ? nullptr : new_text.data() + new_entry->begin;
  }

  // Every module name of either text, with its module in each (or none);
  // where the change keeps every header, only the modules it touches.
  std::optional<touched> local = touched_modules(old_text, new_view, known);
  if (!whole && !local) {
    return std::nullopt;
  }
  const std::vector<module_place> &old_modules =
      local ? local->old_modules : old_table.get();
  const std::vector<module_place> new_modules =
      local ? std::move(local->new_modules) : module_places(new_text);
  std::vector<std::pair<size_t, size_t>> names; // (old, new), none if absent
  if (local) {
    for (size_t i = 0; i < old_modules.size(); ++i) {
      names.emplace_back(i, i);
    }
  } else {
    std::unordered_map<std::string_view, size_t, tolvane_rules::fold_hash,
                       tolvane_rules::fold_equal>
        new_index;
    new_index.reserve(new_modules.size());
    for (size_t j = 0; j < new_modules.size(); ++j) {
      new_index.emplace(new_modules[j].name(new_text), j);
    }
    std::vector<bool> in_old(new_modules.size(), false);
    names.reserve(old_modules.size() + new_modules.size());
    for (size_t i = 0; i < old_modules.size(); ++i) {
      const auto at = new_index.find(old_modules[i].name(old_text));
      const size_t j = at == new_index.end() ? none : at->second;
      if (j != none) {
        in_old[j] = true;
      }
      names.emplace_back(i, j);
    }
    for (size_t j = 0; j < new_modules.size(); ++j) {
      if (!in_old[j]) {
        names.emplace_back(none, j);
      }
    }
  }

  const auto found = [](const std::vector<module_place> &modules, size_t i) {
    return i != none && modules[i].has_body();
  };
  // Where the change keeps every header, the new text holds the headers
  // of the modules it touches, and the lines of their '{', as the old one.
  const auto name_of = [&](const std::pair<size_t, size_t> &n) {
    return std::string(n.second != none ? new_modules[n.second].name(
                                              whole ? new_text : old_text)
                                        : old_modules[n.first].name(old_text));
  };
  shown_text new_shown(new_text);
  shown_text &new_lines = whole ? new_shown : old_shown;
  // A module whose header a lookup accepts, in either text, stands only in
  // a value or a comment: nobody looks it up.
  const auto unprotected = [&](const std::pair<size_t, size_t> &n) {
    return (n.first != none && old_modules[n.first].found &&
            old_shown.in_entry_or_comment(old_modules[n.first].brace())) ||
           (n.second != none && new_modules[n.second].found &&
            new_lines.in_entry_or_comment(new_modules[n.second].brace()));
  };
  const auto add_change = [&](const std::pair<size_t, size_t> &n,
                              std::string_view key, const listed_result &before,
                              const listed_result &after_value, size_t at) {
    lookup_change c;
    c.module = name_of(n);
    c.key = std::string(key);
    c.before = before;
    c.after = after_value;
    c.unprotected = unprotected(n);
    if (key.empty() && c.before != c.after) {
      c.said = "module " + quoted_name(c.module) +
               (c.after ? " would be found afterwards, where a lookup says " +
                              tolvane_show::module_error() + " now"
                        : " would no longer be found (" +
                              tolvane_show::module_error() + ")");
    } else {
      c.said = "the lookup of module " + quoted_name(c.module) + " key " +
               quoted_name(folded(key)) + " would give " + said(after_value) +
               " afterwards, where it gives " + said(before) + " now";
    }
    if (c.unprotected) {
      c.said += "; that header stands in what reads as a value or a comment";
    }
    out.changes.push_back(std::move(c));
    out.at.push_back(at);
  };

  // A module found in both texts whose body holds the same bytes gives the
  // same for every key, unless it held the changed entry. The others are
  // read and compared key by key.
  // A new text that is not whole is compared with the old one where the
  // walk of the touched body goes on (`window`), once that is known.
  std::optional<values_alike> alike_in;
  if (whole) {
    alike_in.emplace(old_text, new_text);
  }
  const auto same_body = [&](const module_place &o, const module_place &m) {
    const size_t length = o.body_end() - o.body_begin();
    const bool holds_target =
        target != none && o.body_begin() <= target && target < o.body_end();
    if (holds_target || length != m.body_end() - m.body_begin()) {
      return false;
    }
    if (whole) {
      return alike_in->agreed().same(o.body_end(), m.body_end(), length);
    }
    // A touched body holds the change, the only bytes that differ.
    const std::string_view replaced =
        old_text.substr(new_view.begin, new_view.end - new_view.begin);
    return o.body_begin() > new_view.begin || o.body_end() < new_view.end ||
           replaced == new_view.text;
  };
  std::vector<std::pair<size_t, size_t>> to_read;
  std::vector<size_t> old_which;
  std::vector<size_t> new_which;
  for (const auto &n : names) {
    const bool old_found = found(old_modules, n.first);
    const bool new_found = found(new_modules, n.second);
    const bool is_asked = same_name(name_of(n), asked.module);
    if (!is_asked && old_found && !new_found && target != none &&
        old_modules[n.first].body_begin() <= target &&
        target < old_modules[n.first].body_end()) {
      out.target = "module " + quoted_name(name_of(n)) +
                   ", whose body holds the changed entry, would no longer "
                   "be found";
      return out;
    }
    if (!is_asked && old_found != new_found) {
      add_change(n, "", old_found ? listed_result(listed("")) : listed_result(),
                 new_found ? listed_result(listed("")) : listed_result(),
                 n.first != none ? old_modules[n.first].name_begin : none);
      continue;
    }
    // The asked module, new, holds only the asked key: its others are
    // read, against none.
    if ((!old_found && !new_found) ||
        (old_found && new_found &&
         same_body(old_modules[n.first], new_modules[n.second]))) {
      continue;
    }
    to_read.push_back(n);
    if (old_found) {
      old_which.push_back(n.first);
    }
    if (new_found) {
      new_which.push_back(n.second);
    }
  }

  bodies old_bodies;
  bodies new_bodies;
  // One module that the change touches: its walks are alike up to the
  // first entry that the change may touch, and only what follows is read
  // in both.
  const bool one_touched = local && to_read.size() == 1 &&
                           old_which.size() == 1 && new_which.size() == 1;
  if (!whole && !one_touched) {
    return std::nullopt;
  }
  std::vector<std::vector<key_change>> changed(to_read.size());
  std::string window_bytes; // the window, where the new text is not whole
  if (one_touched) {
    const module_place &o = old_modules[to_read[0].first];
    const module_place &w = new_modules[to_read[0].second];
    walk_behind walked = walk_old_behind(old_text, o, local->from, asked.key,
                                         known, whole ? none : new_view.end);
    std::string_view window;
    if (whole) {
      window = new_text.substr(walked.resume, w.body_end() - walked.resume);
    } else {
      window_bytes = new_view.copy(walked.resume, w.body_end());
      window = window_bytes;
      alike_in.emplace(old_text, window);
    }
    // Where the new text is not whole, both walks end where the text
    // behind the change begins, if that tells all; else they go on.
    const size_t moved = new_view.begin + new_view.text.size();
    size_t new_ended = none;
    std::vector<read_entry> after =
        whole
            ? walk_new_behind(window)
            : walk_new_behind(window,
                              moved > walked.resume ? moved - walked.resume : 0,
                              &new_ended);
    if (!whole && (walked.ended_at != none || new_ended != none)) {
      // The same place of the text behind the change in both.
      const bool in_step =
          walked.ended_at != none && new_ended != none &&
          walked.resume + new_ended + (new_view.end - new_view.begin) ==
              walked.ended_at + new_view.text.size();
      if (!shortened_walks_tell(in_step, walked.before, after, asked.key,
                                *alike_in)) {
        walked = walk_old_behind(old_text, o, local->from, asked.key, known);
        after = walk_new_behind(window);
      }
    }
    if (!whole) {
      // The asked lookup in the new text: the touched module is the asked
      // one, found as in the old text; its first entry of the key is the
      // old one where that stands before the walks part.
      if (!same_name(o.name(old_text), asked.module)) {
        return std::nullopt;
      }
      const read_entry *first = nullptr;
      if (walked.asked_first != none && walked.asked_first < walked.resume) {
        first = &walked.asked_entry;
      } else {
        for (const read_entry &e : after) {
          if (same_name(e.key, asked.key)) {
            first = &e;
            break;
          }
        }
      }
      out.target = target_missed(
          asked, first == nullptr ? result() : result(value_of(*first)),
          wanted);
      if (!out.target.empty()) {
        return out;
      }
      target_new = first == nullptr ? nullptr : first->key.data();
    }
    changed[0] = changes_behind(old_text, o, walked, after, asked.key,
                                target_old, *alike_in, old_bodies, new_bodies);
  } else {
    read_bodies(old_text, old_modules, old_which, old_bodies);
    read_bodies(new_text, new_modules, new_which, new_bodies);
  }
  values_alike &alike = *alike_in;

  // Compared in the order the old text's bodies were walked, so that a
  // module whose walk ends in another's, alike in both texts, comes after
  // that one and takes its keys that changed, less those its own entries
  // settle: nested headers are compared in time linear in their entries.
  const auto walk_order = [&](size_t a, size_t b) {
    const auto rank = [&](size_t n) {
      const size_t i = to_read[n].first;
      return i == none || !old_modules[i].has_body()
                 ? std::make_pair(none, size_t(0))
                 : std::make_pair(old_modules[i].close(),
                                  none - old_modules[i].brace());
    };
    return rank(a) < rank(b);
  };
  std::vector<size_t> order(to_read.size());
  for (size_t n = 0; n < order.size(); ++n) {
    order[n] = n;
  }
  std::stable_sort(order.begin(), order.end(), walk_order);
  // Old module -> its pair in to_read, or none.
  std::vector<size_t> pair_of_old(to_read.empty() ? 0 : old_modules.size(),
                                  none);
  for (size_t n = 0; n < to_read.size(); ++n) {
    if (to_read[n].first != none) {
      pair_of_old[to_read[n].first] = n;
    }
  }
  std::vector<read_entry> old_entries;
  std::vector<read_entry> new_entries;
  std::optional<value_digest> wanted_digest;
  for (const size_t n : order) {
    const auto [o, w] = to_read[n];
    const bodies::walk *old_walk = old_bodies.find(o);
    const bodies::walk *new_walk = new_bodies.find(w);
    const bodies::run old_own =
        old_walk == nullptr ? bodies::run{} : old_bodies.own(*old_walk);
    const bodies::run new_own =
        new_walk == nullptr ? bodies::run{} : new_bodies.own(*new_walk);
    const size_t linked =
        old_walk != nullptr && new_walk != nullptr &&
                old_walk->joined != none && old_walk->joined_from == 0 &&
                new_walk->joined != none && new_walk->joined_from == 0
            ? pair_of_old[old_walk->joined]
            : none;
    if (one_touched) {
      // Compared above.
    } else if (linked != none && linked != n &&
               to_read[linked].second == new_walk->joined &&
               std::equal(old_own.begin(), old_own.end(), new_own.begin(),
                          new_own.end(),
                          [&](const read_entry &a, const read_entry &b) {
                            return same_entry(alike, a, b);
                          })) {
      // Its own entries alike, then the other module's: what changed there,
      // but for the keys that its own entries settle.
      for (const key_change &c : changed[linked]) {
        const bool settled = std::any_of(
            old_own.begin(), old_own.end(),
            [&](const read_entry &e) { return same_name(e.key, c.key); });
        if (!settled) {
          changed[n].push_back(c);
        }
      }
    } else {
      old_bodies.entries(o, old_entries);
      new_bodies.entries(w, new_entries);
      // The entries are gone with the next module's: keep what is needed.
      changed[n] =
          differences(old_entries, new_entries, asked.key, target_old, alike);
      for (key_change &c : changed[n]) {
        c.before = c.before == nullptr ? nullptr : old_bodies.keep(*c.before);
        c.after = c.after == nullptr ? nullptr : new_bodies.keep(*c.after);
      }
    }
    for (const key_change &c : changed[n]) {
      const bool reads_target =
          c.before != nullptr && c.before->key.data() == target_old;
      const bool reads_new =
          c.after != nullptr && c.after->key.data() == target_new;
      if (reads_target) {
        // What reads the new entry gives what the asked lookup gives.
        const bool gives_wanted =
            c.after == nullptr
                ? !wanted
                : wanted && alike.gives(*c.after, *wanted, wanted_digest);
        if (!reads_new && !gives_wanted) {
          const listed_result after_value =
              c.after == nullptr ? listed_result() : alike.listed_new(*c.after);
          out.target = "the lookup of module " +
                       quoted_name(name_of(to_read[n])) + " key " +
                       quoted_name(folded(c.key)) +
                       ", which reads the changed entry, would give " +
                       said(after_value) + " afterwards, not " + said(wanted);
          return out;
        }
        continue;
      }
      // A lookup that gave no value and reads the new entry reads what was
      // asked, as the asked one does.
      if (c.before == nullptr && reads_new) {
        continue;
      }
      if ((c.before == nullptr) == (c.after == nullptr) &&
          (c.before == nullptr || alike(*c.before, *c.after))) {
        continue;
      }
      if (out.changes.size() == most_changes) {
        out.more = true;
        return out;
      }
      const listed_result before =
          c.before == nullptr ? listed_result() : alike.listed_old(*c.before);
      const listed_result after_value =
          c.after == nullptr ? listed_result() : alike.listed_new(*c.after);
      add_change(to_read[n], c.key, before, after_value,
                 c.before != nullptr
                     ? size_t(c.before->key.data() - old_text.data())
                     : (o == none ? none : size_t(old_modules[o].name_begin)));
    }
  }
  return out;
}

// The first change that the promise forbids, or "".
std::string first_broken(const verdict &v) {
  if (!v.target.empty()) {
    return v.target;
  }
  for (const lookup_change &c : v.changes) {
    if (!c.unprotected) {
      return c.said;
    }
  }
  return v.more ? "more than " + std::to_string(most_changes) +
                      " lookups would change"
                : "";
}

} // namespace

promise_check check_promise(const std::string &before, const std::string &after,
                            const request &asked) {
  const std::string_view old_text = text_of(before);
  const found_module m = module_for(old_text, asked.module, asked.key);
  const tolvane_rules::entry *e =
      m.m.has_body() ? m.m.lookup(asked.key) : nullptr;
  shown_text old_shown(old_text);
  old_modules_of old_table(old_text);
  std::optional<verdict> v =
      judge(old_text, old_table, old_shown, new_text_view::of(text_of(after)),
            asked, e == nullptr ? none : e->begin, {asked.module, m.m.brace});
  return {std::move(v->target), std::move(v->changes), v->more};
}

std::string promise_broken(const std::string &before, const std::string &after,
                           const request &asked) {
  const promise_check c = check_promise(before, after, asked);
  if (!c.target.empty()) {
    return c.target;
  }
  for (const lookup_change &change : c.changes) {
    if (!change.unprotected) {
      return change.said;
    }
  }
  return c.more ? "more lookups would change" : "";
}

namespace {

// Sets the refusal's place to the line and column of `at` in `text`.
void point_at(edit &out, std::string_view text, size_t at) {
  if (at == none || at > text.size()) {
    return;
  }
  const size_t from = line_start(text, at);
  out.line = line_of(text, at);
  out.column = at - from + 1;
}

// Whether `text` is no ASCII-compatible text: a UTF-16 or UTF-32 byte-order
// mark, or the NUL bytes between the characters of ASCII text in UTF-16.
std::string not_ascii_compatible(std::string_view bytes) {
  const auto starts = [&](std::string_view mark) {
    return bytes.compare(0, mark.size(), mark) == 0;
  };
  if (starts(std::string_view("\0\0\xFE\xFF", 4)) ||
      starts(std::string_view("\xFF\xFE\0\0", 4))) {
    return "FILE is UTF-32 (it begins with a byte-order mark): a lookup reads "
           "its text up to the first NUL byte, and a change in ASCII would "
           "break it";
  }
  const bool nul_between =
      bytes.size() >= 4 && ((bytes[0] != '\0' && bytes[1] == '\0' &&
                             bytes[2] != '\0' && bytes[3] == '\0') ||
                            (bytes[0] == '\0' && bytes[1] != '\0' &&
                             bytes[2] == '\0' && bytes[3] != '\0'));
  if (starts("\xFF\xFE") || starts("\xFE\xFF") || nul_between) {
    return "FILE is UTF-16 (" +
           std::string(nul_between ? "a NUL byte stands between its characters"
                                   : "it begins with a byte-order mark") +
           "): a lookup reads its text up to the first NUL byte, and a change "
           "in ASCII would break it; convert it to UTF-8 first (iconv -f "
           "UTF-16 -t UTF-8)";
  }
  return "";
}

// The ways a change may go, in the order they are tried, each with the
// notes that it brings.
struct way {
  std::vector<splice> splices;
  std::vector<std::string> notes;
};

// Whether the value of `e` runs on past its line over text that is not
// white space: a value without its ';' or a quote without its closing
// pair, which takes in the lines that a person reads as entries or
// comments.
bool swallows_lines(std::string_view text, const tolvane_rules::module &m,
                    const tolvane_rules::entry &e) {
  if (e.terminator != none && (!e.quoted || e.closed)) {
    return false;
  }
  const size_t end = entry_end(text, m, e);
  const size_t lf = text.substr(0, end).find('\n', e.value_begin);
  return lf != none && !all_white(text, lf, end);
}

// The line that holds `e` on its own, from its indentation on (none when
// the entry shares its line's beginning with other text).
size_t own_line_start(std::string_view text, const tolvane_rules::module &m,
                      size_t begin) {
  const size_t from = line_start(text, begin);
  return from >= m.body_begin() && all_white(text, from, begin) ? from : none;
}

// The indentation that most lines of `text` that look like entries (a '='
// behind blanks and a name) begin with, or four spaces.
std::string file_indentation(std::string_view text) {
  std::map<std::string_view, size_t> count;
  std::string_view best = "    ";
  size_t best_count = 0;
  for (size_t from = 0; from < text.size();) {
    size_t lf = text.find('\n', from);
    if (lf == none) {
      lf = text.size();
    }
    size_t i = from;
    while (i < lf && is_blank(text[i])) {
      ++i;
    }
    const std::string_view line = text.substr(i, lf - i);
    if (i > from && !line.empty() && line[0] != '=' &&
        line.find('=') != std::string_view::npos) {
      const std::string_view indent = text.substr(from, i - from);
      const size_t c = ++count[indent];
      if (c > best_count) {
        best = indent;
        best_count = c;
      }
    }
    from = lf + 1;
  }
  return std::string(best);
}

// The number of blank lines that most often stand between a line of '}'
// alone and the next line that is not blank, or 1 where none is followed
// by one; and how many blank lines end the text already.
std::pair<size_t, size_t> blank_lines_between(std::string_view text) {
  std::map<size_t, size_t> count;
  bool behind_close = false;
  size_t blanks = 0;
  for (size_t from = 0; from < text.size();) {
    size_t lf = text.find('\n', from);
    if (lf == none) {
      lf = text.size();
    }
    size_t i = from;
    while (i < lf && is_white(text[i])) {
      ++i;
    }
    size_t last = lf;
    while (last > i && is_white(text[last - 1])) {
      --last;
    }
    if (i == lf) {
      ++blanks;
    } else {
      if (behind_close) {
        ++count[blanks];
      }
      behind_close = last == i + 1 && text[i] == '}';
      blanks = 0;
    }
    from = lf + 1;
  }
  size_t best = 1;
  size_t best_count = 0;
  for (const auto &[n, c] : count) {
    if (c > best_count) {
      best = n;
      best_count = c;
    }
  }
  return {best, text.empty() || text.back() != '\n' ? 0 : blanks};
}

std::string line_name(std::string_view text, size_t pos) {
  return "line " + std::to_string(line_of(text, pos));
}

// The ways to change `asked` in `text`, the one that keeps most of what a
// person reads first.
std::vector<way> ways_to_change(std::string_view text, const request &asked,
                                const found_module &found,
                                const written_value &value, shown_text &shown) {
  const tolvane_rules::module &m = found.m;
  const tolvane_rules::entry *e = m.has_body() ? m.lookup(asked.key) : nullptr;
  std::vector<way> ways;
  if (asked.unset) {
    ways.push_back({removals(text, m, asked.key, false), {}});
    way whole{removals(text, m, asked.key, true), {}};
    if (whole.splices.size() != ways[0].splices.size() ||
        !std::equal(whole.splices.begin(), whole.splices.end(),
                    ways[0].splices.begin(),
                    [](const splice &a, const splice &b) {
                      return a.begin == b.begin && a.end == b.end;
                    })) {
      whole.notes.push_back("the whole line of the entry is removed, with "
                            "the text beside it that no lookup reads");
      ways.push_back(std::move(whole));
    }
    return ways;
  }
  const std::string line = entry_line(asked.key, value);
  if (e != nullptr) {
    const auto runs_on = [&] {
      return "the entry on " + line_name(text, e->begin) + " " +
             (e->quoted ? "opens a quote that does not close where it seems to"
                        : "has no ';' before the '}' on " +
                              line_name(text, m.body_end())) +
             ", so a lookup reads its value up to " +
             line_name(text, entry_end(text, m, *e));
    };
    bool seen_otherwise = false;
    if (e->terminator == none || (e->quoted && !e->closed)) {
      // What a person sees of the entry, where it ends otherwise: its value
      // replaced there ends the entry where they see it end.
      const std::optional<tolvane_apparent::entry> a =
          shown.entry_at(e->begin, size_t(64) << 10);
      if (a && a->why == tolvane_apparent::doubt::none &&
          a->value_span.present()) {
        splice s;
        const size_t quote = a->quote != 0 ? 1 : 0;
        s.begin = a->value_span.begin - quote;
        // Up to its ';', so that no blank before it joins the value.
        s.end =
            a->terminator != none ? a->terminator : a->value_span.end + quote;
        s.text = value.quoted || a->quote == '"' ? "\"" + value.text + "\""
                                                 : value.text;
        if (a->terminator == none) {
          s.text += ";";
        }
        if (s.begin >= e->value_begin - (e->quoted ? 1 : 0)) {
          way ended{{s}, {runs_on() + "; it now ends where it seems to"}};
          ways.push_back(std::move(ended));
          seen_otherwise = true;
        }
      }
    }
    if (seen_otherwise || swallows_lines(text, m, *e)) {
      // A new entry in front of it keeps the lines that it takes in.
      const std::string eol = line_end_of(text, &m);
      const size_t own = own_line_start(text, m, e->begin);
      splice s;
      s.begin = s.end = own != none ? own : e->begin;
      s.text = own != none
                   ? std::string(text.substr(own, e->begin - own)) + line + eol
                   : line + eol;
      ways.push_back({{s},
                      {runs_on() + "; the new entry stands before it, and the "
                                   "old one still reads so (tolvane-check "
                                   "names it)"}});
    }
    ways.push_back({{replacing_value(text, m, *e, value)}, {}});
    return ways;
  }
  if (m.has_body()) {
    const std::string indent =
        found.indents_counted ? found.indent : file_indentation(text);
    for (splice &s : new_entry_placements(text, m, indent, line)) {
      ways.push_back({{s}, {}});
    }
    return ways;
  }
  const std::string eol = line_end_of(text, nullptr);
  const auto [between, ending] = blank_lines_between(text);
  splice s;
  s.begin = s.end = text.size();
  if (!text.empty()) {
    if (text.back() != '\n') {
      s.text = eol;
    }
    for (size_t n = ending; n < between; ++n) {
      s.text += eol;
    }
  }
  s.text += (asked.module.empty() ? "{" : asked.module + " {") + eol +
            file_indentation(text) + line + eol + "}" + eol;
  ways.push_back({{s}, {}});
  return ways;
}

// Whether a person may see a header of `name` at `begin`: at its line's
// beginning behind blanks, a byte-order mark or a '[', and followed by no
// more of a name.
bool header_like(std::string_view text, size_t begin, size_t length) {
  size_t from = begin;
  if (from > 0 && text[from - 1] == '[') {
    --from;
  }
  while (from > 0 && is_blank(text[from - 1])) {
    --from;
  }
  if (from >= 3 && text.substr(from - 3, 3) == "\xEF\xBB\xBF") {
    from -= 3;
  }
  const size_t end = begin + length;
  return (from == 0 || text[from - 1] == '\n') &&
         (end == text.size() || is_white(text[end]) || text[end] == '{' ||
          text[end] == ']' || text[end] == '=');
}

// Whether a person may see an entry of the key at `begin`: at its line's
// beginning behind blanks (or behind a '{' or a ';'), and followed by
// blanks and a '=' or ':'.
bool key_like(std::string_view text, size_t begin, size_t length) {
  size_t from = begin;
  while (from > 0 && is_blank(text[from - 1])) {
    --from;
  }
  if (from > 0 && text[from - 1] != '\n' && text[from - 1] != '{' &&
      text[from - 1] != ';' && text[from - 1] != '\xBF') {
    return false;
  }
  size_t end = begin + length;
  while (end < text.size() && is_blank(text[end])) {
    ++end;
  }
  return end < text.size() && (text[end] == '=' || text[end] == ':');
}

// Why the walk of `m` does not read the entry whose key begins at `pos`
// inside its body.
std::string passed_over(std::string_view text, const tolvane_rules::module &m,
                        size_t pos) {
  std::string why = "a lookup's walk of the module does not reach it";
  tolvane_rules::walk(
      text, m.body_begin(), m.body_end(), 1,
      [&](const tolvane_rules::walk_step &step) {
        const tolvane_rules::entry &e = step.e;
        if (e.begin > pos) {
          return true;
        }
        if (step.kind == tolvane_rules::walk_step::read) {
          const size_t end = entry_end(text, m, e);
          const size_t lf = text.substr(0, m.body_end()).find('\n', end);
          if (pos < end) {
            why = "it stands inside the value of the entry on " +
                  line_name(text, e.begin) + ", which runs on to " +
                  line_name(text, end);
          } else if (lf == none || pos < lf) {
            why = "it stands behind the end of the entry on " +
                  line_name(text, e.begin) +
                  ", and a lookup reads nothing more on that line";
          }
        }
        return false;
      });
  return why;
}

// A note where the entry that a person sees for the lookup asked for is not
// the one the lookup reads (`e`, or none), or "". The apparent reading is
// read only where the key and a header of the name stand elsewhere.
std::string visible_elsewhere(std::string_view text, const request &asked,
                              const found_module &found,
                              const tolvane_rules::entry *e,
                              shown_text &shown) {
  const tolvane_rules::module &m = found.m;
  const size_t accepted = m.found ? line_start(text, m.brace) : none;
  // Another place where a person may see the key, in the body or anywhere
  // beside another header of the name.
  const auto key_seen = [&](bool in_body) {
    return find_folded(text, asked.key, [&](size_t at) {
      return (e == nullptr || at != e->begin) &&
             key_like(text, at, asked.key.size()) &&
             (!in_body ||
              (m.has_body() && m.body_begin() <= at && at < m.body_end()));
    });
  };
  const auto header_seen = [&] {
    return find_folded(text, asked.module, [&](size_t at) {
      return header_like(text, at, asked.module.size()) &&
             (accepted == none || line_start(text, at) != accepted);
    });
  };
  // Where the key stands in the body: the module read as a person reads
  // it, from its header up to the entry that a lookup reads (a body of
  // more than 1 MiB is not read so).
  size_t pos = none;
  std::string value;
  if (key_seen(true)) {
    const size_t from = line_start(text, m.brace);
    const size_t to = e != nullptr ? e->begin : m.body_end();
    if (to - from > (size_t(1) << 20)) {
      return "";
    }
    const tolvane_apparent::apparent_reading r =
        tolvane_apparent::read_apparent(text.substr(from, to - from));
    for (const tolvane_apparent::entry &x : r.entries) {
      if (x.why == tolvane_apparent::doubt::none &&
          same_name(x.key, asked.key)) {
        pos = from + x.key_span.begin;
        value = x.value;
        break;
      }
    }
  }
  // Elsewhere, beside another header of the name: the whole text read.
  bool behind_bom = false;
  if (pos == none && header_seen() && key_seen(false)) {
    const tolvane_apparent::apparent_reading *whole = &shown.reading();
    const tolvane_apparent::answer a = whole->look(asked.module, asked.key);
    if (a.kind == tolvane_apparent::shows::value && a.at != nullptr &&
        (e == nullptr || a.at->key_span.begin != e->begin)) {
      pos = a.at->key_span.begin;
      value = std::string(a.value);
      behind_bom = whole->bom > 0 && a.at->module != none &&
                   whole->modules[a.at->module].name_span.begin == whole->bom;
    }
  }
  if (pos == none) {
    return "";
  }
  std::string why;
  if (m.has_body() && m.body_begin() <= pos && pos < m.body_end()) {
    why = passed_over(text, m, pos);
  } else if (m.has_body()) {
    why = "it stands outside the body that a lookup of the module reads, "
          "from " +
          line_name(text, m.body_begin()) + " to the '}' on " +
          line_name(text, m.body_end());
  } else if (behind_bom) {
    why = "a byte-order mark stands in front of its module's header, so a "
          "lookup does not find that header";
  } else {
    why = "a lookup finds no header of module " + quoted_name(asked.module) +
          " (tolvane-check --explain shows why)";
  }
  return line_name(text, pos) + " shows key " + quoted_name(asked.key) +
         " of module " + quoted_name(asked.module) + " as " +
         quoted_name(value) +
         ", but a lookup does not read that entry: " + why +
         "; the change goes where a lookup reads";
}

} // namespace

edit plan(std::string_view bytes, const request &asked, bool whole) {
  edit out;
  for (const std::string &why :
       {module_refusal(asked.module), key_refusal(asked.key),
        not_ascii_compatible(bytes)}) {
    if (!why.empty()) {
      out.reason = why;
      return out;
    }
  }
  const std::string_view text = text_of(bytes);
  if (!tolvane_rules::module_index::fits(text)) {
    out.reason = std::string("the text is ") +
                 tolvane_rules::module_index::too_long + too_long_for_check;
    return out;
  }
  // The lookup first: a file that already reads as asked costs no more.
  const found_module asked_module =
      module_for(text, asked.module, asked.key, asked.unset);
  const tolvane_rules::module *m = &asked_module.m;
  const std::string module_name = quoted_name(asked.module);
  const bool found = m->has_body();
  const tolvane_rules::entry *e = found ? m->lookup(asked.key) : nullptr;
  const result now = lookup(m, asked.key);
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  if (now == wanted) {
    out.result = outcome::unchanged;
    return out;
  }
  if (m->found && !found) {
    out.reason = "the header of module " + module_name +
                 " has no '}' behind it, so a lookup says \"read module "
                 "error\"; add the '}' that ends the module first";
    point_at(out, text, m->brace);
    return out;
  }
  written_value value;
  if (!asked.unset) {
    value = write_value(asked.value);
    if (!value.refusal.empty()) {
      out.reason = value.refusal;
      return out;
    }
  }

  shown_text shown(text);
  std::vector<way> ways =
      ways_to_change(text, asked, asked_module, value, shown);
  old_modules_of modules(text);
  const size_t target = e == nullptr ? none : e->begin;
  const known_header known{asked.module, m->brace, e,
                           &asked_module.checkpoints};
  std::optional<verdict> first;
  std::string first_candidate;
  std::optional<replacement> first_replaced;
  const way *first_way = nullptr;
  // The new file as `bytes` and one replacement where the check needs no
  // more, else whole.
  const auto give = [&](edit &to, std::string &candidate,
                        std::optional<replacement> &replaced) {
    if (replaced && whole) {
      candidate = applied(bytes, {*replaced});
      replaced.reset();
    }
    to.bytes = std::move(candidate);
    to.replaced = std::move(replaced);
  };
  for (const way &w : ways) {
    std::string candidate;
    std::optional<replacement> replaced;
    std::optional<verdict> v;
    if (!asked.unset && w.splices.size() == 1 &&
        w.splices[0].text.find('\0') == std::string::npos) {
      const splice &s = w.splices[0];
      v = judge(text, modules, shown,
                new_text_view::spliced(text, s.begin, s.end, s.text), asked,
                target, known);
      if (v) {
        replaced = replacement{s.begin, s.end, s.text};
      }
    }
    if (!v) {
      candidate = applied(bytes, w.splices);
      if (asked.unset) {
        // Removing an entry's text may bring a later one with the key to
        // the lookup; those go too, until none is left.
        for (int round = 0; round < 16; ++round) {
          const std::string_view next = text_of(candidate);
          const found_module still =
              module_for(next, asked.module, asked.key, true);
          if (lookup(&still.m, asked.key) == std::nullopt) {
            break;
          }
          candidate = applied(candidate, removals(next, still.m, asked.key));
        }
      }
      v = judge(text, modules, shown, new_text_view::of(text_of(candidate)),
                asked, target, known);
    }
    if (v->target.empty() && first_broken(*v).empty()) {
      out.result = outcome::changed;
      give(out, candidate, replaced);
      out.notes = w.notes;
      const std::string elsewhere =
          visible_elsewhere(text, asked, asked_module, e, shown);
      if (!elsewhere.empty()) {
        out.notes.push_back(elsewhere);
      }
      const std::vector<std::string> where = places(text, v->at);
      for (size_t i = 0; i < v->changes.size(); ++i) {
        v->changes[i].where = where[i];
        out.changes.push_back(std::move(v->changes[i]));
      }
      out.more = v->more;
      return out;
    }
    if (!first || (!first->target.empty() && v->target.empty())) {
      first = std::move(v);
      first_candidate = std::move(candidate);
      first_replaced = std::move(replaced);
      first_way = &w;
    }
  }
  const std::vector<std::string> where = places(text, first->at);
  for (size_t i = 0; i < first->changes.size(); ++i) {
    first->changes[i].where = where[i];
    out.changes.push_back(std::move(first->changes[i]));
  }
  out.more = first->more;
  if (asked.force && first->target.empty()) {
    out.result = outcome::changed;
    give(out, first_candidate, first_replaced);
    out.notes = first_way->notes;
    const std::string elsewhere =
        visible_elsewhere(text, asked, asked_module, e, shown);
    if (!elsewhere.empty()) {
      out.notes.push_back(elsewhere);
    }
    return out;
  }
  if (!first->target.empty()) {
    out.reason = first->target;
    out.changes.clear();
  } else {
    size_t protected_changes = 0;
    for (const lookup_change &c : out.changes) {
      protected_changes += c.unprotected ? 0 : 1;
    }
    out.reason =
        "the change would change " +
        std::string(protected_changes == 1
                        ? "another lookup"
                        : std::to_string(protected_changes) + " other lookups");
  }
  point_at(out, text,
           e != nullptr ? e->begin : (m->found ? m->brace : text.size()));
  return out;
}

std::string new_bytes(std::string_view bytes, const edit &change) {
  return change.replaced ? applied(bytes, {*change.replaced}) : change.bytes;
}

std::string library_disagrees(const char *path, const request &asked) {
  // read_conf says "read module error" on standard error; this check
  // speaks for itself.
  std::fflush(stderr);
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) {
    dup2(null, 2);
  }
  const char *value = read_conf(path, asked.module.c_str(), asked.key.c_str());
  if (saved >= 0 && null >= 0) {
    dup2(saved, 2);
  }
  if (saved >= 0) {
    close(saved);
  }
  if (null >= 0) {
    close(null);
  }
  const result got = value == nullptr ? result() : result(std::string(value));
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  if (got == wanted) {
    return "";
  }
  return "read_conf on the new text gives " + said(got) + ", not " +
         said(wanted);
}

} // namespace tolvane_edit

namespace tolvane_edit {

namespace {

// The lines of `text`, each with its line feed (the last one may lack it).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t lf = text.find('\n', from);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(from, end - from));
    from = end;
  }
  return lines;
}

enum class line_op { same, gone, added };

// The shortest way from the lines [a0, a1) of `a` to [b0, b1) of `b`
// (Myers' greedy search), appended to `ops`. Past 500 differences
// the lines are given as all gone, then all added: still a correct diff.
void shortest_edit(const std::vector<std::string_view> &a, long a0, long a1,
                   const std::vector<std::string_view> &b, long b0, long b1,
                   std::vector<line_op> &ops) {
  const long n = a1 - a0;
  const long m = b1 - b0;
  const long most_steps = std::min<long>(n + m, 500);
  const long offset = most_steps + 1;
  std::vector<long> v(size_t(2 * most_steps + 3), 0);
  std::vector<std::vector<long>> trace;
  long steps = -1;
  for (long d = 0; d <= most_steps && steps < 0; ++d) {
    trace.push_back(v);
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[size_t(offset + k - 1)] <
                                          v[size_t(offset + k + 1)]))
                   ? v[size_t(offset + k + 1)]
                   : v[size_t(offset + k - 1)] + 1;
      long y = x - k;
      while (x < n && y < m && a[size_t(a0 + x)] == b[size_t(b0 + y)]) {
        ++x;
        ++y;
      }
      v[size_t(offset + k)] = x;
      if (x >= n && y >= m) {
        steps = d;
        break;
      }
    }
  }
  if (steps < 0) {
    ops.insert(ops.end(), size_t(n), line_op::gone);
    ops.insert(ops.end(), size_t(m), line_op::added);
    return;
  }
  std::vector<line_op> backwards;
  long x = n;
  long y = m;
  for (long d = steps; d > 0; --d) {
    const std::vector<long> &before = trace[size_t(d)];
    const long k = x - y;
    const bool down = k == -d || (k != d && before[size_t(offset + k - 1)] <
                                                before[size_t(offset + k + 1)]);
    const long previous_x = before[size_t(offset + (down ? k + 1 : k - 1))];
    const long previous_y = previous_x - (down ? k + 1 : k - 1);
    const long moved_x = down ? previous_x : previous_x + 1;
    while (x > moved_x) {
      backwards.push_back(line_op::same);
      --x;
      --y;
    }
    backwards.push_back(down ? line_op::added : line_op::gone);
    x = previous_x;
    y = previous_y;
  }
  backwards.insert(backwards.end(), size_t(x), line_op::same);
  ops.insert(ops.end(), backwards.rbegin(), backwards.rend());
}

std::string range(size_t start, size_t count) {
  // diff -u names an empty range by the line before it.
  std::string out = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) {
    out += "," + std::to_string(count);
  }
  return out;
}

void add_line(std::string &out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.empty() || line.back() != '\n') {
    out += "\n\\ No newline at end of file\n";
  }
}

} // namespace

std::string unified_diff(const std::string &name, std::string_view before,
                         std::string_view after) {
  if (before == after) {
    return "";
  }
  // Only the lines around the bytes that differ are split and compared:
  // those before and behind, beyond the context, are alike in both.
  const size_t context = 3;
  const size_t head = common_head(before, after);
  const size_t tail = common_tail(before, after, head);
  // Back to the beginning of the line of the first difference, and as many
  // lines further as the context needs.
  size_t from = head == 0 ? 0 : before.rfind('\n', head - 1);
  for (size_t n = 0; n < context && from != std::string::npos && from > 0;
       ++n) {
    from = before.rfind('\n', from - 1);
  }
  from = from == std::string::npos ? 0 : (head == 0 ? 0 : from + 1);
  // Behind the line of the last difference, and the context's lines.
  size_t cut = tail; // bytes alike at the end that are left out
  size_t left_out = before.size() - tail;
  for (size_t n = 0; n <= context && left_out < before.size(); ++n) {
    const size_t lf = before.find('\n', left_out);
    left_out = lf == std::string::npos ? before.size() : lf + 1;
  }
  cut = before.size() - left_out;
  if (cut > tail || cut > before.size() - from || cut > after.size() - from) {
    cut = 0;
  }
  const size_t skipped_lines = size_t(
      std::count(before.begin(), before.begin() + std::ptrdiff_t(from), '\n'));
  const std::vector<std::string_view> a = lines_of(
      std::string_view(before).substr(from, before.size() - from - cut));
  const std::vector<std::string_view> b =
      lines_of(std::string_view(after).substr(from, after.size() - from - cut));
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<line_op> ops(prefix, line_op::same);
  shortest_edit(a, long(prefix), long(a.size() - suffix), b, long(prefix),
                long(b.size() - suffix), ops);
  ops.insert(ops.end(), suffix, line_op::same);

  // Where each op stands in the old and the new lines.
  std::vector<size_t> old_at(ops.size() + 1);
  std::vector<size_t> new_at(ops.size() + 1);
  for (size_t i = 0; i < ops.size(); ++i) {
    old_at[i + 1] = old_at[i] + (ops[i] != line_op::added ? 1 : 0);
    new_at[i + 1] = new_at[i] + (ops[i] != line_op::gone ? 1 : 0);
  }

  std::string out = "--- " + name + "\n+++ " + name + "\n";
  size_t i = 0;
  while (i < ops.size()) {
    if (ops[i] == line_op::same) {
      ++i;
      continue;
    }
    size_t last_change = i;
    size_t j = i + 1;
    while (j < ops.size() && j - last_change <= 2 * context) {
      if (ops[j] != line_op::same) {
        last_change = j;
      }
      ++j;
    }
    const size_t begin = i > context ? i - context : 0;
    const size_t end = std::min(ops.size(), last_change + 1 + context);
    out += "@@ -" +
           range(skipped_lines + old_at[begin], old_at[end] - old_at[begin]) +
           " +" +
           range(skipped_lines + new_at[begin], new_at[end] - new_at[begin]) +
           " @@\n";
    for (size_t k = begin; k < end; ++k) {
      switch (ops[k]) {
      case line_op::same:
        add_line(out, ' ', a[old_at[k]]);
        break;
      case line_op::gone:
        add_line(out, '-', a[old_at[k]]);
        break;
      case line_op::added:
        add_line(out, '+', b[new_at[k]]);
        break;
      }
    }
    i = end;
  }
  return out;
}

} // namespace tolvane_edit
