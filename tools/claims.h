// What tolvane-check's warnings claim of lookups, as data: each claim is a
// lookup (module, key) and what read_conf gives for it, found by the rules
// of a lookup (rules.h) so that it holds by construction; and the JSON that
// carries the warnings to editors and CI.
#ifndef TOLVANE_TOOLS_CLAIMS_H
#define TOLVANE_TOOLS_CLAIMS_H

#include "long_values.h"
#include "name_search.h"
#include "rules.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane_check {

using tolvane_rules::none;

// A lookup and what it gives: a value, or no value with the library's line
// on standard error when it writes one ("read module error: Success").
struct claim {
  std::string module;
  std::string key;
  std::optional<std::string> value;
  std::string message; // without its line feed; empty when none is written
  // A value longer than long_values::kept is held as its first bytes: the
  // number of bytes beyond them, and the text's bytes it is made of.
  size_t more = 0;
  size_t value_begin = none;
  size_t value_end = none;

  size_t length() const { return value ? value->size() + more : 0; }
  // True when what the lookup gives is `v`, as far as the claim holds it.
  bool says(const std::optional<std::string> &v) const {
    if (!value || !v) {
      return !value && !v;
    }
    return v->size() == length() && v->compare(0, value->size(), *value) == 0;
  }
};

// True when `c` gives `value`; `t` is the text that `c` speaks of.
bool gives_value(std::string_view t, const claim &c, std::string_view value);

// Finds what lookups of a text give. Each module's body is walked once, on
// the first claim about it, and its keys kept as spans of the text; a walk
// that steps where another walk of a body ending at the same '}' stepped
// goes on as that one (walks that meet stay together), so that modules
// nested in one body cost what the body costs, not what each body costs.
class resolver {
public:
  resolver(std::string_view text, const tolvane_rules::module_index &index);

  // The claim of a lookup of `key` in `module`.
  claim lookup(std::string_view module, std::string_view key);

  // A tag that modules share whose lookups give the same for every key:
  // none is found; a body reads nothing; or their walks read first where
  // one walk reads first (modules nested in one body, whose walks meet
  // before they read). Many modules' warnings over one body ask once.
  std::string lookups_tag(std::string_view module);

  // A lookup with the places that the rules give it.
  struct detail {
    claim c;
    size_t name_begin = none; // the accepted header's name, or none
    size_t brace = none;      // its '{'
    size_t close = none;      // the '}' that ends its body, or none
    size_t entry = none;      // the entry that gives the value, or none
  };
  // Without `with_value`, the claim's value is left out.
  detail look(std::string_view module, std::string_view key,
              bool with_value = true);

  // A step of a walk, as the resolver keeps it.
  struct step {
    uint32_t begin;       // the entry's first byte
    uint32_t key_end;     // behind its key
    uint32_t value_begin; // its value's first byte
    uint32_t value_end;   // its value's end (its line's end without '=')
    tolvane_rules::walk_step::kind_t kind;
  };
  // The last step of the walk of the module whose accepted header's '{'
  // stands at `brace` that begins at or before `pos`, or null.
  std::optional<step> step_before(size_t brace, size_t pos);

  // Where the kept walk of the body behind the '{' at `brace` first reads
  // `key` (the entry's first byte, or none), without walking it; nullopt
  // when no walk of that body is kept.
  std::optional<size_t> first_read(size_t brace, std::string_view key);

  // The first '}' at or after `pos`, or none.
  size_t close_at(size_t pos) const;

  // Hands the steps of the walk of the body [brace + 1, close) to `visit`,
  // whole, as tolvane_rules::walk does (`first_line` the line of brace + 1);
  // `visit` returns true to end it. They come from the walk kept of that
  // body where there is one, else from a walk that is not kept, sharing
  // `searches` where given. True when `visit` ended it.
  using step_fn = std::function<bool(const tolvane_rules::walk_step &)>;
  bool each_step(size_t brace, size_t close, size_t first_line,
                 const step_fn &visit,
                 tolvane_rules::walk_searches *searches = nullptr);

