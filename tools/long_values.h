// The pretreatment of long values, summarized without building each one
// whole: where many entries' values run on to the same end (modules nested
// in one body, none with a ';'), every value is a suffix of the next longer
// one, and building each would cost the square of the text.
#ifndef TOLVANE_TOOLS_LONG_VALUES_H
#define TOLVANE_TOOLS_LONG_VALUES_H

#include "rules.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_rules {

// True when the value of the bytes [begin, end) of `text`, whose first bytes
// are `head` and whose `more` bytes beyond them are not at hand, is `v`.
inline bool value_is(std::string_view text, size_t begin, size_t end,
                     std::string_view head, size_t more, std::string_view v) {
  if (head.size() + more != v.size() || v.substr(0, head.size()) != head) {
    return false;
  }
  return more == 0 || pretreat(text, begin, end) == v;
}

// The places just behind an '=' in [begin, limit), the first one at or
// behind `begin`, each at least `spacing` bytes behind the one before,
// ascending. Pretreatment of the bytes before such a cut ends as it would
// alone: an '=' is no white space, and no escape pairs a backslash with it.
std::vector<size_t> cuts_after_equals(std::string_view text, size_t begin,
                                      size_t limit, size_t spacing);

class long_values {
public:
  // A value whose text is longer than this is summarized, not built.
  static constexpr size_t long_text = 4096;
  // The first bytes of a value that a summary keeps.
  static constexpr size_t kept = 1024;

  explicit long_values(std::string_view text) : t_(text) {}

  // What pretreat_traced gives for the bytes [begin, end) of the text, but
  // with `value` holding only its first `kept` bytes where it is longer:
  // `more` the number of bytes beyond them and `more_backslash` whether
  // the value then holds a backslash. Linear in the
  // text over all the calls for one `end`, whatever their order. Where
  // `traced` is false, a short value's conversions are not counted.
  pretreated value(size_t begin, size_t end, bool traced = true);

  // The first `want` bytes of the value of [begin, end), or all of it.
  std::string first_bytes(size_t begin, size_t end, size_t want);

  // The whole value of [begin, end), for a comparison that its first bytes
  // do not decide.
  std::string whole(size_t begin, size_t end) const {
    return pretreat(t_, begin, end);
  }

private:
  // What a summary keeps of the value of [cut, end): all but its bytes.
  struct tail {
    uint32_t cut;
    uint32_t length;
    uint32_t nul_at;
    bool backslash;
    uint32_t count[8];
    uint32_t joined[8];
    uint32_t first[8][2];        // backslash, letter
    uint32_t first_joined[8][2]; // backslash, letter
  };
  // The tails of one end, their cuts descending: each cut stands behind an
  // '=', where the pretreatment of the text before it ends as it would
  // alone (see long_values.cpp).
  struct table {
    std::vector<tail> tails;
  };

  // The summary of the bytes from `cut` whose value is `a`, alone.
  static tail alone(size_t cut, const pretreated &a);
  // The summary of the bytes of `a` followed by those of `b`.
  static tail then(const tail &a, const tail &b);
  // The tail of `cut` from `a`, the value of the bytes up to the next cut,
  // and `b`, that cut's tail (null at the end).
  static tail joined_tail(size_t cut, const pretreated &a, const tail *b);
  // A value's summary from that of its bytes and its first bytes.
  static pretreated summarized(const tail &whole, std::string head);
  // The summary of the value of [begin, end), read from the front in
  // pieces, the first up to `cut`, the first cut behind `begin`.
  pretreated streamed(size_t begin, size_t end, size_t cut) const;
  // The index in the table of `end`, set in `tb`, of the tail of the first
  // cut at or behind `begin`, the table extended to it; none without one
  // (no '=' behind `begin`).
  size_t cut_at(size_t begin, size_t end, table *&tb);
  // Adds the cuts in [begin, the first cut) to the table of `end`.
  void extend(table &tb, size_t begin, size_t end);
  // `head` followed by the first bytes of the tail at index `at`, up to
  // `want` bytes.
  std::string bytes_from(const table &tb, size_t at, size_t end,
                         std::string head, size_t want) const;

  std::string_view t_;
  std::map<size_t, table> tables_; // by the values' end
  // The last value read from the front, asked again as often as not.
  size_t last_begin_ = none;
  size_t last_end_ = none;
  pretreated last_;
};

} // namespace tolvane_rules

#endif
