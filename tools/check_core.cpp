// tolvane-check's rules engine. The module search and the entry walk follow
// the library's steps literally, but over positions in the file: the entry
// walk bounds its searches by the entry's line or remembers the last result
// of a forward search, and the search for every module named in the file at
// once visits, for each name, only the lines that can change its course (its
// headers and the lines that hold the name alone), so that the whole file
// costs time linear in its length.

#include "check_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane_check {
namespace {

constexpr size_t none = std::string_view::npos;

// White space, which both scans skip: space, tab, carriage return, line feed.
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A blank: space or tab only.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// `c` with an ASCII capital letter made small; every other byte unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// True when `a` and `b` are equal with ASCII letter case folded.
bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

// Hashing and equality of names and keys with ASCII letter case folded.
struct fold_hash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ULL;
    for (const char c : s) {
      h = (h ^ static_cast<unsigned char>(fold(c))) * 1099511628211ULL;
    }
    return size_t(h);
  }
};

struct fold_equal {
  bool operator()(std::string_view a, std::string_view b) const {
    return same_folded(a, b);
  }
};

template <typename Value>
using folded_map =
    std::unordered_map<std::string_view, Value, fold_hash, fold_equal>;

// The end of `s` within [from, to) without the white space at its end.
size_t trim_end(std::string_view s, size_t from, size_t to) {
  while (to > from && is_white(s[to - 1])) {
    --to;
  }
  return to;
}

// `bytes` escaped and cut to about `limit` characters, for a message.
std::string shown(std::string_view bytes, size_t limit = 60) {
  if (bytes.size() <= limit) {
    return "'" + escape(bytes) + "'";
  }
  return "'" + escape(bytes.substr(0, limit)) + "'... (" +
         std::to_string(bytes.size()) + " bytes)";
}

// --- The text and its header candidates -------------------------------------

// A header candidate: the first non-white character of a line, where the
// module search compares the wanted name.
struct candidate {
  enum kind_t {
    plain,       // no '{' on its line, and the next candidate is no '{'
    header,      // a '{' stands on its line: the name is the text before it
    brace_below, // the whole line is the name; the next candidate is '{'
    name_alone,  // the whole line is the name, a line feed behind it, and
                 // the next candidate is no '{': it hides that candidate
  };
  size_t pos;
  size_t line_end; // its line feed, or the text's end
  kind_t kind = plain;
  size_t name_end = 0; // the written name is [pos, name_end)
  size_t brace = none; // the '{' that a lookup of the name reaches
  bool taken = false;  // a '{' at pos that ends the header above it
};

// The text's lines, its header candidates and the places of its '}' and
// closing pairs, found in one pass.
class text_index {
public:
  explicit text_index(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        line_starts_.push_back(i + 1);
      } else if (text[i] == '}') {
        closes_.push_back(i);
      } else if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == ';') {
        pairs_.push_back(i);
      }
    }
    size_t p = 0;
    for (;;) {
      while (p < text.size() && is_white(text[p])) {
        ++p;
      }
      if (p == text.size()) {
        break;
      }
      const size_t lf = text.find('\n', p);
      const size_t end = lf == none ? text.size() : lf;
      candidates_.push_back({p, end});
      p = end;
    }
    for (size_t i = 0; i < candidates_.size(); ++i) {
      candidate &c = candidates_[i];
      const size_t brace = text.substr(0, c.line_end).find('{', c.pos);
      if (brace != none) {
        c.kind = candidate::header;
        c.brace = brace;
        c.name_end = trim_end(text, c.pos, brace);
        continue;
      }
      c.name_end = trim_end(text, c.pos, c.line_end);
      if (i + 1 < candidates_.size() && text[candidates_[i + 1].pos] == '{') {
        c.kind = candidate::brace_below;
        c.brace = candidates_[i + 1].pos;
        candidates_[i + 1].taken = true;
      } else if (c.line_end < text.size()) {
        c.kind = candidate::name_alone;
      }
    }
  }

  std::string_view text() const { return text_; }
  const std::vector<candidate> &candidates() const { return candidates_; }

  // The line (from 1) of `pos`.
  size_t line(size_t pos) const {
    return size_t(
        std::upper_bound(line_starts_.begin(), line_starts_.end(), pos) -
        line_starts_.begin());
  }

  // "LINE:COLUMN" of `pos`, both from 1, the column in bytes.
  std::string where(size_t pos) const {
    const size_t l = line(pos);
    return std::to_string(l) + ":" +
           std::to_string(pos - line_starts_[l - 1] + 1);
  }

  // The first '}' at or after `pos`, or none.
  size_t close_from(size_t pos) const { return first_from(closes_, pos); }

  // The first closing pair '";' at or after `pos`, or none.
  size_t pair_from(size_t pos) const { return first_from(pairs_, pos); }

