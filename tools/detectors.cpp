// The detectors of tolvane-check, one function each, and their table: each
// is given what it sees at one place (the file, a header, a line outside
// every body, a step of a walk, an entry that the text shows) and says what
// a lookup does there, with the lookups it speaks of as claims.

#include "check_scope.h"

#include "edit.h"

#include <cstring>

namespace tolvane_check {
namespace detail {

std::string step_scope::key() const {
  return quoted(body.file.t, e().begin, e().key_end);
}

// The lines in [from, to) of `t` behind the first one that hold '=', named
// by line and key; their number in `count`.
std::string entries_taken_in(const file_scope &f, size_t from, size_t to,
                             size_t &count) {
  const std::string_view t = f.t;
  std::string items;
  count = 0;
  size_t lf = t.substr(0, to).find('\n', from);
  while (lf != none) {
    const size_t p = skip_blanks(t, lf + 1, to);
    const size_t end = line_end_of(t, p, to);
    const size_t eq = t.substr(0, end).find('=', p);
    if (eq != none && p < end && !comment_like(t, p, end)) {
      if (count < 5) {
        size_t key_end = eq;
        while (key_end > p && is_blank(t[key_end - 1])) {
          --key_end;
        }
        items += (count > 0 ? ", " : "") + std::to_string(f.lines.line(p)) +
                 " (" + quoted(t, p, key_end) + ")";
      }
      ++count;
    }
    lf = end < to ? end : none;
  }
  if (count > 5) {
    items += " and " + std::to_string(count - 5) + " more";
  }
  return (count == 1 ? "the entry on line " : "the entries on lines ") + items;
}

// True when the value of a step ran to the body's end and took in lines
// that hold '=': no-terminator or unclosed-quote speaks for it then.
bool takes_in_entries(const step_scope &s) {
  if (s.e().terminator != none) {
    return false;
  }
  size_t count = 0;
  entries_taken_in(s.body.file, s.e().value_begin, s.e().value_end, count);
  return count > 0;
}

// "the value of 'k' is '...'".
std::string value_is(const step_scope &s) {
  return "the value of " + s.key() + " is " + quoted(s.value.value);
}

// What the lookup of `c` gives, for a message.
std::string gives(const claim &c) {
  if (c.value) {
    return "gives " + quoted(*c.value);
  }
  if (!c.message.empty()) {
    return "gives " + module_error();
  }
  return "gives no value";
}

// "a lookup of 'k' in 'm' gives ...".
std::string lookup_gives(const claim &c) {
  return "a lookup of " + quoted(c.key) + " in " + quoted(c.module) + " " +
         gives(c);
}

// The key of the first entry that a lookup would read in the text [begin,
// end) as a body; "" when it reads none.
std::string first_key(std::string_view t, size_t begin, size_t end) {
  std::string key;
  tolvane_rules::walk(t, begin, end, 1, [&](const walk_step &st) {
    if (st.kind != walk_step::read) {
      return false;
    }
    key = std::string(t.substr(st.e.begin, st.e.key_end - st.e.begin));
    return true;
  });
  return key;
}

// The lookup of the module `name` for the first key of the text behind the
// '{' at `brace` up to the next '}' (or the text's end).
claim module_claim(const file_scope &f, std::string_view name, size_t brace) {
  const size_t close = f.claims.close_at(brace + 1);
  return f.claims.lookup(
      name, first_key(f.t, brace + 1, close == none ? f.t.size() : close));
}

// The lookups of the module `name` for every key of the text behind the '{'
// at `brace` up to the next '}' (or the text's end), each once; the empty
// key's alone when that text holds none.
std::vector<claim> module_claims(const file_scope &f, std::string_view name,
                                 size_t brace) {
  const size_t close = f.claims.close_at(brace + 1);
  std::vector<claim> out;
  std::unordered_set<std::string_view, fold_hash, tolvane_rules::fold_equal>
      keys;
  tolvane_rules::walk(f.t, brace + 1, close == none ? f.t.size() : close, 1,
                      [&](const walk_step &st) {
                        const std::string_view key =
                            f.t.substr(st.e.begin, st.e.key_end - st.e.begin);
                        if (st.kind == walk_step::read &&
                            keys.insert(key).second) {
                          out.push_back(f.claims.lookup(name, key));
                        }
                        return false;
                      });
  // And every key that the text shows there, read or not.
  const size_t end = close == none ? f.t.size() : close;
  const auto &shown = f.shown.entries;
  for (auto e = std::lower_bound(
           shown.begin(), shown.end(), brace,
           [](const auto &x, size_t p) { return x.key_span.begin < p; });
       e != shown.end() && e->key_span.begin < end; ++e) {
    if (keys.insert(f.t.substr(e->key_span.begin, e->key_span.size())).second) {
      out.push_back(f.claims.lookup(name, e->key));
    }
  }
  if (out.empty()) {
    out.push_back(f.claims.lookup(name, ""));
  }
  return out;
}

// The lookup of `key` in the module of the walk.
claim key_claim(const step_scope &s, std::string_view key) {
  return s.body.file.claims.lookup(s.body.m.name, key);
}

// The lookup of the key of the step's entry.
claim entry_claim(const step_scope &s) {
  const std::string_view t = s.body.file.t;
  const std::string_view key =
      t.substr(s.e().begin, s.e().key_end - s.e().begin);
  if (s.step.kind == walk_step::read && s.first_at == none) {
    return {s.body.m.name, std::string(key), s.value.value, ""};
  }
  return key_claim(s, key);
}

// The key of the first line of [from, to) of `t` behind the first one that
// holds '=' and does not read like a comment, and where that line's entry
// begins; none when no such line is there.
std::optional<std::pair<std::string_view, size_t>>
entry_line_after(std::string_view t, size_t from, size_t to) {
  size_t lf = t.substr(0, to).find('\n', from);
  while (lf != none) {
    const size_t p = skip_blanks(t, lf + 1, to);
    const size_t end = line_end_of(t, p, to);
    const size_t eq = t.substr(0, end).find('=', p);
    if (eq != none && p < end && !comment_like(t, p, end)) {
      size_t key_end = eq;
      while (key_end > p && is_blank(t[key_end - 1])) {
        --key_end;
      }
      return std::make_pair(t.substr(p, key_end - p), p);
    }
    lf = end < to ? end : none;
  }
  return std::nullopt;
}

// The lookup in the walk's module of the key of entry_line_after; where
// that line begins in `at`, when given.
std::optional<claim> taken_in_claim(const step_scope &s, size_t from, size_t to,
                                    size_t *at = nullptr) {
  const auto line = entry_line_after(s.body.file.t, from, to);
  if (!line) {
    return std::nullopt;
  }
  if (at != nullptr) {
    *at = line->second;
  }
  return key_claim(s, line->first);
}

// The comment of the text that holds `pos`, or null.
const tolvane_apparent::comment *comment_at(const file_scope &f, size_t pos) {
  const auto &c = f.shown.comments;
  const auto after =
      std::upper_bound(c.begin(), c.end(), pos, [](size_t p, const auto &x) {
        return p < x.text.begin;
      });
  if (after == c.begin() || (after - 1)->text.end <= pos) {
    return nullptr;
  }
  return &*(after - 1);
}

// The entry that the text shows with its key at `pos`, or null.
const tolvane_apparent::entry *shown_entry_at(const file_scope &f, size_t pos) {
  const auto &all = f.shown.entries;
  const auto at = std::lower_bound(
      all.begin(), all.end(), pos,
      [](const auto &e, size_t p) { return e.key_span.begin < p; });
  return at != all.end() && at->key_span.begin == pos ? &*at : nullptr;
}

// True when both readings of the entry at `begin`, with `fix` applied, give
// what the text then shows for each of `keys`: the entry's lines alone in a
// module of their own, so that the cost is the entry's.
bool fix_holds(const file_scope &f, size_t begin, const warning::edit &fix,
               const std::vector<std::string> &keys) {
  const std::string_view t = f.t;
  if (fix.begin < begin || f.shown.why != tolvane_apparent::doubt::none) {
    return false;
  }
  const size_t end = std::min(t.find('\n', fix.end), t.size());
  const std::string mini =
      "m {\n" + std::string(t.substr(begin, fix.begin - begin)) + fix.text +
      std::string(t.substr(fix.end, end - fix.end)) + "\n}\n";
  const tolvane_apparent::apparent_reading shown =
      tolvane_apparent::read_apparent(mini);
  const tolvane_rules::reading read = tolvane_rules::read_text(mini);
  const tolvane_rules::module *m = read.find("m");
  for (const std::string &key : keys) {
    const tolvane_apparent::answer a = shown.look("m", key);
    const tolvane_rules::entry *e = m == nullptr ? nullptr : m->lookup(key);
    // A value that runs on beyond the lines taken may read otherwise whole.
    if (a.kind != tolvane_apparent::shows::value || e == nullptr ||
        e->terminator == none || e->value != a.value) {
      return false;
    }
  }
  return true;
}

// The entry that the text shows at `pos` written so that a lookup reads the
// value the text shows: none where the text claims no value there, or no
// text reads back as it.
std::optional<warning::edit> entry_fix(const file_scope &f, size_t pos,
                                       std::string_view module,
                                       bool slashes = false) {
  const tolvane_apparent::entry *e = shown_entry_at(f, pos);
  // In the module that the lookup reads it in.
  if (e == nullptr || e->module == none ||
      !same_folded(f.shown.modules[e->module].name, module) ||
      e->why != tolvane_apparent::doubt::none ||
      f.shown.why != tolvane_apparent::doubt::none || e->whole.end == none ||
      e->whole.end > f.t.size()) {
    return std::nullopt;
  }
  std::string meant = e->value;
  // A line that ends in ',' goes on as a list does: the text does not say
  // where the value ends.
  if (!meant.empty() && meant.back() == ',') {
    return std::nullopt;
  }
  if (slashes) {
    std::replace(meant.begin(), meant.end(), '\\', '/');
  }
  const tolvane_edit::written_value v = tolvane_edit::write_value(meant);
  if (!v.refusal.empty() || !tolvane_edit::key_refusal(e->key).empty()) {
    return std::nullopt;
  }
  const std::string value = v.quoted ? "\"" + v.text + "\"" : v.text;
  const warning::edit fix{e->whole.begin, e->whole.end,
                          e->key + " = " + value + ";"};
  if (fix.text == f.t.substr(fix.begin, fix.end - fix.begin) ||
      !fix_holds(f, e->whole.begin, fix, {e->key})) {
    return std::nullopt;
  }
  return fix;
}

// Advice from `fix`: "write it as '...'", or "add ';' at the end of line N"
// where that is all it changes; else `otherwise`.
std::string advice(const file_scope &f, const std::optional<warning::edit> &fix,
                   const std::string &otherwise) {
  if (!fix) {
    return otherwise;
  }
  const std::string_view was = f.t.substr(fix->begin, fix->end - fix->begin);
  if (fix->text.size() == was.size() + 1 && fix->text.back() == ';' &&
      fix->text.compare(0, was.size(), was) == 0) {
    return "add ';' at the end of line " +
           std::to_string(f.lines.line(fix->end));
  }
  return "write it as " + quoted(fix->text, 120);
}

// --- Detectors over the whole file
// ---------------------------------------------

void byte_order_mark(const file_scope &f, const emit_fn &emit) {
  const std::string_view t = f.t;
  if (t.substr(0, 3) != "\xEF\xBB\xBF" || t.size() == 3 || is_white(t[3])) {
    return;
  }
  // Only a header behind the mark changes what a lookup finds.
  const auto [name_end, brace] = tolvane_rules::header_at(t, 0);
  if (brace == none) {
    return;
  }
  const std::string name(t.substr(3, name_end - 3));
  const std::vector<claim> claims = module_claims(f, name, brace);
  const claim &c = claims.front();
  emit({0,
        "the file begins with a byte-order mark (EF BB BF), which a lookup "
        "reads as text: the first module's name is the mark followed by " +
            quoted(name) + ", so " + lookup_gives(c) +
            "; save the file as UTF-8 without a byte-order mark",
        {},
        claims,
        name_end - 1});
}

// A NUL among the first bytes, or a mark of UTF-16 in front.
bool looks_utf16(const loaded &file) {
  const std::string_view b(file.bytes);
  if (b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF") {
    return true;
  }
  // ASCII text in UTF-16: every other byte of the first ones is a NUL.
  const auto nul_at = [&](size_t i) { return b[i] == '\0'; };
  return b.size() >= 4 &&
         ((!nul_at(0) && nul_at(1) && !nul_at(2) && nul_at(3)) ||
          (nul_at(0) && !nul_at(1) && nul_at(2) && !nul_at(3)));
}

// The first name in front of a '{' of a UTF-16 text whose characters are
// ASCII, and the first key behind it: what its writer would look up.
std::pair<std::string, std::string> utf16_lookup(const loaded &file) {
  std::string ascii;
  for (const char c : file.bytes) {
    if (c != '\0' && static_cast<unsigned char>(c) < 0x80) {
      ascii += c;
    }
  }
  const size_t brace = ascii.find('{');
  if (brace == none) {
    return {"", ""};
  }
  const size_t lf = ascii.rfind('\n', brace);
  const size_t begin = skip_blanks(ascii, lf == none ? 0 : lf + 1, brace);
  const size_t close = std::min(ascii.find('}', brace), ascii.size());
  return {ascii.substr(begin, trim_end(ascii, begin, brace) - begin),
          first_key(ascii, brace + 1, close)};
}

void utf16(const file_scope &f, const emit_fn &emit) {
  if (!looks_utf16(f.loaded_file)) {
    return;
  }
  const auto [name, key] = utf16_lookup(f.loaded_file);
  const claim c = f.claims.lookup(name, key);
  emit({0,
        "the file looks like UTF-16 (a byte-order mark of UTF-16 or a NUL "
        "among its first bytes): a lookup reads it as bytes, and " +
            lookup_gives(c) + "; save it as UTF-8",
        {},
        {c}});
}

// The name of the first module that a lookup accepts whose '{' no '}'
// follows, if any.
std::optional<std::string> open_module(const file_scope &f) {
  tolvane_rules::header_cursor headers(f.t, f.index);
  tolvane_rules::header_met h;
  while (headers.next(h)) {
    if (h.status == tolvane_rules::header_met::accepted &&
        (f.last_close == none || h.brace > f.last_close)) {
      return std::string(f.t.substr(h.name_begin, h.name_end - h.name_begin));
    }
  }
  return std::nullopt;
}

// The lookup that the text behind the NUL that ends `t` at `nul` meant to
// serve: an entry of the module whose body the NUL cuts, or the first key of
// the first module behind it; none when nothing behind it looks like either.
std::optional<claim> behind_nul(const file_scope &f) {
  const std::string_view rest =
      std::string_view(f.loaded_file.bytes).substr(f.t.size() + 1);
  const std::optional<std::string> open = open_module(f);
  // The first line behind the NUL that holds '=' or ends in '{'.
  for (size_t from = 0; from < rest.size();) {
    const size_t end = std::min(rest.find('\n', from), rest.size());
    const size_t begin = skip_blanks(rest, from, end);
    const size_t last = trim_end(rest, begin, end);
    const std::string_view line = rest.substr(begin, last - begin);
    if (line.find('\0') == std::string_view::npos && !line.empty() &&
        !comment_like(rest, begin, last)) {
      if (line.back() == '{' && line.size() > 1) {
        const size_t brace = begin + line.size() - 1;
        const size_t close = std::min(rest.find('}', brace), rest.size());
        return f.claims.lookup(
            rest.substr(begin, trim_end(rest, begin, brace) - begin),
            first_key(rest, brace + 1, close));
      }
      const size_t eq = line.find('=');
      if (eq != std::string_view::npos && open) {
        return f.claims.lookup(*open, line.substr(0, trim_end(line, 0, eq)));
      }
    }
    from = end + 1;
  }
  return std::nullopt;
}

void nul_byte(const file_scope &f, const emit_fn &emit) {
  if (!f.loaded_file.ended_by_nul || looks_utf16(f.loaded_file)) {
    return;
  }
  const std::optional<claim> c = behind_nul(f);
  if (!c) {
    return; // nothing that a lookup would want stands behind it
  }
  emit({f.t.size(),
        "a NUL byte ends the text here: nothing behind it is read, and " +
            lookup_gives(*c),
        {},
        {*c}});
}

// --- Detectors at each header
// -------------------------------------------------

void hidden_header(const file_scope &f, const header_scope &s,
                   const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::hidden) {
    return;
  }
  const std::vector<claim> claims = module_claims(f, s.m.name, s.h.brace);
  const claim &c = claims.front();
  std::string message = "this line holds only the name " + quoted(s.m.name) +
                        ", and the next line does not begin with '{': a "
                        "lookup passes over the header on line " +
                        std::to_string(f.lines.line(s.h.name_begin));
  if (s.m.found) {
    message += " and reads the one on line " +
               std::to_string(f.lines.line(s.m.name_begin));
  }
  emit(
      {s.h.hidden_by,
       message + ", so " + lookup_gives(c) + "; put the '{' on the name's line",
       {{s.h.name_begin, "the header that is passed over"}},
       claims});
}

// The lookups of the keys of the body behind the '{' at `brace` that give
// other than that body shows; the first key's alone when every one agrees.
std::vector<claim> unread_body_claims(const file_scope &f,
                                      std::string_view name, size_t brace) {
  const size_t close = f.claims.close_at(brace + 1);
  std::optional<claim> first;
  std::vector<claim> differ;
  tolvane_rules::walk(
      f.t, brace + 1, close == none ? f.t.size() : close, 1,
      [&](const walk_step &st) {
        if (st.kind != walk_step::read) {
          return false;
        }
        claim c = f.claims.lookup(
            name, f.t.substr(st.e.begin, st.e.key_end - st.e.begin));
        if (c.value !=
            tolvane_rules::pretreat(f.t, st.e.value_begin, st.e.value_end)) {
          differ.push_back(std::move(c));
        } else if (!first) {
          first = std::move(c);
        }
        return false;
      });
  if (differ.empty()) {
    differ.push_back(first ? *first : f.claims.lookup(name, ""));
  }
  return differ;
}

void duplicate_module(const file_scope &f, const header_scope &s,
                      const emit_fn &emit) {
  // A line of '{' alone completes the header above it.
  if (s.h.status != tolvane_rules::header_met::second ||
      (s.m.name.empty() && completes_name_above(f.t, s.h.brace))) {
    return;
  }
  const std::string_view written =
      f.t.substr(s.h.name_begin, s.h.name_end - s.h.name_begin);
  const std::vector<claim> claims = unread_body_claims(f, s.m.name, s.h.brace);
  emit({s.h.name_begin,
        "a second header of module " + quoted(s.m.name) +
            (written != s.m.name ? " (letter case aside)" : "") +
            ": a lookup reads only the first, and never this one, so " +
            lookup_gives(claims.front()) +
            (claims.size() > 1
                 ? " (and " + std::to_string(claims.size() - 1) +
                       (claims.size() == 2 ? " more key" : " more keys") +
                       " of this body)"
                 : ""),
        {{s.m.name_begin, "the first header of " + quoted(s.m.name)}},
        claims,
        s.h.name_end - 1});
}

void no_closing_brace(const file_scope &f, const header_scope &s,
                      const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted || s.close != none) {
    return;
  }
  const std::vector<claim> claims = module_claims(f, s.m.name, s.m.brace);
  emit({s.m.name_begin,
        "no '}' stands anywhere behind the '{' of module " + quoted(s.m.name) +
            ": every lookup of it gives " + module_error(),
        {{s.m.brace, "the '{' that is never closed"}},
        claims});
}

