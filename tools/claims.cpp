// The claims of tolvane-check's warnings, found by the rules of a lookup, and
// their JSON.

#include "claims.h"

#include "show.h"
#include "tolvane/format.h"

#include <algorithm>
#include <cstring>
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

size_t resolver::walk_again(size_t brace, size_t close) {
  walk_of_module &m = walks_[0];
  if (m.brace == brace) {
    return 0;
  }
  m.brace = brace;
  m.close = close;
  m.body = close != none;
  m.steps.clear();
  if (m.body) {
    tolvane_rules::walk(t_, brace + 1, close, 1, [&](const walk_step &s) {
      m.steps.push_back(step_of(s));
      return false;
    });
  }
  return 0;
}

size_t resolver::walk_of(size_t brace) {
  const size_t close = close_at(brace + 1);
  if (close == none || close - brace <= short_body) {
    return walk_again(brace, close);
  }
  const auto known = walk_by_brace_.find(brace);
  if (known != walk_by_brace_.end()) {
    return known->second;
  }
  const size_t number = walks_.size();
  walk_by_brace_.emplace(brace, number);
  walks_.emplace_back();
  walk_of_module &m = walks_.back();
  m.brace = brace;
  m.close = close;
  m.body = true;
  std::deque<step> steps;
  uint32_t met_walk = UINT32_MAX;
  uint32_t met_step = 0;
  // Only a body that holds a '{' may be another's that a walk meets: the
  // steps of one without are not kept.
  const bool shared = t_.substr(0, m.close).find('{', brace + 1) != none;
  // Walks of bodies that end at one '}' share their searches for ';'.
  tolvane_rules::walk_searches &searches =
      searches_.try_emplace(m.close, t_, m.close).first->second;
  tolvane_rules::walk(
      t_, brace + 1, m.close, 1,
      [&](const walk_step &s) {
        const auto other = stepped_.find(uint32_t(s.e.begin));
        if (other != stepped_.end()) {
          // From here on this walk is that one.
          met_walk = other->second.first;
          met_step = other->second.second;
          return true;
        }
        const uint32_t at = uint32_t(steps.size());
        if (shared) {
          stepped_.emplace(uint32_t(s.e.begin),
                           std::make_pair(uint32_t(number), at));
        }
        steps.push_back(step_of(s));
        return false;
      },
      &searches);
  walk_of_module &w = walks_[number];
  w.steps = std::move(steps);
  if (w.steps.size() > few_steps) {
    index_keys(w);
  }
  w.met_walk = met_walk;
  w.met_step = met_step;
  if (met_walk != UINT32_MAX && !walks_[met_walk].every) {
    walk_of_module &other = walks_[met_walk];
    other.every = std::make_unique<key_map>();
    for (uint32_t k = 0; k < other.steps.size(); ++k) {
      const step &st = other.steps[k];
      if (st.kind == walk_step::read) {
        (*other.every)[t_.substr(st.begin, st.key_end - st.begin)].push_back(k);
      }
    }
  }
  return number;
}

void resolver::index_keys(walk_of_module &w) const {
  size_t slots = 16;
  while (slots * 2 < w.steps.size() * 3) {
    slots *= 2;
  }
  w.first.assign(slots, 0);
  const size_t mask = slots - 1;
  for (uint32_t k = 0; k < w.steps.size(); ++k) {
    const step &st = w.steps[k];
    if (st.kind != walk_step::read) {
      continue;
    }
    const std::string_view key = t_.substr(st.begin, st.key_end - st.begin);
    size_t i = tolvane_rules::fold_hash{}(key)&mask;
    while (w.first[i] != 0 && !tolvane_rules::same_folded(
                                  t_.substr(w.steps[w.first[i] - 1].begin,
                                            w.steps[w.first[i] - 1].key_end -
                                                w.steps[w.first[i] - 1].begin),
                                  key)) {
      i = (i + 1) & mask;
    }
    if (w.first[i] == 0) {
      w.first[i] = k + 1; // the key's first step
    }
  }
}

std::pair<size_t, size_t> resolver::first_of(size_t w, std::string_view key) {
  const walk_of_module &m = walks_[w];
  if (!m.first.empty()) {
    const size_t mask = m.first.size() - 1;
    for (size_t i = tolvane_rules::fold_hash{}(key)&mask; m.first[i] != 0;
         i = (i + 1) & mask) {
      const step &st = m.steps[m.first[i] - 1];
      if (tolvane_rules::same_folded(t_.substr(st.begin, st.key_end - st.begin),
                                     key)) {
        return {w, m.first[i] - 1};
      }
    }
  } else {
    for (size_t k = 0; k < m.steps.size(); ++k) {
      const step &st = m.steps[k];
      if (st.kind == walk_step::read &&
          tolvane_rules::same_folded(t_.substr(st.begin, st.key_end - st.begin),
                                     key)) {
        return {w, k};
      }
    }
  }
  // On through the walks it met, each from where it met it.
  for (size_t at = m.met_walk, from = m.met_step; at != UINT32_MAX;) {
    const walk_of_module &o = walks_[at];
    const auto every = o.every->find(key);
    if (every != o.every->end()) {
      const auto k =
          std::lower_bound(every->second.begin(), every->second.end(), from);
      if (k != every->second.end()) {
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
  d.close = walks_[w].close;
  if (!walks_[w].body) {
    d.c.message = module_error_line();
    return d;
  }
  const auto [at, k] = first_of(w, key);
  if (at != none) {
    const step &s = walks_[at].steps[k];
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

bool gives_value(std::string_view t, const claim &c, std::string_view value) {
  return c.value && tolvane_rules::value_is(t, c.value_begin, c.value_end,
                                            *c.value, c.more, value);
}

claim resolver::lookup(std::string_view module, std::string_view key) {
  return look(module, key).c;
}

const resolver::step *resolver::step_before(size_t brace, size_t pos) {
  const step *last = nullptr;
  // Its own steps, then those of the walks it met, each from where it met.
  for (size_t at = walk_of(brace), from = 0; at != UINT32_MAX;) {
    const walk_of_module &m = walks_[at];
    const auto begin = m.steps.begin() + std::ptrdiff_t(from);
    const auto behind = std::upper_bound(
        begin, m.steps.end(), pos,
        [](size_t p, const step &s) { return p < size_t(s.begin); });
    if (behind != begin) {
      last = &*(behind - 1);
    }
    if (behind != m.steps.end()) {
      return last;
    }
    from = m.met_step;
    at = m.met_walk;
  }
  return last;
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
