// The printer of the diagnostics: a finding made a warning, each said once.

#include "check_print.h"

#include <algorithm>

namespace tolvane_check {
namespace detail {

void printer::print(const finding &f) {
  if (f.pos == last_pos_ &&
      std::find(kinds_at_last_.begin(), kinds_at_last_.end(), f.kind) !=
          kinds_at_last_.end()) {
    return;
  }
  if (f.pos != last_pos_) {
    last_pos_ = f.pos;
    kinds_at_last_.clear();
  }
  kinds_at_last_.push_back(f.kind);
  warning w;
  w.at = lines_.at(f.pos);
  w.end = f.end == none || f.end < f.pos ? w.at : lines_.at(f.end);
  w.name = detectors()[f.kind].kind.name;
  w.message = f.message;
  for (const note &n : f.notes) {
    w.notes.push_back({lines_.at(n.pos), n.text});
  }
  w.claims = f.claims;
  w.fix = f.fix;
  w.unseen = f.unseen;
  w.more_claims = f.more_claims;
  out_(w);
  ++printed_;
}

} // namespace detail
} // namespace tolvane_check
