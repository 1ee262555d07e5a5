// Whether two values are alike, told without building each whole: where
// many entries' values run on to the same end (modules nested in one body,
// none with a ';'), every value is a suffix of the next longer one, and
// building each to compare it would cost the square of the text. A value's
// digest is its length and a hash that composes over the tails of the
// text, cut after an '=' as long_values.h cuts them.
#ifndef TOLVANE_TOOLS_VALUE_DIGEST_H
#define TOLVANE_TOOLS_VALUE_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace tolvane_edit {

// A value's length and two polynomial hashes of its bytes modulo 2^61 - 1,
// under bases drawn afresh in every process, so that no text can choose
// two values that share a digest: two different values of n bytes do so
// with a chance below (n / 2^61)^2.
struct value_digest {
  uint64_t length = 0;
  uint64_t hash[2] = {0, 0};

  bool operator==(const value_digest &o) const {
    return length == o.length && hash[0] == o.hash[0] && hash[1] == o.hash[1];
  }
  bool operator!=(const value_digest &o) const { return !(*this == o); }
};

// The digest of the bytes of `value`.
value_digest digest_of(std::string_view value);

// The digests of the values of one text, from tables of its tails, one
// table for each end that values run on to.
class value_digests {
public:
  // A value whose text is at most this long is pretreated whole.
  static constexpr size_t short_text = 4096;

  explicit value_digests(std::string_view text) : t_(text) {}

  // The digest of what read_conf hands out for the bytes [begin, end) of
  // the text: their pretreatment, up to a converted "\0". Linear in the
  // text over all the calls for one `end`, whatever their order.
  value_digest of(size_t begin, size_t end);

private:
  // The value of [cut, end): its digest and the bases to the power of its
  // length.
  struct tail {
    uint32_t cut;
    value_digest d;
    uint64_t power[2];
  };
  // By cuts descending; each cut stands behind an '=' (long_values.cpp
  // tells why the text in front of it pretreats as it would alone).
  using table = std::vector<tail>;

  // Adds the cuts in [begin, the first cut) to the table of `end`.
  void extend(table &tb, size_t begin, size_t end);
  // The index of the tail of the first cut at or behind `begin`, the table
  // extended to it; none without one.
  size_t cut_at(table &tb, size_t begin, size_t end);

  std::string_view t_;
  std::map<size_t, table> tables_; // by the values' end
};

} // namespace tolvane_edit

#endif
