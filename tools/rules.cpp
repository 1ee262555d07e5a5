// The rules of a lookup over positions in the text: loading, the module
// search, the entry walk and the pretreatment. The search for every module
// named in the file at once visits, for each name, only the lines that can
// change its course (its headers and the lines that hold the name alone);
// the walk bounds its searches by the entry's line or reuses the last result
// of a forward search; modules whose bodies end at the same '}' share the
// walk from the first place where their walks meet. So a whole file costs
// time linear in its length, besides what the result holds.

#include "rules.h"

#include "tolvane/format.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane_rules {
namespace {

using tolvane_format::fold;
using tolvane_format::is_blank;
using tolvane_format::is_white;

template <typename Value>
using folded_map =
    std::unordered_map<std::string_view, Value, fold_hash, fold_equal>;

// The end of [from, to) of `s` without the white space at its end.
size_t trim_end(std::string_view s, size_t from, size_t to) {
  while (to > from && is_white(s[to - 1])) {
    --to;
  }
  return to;
}

// --- Header candidates -------------------------------------------------------

// A header candidate: the first non-white character of a line, where the
// module search compares the wanted name. Of the names a lookup can accept
// at it there is at most one, [pos, name_end).
struct candidate {
  enum kind_t : unsigned char {
    plain,       // no '{' on its line, and the next candidate is no '{'
    header,      // a '{' stands on its line: the name is the text before it
    brace_below, // the whole line is the name; the next candidate is '{'
    name_alone,  // the whole line is the name, a line feed behind it, and
                 // the next candidate is no '{': it hides that candidate
  };
  size_t pos;
  size_t name_end;
  // header, brace_below: the '{' that a lookup of the name reaches;
  // name_alone: the line feed that ends the next candidate's line, where
  // the search resumes, or none when the search ends there.
  size_t brace;
  size_t brace_line; // the line of that '{'
  kind_t kind;
};

// Hands every header candidate of `t` but the plain ones to `take`, in
// order, without keeping them.
template <typename Take> void each_candidate(std::string_view t, Take take) {
  bool pending = false; // `prev` waits for the candidate behind it
  candidate prev{};
  size_t p = 0;
  size_t line = 1;
  for (;;) {
    while (p < t.size() && is_white(t[p])) {
      line += t[p] == '\n' ? 1 : 0;
      ++p;
    }
    const size_t end = p == t.size() ? p : std::min(t.find('\n', p), t.size());
    if (pending) {
      if (prev.kind == candidate::name_alone && p < t.size() && t[p] == '{') {
        prev.kind = candidate::brace_below;
        prev.brace = p;
        prev.brace_line = line;
      } else if (prev.kind == candidate::name_alone) {
        prev.brace = p < t.size() && end < t.size() ? end : none;
      }
      if (prev.kind != candidate::plain) {
        take(prev);
      }
      pending = false;
    }
    if (p == t.size()) {
      return;
    }
    const size_t brace = t.substr(0, end).find('{', p);
    prev = candidate{p, 0, none, line, candidate::plain};
    if (brace != none) {
      prev.kind = candidate::header;
      prev.brace = brace;
      prev.name_end = trim_end(t, p, brace);
    } else {
      prev.name_end = trim_end(t, p, end);
      if (end < t.size()) {
        prev.kind = candidate::name_alone; // until the next is '{'
      }
    }
    pending = true;
    p = end;
  }
}

// The course of the search for one name, met candidate by candidate in
// the text's order: only the candidates that hold the name can stop it or
// make it pass a line that matters.
struct search_state {
  size_t resume = 0; // candidates before it are passed over
  size_t hider = none;
  bool accepted = false;
  bool ended = false; // the search ended without a header
};

// The first '}' at or after positions that only grow, found again only
// when the last one lies behind: headers nested in one body share its '}'.
struct next_close {
  size_t from = none;
  size_t found = none;

