// The parts of the fixes (fix.h) that their files share: both readings of
// a text as a proof compares them, and the candidates that the steps try.
// Nothing here is for the fixes' users; fix.h is.
#ifndef TOLVANE_TOOLS_FIX_INTERNAL_H
#define TOLVANE_TOOLS_FIX_INTERNAL_H

#include "apparent.h"
#include "fix.h"
#include "rules.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_fix {

namespace ap = tolvane_apparent;
namespace ru = tolvane_rules;
constexpr size_t none = ru::none;

// --- The readings and proofs (fix_readings.cpp) ---------------------------

// `s` with its ASCII capitals made small.
std::string fold(std::string_view s);

// A lookup as one string: its module and key folded, a NUL between (no
// name of a text without NUL holds one).
std::string pair_of(std::string_view module, std::string_view key);

// What a lookup gives, and the bytes of the text its value is made of.
struct value_read {
  std::string value;
  size_t begin = 0;
  size_t end = 0;
};

// Both readings of one text, from its reading (reading.h), and what every
// lookup of it gives; of the rules' entries only the one that each lookup
// returns is kept. Sorted maps, so that no input can choose their worst
// case.
struct readings {
  std::unique_ptr<text_reading> own; // the reading of a new text
  text_reading *of = nullptr;        // own's, or the caller's
  std::string_view text;
  ap::apparent_reading shown;
  std::map<std::string, value_read> values; // by pair_of: what a lookup gives
  std::set<std::string> shown_names;        // folded: modules a person sees
  std::set<std::string> with_body; // folded: modules whose body a lookup reads

  bool has_body(std::string_view name) const {
    return with_body.count(fold(name)) != 0;
  }
  // What a lookup of `key` in `module` reads, or null for no value.
  const value_read *read_of(std::string_view module,
                            std::string_view key) const {
    const auto at = values.find(pair_of(module, key));
    return at == values.end() ? nullptr : &at->second;
  }
};

// The readings of a text from its reading, which they keep a pointer to.
readings read(text_reading &of);

// The readings of a new text (which holds no NUL: the whole of it is read).
readings read(std::string text);

// What the lookup `pair` (see pair_of) gives in `r`: a value, or none.
std::optional<std::string> gives(const readings &r, const std::string &pair);

// What the text shows for the lookup `pair`, if it shows anything: a value,
// or no value. The module '' is always without a claim.
std::optional<lookup> claim_of(const readings &r, const std::string &pair);

// The readings of `text` when they prove a change from `cur`: the same
// apparent reading, and every lookup that changes gives what the text shows
// for it, or belongs to a module nobody sees. `changed` gets the lookups
// that change so.
std::optional<readings> prove(const readings &cur, std::string text,
                              std::vector<lookup> &changed);

// --- The candidates (fix_candidates.cpp) ----------------------------------

// The fixes of a module that a lookup of its name does not find.
void module_candidates(const readings &r, const ap::module &m,
                       std::vector<fix> &out);

// The fixes of an entry of a module that a lookup finds.
void entry_candidates(const readings &r, const ap::entry &e,
                      const value_read *read, std::vector<fix> &out);

// What the edits of `f` add to a text's length (less than 0 where they
// shorten it).
long growth(const fix &f);

// The fix `f` of a module's header, with the fixes that the entries of the
// module need once a lookup finds it: without them the lookups that the
// header's fix opens would read otherwise than shown. They are found on the
// module's own text (from its name's line to its '}') as `f` leaves it, so
// this costs a reading of the module alone.
fix with_entries(const readings &r, size_t module, fix f);

// Whether the fix `f` of the entry `e` of the module `name` holds on the
// entry's lines alone, in a module of their own: a cheap test that spares
// the proof on the whole text the fixes that cannot hold (a value that no
// text keeps for both readings). A fix beyond the entry's lines passes.
bool holds_alone(const readings &r, const ap::entry &e, const std::string &name,
                 const fix &f);

// The candidates for the lookup that the entry `number` of the text shows,
// the smallest first. `complete` gives a header's fix the fixes of its
// entries.
template <typename Complete>
std::vector<fix> candidates(const readings &r, size_t number,
                            const Complete &complete) {
  std::vector<fix> out;
  const ap::entry &e = r.shown.entries[number];
  const ap::module &m = r.shown.modules[e.module];
  if (!r.has_body(m.name)) {
    module_candidates(r, m, out);
    for (fix &f : out) {
      f = complete(e.module, std::move(f));
    }
  } else {
    entry_candidates(r, e, r.read_of(m.name, e.key), out);
  }
  for (fix &f : out) {
    f.fixes.push_back({m.name, e.key, e.value});
  }
  return out;
}

} // namespace tolvane_fix

#endif
