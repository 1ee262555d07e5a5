// The printer of the diagnostics: a finding made a warning, each said once.

#include "check_print.h"

#include <algorithm>
#include <utility>

namespace tolvane_check {
namespace detail {

void printer::add(finding &&f, size_t rank) {
  // A priority queue keeps no order among equals, so this number keeps findings of equal place and
  // rank in the order they came.
  const size_t order = sequence_++;
  waiting_.push({std::move(f), true, rank, order});
}

void printer::add_first(finding &&f) {
  const size_t order = f.kind;
  waiting_.push({std::move(f), false, 0, order});
}

void printer::release(size_t pos) {
  // Runs before the queue is looked at, so that what it adds before `pos` is sorted in and printed
  // by this same call.
  if (ahead_) {
    ahead_(pos);
  }
  while (!waiting_.empty() && waiting_.top().f.pos < pos) {
    print(waiting_.top().f);
    waiting_.pop();
  }
}

void printer::print(const finding &f) {
  // Remembering one place is enough only while findings arrive sorted by place.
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
  // A missing end, or one before the start, becomes an empty span at the start.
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
