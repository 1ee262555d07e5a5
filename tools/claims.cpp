// The claims of tolvane-check's warnings, found by the rules of a lookup, and
// their JSON.

#include "claims.h"

#include "show.h"
#include "tolvane/format.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

namespace tolvane_check {

using tolvane_rules::none;
using tolvane_rules::walk_step;

namespace {

// A step of a walk as the resolver keeps it.
resolver::step step_of(const walk_step &s) {
  return {
      uint32_t(s.e.begin), uint32_t(s.e.key_end), uint32_t(s.e.value_begin),
      uint32_t(s.kind == walk_step::no_equals ? s.e.line_end : s.e.value_end),
      s.kind};
}

} // namespace

resolver::resolver(std::string_view text,
                   const tolvane_rules::module_index &index)
    : t_(text), index_(index), values_(text) {
  walks_.emplace_back(); // walk 0, for short bodies
  // For each block of the text, the first '}' at or behind its start.
  closes_.assign(t_.size() / close_block + 1, UINT32_MAX);
  size_t b = 0;
  for (size_t p = t_.find('}'); p != none; p = t_.find('}', p + 1)) {
    for (; b * close_block <= p; ++b) {
      closes_[b] = uint32_t(p);
    }
  }
}

size_t resolver::close_at(size_t pos) const {
  if (pos >= t_.size()) {
    return none;
  }
  const size_t b = pos / close_block;
  const size_t to = std::min(t_.size(), (b + 1) * close_block);
  const void *f = std::memchr(t_.data() + pos, '}', to - pos);
  if (f != nullptr) {
    return size_t(static_cast<const char *>(f) - t_.data());
  }
  const uint32_t next = b + 1 < closes_.size() ? closes_[b + 1] : UINT32_MAX;
  return next == UINT32_MAX ? none : size_t(next);
}

// Bodies no longer than this are walked again on each use: that costs no
// more than a few lookups of them, and keeps nothing.
constexpr size_t short_body = 256;

// The steps of a kept walk beyond which it keeps where each key is first
// read, rather than search its steps.
constexpr size_t few_steps = 8;

size_t resolver::place_map::home(uint32_t place) const {
  // A keyed hash of the place's bytes, each with its top bit set so that
  // no letter case folds two places together.
  const char bytes[5] = {
      char(0x80 | (place & 0x7F)), char(0x80 | ((place >> 7) & 0x7F)),
      char(0x80 | ((place >> 14) & 0x7F)), char(0x80 | ((place >> 21) & 0x7F)),
      char(0x80 | (place >> 28))};
  return tolvane_rules::fold_hash{}(std::string_view(bytes, sizeof bytes)) &
         (slots_.size() - 1);
}

template <typename PlaceOf>
uint32_t resolver::place_map::find(uint32_t place, PlaceOf place_of) const {
  if (slots_.empty()) {
    return UINT32_MAX;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t i = home(place); slots_[i] != 0; i = (i + 1) & mask) {
    if (place_of(slots_[i] - 1) == place) {
      return slots_[i] - 1;
    }
  }
  return UINT32_MAX;
}

template <typename PlaceOf>
void resolver::place_map::insert(uint32_t number, PlaceOf place_of) {
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<uint32_t> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    count_ = 0;
    for (const uint32_t n : old) {
      if (n != 0) {
        insert(n - 1, place_of);
      }
    }
  }
  const uint32_t place = place_of(number);
  const size_t mask = slots_.size() - 1;
  size_t i = home(place);
  while (slots_[i] != 0) {
    if (place_of(slots_[i] - 1) == place) {
      return; // the first number stays
    }
    i = (i + 1) & mask;
  }
  ++count_;
  slots_[i] = number + 1;
}

size_t resolver::walk_of_step(size_t number) const {
  // Walks from 1 on keep their steps in steps_ one after another.
  const auto behind = std::upper_bound(
      walks_.begin() + 1, walks_.end(), number,
      [](size_t n, const walk_of_module &w) { return n < w.first_step; });
  return size_t(behind - walks_.begin()) - 1;
}

