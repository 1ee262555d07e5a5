// The detectors of tolvane-check that hold what the text shows a person
// against what a lookup gives, and the cause of a difference.

#include "check_scope.h"

namespace tolvane_check {
namespace detail {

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
    const std::optional<resolver::step> st = f.claims.step_before(d.brace, p);
    if (st && st->begin < p && p < st->value_end &&
        st->kind != walk_step::no_equals) {
      return {st->begin, "the value of the entry here takes in line " +
                             std::to_string(f.lines.line(p))};
    }
    if (st && st->begin == p) {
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
  if (d.c.length() > shown.value.size() &&
      f.claims.values().first_bytes(d.c.value_begin, d.c.value_end,
                                    shown.value.size()) == shown.value) {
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
  if (gives_value(f.t, d.c, e.value)) {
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

} // namespace detail
} // namespace tolvane_check
