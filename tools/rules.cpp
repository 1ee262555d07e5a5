// The rules of a lookup over positions in the text: loading, the module
// search, the entry walk and the pretreatment. The search for every module
// named in the file goes through the header candidates once, as a name alone
// on its line can only pass over the candidate behind it; every '}' is found
// by a search that goes on from the last one; the walk bounds its searches
// by the entry's line or reuses the last result of a forward search; modules
// whose bodies end at the same '}' share the walk from the first place where
// their walks meet. So a whole file costs time linear in its length, besides
// what the result holds.

#include "rules.h"

#include "tolvane/format.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane_rules {
namespace {

using tolvane_format::fold;
using tolvane_format::is_blank;
using tolvane_format::is_white;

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

// The header candidates of `t` but the plain ones, one at a time, in order.
class candidates {
public:
  explicit candidates(std::string_view t) : t_(t) {}

  // The next candidate, or false behind the last.
  bool next(candidate &out) {
    while (!done_) {
      while (p_ < t_.size() && is_white(t_[p_])) {
        line_ += t_[p_] == '\n' ? 1 : 0;
        ++p_;
      }
      const size_t end =
          p_ == t_.size() ? p_ : std::min(t_.find('\n', p_), t_.size());
      bool ready = false;
      if (pending_) {
        if (prev_.kind == candidate::name_alone && p_ < t_.size() &&
            t_[p_] == '{') {
          prev_.kind = candidate::brace_below;
          prev_.brace = p_;
          prev_.brace_line = line_;
        } else if (prev_.kind == candidate::name_alone) {
          prev_.brace = p_ < t_.size() && end < t_.size() ? end : none;
        }
        if (prev_.kind != candidate::plain) {
          out = prev_;
          ready = true;
        }
        pending_ = false;
      }
      if (p_ == t_.size()) {
        done_ = true;
        return ready;
      }
      const size_t brace = t_.substr(0, end).find('{', p_);
      prev_ = candidate{p_, 0, none, line_, candidate::plain};
      if (brace != none) {
        prev_.kind = candidate::header;
        prev_.brace = brace;
        prev_.name_end = trim_end(t_, p_, brace);
      } else {
        prev_.name_end = trim_end(t_, p_, end);
        if (end < t_.size()) {
          prev_.kind = candidate::name_alone; // until the next is '{'
        }
      }
      pending_ = true;
      p_ = end;
      if (ready) {
        return true;
      }
    }
    return false;
  }

private:
  std::string_view t_;
  size_t p_ = 0;
  size_t line_ = 1;
  bool pending_ = false; // `prev_` waits for the candidate behind it
  bool done_ = false;
  candidate prev_{};
};

// The search for every name at once, met candidate by candidate in the
// text's order. A name alone on its line passes over the next candidate
// only, so the course of every search is known from the candidate before
// and whether its name was accepted before: nothing is kept per name here.
class all_searches {
public:
  // What the search for the name of `c` makes of it; `accepted_before(c)`
  // tells whether a header of the name of `c` was accepted in front of it,
  // and is asked only at headers. Header candidates only give a status.
  template <typename Accepted>
  bool step(std::string_view t, const candidate &c, Accepted accepted_before,
            header_met::status_t &status, size_t &hidden_by) {
    const std::string_view name = t.substr(c.pos, c.name_end - c.pos);
    const bool passed =
        hider_ != none &&
        same_folded(t.substr(hider_, hider_end_ - hider_), name);
    const bool ends = hider_ends_;
    const size_t hider = hider_;
    hider_ = none;
    const bool is_header =
        c.kind == candidate::header || c.kind == candidate::brace_below;
    if (!is_header) {
      // A name alone hides the next candidate unless the search for it
      // passes over this very line. Where the search for it is over, its
      // next header is a second one all the same, so that is not asked.
      if (!passed) {
        hider_ = c.pos;
        hider_end_ = c.name_end;
        hider_ends_ = c.brace == none;
      }
      return false;
    }
    hidden_by = none;
    if (accepted_before(c)) {
      status = header_met::second;
    } else if (passed) {
      status = ends ? header_met::unread : header_met::hidden;
      hidden_by = ends ? none : hider;
    } else {
      status = header_met::accepted;
    }
    return true;
  }

private:
  size_t hider_ = none; // the candidate before, a name alone that hides
  size_t hider_end_ = 0;
  bool hider_ends_ = false; // the search ends behind the line it passes
};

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

namespace {

// The key of every fold hash of this process, drawn when it is first needed:
// which names share a slot then depends on no text.
struct hash_key {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

const hash_key &process_key() {
  static const hash_key key = [] {
    hash_key k;
    if (getrandom(&k, sizeof k, 0) != ssize_t(sizeof k)) {
      // Without the kernel's generator: what differs from run to run.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      k.k0 = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^ uint64_t(getpid());
      k.k1 = uint64_t(now.tv_sec) ^ reinterpret_cast<uintptr_t>(&k);
    }
    return k;
  }();
  return key;
}

uint64_t rotate(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One round of SipHash over its four words of state.
void sip_round(uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = rotate(v[1], 13) ^ v[0];
  v[0] = rotate(v[0], 32);
  v[2] += v[3];
  v[3] = rotate(v[3], 16) ^ v[2];
  v[0] += v[3];
  v[3] = rotate(v[3], 21) ^ v[0];
  v[2] += v[1];
  v[1] = rotate(v[1], 17) ^ v[2];
  v[2] = rotate(v[2], 32);
}

} // namespace

// SipHash-1-3 of the folded bytes, keyed per process.
size_t fold_hash::operator()(std::string_view s) const {
  const hash_key &key = process_key();
  uint64_t v[4] = {
      key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
      key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const auto absorb = [&](uint64_t m) {
    v[3] ^= m;
    sip_round(v);
    v[0] ^= m;
  };
  uint64_t word = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    word |= uint64_t(static_cast<unsigned char>(fold(s[i]))) << (8 * (i % 8));
    if (i % 8 == 7) {
      absorb(word);
      word = 0;
    }
  }
  absorb(word | uint64_t(s.size()) << 56);
  v[2] ^= 0xFF;
  sip_round(v);
  sip_round(v);
  sip_round(v);
  return size_t(v[0] ^ v[1] ^ v[2] ^ v[3]);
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
    const size_t lf = std::min(end, text.substr(0, end).find('\n', i));
    s.append(text, i, lf - i);
    i = lf;
    if (i == end) {
      break;
    }
    while (i + 1 < end && is_white(text[i + 1])) {
      ++i;
    }
    if (track && i + 1 < end) {
      from.joined(s.size(), i + 1);
    }
  }
  pretreated out;
  // The letters that follow a backslash: a row makes no new pair of a
  // backslash and a later row's letter, so a row whose letter follows none
  // here has nothing to convert.
  bool follows[256] = {};
  for (size_t b = s.find('\\'); b != std::string::npos && b + 1 < s.size();
       b = s.find('\\', b + 1)) {
    follows[static_cast<unsigned char>(s[b + 1])] = true;
  }
  for (int r = 0; r < tolvane_format::escape_rows; ++r) {
    const tolvane_format::escape_row &row = tolvane_format::escape_table[r];
    from.next_row();
    if (!follows[static_cast<unsigned char>(row.letter)]) {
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

walk_searches::walk_searches(std::string_view text, size_t body_end)
    : semicolons_(text.substr(0, body_end), ";"),
      pairs_(text.substr(0, body_end), "\";") {}

// A search that only moves forward reuses the last result while it lies
// ahead; one from further back searches only up to where the last began.
size_t walk_searches::search::from(size_t pos) {
  if (!searched_ || (found_ != none && found_ < pos)) {
    found_ = pattern_.size() == 1 ? body_.find(pattern_[0], pos)
                                  : body_.find(pattern_, pos);
    start_ = pos;
    searched_ = true;
  } else if (pos < start_) {
    const size_t limit = std::min(body_.size(), start_ + pattern_.size() - 1);
    const size_t x = body_.substr(0, limit).find(pattern_, pos);
    found_ = x != none ? x : found_;
    start_ = pos;
  }
  return found_;
}

walk_outcome walk(std::string_view t, size_t body_begin, size_t body_end,
                  size_t first_line,
                  const std::function<bool(const walk_step &)> &visit,
                  walk_searches *shared) {
  const std::string_view body = t.substr(0, body_end);
  walk_searches own(t, shared == nullptr ? body_end : 0);
  walk_searches &searches = shared == nullptr ? own : *shared;
  walk_outcome out;
  size_t line = first_line;
  size_t counted = body_begin; // `line` is the line of `counted`
  size_t pos = body_begin;
  // One step, made afresh in place: its strings stay empty.
  walk_step s;
  entry &e = s.e;
  for (;;) {
    while (pos < body_end && is_white(t[pos])) {
      ++pos;
    }
    if (pos == body_end) {
      out.end = walk_end::no_entry_left;
      return out;
    }
    if (first_line != 0) {
      line += size_t(std::count(t.begin() + std::ptrdiff_t(counted),
                                t.begin() + std::ptrdiff_t(pos), '\n'));
      counted = pos;
    }
    s.kind = walk_step::no_equals;
    s.semicolon = none;
    e.key_end = e.equals = e.value_begin = e.value_end = 0;
    e.terminator = none;
    e.quoted = e.closed = false;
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
      terminator = searches.pair(v + 1);
      e.closed = terminator != none;
    }
    if (terminator == none) {
      terminator = searches.semicolon(v);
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
    // A terminator on the entry's first line ends it where that line ends.
    const size_t lf =
        pn == none || terminator < pn ? pn : body.find('\n', terminator + 1);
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

// --- The modules of a whole text ---------------------------------------------

std::pair<size_t, size_t> header_at(std::string_view t, size_t name_begin) {
  const size_t lf = std::min(t.find('\n', name_begin), t.size());
  const size_t brace = t.substr(0, lf).find('{', name_begin);
  if (brace != none) {
    return {trim_end(t, name_begin, brace), brace};
  }
  size_t below = lf;
  while (below < t.size() && is_white(t[below])) {
    ++below;
  }
  if (below == t.size() || t[below] != '{') {
    return {none, none};
  }
  return {trim_end(t, name_begin, lf), below};
}

void module_index::free_slots::operator()(uint32_t *p) const { std::free(p); }

size_t module_index::slot_of(std::string_view name) const {
  const size_t mask = slot_count_ - 1;
  for (size_t i = fold_hash{}(name)&mask;; i = (i + 1) & mask) {
    const uint32_t n = slots_[i];
    if (n == 0) {
      return i;
    }
    const struct name &x = names_[n - 1];
    if (x.length == name.size() &&
        same_folded(text_.substr(x.begin, x.length), name)) {
      return i;
    }
  }
}

size_t module_index::add(size_t begin, size_t end, size_t slot) {
  if (slots_[slot] == 0) {
    names_.push_back({uint32_t(begin), uint32_t(end - begin), 0});
    found_.push_back(false);
    slots_[slot] = uint32_t(names_.size());
  }
  return slots_[slot] - 1;
}

module_index::module_index(std::string_view t) : text_(t) {
  if (!fits(t)) {
    throw std::length_error(std::string("a text of ") + too_long +
                            " has no module index");
  }
  // Sized once for as many names as there are headers: the table at most
  // two thirds full. Its zeros come from calloc, so that only the pages
  // that names fall in take memory, and a file of many headers of few
  // names costs little.
  size_t headers = 0;
  {
    candidates count(t);
    candidate c{};
    while (count.next(c)) {
      headers += c.kind == candidate::name_alone ? 0 : 1;
    }
  }
  slot_count_ = 16;
  while (slot_count_ < headers + headers / 2) {
    slot_count_ *= 2;
  }
  slots_.reset(static_cast<uint32_t *>(std::calloc(slot_count_, 4)));
  if (!slots_) {
    throw std::bad_alloc();
  }
  names_.reserve(headers); // taken as it is used
  candidates next(t);
  candidate c{};
  all_searches searches;
  // The slot of the header at hand, found once for both questions.
  size_t slot_pos = none;
  size_t slot = 0;
  const auto slot_at = [&](const candidate &at) {
    if (slot_pos != at.pos) {
      slot_pos = at.pos;
      slot = slot_of(t.substr(at.pos, at.name_end - at.pos));
    }
    return slot;
  };
  const auto accepted_before = [&](const candidate &at) {
    const uint32_t n = slots_[slot_at(at)];
    return n != 0 && found_[n - 1] && names_[n - 1].begin < at.pos;
  };
  while (next.next(c)) {
    header_met::status_t status{};
    size_t hidden_by = none;
    if (!searches.step(t, c, accepted_before, status, hidden_by)) {
      continue;
    }
    const size_t n = add(c.pos, c.name_end, slot_at(c));
    if (status == header_met::accepted) {
      names_[n] = {uint32_t(c.pos), uint32_t(c.name_end - c.pos),
                   uint32_t(c.brace)};
      found_[n] = true;
    }
  }
}

module_index::found_module module_index::at(size_t i) const {
  return {names_[i].begin, size_t(names_[i].begin) + names_[i].length,
          found_[i], found_[i] ? size_t(names_[i].brace) : none};
}

size_t module_index::number(std::string_view t, size_t begin,
                            size_t end) const {
  const uint32_t n = slots_[slot_of(t.substr(begin, end - begin))];
  return n == 0 ? none : n - 1;
}

module_index::found_module module_index::find(std::string_view name) const {
  const uint32_t n = slots_[slot_of(name)];
  return n == 0 ? found_module{} : at(n - 1);
}

struct header_cursor::state {
  std::string_view t;
  const module_index &index;
  candidates next;
  all_searches searches;
};

header_cursor::header_cursor(std::string_view t, const module_index &index)
    : s_(new state{t, index, candidates(t), {}}) {}

header_cursor::~header_cursor() = default;

bool header_cursor::next(header_met &out) {
  state &s = *s_;
  size_t number_pos = none; // the header whose number is at hand
  size_t number = none;
  const auto number_of = [&](const candidate &at) {
    if (number_pos != at.pos) {
      number_pos = at.pos;
      number = s.index.number(s.t, at.pos, at.name_end);
    }
    return number;
  };
  const auto accepted_before = [&](const candidate &at) {
    const size_t n = number_of(at);
    return n != none && s.index.at(n).found &&
           s.index.at(n).name_begin < at.pos;
  };
  candidate c{};
  while (s.next.next(c)) {
    if (s.searches.step(s.t, c, accepted_before, out.status, out.hidden_by)) {
      out.name_begin = c.pos;
      out.name_end = c.name_end;
      out.brace = c.brace;
      out.brace_line = c.brace_line;
      out.module = number_of(c);
      return true;
    }
  }
  return false;
}

size_t next_close::at(size_t pos) {
  if (!searched_ || pos < from_ || (found_ != none && found_ < pos)) {
    found_ = t_.find('}', pos);
    from_ = pos;
    searched_ = true;
  }
  return found_;
}

namespace {

// The modules, and for each the line of its body's '{'.
reading modules_of(std::string_view t, const module_index &index,
                   std::vector<size_t> &body_line) {
  // One module for each name that stands in front of a '{', in the order of
  // the names' first appearance, named as written in the header a lookup
  // accepts, or else in the first.
  reading out;
  out.modules.resize(index.size());
  body_line.assign(index.size(), 0);
  for (size_t i = 0; i < index.size(); ++i) {
    const module_index::found_module f = index.at(i);
    module &m = out.modules[i];
    m.name_begin = f.name_begin;
    m.name_end = f.name_end;
    m.name = std::string(t.substr(f.name_begin, f.name_end - f.name_begin));
    m.found = f.found;
  }
  header_cursor headers(t, index);
  next_close closes(t);
  header_met h;
  while (headers.next(h)) {
    module &m = out.modules[h.module];
    m.headers.push_back({h.name_begin, h.name_end, h.brace, h.hidden_by});
    if (h.status == header_met::accepted) {
      m.brace = h.brace;
      m.close = closes.at(h.brace + 1);
      body_line[h.module] = h.brace_line;
    }
  }
  return out;
}

// The modules of `out` that have a body, in the order they are walked:
// bodies that end at the same '}' from the shortest on, so that each walk
// can join the earlier ones where it meets them.
std::vector<size_t> walk_order(const reading &out) {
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
  return with_body;
}

} // namespace

reading read_text(std::string_view t) {
  std::vector<size_t> body_line;
  reading out = modules_of(t, module_index(t), body_line);
  const std::vector<size_t> with_body = walk_order(out);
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

void each_entry(std::string_view t, const module_index &index,
                const entry_visitor &visit) {
  std::vector<size_t> body_line;
  reading out = modules_of(t, index, body_line);
  const std::vector<size_t> with_body = walk_order(out);
  std::unordered_map<size_t, std::pair<size_t, size_t>> seen;
  size_t region = 0; // the first module of the bodies that end at this '}'
  for (size_t k = 0; k < with_body.size(); ++k) {
    module &m = out.modules[with_body[k]];
    const bool last_of_close = k + 1 == with_body.size() ||
                               out.modules[with_body[k + 1]].close != m.close;
    if (k == region && last_of_close) { // a body of its own: nothing kept
      visit.on_module(m);
      walk(t, m.body_begin(), m.body_end(), body_line[with_body[k]],
           [&](const walk_step &s) {
             if (s.kind == walk_step::read) {
               entry e = s.e;
               e.key = std::string(t.substr(e.begin, e.key_end - e.begin));
               e.value = pretreat(t, e.value_begin, e.value_end);
               visit.on_entry(m, e);
             }
             return false;
           });
      region = k + 1;
      continue;
    }
    // Walks that may join each other keep their entries until the last.
    walk_module(t, out.modules, with_body[k], body_line[with_body[k]], &seen);
    if (!last_of_close) {
      continue;
    }
    for (size_t j = region; j <= k; ++j) {
      module &done = out.modules[with_body[j]];
      visit.on_module(done);
      for (entry &e : done.entries) {
        visit.on_entry(done, e);
      }
      done.entries = std::vector<entry>();
    }
    seen.clear();
    region = k + 1;
  }
}

} // namespace tolvane_rules