template <typename Pool>
void resolver::keep(Pool &pool, std::vector<far_step> &far, const step &s) {
  // A line without '=' has no key or value of its own: none is kept.
  const bool equals = s.kind != walk_step::no_equals;
  const size_t key_length = equals ? s.key_end - s.begin : 0;
  const size_t gap = equals ? s.value_begin - s.key_end : 0;
  const bool apart = key_length >= far_key || gap >= far_gap;
  if (apart) {
    far.push_back({uint32_t(pool.size()), s.key_end, s.value_begin});
  }
  pool.push_back({s.begin, s.value_end, apart ? far_key : uint16_t(key_length),
                  apart ? far_gap : uint8_t(gap), uint8_t(s.kind)});
}

resolver::step resolver::step_at(size_t w, size_t k) const {
  const size_t number = w == 0 ? k : walks_[w].first_step + k;
  const kept_step &p = w == 0 ? again_[number] : steps_[number];
  step out{p.begin, p.begin + p.key_length, 0, p.value_end,
           walk_step::kind_t(p.kind)};
  out.value_begin = out.key_end + p.gap;
  if (p.key_length == far_key) {
    const std::vector<far_step> &far = w == 0 ? again_far_ : far_;
    const auto at =
        std::partition_point(far.begin(), far.end(), [&](const far_step &f) {
          return f.number < number;
        });
    out.key_end = at->key_end;
    out.value_begin = at->value_begin;
  }
  return out;
}

size_t resolver::walk_again(size_t brace, size_t close) {
  walk_of_module &m = walks_[0];
  if (m.brace == brace) {
    return 0;
  }
  m.brace = uint32_t(brace);
  m.close = close == none ? UINT32_MAX : uint32_t(close);
  again_.clear();
  again_far_.clear();
  if (close != none) {
    tolvane_rules::walk(t_, brace + 1, close, tolvane_rules::lines_not_counted,
                        [&](const walk_step &s) {
                          keep(again_, again_far_, step_of(s));
                          return false;
                        });
  }
  m.step_count = uint32_t(again_.size());
  return 0;
}

size_t resolver::walk_of(size_t brace) {
  const size_t close = close_at(brace + 1);
  if (close == none || close - brace <= short_body) {
    return walk_again(brace, close);
  }
  const auto brace_of = [this](uint32_t w) { return walks_[w].brace; };
  const uint32_t known = walk_by_brace_.find(uint32_t(brace), brace_of);
  if (known != UINT32_MAX) {
    return known;
  }
  const size_t number = walks_.size();
  walks_.emplace_back();
  walk_of_module &m = walks_.back();
  m.brace = uint32_t(brace);
  walk_by_brace_.insert(uint32_t(number), brace_of);
  m.close = uint32_t(close);
  m.first_step = uint32_t(steps_.size());
  // Only a body that holds a '{' may be another's that a walk meets: the
  // steps of one without are not kept.
  const bool shared = t_.substr(0, close).find('{', brace + 1) != none;
  // Walks of bodies that end at one '}' share their searches for ';'.
  tolvane_rules::walk_searches &searches =
      searches_.try_emplace(close, t_, close).first->second;
  const auto begin_of = [this](uint32_t k) { return steps_[k].begin; };
  tolvane_rules::walk(
      t_, brace + 1, close, tolvane_rules::lines_not_counted,
      [&](const walk_step &s) {
        const uint32_t met = stepped_.find(uint32_t(s.e.begin), begin_of);
        if (met != UINT32_MAX) {
          // From here on this walk is that one.
          const size_t other = walk_of_step(met);
          m.met_walk = uint32_t(other);
          m.met_step = uint32_t(step_behind(other, 0, s.e.begin) - 1);
          return true;
        }
        keep(steps_, far_, step_of(s));
        if (shared) {
          stepped_.insert(uint32_t(steps_.size() - 1), begin_of);
        }
        ++m.step_count;
        return false;
      },
      &searches);
  if (m.step_count > few_steps) {
    index_keys(number);
  }
  if (m.met_walk != UINT32_MAX && every_.count(m.met_walk) == 0) {
    key_map &every = every_[m.met_walk];
    for (uint32_t k = 0; k < walks_[m.met_walk].step_count; ++k) {
      const step st = step_at(m.met_walk, k);
      if (st.kind == walk_step::read) {
        every[key_of(st)].push_back(k);
      }
    }
  }
  return number;
}