  size_t at(std::string_view t, size_t pos) {
    if (from == none || pos < from || (found != none && found < pos)) {
      from = pos;
      found = close_of(t, pos);
    }
    return found;
  }
};

// Takes the candidate `c`, which holds the name of `m`, into the search
// for it; adds every header to `m.headers`, those passed over marked, and
// sets the module's header when `c` is accepted.
void search_step_at(std::string_view t, const candidate &c, search_state &s,
                    module &m, size_t &body_line, next_close &closes) {
  const bool is_header =
      c.kind == candidate::header || c.kind == candidate::brace_below;
  if (is_header) {
    m.headers.push_back({c.pos, c.name_end, c.brace, none});
  }
  if (s.accepted || s.ended) {
    return;
  }
  if (c.pos < s.resume) {
    if (is_header) {
      m.headers.back().hidden_by = s.hider;
    }
    return;
  }
  if (is_header) {
    s.accepted = true;
    m.found = true;
    m.name_begin = c.pos;
    m.name_end = c.name_end;
    m.name = std::string(t.substr(c.pos, c.name_end - c.pos));
    m.brace = c.brace;
    m.close = closes.at(t, c.brace + 1);
    body_line = c.brace_line;
    return;
  }
  // A name alone: the skip behind it stops at the next candidate, and the
  // search resumes at the end of that candidate's line.
  if (c.brace == none) {
    s.ended = true; // no line feed behind the skip
    return;
  }
  s.resume = c.brace + 1;
  s.hider = c.pos;
}

// --- The walk over modules sharing their '}' ---------------------------------

// Walks module `m`, filling its entries; `seen` maps the place of every step
// of the walks before it over bodies with the same '}' to (module, entries
// before that step), and a walk that reaches such a place goes on as that
// one did.
void walk_module(std::string_view t, std::vector<module> &modules, size_t m,
                 size_t first_line,
                 std::unordered_map<size_t, std::pair<size_t, size_t>> *seen) {
  module &mod = modules[m];
  size_t joined = none;
  size_t joined_from = 0;
  const walk_outcome out = walk(
      t, mod.body_begin(), mod.body_end(), first_line, [&](const walk_step &s) {
        if (seen != nullptr) {
          const auto [it, fresh] =
              seen->emplace(s.e.begin, std::make_pair(m, mod.entries.size()));
          if (!fresh) {
            joined = it->second.first;
            joined_from = it->second.second;
            return true;
          }
        }
        if (s.kind == walk_step::read) {
          mod.entries.push_back(s.e);
          entry &e = mod.entries.back();
          e.key = std::string(t.substr(e.begin, e.key_end - e.begin));
          e.value = pretreat(t, e.value_begin, e.value_end);
        }
        return false;
      });
  if (joined != none) {
    const module &other = modules[joined];
    mod.entries.insert(mod.entries.end(),
                       other.entries.begin() + std::ptrdiff_t(joined_from),
                       other.entries.end());
    mod.end = other.end;
  } else {
    mod.end = out.end;
  }
}

// Marks in `m` the first entry of each key, letter case aside.
void mark_first_of_key(module &m) {
  std::unordered_set<std::string_view, fold_hash, fold_equal> keys;
  keys.reserve(m.entries.size());
  for (entry &e : m.entries) {
    e.first_of_key = keys.insert(e.key).second;
  }
}

} // namespace

size_t fold_hash::operator()(std::string_view s) const {
  uint64_t h = 14695981039346656037ULL; // FNV-1a
  for (const char c : s) {
    h = (h ^ static_cast<unsigned char>(fold(c))) * 1099511628211ULL;
  }
  return size_t(h);
}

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

// --- Loading -----------------------------------------------------------------

loaded from_bytes(std::string bytes) {
  loaded out;
  out.bytes = std::move(bytes);
  const size_t nul = out.bytes.find('\0');
  out.ended_by_nul = nul != std::string::npos;
  out.text_length = out.ended_by_nul ? nul : out.bytes.size();
  return out;
}