void header_in_body(const file_scope &f, const header_scope &s,
                    const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted || s.close == none ||
      s.outer == nullptr) {
    return;
  }
  // A header line holding '=' reads as an entry of the outer body, and the
  // '{' of a header on the line above is no header of its own.
  if (s.m.name.find('=') != std::string::npos ||
      (s.m.name.empty() && completes_name_above(f.t, s.m.brace))) {
    return;
  }
  // The entries behind the '}' that ends both, which the writer meant in
  // the outer module: without them, nothing is lost.
  const size_t next_close = f.claims.close_at(s.close + 1);
  const auto behind = entry_line_after(
      f.t, s.close, next_close == none ? f.t.size() : next_close);
  if (!behind) {
    return;
  }
  const claim inner = module_claim(f, s.m.name, s.m.brace);
  const claim outer = f.claims.lookup(s.outer->name, behind->first);
  emit({s.m.name_begin,
        "a lookup of module " + quoted(s.m.name) +
            " accepts this line as its header, inside the body of " +
            quoted(s.outer->name) + ": both end at the '}' on line " +
            std::to_string(f.lines.line(s.close)) + ", and " +
            lookup_gives(outer),
        {{s.outer->name_begin,
          "the module " + quoted(s.outer->name) + " begins here"},
         {behind->second, "this entry stands behind that '}'"}},
        {inner, outer},
        s.m.brace});
}