private:
  static size_t first_from(const std::vector<size_t> &sorted, size_t pos) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), pos);
    return it == sorted.end() ? none : *it;
  }

  std::string_view text_;
  std::vector<size_t> line_starts_;
  std::vector<size_t> closes_;
  std::vector<size_t> pairs_;
  std::vector<candidate> candidates_;
};

// --- The module search -------------------------------------------------------

struct search_step {
  enum kind_t {
    name_then_text, // the name, then something on its line that is no '{'
    name_alone,     // the name alone: the search passes over the next line
    passed_over,    // a candidate that the search never compares
    no_line_feed,   // the name matched and no line feed follows: the end
    accepted,
  };
  kind_t kind;
  size_t candidate;
  size_t at; // where the skip behind the name stopped (or the hiding line)
};

struct search_result {
  size_t candidate = none; // none: no header is accepted
  size_t brace = none;
};

// Searches for the module `name` over the candidates `only` (all when null),
// reporting each candidate that holds the name to `step`. `only` may leave
// out candidates at which the name cannot match.
search_result
search_module(const text_index &ix, std::string_view name,
              const std::vector<size_t> *only,
              const std::function<void(const search_step &)> &step) {
  const std::string_view t = ix.text();
  const std::vector<candidate> &cands = ix.candidates();
  size_t resume = 0; // candidates before it were passed with a line
  size_t hider = none;
  const size_t count = only != nullptr ? only->size() : cands.size();
  for (size_t k = 0; k < count; ++k) {
    const size_t i = only != nullptr ? (*only)[k] : k;
    const size_t c = cands[i].pos;
    if (c < resume) {
      if (step) {
        step({search_step::passed_over, i, hider});
      }
      continue;
    }
    if (t.size() - c < name.size() ||
        !same_folded(t.substr(c, name.size()), name)) {
      continue;
    }
    size_t q = c + name.size();
    bool crossed = false;
    while (q < t.size() && is_white(t[q])) {
      crossed = crossed || t[q] == '\n';
      ++q;
    }
    if (q < t.size() && t[q] == '{') {
      if (step) {
        step({search_step::accepted, i, q});
      }
      return {i, q};
    }
    const size_t lf = t.find('\n', q);
    if (lf == none) {
      if (step) {
        step({search_step::no_line_feed, i, q});
      }
      return {};
    }
    if (step) {
      step({crossed ? search_step::name_alone : search_step::name_then_text, i,
            q});
    }
    resume = lf + 1;
    hider = i;
  }
  return {};
}

// --- The entry walk ----------------------------------------------------------

// The first occurrence of a pattern at or after a position within a body; a
// search that only moves forward reuses the last result while it lies ahead.
class forward_search {
public:
  forward_search(std::string_view body, std::string_view pattern)
      : body_(body), pattern_(pattern) {}

  size_t from(size_t pos) {
    if (!searched_ || pos < start_ || (found_ != none && found_ < pos)) {
      found_ = body_.find(pattern_, pos);
      start_ = pos;
      searched_ = true;
    }
    return found_;
  }

private:
  std::string_view body_;
  std::string_view pattern_;
  bool searched_ = false;
  size_t start_ = 0;
  size_t found_ = none;
};

struct entry_step {
  enum kind_t {
    no_equals,    // a line without '=' (or whose '=' is on a later line)
    scanned,      // an entry with its value; its key is compared
    skipped,      // the value's first ';' stands on a later line
    blank_to_end, // only blanks behind the '=' up to the body's end
  };
  kind_t kind = no_equals;
  size_t begin = 0;    // the entry's (or the line's) first character
  size_t line_end = 0; // the line feed that ends its line, or the body's end
  size_t key_end = 0;
  size_t equals = 0;
  size_t value_begin = 0; // behind the opening quote of a quoted value
  size_t value_end = 0;   // the terminator, or the body's end
  size_t semicolon = none;
  bool quoted = false;
  bool closed = false; // quoted and ended by a closing pair
  bool ran_to_end = false;
};

enum class walk_end { matched, no_entry_left, ran_to_end, blank_to_end, no_lf };

