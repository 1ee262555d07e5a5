// The fixes of tolvane-check --fix: the public functions of fix.h but the
// steps' own (fix_steps.cpp); the readings and proofs are in
// fix_readings.cpp, the candidates in fix_candidates.cpp.

#include "fix_internal.h"

#include "edit.h"

#include <algorithm>

namespace tolvane_fix {

const char *name_of(kind k) {
  switch (k) {
  case kind::byte_order_mark:
    return "byte-order-mark";
  case kind::header_equals:
    return "header-equals";
  case kind::comment_above:
    return "comment-above";
  case kind::own_line:
    return "own-line";
  case kind::semicolon:
    return "semicolon";
  case kind::carriage_return:
    return "carriage-return";
  case kind::advice:
    return "advice";
  case kind::rewrite_value:
    break;
  }
  return "rewrite-value";
}

size_t budget(size_t size) {
  const size_t by_size = (size_t(32) << 20) / std::max<size_t>(size, 1);
  return std::clamp<size_t>(by_size, 16, 4096);
}

std::string apply_edits(std::string_view text, const std::vector<edit> &edits) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const edit &e : edits) {
    out.append(text.substr(at, e.start - at));
    out += e.text;
    at = e.end;
  }
  out.append(text.substr(at));
  return out;
}

outcome fix_text(const std::string &bytes) {
  text_reading r(ru::from_bytes(bytes));
  return fix_text(r, nullptr);
}

std::string library_disagrees(const char *path,
                              const std::vector<lookup> &lookups, size_t size) {
  // Each call reads the whole text: as many as 1 GiB of reading allows,
  // spread evenly over the lookups.
  const size_t calls =
      std::max<size_t>(1, (size_t(1) << 30) / std::max<size_t>(size, 1));
  const size_t step = std::max<size_t>(1, (lookups.size() + calls - 1) / calls);
  for (size_t i = 0; i < lookups.size(); i += step) {
    const lookup &l = lookups[i];
    const tolvane_edit::request asked{l.module, l.key, !l.value,
                                      l.value.value_or("")};
    const std::string why = tolvane_edit::library_disagrees(path, asked);
    if (!why.empty()) {
      return "module '" + l.module + "' key '" + l.key + "': " + why;
    }
  }
  return "";
}

} // namespace tolvane_fix