void assigned_header(const file_scope &f, const header_scope &s,
                     const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted) {
    return;
  }
  // `name = {`, as HCL writes a block.
  const std::string_view name = s.m.name;
  if (name.size() < 2 || name.back() != '=') {
    return;
  }
  const size_t end = trim_end(name, 0, name.size() - 1);
  if (!one_word(name, 0, end)) {
    return;
  }
  const std::string meant(name.substr(0, end));
  const std::vector<claim> claims = module_claims(f, meant, s.h.brace);
  finding x{s.m.name_begin,
            lookup_gives(claims.front()) + ": the name of this module is " +
                quoted(name) + ", '=' and all; write " + quoted(meant + " {"),
            {},
            claims,
            s.h.name_end - 1};
  x.fix = warning::edit{s.h.name_begin, s.h.name_end, meant};
  emit(std::move(x));
}

void labelled_header(const file_scope &f, const header_scope &s,
                     const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted) {
    return;
  }
  // `kind "label" {`, as HCL names a block by its label.
  const std::string_view name = s.m.name;
  const size_t blank = name.find_first_of(" \t");
  if (blank == std::string_view::npos || !one_word(name, 0, blank)) {
    return;
  }
  const size_t open = skip_blanks(name, blank, name.size());
  if (open + 2 >= name.size() || name[open] != '"' || name.back() != '"' ||
      !one_word(name, open + 1, name.size() - 1)) {
    return;
  }
  const std::string label(name.substr(open + 1, name.size() - open - 2));
  const std::vector<claim> claims = module_claims(f, label, s.h.brace);
  finding x{s.m.name_begin,
            lookup_gives(claims.front()) +
                ": the name of this module is all "
                "the text before its '{', " +
                quoted(name) + "; write " + quoted(label + " {"),
            {},
            claims,
            s.h.name_end - 1};
  x.fix = warning::edit{s.h.name_begin, s.h.name_end, label};
  emit(std::move(x));
}

// --- Detectors at each line outside every body, and at lines without '='
// ------

// The line above `pos`, without its blanks and white space at its end, as
// [begin, end); empty when none stands above.
std::pair<size_t, size_t> line_above(std::string_view t, size_t pos) {
  size_t end = pos;
  while (end > 0 && is_white(t[end - 1])) {
    --end;
  }
  if (end == 0) {
    return {0, 0};
  }
  const size_t lf = t.rfind('\n', end - 1);
  return {skip_blanks(t, lf == none ? 0 : lf + 1, end), end};
}

// The '{' at `brace` begins its line, and the line above, [above,
// above_end), is no name alone that it completes, or reads like a comment.
void brace_begins_line(const file_scope &f, size_t brace, size_t above,
                       size_t above_end, const emit_fn &emit) {
  const std::string_view t = f.t;
  const std::string above_text(t.substr(above, above_end - above));
  if (!comment_like(t, above, above_end)) {
    // A '{' that begins its line is the empty name's header.
    const claim c = module_claim(f, "", brace);
    emit({brace,
          "this '{' opens no module that a lookup by name finds: the line "
          "above, " +
              quoted(above_text) +
              ", is no module name: a header is a name, then only white space "
              "and '{'; " +
              lookup_gives(c),
          {},
          {c}});
    return;
  }
  // The name that the writer meant, on the line above the comment.
  const auto [meant_begin, meant_end] = line_above(t, above);
  if (meant_end > meant_begin && one_word(t, meant_begin, meant_end)) {
    const std::string meant(t.substr(meant_begin, meant_end - meant_begin));
    const std::vector<claim> claims = module_claims(f, meant, brace);
    const claim &c = claims.front();
    emit({brace,
          lookup_gives(c) + ": this '{' opens no module " + quoted(meant) +
              ", since the text " + quoted(above_text) +
              " on the line above reads like a comment, but the format has "
              "no comments, and is the name of the module it opens",
          {{meant_begin, "the name that stands apart from its '{'"}},
          claims});
    return;
  }
  const std::vector<claim> claims = module_claims(f, above_text, brace);
  const claim &c = claims.front();
  emit({brace,
        "this '{' opens no module that a lookup by name finds: the line "
        "above reads like a comment, but the format has no comments: " +
            quoted(above_text) + " is the name of the module it opens, and " +
            lookup_gives(c),
        {},
        claims});
}