bool load(const char *path, loaded &out, std::string &message) {
  const std::string cannot_open =
      std::string(tolvane_format::cannot_open_message) + ": ";
  const bool standard_input = std::strcmp(path, "-") == 0;
  const int fd = standard_input ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message = cannot_open + std::strerror(errno);
    return false;
  }
  const auto done = [&]() {
    if (!standard_input) {
      close(fd);
    }
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) { // a closed standard input, say
    const int error = errno;
    done();
    message = cannot_open + std::strerror(error);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    done();
    message = cannot_open + std::strerror(EISDIR);
    return false;
  }
  // Read to the end, or to the first NUL byte: a device of zeros never
  // ends, and nothing behind a NUL counts.
  std::string bytes;
  try {
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      bytes.reserve(size_t(st.st_size));
    }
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
    done();
    message = std::string(tolvane_format::out_of_memory_message) + ": " +
              std::strerror(ENOMEM);
    return false;
  }
  done();
  out = from_bytes(std::move(bytes));
  return true;
}

// --- Pretreatment ------------------------------------------------------------

namespace {

// Where the bytes of a value came from, kept as the places where the value
// left bytes out: the line joins in the text, and each row's removals.
class origin {
public:
  explicit origin(size_t begin) : begin_(begin) {}

  // Stage 1 left out bytes of the text in front of the byte it keeps at
  // value index `at`, which stands at `from` in the text.
  void joined(size_t at, size_t from) { joins_.emplace_back(at, from); }

  // A row is about to be applied; its removals follow, each at the index
  // (in what the row leaves) where a byte went.
  void next_row() { rows_.emplace_back(); }
  void removed(size_t at) { rows_.back().push_back(at); }

  // The place in the text of the byte at index `i` of the value as the rows
  // before the current one left it.
  size_t text_of(size_t i) const {
    for (size_t r = rows_.size() - 1; r-- > 0;) {
      const std::vector<size_t> &gaps = rows_[r];
      i += size_t(std::upper_bound(gaps.begin(), gaps.end(), i) - gaps.begin());
    }
    const auto after =
        std::upper_bound(joins_.begin(), joins_.end(), std::make_pair(i, none));
    if (after == joins_.begin()) {
      return begin_ + i;
    }
    return (after - 1)->second + (i - (after - 1)->first);
  }

private:
  size_t begin_;
  std::vector<std::pair<size_t, size_t>> joins_;
  std::vector<std::vector<size_t>> rows_;
};

} // namespace

// Joins the lines of the value and converts its escape sequences row by
// row, each row in one pass over the text as the rows before it left it;
// the places that the value leaves bytes out are kept, so that a
// conversion can be placed in the text.
namespace {

// The pretreatment, placing its conversions only when `track` asks.
pretreated pretreat_in(std::string_view text, size_t begin, size_t end,
                       bool track) {
  std::string s;
  s.reserve(end - begin);
  origin from(begin);
  for (size_t i = begin; i < end; ++i) {
    if (text[i] == '\n') {
      while (i + 1 < end && is_white(text[i + 1])) {
        ++i;
      }
      if (track && i + 1 < end) {
        from.joined(s.size(), i + 1);
      }
      continue;
    }
    s += text[i];
  }
  pretreated out;
  for (int r = 0; r < tolvane_format::escape_rows; ++r) {
    const tolvane_format::escape_row &row = tolvane_format::escape_table[r];
    const char sequence[] = {'\\', row.letter, '\0'};
    from.next_row();
    if (s.find(sequence) == std::string::npos) {
      continue;
    }
    size_t w = 0; // the text as this row leaves it is [0, w)
    size_t i = 0;
    for (; i < s.size(); ++i, ++w) {
      if (s[i] != '\\' || i + 1 == s.size() || s[i + 1] != row.letter) {
        s[w] = s[i];
        continue;
      }
      if (w > 0 && s[w - 1] == '\\') {
        if (track) {
          from.removed(w); // escaped: this backslash goes, the letter stays
        }
        s[w] = s[++i];
        continue;
      }
      if (!track && row.byte == '\0') {
        break;
      }
      const pretreated::conversion c =
          track ? pretreated::conversion{from.text_of(i), from.text_of(i + 1)}
                : pretreated::conversion{};
      if (out.count[r]++ == 0) {
        out.first[r] = c;
      }
      if (c.letter > c.backslash + 1 && out.joined[r]++ == 0) {
        out.first_joined[r] = c;
      }
      if (row.byte == '\0') {
        out.nul_at = c.backslash;
        break;
      }
      s[w] = row.byte;
      ++i;
      if (track) {
        from.removed(w + 1);
      }
    }
    s.resize(w);
  }
  out.value = std::move(s);
  return out;
}

} // namespace

