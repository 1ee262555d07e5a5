// The helpers that every detector of tolvane-check words its claims and
// advice with, and the table of all detectors: each is given what it sees
// at one place and says what a lookup does there, with the lookups it
// speaks of as claims.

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

// --- The table of all detectors
// ------------------------------------------------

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