  // The values of the text, long ones summarized.
  tolvane_rules::long_values &values() { return values_; }

private:
  // A set of numbers of things that each stand at a place of the text,
  // found by their place: open addressing hashed by a key drawn per
  // process, so that no text chooses which places share a slot. A slot
  // holds the number alone (4 bytes); `place_of` gives a number's place.
  class place_map {
  public:
    // The number of `place`, or UINT32_MAX.
    template <typename PlaceOf>
    uint32_t find(uint32_t place, PlaceOf place_of) const;
    // Adds `number`, unless a number of its place is there already.
    template <typename PlaceOf> void insert(uint32_t number, PlaceOf place_of);

  private:
    size_t home(uint32_t place) const;
    std::vector<uint32_t> slots_; // a number plus 1; 0: empty
    size_t count_ = 0;
  };
  using key_map =
      std::unordered_map<std::string_view, std::vector<uint32_t>,
                         tolvane_rules::fold_hash, tolvane_rules::fold_equal>;
  // A walk keeps little of its own (24 bytes), since modules nested in one
  // body may each have one: its steps stand in a pool, and its key slots
  // and the keys of its steps, which few walks have, in tables by its
  // number.
  struct walk_of_module {
    uint32_t brace = UINT32_MAX;
    uint32_t close = UINT32_MAX; // UINT32_MAX: no body
    // Its own steps, in the walk's order: steps_[first_step ...] (walk 0's
    // in again_).
    uint32_t first_step = 0;
    uint32_t step_count = 0;
    // Where it met another walk: that walk's number and step; none when
    // it ended on its own.
    uint32_t met_walk = UINT32_MAX;
    uint32_t met_step = 0;
  };
  // The first of its own steps that reads each key, for a walk that takes
  // more steps than a search through them should pass: open addressing
  // over `count` slots, each a step's number plus 1 (0: empty), hashed by
  // its key.
  struct free_slots {
    void operator()(uint32_t *p) const;
  };
  struct key_slots {
    uint32_t walk;
    uint32_t count;
    std::unique_ptr<uint32_t[], free_slots> slots;
  };
  // `count` empty slots. Their zeros come from calloc, so that only the
  // pages that keys fall in take memory.
  static std::unique_ptr<uint32_t[], free_slots> empty_slots(size_t count);
  // A step as a walk keeps it, in 12 bytes: its key's end and its value's
  // start as distances, the rare longer ones kept apart (a line without
  // '=' keeps neither: both are its first byte).
  struct kept_step {
    uint32_t begin;
    uint32_t value_end;
    uint16_t key_length; // far_key: kept apart
    uint8_t gap;         // from the key's end to the value; far_gap: apart
    uint8_t kind;
  };
  static constexpr uint16_t far_key = UINT16_MAX;
  static constexpr uint8_t far_gap = UINT8_MAX;
  // The key's end and the value's start of a step kept apart, by the
  // step's number in its pool.
  struct far_step {
    uint32_t number;
    uint32_t key_end;
    uint32_t value_begin;
  };
  // Appends `s` to `pool`, and to `far` where it does not fit.
  template <typename Pool>
  static void keep(Pool &pool, std::vector<far_step> &far, const step &s);
  // Step `k` of walk `w`'s own steps.
  step step_at(size_t w, size_t k) const;
  // Kept step `s` of a body that ends at `close`, whole as a walk hands it
  // on but for its line.
  tolvane_rules::walk_step whole_step(const step &s, size_t close) const;
  // The first of walk `w`'s own steps from step `from` on that begins
  // behind `pos` (its number), or its number of steps.
  size_t step_behind(size_t w, size_t from, size_t pos) const;
  // The key that step `st` reads.
  std::string_view key_of(const step &st) const {
    return t_.substr(st.begin, st.key_end - st.begin);
  }
  // The walk of the body behind the '{' at `brace`, walked on first use
  // and kept; a short body (or none) is walked again on each use, in walk
  // 0, so that a file of many small modules keeps nothing per module.
  size_t walk_of(size_t brace);
  size_t walk_again(size_t brace, size_t close);
  // Fills the key slots of walk `w` from its steps.
  void index_keys(size_t w);
  // The name and the '{' of the header that a lookup of `module` accepts;
  // {none, none} without one.
  std::pair<size_t, size_t> accepted(std::string_view module);
  // The step of walk `w` that a lookup of `key` reads first, as a walk
  // number and a step number; {none, 0} when there is none.
  std::pair<size_t, size_t> first_of(size_t w, std::string_view key);