void resolver::free_slots::operator()(uint32_t *p) const { std::free(p); }

std::unique_ptr<uint32_t[], resolver::free_slots>
resolver::empty_slots(size_t count) {
  std::unique_ptr<uint32_t[], free_slots> slots(
      static_cast<uint32_t *>(std::calloc(count, 4)));
  if (!slots) {
    throw std::bad_alloc();
  }
  return slots;
}

void resolver::index_keys(size_t w) {
  const walk_of_module &m = walks_[w];
  // Sized for every step to read a key of its own, at most two thirds full;
  // where the keys are far fewer, moved to a table sized for them.
  size_t count = 16;
  while (count * 2 < size_t(m.step_count) * 3) {
    count *= 2;
  }
  std::unique_ptr<uint32_t[], free_slots> table = empty_slots(count);
  const auto slot_in = [&](const uint32_t *slots, size_t n,
                           std::string_view key) {
    const size_t mask = n - 1;
    size_t i = tolvane_rules::fold_hash{}(key)&mask;
    while (slots[i] != 0 &&
           !tolvane_rules::same_folded(key_of(step_at(w, slots[i] - 1)), key)) {
      i = (i + 1) & mask;
    }
    return i;
  };
  size_t keys = 0;
  for (uint32_t k = 0; k < m.step_count; ++k) {
    const step st = step_at(w, k);
    if (st.kind != walk_step::read) {
      continue;
    }
    const size_t i = slot_in(table.get(), count, key_of(st));
    if (table[i] == 0) {
      table[i] = k + 1; // the key's first step
      ++keys;
    }
  }
  size_t fewer = 16;
  while (fewer * 2 < keys * 3) {
    fewer *= 2;
  }
  if (fewer * 8 <= count) {
    std::unique_ptr<uint32_t[], free_slots> small = empty_slots(fewer);
    for (size_t i = 0; i < count; ++i) {
      if (table[i] != 0) {
        const std::string_view key = key_of(step_at(w, table[i] - 1));
        small[slot_in(small.get(), fewer, key)] = table[i];
      }
    }
    table = std::move(small);
    count = fewer;
  }
  key_slots_.push_back({uint32_t(w), uint32_t(count), std::move(table)});
}

std::pair<size_t, size_t> resolver::first_of(size_t w, std::string_view key) {
  const walk_of_module &m = walks_[w];
  const auto slots =
      std::partition_point(key_slots_.begin(), key_slots_.end(),
                           [w](const key_slots &x) { return x.walk < w; });
  if (slots != key_slots_.end() && slots->walk == w) {
    const uint32_t *first = slots->slots.get();
    const size_t mask = slots->count - 1;
    for (size_t i = tolvane_rules::fold_hash{}(key)&mask; first[i] != 0;
         i = (i + 1) & mask) {
      if (tolvane_rules::same_folded(key_of(step_at(w, first[i] - 1)), key)) {
        return {w, first[i] - 1};
      }
    }
  } else {
    for (size_t k = 0; k < m.step_count; ++k) {
      const step st = step_at(w, k);
      if (st.kind == walk_step::read &&
          tolvane_rules::same_folded(key_of(st), key)) {
        return {w, k};
      }
    }
  }
  // On through the walks it met, each from where it met it.
  for (size_t at = m.met_walk, from = m.met_step; at != UINT32_MAX;) {
    const walk_of_module &o = walks_[at];
    const key_map &every = every_.at(uint32_t(at));
    const auto steps = every.find(key);
    if (steps != every.end()) {
      const auto k =
          std::lower_bound(steps->second.begin(), steps->second.end(), from);
      if (k != steps->second.end()) {
        return {at, *k};
      }
    }
    from = o.met_step;
    at = o.met_walk;
  }
  return {none, 0};
}

