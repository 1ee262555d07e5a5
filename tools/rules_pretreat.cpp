// The pretreatment of a value: its lines joined and its escape sequences
// converted, and, traced, where each conversion stands in the text.

#include "rules.h"

#include "tolvane/format.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace tolvane_rules {

namespace {

using tolvane_format::is_white;

} // namespace

// --- Pretreatment ------------------------------------------------------------

namespace {

// Where the bytes of a value came from, kept as the places where the value
// left bytes out: the line joins in the text, and each row's removals.
class origin {
public:
  explicit origin(size_t begin) : begin_(begin) {}

  // Stage 1 left out bytes of the text in front of the byte it keeps at
  // value index `at`, which stands at `from` in the text.
  void joined(size_t at, size_t from) { joins_.emplace_back(at, from); }

  // A row is about to be applied; its removals follow, each at the index
  // (in what the row leaves) where a byte went.
  void next_row() { rows_.emplace_back(); }
  void removed(size_t at) { rows_.back().push_back(at); }

  // The place in the text of the byte at index `i` of the value as the rows
  // before the current one left it.
  size_t text_of(size_t i) const {
    for (size_t r = rows_.size() - 1; r-- > 0;) {
      const std::vector<size_t> &gaps = rows_[r];
      i += size_t(std::upper_bound(gaps.begin(), gaps.end(), i) - gaps.begin());
    }
    const auto after =
        std::upper_bound(joins_.begin(), joins_.end(), std::make_pair(i, none));
    if (after == joins_.begin()) {
      return begin_ + i;
    }
    return (after - 1)->second + (i - (after - 1)->first);
  }

private:
  size_t begin_;
  std::vector<std::pair<size_t, size_t>> joins_;
  std::vector<std::vector<size_t>> rows_;
};

} // namespace

// Joins the lines of the value and converts its escape sequences row by
// row, each row in one pass over the text as the rows before it left it;
// the places that the value leaves bytes out are kept, so that a
// conversion can be placed in the text.
namespace {

// The pretreatment, placing its conversions only when `track` asks.
pretreated pretreat_in(std::string_view text, size_t begin, size_t end,
                       bool track) {
  std::string s;
  s.reserve(end - begin);
  origin from(begin);
  // The joins place conversions in the text: a value without a backslash
  // has none, and a long one of many lines keeps no joins.
  const bool joins =
      track && begin < end &&
      std::memchr(text.data() + begin, '\\', end - begin) != nullptr;
  for (size_t i = begin; i < end; ++i) {
    const size_t lf = std::min(end, text.substr(0, end).find('\n', i));
    s.append(text, i, lf - i);
    i = lf;
    if (i == end) {
      break;
    }
    while (i + 1 < end && is_white(text[i + 1])) {
      ++i;
    }
    if (joins && i + 1 < end) {
      from.joined(s.size(), i + 1);
    }
  }
  pretreated out;
  // The letters that follow a backslash: a row makes no new pair of a
  // backslash and a later row's letter, so a row whose letter follows none
  // here has nothing to convert.
  bool follows[256] = {};
  for (size_t b = s.find('\\'); b != std::string::npos && b + 1 < s.size();
       b = s.find('\\', b + 1)) {
    follows[static_cast<unsigned char>(s[b + 1])] = true;
  }
  for (int r = 0; r < tolvane_format::escape_rows; ++r) {
    const tolvane_format::escape_row &row = tolvane_format::escape_table[r];
    from.next_row();
    if (!follows[static_cast<unsigned char>(row.letter)]) {
      continue;
    }
    size_t w = 0; // the text as this row leaves it is [0, w)
    size_t i = 0;
    for (; i < s.size(); ++i, ++w) {
      if (s[i] != '\\' || i + 1 == s.size() || s[i + 1] != row.letter) {
        s[w] = s[i];
        continue;
      }
      if (w > 0 && s[w - 1] == '\\') {
        if (track) {
          from.removed(w); // escaped: this backslash goes, the letter stays
        }
        s[w] = s[++i];
        continue;
      }
      if (!track && row.byte == '\0') {
        break;
      }
      const pretreated::conversion c =
          track ? pretreated::conversion{from.text_of(i), from.text_of(i + 1)}
                : pretreated::conversion{};
      if (out.count[r]++ == 0) {
        out.first[r] = c;
      }
      if (c.letter > c.backslash + 1 && out.joined[r]++ == 0) {
        out.first_joined[r] = c;
      }
      if (row.byte == '\0') {
        out.nul_at = c.backslash;
        break;
      }
      s[w] = row.byte;
      ++i;
      if (track) {
        from.removed(w + 1);
      }
    }
    s.resize(w);
  }
  out.value = std::move(s);
  return out;
}

} // namespace

pretreated pretreat_traced(std::string_view text, size_t begin, size_t end) {
  return pretreat_in(text, begin, end, true);
}

std::string pretreat(std::string_view text, size_t begin, size_t end) {
  return pretreat_in(text, begin, end, false).value;
}

} // namespace tolvane_rules
