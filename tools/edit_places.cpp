// Where a change goes: the splices that set, add or remove an entry, in
// the layout that the file follows, and the notes where what a person sees
// is not what a lookup reads.

#include "edit_internal.h"

namespace tolvane_edit {

namespace {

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
      text, m.body_begin(), m.body_end(), tolvane_rules::lines_not_counted,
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

} // namespace

std::vector<splice> removals(std::string_view text,
                             const tolvane_rules::module &m,
                             std::string_view key, bool whole_lines) {
  std::vector<splice> out;
  for (const tolvane_rules::entry &e : m.entries) {
    if (!same_folded(text.substr(e.begin, e.key_end - e.begin), key)) {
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

namespace {

// The ways to remove the entries of the key: their text, then the whole
// lines they stand on, where that differs.
std::vector<way> ways_to_unset(std::string_view text,
                               const tolvane_rules::module &m,
                               std::string_view key) {
  std::vector<way> ways;
  ways.push_back({removals(text, m, key, false), {}});
  way whole{removals(text, m, key, true), {}};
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

// Why the value of `e` runs on, for a note.
std::string runs_on(std::string_view text, const tolvane_rules::module &m,
                    const tolvane_rules::entry &e) {
  return "the entry on " + line_name(text, e.begin) + " " +
         (e.quoted ? "opens a quote that does not close where it seems to"
                   : "has no ';' before the '}' on " +
                         line_name(text, m.body_end())) +
         ", so a lookup reads its value up to " +
         line_name(text, entry_end(text, m, e));
}

// Where the value of `e` runs on, what a person sees of the entry, where it
// ends otherwise: its value replaced there ends the entry where they see it
// end. None where it does not run on, or is not seen so.
std::optional<splice> seen_end(const tolvane_rules::entry &e,
                               const written_value &value, shown_text &shown) {
  if (e.terminator != none && (!e.quoted || e.closed)) {
    return std::nullopt;
  }
  const std::optional<tolvane_apparent::entry> a =
      shown.entry_at(e.begin, size_t(64) << 10);
  if (!a || a->why != tolvane_apparent::doubt::none ||
      !a->value_span.present()) {
    return std::nullopt;
  }
  splice s;
  const size_t quote = a->quote != 0 ? 1 : 0;
  s.begin = a->value_span.begin - quote;
  // Up to its ';', so that no blank before it joins the value.
  s.end = a->terminator != none ? a->terminator : a->value_span.end + quote;
  s.text =
      value.quoted || a->quote == '"' ? "\"" + value.text + "\"" : value.text;
  if (a->terminator == none) {
    s.text += ";";
  }
  if (s.begin < e.value_begin - (e.quoted ? 1 : 0)) {
    return std::nullopt;
  }
  return s;
}

// The ways to change the value of the entry `e` that a lookup reads: where
// it runs on, ended where it seems to end, then a new entry in front of it;
// its value replaced.
std::vector<way>
ways_to_replace(std::string_view text, const tolvane_rules::module &m,
                const tolvane_rules::entry &e, const std::string &line,
                const written_value &value, shown_text &shown) {
  std::vector<way> ways;
  const std::optional<splice> ended = seen_end(e, value, shown);
  if (ended) {
    ways.push_back(
        {{*ended}, {runs_on(text, m, e) + "; it now ends where it seems to"}});
  }
  if (ended || swallows_lines(text, m, e)) {
    // A new entry in front of it keeps the lines that it takes in.
    const std::string eol = line_end_of(text, &m);
    const size_t own = own_line_start(text, m, e.begin);
    splice s;
    s.begin = s.end = own != none ? own : e.begin;
    s.text = own != none
                 ? std::string(text.substr(own, e.begin - own)) + line + eol
                 : line + eol;
    ways.push_back(
        {{s},
         {runs_on(text, m, e) + "; the new entry stands before it, and the "
                                "old one still reads so (tolvane-check "
                                "names it)"}});
  }
  ways.push_back({{replacing_value(text, m, e, value)}, {}});
  return ways;
}

// A new module of the entry at the text's end, separated from the one
// before as the file separates its modules.
splice new_module(std::string_view text, const std::string &module,
                  const std::string &line) {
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
  s.text += (module.empty() ? "{" : module + " {") + eol +
            file_indentation(text) + line + eol + "}" + eol;
  return s;
}

} // namespace

std::vector<way> ways_to_change(std::string_view text, const request &asked,
                                const found_module &found,
                                const written_value &value, shown_text &shown) {
  const tolvane_rules::module &m = found.m;
  if (asked.unset) {
    return ways_to_unset(text, m, asked.key);
  }
  const std::string line = entry_line(asked.key, value);
  const tolvane_rules::entry *e = m.has_body() ? m.lookup(asked.key) : nullptr;
  if (e != nullptr) {
    return ways_to_replace(text, m, *e, line, value, shown);
  }
  std::vector<way> ways;
  if (m.has_body()) {
    const std::string indent =
        found.indents_counted ? found.indent : file_indentation(text);
    for (splice &s : new_entry_placements(text, m, indent, line)) {
      ways.push_back({{s}, {}});
    }
    return ways;
  }
  ways.push_back({{new_module(text, asked.module, line)}, {}});
  return ways;
}

namespace {

// An entry of the asked key that a person sees where a lookup does not
// read it.
struct seen_entry {
  size_t pos = none; // where its key begins
  std::string value;
  bool behind_bom = false; // its module's header stands behind a BOM
};

// The entry of `key` that a person sees in the body of `m`, read as a
// person reads it from its header up to the entry that a lookup reads;
// false where that is more than 1 MiB (not read so).
bool seen_in_body(std::string_view text, const tolvane_rules::module &m,
                  const tolvane_rules::entry *e, std::string_view key,
                  seen_entry &out) {
  const size_t from = line_start(text, m.brace);
  const size_t to = e != nullptr ? e->begin : m.body_end();
  if (to - from > (size_t(1) << 20)) {
    return false;
  }
  const tolvane_apparent::apparent_reading r =
      tolvane_apparent::read_apparent(text.substr(from, to - from));
  for (const tolvane_apparent::entry &x : r.entries) {
    if (x.why == tolvane_apparent::doubt::none && same_folded(x.key, key)) {
      out.pos = from + x.key_span.begin;
      out.value = x.value;
      break;
    }
  }
  return true;
}

// The entry that a person sees for the asked lookup beside another header
// of the name, the whole text read as a person reads it.
void seen_beside_header(const request &asked, const tolvane_rules::entry *e,
                        shown_text &shown, seen_entry &out) {
  const tolvane_apparent::apparent_reading *whole = &shown.reading();
  const tolvane_apparent::answer a = whole->look(asked.module, asked.key);
  if (a.kind == tolvane_apparent::shows::value && a.at != nullptr &&
      (e == nullptr || a.at->key_span.begin != e->begin)) {
    out.pos = a.at->key_span.begin;
    out.value = std::string(a.value);
    out.behind_bom = whole->bom > 0 && a.at->module != none &&
                     whole->modules[a.at->module].name_span.begin == whole->bom;
  }
}

// Why a lookup of the asked module does not read the entry seen.
std::string why_not_read(std::string_view text, const tolvane_rules::module &m,
                         const request &asked, const seen_entry &seen) {
  if (m.has_body() && m.body_begin() <= seen.pos && seen.pos < m.body_end()) {
    return passed_over(text, m, seen.pos);
  }
  if (m.has_body()) {
    return "it stands outside the body that a lookup of the module reads, "
           "from " +
           line_name(text, m.body_begin()) + " to the '}' on " +
           line_name(text, m.body_end());
  }
  if (seen.behind_bom) {
    return "a byte-order mark stands in front of its module's header, so a "
           "lookup does not find that header";
  }
  return "a lookup finds no header of module " + quoted_name(asked.module) +
         " (tolvane-check --explain shows why)";
}

} // namespace

std::string visible_elsewhere(std::string_view text, const request &asked,
                              const found_module &found,
                              const tolvane_rules::entry *e,
                              shown_text &shown) {
  const tolvane_rules::module &m = found.m;
  const size_t accepted = m.found ? line_start(text, m.brace) : none;
  // Another place where a person may see the key, in the body or anywhere
  // beside another header of the name.
  const auto key_seen = [&](bool in_body) {
    // In the body, the places that begin in it are searched alone.
    size_t from = 0;
    size_t to = text.size();
    if (in_body) {
      if (!m.has_body()) {
        return false;
      }
      from = m.body_begin();
      to = std::min(text.size(), m.body_end() + asked.key.size());
    }
    return find_folded(text.substr(from, to - from), asked.key,
                       [&](size_t place) {
                         const size_t at = from + place;
                         return (e == nullptr || at != e->begin) &&
                                key_like(text, at, asked.key.size()) &&
                                (!in_body || at < m.body_end());
                       });
  };
  const auto header_seen = [&] {
    return find_folded(text, asked.module, [&](size_t at) {
      return header_like(text, at, asked.module.size()) &&
             (accepted == none || line_start(text, at) != accepted);
    });
  };
  seen_entry seen;
  if (key_seen(true) && !seen_in_body(text, m, e, asked.key, seen)) {
    return "";
  }
  if (seen.pos == none && header_seen() && key_seen(false)) {
    seen_beside_header(asked, e, shown, seen);
  }
  if (seen.pos == none) {
    return "";
  }
  return line_name(text, seen.pos) + " shows key " + quoted_name(asked.key) +
         " of module " + quoted_name(asked.module) + " as " +
         quoted_name(seen.value) + ", but a lookup does not read that entry: " +
         why_not_read(text, m, asked, seen) +
         "; the change goes where a lookup reads";
}

} // namespace tolvane_edit
