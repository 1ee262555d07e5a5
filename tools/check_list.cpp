// --list: one line per lookup that gives a value. Modules whose bodies end
// at the same '}' are walked together, each up to where it meets a walk
// before it, so that their lines cost what the body costs.

#include "check_core.h"

#include "check_regions.h"
#include "check_scope.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tolvane_check {

using namespace detail;

namespace {

// The walks of one region's modules, each up to where it meets a walk
// before it: the entries each reads itself, one run after another in
// `reads`, with the end of each entry's value and the entry before it of
// the same key in the same run; and which inner walk took each step.
struct region_walks {
  static constexpr uint32_t no_place = UINT32_MAX;
  struct walk_run {
    uint32_t first = 0;      // its entries: reads[first, next run's first)
    uint32_t met = no_place; // the place of another walk where it ended
  };
  static constexpr size_t block = 8; // entries under a leaf of `least`
  size_t base = 0;                   // a place p is held at p - base
  std::vector<bool> steps;           // the places that some walk stepped on
  std::vector<walk_run> runs;
  std::vector<uint32_t> reads;
  std::vector<uint32_t> ends;
  std::vector<uint32_t> before; // that entry's index plus 1; 0: none
  std::vector<uint32_t> least;  // a tree of the least `before` of each block
  // (place, walk) of the inner walks' steps, sorted; a place not among
  // them is the outer walk's.
  std::vector<std::pair<uint32_t, uint32_t>> owners;

  size_t run_end(size_t w) const {
    return w + 1 < runs.size() ? runs[w + 1].first : reads.size();
  }

  // Builds `least` and sorts `owners` once every walk is done.
  void index() {
    size_t n = 1;
    while (n * block < reads.size()) {
      n *= 2;
    }
    least.assign(2 * n, UINT32_MAX);
    for (size_t i = 0; i < before.size(); ++i) {
      uint32_t &leaf = least[n + i / block];
      leaf = std::min(leaf, before[i]);
    }
    for (size_t i = n - 1; i > 0; --i) {
      least[i] = std::min(least[2 * i], least[2 * i + 1]);
    }
    std::sort(owners.begin(), owners.end());
  }

  // The walk that stepped on `place`.
  size_t owner(size_t place) const {
    const auto at = std::lower_bound(owners.begin(), owners.end(),
                                     std::make_pair(uint32_t(place), 0U));
    return at != owners.end() && at->first == place ? at->second : 0;
  }

  // The first entry in [from, end) whose key its run does not read in
  // [at, it), or none.
  size_t next_first(size_t from, size_t end, size_t at) const {
    const size_t n = least.size() / 2;
    for (; from < end && from % block != 0; ++from) {
      if (before[from] <= at) {
        return from;
      }
    }
    if (from >= end) {
      return none;
    }
    size_t i = from / block + n;
    if (least[i] > at) {
      for (;;) { // up to the next span that holds one, then down into it
        while (i % 2 == 1) {
          i /= 2;
          if (i <= 1) {
            return none;
          }
        }
        ++i;
        if (least[i] <= at) {
          break;
        }
      }
      while (i < n) {
        i = least[2 * i] <= at ? 2 * i : 2 * i + 1;
      }
    }
    for (from = std::max(from, (i - n) * block); from < end; ++from) {
      if (before[from] <= at) {
        return from;
      }
    }
    return none;
  }
};

// The entry whose key begins at `begin` and whose value ends at `value_end`,
// as a walk reads it: its key and its value's span.
entry entry_at(std::string_view t, size_t begin, size_t value_end) {
  entry e;
  e.begin = begin;
  e.equals = t.find('=', begin);
  e.key_end = e.equals;
  while (e.key_end > begin && is_blank(t[e.key_end - 1])) {
    --e.key_end;
  }
  const size_t v = skip_blanks(t, e.equals + 1, value_end);
  e.value_begin = v < value_end && t[v] == '"' ? v + 1 : v;
  e.value_end = value_end;
  return e;
}

// The last entry of each key in a run of `reads`, kept as its index: 4
// bytes a slot, the keys compared in the text.
class last_of_key {
public:
  last_of_key(std::string_view t, const region_walks &w) : t_(t), w_(w) {}