pretreated pretreat_traced(std::string_view text, size_t begin, size_t end) {
  return pretreat_in(text, begin, end, true);
}

std::string pretreat(std::string_view text, size_t begin, size_t end) {
  return pretreat_in(text, begin, end, false).value;
}

// --- The module search -------------------------------------------------------

size_t search(std::string_view t, std::string_view name,
              const std::function<void(const search_step &)> &step) {
  const auto tell = [&](search_step::kind_t kind, size_t c, size_t at) {
    if (step) {
      step({kind, c, at});
    }
  };
  size_t p = 0;
  for (;;) {
    while (p < t.size() && is_white(t[p])) {
      ++p;
    }
    const size_t c = p;
    if (c == t.size()) {
      return none;
    }
    if (t.size() - c < name.size() ||
        !same_folded(t.substr(c, name.size()), name)) {
      p = t.find('\n', c);
      if (p == none) {
        return none;
      }
      continue;
    }
    size_t q = c + name.size();
    bool crossed = false;
    while (q < t.size() && is_white(t[q])) {
      crossed = crossed || t[q] == '\n';
      ++q;
    }
    if (q < t.size() && t[q] == '{') {
      tell(search_step::accepted, c, q);
      return q;
    }
    const size_t lf = t.find('\n', q);
    if (lf == none) {
      tell(search_step::no_line_feed, c, q);
      return none;
    }
    if (crossed) {
      tell(search_step::name_alone, c, q);
      tell(search_step::passed_over, q, c); // its line is never a candidate
    } else {
      tell(search_step::name_then_text, c, q);
    }
    p = lf;
  }
}

size_t close_of(std::string_view text, size_t pos) {
  return text.find('}', pos);
}

// --- The entry walk ----------------------------------------------------------

namespace {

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

} // namespace