// The name [begin, name_end) in front of the '{' at `brace` (on its line, or
// the line above when `below`) holds a comment behind a word, or stands
// behind other text ending in '}' or ';'.
void name_behind_text(const file_scope &f, size_t brace, size_t begin,
                      size_t name_end, bool below, const emit_fn &emit) {
  const std::string_view t = f.t;
  size_t word = name_end;
  while (word > begin && word_byte(t[word - 1])) {
    --word;
  }
  const std::string_view before = t.substr(begin, word - begin);
  const bool text_before = word > begin && word < name_end &&
                           before.find_first_of("};") != std::string_view::npos;
  size_t first_end = begin;
  while (first_end < name_end && word_byte(t[first_end])) {
    ++first_end;
  }
  const size_t marker = skip_blanks(t, first_end, name_end);
  const bool comment_behind = first_end > begin && marker > first_end &&
                              comment_like(t, marker, name_end);
  if (!text_before && !comment_behind) {
    return;
  }
  const std::string meant(text_before ? t.substr(word, name_end - word)
                                      : t.substr(begin, first_end - begin));
  const std::vector<claim> claims = module_claims(f, meant, brace);
  const claim &c = claims.front();
  emit({brace,
        lookup_gives(c) + ": this '{' opens no module " + quoted(meant) +
            (below ? ", since the name before it is all the text of the line "
                     "above, "
                   : ", since the name before it is all the text from the "
                     "start of its line, ") +
            quoted(t, begin, name_end) +
            (comment_behind ? "; the format has no comments"
                            : "; put the name at the start of a line of its "
                              "own"),
        {},
        claims});
}

// A line [from, to) whose '{' opens no module that its writer can look up.
void brace_opens_nothing(const file_scope &f, size_t from, size_t to,
                         const emit_fn &emit) {
  const std::string_view t = f.t;
  const size_t begin = skip_blanks(t, from, to);
  const size_t brace = t.substr(0, to).find('{', begin);
  if (brace == none || comment_like(t, begin, to) ||
      t.substr(begin, to - begin).find('=') != std::string_view::npos) {
    return;
  }
  if (brace != begin) {
    name_behind_text(f, brace, begin, trim_end(t, begin, brace), false, emit);
    return;
  }
  const auto [above, above_end] = line_above(t, begin);
  if (above_end == 0) {
    return;
  }
  const bool taken = completes_name_above(t, brace);
  if (!taken || comment_like(t, above, above_end)) {
    brace_begins_line(f, brace, above, above_end, emit);
  } else {
    name_behind_text(f, brace, above, above_end, true, emit);
  }
}

// A line outside every body that a lookup would read as an entry.
void outside_module(const file_scope &f, size_t from, size_t to,
                    const emit_fn &emit) {
  const std::string_view t = f.t;
  const size_t eq = t.substr(0, to).find('=', from);
  if (eq == none || t.substr(0, to).find(';', eq) == none ||
      comment_like(t, from, to)) {
    return;
  }
  size_t p = from;
  while (p < to && (is_white(t[p]) || t[p] == '}')) {
    ++p;
  }
  if (eq < p) {
    return;
  }
  // The module it seems to belong to: the one that ended above it, else
  // the first of the file.
  std::string name;
  if (f.previous.close != none && f.previous.close <= p) {
    name = f.previous.m.name;
  } else if (f.index.size() > 0) {
    const auto first = f.index.at(0);
    name = std::string(
        t.substr(first.name_begin, first.name_end - first.name_begin));
  }
  const claim c = f.claims.lookup(name, t.substr(p, trim_end(t, p, eq) - p));
  finding out{p,
              "this line stands outside every module body that a lookup can "
              "open: no lookup reads it, and " +
                  lookup_gives(c),
              {},
              {c},
              eq - 1};
  // Directly behind a module's end: point at the '}' that ended it. The
  // lines outside every body come in order, behind the last region's end.
  if (f.previous.close != none && f.previous.close <= p) {
    const size_t close = f.previous.close;
    const module *m = &f.previous.m;
    if (f.previous.next_brace > p) {
      const bool comment = f.previous.in_comment;
      out.notes.push_back(
          {close, "the module " + quoted(m->name) + " ends at this '}'" +
                      (comment ? ", which stands in a line that reads like a "
                                 "comment: the format has no comments"
                               : "")});
    }
  }
  emit(std::move(out));
}

// --- Detectors at each step of a walk
// --------------------------------------------

void duplicate_key(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.first_at == none || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const std::string_view key =
      t.substr(s.e().begin, s.e().key_end - s.e().begin);
  const std::string_view first = t.substr(s.first_at, key.size());
  const claim c = entry_claim(s);
  emit({s.e().begin,
        "the key " + s.key() + " is already in module " + s.body.name +
            (first != key ? " (letter case aside)" : "") + " on line " +
            std::to_string(s.body.file.lines.line(s.first_at)) + ": " +
            lookup_gives(c) + " from that first entry, not from this one",
        {{s.first_at, "the first entry with this key"}},
        {c},
        s.e().key_end - 1});
}

void after_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none || s.comment ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t rest = s.rest_begin();
  const size_t end = line_end_of(t, rest, s.body.m.close);
  const size_t p = skip_blanks(t, rest, end);
  if (p >= end || comment_like(t, p, end) ||
      t.substr(p, end - p).find('=') == std::string_view::npos) {
    return;
  }
  const bool apart = p > rest; // a blank behind the ';': a new entry
  const size_t eq = t.substr(0, end).find('=', p);
  std::vector<claim> claims{entry_claim(s)};
  claims.push_back(key_claim(s, t.substr(p, trim_end(t, p, eq) - p)));
  std::optional<warning::edit> fix;
  // Another entry of that key, earlier, answers its lookup wherever it goes.
  const bool answered = claims[1].value.has_value();
  if (answered) {
  } else if (apart) {
    // A line of its own, indented as the entry's.
    const size_t lf = s.e().begin == 0 ? none : t.rfind('\n', s.e().begin - 1);
    const size_t line = lf == none ? 0 : lf + 1;
    fix = warning::edit{rest, p,
                        "\n" + std::string(t.substr(line, s.e().begin - line))};
    if (!fix_holds(s.body.file, s.e().begin, *fix,
                   {claims[0].key, claims[1].key})) {
      fix.reset();
    }
  } else {
    // Quoted up to the line's last ';', which ends it then.
    const size_t last = t.substr(0, trim_end(t, p, end)).rfind(';');
    fix = warning::edit{
        s.e().value_begin, last,
        "\"" +
            std::string(t.substr(s.e().value_begin, last - s.e().value_begin)) +
            "\""};
    if (!fix_holds(s.body.file, s.e().begin, *fix, {claims[0].key})) {
      fix.reset();
    }
  }
  finding x{
      p,
      value_is(s) + "; the text behind it on this line, " +
          quoted(t, p, trim_end(t, p, end)) +
          ", is not read by this entry, and " + lookup_gives(claims[1]) +
          (answered
               ? " from another entry"
               : ": " + (apart || !fix
                             ? std::string(
                                   apart ? "put it on a line of its own"
                                         : "quote the value to keep it whole")
                             : "write it as " +
                                   quoted(std::string(t.substr(
                                              s.e().begin,
                                              fix->begin - s.e().begin)) +
                                              fix->text + ";",
                                          120))),
      {{s.e().terminator, "the value ends here"}},
      claims,
      trim_end(t, p, end) - 1};
  x.fix = fix;
  emit(std::move(x));
}

