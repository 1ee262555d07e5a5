// The detectors of tolvane-check over the file, its headers and the lines
// outside every body, the helpers that every detector words its claims and
// advice with, and the table of all detectors: each is given what it sees at
// one place and says what a lookup does there, with the lookups it speaks
// of as claims.

#include "check_scope.h"

#include "edit.h"

#include <cstring>

namespace tolvane_check {
namespace detail {

std::string step_scope::key() const {
  return quoted(body.file.t, e().begin, e().key_end);
}

size_t entry_lines::equals_of(size_t lf) const {
  const size_t p = skip_blanks(t_, lf + 1, t_.size());
  const size_t end = line_end_of(t_, p, t_.size());
  const size_t eq = t_.substr(0, end).find('=', p);
  return eq == none || comment_like(t_, p, end) ? none : eq;
}

void entry_lines::build() const {
  built_ = true;
  bits_.assign(t_.size() / 64 + 1, 0);
  for (size_t lf = t_.find('\n'); lf != none; lf = t_.find('\n', lf + 1)) {
    if (equals_of(lf) != none) {
      bits_[lf / 64] |= uint64_t(1) << (lf % 64);
    }
  }
  counts_.assign(bits_.size(), 0);
  for (size_t w = 1; w < bits_.size(); ++w) {
    counts_[w] = counts_[w - 1] + size_t(__builtin_popcountll(bits_[w - 1]));
  }
}

size_t entry_lines::below(size_t pos) const {
  const size_t w = pos / 64;
  const uint64_t low = (uint64_t(1) << (pos % 64)) - 1;
  return counts_[w] + size_t(__builtin_popcountll(bits_[w] & low));
}

size_t entry_lines::last_before(size_t pos) const {
  for (size_t w = pos / 64 + 1; w-- > 0;) {
    uint64_t word = bits_[w];
    if (w == pos / 64) {
      word &= (uint64_t(1) << (pos % 64)) - 1;
    }
    if (word != 0) {
      return w * 64 + 63 - size_t(__builtin_clzll(word));
    }
  }
  return none;
}

size_t entry_lines::count(size_t from, size_t to) const {
  if (!built_) {
    build();
  }
  to = std::min(to, t_.size());
  if (from >= to) {
    return 0;
  }
  size_t n = below(to) - below(from);
  if (asked_ != to) {
    asked_ = to;
    last_ = last_before(to);
    last_equals_ = last_ == none ? none : equals_of(last_);
  }
  // The last line may be cut at `to` before its '='.
  if (n > 0 && last_ >= from && last_equals_ >= to) {
    --n;
  }
  return n;
}

size_t entry_lines::next(size_t from, size_t to) const {
  if (!built_) {
    build();
  }
  to = std::min(to, t_.size());
  for (size_t w = from / 64; w * 64 < to; ++w) {
    uint64_t word = bits_[w];
    if (w == from / 64) {
      word &= ~((uint64_t(1) << (from % 64)) - 1);
    }
    if (word != 0) {
      const size_t lf = w * 64 + size_t(__builtin_ctzll(word));
      return lf < to ? lf : none;
    }
  }
  return none;
}

// The lines in [from, to) of `t` behind the first one that hold '=', named
// by line and key; their number in `count`.
std::string entries_taken_in(const file_scope &f, size_t from, size_t to,
                             size_t &count) {
  const std::string_view t = f.t;
  std::string items;
  count = f.entries.count(from, to);
  size_t named = 0;
  for (size_t lf = f.entries.next(from, to); lf != none && named < count;
       lf = f.entries.next(lf + 1, to)) {
    const size_t p = skip_blanks(t, lf + 1, to);
    const size_t end = line_end_of(t, p, to);
    const size_t eq = t.substr(0, end).find('=', p);
    if (eq == none || named == 5) {
      break;
    }
    size_t key_end = eq;
    while (key_end > p && is_blank(t[key_end - 1])) {
      --key_end;
    }
    items += (named > 0 ? ", " : "") + std::to_string(f.lines.line(p)) + " (" +
             quoted(t, p, key_end) + ")";
    ++named;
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
  return "the value of " + s.key() + " is " +
         quoted_value(s.value.value, s.value.more);
}

// What the lookup of `c` gives, for a message.
std::string gives(const claim &c) {
  if (c.value) {
    return "gives " + quoted_value(*c.value, c.more);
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
  const std::optional<std::string_view> key =
      f.bodies.first(brace, close == none ? f.t.size() : close);
  return f.claims.lookup(name, key ? std::string(*key) : std::string());
}

namespace {

finding with_more(bool more, finding x) {
  x.more_claims = more;
  return x;
}

// True when every lookup of the module `name` is, to the apparent reading,
// no claim (the module is in doubt) or a lookup of a module that it does
// not show: each differs from what the text shows and names none of its
// entries, as the first does, so that claims beyond claims_kept would
// change nothing that is printed but the JSON.
bool others_change_nothing(const file_scope &f, std::string_view name) {
  return f.shown.module_in_doubt(name) || !f.shown.shows_module(name);
}

} // namespace

// The lookups of the module `name` for every key of the text behind the '{'
// at `brace` up to the next '}' (or the text's end), each once; the empty
// key's alone when that text holds none.
std::vector<claim> module_claims(const file_scope &f, std::string_view name,
                                 size_t brace, bool *more) {
  const size_t close = f.claims.close_at(brace + 1);
  const bool cut = more != nullptr && others_change_nothing(f, name);
  std::vector<claim> out;
  for (const std::string_view key :
       f.bodies.keys(brace, close == none ? f.t.size() : close,
                     cut ? claims_kept : SIZE_MAX, more)) {
    out.push_back(f.claims.lookup(name, key));
  }
  if (out.empty()) {
    out.push_back(f.claims.lookup(name, ""));
  }
  return out;
}

// The lookup of `key` in the module of the walk.
claim key_claim(const step_scope &s, std::string_view key) {
  // The step's own key, read here first: its value, already at hand, is
  // what the lookup gives; a run-on value is not pretreated twice.
  const std::string_view own =
      s.body.file.t.substr(s.e().begin, s.e().key_end - s.e().begin);
  if (key == own && s.step.kind == walk_step::read && s.first_at == none) {
    return {s.body.m.name, std::string(key),  s.value.value,  "",
            s.value.more,  s.e().value_begin, s.e().value_end};
  }
  return s.body.file.claims.lookup(s.body.m.name, key);
}

// The lookup of the key of the step's entry.
claim entry_claim(const step_scope &s) {
  const std::string_view t = s.body.file.t;
  return key_claim(s, t.substr(s.e().begin, s.e().key_end - s.e().begin));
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
                                    size_t *at) {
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
tolvane_apparent::ref<tolvane_apparent::comment> comment_at(const file_scope &f,
                                                            size_t pos) {
  return f.shown.comment_at(pos);
}

// The entry that the text shows with its key at `pos`, or null.
tolvane_apparent::ref<tolvane_apparent::entry>
shown_entry_at(const file_scope &f, size_t pos) {
  return f.shown.entry_with_key_at(pos);
}

// True when both readings of the entry at `begin`, with `fix` applied, give
// what the text then shows for each of `keys`: the entry's lines alone in a
// module of their own, so that the cost is the entry's.
bool fix_holds(const file_scope &f, std::string_view module, size_t begin,
               const warning::edit &fix, const std::vector<std::string> &keys) {
  const std::string_view t = f.t;
  if (fix.begin < begin || f.shown.why != tolvane_apparent::doubt::none) {
    return false;
  }
  // An entry of the key before this one is what a lookup reads, fix or not.
  for (const std::string &key : keys) {
    const size_t read = f.claims.look(module, key, false).entry;
    if (read != none && read < begin) {
      return false;
    }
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
                                       std::string_view module, bool slashes) {
  const auto e = shown_entry_at(f, pos);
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
      !fix_holds(f, module, e->whole.begin, fix, {e->key})) {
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
  bool more = false;
  const std::vector<claim> claims = module_claims(f, name, brace, &more);
  const claim &c = claims.front();
  emit(with_more(
      more,
      {0,
       "the file begins with a byte-order mark (EF BB BF), which a lookup "
       "reads as text: the first module's name is the mark followed by " +
           quoted(name) + ", so " + lookup_gives(c) +
           "; save the file as UTF-8 without a byte-order mark",
       {},
       claims,
       name_end - 1}));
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
  bool more = false;
  const std::vector<claim> claims =
      module_claims(f, s.m.name, s.h.brace, &more);
  const claim &c = claims.front();
  std::string message = "this line holds only the name " + quoted(s.m.name) +
                        ", and the next line does not begin with '{': a "
                        "lookup passes over the header on line " +
                        std::to_string(f.lines.line(s.h.name_begin));
  if (s.m.found) {
    message += " and reads the one on line " +
               std::to_string(f.lines.line(s.m.name_begin));
  }
  emit(with_more(more, {s.h.hidden_by,
                        message + ", so " + lookup_gives(c) +
                            "; put the '{' on the name's line",
                        {{s.h.name_begin, "the header that is passed over"}},
                        claims}));
}

// True when `c` gives the value of the bytes [begin, end) of the text.
bool same_value(const file_scope &f, const claim &c, size_t begin, size_t end) {
  if (!c.value) {
    return false;
  }
  if (c.value_begin == begin && c.value_end == end) {
    return true;
  }
  const tolvane_rules::pretreated v =
      f.claims.values().value(begin, end, false);
  if (v.value.size() + v.more != c.length() || v.value != *c.value) {
    return false;
  }
  return v.more == 0 ||
         tolvane_rules::pretreat(f.t, c.value_begin, c.value_end) ==
             tolvane_rules::pretreat(f.t, begin, end);
}

// The lookups of the keys of the body behind the '{' at `brace` that give
// other than that body shows, in `*count`; the first key's alone when every
// one agrees. Where every lookup of the module is no claim of the apparent
// reading or of a module it does not show, at most claims_kept of them,
// `*more` telling whether there are others.
std::vector<claim> unread_body_claims(const file_scope &f,
                                      const std::string &name, size_t brace,
                                      size_t *count, bool *more) {
  const size_t close = f.claims.close_at(brace + 1);
  const size_t end = close == none ? f.t.size() : close;
  const auto key_of = [&](const walk_step &st) {
    return f.t.substr(st.e.begin, st.e.key_end - st.e.begin);
  };
  std::vector<claim> differ;
  const claim no_key = f.claims.lookup(name, "");
  const size_t limit = others_change_nothing(f, name) ? claims_kept : SIZE_MAX;
  const auto keep = [&](const walk_step &st) {
    differ.push_back(f.claims.lookup(name, key_of(st)));
  };
  if (!no_key.value && !no_key.message.empty()) {
    // The module gives no lookup a value: every key read differs.
    *count = f.bodies.count_reads(brace, end, limit, keep);
  } else {
    // Modules whose lookups give the same share what `differs` said.
    *count = f.bodies.count_differing(
        brace, end, f.claims.lookups_tag(name),
        [&](const walk_step &st) {
          return !same_value(f, f.claims.lookup(name, key_of(st)),
                             st.e.value_begin, st.e.value_end);
        },
        limit, keep);
  }
  *more = *count > differ.size();
  if (differ.empty()) {
    const std::optional<std::string_view> first = f.bodies.first(brace, end);
    differ.push_back(first ? f.claims.lookup(name, *first) : no_key);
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
  size_t count = 0;
  bool more = false;
  const std::vector<claim> claims =
      unread_body_claims(f, s.m.name, s.h.brace, &count, &more);
  emit(with_more(
      more, {s.h.name_begin,
             "a second header of module " + quoted(s.m.name) +
                 (written != s.m.name ? " (letter case aside)" : "") +
                 ": a lookup reads only the first, and never this one, so " +
                 lookup_gives(claims.front()) +
                 (count > 1 ? " (and " + std::to_string(count - 1) +
                                  (count == 2 ? " more key" : " more keys") +
                                  " of this body)"
                            : ""),
             {{s.m.name_begin, "the first header of " + quoted(s.m.name)}},
             claims,
             s.h.name_end - 1}));
}

void no_closing_brace(const file_scope &f, const header_scope &s,
                      const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted || s.close != none) {
    return;
  }
  bool more = false;
  const std::vector<claim> claims =
      module_claims(f, s.m.name, s.m.brace, &more);
  emit(with_more(more, {s.m.name_begin,
                        "no '}' stands anywhere behind the '{' of module " +
                            quoted(s.m.name) + ": every lookup of it gives " +
                            module_error(),
                        {{s.m.brace, "the '{' that is never closed"}},
                        claims}));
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
  if (f.entry_behind_close != s.close) {
    const size_t next_close = f.claims.close_at(s.close + 1);
    f.entry_behind_close = s.close;
    f.entry_behind = entry_line_after(
        f.t, s.close, next_close == none ? f.t.size() : next_close);
  }
  const auto &behind = f.entry_behind;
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
  bool more = false;
  const std::vector<claim> claims = module_claims(f, meant, s.h.brace, &more);
  finding x{s.m.name_begin,
            lookup_gives(claims.front()) + ": the name of this module is " +
                quoted(name) + ", '=' and all; write " + quoted(meant + " {"),
            {},
            claims,
            s.h.name_end - 1};
  x.fix = warning::edit{s.h.name_begin, s.h.name_end, meant};
  x.more_claims = more;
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
  bool more = false;
  const std::vector<claim> claims = module_claims(f, label, s.h.brace, &more);
  finding x{s.m.name_begin,
            lookup_gives(claims.front()) +
                ": the name of this module is all "
                "the text before its '{', " +
                quoted(name) + "; write " + quoted(label + " {"),
            {},
            claims,
            s.h.name_end - 1};
  x.fix = warning::edit{s.h.name_begin, s.h.name_end, label};
  x.more_claims = more;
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
    bool more = false;
    const std::vector<claim> claims = module_claims(f, meant, brace, &more);
    const claim &c = claims.front();
    emit(with_more(
        more,
        {brace,
         lookup_gives(c) + ": this '{' opens no module " + quoted(meant) +
             ", since the text " + quoted(above_text) +
             " on the line above reads like a comment, but the format has "
             "no comments, and is the name of the module it opens",
         {{meant_begin, "the name that stands apart from its '{'"}},
         claims}));
    return;
  }
  bool more = false;
  const std::vector<claim> claims = module_claims(f, above_text, brace, &more);
  const claim &c = claims.front();
  emit(with_more(
      more, {brace,
             "this '{' opens no module that a lookup by name finds: the line "
             "above reads like a comment, but the format has no comments: " +
                 quoted(above_text) +
                 " is the name of the module it opens, and " + lookup_gives(c),
             {},
             claims}));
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
  bool more = false;
  const std::vector<claim> claims = module_claims(f, meant, brace, &more);
  const claim &c = claims.front();
  emit(with_more(
      more,
      {brace,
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
       claims}));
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
      {{"duplicate-key",
        "a second entry of a key in a module, which its lookup passes"},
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
