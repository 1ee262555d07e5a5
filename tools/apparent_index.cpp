// The answers: the index of (module name, key) groups that look() searches,
// sorted so that no input can make it slow, and the lookups themselves.

#include "apparent_reader.h"

#include <tuple>

namespace tolvane_apparent {
namespace detail {

namespace {

// How many blocks up an entry of an inner block stays unclaimed for: a
// lookup of an outer block reads its inner blocks' entries, which nobody
// looks for there. Bounded, so that deep nesting costs no more than this
// per entry.
constexpr size_t shadowed_levels = 3;

// One entry as the index holds it: in its module, or in an outer block.
// It is kept in the place of a group's row (`first` the entry, `shown` the
// module, `level` 1 where the entry stands in an inner block of it), as
// the groups are made in place of the entries they sum up: the index costs
// one row per entry at its peak.
using indexed = detail::group_row;
uint32_t entry_of(const indexed &x) { return x.first; }
uint32_t module_of(const indexed &x) { return x.shown; }
bool shadow(const indexed &x) { return x.level != 0; }

// What look() shows for the run [begin, end) of indexed entries of one
// (module name, key), in the text's order.
detail::group_row group_of(const detail::store &s,
                           std::vector<indexed>::const_iterator begin,
                           std::vector<indexed>::const_iterator end) {
  const indexed *last = nullptr;
  for (auto it = begin; it != end; ++it) {
    if (!shadow(*it)) {
      last = &*it;
    }
  }
  const uint32_t first = entry_of(*begin);
  if (last == nullptr) {
    uint8_t level = 0;
    for (uint32_t m = s.entries[first].module; m != module_of(*begin);
         m = s.modules[m].parent) {
      ++level;
    }
    return {first, first, shows::no_claim, doubt::in_inner_block, level};
  }
  // A later block of the name overrides an earlier one (the INI and systemd
  // habit); two entries of the key in one block that differ leave a person
  // in doubt.
  const uint32_t shown = entry_of(*last);
  const std::string_view shown_value = s.value(shown);
  detail::group_row g{first, shown, shows::value, doubt::none, 0};
  if (s.why(shown) != doubt::none) {
    g.kind = shows::no_claim;
    g.why = s.why(shown);
  }
  for (auto it = begin; it != end && g.kind == shows::value; ++it) {
    const uint32_t e = entry_of(*it);
    if (!shadow(*it) && module_of(*it) == module_of(*last) && e != shown &&
        (s.value(e) != shown_value || s.why(e) != doubt::none)) {
      g.kind = shows::no_claim;
      g.why = doubt::differing_values;
      g.shown = e;
    }
  }
  return g;
}

// The entries of every module, each also in the blocks up to
// shadowed_levels around it, sorted by (module name, key), folded, each run
// of equal ones made a group with what look() shows for it; the entries
// outside every module kept in `outside`.
void index_groups(store &s) {
  const auto levels = [&s](uint32_t m, const auto &each) {
    each(m, false);
    for (size_t up = 0; up < shadowed_levels && s.modules[m].parent != no;
         ++up) {
      m = s.modules[m].parent;
      each(m, true);
    }
  };
  size_t count = 0;
  for (size_t e = 0; e < s.entries.size(); ++e) {
    if (s.entries[e].module != no) {
      levels(s.entries[e].module, [&](uint32_t, bool) { ++count; });
    } else {
      s.outside.push_back(uint32_t(e));
    }
  }
  std::vector<indexed> &items = s.groups;
  items.reserve(count);
  for (size_t e = 0; e < s.entries.size(); ++e) {
    if (s.entries[e].module != no) {
      levels(s.entries[e].module, [&](uint32_t m, bool in_inner) {
        items.push_back({uint32_t(e), m, shows::no_claim, doubt::none,
                         uint8_t(in_inner ? 1 : 0)});
      });
    }
  }
  const auto compare = [&s](const indexed &a, const indexed &b) {
    const int by_module =
        compare_folded(s.name(module_of(a)), s.name(module_of(b)));
    if (by_module != 0) {
      return by_module;
    }
    return compare_folded(s.key(entry_of(a)), s.key(entry_of(b)));
  };
  // A total order (the text's within a run), so no sort needs a buffer.
  std::sort(items.begin(), items.end(),
            [&](const indexed &a, const indexed &b) {
              if (const int c = compare(a, b)) {
                return c < 0;
              }
              return std::make_tuple(entry_of(a), shadow(a), module_of(a)) <
                     std::make_tuple(entry_of(b), shadow(b), module_of(b));
            });
  // Each group written where its run began, or before: over rows read.
  size_t runs = 0;
  for (size_t i = 0; i < items.size();) {
    size_t j = i + 1;
    while (j < items.size() && compare(items[i], items[j]) == 0) {
      ++j;
    }
    const group_row g = group_of(s, items.cbegin() + std::ptrdiff_t(i),
                                 items.cbegin() + std::ptrdiff_t(j));
    items[runs++] = g;
    i = j;
  }
  // Kept in place where runs are most of the rows, as in a text without
  // inner blocks; else moved to rows of their own, as the reading is held
  // while the checker works.
  const size_t rows = items.size();
  items.resize(runs);
  if (runs < rows - rows / 8) {
    items.shrink_to_fit();
  }
}

// The modules sorted by name, folded, each run of a name kept as its first
// module, which holds the doubt of any module of the name.
void index_names(store &s) {
  std::vector<uint32_t> &names = s.names;
  names.resize(s.modules.size());
  for (size_t m = 0; m < names.size(); ++m) {
    names[m] = uint32_t(m);
  }
  std::sort(names.begin(), names.end(), [&](uint32_t a, uint32_t b) {
    const int c = compare_folded(s.name(a), s.name(b));
    return c != 0 ? c < 0 : a < b;
  });
  size_t kept = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const uint32_t m = names[i];
    if (kept == 0 || compare_folded(s.name(names[kept - 1]), s.name(m)) != 0) {
      names[kept++] = m;
    }
    module_row &first = s.modules[names[kept - 1]];
    if (first.name_doubt() == doubt::none) {
      module_row::name_why::set(first.bits, unsigned(s.modules[m].doubt_of()));
    }
  }
  names.resize(kept);
}

} // namespace

// O(n log n) comparisons, none of which an input can make unequal in cost
// to the bytes compared. Each list is sized once, as it is counted.
void build_index(store &s) {
  index_groups(s);
  std::sort(s.outside.begin(), s.outside.end(), [&](uint32_t a, uint32_t b) {
    const int c = compare_folded(s.key(a), s.key(b));
    return c != 0 ? c < 0 : a < b;
  });
  index_names(s);
}

} // namespace detail