walk_outcome walk(std::string_view t, size_t body_begin, size_t body_end,
                  size_t first_line,
                  const std::function<bool(const walk_step &)> &visit) {
  const std::string_view body = t.substr(0, body_end);
  forward_search semicolons(body, ";");
  forward_search pairs(body, "\";");
  walk_outcome out;
  size_t line = first_line;
  size_t counted = body_begin; // `line` is the line of `counted`
  size_t pos = body_begin;
  for (;;) {
    while (pos < body_end && is_white(t[pos])) {
      ++pos;
    }
    if (pos == body_end) {
      out.end = walk_end::no_entry_left;
      return out;
    }
    line += size_t(std::count(t.begin() + std::ptrdiff_t(counted),
                              t.begin() + std::ptrdiff_t(pos), '\n'));
    counted = pos;
    walk_step s;
    entry &e = s.e;
    e.begin = pos;
    e.line = line;
    const size_t pn = body.find('\n', pos);
    e.line_end = pn == none ? body_end : pn;
    const size_t eq = body.substr(0, e.line_end).find('=', pos);
    if (eq == none) {
      if (visit(s)) {
        out.stopped = true;
        return out;
      }
      if (pn == none) {
        out.end = walk_end::no_entry_left;
        return out;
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
    while (v < body_end && is_blank(t[v])) {
      ++v;
    }
    if (v == body_end) {
      s.kind = walk_step::blank_to_end;
      e.value_begin = e.value_end = v;
      out.stopped = visit(s);
      out.end = walk_end::blank_to_end;
      return out;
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
        s.kind = walk_step::skipped;
        s.semicolon = terminator;
        e.value_end = terminator;
        if (visit(s)) {
          out.stopped = true;
          return out;
        }
        pos = pn + 1;
        continue;
      }
    }
    s.kind = walk_step::read;
    e.terminator = terminator;
    e.value_end = terminator == none ? body_end : terminator;
    if (visit(s)) {
      out.stopped = true;
      return out;
    }
    if (terminator == none) {
      out.end = walk_end::ran_to_end;
      return out;
    }
    const size_t lf = body.find('\n', terminator + 1);
    if (lf == none) {
      out.end = walk_end::no_line_feed;
      out.last = terminator;
      return out;
    }
    pos = lf;
  }
}

// --- The whole text ----------------------------------------------------------

const entry *module::lookup(std::string_view key) const {
  for (const entry &e : entries) {
    if (e.first_of_key && same_folded(e.key, key)) {
      return &e;
    }
  }
  return nullptr;
}

const module *reading::find(std::string_view name) const {
  for (const module &m : modules) {
    if (same_folded(m.name, name)) {
      return &m;
    }
  }
  return nullptr;
}

namespace {

// The modules, and for each the line of its body's '{'.
reading modules_of(std::string_view t, std::vector<size_t> &body_line) {
  // One module for each name that stands in front of a '{', in the order of
  // the names' first appearance, named as written there until a header is
  // accepted; then the search for every name at once, in a second pass.
  reading out;
  folded_map<size_t> index; // name -> its module
  each_candidate(t, [&](const candidate &c) {
    if (c.kind == candidate::header || c.kind == candidate::brace_below) {
      const std::string_view name = t.substr(c.pos, c.name_end - c.pos);
      if (index.emplace(name, out.modules.size()).second) {
        module m;
        m.name_begin = c.pos;
        m.name_end = c.name_end;
        m.name = std::string(name);
        out.modules.push_back(std::move(m));
      }
    }
  });
  std::vector<search_state> states(out.modules.size());
  body_line.assign(out.modules.size(), 0);
  next_close closes;
  each_candidate(t, [&](const candidate &c) {
    const auto it = index.find(t.substr(c.pos, c.name_end - c.pos));
    if (it != index.end()) {
      search_step_at(t, c, states[it->second], out.modules[it->second],
                     body_line[it->second], closes);
    }
  });
  return out;
}

} // namespace

reading find_modules(std::string_view t) {
  std::vector<size_t> body_line;
  return modules_of(t, body_line);
}

reading read_text(std::string_view t) {
  std::vector<size_t> body_line;
  reading out = modules_of(t, body_line);

  // Bodies that end at the same '}' are walked from the shortest on, each
  // walk joining the earlier ones where it meets them.
  std::vector<size_t> with_body;
  for (size_t i = 0; i < out.modules.size(); ++i) {
    if (out.modules[i].has_body()) {
      with_body.push_back(i);
    }
  }
  std::sort(with_body.begin(), with_body.end(), [&](size_t a, size_t b) {
    const module &x = out.modules[a];
    const module &y = out.modules[b];
    return x.close != y.close ? x.close < y.close : x.brace > y.brace;
  });
  std::unordered_map<size_t, std::pair<size_t, size_t>> seen;
  for (size_t k = 0; k < with_body.size(); ++k) {
    const size_t i = with_body[k];
    const bool shared =
        (k > 0 &&
         out.modules[with_body[k - 1]].close == out.modules[i].close) ||
        (k + 1 < with_body.size() &&
         out.modules[with_body[k + 1]].close == out.modules[i].close);
    if (k > 0 && out.modules[with_body[k - 1]].close != out.modules[i].close) {
      seen.clear();
    }
    walk_module(t, out.modules, i, body_line[i], shared ? &seen : nullptr);
  }
  for (module &m : out.modules) {
    mark_first_of_key(m);
  }
  return out;
}

} // namespace tolvane_rules
