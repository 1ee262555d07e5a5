// The steps of the fixes: each step chooses an option for every lookup
// that reads otherwise than shown and makes the options that its proofs
// keep, together or in halves, until no option is left or the budget is
// spent.

#include "fix_internal.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace tolvane_fix {
namespace {

// The first byte and the end of a fix's edits.
std::pair<size_t, size_t> extent(const fix &f) {
  return {f.edits.front().start, f.edits.back().end};
}

struct stepper {
  readings cur;
  outcome &out;
  size_t limit;
  steps how_far;
  std::map<std::string, size_t> tried; // by pair_of: options refused
  size_t made_now = 0;                 // in this step
  bool first_step = true;
  // The advice of the warnings of the step's text, kept small, for a text
  // may have a warning with advice on every line: each advice's edits and
  // the numbers of its lookups in `advice_lookups` (each module, NUL, key
  // as its warnings write them, once: the keys of `advice_numbers`), and by
  // the lookups it speaks of (pair_of), the numbers of the advice.
  struct advice_row {
    kind what = kind::advice;
    std::vector<edit> edits;
    std::vector<uint32_t> lookups;
  };
  std::vector<advice_row> advice_rows;
  std::map<std::string, uint32_t> advice_numbers;
  std::vector<const std::string *> advice_lookups;
  std::map<std::string, std::vector<uint32_t>> advice;

  void take_advice(const advisor &advise) {
    advice.clear();
    advice_rows.clear();
    advice_lookups.clear();
    advice_numbers.clear();
    if (!advise) {
      return;
    }
    std::vector<fix> given = advise(*cur.of);
    for (fix &f : given) {
      if (f.edits.empty() || f.edits.back().end > cur.text.size()) {
        continue;
      }
      advice_row row{f.what, std::move(f.edits), {}};
      for (const lookup &l : f.fixes) {
        const auto [at, fresh] = advice_numbers.emplace(
            l.module + '\0' + l.key, uint32_t(advice_lookups.size()));
        if (fresh) {
          advice_lookups.push_back(&at->first);
        }
        row.lookups.push_back(at->second);
        advice[pair_of(l.module, l.key)].push_back(
            uint32_t(advice_rows.size()));
      }
      std::vector<lookup>().swap(f.fixes);
      advice_rows.push_back(std::move(row));
    }
  }

  const std::vector<uint32_t> &advised(const std::string &pair) const {
    static const std::vector<uint32_t> nothing;
    const auto at = advice.find(pair);
    return at == advice.end() ? nothing : at->second;
  }

  // The advice numbered `i` as an option, with what the text shows for its
  // lookups.
  fix advice_option(size_t i) const {
    const advice_row &row = advice_rows[i];
    fix f{row.what, row.edits, {}};
    for (const uint32_t n : row.lookups) {
      const std::string &written = *advice_lookups[n];
      const size_t nul = written.find('\0');
      lookup l{written.substr(0, nul), written.substr(nul + 1), std::nullopt};
      const std::optional<lookup> shown =
          claim_of(cur, pair_of(l.module, l.key));
      l.value = shown ? shown->value : std::nullopt;
      f.fixes.push_back(std::move(l));
    }
    return f;
  }

  // The fixes [from, to) of `batch` (sorted, apart, with the offsets of the
  // step's text) made together where that is proved, else in halves;
  // `shift` is what the fixes made before them added to the text. A fix
  // made is moved out of `batch`.
  void settle(std::vector<fix> &batch, size_t from, size_t to, long &shift) {
    if (out.readings >= limit) {
      out.out_of_budget = true;
      return;
    }
    std::vector<edit> edits;
    for (size_t i = from; i < to; ++i) {
      for (const edit &e : batch[i].edits) {
        edits.push_back({size_t(long(e.start) + shift),
                         size_t(long(e.end) + shift), e.text});
      }
    }
    ++out.readings;
    std::vector<lookup> changed;
    std::optional<readings> next =
        prove(cur, apply_edits(cur.text, edits), changed);
    if (next && every_fix_works(*next, batch, from, to)) {
      cur = std::move(*next);
      for (size_t i = from; i < to; ++i) {
        shift += growth(batch[i]);
        (first_step ? out.first : out.later).push_back(std::move(batch[i]));
      }
      made_now += to - from;
      if (how_far == steps::all) { // the first step's are not asked for
        out.changed.insert(out.changed.end(),
                           std::make_move_iterator(changed.begin()),
                           std::make_move_iterator(changed.end()));
      }
      return;
    }
    if (to - from == 1) {
      for (const lookup &l : batch[from].fixes) {
        ++tried[pair_of(l.module, l.key)];
      }
      return;
    }
    const size_t mid = from + (to - from) / 2;
    settle(batch, from, mid, shift);
    settle(batch, mid, to, shift);
  }

  // Each fix makes one of its lookups read as the text shows.
  static bool every_fix_works(const readings &next,
                              const std::vector<fix> &batch, size_t from,
                              size_t to) {
    for (size_t i = from; i < to; ++i) {
      const auto works = [&](const lookup &l) {
        return gives(next, pair_of(l.module, l.key)) == l.value;
      };
      if (std::none_of(batch[i].fixes.begin(), batch[i].fixes.end(), works)) {
        return false;
      }
    }
    return true;
  }

