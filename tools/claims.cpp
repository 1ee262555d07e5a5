// The claims of tolvane-check's warnings, found by the rules of a lookup, and
// their JSON.

#include "claims.h"

#include "show.h"
#include "tolvane/format.h"

#include <algorithm>
#include <cstring>

namespace tolvane_check {

using tolvane_rules::none;
using tolvane_rules::walk_step;

resolver::resolver(std::string_view text,
                   const tolvane_rules::module_index &index)
    : t_(text), index_(index) {
  for (size_t p = t_.find('}'); p != none; p = t_.find('}', p + 1)) {
    closes_.push_back(uint32_t(p));
  }
}

size_t resolver::close_at(size_t pos) const {
  const auto at = std::lower_bound(closes_.begin(), closes_.end(), pos);
  return at == closes_.end() ? none : size_t(*at);
}

const resolver::keys_of_module &resolver::keys_of(size_t name_begin,
                                                  size_t name_length) {
  const auto known = modules_.find(name_begin);
  if (known != modules_.end()) {
    return known->second;
  }
  keys_of_module &m = modules_[name_begin];
  // The '{' behind the name, past white space.
  size_t brace = name_begin + name_length;
  while (brace < t_.size() && t_[brace] != '{') {
    ++brace;
  }
  m.brace = brace;
  m.close = close_at(brace + 1);
  if (m.close == none) {
    return m;
  }
  m.body = true;
  tolvane_rules::walk(t_, brace + 1, m.close, 1, [&](const walk_step &s) {
    const uint32_t number = uint32_t(m.steps.size());
    m.steps.push_back({uint32_t(s.e.begin),
                       uint32_t(s.kind == walk_step::no_equals ? s.e.line_end
                                                               : s.e.value_end),
                       s.kind});
    m.value_begin.push_back(uint32_t(s.e.value_begin));
    if (s.kind == walk_step::read) {
      const std::string_view key =
          t_.substr(s.e.begin, s.e.key_end - s.e.begin);
      m.first.emplace(key, number);
    }
    return false;
  });
  return m;
}

size_t resolver::accepted(std::string_view module) {
  if (module.find_first_of(" \t\r\n{") == std::string_view::npos) {
    const auto found = index_.find(module);
    return found.found ? found.name_begin : none;
  }
  // A name that no header of the index holds: searched for as a lookup
  // searches, once.
  const auto known = searched_.find(std::string(module));
  if (known != searched_.end()) {
    return known->second;
  }
  size_t candidate = none;
  tolvane_rules::search(t_, module, [&](const tolvane_rules::search_step &s) {
    if (s.kind == tolvane_rules::search_step::accepted) {
      candidate = s.candidate;
    }
  });
  searched_.emplace(std::string(module), candidate);
  return candidate;
}

resolver::detail resolver::look(std::string_view module, std::string_view key) {
  detail d;
  d.c = {std::string(module), std::string(key), std::nullopt, ""};
  d.name_begin = accepted(module);
  if (d.name_begin == none) {
    d.c.message = module_error_line();
    return d;
  }
  const keys_of_module &m = keys_of(d.name_begin, module.size());
  d.brace = m.brace;
  d.close = m.close;
  if (!m.body) {
    d.c.message = module_error_line();
    return d;
  }
  const auto entry = m.first.find(key);
  if (entry != m.first.end()) {
    const step &s = m.steps[entry->second];
    d.entry = s.begin;
    d.c.value =
        tolvane_rules::pretreat(t_, m.value_begin[entry->second], s.value_end);
  }
  return d;
}

claim resolver::lookup(std::string_view module, std::string_view key) {
  return look(module, key).c;
}

const resolver::step *resolver::step_before(size_t name_begin, size_t pos) {
  const keys_of_module &m = keys_of(name_begin, 0);
  const auto after = std::upper_bound(
      m.steps.begin(), m.steps.end(), pos,
      [](size_t p, const step &s) { return p < size_t(s.begin); });
  return after == m.steps.begin() ? nullptr : &*(after - 1);
}

std::string module_error_line() {
  return std::string(tolvane_format::read_module_error_message) + ": " +
         std::strerror(0);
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
  for (size_t i = 0; i < w.claims.size(); ++i) {
    const claim &c = w.claims[i];
    out += std::string(i > 0 ? ", " : "") + "{" +
           json_field("module", c.module) + ", " + json_field("key", c.key) +
           ", ";
    if (c.value) {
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
