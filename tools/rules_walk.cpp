// The entry walk of a lookup, and every module of a whole text walked. The
// walk bounds its searches by the entry's line or reuses the last result of
// a forward search; modules whose bodies end at the same '}' share the walk
// from the first place where their walks meet. So a whole file costs time
// linear in its length, besides what the result holds.

#include "rules.h"

#include "tolvane/format.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tolvane_rules {

namespace {

using tolvane_format::is_blank;
using tolvane_format::is_white;

// The line feeds, '=' and ';' of a body that a walk is in, for the searches
// within an entry's line.
class line_bytes {
public:
  enum kind { line_feed, equals, semicolon };

  explicit line_bytes(std::string_view body) : body_(body) {}

  // The first byte of kind `k` in [pos, limit) of the body, or none.
  size_t find(kind k, size_t pos, size_t limit) const {
    limit = std::min(limit, body_.size());
    if (pos >= limit) {
      return none;
    }
    const void *at = std::memchr(body_.data() + pos, bytes[k], limit - pos);
    return at == nullptr ? none
                         : size_t(static_cast<const char *>(at) - body_.data());
  }

private:
  static constexpr char bytes[] = {'\n', '=', ';'};
  std::string_view body_;
};

} // namespace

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

namespace {

// A new step of the entry that begins at `pos`, on its line `line`: of a
// line without '=' until more is known.
void begin_step(walk_step &s, size_t pos, size_t line) {
  entry &e = s.e;
  s.kind = walk_step::no_equals;
  s.semicolon = none;
  e.key_end = e.equals = e.value_begin = e.value_end = 0;
  e.terminator = none;
  e.quoted = e.closed = false;
  e.begin = pos;
  e.line = line;
}

// Reads the value of the step's entry, which begins at `v` (not a blank)
// on the entry's line, whose line feed stands at `pn` (none: the body
// ends first): its quotes and terminator, and whether the entry is read or
// skipped (its first ';' stands on a later line).
void read_value(std::string_view t, size_t body_end, size_t v, size_t pn,
                const line_bytes &in_line, walk_searches &searches,
                walk_step &s) {
  entry &e = s.e;
  e.quoted = t[v] == '"';
  e.value_begin = e.quoted ? v + 1 : v;
  size_t terminator = none;
  if (e.quoted) {
    terminator = searches.pair(v + 1);
    e.closed = terminator != none;
  }
  if (terminator == none) {
    // A ';' on the entry's line is the first behind `v`.
    terminator = in_line.find(line_bytes::semicolon, v, e.line_end);
    if (terminator == none) {
      terminator = searches.semicolon(v);
    }
    if (terminator != none && pn != none && terminator > pn) {
      s.kind = walk_step::skipped;
      s.semicolon = terminator;
      e.value_end = terminator;
      return;
    }
  }
  s.kind = walk_step::read;
  e.terminator = terminator;
  e.value_end = terminator == none ? body_end : terminator;
}

} // namespace

walk_outcome walk(std::string_view t, size_t body_begin, size_t body_end,
                  size_t first_line,
                  const std::function<bool(const walk_step &)> &visit,
                  walk_searches *shared) {
  const std::string_view body = t.substr(0, body_end);
  walk_searches own(t, shared == nullptr ? body_end : 0);
  walk_searches &searches = shared == nullptr ? own : *shared;
  const line_bytes in_line(body);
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
    if (first_line != lines_not_counted) {
      line += size_t(std::count(t.begin() + std::ptrdiff_t(counted),
                                t.begin() + std::ptrdiff_t(pos), '\n'));
      counted = pos;
    }
    begin_step(s, pos, line);
    const size_t pn = in_line.find(line_bytes::line_feed, pos, body_end);
    e.line_end = pn == none ? body_end : pn;
    const size_t eq = in_line.find(line_bytes::equals, pos, e.line_end);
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
    size_t key_end = eq; // a local: the text's bytes may alias `e`
    while (key_end > pos && is_blank(t[key_end - 1])) {
      --key_end;
    }
    e.key_end = key_end;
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
    read_value(t, body_end, v, pn, in_line, searches, s);
    if (visit(s)) {
      out.stopped = true;
      return out;
    }
    if (s.kind == walk_step::skipped) {
      pos = pn + 1;
      continue;
    }
    if (e.terminator == none) {
      out.end = walk_end::ran_to_end;
      return out;
    }
    // A terminator on the entry's first line ends it where that line ends.
    const size_t lf = pn == none || e.terminator < pn
                          ? pn
                          : body.find('\n', e.terminator + 1);
    if (lf == none) {
      out.end = walk_end::no_line_feed;
      out.last = e.terminator;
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
