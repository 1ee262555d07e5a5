// The printer of tolvane-check's diagnostics: findings come from the
// detectors out of the order of their places, and it prints each as soon
// as nothing can come before it.
#ifndef TOLVANE_TOOLS_CHECK_PRINT_H
#define TOLVANE_TOOLS_CHECK_PRINT_H

#include "check_scope.h"

#include <functional>
#include <queue>
#include <vector>

namespace tolvane_check {
namespace detail {

// Prints findings in the order of their places: a finding waits until
// `release(pos)` says that nothing before `pos` can come any more. Before
// it prints, it has `ahead` (when set) hand it the findings of the file's
// detectors up to `pos`.
class printer {
public:
  printer(const line_index &lines, const warning_fn &out)
      : lines_(lines), out_(out) {}

  // A finding of a walk or a line. Among equal places, findings come by
  // `rank`, then in the order they were added.
  void add(finding &&f, size_t rank = 0);

  // A finding of a detector over the file's headers or the whole file,
  // whose row is set: among equal places, these come first, by their row.
  void add_first(finding &&f);

  void set_ahead(std::function<void(size_t)> ahead) {
    ahead_ = std::move(ahead);
  }

  // Prints every finding before `pos`.
  void release(size_t pos);

  void release_all() { release(none); }

  size_t printed() const { return printed_; }

private:
  struct entry_t {
    finding f;
    bool later_class; // added by a walk or a line: behind the file's own
    size_t rank;
    size_t order;
  };
  struct later {
    bool operator()(const entry_t &a, const entry_t &b) const {
      if (a.f.pos != b.f.pos) {
        return a.f.pos > b.f.pos;
      }
      if (a.later_class != b.later_class) {
        return a.later_class;
      }
      if (a.rank != b.rank) {
        return a.rank > b.rank;
      }
      return a.order > b.order;
    }
  };

  void print(const finding &f);

  const line_index &lines_;
  const warning_fn &out_;
  std::priority_queue<entry_t, std::vector<entry_t>, later> waiting_;
  std::function<void(size_t)> ahead_;
  size_t sequence_ = 0;
  size_t printed_ = 0;
  // The rows printed at `last_pos_`: a place inside two modules' bodies is
  // met by both walks, and each thing is said once.
  size_t last_pos_ = none;
  std::vector<size_t> kinds_at_last_;
};

} // namespace detail
} // namespace tolvane_check

#endif