std::pair<size_t, size_t> resolver::accepted(std::string_view module) {
  if (module.find_first_of(" \t\r\n{") == std::string_view::npos) {
    const auto found = index_.find(module);
    return found.found ? std::make_pair(found.name_begin, found.brace)
                       : std::make_pair(none, none);
  }
  // A name that no header of the index holds: searched for as a lookup
  // searches, once where that meets many lines.
  const auto known = searched_.find(std::string(module));
  if (known != searched_.end()) {
    return known->second;
  }
  std::pair<size_t, size_t> header{none, none};
  if (module.find('\n') == std::string_view::npos) {
    // Each name would search the whole text again.
    if (!lines_) {
      lines_.emplace(t_);
    }
    size_t met = 0;
    header = lines_->accepted(module, &met);
    constexpr size_t few_lines = 8;
    if (met <= few_lines) {
      return header; // found again as fast as kept
    }
  } else {
    tolvane_rules::search(t_, module, [&](const tolvane_rules::search_step &s) {
      if (s.kind == tolvane_rules::search_step::accepted) {
        header = {s.candidate, s.at};
      }
    });
  }
  searched_.emplace(std::string(module), header);
  return header;
}

resolver::detail resolver::look(std::string_view module, std::string_view key,
                                bool with_value) {
  detail d;
  d.c = {std::string(module), std::string(key), std::nullopt, ""};
  size_t brace = none;
  std::tie(d.name_begin, brace) = accepted(module);
  if (d.name_begin == none) {
    d.c.message = module_error_line();
    return d;
  }
  const size_t w = walk_of(brace);
  d.brace = walks_[w].brace;
  if (walks_[w].close == UINT32_MAX) {
    d.c.message = module_error_line();
    return d;
  }
  d.close = walks_[w].close;
  const auto [at, k] = first_of(w, key);
  if (at != none) {
    const step s = step_at(at, k);
    d.entry = s.begin;
    if (!with_value) {
      return d;
    }
    tolvane_rules::pretreated v =
        values_.value(s.value_begin, s.value_end, false);
    d.c.value = std::move(v.value);
    d.c.more = v.more;
    d.c.value_begin = s.value_begin;
    d.c.value_end = s.value_end;
  }
  return d;
}

size_t resolver::read_behind(size_t w, size_t from) {
  const size_t count = walks_[w].step_count;
  if (w == 0) { // another short body's on the next use: not kept
    size_t k = from;
    while (k < count && step_at(w, k).kind != walk_step::read) {
      ++k;
    }
    return k;
  }
  // Many modules' walks meet one walk on its way to its next read: the
  // stretches passed are kept, each as its first step and the read behind
  // it, so that no step is passed twice and a stretch costs one entry.
  const auto key = [w](size_t k) { return uint64_t(w) << 32 | k; };
  auto next = reads_behind_.upper_bound(key(from));
  if (next != reads_behind_.begin()) {
    const auto before = std::prev(next);
    if (before->first >> 32 == w && from <= before->second) {
      return before->second; // inside a stretch passed
    }
  }
  const size_t stop = next != reads_behind_.end() && next->first >> 32 == w
                          ? size_t(uint32_t(next->first))
                          : count;
  size_t k = from;
  while (k < stop && step_at(w, k).kind != walk_step::read) {
    ++k;
  }
  if (k == stop && stop < count) { // the next stretch's start: joined
    k = next->second;
    reads_behind_.erase(next);
  }
  reads_behind_.emplace(key(from), uint32_t(k));
  return k;
}

std::string resolver::lookups_tag(std::string_view module) {
  const size_t brace = accepted(module).second;
  if (brace == none) {
    return "no module";
  }
  const auto known = tags_.find(brace);
  if (known != tags_.end()) {
    return known->second;
  }
  const size_t w = walk_of(brace);
  std::string tag = walks_[w].close == UINT32_MAX ? "no module" : "no reads";
  // A walk that reads nothing before it meets another reads as that one
  // from where it met it: the first read there tells them apart.
  const size_t first = walks_[w].close == UINT32_MAX ? UINT32_MAX : w;
  for (size_t at = first, from = 0; at != UINT32_MAX;) {
    const walk_of_module &m = walks_[at];
    const size_t k = read_behind(at, from);
    if (k < m.step_count) {
      // Walk 0's steps are another short body's on the next use.
      tag = at == 0 ? "body " + std::to_string(brace)
                    : "walk " + std::to_string(at) + " " + std::to_string(k);
      break;
    }
    from = m.met_step;
    at = m.met_walk;
  }
  tags_.emplace(brace, tag);
  return tag;
}