  // The next option of every lookup that reads otherwise than shown, the
  // same fix for several lookups once, sorted and apart.
  std::vector<fix> choose() {
    std::vector<fix> chosen;
    // A header's fix with its entries', once a step for each module.
    std::map<std::pair<size_t, size_t>, fix> completed;
    const auto complete = [&](size_t module, fix f) {
      const std::pair<size_t, size_t> at{module, f.edits.front().start};
      const auto known = completed.find(at);
      if (known != completed.end()) {
        return known->second;
      }
      return completed[at] = with_entries(cur, module, std::move(f));
    };
    for (const ap::apparent_reading::group &g : cur.shown.groups) {
      if (g.kind != ap::shows::value || g.shown == none) {
        continue;
      }
      const ap::entry &e = cur.shown.entries[g.shown];
      if (e.module == none || cur.shown.modules[e.module].name.empty()) {
        continue;
      }
      const std::string pair = pair_of(cur.shown.modules[e.module].name, e.key);
      if (gives(cur, pair) == e.value) {
        continue;
      }
      if (!e.value.empty() && e.value.back() == ',') {
        continue; // a list that may go on: see entry_candidates
      }
      std::vector<fix> options = candidates(cur, g.shown, complete);
      // Then the advice, each made an option as it is tried: a lookup may
      // have the advice of a warning on every line.
      const std::vector<uint32_t> &advice_here = advised(pair);
      const size_t count = options.size() + advice_here.size();
      const auto option = [&](size_t i) {
        return i < options.size()
                   ? options[i]
                   : advice_option(advice_here[i - options.size()]);
      };
      size_t &n = tried[pair];
      const std::string &name = cur.shown.modules[e.module].name;
      while (n < count && !holds_alone(cur, e, name, option(n))) {
        ++n;
      }
      if (n < count) {
        chosen.push_back(option(n));
      }
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const fix &a, const fix &b) {
                       return extent(a).first < extent(b).first;
                     });
    std::vector<fix> apart;
    for (fix &f : chosen) {
      if (!apart.empty()) {
        fix &last = apart.back();
        const auto [start, end] = extent(f);
        if (start == extent(last).first && end == extent(last).second &&
            same_edits(f, last)) {
          last.fixes.insert(last.fixes.end(), f.fixes.begin(), f.fixes.end());
          continue;
        }
        if (start < extent(last).second ||
            (start == extent(last).second &&
             (f.edits.front().start == f.edits.front().end ||
              last.edits.back().start == last.edits.back().end))) {
          continue; // waits for a later step
        }
      }
      apart.push_back(std::move(f));
    }
    return apart;
  }

  static bool same_edits(const fix &a, const fix &b) {
    return std::equal(a.edits.begin(), a.edits.end(), b.edits.begin(),
                      b.edits.end(), [](const edit &x, const edit &y) {
                        return x.start == y.start && x.end == y.end &&
                               x.text == y.text;
                      });
  }
};

} // namespace

outcome fix_text(text_reading &text, const advisor &advise, steps how_far) {
  outcome out;
  const std::string &bytes = text.file().bytes;
  if (bytes.find('\0') != std::string::npos || !ru::module_index::fits(bytes)) {
    out.bytes = bytes;
    return out;
  }
  // Every proof reads every module's body; where they overlap (modules
  // nested in one body, each running on to its end) that is more than the
  // text, and a fix there is not worth a proof of that cost.
  const ru::module_index &index = text.index();
  size_t bodies = 0;
  for (size_t i = 0; i < index.size(); ++i) {
    const ru::module_index::found_module m = index.at(i);
    const size_t close = m.found ? text.lookups().close_at(m.brace + 1) : none;
    bodies += close != none ? close - m.brace : 0;
  }
  if (bodies > 4 * bytes.size() + (size_t(64) << 10)) {
    out.tangled = true;
    out.bytes = bytes;
    return out;
  }
  stepper s{read(text), out, budget(bytes.size()), how_far, {}, 0, true, {}, {},
            {},         {}};
  s.take_advice(advise);
  // Each step either makes a fix, which makes a lookup read as shown, or
  // refuses an option of one: a finite number of steps, and the budget
  // bounds them.
  while (!out.out_of_budget) {
    std::vector<fix> batch = s.choose();
    if (batch.empty()) {
      break;
    }
    long shift = 0;
    s.made_now = 0;
    s.settle(batch, 0, batch.size(), shift);
    if (how_far == steps::first && s.made_now > 0) {
      break;
    }
    // The offsets of the input text hold until a fix is made.
    s.first_step = s.first_step && s.made_now == 0;
    // On a new text every option is tried anew: an option refused beside
    // the fixes of the step may hold once they are made, and a second run
    // on the text, which begins so, must find nothing more.
    if (s.made_now > 0) {
      s.tried.clear();
      s.take_advice(advise);
    }
  }
  out.bytes = std::string(s.cur.text);
  // The last change of a lookup is what it gives now.
  std::map<std::string, lookup> last;
  for (lookup &l : out.changed) {
    std::string pair = pair_of(l.module, l.key);
    last[std::move(pair)] = std::move(l);
  }
  out.changed.clear(); // its room is used again below
  for (auto &[pair, l] : last) {
    out.changed.push_back(std::move(l));
  }
  return out;
}

} // namespace tolvane_fix
