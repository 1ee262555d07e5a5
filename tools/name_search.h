// The module search of many names at once: the lines of a text sorted by
// their text, so that the search for a name goes only through the lines
// that begin with it, not through the whole text again for each name.
#ifndef TOLVANE_TOOLS_NAME_SEARCH_H
#define TOLVANE_TOOLS_NAME_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane_check {

class name_search {
public:
  // O(n log n) in the text's lines, each comparison as long as the common
  // start of two lines.
  explicit name_search(std::string_view text);

  // Where the name of the header that a lookup of `name` accepts begins,
  // and its '{'; {none, none} where it accepts none: what
  // tolvane_rules::search finds. Costs the lines that begin with the name
  // (letter case aside), their number in `*met`. `name` holds no line feed.
  std::pair<size_t, size_t> accepted(std::string_view name,
                                     size_t *met = nullptr) const;

private:
  std::string_view t_;
  // Every place at which the search compares a name, in the text's order:
  // the first byte that is no white space behind a line feed (or the
  // text's start).
  std::vector<uint32_t> candidates_;
  std::vector<uint32_t> by_line_; // the same, sorted by their lines' text
};

} // namespace tolvane_check

#endif