void semicolon_in_value(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none ||
      s.e().quoted || s.comment || s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t rest = s.rest_begin();
  const size_t end = line_end_of(t, rest, s.body.m.close);
  const size_t last = trim_end(t, rest, end);
  const size_t p = skip_blanks(t, rest, end);
  if (p >= last || t[last - 1] != ';' || comment_like(t, p, end) ||
      t.substr(p, last - p).find('=') != std::string_view::npos) {
    return;
  }
  // The rest read as an entry of its own, "key value;", as it may look.
  size_t word = p;
  while (word < last && !is_blank(t[word]) && t[word] != ';') {
    ++word;
  }
  const claim rest_claim = key_claim(s, t.substr(p, word - p));
  finding x{s.e().terminator,
            "the value of " + s.key() +
                " ends at this ';', and the rest of the "
                "line, " +
                quoted(t, rest, last) + ", is not read: " + value_is(s) +
                "; quote the value (" + s.key().substr(1, s.key().size() - 2) +
                " = \"...\";) to keep the ';' in it",
            {},
            {entry_claim(s), rest_claim},
            last - 1};
  // Up to the line's last ';', which ends it then.
  x.fix =
      warning::edit{s.e().value_begin, last - 1,
                    "\"" +
                        std::string(t.substr(s.e().value_begin,
                                             last - 1 - s.e().value_begin)) +
                        "\""};
  if (!fix_holds(s.body.file, s.e().begin, *x.fix, {x.claims[0].key})) {
    x.fix.reset();
  }
  // The rest, neither entry nor comment to a reader, reads as the value's.
  x.unseen = shown_entry_at(s.body.file, p) == nullptr &&
             comment_at(s.body.file, p) == nullptr;
  emit(std::move(x));
}

// The advice for a value whose line lacks its ';'.
std::string missing_semicolon_advice(const step_scope &s) {
  const std::string_view t = s.body.file.t;
  const size_t close = s.body.m.close;
  const size_t line_end = s.e().line_end;
  if (line_end < close) {
    const size_t next = skip_blanks(t, line_end + 1, close);
    const size_t next_end = line_end_of(t, next, close);
    const size_t eq = t.substr(0, next_end).find('=', next);
    if (eq != none && !comment_like(t, next, next_end)) {
      return "add ';' at the end of line " + std::to_string(s.e().line);
    }
  }
  return "quote the value to let it span lines";
}

void semicolon_on_later_line(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::skipped || s.e().quoted || s.comment) {
    return;
  }
  const claim c = entry_claim(s);
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  finding x{s.e().begin,
            "the value of " + s.key() +
                " has no ';' on its line; its first ';' "
                "stands on line " +
                std::to_string(s.body.file.lines.line(s.step.semicolon)) +
                ", so a lookup skips the entry, and " + lookup_gives(c) + ": " +
                advice(s.body.file, fix, missing_semicolon_advice(s)),
            {{s.step.semicolon, "the first ';' behind the value"}},
            {c},
            s.e().key_end - 1};
  x.fix = fix;
  emit(std::move(x));
}

// True when the '}' that ended a value run to the body's end stands inside
// what looks like that value.
bool brace_in_value(std::string_view t, const entry &e, size_t close) {
  if (e.quoted) {
    return t.find("\";", close + 1) != none;
  }
  const size_t lf = t.find('\n', close);
  return t.substr(0, lf).find(';', close) != none;
}

bool brace_in_value(const step_scope &s) {
  const file_scope &f = s.body.file;
  const size_t close = s.body.m.close;
  if (s.e().quoted) {
    return f.pairs.at(close + 1) != none;
  }
  if (close != f.asked_close) {
    f.asked_close = close;
    f.semicolon_behind = brace_in_value(f.t, s.e(), close);
  }
  return f.semicolon_behind;
}

void unclosed_quote(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (!e.quoted || e.closed) {
    return;
  }
  const size_t quote = e.value_begin - 1;
  const size_t close = s.body.m.close;
  if (s.step.kind == walk_step::skipped && !s.comment) {
    const claim c = entry_claim(s);
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' behind it, and its first ';' stands "
                  "on line " +
                  std::to_string(s.body.file.lines.line(s.step.semicolon)) +
                  ": a lookup skips the entry, and " + lookup_gives(c) + "; " +
                  advice(s.body.file, fix, "end the value with '\";'"),
              {{s.step.semicolon, "the first ';' behind the value"}},
              {c}};
    x.fix = fix;
    emit(std::move(x));
  } else if (s.step.kind == walk_step::read && e.terminator != none &&
             !s.comment && s.first_at == none) {
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' behind it: it ends at the first ';', "
                  "and " +
                  value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{e.value_end, "the value ends here"}},
              {entry_claim(s)}};
    x.fix = fix;
    emit(std::move(x));
  } else if (s.step.kind == walk_step::read && e.terminator == none &&
             !brace_in_value(s)) {
    std::vector<claim> claims;
    if (s.first_at == none && !s.comment) {
      claims.push_back(entry_claim(s));
    }
    if (auto taken = taken_in_claim(s, e.value_begin, e.value_end)) {
      claims.push_back(std::move(*taken));
    }
    if (claims.empty()) {
      return; // it changes no lookup
    }
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' and no ';' behind it: it runs to the "
                  "end of the module's body on line " +
                  std::to_string(s.body.file.lines.line(close)) + ", and " +
                  value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{close, "the body ends here"}},
              claims};
    x.fix = fix;
    emit(std::move(x));
  }
}

void quote_runs_on(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || !e.closed) {
    return;
  }
  const std::string_view t = s.body.file.t;
  size_t end = 0;            // the end of the line of the quote at hand
  size_t last_semicolon = 0; // the last ';' on that line, or none
  for (size_t p = t.substr(0, e.value_end).find('"', e.value_begin); p != none;
       p = t.substr(0, e.value_end).find('"', p + 1)) {
    if (p >= end) {
      end = line_end_of(t, p + 1, e.value_end);
      last_semicolon = t.substr(0, end).rfind(';');
    }
    // Text behind the quote that ends like an entry, before the value ends.
    const bool semicolon_behind =
        end < e.value_end && last_semicolon != none && last_semicolon > p;
    size_t q = p + 1;
    while (q < end && (is_blank(t[q]) || t[q] == '\r')) {
      ++q;
    }
    const bool line_ends = q == end && end < e.value_end;
    if (!semicolon_behind && !line_ends) {
      continue;
    }
    size_t count = 0;
    const std::string taken =
        entries_taken_in(s.body.file, p, e.value_end, count);
    if ((s.comment || !semicolon_behind) && count == 0) {
      return;
    }
    std::vector<claim> claims;
    if (s.first_at == none) {
      claims.push_back(entry_claim(s));
    }
    if (auto in = taken_in_claim(s, p, e.value_end)) {
      claims.push_back(std::move(*in));
    }
    if (claims.empty()) {
      return;
    }
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{p,
              "this '\"' does not end the value of " + s.key() +
                  ", since no ';' follows it directly: the value runs on to "
                  "the '\";' on line " +
                  std::to_string(s.body.file.lines.line(e.value_end)) +
                  (count > 0 ? " and takes in " + taken : std::string()) +
                  ", and " + value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{e.value_end, "the value ends here"}},
              claims};
    x.fix = fix;
    emit(std::move(x));
    return;
  }
}

void brace_in_value_detector(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator != none ||
      !brace_in_value(s)) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t close = s.body.m.close;
  std::string comment;
  const size_t above = close == 0 ? none : t.rfind('\n', close - 1);
  if (comment_like(t, above == none ? 0 : above + 1, close)) {
    comment = " (in a line that reads like a comment: the format has no "
              "comments)";
  }
  std::vector<claim> claims;
  if (s.first_at == none) {
    claims.push_back(entry_claim(s));
  }
  // The first entry behind the '}', which the writer meant in the module.
  const size_t lf = std::min(t.find('\n', close), t.size());
  const size_t next_close = s.body.file.claims.close_at(close + 1);
  size_t behind_at = none;
  std::vector<note> notes{
      {s.body.m.name_begin, "the module " + s.body.name + " begins here"}};
  std::string lost;
  if (auto behind = taken_in_claim(
          s, lf, next_close == none ? t.size() : next_close, &behind_at)) {
    lost = ", and " + lookup_gives(*behind);
    notes.push_back({behind_at, "this entry stands behind that '}'"});
    claims.push_back(std::move(*behind));
  }
  if (claims.empty()) {
    return;
  }
  emit({close,
        "the module " + s.body.name + " ends here" + comment +
            ", inside the value of " + s.key() + ": " + value_is(s) +
            ", and what follows belongs to no module" + lost,
        notes, claims});
}

void no_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator != none ||
      s.e().quoted) {
    return;
  }
  size_t count = 0;
  const std::string taken =
      entries_taken_in(s.body.file, s.e().value_begin, s.e().value_end, count);
  if (count == 0 || brace_in_value(s)) {
    return;
  }
  std::vector<claim> claims;
  if (s.first_at == none) {
    claims.push_back(entry_claim(s));
  }
  if (auto in = taken_in_claim(s, s.e().value_begin, s.e().value_end)) {
    claims.push_back(std::move(*in));
  }
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  finding x{
      s.e().begin,
      "the value of " + s.key() +
          " has no ';' behind it: it runs to the end of the body and "
          "takes in " +
          taken + ", and " + lookup_gives(claims.back()) + "; " + value_is(s) +
          ": " +
          advice(s.body.file, fix,
                 "add ';' at the end of line " + std::to_string(s.e().line)),
      {{s.body.m.close, "the body ends here"}},
      claims,
      s.e().key_end - 1};
  x.fix = fix;
  emit(std::move(x));
}