  // Makes entry `r`, whose key is `key`, the last of its key; returns the
  // one before it plus 1, or 0.
  uint32_t add(std::string_view key, uint32_t r) {
    if ((count_ + 1) * 10 > slots_.size() * 7) {
      grow();
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = tolvane_rules::fold_hash{}(key)&mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = r + 1;
        ++count_;
        return 0;
      }
      if (same_folded(key_of(slots_[i] - 1), key)) {
        return std::exchange(slots_[i], r + 1);
      }
    }
  }

private:
  std::string_view key_of(size_t r) const {
    const entry e = entry_at(t_, w_.reads[r], w_.ends[r]);
    return t_.substr(e.begin, e.key_end - e.begin);
  }

  void grow() {
    std::vector<uint32_t> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const uint32_t r : old) {
      if (r == 0) {
        continue;
      }
      size_t i = tolvane_rules::fold_hash{}(key_of(r - 1)) & mask;
      while (slots_[i] != 0) {
        i = (i + 1) & mask;
      }
      slots_[i] = r;
    }
  }

  std::string_view t_;
  const region_walks &w_;
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

// Walks the module whose accepted header's name begins at `name_begin` up
// to a place that a walk before it stepped on, keeping what it reads.
void walk_run(std::string_view t, size_t name_begin, size_t close,
              tolvane_rules::walk_searches &searches, region_walks &w) {
  const size_t brace = tolvane_rules::header_at(t, name_begin).second;
  const size_t walk_number = w.runs.size();
  w.runs.push_back({uint32_t(w.reads.size()), region_walks::no_place});
  last_of_key last(t, w);
  // The outer walk searches on its own; the inner ones, in order, share.
  tolvane_rules::walk_searches *shared = walk_number == 0 ? nullptr : &searches;
  tolvane_rules::walk(
      t, brace + 1, close, tolvane_rules::lines_not_counted,
      [&](const walk_step &st) {
        if (w.steps[st.e.begin - w.base]) {
          w.runs.back().met = uint32_t(st.e.begin);
          return true;
        }
        w.steps[st.e.begin - w.base] = true;
        if (walk_number > 0) {
          w.owners.emplace_back(uint32_t(st.e.begin), uint32_t(walk_number));
        }
        if (st.kind == walk_step::read) {
          const uint32_t r = uint32_t(w.reads.size());
          w.reads.push_back(uint32_t(st.e.begin));
          w.ends.push_back(uint32_t(st.e.value_end));
          w.before.push_back(
              last.add(t.substr(st.e.begin, st.e.key_end - st.e.begin), r));
        }
        return false;
      },
      shared);
}

// A line of --list: the module's name, escaped, the key, and the bytes
// [begin, end) of the text whose value it shows.
using list_line = std::function<void(
    const std::string &name, std::string_view key, size_t begin, size_t end)>;

// Hands on the lines of --list for the module whose accepted header's name
// begins at `name_begin`, its body ending at `close`, read alone.
void list_module(std::string_view t, size_t name_begin, size_t close,
                 const list_line &out) {
  const auto [name_end, brace] = tolvane_rules::header_at(t, name_begin);
  const std::string name = escape(t.substr(name_begin, name_end - name_begin));
  key_set seen(t);
  tolvane_rules::walk(t, brace + 1, close, tolvane_rules::lines_not_counted,
                      [&](const walk_step &st) {
                        if (st.kind == walk_step::read &&
                            seen.add(st.e.begin, st.e.key_end) == none) {
                          out(name,
                              t.substr(st.e.begin, st.e.key_end - st.e.begin),
                              st.e.value_begin, st.e.value_end);
                        }
                        return false;
                      });
}