bool gives_value(std::string_view t, const claim &c, std::string_view value) {
  return c.value && tolvane_rules::value_is(t, c.value_begin, c.value_end,
                                            *c.value, c.more, value);
}

claim resolver::lookup(std::string_view module, std::string_view key) {
  return look(module, key).c;
}

std::optional<size_t> resolver::first_read(size_t brace, std::string_view key) {
  const uint32_t w = walk_by_brace_.find(
      uint32_t(brace), [this](uint32_t n) { return walks_[n].brace; });
  if (w == UINT32_MAX) {
    return std::nullopt;
  }
  const auto [at, k] = first_of(w, key);
  return at == none ? none : size_t(step_at(at, k).begin);
}

size_t resolver::step_behind(size_t w, size_t from, size_t pos) const {
  size_t lo = from;
  size_t hi = walks_[w].step_count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (pos < size_t(step_at(w, mid).begin)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

std::optional<resolver::step> resolver::step_before(size_t brace, size_t pos) {
  std::optional<step> last;
  // Its own steps, then those of the walks it met, each from where it met.
  for (size_t at = walk_of(brace), from = 0; at != UINT32_MAX;) {
    const walk_of_module &m = walks_[at];
    const size_t lo = step_behind(at, from, pos);
    if (lo != from) {
      last = step_at(at, lo - 1);
    }
    if (lo != m.step_count) {
      return last;
    }
    from = m.met_step;
    at = m.met_walk;
  }
  return last;
}

walk_step resolver::whole_step(const step &s, size_t close) const {
  walk_step out;
  out.kind = s.kind;
  tolvane_rules::entry &e = out.e;
  e.begin = s.begin;
  if (s.kind == walk_step::no_equals) {
    e.line_end = s.value_end; // kept there: such a line has no value
    return out;
  }
  const size_t lf = t_.substr(0, close).find('\n', s.begin);
  e.line_end = lf == none ? close : lf;
  e.key_end = s.key_end;
  e.equals = t_.find('=', s.key_end); // only blanks stand in front of it
  e.value_begin = s.value_begin;
  e.value_end = s.value_end;
  if (s.kind == walk_step::blank_to_end) {
    return out;
  }
  // An opening quote stands right in front of the value, and a closing
  // pair's '"' where it ends; a ';' or the '}' ends any other.
  e.quoted = t_[s.value_begin - 1] == '"';
  e.closed = e.quoted && t_[s.value_end] == '"';
  if (s.kind == walk_step::skipped) {
    out.semicolon = s.value_end;
  } else if (s.value_end != close) {
    e.terminator = s.value_end;
  }
  return out;
}

bool resolver::each_step(size_t brace, size_t close, size_t first_line,
                         const step_fn &visit,
                         tolvane_rules::walk_searches *searches) {
  const uint32_t w = walk_by_brace_.find(
      uint32_t(brace), [this](uint32_t n) { return walks_[n].brace; });
  if (w == UINT32_MAX || walks_[w].close != close) {
    return tolvane_rules::walk(t_, brace + 1, close, first_line, visit,
                               searches)
        .stopped;
  }
  size_t line = first_line;
  size_t counted = brace + 1; // `line` is the line of `counted`
  // Its own steps, then those of the walks it met, each from where it met;
  // `visit` may ask for claims, which add walks behind these.
  for (size_t at = w, from = 0; at != UINT32_MAX;) {
    for (size_t k = from; k < walks_[at].step_count; ++k) {
      walk_step s = whole_step(step_at(at, k), close);
      if (first_line != tolvane_rules::lines_not_counted) {
        line +=
            size_t(std::count(t_.begin() + std::ptrdiff_t(counted),
                              t_.begin() + std::ptrdiff_t(s.e.begin), '\n'));
        counted = s.e.begin;
      }
      s.e.line = line;
      if (visit(s)) {
        return true;
      }
    }
    from = walks_[at].met_step;
    at = walks_[at].met_walk;
  }
  return false;
}

std::string module_error_line() {
  // Made once: strerror takes a lock, and every claim of a module that a
  // lookup does not find asks for it.
  static const std::string line =
      std::string(tolvane_format::read_module_error_message) + ": " +
      std::strerror(0);
  return line;
}

// --- JSON
// ----------------------------------------------------------------------

namespace {

// A JSON string of valid UTF-8 `s`.
std::string json_string(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20 || byte == 0x7F) {
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 15];
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

std::string base64(std::string_view s) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 3) {
    uint32_t n = uint32_t(static_cast<unsigned char>(s[i])) << 16;
    if (i + 1 < s.size()) {
      n |= uint32_t(static_cast<unsigned char>(s[i + 1])) << 8;
    }
    if (i + 2 < s.size()) {
      n |= uint32_t(static_cast<unsigned char>(s[i + 2]));
    }
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < s.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < s.size() ? digits[n & 63] : '=';
  }
  return out;
}

// `"name": "..."`, or `"name_base64": "..."` for bytes that are not UTF-8.
std::string json_field(const char *name, std::string_view bytes) {
  if (tolvane_show::valid_utf8(bytes)) {
    return json_string(name) + ": " + json_string(bytes);
  }
  return json_string(std::string(name) + "_base64") + ": " +
         json_string(base64(bytes));
}

std::string json_place(const place &p) {
  return "\"line\": " + std::to_string(p.line) +
         ", \"column\": " + std::to_string(p.column);
}

} // namespace