void nul_escape(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.value.nul_at == none ||
      s.first_at != none) {
    return;
  }
  emit({s.value.nul_at,
        "'\\0' ends the value of " + s.key() + " here: " + value_is(s),
        {},
        {entry_claim(s)},
        s.value.nul_at + 1});
}

const char *byte_name(char byte) {
  switch (byte) {
  case '\a':
    return "an alert (bell) byte, 0x07";
  case '\b':
    return "a backspace, 0x08";
  case '\v':
    return "a vertical tab, 0x0b";
  case '\f':
    return "a form feed, 0x0c";
  case '\n':
    return "a line feed";
  case '\r':
    return "a carriage return";
  case '\t':
    return "a tab";
  default:
    return "a NUL";
  }
}

void escape_sequence(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment || s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  // A backslash that stays text, or a Windows path (a drive or a share).
  const std::string_view raw =
      t.substr(s.e().value_begin, s.e().value_end - s.e().value_begin);
  const bool backslash_stays =
      s.value.value.find('\\') != std::string::npos ||
      (raw.size() > 2 && alnum(raw[0]) && raw[1] == ':' && raw[2] == '\\') ||
      raw.substr(0, 2) == "\\\\";
  size_t surprises = 0;
  const tolvane_rules::pretreated::conversion *first = nullptr;
  const auto consider = [&](const tolvane_rules::pretreated::conversion &c,
                            size_t count) {
    surprises += count;
    if (count > 0 && (first == nullptr || c.backslash < first->backslash)) {
      first = &c;
    }
  };
  for (int r = 0; r + 1 < tolvane_format::escape_rows; ++r) {
    const char byte = tolvane_format::escape_table[r].byte;
    const bool control =
        byte == '\a' || byte == '\b' || byte == '\v' || byte == '\f';
    if (control || backslash_stays) {
      consider(s.value.first[r], s.value.count[r]);
    } else {
      consider(s.value.first_joined[r], s.value.joined[r]);
    }
  }
  if (first == nullptr) {
    return;
  }
  const std::string letter(1, t[first->letter]);
  std::string how = "'\\" + letter + "'";
  if (first->letter > first->backslash + 1) {
    how = "the backslash at the end of this line and the '" + letter +
          "' that begins line " +
          std::to_string(s.body.file.lines.line(first->letter)) + " form '\\" +
          letter + "' once the lines are joined, which";
  }
  std::string more;
  if (surprises > 1) {
    more = " (and " + std::to_string(surprises - 1) +
           (surprises == 2 ? " more such sequence" : " more such sequences") +
           " in this value)";
  }
  std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  std::string otherwise = "write '\\\\" + letter +
                          "' to keep the backslash and the '" + letter + "'";
  // A path whose backslashes no text keeps for both readings: with '/'.
  const tolvane_apparent::entry *shown =
      shown_entry_at(s.body.file, s.e().begin);
  if (!fix && shown != nullptr &&
      shown->backslashes == tolvane_apparent::habit::backslash_path) {
    fix = entry_fix(s.body.file, s.e().begin, s.body.m.name, true);
    if (fix) {
      otherwise = "no text keeps every backslash of this path for a lookup "
                  "and for a reader alike; write it with '/', which Windows "
                  "reads as '\\': " +
                  quoted(fix->text, 120);
    }
  }
  finding x{
      first->backslash,
      how + " in the value of " + s.key() + " becomes " +
          byte_name(tolvane_format::escape_table[tolvane_format::escape_row_of(
                                                     t[first->letter])]
                        .byte) +
          more + ", and " + value_is(s) + "; " +
          (shown != nullptr &&
                   shown->backslashes ==
                       tolvane_apparent::habit::backslash_path &&
                   fix && otherwise.rfind("no text", 0) == 0
               ? otherwise
               : advice(s.body.file, fix, otherwise)),
      {},
      {entry_claim(s)},
      first->letter};
  x.fix = fix;
  emit(std::move(x));
}

void carriage_return(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s) ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t cr =
      t.substr(0, s.e().value_end).find("\r\n", s.e().value_begin);
  if (cr == none) {
    return;
  }
  emit({cr,
        "the value of " + s.key() +
            " runs over a line ended by a carriage return and a line feed, "
            "and keeps the carriage return: " +
            value_is(s) +
            (s.e().terminator == none
                 ? "; end the value with ';' on its line"
                 : "; keep the value on one line, or save the file with "
                   "line feeds alone"),
        {},
        {entry_claim(s)}});
}

void trailing_blanks(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || e.quoted || e.terminator == none ||
      s.comment || s.first_at != none || e.value_end == e.value_begin ||
      !is_blank(s.body.file.t[e.value_end - 1])) {
    return;
  }
  size_t first = e.value_end;
  while (first > e.value_begin && is_blank(s.body.file.t[first - 1])) {
    --first;
  }
  finding x{first,
            "the value of " + s.key() +
                " keeps the blanks before its ';': " + value_is(s) +
                "; remove them, or quote the value if they are meant",
            {},
            {entry_claim(s)},
            e.value_end - 1};
  x.fix = warning::edit{first, e.value_end, ""};
  if (!fix_holds(s.body.file, e.begin, *x.fix, {x.claims[0].key})) {
    x.fix.reset();
  }
  emit(std::move(x));
}

void backslash_pairs(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || s.comment || s.first_at != none) {
    return;
  }
  const tolvane_apparent::entry *shown = shown_entry_at(s.body.file, e.begin);
  if (shown == nullptr ||
      shown->backslashes != tolvane_apparent::habit::backslash_pairs ||
      shown->value == s.value.value) {
    return;
  }
  // Which pairs lose a backslash: those before a letter of the table.
  const std::string_view t = s.body.file.t;
  std::string lose;
  std::string stay;
  for (size_t i = e.value_begin; i + 1 < e.value_end; ++i) {
    if (t[i] != '\\' || t[i + 1] != '\\') {
      continue;
    }
    const char next = i + 2 < e.value_end ? t[i + 2] : '\0';
    std::string &list = tolvane_format::escape_row_of(next) >= 0 ? lose : stay;
    if (next != '\0' && next != '\\' && list.find(next) == std::string::npos) {
      list += next;
    }
    ++i;
  }
  if (lose.empty()) {
    return;
  }
  const auto letters = [](const std::string &l) {
    std::string out;
    for (size_t k = 0; k < l.size(); ++k) {
      out += (k == 0              ? ""
              : k + 1 == l.size() ? " and "
                                  : ", ") +
             quoted(l.substr(k, 1));
    }
    return out;
  };
  finding x{e.value_begin,
            "a lookup reads the pair of backslashes before " + letters(lose) +
                " as one backslash" +
                (stay.empty()
                     ? std::string()
                     : ", and the pair before " + letters(stay) + " as two") +
                ": " + value_is(s) + ", where the text shows " +
                quoted(shown->value),
            {},
            {entry_claim(s)},
            e.value_end - 1};
  x.fix = entry_fix(s.body.file, e.begin, s.body.m.name, true);
  if (x.fix) {
    x.message += "; no text keeps these backslashes for a lookup and for a "
                 "reader alike; write it with '/', which Windows reads as "
                 "'\\': " +
                 quoted(x.fix->text, 120);
  }
  emit(std::move(x));
}

void single_quotes(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || s.comment || s.first_at != none) {
    return;
  }
  const tolvane_apparent::entry *shown = shown_entry_at(s.body.file, e.begin);
  if (shown == nullptr || shown->quote != '\'' ||
      shown->why != tolvane_apparent::doubt::none ||
      shown->value == s.value.value) {
    return;
  }
  finding x{shown->value_span.begin - 1,
            "a lookup keeps these single quotes, which the format does not "
            "know as quotes: " +
                value_is(s),
            {},
            {entry_claim(s)},
            shown->value_span.end};
  x.fix = entry_fix(s.body.file, e.begin, s.body.m.name);
  if (x.fix) {
    x.message += "; " + advice(s.body.file, x.fix, "");
  }
  emit(std::move(x));
}

