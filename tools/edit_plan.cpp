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

} // namespace

edit plan(std::string_view bytes, const request &asked, bool whole) {
  edit out;
  for (const std::string &why :
       {module_refusal(asked.module), key_refusal(asked.key),
        not_ascii_compatible(bytes)}) {
    if (!why.empty()) {
      out.reason = why;
      return out;
    }
  }
  const std::string_view text = text_of(bytes);
  if (!tolvane_rules::module_index::fits(text)) {
    out.reason = std::string("the text is ") +
                 tolvane_rules::module_index::too_long + too_long_for_check;
    return out;
  }
  // The lookup first: a file that already reads as asked costs no more.
  const found_module asked_module =
      module_for(text, asked.module, asked.key, asked.unset);
  const tolvane_rules::module *m = &asked_module.m;
  const std::string module_name = quoted_name(asked.module);
  const bool found = m->has_body();
  const tolvane_rules::entry *e = found ? m->lookup(asked.key) : nullptr;
  const result now = lookup(m, asked.key);
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  if (now == wanted) {
    out.result = outcome::unchanged;
    return out;
  }
  if (m->found && !found) {
    out.reason = "the header of module " + module_name +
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

  shown_text shown(text);
  std::vector<way> ways =
      ways_to_change(text, asked, asked_module, value, shown);
  old_modules_of modules(text);
  const size_t target = e == nullptr ? none : e->begin;
  const known_header known{asked.module, m->brace, e,
                           &asked_module.checkpoints};
  std::optional<verdict> first;
  std::string first_candidate;
  std::optional<replacement> first_replaced;
  const way *first_way = nullptr;
  // The new file as `bytes` and one replacement where the check needs no
  // more, else whole.
  const auto give = [&](edit &to, std::string &candidate,
                        std::optional<replacement> &replaced) {
    if (replaced && whole) {
      candidate = applied(bytes, {*replaced});
      replaced.reset();
    }
    to.bytes = std::move(candidate);
    to.replaced = std::move(replaced);
  };
  for (const way &w : ways) {
    std::string candidate;
    std::optional<replacement> replaced;
    std::optional<verdict> v;
    if (!asked.unset && w.splices.size() == 1 &&
        w.splices[0].text.find('\0') == std::string::npos) {
      const splice &s = w.splices[0];
      v = judge(text, modules, shown,
                new_text_view::spliced(text, s.begin, s.end, s.text), asked,
                target, known);
      if (v) {
        replaced = replacement{s.begin, s.end, s.text};
      }
    }
    if (!v) {
      candidate = applied(bytes, w.splices);
      if (asked.unset) {
        // Removing an entry's text may bring a later one with the key to
        // the lookup; those go too, until none is left.
        for (int round = 0; round < 16; ++round) {
          const std::string_view next = text_of(candidate);
          const found_module still =
              module_for(next, asked.module, asked.key, true);
          if (lookup(&still.m, asked.key) == std::nullopt) {
            break;
          }
          candidate = applied(candidate, removals(next, still.m, asked.key));
        }
      }
      v = judge(text, modules, shown, new_text_view::of(text_of(candidate)),
                asked, target, known);
    }
    if (v->target.empty() && first_broken(*v).empty()) {
      out.result = outcome::changed;
      give(out, candidate, replaced);
      out.notes = w.notes;
      const std::string elsewhere =
          visible_elsewhere(text, asked, asked_module, e, shown);
      if (!elsewhere.empty()) {
        out.notes.push_back(elsewhere);
      }
      const std::vector<std::string> where = places(text, v->at);
      for (size_t i = 0; i < v->changes.size(); ++i) {
        v->changes[i].where = where[i];
        out.changes.push_back(std::move(v->changes[i]));
      }
      out.more = v->more;
      return out;
    }
    if (!first || (!first->target.empty() && v->target.empty())) {
      first = std::move(v);
      first_candidate = std::move(candidate);
      first_replaced = std::move(replaced);
      first_way = &w;
    }
  }
  const std::vector<std::string> where = places(text, first->at);
  for (size_t i = 0; i < first->changes.size(); ++i) {
    first->changes[i].where = where[i];
    out.changes.push_back(std::move(first->changes[i]));
  }
  out.more = first->more;
  if (asked.force && first->target.empty()) {
    out.result = outcome::changed;
    give(out, first_candidate, first_replaced);
    out.notes = first_way->notes;
    const std::string elsewhere =
        visible_elsewhere(text, asked, asked_module, e, shown);
    if (!elsewhere.empty()) {
      out.notes.push_back(elsewhere);
    }
    return out;
  }
  if (!first->target.empty()) {
    out.reason = first->target;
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
  point_at(out, text,
           e != nullptr ? e->begin : (m->found ? m->brace : text.size()));
  return out;
}

std::string new_bytes(std::string_view bytes, const edit &change) {
  return change.replaced ? applied(bytes, {*change.replaced}) : change.bytes;
}

} // namespace tolvane_edit
