// The plan of a change: the lookup first, then the ways to change the
// text, tried in order until one keeps the promise.

#include "edit_internal.h"

namespace tolvane_edit {

namespace {

// Where each place of a text stands, as ":LINE:COL", for many places found
// in one pass.
std::vector<std::string> places(std::string_view text,
                                const std::vector<size_t> &at) {
  std::vector<size_t> order(at.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return at[a] < at[b]; });
  std::vector<std::string> out(at.size());
  size_t line = 1;
  size_t line_begin = 0;
  size_t pos = 0;
  for (const size_t i : order) {
    if (at[i] == none) {
      continue;
    }
    for (; pos < at[i] && pos < text.size(); ++pos) {
      if (text[pos] == '\n') {
        ++line;
        line_begin = pos + 1;
      }
    }
    out[i] = ":" + std::to_string(line) + ":" +
             std::to_string(at[i] - line_begin + 1);
  }
  return out;
}

// Sets the refusal's place to the line and column of `at` in `text`.
void point_at(edit &out, std::string_view text, size_t at) {
  if (at == none || at > text.size()) {
    return;
  }
  const size_t from = line_start(text, at);
  out.line = line_of(text, at);
  out.column = at - from + 1;
}

// Why `asked` cannot be done in a file of `bytes` (whose text is `text`),
// whatever it holds, or "".
std::string refused_at_once(std::string_view bytes, std::string_view text,
                            const request &asked) {
  for (const std::string &why :
       {module_refusal(asked.module), key_refusal(asked.key),
        not_ascii_compatible(bytes)}) {
    if (!why.empty()) {
      return why;
    }
  }
  if (!tolvane_rules::module_index::fits(text)) {
    return std::string("the text is ") + tolvane_rules::module_index::too_long +
           too_long_for_check;
  }
  return "";
}

// What the asked lookup finds in the old text, and what a way is judged
// against.
struct asked_lookup {
  std::string_view bytes;
  std::string_view text;
  const request &asked;
  found_module module;
  const tolvane_rules::entry *e = nullptr; // the entry a lookup reads
};

// One way tried: its verdict and the new file, as a replacement of one
// place where the check needed no more, else whole.
struct tried {
  std::optional<verdict> v;
  std::string candidate;
  std::optional<replacement> replaced;
};

// Removing an entry's text may bring a later one with the key to the
// lookup; those go too, until none is left.
void remove_the_rest(std::string &candidate, const request &asked) {
  for (int round = 0; round < 16; ++round) {
    const std::string_view next = text_of(candidate);
    const found_module still = module_for(next, asked.module, asked.key, true);
    if (lookup(&still.m, asked.key) == std::nullopt) {
      break;
    }
    candidate = applied(candidate, removals(next, still.m, asked.key));
  }
}

tried try_way(const asked_lookup &a, const way &w, old_modules_of &modules,
              shown_text &shown) {
  const request &asked = a.asked;
  const size_t target = a.e == nullptr ? none : a.e->begin;
  const known_header known{asked.module, a.module.m.brace, a.e,
                           &a.module.checkpoints};
  tried out;
  if (!asked.unset && w.splices.size() == 1 &&
      w.splices[0].text.find('\0') == std::string::npos) {
    const splice &s = w.splices[0];
    out.v = judge(a.text, modules, shown,
                  new_text_view::spliced(a.text, s.begin, s.end, s.text), asked,
                  target, known);
    if (out.v) {
      out.replaced = replacement{s.begin, s.end, s.text};
      return out;
    }
  }
  out.candidate = applied(a.bytes, w.splices);
  if (asked.unset) {
    remove_the_rest(out.candidate, asked);
  }
  out.v =
      judge(a.text, modules, shown, new_text_view::of(text_of(out.candidate)),
            asked, target, known);
  return out;
}

// Sets `out` to the change of the way `w`, tried as `t`, with its notes.
void take(edit &out, tried &t, const way &w, const asked_lookup &a,
          shown_text &shown, bool whole) {
  out.result = outcome::changed;
  // The new file as `bytes` and one replacement where the check needs no
  // more, else whole.
  if (t.replaced && whole) {
    t.candidate = applied(a.bytes, {*t.replaced});
    t.replaced.reset();
  }
  out.bytes = std::move(t.candidate);
  out.replaced = std::move(t.replaced);
  out.notes = w.notes;
  const std::string elsewhere =
      visible_elsewhere(a.text, a.asked, a.module, a.e, shown);
  if (!elsewhere.empty()) {
    out.notes.push_back(elsewhere);
  }
}

// Moves the lookups that a verdict lists into `out`, each with its place.
void list_changes(edit &out, std::string_view text, verdict &v) {
  const std::vector<std::string> where = places(text, v.at);
  for (size_t i = 0; i < v.changes.size(); ++i) {
    v.changes[i].where = where[i];
    out.changes.push_back(std::move(v.changes[i]));
  }
  out.more = v.more;
}

// The refusal of the first way that the verdict `v` judged, pointing at
// the entry, the header or the text's end.
void refuse(edit &out, const verdict &v, const asked_lookup &a) {
  if (!v.target.empty()) {
    out.reason = v.target;
    out.changes.clear();
  } else {
    size_t protected_changes = 0;
    for (const lookup_change &c : out.changes) {
      protected_changes += c.unprotected ? 0 : 1;
    }
    out.reason =
        "the change would change " +
        std::string(protected_changes == 1
                        ? "another lookup"
                        : std::to_string(protected_changes) + " other lookups");
  }
  const tolvane_rules::module &m = a.module.m;
  point_at(out, a.text,
           a.e != nullptr ? a.e->begin : (m.found ? m.brace : a.text.size()));
}

} // namespace