// Walks the body [begin, end) of the text `t`, handing every step to
// `visit`, which returns true to end the walk at a scanned entry (a match).
// `last` is left at the terminator when the walk ends for want of a line
// feed behind it.
walk_end walk_body(std::string_view t, size_t begin, size_t end,
                   const std::function<bool(const entry_step &)> &visit,
                   size_t &last) {
  const std::string_view body = t.substr(0, end);
  forward_search semicolons(body, ";");
  forward_search pairs(body, "\";");
  size_t pos = begin;
  for (;;) {
    while (pos < end && is_white(t[pos])) {
      ++pos;
    }
    if (pos == end) {
      return walk_end::no_entry_left;
    }
    entry_step e;
    e.begin = pos;
    const size_t pn = body.find('\n', pos);
    e.line_end = pn == none ? end : pn;
    const size_t eq = body.substr(0, e.line_end).find('=', pos);
    if (eq == none) {
      visit(e);
      if (pn == none) {
        return walk_end::no_entry_left;
      }
      pos = pn + 1;
      continue;
    }
    e.equals = eq;
    e.key_end = eq;
    while (e.key_end > pos && is_blank(t[e.key_end - 1])) {
      --e.key_end;
    }
    size_t v = eq + 1;
    while (v < end && is_blank(t[v])) {
      ++v;
    }
    if (v == end) {
      e.kind = entry_step::blank_to_end;
      visit(e);
      return walk_end::blank_to_end;
    }
    e.quoted = t[v] == '"';
    e.value_begin = e.quoted ? v + 1 : v;
    size_t terminator = none;
    if (e.quoted) {
      terminator = pairs.from(v + 1);
      e.closed = terminator != none;
    }
    if (terminator == none) {
      terminator = semicolons.from(v);
      if (terminator != none && pn != none && terminator > pn) {
        e.kind = entry_step::skipped;
        e.semicolon = terminator;
        visit(e);
        pos = pn + 1;
        continue;
      }
    }
    e.kind = entry_step::scanned;
    e.ran_to_end = terminator == none;
    e.value_end = e.ran_to_end ? end : terminator;
    if (visit(e)) {
      return walk_end::matched;
    }
    if (e.ran_to_end) {
      return walk_end::ran_to_end;
    }
    const size_t lf = body.find('\n', terminator + 1);
    if (lf == none) {
      last = terminator;
      return walk_end::no_lf;
    }
    pos = lf;
  }
}

// --- Pretreatment -----------------------------------------------------------

struct cleaned {
  std::string value;
  size_t nul_at = none; // the "\0" that ended the value, in the file
};

constexpr char sequence_letters[] = {'r', 'n', 'b', 'v', 'f', 't', 'a', '0'};
constexpr char sequence_bytes[] = {'\r', '\n', '\b', '\v',
                                   '\f', '\t', '\a', '\0'};

// Joins the lines of the value [begin, end) of `t` and converts its escape
// sequences row by row, each row in one pass over the text as the previous
// rows left it, in place. With `track`, every character keeps the file
// position it came from, so that a converted "\0" can be placed.
cleaned pretreat(std::string_view t, size_t begin, size_t end, bool track) {
  std::string s;
  std::vector<size_t> from;
  s.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (t[i] == '\n') {
      while (i + 1 < end && is_white(t[i + 1])) {
        ++i;
      }
      continue;
    }
    s += t[i];
    if (track) {
      from.push_back(i);
    }
  }
  cleaned out;
  for (size_t row = 0; row < sizeof sequence_letters; ++row) {
    const char sequence[] = {'\\', sequence_letters[row], '\0'};
    if (s.find(sequence) == std::string::npos) {
      continue;
    }
    size_t w = 0; // the text as this row leaves it is [0, w)
    size_t i = 0;
    for (; i < s.size(); ++i, ++w) {
      if (s[i] != '\\' || i + 1 == s.size() ||
          s[i + 1] != sequence_letters[row]) {
        s[w] = s[i];
      } else if (w > 0 && s[w - 1] == '\\') {
        s[w] = s[++i]; // escaped: this backslash goes, the letter stays
      } else if (sequence_bytes[row] == '\0') {
        if (!track) {
          return pretreat(t, begin, end, true);
        }
        out.nul_at = from[i];
        break;
      } else {
        s[w] = sequence_bytes[row];
        if (track) {
          from[w] = from[i];
        }
        ++i;
        continue;
      }
      if (track) {
        from[w] = from[i];
      }
    }
    s.resize(w);
    if (track) {
      from.resize(w);
    }
  }
  out.value = std::move(s);
  return out;
}

// The cleaned value [begin, end) of `t`.
cleaned pretreat(std::string_view t, size_t begin, size_t end) {
  return pretreat(t, begin, end, false);
}

// --- The whole file ---------------------------------------------------------

struct note {
  size_t pos;
  std::string text;
};

struct diagnostic {
  size_t pos;
  std::string name;
  std::string message;
  std::vector<note> notes;
};

struct returned_entry {
  size_t begin;
  size_t key_end;
  cleaned value;
};

struct module_info {
  size_t candidate;
  size_t header;
  size_t name_end;
  size_t brace;
  size_t close; // none: no '}' behind the '{'
  std::vector<returned_entry> entries;
};

struct analysis {
  std::vector<module_info> modules; // in the order of their headers
  std::vector<diagnostic> diagnostics;
};

// The bytes [from, to) of `t`, escaped and in single quotes, for a message.
std::string quoted_name(std::string_view t, size_t from, size_t to) {
  return "'" + escape(t.substr(from, to - from)) + "'";
}