  std::string_view t_;
  const tolvane_rules::module_index &index_;
  tolvane_rules::long_values values_;
  std::map<size_t, tolvane_rules::walk_searches> searches_; // by the '}'s place
  // The first '}' at or behind the start of each block of close_block
  // bytes (UINT32_MAX: none), so that any place's next '}' is found within
  // one block.
  static constexpr size_t close_block = 256;
  std::vector<uint32_t> closes_;
  std::deque<walk_of_module> walks_; // they stay where they are
  std::deque<kept_step> steps_;      // they stay where they are, too
  std::vector<far_step> far_;        // theirs, by number
  std::vector<kept_step> again_;     // walk 0's
  std::vector<far_step> again_far_;
  std::vector<key_slots> key_slots_; // by walk, ascending
  // Every own step that reads each key, of a walk that another walk met.
  std::unordered_map<uint32_t, key_map> every_;
  place_map walk_by_brace_; // walks by their '{'s place
  // The kept step of each place that a walk stepped on, by its number in
  // steps_.
  place_map stepped_;
  // The walk whose own steps hold step `number` of steps_.
  size_t walk_of_step(size_t number) const;
  // By a search of their own: names that no header of the index holds.
  std::unordered_map<std::string, std::pair<size_t, size_t>> searched_;
  std::optional<name_search> lines_;             // made for the first of them
  std::unordered_map<size_t, std::string> tags_; // by the '{'s place
  // The first of walk `w`'s own steps from `from` on that reads an entry
  // (its number), or its number of steps; those known, by walk and step.
  size_t read_behind(size_t w, size_t from);
  std::map<uint64_t, uint32_t> reads_behind_;
};

// The library's line for a module that a lookup does not find.
std::string module_error_line();

// A place in a file: line and column (in bytes), both from 1.
struct place {
  size_t line = 1;
  size_t column = 1;
};

// One warning as data: its place and the place of its last byte, its name
// (the detector's row), its message, its notes and its claims.
struct warning {
  place at;
  place end;
  std::string name;
  std::string message;
  struct note {
    place at;
    std::string message;
  };
  std::vector<note> notes;
  std::vector<claim> claims;
  // The change that its advice makes, where the advice is one: the bytes
  // [begin, end) of the text replaced by `text`.
  struct edit {
    size_t begin = 0;
    size_t end = 0;
    std::string text;
  };
  std::optional<edit> fix;
  // The edits of the sure fix that --fix makes, where the warning has one
  // (the "fix" of its JSON): each replaces the bytes [start, end) of the
  // file, from `at` up to `to`, by `text`.
  struct fix_edit {
    size_t start = 0;
    size_t end = 0;
    place at;
    place to;
    std::string text;
  };
  std::vector<fix_edit> sure_fix;
  // Its effect is on text that the apparent reading does not account for
  // (neither entry nor comment): it stands where the readings agree.
  bool unseen = false;
  // It speaks of more lookups than `claims` holds: those of the other keys
  // of a body whose module the apparent reading has in doubt, where they
  // are more than claims_kept.
  bool more_claims = false;
};

// The most claims that a warning keeps of the keys of a body, and that its
// JSON gives: the keys of bodies nested in one another, never closed, add
// up to the square of the text.
constexpr size_t claims_kept = 64;

// The JSON object of `w` in the file shown as `file_name`, on one line.
std::string json_object(const std::string &file_name, const warning &w);

} // namespace tolvane_check

#endif
