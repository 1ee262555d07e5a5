// The keys of a module's body that a warning about the module speaks of:
// those a lookup reads there and those a person sees there, each once. Many
// headers nested in one body (or never closed) share that body's end, so
// the walks of their bodies are held against the first long one, and the
// keys that come first in a stretch of it are found in a tree, not by
// going through the stretch again.
#ifndef TOLVANE_TOOLS_BODY_KEYS_H
#define TOLVANE_TOOLS_BODY_KEYS_H

#include "apparent.h"
#include "rules.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvane_check {

// Of a list of keys: which of them come first, letter case aside, in any
// stretch of the list. Built once; each question costs the keys it gives
// and a few steps more.
class first_keys {
public:
  first_keys() = default;
  // `count` keys, `key(i)` the i-th.
  template <typename KeyOf> void build(size_t count, KeyOf key);

  // Calls `visit(i)` in order for every i in [from, to) whose key stands
  // nowhere in [from, i), until it returns true.
  template <typename Visit>
  void each_first(size_t from, size_t to, Visit visit) const;

private:
  static constexpr size_t block = 16; // keys under a leaf of `least_`
  // The number of the key before it with the same key, plus 1; 0: none.
  std::vector<uint32_t> before_;
  std::vector<uint32_t> least_; // a tree of the least `before_` of blocks
  size_t leaves_ = 0;
  template <typename Visit>
  bool descend(size_t node, size_t lo, size_t hi, size_t from, size_t to,
               Visit &visit) const;
};

class body_keys {
public:
  body_keys(std::string_view t, const tolvane_apparent::apparent_reading &shown)
      : t_(t), shown_(shown) {}

  // The keys of the body behind the '{' at `brace` up to `end` (its '}' or
  // the text's end), each once, letter case aside: first those that a
  // lookup's walk reads, in the order it reads them, then those of the
  // entries that the apparent reading shows there. Views of the text.
  // At most `limit` of them: `*more` tells whether there are others.
  std::vector<std::string_view>
  keys(size_t brace, size_t end, size_t limit = SIZE_MAX, bool *more = nullptr);
  // The first key that the walk reads there; none read: nullopt.
  std::optional<std::string_view> first(size_t brace, size_t end);
  // Calls `visit` for every step of that walk that reads an entry, in
  // order (their line numbers are not kept).
  void
  each_read(size_t brace, size_t end,
            const std::function<void(const tolvane_rules::walk_step &)> &visit);

  // Calls `visit` for every step of that walk that reads an entry and for
  // which `differs` holds, in order, until `visit` returns true. Of the
  // reads that walks of the same end share, `differs` is asked once for
  // each `tag`: many warnings of one module over one body ask it again.
  using read_fn = std::function<bool(const tolvane_rules::walk_step &)>;
  void each_differing(size_t brace, size_t end, const std::string &tag,
                      const read_fn &differs, const read_fn &visit);
  // The number of steps of that walk that read an entry and for which
  // `differs` holds; calls `visit` for the first `limit` of them. `differs`
  // is asked as each_differing asks it, and the counts of the reads that
  // walks of the same end share are kept for each `tag`, so that each
  // question costs its own steps and `limit`.
  size_t count_differing(
      size_t brace, size_t end, const std::string &tag, const read_fn &differs,
      size_t limit,
      const std::function<void(const tolvane_rules::walk_step &)> &visit);
  // The number of steps of that walk that read an entry; calls `visit`
  // for the first `limit` of them.
  size_t count_reads(
      size_t brace, size_t end, size_t limit,
      const std::function<void(const tolvane_rules::walk_step &)> &visit);

private:
  using key_set = std::unordered_set<std::string_view, tolvane_rules::fold_hash,
                                     tolvane_rules::fold_equal>;
  // A body up to this long is walked again on each question.
  static constexpr size_t short_body = 256;
  // The walk of [begin, end) that others of the same end are held to.
  struct trunk {
    size_t begin = none;
    size_t end = none;
    std::vector<uint64_t> stepped; // places it stepped on, from `begin`
    std::vector<uint32_t> reads;   // where each key it reads begins
    std::vector<uint32_t> key_ends;
    first_keys firsts;
  };
  static constexpr size_t none = tolvane_rules::none;

  // Walks [begin, end) until a place the trunk stepped on: calls
  // `own(key)` for each key read before it; returns the number of the
  // trunk's first read at or behind that place (its reads' count where
  // there is none).
  template <typename Own> size_t walk_to_trunk(size_t begin, Own own);
  void build_trunk(size_t begin, size_t end);
  // Whether the walk of [begin, end) is held to the trunk: a long body
  // whose end the long body asked about before shares builds it.
  bool use_trunk(size_t begin, size_t end);
  bool on_trunk(size_t place) const;
  std::string_view key_of(const tolvane_rules::walk_step &st) const {
    return t_.substr(st.e.begin, st.e.key_end - st.e.begin);
  }
  std::string_view trunk_key(size_t i) const {
    return t_.substr(trunk_.reads[i], trunk_.key_ends[i] - trunk_.reads[i]);
  }
  // The range of the apparent reading's entries whose keys begin in
  // [from, to).
  std::pair<size_t, size_t> shown_in(size_t from, size_t to) const;
  std::string_view shown_key(size_t i) const;

  std::string_view t_;
  const tolvane_apparent::apparent_reading &shown_;
  // The end of the last long body asked about, and where it began; a
  // second question about a body of that end builds the trunk.
  size_t last_end_ = none;
  size_t last_begin_ = none;
  trunk trunk_;
  std::optional<tolvane_rules::walk_searches> searches_; // of trunk_.end
  // For each tag of each_differing, what `differs` gave for the trunk's
  // reads (0: not asked, 1: no, 2: yes), and a jump over those that gave
  // no; for the trunk of now.
  struct answers {
    std::vector<uint8_t> said;
    std::vector<uint32_t> next;
    // From `known` (a multiple of `block`) on every read is answered: how
    // many reads from the start of each block on gave yes.
    static constexpr size_t block = 64;
    size_t known = none;
    std::vector<uint32_t> yes_from;
  };
  // The answers kept for `tag`; once those kept for the trunk of now take
  // about the text's size, a tag not among them gets answers afresh each
  // time (in `scratch_`), so that distinct tags cost time, not memory.
  answers &answers_of(const std::string &tag);
  std::unordered_map<std::string, answers> answers_;
  size_t answer_bytes_ = 0;
  answers scratch_;
  size_t unanswered(answers &a, size_t i) const;
  // The step of the trunk's read numbered `i`.
  tolvane_rules::walk_step trunk_step(size_t i);
  bool shown_built_ = false;
  first_keys shown_firsts_;
};

} // namespace tolvane_check

#endif