// The lines inside [from, to) of `t` behind the first that hold '=', named
// by line and key for a message; the count of such lines in `count`.
std::string entries_taken_in(const text_index &ix, size_t from, size_t to,
                             size_t &count) {
  const std::string_view t = ix.text();
  std::string items;
  count = 0;
  size_t lf = t.substr(0, to).find('\n', from);
  while (lf != none) {
    size_t p = lf + 1;
    while (p < to && is_blank(t[p])) {
      ++p;
    }
    size_t end = t.substr(0, to).find('\n', p);
    const size_t line_end = end == none ? to : end;
    const size_t eq = t.substr(0, line_end).find('=', p);
    if (eq != none && p < line_end) {
      if (count < 5) {
        size_t key_end = eq;
        while (key_end > p && is_blank(t[key_end - 1])) {
          --key_end;
        }
        items += (count > 0 ? ", " : "") + std::to_string(ix.line(p)) + " (" +
                 quoted_name(t, p, key_end) + ")";
      }
      ++count;
    }
    lf = end;
  }
  if (count > 5) {
    items += " and " + std::to_string(count - 5) + " more";
  }
  return (count == 1 ? "the entry on line " : "the entries on lines ") + items;
}

// True when the '}' at `close`, which ended the value of `e` (run to the end
// of the body), stands inside what looks like that value: a quoted value's
// closing pair stands somewhere behind the '}', an unquoted value's ';' on
// the '}'s line.
bool brace_in_value(const text_index &ix, const entry_step &e, size_t close) {
  const std::string_view t = ix.text();
  if (e.quoted) {
    return ix.pair_from(close + 1) != none;
  }
  const size_t lf = t.find('\n', close);
  return t.substr(0, lf).find(';', close) != none;
}

// Warnings on one module's body, and the entries that lookups return.
void walk_module(const text_index &ix, module_info &m, analysis &out,
                 bool warn) {
  const std::string_view t = ix.text();
  const std::string module = quoted_name(t, m.header, m.name_end);
  folded_map<size_t> first; // key -> its first entry
  std::vector<entry_step> scanned;
  size_t last = 0;
  const auto visit = [&](const entry_step &e) {
    if (e.kind == entry_step::scanned) {
      auto [it, fresh] =
          first.emplace(t.substr(e.begin, e.key_end - e.begin), 0);
      if (fresh) {
        it->second = e.begin;
        m.entries.push_back(
            {e.begin, e.key_end, pretreat(t, e.value_begin, e.value_end)});
      } else if (warn) {
        out.diagnostics.push_back(
            {e.begin,
             "duplicate-key",
             "the key " + quoted_name(t, e.begin, e.key_end) +
                 " is already in module " + module +
                 " (letter case aside): a lookup returns the first entry "
                 "with it, never this one",
             {{it->second, "the first entry with this key"}}});
      }
      scanned.push_back(e);
    } else if (warn && e.kind == entry_step::skipped) {
      const std::string key = quoted_name(t, e.begin, e.key_end);
      if (e.quoted) {
        out.diagnostics.push_back(
            {e.value_begin - 1,
             "unclosed-quote",
             "the quoted value of " + key +
                 " has no closing '\";' behind it, and its first ';' stands "
                 "on line " +
                 std::to_string(ix.line(e.semicolon)) +
                 ": the entry is skipped and a lookup of " + key +
                 " cannot find it",
             {{e.semicolon, "the first ';' behind the value"}}});
      } else {
        out.diagnostics.push_back(
            {e.begin,
             "semicolon-on-later-line",
             "the value of " + key +
                 " has no ';' on its line; its first ';' stands on line " +
                 std::to_string(ix.line(e.semicolon)) +
                 ", so the entry is skipped and a lookup of " + key +
                 " cannot find it (quote the value to let it span lines)",
             {{e.semicolon, "the first ';' behind the value"}}});
      }
    }
    return false;
  };
  walk_body(t, m.brace + 1, m.close, visit, last);
  if (!warn) {
    return;
  }

  for (const entry_step &e : scanned) {
    const std::string key = quoted_name(t, e.begin, e.key_end);
    if (!e.ran_to_end) {
      // Behind the terminator, up to the end of its line.
      const size_t rest = e.value_end + (e.closed ? 2 : 1);
      const size_t lf = t.substr(0, m.close).find('\n', rest);
      const size_t rest_end = lf == none ? m.close : lf;
      const size_t eq = t.substr(0, rest_end).find('=', rest);
      if (rest <= rest_end && eq != none) {
        size_t p = rest;
        while (is_white(t[p])) {
          ++p;
        }
        out.diagnostics.push_back(
            {p,
             "after-terminator",
             "text behind the end of the value of " + key +
                 " on the same line looks like an entry, but no lookup reads "
                 "it: the walk goes on at the next line",
             {{e.value_end, "the value ends here"}}});
      }
    }
    if (e.quoted && e.closed) {
      // A double quote inside the value that looks like its end.
      for (size_t p = e.value_begin; p < e.value_end; ++p) {
        if (t[p] != '"') {
          continue;
        }
        size_t q = p + 1;
        while (q < e.value_end && is_blank(t[q])) {
          ++q;
        }
        const bool gap_then_semicolon = q > p + 1 && t[q] == ';';
        while (q < e.value_end && t[q] == '\r') {
          ++q;
        }
        const bool line_ends = t[q] == '\n';
        if (!gap_then_semicolon && !line_ends) {
          continue;
        }
        size_t count = 0;
        const std::string taken = entries_taken_in(ix, p, e.value_end, count);
        if (!gap_then_semicolon && count == 0) {
          break;
        }
        out.diagnostics.push_back(
            {p,
             "quote-runs-on",
             "this '\"' does not end the value of " + key +
                 ", since no ';' follows it directly: the value runs on to "
                 "the '\";' on line " +
                 std::to_string(ix.line(e.value_end)) +
                 (count > 0 ? " and takes in " + taken : std::string()),
             {{e.value_end, "the value ends here"}}});
        break;
      }
    }
  }

  if (!scanned.empty() && scanned.back().ran_to_end) {
    const entry_step &e = scanned.back();
    const std::string key = quoted_name(t, e.begin, e.key_end);
    const bool brace_inside = brace_in_value(ix, e, m.close);
    const cleaned value = pretreat(t, e.value_begin, e.value_end);
    if (brace_inside) {
      out.diagnostics.push_back(
          {m.close,
           "brace-in-value",
           "the module " + module + " ends here, inside the value of " + key +
               ", which becomes " + shown(value.value) +
               "; what follows belongs to no module",
           {{m.header, "the module " + module + " begins here"}}});
    } else if (e.quoted) {
      out.diagnostics.push_back(
          {e.value_begin - 1,
           "unclosed-quote",
           "the quoted value of " + key +
               " has no closing '\";' and no ';' behind it: it runs to the "
               "end of the module's body on line " +
               std::to_string(ix.line(m.close)) + " and becomes " +
               shown(value.value),
           {{m.close, "the body ends here"}}});
    }
    if (!e.quoted) {
      size_t count = 0;
      const std::string taken =
          entries_taken_in(ix, e.value_begin, e.value_end, count);
      if (count > 0) {
        out.diagnostics.push_back(
            {e.begin,
             "no-terminator",
             "the value of " + key +
                 " has no ';' behind it: it runs to the end of the body and "
                 "takes in " +
                 taken + ", which cannot be found",
             {{m.close, "the body ends here"}}});
      }
    }
  }
  for (const entry_step &e : scanned) {
    if (e.quoted && !e.closed && !e.ran_to_end) {
      const std::string key = quoted_name(t, e.begin, e.key_end);
      const cleaned value = pretreat(t, e.value_begin, e.value_end);
      out.diagnostics.push_back(
          {e.value_begin - 1,
           "unclosed-quote",
           "the quoted value of " + key +
               " has no closing '\";' behind it: it ends at the first ';' "
               "and becomes " +
               shown(value.value),
           {{e.value_end, "the value ends here"}}});
    }
  }
  for (const returned_entry &r : m.entries) {
    if (r.value.nul_at != none) {
      out.diagnostics.push_back(
          {r.value.nul_at,
           "nul-escape",
           "'\\0' ends the value of " + quoted_name(t, r.begin, r.key_end) +
               " here: a lookup gives " + shown(r.value.value),
           {}});
    }
  }
}