void inner_quotes(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || !e.closed || s.comment ||
      s.first_at != none) {
    return;
  }
  // Words quoted one by one: '"a" "b"'.
  const std::string_view raw =
      s.body.file.t.substr(e.value_begin, e.value_end - e.value_begin);
  size_t q = raw.find('"');
  while (q != std::string_view::npos) {
    const size_t next = skip_blanks(raw, q + 1, raw.size());
    if (next > q + 1 && next < raw.size() && raw[next] == '"') {
      break;
    }
    q = raw.find('"', q + 1);
  }
  if (q == std::string_view::npos) {
    return;
  }
  emit({e.value_begin - 1,
        "a lookup takes this '\"' and the one before the ';' for the quotes "
        "of one value, and keeps the quotes between: " +
            value_is(s),
        {{e.value_begin + q, "a quote that stays in the value"}},
        {entry_claim(s)},
        e.value_end});
}

// The typographic quotes that may wrap a value, opening and closing.
const std::pair<std::string_view, std::string_view> typographic[] = {
    {"\xE2\x80\x9E", "\xE2\x80\x9C"}, // „ “
    {"\xE2\x80\x9C", "\xE2\x80\x9D"}, // “ ”
    {"\xC2\xAB", "\xC2\xBB"},         // « »
    {"\xE3\x80\x8C", "\xE3\x80\x8D"}, // 「 」
};

void typographic_quotes(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || e.terminator == none || s.comment ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const std::string_view raw =
      t.substr(e.value_begin, e.value_end - e.value_begin);
  for (const auto &[open, close] : typographic) {
    if (raw.size() <= open.size() + close.size() ||
        raw.substr(0, open.size()) != open ||
        raw.substr(raw.size() - close.size()) != close ||
        raw.find(close, open.size()) != raw.size() - close.size()) {
      continue;
    }
    finding x{e.value_begin,
              "a lookup keeps the typographic quotes " + quoted(open) +
                  " and " + quoted(close) + " around the value of " + s.key() +
                  ", which the format does not know as quotes: " + value_is(s),
              {},
              {entry_claim(s)},
              e.value_end - 1};
    const std::string inner(
        raw.substr(open.size(), raw.size() - open.size() - close.size()));
    x.fix = warning::edit{
        e.value_begin, e.value_end,
        inner.find(';') == std::string::npos ? inner : "\"" + inner + "\""};
    if (!fix_holds(s.body.file, e.begin, *x.fix, {x.claims[0].key})) {
      x.fix.reset();
    }
    x.unseen = true; // a reader may take them for quotes, or not
    emit(std::move(x));
    return;
  }
}

// True when the text of a value reads as lines of their own: a certificate,
// a YAML fragment, lines that end as sentences.
bool reads_as_lines(std::string_view v) {
  if (v.find("-----BEGIN") != std::string_view::npos ||
      v.find(":\n") != std::string_view::npos) {
    return true;
  }
  size_t colons = 0;
  size_t lines = 0;
  for (size_t lf = v.find('\n'); lf != std::string_view::npos;
       lf = v.find('\n', lf + 1)) {
    ++lines;
    const size_t end = v.find('\n', lf + 1);
    const std::string_view line = v.substr(lf + 1, end - lf - 1);
    colons += line.find(": ") != std::string_view::npos ? 1 : 0;
  }
  return lines > 0 && colons == lines;
}

void glued_words(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s) ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  for (size_t lf = t.substr(0, e.value_end).find('\n', e.value_begin);
       lf != none; lf = t.substr(0, e.value_end).find('\n', lf + 1)) {
    size_t next = lf + 1;
    while (next < e.value_end && is_white(t[next])) {
      ++next;
    }
    // A letter that ends an escape sequence is no word's end.
    const bool escape = lf >= e.value_begin + 2 && t[lf - 2] == '\\' &&
                        tolvane_format::escape_row_of(t[lf - 1]) >= 0 &&
                        (lf == e.value_begin + 2 || t[lf - 3] != '\\');
    if (lf > e.value_begin && next < e.value_end && alnum(t[lf - 1]) &&
        alnum(t[next]) && !escape) {
      const bool lines =
          reads_as_lines(t.substr(e.value_begin, e.value_end - e.value_begin));
      finding x{next,
                "joining the lines of the value of " + s.key() +
                    " puts this line's first word straight against the last "
                    "one of line " +
                    std::to_string(s.body.file.lines.line(lf)) + ": " +
                    value_is(s) +
                    (lines ? "; end the line above with '\\n' inside the "
                             "value, as it reads as lines"
                           : "; end the line above with a blank inside the "
                             "value"),
                {},
                {entry_claim(s)}};
      x.fix = warning::edit{lf, lf, lines ? "\\n" : " "};
      if (!fix_holds(s.body.file, e.begin, *x.fix, {x.claims[0].key})) {
        x.fix.reset();
      }
      emit(std::move(x));
      return;
    }
  }
}

void no_equals(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::no_equals || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t begin = s.e().begin;
  const size_t end = trim_end(t, begin, s.e().line_end);
  size_t word = begin;
  while (word < end && word_byte(t[word])) {
    ++word;
  }
  const size_t after = skip_blanks(t, word, end);
  // "key: value;", "key value;" with one word as the value, or "key: value"
  // without ';' with one word as the value (YAML).
  const bool one_value =
      t.substr(after, end - after).find_first_of(" \t") == std::string::npos;
  const size_t colon_value = skip_blanks(t, after + 1, end);
  const bool yaml =
      after < end && t[after] == ':' && colon_value > after + 1 &&
      colon_value < end &&
      t.substr(colon_value, end - colon_value).find_first_of(" \t;") ==
          std::string::npos;
  const bool looks_like = word > begin && alnum(t[begin]) && end > after + 1 &&
                          ((t[end - 1] == ';' &&
                            (t[after] == ':' || (after > word && one_value))) ||
                           yaml);
  if (!looks_like) {
    return;
  }
  const claim c = key_claim(s, t.substr(begin, word - begin));
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, begin, s.body.m.name);
  finding x{
      begin,
      "this line holds no '=', so a lookup skips it, and " + lookup_gives(c) +
          "; " +
          advice(s.body.file, fix,
                 "write " + quoted(std::string(t.substr(begin, word - begin)) +
                                   " = ...;")),
      {},
      {c},
      end - 1};
  x.fix = fix;
  emit(std::move(x));
}

void name_without_brace(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::no_equals || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t begin = s.e().begin;
  const size_t end = trim_end(t, begin, s.e().line_end);
  const size_t close = s.body.m.close;
  if (!one_word(t, begin, end) || s.e().line_end >= close) {
    return;
  }
  // Entries behind it: the next line that is not blank holds '='.
  size_t next = s.e().line_end + 1;
  while (next < close && is_white(t[next])) {
    ++next;
  }
  const size_t next_end = line_end_of(t, next, close);
  if (next >= close || t[next] == '{' ||
      t.substr(next, next_end - next).find('=') == std::string_view::npos) {
    return;
  }
  const std::string name(t.substr(begin, end - begin));
  const size_t key_end =
      trim_end(t, next, t.substr(0, next_end).find('=', next));
  const claim inner =
      s.body.file.claims.lookup(name, t.substr(next, key_end - next));
  emit({begin,
        "this line holds only " + quoted(name) +
            " and no '{', so it opens no module: the entries behind it "
            "belong to module " +
            s.body.name + ", and " + lookup_gives(inner) +
            "; add '{' behind the name, and '}' behind its entries",
        {},
        {inner},
        end - 1});
}

// --- Where the two readings differ
// ----------------------------------------------------

