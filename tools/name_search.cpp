// A lookup's module search compares the name at the start of each line;
// a name of no line feed matches only where the line begins with it. The
// lines that do are next to each other among the lines sorted, and a name
// that no header holds meets few of them: the lines that begin with each
// of a set of distinct names are no more than the text's bytes.

#include "name_search.h"

#include "rules.h"
#include "tolvane/format.h"

#include <algorithm>

namespace tolvane_check {

namespace {

using tolvane_format::fold;
using tolvane_format::is_white;
using tolvane_rules::none;

// The line of `t` from `c` up to its line feed.
std::string_view line_at(std::string_view t, size_t c) {
  const size_t lf = t.find('\n', c);
  return t.substr(c, (lf == none ? t.size() : lf) - c);
}

int compare_folded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(fold(a[i]));
    const auto y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

name_search::name_search(std::string_view text) : t_(text) {
  for (size_t p = 0;;) {
    while (p < t_.size() && is_white(t_[p])) {
      ++p;
    }
    if (p == t_.size()) {
      break;
    }
    candidates_.push_back(uint32_t(p));
    p = t_.find('\n', p);
    if (p == none) {
      break;
    }
  }
  by_line_ = candidates_;
  std::sort(by_line_.begin(), by_line_.end(), [this](uint32_t a, uint32_t b) {
    const int c = compare_folded(line_at(t_, a), line_at(t_, b));
    return c != 0 ? c < 0 : a < b;
  });
}

std::pair<size_t, size_t> name_search::accepted(std::string_view name,
                                                size_t *met_count) const {
  // The lines that begin with the name: their starts cut to its length
  // compare equal to it.
  const auto head = [&](uint32_t c) {
    return line_at(t_, c).substr(0, name.size());
  };
  const auto lo = std::lower_bound(by_line_.begin(), by_line_.end(), name,
                                   [&](uint32_t c, std::string_view n) {
                                     return compare_folded(head(c), n) < 0;
                                   });
  const auto hi = std::upper_bound(lo, by_line_.end(), name,
                                   [&](std::string_view n, uint32_t c) {
                                     return compare_folded(n, head(c)) < 0;
                                   });
  if (met_count != nullptr) {
    *met_count = size_t(hi - lo);
  }
  std::vector<uint32_t> met(lo, hi);
  std::sort(met.begin(), met.end());
  // As the search goes on from each: behind a name alone on its line it
  // passes over the next line that holds anything.
  size_t passed = none;
  for (const uint32_t c : met) {
    if (c == passed) {
      continue;
    }
    const auto [q, crossed] =
        tolvane_rules::skip_behind_name(t_, c + name.size());
    if (q < t_.size() && t_[q] == '{') {
      return {c, q};
    }
    if (t_.find('\n', q) == none) {
      return {none, none};
    }
    if (crossed) {
      passed = q;
    }
  }
  return {none, none};
}

} // namespace tolvane_check