// Warnings on lines holding '=' and ';' outside every body in `covered`
// (sorted, merged ranges).
void warn_outside(const text_index &ix,
                  const std::vector<std::pair<size_t, size_t>> &covered,
                  analysis &out) {
  const std::string_view t = ix.text();
  size_t gap = 0;
  const auto check_gap = [&](size_t from, size_t to) {
    const std::string_view part = t.substr(0, to);
    size_t x = from;
    while (x < to) {
      const size_t lf = part.find('\n', x);
      const size_t y = lf == none ? to : lf;
      const size_t eq = part.substr(0, y).find('=', x);
      if (eq != none && part.substr(0, y).find(';', eq) != none) {
        size_t p = x;
        while (is_white(t[p]) || t[p] == '}') {
          ++p;
        }
        out.diagnostics.push_back(
            {p,
             "outside-module",
             "this line stands outside every module body that a lookup can "
             "open: no lookup reads it",
             {}});
      }
      x = y + 1;
    }
  };
  for (const auto &[from, to] : covered) {
    if (from > gap) {
      check_gap(gap, from);
    }
    gap = std::max(gap, to);
  }
  if (gap < t.size()) {
    check_gap(gap, t.size());
  }
}

// Finds the module that a lookup of each name in the file opens and the
// entries its lookups return; with `warn`, also every warning, sorted by
// place.
analysis analyse(const loaded &file, bool warn) {
  const std::string_view t(file.bytes.data(), file.text_length);
  const text_index ix(t);
  const std::vector<candidate> &cands = ix.candidates();
  analysis out;

  // The candidates that can change the course of each name's search.
  struct group {
    std::vector<size_t> members;
  };
  // A line holding a name alone matters only to a name that has a header.
  folded_map<group> groups;
  std::vector<std::string_view> order; // first header, for stable output
  for (const candidate &c : cands) {
    if (c.kind == candidate::header || c.kind == candidate::brace_below) {
      const auto [it, fresh] =
          groups.emplace(t.substr(c.pos, c.name_end - c.pos), group{});
      if (fresh) {
        order.push_back(it->first);
      }
    }
  }
  for (size_t i = 0; i < cands.size(); ++i) {
    const candidate &c = cands[i];
    if (c.kind == candidate::plain) {
      continue;
    }
    const auto it = groups.find(t.substr(c.pos, c.name_end - c.pos));
    if (it != groups.end()) {
      it->second.members.push_back(i);
    }
  }

  std::vector<std::pair<size_t, size_t>> covered;
  for (const std::string_view name : order) {
    const group &g = groups[name];
    std::vector<std::pair<size_t, size_t>> hidden; // (candidate, hider)
    const search_result found =
        search_module(ix, name, &g.members, [&](const search_step &s) {
          if (s.kind == search_step::passed_over &&
              cands[s.candidate].kind != candidate::name_alone) {
            hidden.emplace_back(s.candidate, s.at);
          }
        });
    if (found.candidate != none) {
      const candidate &c = cands[found.candidate];
      module_info m{found.candidate,
                    c.pos,
                    c.name_end,
                    found.brace,
                    ix.close_from(found.brace + 1),
                    {}};
      out.modules.push_back(m);
      covered.emplace_back(m.brace + 1, m.close == none ? t.size() : m.close);
      if (m.close == none) {
        covered.emplace_back(m.header, t.size());
      }
    }
    if (!warn) {
      continue;
    }
    const std::string module =
        found.candidate != none ? quoted_name(t, cands[found.candidate].pos,
                                              cands[found.candidate].name_end)
                                : quoted_name(t, cands[g.members[0]].pos,
                                              cands[g.members[0]].name_end);
    for (const auto &[hid, hider] : hidden) {
      const candidate &h = cands[hid];
      std::string message = "this line holds only the name ";
      message += module;
      message += ", and the next line does not begin with '{': a lookup of ";
      message += module;
      message += " passes over the header on line ";
      message += std::to_string(ix.line(h.pos));
      if (found.candidate != none) {
        message += " and reads the one on line ";
        message += std::to_string(ix.line(cands[found.candidate].pos));
      } else {
        message += " and gives \"read module error\"";
      }
      out.diagnostics.push_back({cands[hider].pos,
                                 "hidden-header",
                                 std::move(message),
                                 {{h.pos, "the header that is passed over"}}});
      const size_t close = ix.close_from(h.brace + 1);
      covered.emplace_back(h.pos, close == none ? t.size() : close);
    }
    if (found.candidate == none) {
      continue;
    }
    for (const size_t i : g.members) {
      const candidate &c = cands[i];
      if (i <= found.candidate || c.kind == candidate::name_alone ||
          (name.empty() && c.taken)) {
        continue;
      }
      out.diagnostics.push_back(
          {c.pos,
           "duplicate-module",
           "a second header of module " + module +
               ": a lookup reads only the first, and never this one",
           {{cands[found.candidate].pos, "the first header of " + module}}});
      const size_t close = ix.close_from(c.brace + 1);
      covered.emplace_back(c.pos, close == none ? t.size() : close);
    }
  }

  std::sort(out.modules.begin(), out.modules.end(),
            [](const module_info &a, const module_info &b) {
              return a.header < b.header;
            });
  for (module_info &m : out.modules) {
    const std::string module = quoted_name(t, m.header, m.name_end);
    if (m.close == none) {
      if (warn) {
        out.diagnostics.push_back(
            {m.header,
             "no-closing-brace",
             "no '}' stands anywhere behind the '{' of module " + module +
                 ": every lookup of it gives \"read module error\"",
             {{m.brace, "the '{' that is never closed"}}});
      }
      continue;
    }
    walk_module(ix, m, out, warn);
  }

  if (warn) {
    // A module whose '{' lies in another's body ends at the same '}'.
    std::vector<const module_info *> by_brace;
    for (const module_info &m : out.modules) {
      if (m.close != none) {
        by_brace.push_back(&m);
      }
    }
    std::sort(by_brace.begin(), by_brace.end(),
              [](const module_info *a, const module_info *b) {
                return a->brace < b->brace;
              });
    const module_info *outer = nullptr;
    for (const module_info *m : by_brace) {
      // A header line holding '=' reads as an entry of the outer body; what
      // it does there is the entry's warning.
      const bool entry_like =
          t.substr(m->header, m->name_end - m->header).find('=') != none;
      // The empty name's header may be the '{' of the header above it.
      const bool inside = outer != nullptr && m->brace > outer->brace &&
                          m->brace < outer->close;
      if (inside && entry_like) {
        continue;
      }
      if (inside) {
        out.diagnostics.push_back(
            {m->header,
             "header-in-body",
             "a lookup of module " + quoted_name(t, m->header, m->name_end) +
                 " accepts this line as its header, inside the body of " +
                 quoted_name(t, outer->header, outer->name_end) +
                 ": both end at the '}' on line " +
                 std::to_string(ix.line(m->close)),
             {{outer->header,
               "the module " + quoted_name(t, outer->header, outer->name_end) +
                   " begins here"}}});
      } else {
        outer = m;
      }
    }

    std::sort(covered.begin(), covered.end());
    warn_outside(ix, covered, out);
    if (file.ended_by_nul) {
      out.diagnostics.push_back(
          {t.size(),
           "nul-byte",
           "a NUL byte ends the text here: nothing behind it is read",
           {}});
    }
    std::stable_sort(
        out.diagnostics.begin(), out.diagnostics.end(),
        [](const diagnostic &a, const diagnostic &b) { return a.pos < b.pos; });
    // A module inside another is walked twice; say each thing once.
    out.diagnostics.erase(
        std::unique(out.diagnostics.begin(), out.diagnostics.end(),
                    [](const diagnostic &a, const diagnostic &b) {
                      return a.pos == b.pos && a.name == b.name;
                    }),
        out.diagnostics.end());
  }
  return out;
}

} // namespace