// Where the rules of a lookup put the cause of a difference at the entry
// `shown` of the text: the note's place and text.
note cause_of(const file_scope &f, const resolver::detail &d,
              const tolvane_apparent::entry &shown) {
  const std::string_view t = f.t;
  const size_t p = shown.key_span.begin;
  const std::string name = quoted(d.c.module);
  if (d.name_begin == none) {
    const tolvane_apparent::module &m = f.shown.modules[shown.module];
    const size_t at = m.name_span.begin;
    const auto [name_end, brace] = tolvane_rules::header_at(t, at);
    if (brace != none && f.index.find(t.substr(at, name_end - at)).found) {
      const std::string_view other = t.substr(at, name_end - at);
      if (other.find('=') != std::string_view::npos ||
          comment_like(t, at, name_end)) {
        // Called what it looks like: an entry or a comment.
        return {at, "the text " + quoted(other) + " before the '{' on line " +
                        std::to_string(f.lines.line(brace)) +
                        ", which a lookup of that name would take for a "
                        "header"};
      }
      return {at, "a lookup reads this header as that of the module " +
                      quoted(t, at, name_end)};
    }
    return {at, "a lookup of " + name + " accepts no header here"};
  }
  if (d.close == none) {
    return {d.brace, "no '}' stands behind this '{' of " + name};
  }
  if (d.entry == none) {
    if (p < d.brace) {
      return {d.name_begin, "a lookup of " + name + " reads the module here"};
    }
    if (p > d.close) {
      return {d.close, "the module " + name + " ends at this '}'"};
    }
    const resolver::step *st = f.claims.step_before(d.brace, p);
    if (st != nullptr && st->begin < p && p < st->value_end &&
        st->kind != walk_step::no_equals) {
      return {st->begin, "the value of the entry here takes in line " +
                             std::to_string(f.lines.line(p))};
    }
    if (st != nullptr && st->begin == p) {
      switch (st->kind) {
      case walk_step::read:
        return {p, "a lookup reads this entry under another key"};
      case walk_step::skipped:
        return {p, "a lookup skips this entry: its first ';' stands on a "
                   "later line"};
      case walk_step::no_equals:
        return {p, "a lookup reads no '=' on this line and skips it"};
      default:
        return {p, "a lookup finds no value in this entry"};
      }
    }
    return {p, "a lookup reads no entry on this line"};
  }
  if (d.entry != p) {
    return {d.entry, "a lookup returns this entry"};
  }
  const std::string &value = *d.c.value;
  if (value.size() > shown.value.size() &&
      value.compare(0, shown.value.size(), shown.value) == 0) {
    return {shown.value_span.end,
            "the value that a lookup returns runs on behind this place"};
  }
  if (shown.quote == '\'') {
    return {shown.value_span.begin - 1, "a lookup keeps this quote"};
  }
  const size_t backslash =
      t.substr(0, shown.value_span.end).find('\\', shown.value_span.begin);
  if (backslash != none) {
    return {backslash, "a lookup reads the backslashes of the value otherwise "
                       "than they look"};
  }
  return {shown.value_span.begin, "a lookup reads this value otherwise"};
}

// Every entry that the text shows whose lookup gives otherwise, found over
// the apparent reading; and every entry that a lookup returns where the
// text shows a comment, found at each step of the walks.
void looks_otherwise(const file_scope &f, const tolvane_apparent::entry &e,
                     const emit_fn &emit) {
  // A line without '=' is no-equals' to judge: prose reads so too.
  if (e.module == none || e.form == tolvane_apparent::habit::entry_directive) {
    return;
  }
  const std::string &module = f.shown.modules[e.module].name;
  if (f.shown.look(module, e.key).kind != tolvane_apparent::shows::value) {
    return; // a module in doubt shows nothing plainly
  }
  const resolver::detail d = f.claims.look(module, e.key);
  if (d.c.value && *d.c.value == e.value) {
    return;
  }
  emit({e.key_span.begin,
        lookup_gives(d.c) + ", where the text shows " + quoted(e.value),
        {cause_of(f, d, e)},
        {d.c},
        e.whole.end - 1});
}

void looks_otherwise_step(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.first_at != none ||
      comment_at(s.body.file, s.e().begin) == nullptr) {
    return;
  }
  const claim c = entry_claim(s);
  if (c.key.empty() || !alnum(c.key[0]) ||
      s.body.file.shown.look(c.module, c.key).kind !=
          tolvane_apparent::shows::no_entry) {
    return;
  }
  emit({s.e().begin,
        lookup_gives(c) + ", where the text shows the entry as a comment",
        {{s.e().value_end, "the value that a lookup returns ends here"}},
        {c},
        s.e().key_end - 1});
}

const std::vector<detector> &detectors() {
  static const std::vector<detector> table = {
      {{"byte-order-mark",
        "the file begins with a UTF-8 byte-order mark, read as text"},
       byte_order_mark},
      {{"utf-16", "the file is UTF-16, which a lookup cannot read"}, utf16},
      {{"nul-byte", "a NUL byte ends the text: nothing behind it is read"},
       nul_byte},
      {{"hidden-header",
        "a line of a module's name alone makes a lookup pass over its "
        "header"},
       nullptr,
       hidden_header},
      {{"duplicate-module", "a second header of a module, never read"},
       nullptr,
       duplicate_module},
      {{"no-closing-brace",
        "no '}' behind a module's '{': every lookup of it fails"},
       nullptr,
       no_closing_brace},
      {{"header-in-body", "a module's header stands inside another's body"},
       nullptr,
       header_in_body},
      {{"assigned-header",
        "a header 'name = {': the module's name holds the '='"},
       nullptr,
       assigned_header},
      {{"labelled-header",
        "a header 'kind \"label\" {': the module's name is all of it"},
       nullptr,
       labelled_header},
      {{"brace-opens-nothing",
        "a '{' whose name is not alone at the start of its line"},
       nullptr,
       nullptr,
       brace_opens_nothing},
      {{"outside-module",
        "an entry outside every module body, which no lookup reads"},
       nullptr,
       nullptr,
       outside_module},
      {{"duplicate-key", "a second entry of a key in a module, never read"},
       nullptr,
       nullptr,
       nullptr,
       duplicate_key},
      {{"after-terminator",
        "an entry behind a value's end on its line, which no lookup reads"},
       nullptr,
       nullptr,
       nullptr,
       after_terminator},
      {{"semicolon-in-value",
        "an unquoted value cut at a ';' that the writer meant to keep"},
       nullptr,
       nullptr,
       nullptr,
       semicolon_in_value},
      {{"semicolon-on-later-line",
        "a value without ';' on its line: its entry is skipped"},
       nullptr,
       nullptr,
       nullptr,
       semicolon_on_later_line},
      {{"unclosed-quote", "a quoted value without its closing '\";'"},
       nullptr,
       nullptr,
       nullptr,
       unclosed_quote},
      {{"quote-runs-on",
        "a '\"' that looks like a value's end but is not followed by ';'"},
       nullptr,
       nullptr,
       nullptr,
       quote_runs_on},
      {{"no-terminator",
        "a value without ';' that takes in the entries behind it"},
       nullptr,
       nullptr,
       nullptr,
       no_terminator},
      {{"brace-in-value", "a '}' inside a value ends its module"},
       nullptr,
       nullptr,
       nullptr,
       brace_in_value_detector},
      {{"backslash-pairs",
        "doubled backslashes of which a lookup undoes only some"},
       nullptr,
       nullptr,
       nullptr,
       backslash_pairs},
      {{"single-quotes", "a value in single quotes, which a lookup keeps"},
       nullptr,
       nullptr,
       nullptr,
       single_quotes},
      {{"inner-quotes",
        "a value of words quoted one by one: only the outer quotes go"},
       nullptr,
       nullptr,
       nullptr,
       inner_quotes},
      {{"typographic-quotes",
        "a value in typographic quotes, which a lookup keeps"},
       nullptr,
       nullptr,
       nullptr,
       typographic_quotes},
      {{"nul-escape", "'\\0' ends a value early"},
       nullptr,
       nullptr,
       nullptr,
       nul_escape},
      {{"escape-sequence",
        "a backslash sequence that becomes a byte the writer did not mean"},
       nullptr,
       nullptr,
       nullptr,
       escape_sequence},
      {{"carriage-return", "a value keeps the carriage return of a CRLF line"},
       nullptr,
       nullptr,
       nullptr,
       carriage_return},
      {{"trailing-blanks", "an unquoted value keeps blanks before its ';'"},
       nullptr,
       nullptr,
       nullptr,
       trailing_blanks},
      {{"glued-words",
        "line joining puts two words of a value against each other"},
       nullptr,
       nullptr,
       nullptr,
       glued_words},
      {{"no-equals",
        "a line that looks like an entry but holds no '=': skipped"},
       nullptr,
       nullptr,
       nullptr,
       no_equals},
      {{"name-without-brace",
        "a module's name without its '{' inside another module"},
       nullptr,
       nullptr,
       nullptr,
       name_without_brace},
      {{"looks-otherwise",
        "a lookup gives other than the text shows, for a cause that no other "
        "warning names"},
       nullptr,
       nullptr,
       nullptr,
       looks_otherwise_step,
       looks_otherwise},
  };
  return table;
}

} // namespace detail
} // namespace tolvane_check