std::string json_object(const std::string &file_name, const warning &w) {
  std::string out = "{" + json_field("file", file_name) + ", " +
                    json_place(w.at) + ", \"end\": {" + json_place(w.end) +
                    "}, \"name\": " + json_string(w.name) +
                    ", \"message\": " + json_string(w.message) +
                    ", \"notes\": [";
  for (size_t i = 0; i < w.notes.size(); ++i) {
    out += std::string(i > 0 ? ", " : "") + "{" + json_place(w.notes[i].at) +
           ", \"message\": " + json_string(w.notes[i].message) + "}";
  }
  out += "], \"claims\": [";
  const size_t shown = std::min(w.claims.size(), claims_kept);
  for (size_t i = 0; i < shown; ++i) {
    const claim &c = w.claims[i];
    out += std::string(i > 0 ? ", " : "") + "{" +
           json_field("module", c.module) + ", " + json_field("key", c.key) +
           ", ";
    if (c.value && c.more > 0) {
      // A long value's first bytes, where a character ends, and its length.
      std::string_view head = *c.value;
      for (size_t drop = 1;
           drop <= 3 && drop < head.size() && !tolvane_show::valid_utf8(head);
           ++drop) {
        const std::string_view shorter =
            std::string_view(*c.value).substr(0, c.value->size() - drop);
        if (tolvane_show::valid_utf8(shorter)) {
          head = shorter;
        }
      }
      out += json_field("value_prefix", head) +
             ", \"value_length\": " + std::to_string(c.length());
    } else if (c.value) {
      out += json_field("value", *c.value);
    } else {
      out += "\"value\": null";
      if (!c.message.empty()) {
        out += ", \"message\": " + json_string(c.message);
      }
    }
    out += "}";
  }
  out += "]";
  if (w.more_claims || w.claims.size() > shown) {
    out += ", \"more_claims\": true";
  }
  if (!w.sure_fix.empty()) {
    out += ", \"fix\": [";
    for (size_t i = 0; i < w.sure_fix.size(); ++i) {
      const warning::fix_edit &e = w.sure_fix[i];
      out += std::string(i > 0 ? ", " : "") +
             "{\"start\": " + std::to_string(e.start) +
             ", \"end\": " + std::to_string(e.end) + ", " + json_place(e.at) +
             ", \"end_line\": " + std::to_string(e.to.line) +
             ", \"end_column\": " + std::to_string(e.to.column) + ", " +
             json_field("text", e.text) + "}";
    }
    out += "]";
  }
  return out + "}";
}

} // namespace tolvane_check