loaded from_bytes(std::string bytes) {
  loaded out;
  out.bytes = std::move(bytes);
  const size_t nul = out.bytes.find('\0');
  out.ended_by_nul = nul != std::string::npos;
  out.text_length = out.ended_by_nul ? nul : out.bytes.size();
  return out;
}

bool load(const char *path, loaded &out, std::string &message) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message = std::string("cannot open config file.: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    message = std::string("cannot open config file.: ") + std::strerror(EISDIR);
    return false;
  }
  // Read to the end, or to the first NUL byte: a device of zeros never
  // ends, and nothing behind a NUL counts.
  std::string bytes;
  try {
    char chunk[65536];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      bytes.append(chunk, size_t(n));
      if (std::memchr(chunk, '\0', size_t(n)) != nullptr) {
        break;
      }
    }
  } catch (const std::bad_alloc &) {
    close(fd);
    message = std::string("out of memory.: ") + std::strerror(ENOMEM);
    return false;
  }
  close(fd);
  out = from_bytes(std::move(bytes));
  return true;
}

std::string escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (byte < 0x20 || byte >= 0x7F) {
        static const char hex[] = "0123456789abcdef";
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 15];
      } else {
        out += c;
      }
    }
  }
  return out;
}

std::string diagnostics(const std::string &file_name, const loaded &file,
                        size_t &warnings) {
  const analysis a = analyse(file, true);
  const text_index ix(std::string_view(file.bytes.data(), file.text_length));
  std::string out;
  for (const diagnostic &d : a.diagnostics) {
    out += file_name + ":" + ix.where(d.pos) + ": warning: " + d.message +
           " [" + d.name + "]\n";
    for (const note &n : d.notes) {
      out += file_name + ":" + ix.where(n.pos) + ": note: " + n.text + "\n";
    }
  }
  warnings = a.diagnostics.size();
  return out;
}