namespace {

using detail::compare_folded;

// The first of `sorted` (numbers of names or keys of `s`, sorted by
// `name_of`, folded) whose name equals `wanted`, folded; none without one.
template <typename NameOf>
size_t find_sorted(const std::vector<uint32_t> &sorted, std::string_view wanted,
                   NameOf name_of) {
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), wanted,
                                   [&](uint32_t x, std::string_view w) {
                                     return compare_folded(name_of(x), w) < 0;
                                   });
  return at != sorted.end() && compare_folded(name_of(*at), wanted) == 0
             ? size_t(at - sorted.begin())
             : none;
}

// The groups of the module name `module`, [first, end), galloped to from
// the first: most names have few.
void range_groups(const detail::store &s, std::string_view module,
                  detail::store::looked_module &m) {
  const auto by_module = [&](const detail::group_row &x) {
    return compare_folded(s.name(s.module_of(x)), module);
  };
  m.first = size_t(std::partition_point(s.groups.begin(), s.groups.end(),
                                        [&](const detail::group_row &x) {
                                          return by_module(x) < 0;
                                        }) -
                   s.groups.begin());
  size_t below = m.first;
  size_t step = 1;
  while (below + step < s.groups.size() &&
         by_module(s.groups[below + step]) == 0) {
    below += step;
    step *= 2;
  }
  const size_t to = std::min(s.groups.size(), below + step);
  m.end = size_t(std::partition_point(s.groups.begin() + std::ptrdiff_t(below),
                                      s.groups.begin() + std::ptrdiff_t(to),
                                      [&](const detail::group_row &x) {
                                        return by_module(x) == 0;
                                      }) -
                 s.groups.begin());
  m.ranged = true;
}

