// The editor behind tolvane-set: this file places a change in a file's text
// and verifies it with the positional rules, so that a lookup reads the
// value back exactly and no other lookup notices.

#include "edit.h"

#include "rules.h"
#include "show.h"
#include "tolvane/format.h"
#include "tolvane/tolvane.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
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

std::string said(const result &r) {
  return r ? quoted_name(*r) : std::string("no value");
}

// One replacement of the bytes [begin, end) by `text`.
struct splice {
  size_t begin = 0;
  size_t end = 0;
  std::string text;
};

std::string applied(const std::string &bytes, std::vector<splice> splices) {
  std::sort(splices.begin(), splices.end(),
            [](const splice &a, const splice &b) { return a.begin < b.begin; });
  std::string out;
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

// The position behind the line feed before `pos`, or 0.
size_t line_start(std::string_view text, size_t pos) {
  const size_t lf = pos == 0 ? none : text.rfind('\n', pos - 1);
  return lf == none ? 0 : lf + 1;
}

bool all_white(std::string_view text, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (!is_white(text[i])) {
      return false;
    }
  }
  return true;
}

// The indentation of the entry that begins at `indented`, or four spaces
// when there is none (`none`).
std::string indentation_of(std::string_view text, size_t indented) {
  if (indented == none) {
    return "    ";
  }
  const size_t from = line_start(text, indented);
  return std::string(text.substr(from, indented - from));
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

// The ways a new entry may enter module `m`, in the order they are tried:
// the body's last entry, then a line of its own right behind the '{';
// indented as the entry at `indented` (see found_module).
std::vector<splice> new_entry_placements(std::string_view text,
                                         const tolvane_rules::module &m,
                                         size_t indented,
                                         const std::string &line) {
  const std::string eol = line_end_of(text, &m);
  const std::string indent = indentation_of(text, indented);
  const std::string entry = indent + line;
  std::vector<splice> ways;

  const size_t close = m.body_end();
  const size_t last_line = line_start(text, close);
  splice last;
  if (last_line > m.body_begin() && all_white(text, last_line, close)) {
    last.begin = last_line; // the '}' has a line of its own
    last.text = entry + eol;
  } else {
    last.begin = close;
    last.text = eol + entry + eol;
  }
  last.end = last.begin;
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
// line where it holds only the entry, else the entry's text.
std::vector<splice> removals(std::string_view text,
                             const tolvane_rules::module &m,
                             std::string_view key) {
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
    if (from >= m.body_begin() && all_white(text, from, e.begin) &&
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
  if (value.find("\";") != std::string_view::npos) {
    out.refusal = "VALUE holds '\";', which ends a quoted value, and a ';' "
                  "can stand only in a quoted one";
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

// The module that a lookup of a name finds, with what the editor needs of
// its body.
struct found_module {
  tolvane_rules::module m; // `entries`: only those of the key asked for
  // The last entry that begins a line of the body behind blanks only, whose
  // indentation a new entry takes; none when there is none.
  size_t indented = none;
};

// The module that a lookup of `name` finds in `text`, with every entry of
// `key` (letter case aside) that its walk reads, from the rules' steps:
// exact for any name, also one that the reading lists under another (such
// as a name with blanks behind it).
found_module module_for(std::string_view text, std::string_view name,
                        std::string_view key) {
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
  tolvane_rules::walk(
      text, m.body_begin(), m.body_end(), line_of(text, m.body_begin()),
      [&](const tolvane_rules::walk_step &step) {
        if (step.kind != tolvane_rules::walk_step::read) {
          return false;
        }
        const tolvane_rules::entry &e = step.e;
        const size_t from = line_start(text, e.begin);
        bool blanks = from >= m.body_begin();
        for (size_t i = from; blanks && i < e.begin; ++i) {
          blanks = is_blank(text[i]);
        }
        if (blanks) {
          out.indented = e.begin;
        }
        if (same_name(text.substr(e.begin, e.key_end - e.begin), key)) {
          m.entries.push_back(e);
          tolvane_rules::entry &kept = m.entries.back();
          kept.key = std::string(text.substr(e.begin, e.key_end - e.begin));
          kept.value =
              tolvane_rules::pretreat(text, e.value_begin, e.value_end);
          kept.first_of_key = m.entries.size() == 1;
        }
        return false;
      });
  return out;
}

// The text that a lookup sees in a file's bytes: up to the first NUL.
std::string_view text_of(const std::string &bytes) {
  return std::string_view(bytes).substr(0, bytes.find('\0'));
}

// One entry that a lookup reads: its key as written and its value as
// read_conf hands it out. Both view the text or `bodies::owned`.
struct read_entry {
  std::string_view key;
  std::string_view value;
};

// The entries that a lookup reads in some modules of one text.
struct bodies {
  // A module's walk: the entries it read itself, then, where it met the
  // walk of a module with a shorter body, that one's from the place met.
  struct walk {
    std::vector<read_entry> own;
    size_t joined = none;
    size_t joined_from = 0; // an index into the joined walk's `own`
  };
  std::deque<std::string> owned; // values that pretreatment changes
  std::unordered_map<size_t, walk> by_module; // by index into the modules

  // The walk of module `i`, or null when it was not walked.
  const walk *find(size_t i) const {
    const auto at = by_module.find(i);
    return at == by_module.end() ? nullptr : &at->second;
  }

  // Sets `out` to the entries of module `i` (none when it was not walked),
  // in the order a lookup reads them.
  void entries(size_t i, std::vector<read_entry> &out) const {
    out.clear();
    size_t from = 0;
    for (auto at = by_module.find(i); at != by_module.end();
         at = by_module.find(at->second.joined)) {
      const std::vector<read_entry> &own = at->second.own;
      out.insert(out.end(), own.begin() + std::ptrdiff_t(from), own.end());
      from = at->second.joined_from;
    }
  }
};

// Fills `out` with the walks of the modules `which` names (indexes into
// `modules`, each with a body). Bodies that end at the same '}' are walked
// from the shortest on, and a walk that steps where an earlier one stepped
// goes on as that one did and ends there, so that headers nested in a body
// cost no more time or memory than their own entries.
void read_bodies(std::string_view text,
                 const std::vector<tolvane_rules::module> &modules,
                 std::vector<size_t> which, bodies &out) {
  std::sort(which.begin(), which.end(), [&](size_t a, size_t b) {
    const tolvane_rules::module &x = modules[a];
    const tolvane_rules::module &y = modules[b];
    return x.close != y.close ? x.close < y.close : x.brace > y.brace;
  });
  // The place of each step so far -> (module, its entries before the step).
  std::unordered_map<size_t, std::pair<size_t, size_t>> seen;
  for (size_t k = 0; k < which.size(); ++k) {
    const size_t i = which[k];
    const tolvane_rules::module &m = modules[i];
    if (k > 0 && modules[which[k - 1]].close != m.close) {
      seen.clear();
    }
    const bool shared =
        (k > 0 && modules[which[k - 1]].close == m.close) ||
        (k + 1 < which.size() && modules[which[k + 1]].close == m.close);
    bodies::walk &walked = out.by_module[i];
    std::vector<read_entry> &mine = walked.own;
    tolvane_rules::walk(
        text, m.body_begin(), m.body_end(), 1,
        [&](const tolvane_rules::walk_step &step) {
          if (shared) {
            const auto [at, fresh] =
                seen.emplace(step.e.begin, std::make_pair(i, mine.size()));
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
          r.value = text.substr(e.value_begin, e.value_end - e.value_begin);
          // Only a line feed or a backslash lets pretreatment change it.
          if (r.value.find_first_of("\n\\") != std::string_view::npos) {
            out.owned.push_back(as_read(
                tolvane_rules::pretreat(text, e.value_begin, e.value_end)));
            r.value = out.owned.back();
          }
          mine.push_back(r);
          return false;
        });
  }
}

bool same_entry(const read_entry &a, const read_entry &b) {
  return a.value == b.value && same_name(a.key, b.key);
}

using folded_values =
    std::unordered_map<std::string_view, std::optional<std::string_view>,
                       tolvane_rules::fold_hash, tolvane_rules::fold_equal>;

// A key whose lookup gives one thing with one list of entries and another
// with another; nullopt is no value.
struct key_change {
  std::string_view key;
  std::optional<std::string_view> before;
  std::optional<std::string_view> after;
};

// Every key whose lookup gives other values with the entries `before` and
// `after`. Entries that both lists hold alike at their beginning and their
// end settle every key but those of the entries between, so that only those
// are looked up, in one pass over the rest.
std::vector<key_change> differences(const std::vector<read_entry> &before,
                                    const std::vector<read_entry> &after) {
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() &&
         same_entry(before[prefix], after[prefix])) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         same_entry(before[before.size() - 1 - suffix],
                    after[after.size() - 1 - suffix])) {
    ++suffix;
  }
  // The keys of the entries between, and for each what a lookup gives in
  // each list: no value until an entry of the key is met.
  folded_values old_values;
  folded_values new_values;
  for (const auto *entries : {&before, &after}) {
    for (size_t i = prefix; i < entries->size() - suffix; ++i) {
      old_values.emplace((*entries)[i].key, std::nullopt);
      new_values.emplace((*entries)[i].key, std::nullopt);
    }
  }
  std::vector<key_change> changes;
  if (old_values.empty()) {
    return changes;
  }
  // A key met in the common beginning gives the same in both.
  for (size_t i = 0; i < prefix; ++i) {
    const auto at = old_values.find(before[i].key);
    if (at != old_values.end()) {
      new_values.erase(at->first);
      old_values.erase(at);
    }
  }
  // The first entry of each key that is left, from the middle on.
  const auto first_of = [](const std::vector<read_entry> &entries, size_t from,
                           folded_values &values) {
    size_t left = values.size();
    for (size_t i = from; i < entries.size() && left > 0; ++i) {
      const auto at = values.find(entries[i].key);
      if (at != values.end() && !at->second) {
        at->second = entries[i].value;
        --left;
      }
    }
  };
  first_of(before, prefix, old_values);
  first_of(after, prefix, new_values);
  // In the order of the entries, as the hash's order changes from run to run.
  for (const auto *entries : {&before, &after}) {
    for (size_t i = prefix; i < entries->size() - suffix; ++i) {
      const auto at = old_values.find((*entries)[i].key);
      if (at == old_values.end()) {
        continue;
      }
      const std::optional<std::string_view> &new_value =
          new_values.at(at->first);
      if (at->second != new_value) {
        changes.push_back({at->first, at->second, new_value});
      }
      old_values.erase(at);
    }
  }
  return changes;
}

// promise_broken over the old text, with its modules already found.
std::string broken(std::string_view old_text,
                   const tolvane_rules::reading &old_reading,
                   const std::string &after, const request &asked) {
  const std::string_view new_text = text_of(after);
  if (!tolvane_rules::module_index::fits(new_text)) {
    return std::string("the changed text would be ") +
           tolvane_rules::module_index::too_long + too_long_for_check;
  }

  const found_module found_after =
      module_for(new_text, asked.module, asked.key);
  const tolvane_rules::module *asked_after = &found_after.m;
  if (!asked_after->has_body()) {
    return "a lookup would not find module " + quoted_name(asked.module) +
           " afterwards";
  }
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  const result got = lookup(asked_after, asked.key);
  if (got != wanted) {
    return "a lookup of key " + quoted_name(asked.key) + " would give " +
           said(got) + " afterwards, not " + said(wanted);
  }

  // Every module name of either text, with its module in each (or none).
  const tolvane_rules::reading new_reading =
      tolvane_rules::find_modules(new_text);
  const std::vector<tolvane_rules::module> &old_modules = old_reading.modules;
  const std::vector<tolvane_rules::module> &new_modules = new_reading.modules;
  std::unordered_map<std::string_view, size_t, tolvane_rules::fold_hash,
                     tolvane_rules::fold_equal>
      new_index;
  new_index.reserve(new_modules.size());
  for (size_t j = 0; j < new_modules.size(); ++j) {
    new_index.emplace(new_modules[j].name, j);
  }
  std::vector<std::pair<size_t, size_t>> names; // (old, new), none if absent
  std::vector<bool> in_old(new_modules.size(), false);
  names.reserve(old_modules.size() + new_modules.size());
  for (size_t i = 0; i < old_modules.size(); ++i) {
    const auto at = new_index.find(old_modules[i].name);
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

  // A module found in both texts whose body holds the same bytes gives the
  // same for every key: a lookup reads nothing but its body. The others
  // are read and compared key by key.
  const auto found = [](const std::vector<tolvane_rules::module> &modules,
                        size_t i) {
    return i != none && modules[i].has_body();
  };
  const auto name_of = [&](const std::pair<size_t, size_t> &n) {
    return quoted_name(n.second != none ? new_modules[n.second].name
                                        : old_modules[n.first].name);
  };
  const auto is_asked = [&](const std::pair<size_t, size_t> &n) {
    return same_name(n.second != none ? new_modules[n.second].name
                                      : old_modules[n.first].name,
                     asked.module);
  };
  // How far the two texts agree backwards from a '}' in each, learnt as far
  // as a long body has asked: bodies that end at the same '}' share the
  // work.
  struct agreement {
    size_t length = 0;
    bool ended = false; // a byte differs just before `length`
  };
  std::map<std::pair<size_t, size_t>, agreement> agreed;
  const auto same_body = [&](const tolvane_rules::module &o,
                             const tolvane_rules::module &m) {
    const size_t length = o.body_end() - o.body_begin();
    if (length != m.body_end() - m.body_begin()) {
      return false;
    }
    if (length <= 4096) { // a short body costs less than a record
      return old_text.substr(o.body_begin(), length) ==
             new_text.substr(m.body_begin(), length);
    }
    agreement &a = agreed[{o.close, m.close}];
    while (!a.ended && a.length < length) {
      const size_t step = std::min<size_t>(length - a.length, 4096);
      if (old_text.substr(o.close - a.length - step, step) ==
          new_text.substr(m.close - a.length - step, step)) {
        a.length += step;
        continue;
      }
      while (old_text[o.close - 1 - a.length] ==
             new_text[m.close - 1 - a.length]) {
        ++a.length;
      }
      a.ended = true;
    }
    return a.length >= length;
  };
  std::vector<std::pair<size_t, size_t>> to_read;
  std::vector<size_t> old_which;
  std::vector<size_t> new_which;
  for (const auto &n : names) {
    const bool old_found = found(old_modules, n.first);
    const bool new_found = found(new_modules, n.second);
    if (!is_asked(n) && old_found != new_found) {
      return "module " + name_of(n) + " would " +
             (new_found ? "be found afterwards, where a lookup says " +
                              tolvane_show::module_error() + " now"
                        : "no longer be found (" +
                              tolvane_show::module_error() + ")");
    }
    if (old_found && new_found &&
        same_body(old_modules[n.first], new_modules[n.second])) {
      continue;
    }
    if (!old_found && !new_found) {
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
  read_bodies(old_text, old_modules, old_which, old_bodies);
  read_bodies(new_text, new_modules, new_which, new_bodies);

  // Compared in the order the old text's bodies were walked, so that a
  // module whose walk ends in another's, alike in both texts, comes after
  // that one and takes its keys that changed, less those its own entries
  // settle: nested headers are compared in time linear in their entries.
  const auto walk_order = [&](size_t a, size_t b) {
    const auto rank = [&](size_t n) {
      const size_t i = to_read[n].first;
      return i == none ? std::make_pair(none, size_t(0))
                       : std::make_pair(old_modules[i].close,
                                        none - old_modules[i].brace);
    };
    return rank(a) < rank(b);
  };
  std::vector<size_t> order(to_read.size());
  for (size_t n = 0; n < order.size(); ++n) {
    order[n] = n;
  }
  std::stable_sort(order.begin(), order.end(), walk_order);
  std::unordered_map<size_t, size_t> pair_of_old; // old module -> its pair
  for (size_t n = 0; n < to_read.size(); ++n) {
    if (to_read[n].first != none) {
      pair_of_old.emplace(to_read[n].first, n);
    }
  }
  std::vector<std::vector<key_change>> changed(to_read.size());
  std::vector<read_entry> old_entries;
  std::vector<read_entry> new_entries;
  for (const size_t n : order) {
    const auto [o, w] = to_read[n];
    const bodies::walk *old_walk = old_bodies.find(o);
    const bodies::walk *new_walk = new_bodies.find(w);
    const auto linked =
        old_walk != nullptr && new_walk != nullptr &&
                old_walk->joined != none && old_walk->joined_from == 0 &&
                new_walk->joined != none && new_walk->joined_from == 0
            ? pair_of_old.find(old_walk->joined)
            : pair_of_old.end();
    if (linked != pair_of_old.end() && linked->second != n &&
        to_read[linked->second].second == new_walk->joined &&
        std::equal(old_walk->own.begin(), old_walk->own.end(),
                   new_walk->own.begin(), new_walk->own.end(), same_entry)) {
      // Its own entries alike, then the other module's: what changed there,
      // but for the keys that its own entries settle.
      for (const key_change &c : changed[linked->second]) {
        const bool settled = std::any_of(
            old_walk->own.begin(), old_walk->own.end(),
            [&](const read_entry &e) { return same_name(e.key, c.key); });
        if (!settled) {
          changed[n].push_back(c);
        }
      }
    } else {
      old_bodies.entries(o, old_entries);
      new_bodies.entries(w, new_entries);
      changed[n] = differences(old_entries, new_entries);
    }
    for (const key_change &c : changed[n]) {
      if (is_asked(to_read[n]) && same_name(c.key, asked.key)) {
        continue;
      }
      const auto shown_value = [](const std::optional<std::string_view> &v) {
        return said(v ? result(std::string(*v)) : result());
      };
      return "the lookup of module " + name_of(to_read[n]) + " key " +
             quoted_name(folded(c.key)) + " would give " +
             shown_value(c.after) + " afterwards, where it gives " +
             shown_value(c.before) + " now";
    }
  }
  return "";
}

} // namespace

std::string promise_broken(const std::string &before, const std::string &after,
                           const request &asked) {
  const std::string_view old_text = text_of(before);
  return broken(old_text, tolvane_rules::find_modules(old_text), after, asked);
}

edit plan(const std::string &bytes, const request &asked) {
  edit out;
  for (const std::string &why :
       {module_refusal(asked.module), key_refusal(asked.key)}) {
    if (!why.empty()) {
      out.reason = why;
      return out;
    }
  }
  written_value value;
  if (!asked.unset) {
    value = write_value(asked.value);
    if (!value.refusal.empty()) {
      out.reason = value.refusal;
      return out;
    }
  }

  const std::string_view text = text_of(bytes);
  if (!tolvane_rules::module_index::fits(text)) {
    out.reason = std::string("the text is ") +
                 tolvane_rules::module_index::too_long + too_long_for_check;
    return out;
  }
  const tolvane_rules::reading reading = tolvane_rules::find_modules(text);
  const found_module asked_module = module_for(text, asked.module, asked.key);
  const tolvane_rules::module *m = &asked_module.m;
  const std::string module_name = quoted_name(asked.module);

  if (m->found && !m->has_body()) {
    out.reason = "the header of module " + module_name + " on line " +
                 std::to_string(line_of(text, m->brace)) +
                 " has no '}' behind it, so a lookup says \"read module "
                 "error\"";
    return out;
  }
  const bool found = m->has_body();
  const tolvane_rules::entry *e = found ? m->lookup(asked.key) : nullptr;
  const result now = lookup(m, asked.key);
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  if (now == wanted) {
    out.result = outcome::unchanged;
    return out;
  }

  std::vector<std::vector<splice>> ways;
  if (asked.unset) {
    ways.push_back(removals(text, *m, asked.key));
  } else if (e != nullptr) {
    ways.push_back({replacing_value(text, *m, *e, value)});
  } else if (found) {
    for (splice &s : new_entry_placements(text, *m, asked_module.indented,
                                          entry_line(asked.key, value))) {
      ways.push_back({s});
    }
  } else {
    const std::string eol = line_end_of(text, nullptr);
    splice s;
    s.begin = s.end = text.size();
    if (!text.empty() && text.back() != '\n') {
      s.text = eol;
    }
    s.text += (asked.module.empty() ? "{" : asked.module + " {") + eol +
              "    " + entry_line(asked.key, value) + eol + "}" + eol;
    ways.push_back({s});
  }

  std::string first_reason;
  for (const std::vector<splice> &way : ways) {
    std::string candidate = applied(bytes, way);
    if (asked.unset) {
      // Removing an entry's text may bring a later one with the key to the
      // lookup; those go too, until none is left.
      for (int round = 0; round < 16; ++round) {
        const std::string_view next = text_of(candidate);
        const found_module still = module_for(next, asked.module, asked.key);
        if (lookup(&still.m, asked.key) == std::nullopt) {
          break;
        }
        candidate = applied(candidate, removals(next, still.m, asked.key));
      }
    }
    const std::string why = broken(text, reading, candidate, asked);
    if (why.empty()) {
      out.result = outcome::changed;
      out.bytes = std::move(candidate);
      return out;
    }
    if (first_reason.empty()) {
      first_reason = why;
    }
  }
  const char *tried = asked.unset    ? "removing the entry"
                      : e != nullptr ? "changing the entry"
                      : found        ? "a new entry in the module"
                                     : "a new module at the end";
  out.reason = tried + std::string(" would not do: ") + first_reason;
  return out;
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

std::string unified_diff(const std::string &name, const std::string &before,
                         const std::string &after) {
  if (before == after) {
    return "";
  }
  const std::vector<std::string_view> a = lines_of(before);
  const std::vector<std::string_view> b = lines_of(after);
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

  const size_t context = 3;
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
    out += "@@ -" + range(old_at[begin], old_at[end] - old_at[begin]) + " +" +
           range(new_at[begin], new_at[end] - new_at[begin]) + " @@\n";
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