std::string list(const loaded &file) {
  const analysis a = analyse(file, false);
  const std::string_view t(file.bytes.data(), file.text_length);
  std::string out;
  for (const module_info &m : a.modules) {
    const std::string module =
        escape(t.substr(m.header, m.name_end - m.header));
    for (const returned_entry &e : m.entries) {
      out += module + "\t" + escape(t.substr(e.begin, e.key_end - e.begin)) +
             "\t" + escape(e.value.value) + "\n";
    }
  }
  return out;
}

std::string explain(const std::string &file_name, const loaded &file,
                    std::string_view module, std::string_view key,
                    bool &found) {
  const std::string_view t(file.bytes.data(), file.text_length);
  const text_index ix(t);
  const std::vector<candidate> &cands = ix.candidates();
  std::string out;
  const auto step_at = [&](size_t pos, const std::string &text) {
    out += file_name + ":" + ix.where(pos) + ": " + text + "\n";
  };
  const std::string name = "'" + escape(module) + "'";
  const std::string wanted = "'" + escape(key) + "'";
  const std::string module_error =
      std::string(" (read_conf writes \"read module error: ") +
      std::strerror(0) + "\")";
  found = false;

  const search_result header =
      search_module(ix, module, nullptr, [&](const search_step &s) {
        const candidate &c = cands[s.candidate];
        switch (s.kind) {
        case search_step::name_then_text:
          step_at(c.pos, "the line begins with " + name +
                             ", but behind it stands " +
                             shown(t.substr(s.at, 1)) +
                             ", not '{': the search passes it");
          break;
        case search_step::name_alone:
          step_at(c.pos, "the line holds " + name +
                             " alone and the next line, " +
                             std::to_string(ix.line(s.at)) +
                             ", does not begin with '{': the search passes "
                             "both lines");
          break;
        case search_step::passed_over:
          step_at(c.pos, "this line is passed over unread, after line " +
                             std::to_string(ix.line(cands[s.at].pos)));
          break;
        case search_step::no_line_feed:
          step_at(c.pos, "the line begins with " + name +
                             ", but no '{' and no line feed follow: the "
                             "search ends");
          break;
        case search_step::accepted:
          step_at(c.pos, "the header of module " + name +
                             " is accepted; its body begins behind the '{' "
                             "at " +
                             ix.where(s.at));
          break;
        }
      });
  if (header.candidate == none) {
    out += "no value: no header of module " + name + " is accepted" +
           module_error + "\n";
    return out;
  }
  const size_t close = ix.close_from(header.brace + 1);
  if (close == none) {
    out += "no value: no '}' stands behind the '{' at " +
           ix.where(header.brace) + module_error + "\n";
    return out;
  }
  step_at(close, "the body ends at the first '}' behind the '{'");

  size_t quiet_from = none; // a run of lines without '='
  size_t quiet_count = 0;
  size_t quiet_last = 0;
  const auto flush_quiet = [&]() {
    if (quiet_count == 1) {
      step_at(quiet_from, "a line without '=' is skipped");
    } else if (quiet_count > 1) {
      step_at(quiet_from, std::to_string(quiet_count) +
                              " lines without '=' are skipped, up to line " +
                              std::to_string(ix.line(quiet_last)));
    }
    quiet_count = 0;
  };
  const entry_step *matched = nullptr;
  entry_step match;
  entry_step final_entry;
  size_t last = 0;
  const walk_end end = walk_body(
      t, header.brace + 1, close,
      [&](const entry_step &e) {
        if (e.kind == entry_step::no_equals) {
          if (quiet_count == 0) {
            quiet_from = e.begin;
          }
          quiet_last = e.begin;
          ++quiet_count;
          return false;
        }
        flush_quiet();
        const std::string k = quoted_name(t, e.begin, e.key_end);
        if (e.kind == entry_step::skipped) {
          step_at(e.begin,
                  "the entry " + k + " is skipped: " +
                      (e.quoted ? "its quoted value has no closing '\";', and "
                                : "") +
                      "the first ';' behind its value stands on line " +
                      std::to_string(ix.line(e.semicolon)));
          return false;
        }
        if (e.kind == entry_step::blank_to_end) {
          step_at(e.begin, "the entry " + k +
                               " has nothing but blanks behind its '=' up to "
                               "the end of the body: the walk ends");
          return false;
        }
        final_entry = e;
        if (same_folded(t.substr(e.begin, e.key_end - e.begin), key)) {
          match = e;
          matched = &match;
          return true;
        }
        std::string why = "the entry " + k + " is passed";
        if (e.ran_to_end) {
          why += "; its value has no terminator and runs to the end of the "
                 "body: the walk ends";
        } else {
          size_t rest = e.value_end + (e.closed ? 2 : 1);
          while (rest < close && is_blank(t[rest])) {
            ++rest;
          }
          if (rest < close && t[rest] != '\n' && t[rest] != '\r') {
            why += "; the text behind its value on this line is not read";
          }
        }
        step_at(e.begin, why);
        return false;
      },
      last);
  flush_quiet();
  if (matched == nullptr) {
    std::string why;
    switch (end) {
    case walk_end::no_lf:
      why = "no line feed follows the value that ends at " + ix.where(last);
      break;
    case walk_end::ran_to_end:
      why = "the value of " +
            quoted_name(t, final_entry.begin, final_entry.key_end) +
            " runs to the end of the body";
      if (brace_in_value(ix, final_entry, close)) {
        why += ": the '}' at " + ix.where(close) + " stands inside it";
      }
      break;
    case walk_end::blank_to_end:
      why = "the walk ended at an entry without a value";
      break;
    default:
      why = "no entry with the key " + wanted + " is left in the body";
    }
    out += "no value: " + why + "\n";
    return out;
  }
  const std::string k = quoted_name(t, match.begin, match.key_end);
  std::string how = "the entry " + k + " matches; its value ";
  if (match.ran_to_end) {
    how += "has no terminator and runs to the end of the body";
  } else if (match.closed) {
    how += "is quoted and ends at the '\";' at " + ix.where(match.value_end);
  } else {
    how += "ends at the ';' at " + ix.where(match.value_end);
  }
  step_at(match.begin, how);
  const cleaned value = pretreat(t, match.value_begin, match.value_end);
  if (value.nul_at != none) {
    step_at(value.nul_at, "'\\0' ends the value here");
  }
  found = true;
  out += "value: " + escape(value.value) + "\n";
  return out;
}

} // namespace tolvane_check