edit plan(tolvane_reading::reading &old, const request &asked, bool whole) {
  const std::string_view bytes = old.file().bytes;
  edit out;
  const std::string_view text = old.text();
  out.reason = refused_at_once(bytes, text, asked);
  if (!out.reason.empty()) {
    return out;
  }
  // The lookup first: a file that already reads as asked costs no more.
  asked_lookup a{bytes, text, asked,
                 module_for(text, asked.module, asked.key, asked.unset)};
  const tolvane_rules::module *m = &a.module.m;
  a.e = m->has_body() ? m->lookup(asked.key) : nullptr;
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  if (lookup(m, asked.key) == wanted) {
    out.result = outcome::unchanged;
    return out;
  }
  if (m->found && !m->has_body()) {
    out.reason = "the header of module " + quoted_name(asked.module) +
                 " has no '}' behind it, so a lookup says \"read module "
                 "error\"; add the '}' that ends the module first";
    point_at(out, text, m->brace);
    return out;
  }
  written_value value;
  if (!asked.unset) {
    value = write_value(asked.value);
    if (!value.refusal.empty()) {
      out.reason = value.refusal;
      return out;
    }
  }
  shown_text shown(text, &old);
  const std::vector<way> ways =
      ways_to_change(text, asked, a.module, value, shown);
  old_modules_of modules(old);
  // The first way that keeps the promise; else the first one tried whose
  // target reads right (or the very first), refused or, by force, written.
  std::optional<tried> first;
  const way *first_way = nullptr;
  for (const way &w : ways) {
    tried t = try_way(a, w, modules, shown);
    if (t.v->target.empty() && first_broken(*t.v).empty()) {
      take(out, t, w, a, shown, whole);
      list_changes(out, text, *t.v);
      return out;
    }
    if (!first || (!first->v->target.empty() && t.v->target.empty())) {
      first = std::move(t);
      first_way = &w;
    }
  }
  list_changes(out, text, *first->v);
  if (asked.force && first->v->target.empty()) {
    take(out, *first, *first_way, a, shown, whole);
    return out;
  }
  refuse(out, *first->v, a);
  return out;
}

edit plan(std::string_view bytes, const request &asked, bool whole) {
  tolvane_reading::reading old(tolvane_rules::from_bytes(std::string(bytes)));
  return plan(old, asked, whole);
}

std::string new_bytes(std::string_view bytes, const edit &change) {
  return change.replaced ? applied(bytes, {*change.replaced}) : change.bytes;
}

} // namespace tolvane_edit
