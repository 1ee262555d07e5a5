// The differences between the entries that a lookup reads in a body before
// a change and after it: which keys give other values, settled by the
// entries that both walks share.

#include "edit_internal.h"

namespace tolvane_edit {

namespace {

// For each key, the first entry of it that a list holds so far (null: none
// met yet).
using first_entries =
    std::unordered_map<std::string_view, const read_entry *,
                       tolvane_rules::fold_hash, tolvane_rules::fold_equal>;

// Every key whose lookup gives other values with the entries `before` and
// `after`, and the key `asked` where its lookup in `before` reads the entry
// whose key begins at `target` (the changed entry). Entries that both lists
// hold alike at their beginning and their end settle every other key but
// those of the entries between, so that only those are looked up, in one
// pass over the rest.
// How many entries two lists hold alike at their beginning, and then at
// their end.
std::pair<size_t, size_t> alike_ends(const std::vector<read_entry> &before,
                                     const std::vector<read_entry> &after,
                                     values_alike &alike) {
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() &&
         same_entry(alike, before[prefix], after[prefix])) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         same_entry(alike, before[before.size() - 1 - suffix],
                    after[after.size() - 1 - suffix])) {
    ++suffix;
  }
  return {prefix, suffix};
}

} // namespace

bool same_entry(values_alike &alike, const read_entry &a, const read_entry &b) {
  return same_folded(a.key, b.key) && alike(a, b);
}

std::vector<key_change> differences(const std::vector<read_entry> &before,
                                    const std::vector<read_entry> &after,
                                    std::string_view asked, const char *target,
                                    values_alike &alike) {
  const std::pair<size_t, size_t> ends = alike_ends(before, after, alike);
  const size_t prefix = ends.first;
  const size_t suffix = ends.second;
  first_entries old_first;
  first_entries new_first;
  for (const auto *entries : {&before, &after}) {
    for (size_t i = prefix; i < entries->size() - suffix; ++i) {
      old_first.emplace((*entries)[i].key, nullptr);
      new_first.emplace((*entries)[i].key, nullptr);
    }
  }
  old_first.emplace(asked, nullptr);
  new_first.emplace(asked, nullptr);
  // In the common beginning both lists meet a key's first entry alike.
  size_t left = old_first.size();
  for (size_t i = 0; i < prefix && left > 0; ++i) {
    const auto at = old_first.find(before[i].key);
    if (at != old_first.end() && at->second == nullptr) {
      at->second = &before[i];
      new_first.at(at->first) = &after[i];
      --left;
    }
  }
  const auto first_of = [&](const std::vector<read_entry> &entries,
                            first_entries &firsts) {
    size_t unmet = left;
    for (size_t i = prefix; i < entries.size() && unmet > 0; ++i) {
      const auto at = firsts.find(entries[i].key);
      if (at != firsts.end() && at->second == nullptr) {
        at->second = &entries[i];
        --unmet;
      }
    }
  };
  first_of(before, old_first);
  first_of(after, new_first);
  // In the order of the entries, as the hash's order changes from run to
  // run.
  std::vector<key_change> changes;
  const auto emit = [&](std::string_view key) {
    const auto at = old_first.find(key);
    if (at == old_first.end()) {
      return;
    }
    const read_entry *old_entry = at->second;
    const read_entry *new_entry = new_first.at(at->first);
    const bool differ =
        (old_entry == nullptr) != (new_entry == nullptr) ||
        (old_entry != nullptr && !alike(*old_entry, *new_entry));
    if (differ || (old_entry != nullptr && old_entry->key.data() == target)) {
      changes.push_back({at->first, old_entry, new_entry});
    }
    old_first.erase(at);
  };
  for (const auto *entries : {&before, &after}) {
    for (size_t i = prefix; i < entries->size() - suffix; ++i) {
      emit((*entries)[i].key);
    }
  }
  emit(asked);
  return changes;
}

bool shortened_walks_tell(bool in_step, const std::vector<read_entry> &before,
                          const std::vector<read_entry> &after,
                          std::string_view asked, values_alike &alike) {
  if (!in_step) {
    return false;
  }
  const std::pair<size_t, size_t> ends = alike_ends(before, after, alike);
  const size_t prefix = ends.first;
  const size_t suffix = ends.second;
  if (prefix == std::min(before.size(), after.size())) {
    return false;
  }
  using key_set = std::unordered_set<std::string_view, tolvane_rules::fold_hash,
                                     tolvane_rules::fold_equal>;
  key_set old_keys;
  key_set new_keys;
  for (const read_entry &e : before) {
    old_keys.insert(e.key);
  }
  for (const read_entry &e : after) {
    new_keys.insert(e.key);
  }
  const auto in_both = [&](std::string_view key) {
    return old_keys.count(key) != 0 && new_keys.count(key) != 0;
  };
  if (!in_both(asked)) {
    return false;
  }
  for (const auto *entries : {&before, &after}) {
    for (size_t i = prefix; i < entries->size() - suffix; ++i) {
      if (!in_both((*entries)[i].key)) {
        return false;
      }
    }
  }
  return true;
}