// Hands on the lines of --list for walk `i` of a region: the entries it
// read itself, then, from where it met another walk, that one's, and so on;
// of another's only each key's first entry from there on can give a line.
void list_run(std::string_view t, size_t name_begin, const region_walks &w,
              size_t i, const list_line &out) {
  const auto [name_end, brace] = tolvane_rules::header_at(t, name_begin);
  const std::string name = escape(t.substr(name_begin, name_end - name_begin));
  key_set seen(t);
  const auto take = [&](size_t r) {
    const entry e = entry_at(t, w.reads[r], w.ends[r]);
    if (seen.add(e.begin, e.key_end) == none) {
      out(name, t.substr(e.begin, e.key_end - e.begin), e.value_begin,
          e.value_end);
    }
  };
  for (size_t r = w.runs[i].first; r < w.run_end(i); ++r) {
    take(r);
  }
  for (size_t met = w.runs[i].met; met != region_walks::no_place;) {
    const size_t o = w.owner(met);
    const size_t end = w.run_end(o);
    const size_t at =
        size_t(std::lower_bound(w.reads.begin() + w.runs[o].first,
                                w.reads.begin() + std::ptrdiff_t(end), met) -
               w.reads.begin());
    for (size_t r = w.next_first(at, end, at); r != none;
         r = w.next_first(r + 1, end, at)) {
      take(r);
    }
    met = w.runs[o].met;
  }
}

// Hands on every line of --list; with `shared_only`, only those of modules
// whose bodies end at the same '}' as another's.
void each_listed(std::string_view t, const tolvane_rules::module_index &index,
                 bool shared_only, const list_line &out) {
  // Modules whose bodies end at the same '}' walk on as a walk before them
  // does once they meet it.
  each_region(t, index, [&](const std::vector<uint32_t> &names, size_t close) {
    if (names.size() == 1) {
      if (!shared_only) {
        list_module(t, names.front(), close, out);
      }
      return;
    }
    region_walks w;
    w.base = tolvane_rules::header_at(t, names.front()).second + 1;
    w.steps.resize(close - w.base + 1);
    tolvane_rules::walk_searches searches(t, close);
    for (const uint32_t name : names) {
      walk_run(t, name, close, searches, w);
    }
    w.index();
    for (size_t i = 0; i < names.size(); ++i) {
      list_run(t, names[i], w, i, out);
    }
  });
}

} // namespace

size_t list(reading &file, const sink &out, bool values) {
  const std::string_view t = file.text();
  const tolvane_rules::module_index &index = file.index();
  // The values of a module alone are spans of the text, apart; those of
  // modules that share a body can each run on to its end, and are
  // summarized, not made whole, where a converted '\0' ends them early.
  tolvane_rules::long_values long_ones(t);
  if (values) {
    size_t total = 0;
    each_listed(
        t, index, true,
        [&](const std::string &, std::string_view, size_t begin, size_t end) {
          const tolvane_rules::pretreated v =
              long_ones.value(begin, end, false);
          total += v.value.size() + v.more;
        });
    if (total > listed_values_limit(t.size())) {
      return total;
    }
  }
  each_listed(
      t, index, false,
      [&](const std::string &name, std::string_view key, size_t begin,
          size_t end) {
        std::string shown;
        if (values) {
          tolvane_rules::pretreated v = long_ones.value(begin, end, false);
          shown = escape(v.more == 0 ? v.value
                                     : tolvane_rules::pretreat(t, begin, end));
        }
        // A value may be most of the file: its line is made
        // once, at its size, beside no more than the escaped value.
        const std::string head = name + "\t" + escape(key) + "\t";
        std::string line;
        line.reserve(head.size() + shown.size() + 1);
        line.append(head).append(shown).push_back('\n');
        out(line);
      });
  return 0;
}

} // namespace tolvane_check