// The row of `module` among the names, kept for the next ask; on a second
// ask in a row, its groups too.
const detail::store::looked_module &groups_of(const detail::store &s,
                                              std::string_view module) {
  detail::store::looked_module &m = s.last_looked;
  if (m.asked && m.name == module) {
    if (m.row != none && !m.ranged) {
      range_groups(s, module, m);
    }
    return m;
  }
  m.asked = true;
  m.name.assign(module);
  m.ranged = false;
  m.row = find_sorted(s.names, module, [&s](uint32_t x) { return s.name(x); });
  return m;
}

} // namespace

bool apparent_reading::shows_module(std::string_view module) const {
  return rows && find_sorted(rows->names, module, [this](uint32_t m) {
                   return rows->name(m);
                 }) != none;
}

bool apparent_reading::shows_key_outside(std::string_view key) const {
  return rows && find_sorted(rows->outside, key, [this](uint32_t e) {
                   return rows->key(e);
                 }) != none;
}

bool apparent_reading::module_in_doubt(std::string_view module) const {
  if (why != doubt::none || module.empty() || phantom(module)) {
    return true;
  }
  if (!rows) {
    return false;
  }
  const size_t n = find_sorted(rows->names, module,
                               [this](uint32_t m) { return rows->name(m); });
  return n != none && rows->modules[rows->names[n]].name_doubt() != doubt::none;
}

answer apparent_reading::look(std::string_view module,
                              std::string_view key) const {
  answer a;
  if (why != doubt::none) {
    a.why = why;
    return a;
  }
  if (module.empty()) {
    a.why = doubt::empty_name;
    return a;
  }
  if (phantom(module) || phantom(key)) {
    a.why = doubt::phantom_name;
    return a;
  }
  if (!rows) {
    a.kind = shows::no_entry;
    return a;
  }
  const detail::store &s = *rows;
  const detail::store::looked_module &m = groups_of(s, module);
  if (m.row == none) {
    a.kind = shows::no_entry;
    return a;
  }
  if (s.modules[s.names[m.row]].name_doubt() != doubt::none) {
    a.why = s.modules[s.names[m.row]].name_doubt();
    return a;
  }
  // Within the module's groups where they are known, else through all
  // groups by (module name, key).
  const auto first = s.groups.begin() + std::ptrdiff_t(m.ranged ? m.first : 0);
  const auto end =
      m.ranged ? s.groups.begin() + std::ptrdiff_t(m.end) : s.groups.end();
  const auto order = [&](const detail::group_row &x, std::string_view k) {
    const int by_module =
        m.ranged ? 0 : compare_folded(s.name(s.module_of(x)), module);
    return by_module < 0 ||
           (by_module == 0 && compare_folded(s.key(x.first), k) < 0);
  };
  const auto g = std::lower_bound(first, end, key, order);
  if (g == end || compare_folded(s.name(s.module_of(*g)), module) != 0 ||
      compare_folded(s.key(g->first), key) != 0) {
    a.kind = shows::no_entry;
    return a;
  }
  a.kind = g->kind;
  a.why = g->why;
  a.at = {s, g->shown};
  if (a.kind == shows::value) {
    a.value = s.value(g->shown);
  }
  return a;
}

} // namespace tolvane_apparent