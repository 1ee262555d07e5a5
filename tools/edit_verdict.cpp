// The verdict on a change: whether every lookup that reads the changed
// entry gives what is asked, and every other lookup that changes.

#include "edit_internal.h"

namespace tolvane_edit {

namespace {

// Why the asked lookup in the new text gives `got`, not `wanted`, or "".
std::string target_missed(const request &asked, const result &got,
                          const result &wanted) {
  if (got == wanted) {
    return "";
  }
  return "a lookup of key " + quoted_name(asked.key) + " would give " +
         said(got) + " afterwards, not " + said(wanted);
}

} // namespace

std::optional<verdict> judge(std::string_view old_text,
                             old_modules_of &old_table, shown_text &old_shown,
                             const new_text_view &new_view,
                             const request &asked, size_t target,
                             const known_header &known) {
  verdict out;
  const bool whole = new_view.whole;
  // Beyond 2 GiB the whole text is checked, which measures what fits.
  if (!whole && new_view.size() >= (size_t(1) << 31)) {
    return std::nullopt;
  }
  const std::string_view new_text = whole ? new_view.old : std::string_view();
  if (whole && !tolvane_rules::module_index::fits(new_text)) {
    out.target = std::string("the changed text would be ") +
                 tolvane_rules::module_index::too_long + too_long_for_check;
    return out;
  }
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  const char *target_old = target == none ? nullptr : old_text.data() + target;
  const char *target_new = nullptr;
  if (whole) {
    const found_module found_after =
        module_for(new_text, asked.module, asked.key);
    const tolvane_rules::module *asked_after = &found_after.m;
    if (!asked_after->has_body()) {
      out.target = "a lookup would not find module " +
                   quoted_name(asked.module) + " afterwards";
      return out;
    }
    out.target = target_missed(asked, lookup(asked_after, asked.key), wanted);
    if (!out.target.empty()) {
      return out;
    }
    const tolvane_rules::entry *new_entry = asked_after->lookup(asked.key);
    target_new =
        new_entry == nullptr ? nullptr : new_text.data() + new_entry->begin;
  }

  // Every module name of either text, with its module in each (or none);
  // where the change keeps every header, only the modules it touches.
  std::optional<touched> local = touched_modules(old_text, new_view, known);
  if (!whole && !local) {
    return std::nullopt;
  }
  const std::vector<module_place> &old_modules =
      local ? local->old_modules : old_table.get();
  const std::vector<module_place> new_modules =
      local ? std::move(local->new_modules) : module_places(new_text);
  std::vector<std::pair<size_t, size_t>> names; // (old, new), none if absent
  if (local) {
    for (size_t i = 0; i < old_modules.size(); ++i) {
      names.emplace_back(i, i);
    }
  } else {
    std::unordered_map<std::string_view, size_t, tolvane_rules::fold_hash,
                       tolvane_rules::fold_equal>
        new_index;
    new_index.reserve(new_modules.size());
    for (size_t j = 0; j < new_modules.size(); ++j) {
      new_index.emplace(new_modules[j].name(new_text), j);
    }
    std::vector<bool> in_old(new_modules.size(), false);
    names.reserve(old_modules.size() + new_modules.size());
    for (size_t i = 0; i < old_modules.size(); ++i) {
      const auto at = new_index.find(old_modules[i].name(old_text));
      const size_t j = at == new_index.end() ? none : at->second;
      if (j != none) {
        in_old[j] = true;
      }
      names.emplace_back(i, j);
    }
    for (size_t j = 0; j < new_modules.size(); ++j) {
      if (!in_old[j]) {
        names.emplace_back(none, j);
      }
    }
  }

  const auto found = [](const std::vector<module_place> &modules, size_t i) {
    return i != none && modules[i].has_body();
  };
  // Where the change keeps every header, the new text holds the headers
  // of the modules it touches, and the lines of their '{', as the old one.
  const auto name_of = [&](const std::pair<size_t, size_t> &n) {
    return std::string(n.second != none ? new_modules[n.second].name(
                                              whole ? new_text : old_text)
                                        : old_modules[n.first].name(old_text));
  };
  shown_text new_shown(new_text);
  shown_text &new_lines = whole ? new_shown : old_shown;
  // A module whose header a lookup accepts, in either text, stands only in
  // a value or a comment: nobody looks it up.
  const auto unprotected = [&](const std::pair<size_t, size_t> &n) {
    return (n.first != none && old_modules[n.first].found &&
            old_shown.in_entry_or_comment(old_modules[n.first].brace())) ||
           (n.second != none && new_modules[n.second].found &&
            new_lines.in_entry_or_comment(new_modules[n.second].brace()));
  };
  const auto add_change = [&](const std::pair<size_t, size_t> &n,
                              std::string_view key, const listed_result &before,
                              const listed_result &after_value, size_t at) {
    lookup_change c;
    c.module = name_of(n);
    c.key = std::string(key);
    c.before = before;
    c.after = after_value;
    c.unprotected = unprotected(n);
    if (key.empty() && c.before != c.after) {
      c.said = "module " + quoted_name(c.module) +
               (c.after ? " would be found afterwards, where a lookup says " +
                              tolvane_show::module_error() + " now"
                        : " would no longer be found (" +
                              tolvane_show::module_error() + ")");
    } else {
      c.said = "the lookup of module " + quoted_name(c.module) + " key " +
               quoted_name(folded(key)) + " would give " + said(after_value) +
               " afterwards, where it gives " + said(before) + " now";
    }
    if (c.unprotected) {
      c.said += "; that header stands in what reads as a value or a comment";
    }
    out.changes.push_back(std::move(c));
    out.at.push_back(at);
  };

  // A module found in both texts whose body holds the same bytes gives the
  // same for every key, unless it held the changed entry. The others are
  // read and compared key by key.
  // A new text that is not whole is compared with the old one where the
  // walk of the touched body goes on (`window`), once that is known.
  std::optional<values_alike> alike_in;
  if (whole) {
    alike_in.emplace(old_text, new_text);
  }
  const auto same_body = [&](const module_place &o, const module_place &m) {
    const size_t length = o.body_end() - o.body_begin();
    const bool holds_target =
        target != none && o.body_begin() <= target && target < o.body_end();
    if (holds_target || length != m.body_end() - m.body_begin()) {
      return false;
    }
    if (whole) {
      return alike_in->agreed().same(o.body_end(), m.body_end(), length);
    }
    // A touched body holds the change, the only bytes that differ.
    const std::string_view replaced =
        old_text.substr(new_view.begin, new_view.end - new_view.begin);
    return o.body_begin() > new_view.begin || o.body_end() < new_view.end ||
           replaced == new_view.text;
  };
  std::vector<std::pair<size_t, size_t>> to_read;
  std::vector<size_t> old_which;
  std::vector<size_t> new_which;
  for (const auto &n : names) {
    const bool old_found = found(old_modules, n.first);
    const bool new_found = found(new_modules, n.second);
    const bool is_asked = same_name(name_of(n), asked.module);
    if (!is_asked && old_found && !new_found && target != none &&
        old_modules[n.first].body_begin() <= target &&
        target < old_modules[n.first].body_end()) {
      out.target = "module " + quoted_name(name_of(n)) +
                   ", whose body holds the changed entry, would no longer "
                   "be found";
      return out;
    }
    if (!is_asked && old_found != new_found) {
      add_change(n, "", old_found ? listed_result(listed("")) : listed_result(),
                 new_found ? listed_result(listed("")) : listed_result(),
                 n.first != none ? old_modules[n.first].name_begin : none);
      continue;
    }
    // The asked module, new, holds only the asked key: its others are
    // read, against none.
    if ((!old_found && !new_found) ||
        (old_found && new_found &&
         same_body(old_modules[n.first], new_modules[n.second]))) {
      continue;
    }
    to_read.push_back(n);
    if (old_found) {
      old_which.push_back(n.first);
    }
    if (new_found) {
      new_which.push_back(n.second);
    }
  }

  bodies old_bodies;
  bodies new_bodies;
  // One module that the change touches: its walks are alike up to the
  // first entry that the change may touch, and only what follows is read
  // in both.
  const bool one_touched = local && to_read.size() == 1 &&
                           old_which.size() == 1 && new_which.size() == 1;
  if (!whole && !one_touched) {
    return std::nullopt;
  }
  std::vector<std::vector<key_change>> changed(to_read.size());
  std::string window_bytes; // the window, where the new text is not whole
  if (one_touched) {
    const module_place &o = old_modules[to_read[0].first];
    const module_place &w = new_modules[to_read[0].second];
    walk_behind walked = walk_old_behind(old_text, o, local->from, asked.key,
                                         known, whole ? none : new_view.end);
    std::string_view window;
    if (whole) {
      window = new_text.substr(walked.resume, w.body_end() - walked.resume);
    } else {
      window_bytes = new_view.copy(walked.resume, w.body_end());
      window = window_bytes;
      alike_in.emplace(old_text, window);
    }
    // Where the new text is not whole, both walks end where the text
    // behind the change begins, if that tells all; else they go on.
    const size_t moved = new_view.begin + new_view.text.size();
    size_t new_ended = none;
    std::vector<read_entry> after =
        whole
            ? walk_new_behind(window)
            : walk_new_behind(window,
                              moved > walked.resume ? moved - walked.resume : 0,
                              &new_ended);
    if (!whole && (walked.ended_at != none || new_ended != none)) {
      // The same place of the text behind the change in both.
      const bool in_step =
          walked.ended_at != none && new_ended != none &&
          walked.resume + new_ended + (new_view.end - new_view.begin) ==
              walked.ended_at + new_view.text.size();
      if (!shortened_walks_tell(in_step, walked.before, after, asked.key,
                                *alike_in)) {
        walked = walk_old_behind(old_text, o, local->from, asked.key, known);
        after = walk_new_behind(window);
      }
    }
    if (!whole) {
      // The asked lookup in the new text: the touched module is the asked
      // one, found as in the old text; its first entry of the key is the
      // old one where that stands before the walks part.
      if (!same_name(o.name(old_text), asked.module)) {
        return std::nullopt;
      }
      const read_entry *first = nullptr;
      if (walked.asked_first != none && walked.asked_first < walked.resume) {
        first = &walked.asked_entry;
      } else {
        for (const read_entry &e : after) {
          if (same_name(e.key, asked.key)) {
            first = &e;
            break;
          }
        }
      }
      out.target = target_missed(
          asked, first == nullptr ? result() : result(value_of(*first)),
          wanted);
      if (!out.target.empty()) {
        return out;
      }
      target_new = first == nullptr ? nullptr : first->key.data();
    }
    changed[0] = changes_behind(old_text, o, walked, after, asked.key,
                                target_old, *alike_in, old_bodies, new_bodies);
  } else {
    read_bodies(old_text, old_modules, old_which, old_bodies);
    read_bodies(new_text, new_modules, new_which, new_bodies);
  }
  values_alike &alike = *alike_in;

  // Compared in the order the old text's bodies were walked, so that a
  // module whose walk ends in another's, alike in both texts, comes after
  // that one and takes its keys that changed, less those its own entries
  // settle: nested headers are compared in time linear in their entries.
  const auto walk_order = [&](size_t a, size_t b) {
    const auto rank = [&](size_t n) {
      const size_t i = to_read[n].first;
      return i == none || !old_modules[i].has_body()
                 ? std::make_pair(none, size_t(0))
                 : std::make_pair(old_modules[i].close(),
                                  none - old_modules[i].brace());
    };
    return rank(a) < rank(b);
  };
  std::vector<size_t> order(to_read.size());
  for (size_t n = 0; n < order.size(); ++n) {
    order[n] = n;
  }
  std::stable_sort(order.begin(), order.end(), walk_order);
  // Old module -> its pair in to_read, or none.
  std::vector<size_t> pair_of_old(to_read.empty() ? 0 : old_modules.size(),
                                  none);
  for (size_t n = 0; n < to_read.size(); ++n) {
    if (to_read[n].first != none) {
      pair_of_old[to_read[n].first] = n;
    }
  }
  std::vector<read_entry> old_entries;
  std::vector<read_entry> new_entries;
  std::optional<value_digest> wanted_digest;
  for (const size_t n : order) {
    const auto [o, w] = to_read[n];
    const bodies::walk *old_walk = old_bodies.find(o);
    const bodies::walk *new_walk = new_bodies.find(w);
    const bodies::run old_own =
        old_walk == nullptr ? bodies::run{} : old_bodies.own(*old_walk);
    const bodies::run new_own =
        new_walk == nullptr ? bodies::run{} : new_bodies.own(*new_walk);
    const size_t linked =
        old_walk != nullptr && new_walk != nullptr &&
                old_walk->joined != none && old_walk->joined_from == 0 &&
                new_walk->joined != none && new_walk->joined_from == 0
            ? pair_of_old[old_walk->joined]
            : none;
    if (one_touched) {
      // Compared above.
    } else if (linked != none && linked != n &&
               to_read[linked].second == new_walk->joined &&
               std::equal(old_own.begin(), old_own.end(), new_own.begin(),
                          new_own.end(),
                          [&](const read_entry &a, const read_entry &b) {
                            return same_entry(alike, a, b);
                          })) {
      // Its own entries alike, then the other module's: what changed there,
      // but for the keys that its own entries settle.
      for (const key_change &c : changed[linked]) {
        const bool settled = std::any_of(
            old_own.begin(), old_own.end(),
            [&](const read_entry &e) { return same_name(e.key, c.key); });
        if (!settled) {
          changed[n].push_back(c);
        }
      }
    } else {
      old_bodies.entries(o, old_entries);
      new_bodies.entries(w, new_entries);
      // The entries are gone with the next module's: keep what is needed.
      changed[n] =
          differences(old_entries, new_entries, asked.key, target_old, alike);
      for (key_change &c : changed[n]) {
        c.before = c.before == nullptr ? nullptr : old_bodies.keep(*c.before);
        c.after = c.after == nullptr ? nullptr : new_bodies.keep(*c.after);
      }
    }
    for (const key_change &c : changed[n]) {
      const bool reads_target =
          c.before != nullptr && c.before->key.data() == target_old;
      const bool reads_new =
          c.after != nullptr && c.after->key.data() == target_new;
      if (reads_target) {
        // What reads the new entry gives what the asked lookup gives.
        const bool gives_wanted =
            c.after == nullptr
                ? !wanted
                : wanted && alike.gives(*c.after, *wanted, wanted_digest);
        if (!reads_new && !gives_wanted) {
          const listed_result after_value =
              c.after == nullptr ? listed_result() : alike.listed_new(*c.after);
          out.target = "the lookup of module " +
                       quoted_name(name_of(to_read[n])) + " key " +
                       quoted_name(folded(c.key)) +
                       ", which reads the changed entry, would give " +
                       said(after_value) + " afterwards, not " + said(wanted);
          return out;
        }
        continue;
      }
      // A lookup that gave no value and reads the new entry reads what was
      // asked, as the asked one does.
      if (c.before == nullptr && reads_new) {
        continue;
      }
      if ((c.before == nullptr) == (c.after == nullptr) &&
          (c.before == nullptr || alike(*c.before, *c.after))) {
        continue;
      }
      if (out.changes.size() == most_changes) {
        out.more = true;
        return out;
      }
      const listed_result before =
          c.before == nullptr ? listed_result() : alike.listed_old(*c.before);
      const listed_result after_value =
          c.after == nullptr ? listed_result() : alike.listed_new(*c.after);
      add_change(to_read[n], c.key, before, after_value,
                 c.before != nullptr
                     ? size_t(c.before->key.data() - old_text.data())
                     : (o == none ? none : size_t(old_modules[o].name_begin)));
    }
  }
  return out;
}

std::string first_broken(const verdict &v) {
  if (!v.target.empty()) {
    return v.target;
  }
  for (const lookup_change &c : v.changes) {
    if (!c.unprotected) {
      return c.said;
    }
  }
  return v.more ? "more than " + std::to_string(most_changes) +
                      " lookups would change"
                : "";
}

promise_check check_promise(const std::string &before, const std::string &after,
                            const request &asked) {
  const std::string_view old_text = text_of(before);
  const found_module m = module_for(old_text, asked.module, asked.key);
  const tolvane_rules::entry *e =
      m.m.has_body() ? m.m.lookup(asked.key) : nullptr;
  shown_text old_shown(old_text);
  old_modules_of old_table(old_text);
  std::optional<verdict> v =
      judge(old_text, old_table, old_shown, new_text_view::of(text_of(after)),
            asked, e == nullptr ? none : e->begin, {asked.module, m.m.brace});
  return {std::move(v->target), std::move(v->changes), v->more};
}

std::string promise_broken(const std::string &before, const std::string &after,
                           const request &asked) {
  const promise_check c = check_promise(before, after, asked);
  if (!c.target.empty()) {
    return c.target;
  }
  for (const lookup_change &change : c.changes) {
    if (!change.unprotected) {
      return change.said;
    }
  }
  return c.more ? "more lookups would change" : "";
}

} // namespace tolvane_edit
