// The candidates of the fixes: for a module that a lookup does not find
// and for an entry that it reads otherwise than shown, the edits a careful
// person would make, and the cheap tests that spare a proof.

#include "fix_internal.h"

#include "edit.h"

#include <algorithm>
#include <utility>

namespace tolvane_fix {

namespace {

const char byte_order_mark_bytes[] = "\xEF\xBB\xBF";

size_t line_start(std::string_view t, size_t pos) {
  const size_t lf = pos == 0 ? none : t.rfind('\n', pos - 1);
  return lf == none ? 0 : lf + 1;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

bool all_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), blank);
}

// The line end the file uses on the line at `pos`: "\r\n" or "\n".
std::string line_end_at(std::string_view t, size_t pos) {
  const size_t lf = t.find('\n', pos);
  return lf != none && lf > 0 && t[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The comments between a module's name and its '{', moved above the name.
std::optional<fix> comment_above(const readings &r, const ap::module &m) {
  const std::string_view t = r.text;
  const size_t from = m.name_span.end;
  const size_t brace = m.brace;
  const size_t begin = line_start(t, m.name_span.begin);
  const std::string_view indent = t.substr(begin, m.name_span.begin - begin);
  if (brace == none || !all_blank(indent)) {
    return std::nullopt;
  }
  const std::string nl = line_end_at(t, m.name_span.begin);
  std::string above;
  size_t at = from; // the text before it is comments and white space
  for (const ap::comment &c : r.shown.comments) {
    if (c.text.begin < from || c.text.end > brace) {
      continue;
    }
    if (t.substr(at, c.text.begin - at).find_first_not_of(" \t\r\n") !=
        std::string_view::npos) {
      return std::nullopt;
    }
    above += std::string(indent) +
             std::string(t.substr(c.text.begin, c.text.size())) + nl;
    at = c.text.end;
  }
  const std::string_view rest = t.substr(at, brace - at);
  if (above.empty() || rest.find_first_not_of(" \t\r\n") != none) {
    return std::nullopt;
  }
  std::string between = " ";
  if (t.substr(from, brace - from).find('\n') != none) {
    const size_t brace_begin = line_start(t, brace);
    const std::string_view brace_indent =
        t.substr(brace_begin, brace - brace_begin);
    between = nl + std::string(all_blank(brace_indent) ? brace_indent : "");
  }
  return fix{
      kind::comment_above, {{begin, begin, above}, {from, brace, between}}, {}};
}

} // namespace

void module_candidates(const readings &r, const ap::module &m,
                       std::vector<fix> &out) {
  const std::string_view t = r.text;
  if (r.shown.bom == 3 && t.substr(0, 3) == byte_order_mark_bytes) {
    out.push_back({kind::byte_order_mark, {{0, 3, ""}}, {}});
  }
  if (m.form == ap::habit::header_assign && m.brace != none) {
    out.push_back({kind::header_equals, {{m.name_span.end, m.brace, " "}}, {}});
  }
  if (std::optional<fix> f = comment_above(r, m)) {
    out.push_back(std::move(*f));
  }
}

void entry_candidates(const readings &r, const ap::entry &e,
                      const value_read *read, std::vector<fix> &out) {
  const std::string_view t = r.text;
  // A list that ends its line in ',' may go on on the next one, whatever
  // the apparent reading takes it for: its writer's meaning is not sure.
  if (!e.value.empty() && e.value.back() == ',') {
    return;
  }
  const size_t key = e.key_span.begin;
  const size_t begin = line_start(t, key);
  if (!all_blank(t.substr(begin, key - begin))) {
    size_t before = key;
    while (before > begin && blank(t[before - 1])) {
      --before;
    }
    size_t indent = begin;
    while (indent < key && blank(t[indent])) {
      ++indent;
    }
    out.push_back(
        {kind::own_line,
         {{before, key,
           line_end_at(t, key) + std::string(t.substr(begin, indent - begin))}},
         {}});
  }
  const size_t end = e.value_span.end;
  if (e.terminator == none && e.why == ap::doubt::none) {
    if (e.quote == 0) {
      out.push_back({kind::semicolon, {{end, end, ";"}}, {}});
    } else if (end < t.size() && t[end] == e.quote) {
      out.push_back({kind::semicolon, {{end + 1, end + 1, ";"}}, {}});
    }
  }
  if (read != nullptr && read->value.find('\r') != std::string::npos) {
    fix f{kind::carriage_return, {}, {}};
    for (size_t p = read->begin; p + 1 < read->end; ++p) {
      if (t[p] == '\r' && t[p + 1] == '\n') {
        f.edits.push_back({p, p + 1, ""});
      }
    }
    if (!f.edits.empty()) {
      out.push_back(std::move(f));
    }
  }
  const tolvane_edit::written_value w = tolvane_edit::write_value(e.value);
  if (!w.refusal.empty()) {
    return;
  }
  const bool closed = e.quote != 0 && end < t.size() && t[end] == e.quote;
  const size_t from =
      e.quote != 0 ? e.value_span.begin - 1 : e.value_span.begin;
  const size_t to =
      e.terminator != none ? e.terminator + 1 : (closed ? end + 1 : end);
  const std::string text = (w.quoted ? "\"" + w.text + "\"" : w.text) + ";";
  if (t.substr(from, to - from) != text) {
    out.push_back({kind::rewrite_value, {{from, to, text}}, {}});
  }
}

namespace {

// The first fix of every entry of the module `module` of `r` whose lookup
// gives otherwise than shown, together, with the offsets of `r`, and the
// lookups they fix.
fix entry_fixes(const readings &r, size_t module) {
  fix all;
  std::vector<edit> &edits = all.edits;
  const std::string &name = r.shown.modules[module].name;
  if (!r.has_body(name)) {
    return all;
  }
  size_t end = 0;
  for (const ap::entry &e : r.shown.entries) {
    if (e.module != module || e.why != ap::doubt::none ||
        gives(r, pair_of(r.shown.modules[module].name, e.key)) == e.value) {
      continue;
    }
    std::vector<fix> options;
    entry_candidates(r, e, r.read_of(name, e.key), options);
    if (!options.empty() && options[0].edits.front().start >= end) {
      edits.insert(edits.end(), options[0].edits.begin(),
                   options[0].edits.end());
      end = edits.back().end;
      all.fixes.push_back({name, e.key, e.value});
    }
  }
  return all;
}

} // namespace

long growth(const fix &f) {
  long g = 0;
  for (const edit &e : f.edits) {
    g += long(e.text.size()) - long(e.end - e.start);
  }
  return g;
}

namespace {

// `f` moved by `by` bytes.
fix moved(fix f, long by) {
  for (edit &e : f.edits) {
    e.start = size_t(long(e.start) + by);
    e.end = size_t(long(e.end) + by);
  }
  return f;
}

} // namespace

fix with_entries(const readings &r, size_t module, fix f) {
  const ap::module &m = r.shown.modules[module];
  if (m.close == none) {
    return f;
  }
  const size_t from =
      std::min(f.edits.front().start, line_start(r.text, m.name_span.begin));
  const size_t to = m.close + 1;
  const std::string_view own = r.text.substr(from, to - from);
  const readings next = read(apply_edits(own, moved(f, -long(from)).edits));
  if (next.shown.modules.empty()) {
    return f;
  }
  const long shift = growth(f);
  const size_t behind = f.edits.back().end;
  const fix entries = entry_fixes(next, 0);
  fix whole = f;
  for (const edit &e : entries.edits) {
    const long start = long(e.start) - shift + long(from);
    if (start < long(behind)) {
      return f; // the entries' fixes stand behind the header's
    }
    whole.edits.push_back(
        {size_t(start), size_t(long(e.end) - shift + long(from)), e.text});
  }
  whole.fixes.insert(whole.fixes.end(), entries.fixes.begin(),
                     entries.fixes.end());
  return whole;
}

bool holds_alone(const readings &r, const ap::entry &e, const std::string &name,
                 const fix &f) {
  const size_t from = e.lines.begin;
  const size_t to = e.lines.end;
  if (f.edits.front().start < from || f.edits.back().end > to ||
      name.find_first_of(" \t\r\n{}") != std::string::npos) {
    return true;
  }
  std::string own = name + " {\n";
  const long by = long(own.size()) - long(from);
  own.append(r.text.substr(from, to - from));
  if (own.back() != '\n') {
    own += '\n';
  }
  own += "}\n";
  const readings before = read(own);
  std::vector<lookup> changed;
  const std::optional<readings> after =
      prove(before, apply_edits(own, moved(f, by).edits), changed);
  return after && gives(*after, pair_of(name, e.key)) == e.value;
}

} // namespace tolvane_fix
