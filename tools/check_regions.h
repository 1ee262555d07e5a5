// The walks of the diagnostics through the bodies: the modules whose
// bodies end at the same '}' (a region) walked together, each step of a
// walk handed to the step detectors, in the order of the text. The steps
// come from the resolver of the reading, which hands them on from the
// walks it keeps for the claims where it has one.
#ifndef TOLVANE_TOOLS_CHECK_REGIONS_H
#define TOLVANE_TOOLS_CHECK_REGIONS_H

#include "check_print.h"
#include "check_scope.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvane_check {
namespace detail {

// The module whose accepted header's name begins at `name_begin`, with the
// '}' `close` that ends its body.
module accepted_module(std::string_view t, size_t name_begin, size_t close);

// Walks the modules of one region, the accepted headers [first, last) of
// `names`, whose bodies end at `close`. A module inside the outer one is
// walked up to where it meets the outer walk or an inner walk before it,
// from then on the same, so that each place is walked once or twice. The
// outer walk prints as it goes; an inner walk runs when the outer one
// reaches its body, and prints as far as nothing else can come before. Among
// findings at one place, the innermost module's come first.
void walk_region(const file_scope &f, const std::vector<uint32_t> &names,
                 size_t first, size_t last, size_t close, printer &print);

// Calls `region(names, close)` for each run of the accepted headers whose
// bodies end at the same '}', in order, with where their names begin; keeps
// the names of one run only.
template <typename Region>
void each_region(std::string_view t, const tolvane_rules::module_index &index,
                 Region region) {
  tolvane_rules::header_cursor headers(t, index);
  tolvane_rules::next_close closes(t);
  std::vector<uint32_t> names;
  size_t names_close = none;
  tolvane_rules::header_met h;
  while (headers.next(h)) {
    if (h.status != tolvane_rules::header_met::accepted) {
      continue;
    }
    const size_t close = closes.at(h.brace + 1);
    if (close == none) {
      break; // and so for every header behind it
    }
    if (close != names_close && !names.empty()) {
      region(names, names_close);
      names.clear();
    }
    names_close = close;
    names.push_back(uint32_t(h.name_begin));
  }
  if (!names.empty()) {
    region(names, names_close);
  }
}

} // namespace detail
} // namespace tolvane_check

#endif