std::vector<key_change>
changes_behind(std::string_view old_text, const module_place &o,
               const walk_behind &walked, const std::vector<read_entry> &after,
               std::string_view asked, const char *target, values_alike &alike,
               bodies &old_keep, bodies &new_keep) {
  const std::vector<read_entry> &before = walked.before;
  const size_t resume = walked.resume;
  const size_t asked_first = walked.asked_first;
  std::vector<key_change> out =
      differences(before, after, asked, target, alike);
  // A key whose first entry stands before `resume` gives the same in both.
  std::unordered_set<std::string_view, tolvane_rules::fold_hash,
                     tolvane_rules::fold_equal>
      asked_keys;
  std::unordered_set<std::string_view, tolvane_rules::fold_hash,
                     tolvane_rules::fold_equal>
      settled;
  for (const key_change &c : out) {
    asked_keys.insert(c.key);
  }
  // Most often only the asked key changes: the walk above, whose steps go
  // forward, tells whether its first entry stands before `resume`.
  const bool only_asked =
      std::all_of(out.begin(), out.end(), [&](const key_change &c) {
        return same_folded(c.key, asked);
      });
  if (!asked_keys.empty() && only_asked) {
    if (asked_first < resume) {
      settled.insert(asked);
    }
  } else if (!asked_keys.empty() && resume > o.body_begin()) {
    tolvane_rules::walk(old_text, o.body_begin(), o.body_end(),
                        tolvane_rules::lines_not_counted,
                        [&](const tolvane_rules::walk_step &step) {
                          if (step.e.begin >= resume) {
                            return true;
                          }
                          const std::string_view key = old_text.substr(
                              step.e.begin, step.e.key_end - step.e.begin);
                          if (step.kind == tolvane_rules::walk_step::read &&
                              asked_keys.count(key) != 0) {
                            settled.insert(key);
                          }
                          return false;
                        });
  }
  std::vector<key_change> kept;
  for (key_change &c : out) {
    if (settled.count(c.key) != 0) {
      continue;
    }
    c.before = c.before == nullptr ? nullptr : old_keep.keep(*c.before);
    c.after = c.after == nullptr ? nullptr : new_keep.keep(*c.after);
    kept.push_back(c);
  }
  return kept;
}

bool agreement::same(size_t a_end, size_t b_end, size_t length) {
  if (length <= 4096) { // a short span costs less than a record
    return a_.substr(a_end - length, length) ==
           b_.substr(b_end - length, length);
  }
  learnt &l = learnt_[{a_end, b_end}];
  while (!l.ended && l.length < length) {
    const size_t step = std::min<size_t>(length - l.length, 4096);
    if (a_.substr(a_end - l.length - step, step) ==
        b_.substr(b_end - l.length - step, step)) {
      l.length += step;
      continue;
    }
    while (a_[a_end - 1 - l.length] == b_[b_end - 1 - l.length]) {
      ++l.length;
    }
    l.ended = true;
  }
  return l.length >= length;
}

bool values_alike::operator()(const read_entry &o, const read_entry &n) {
  if (o.raw.size() == n.raw.size() &&
      agreed_.same(end_in(old_, o), end_in(new_, n), o.raw.size())) {
    return true;
  }
  if (o.plain && n.plain) {
    return false;
  }
  if (short_raw(o) && short_raw(n)) {
    return value_of(o) == value_of(n);
  }
  return digest(old_digests_, old_, o) == digest(new_digests_, new_, n);
}

bool values_alike::gives(const read_entry &n, std::string_view value,
                         std::optional<value_digest> &digested) {
  if (n.plain || short_raw(n)) {
    return value_of(n) == value;
  }
  if (!digested) {
    digested = digest_of(value);
  }
  return digest(new_digests_, new_, n) == *digested;
}

value_digest values_alike::digest(value_digests &digests, std::string_view text,
                                  const read_entry &e) {
  return e.plain ? digest_of(e.raw)
                 : digests.of(begin_in(text, e), end_in(text, e));
}

listed_value values_alike::listed_in(tolvane_rules::long_values &longs,
                                     std::string_view text,
                                     const read_entry &e) {
  if (e.plain) {
    return listed(e.raw);
  }
  const tolvane_rules::pretreated v =
      longs.value(begin_in(text, e), end_in(text, e), false);
  return {v.value.substr(0, listed_value::kept), v.value.size() + v.more};
}

} // namespace tolvane_edit
