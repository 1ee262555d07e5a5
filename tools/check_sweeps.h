// The sweeps of tolvane-check's diagnostics that go through the file in
// order beside the walks of the bodies: its headers, the entries that the
// text shows, and the lines outside every body.
#ifndef TOLVANE_TOOLS_CHECK_SWEEPS_H
#define TOLVANE_TOOLS_CHECK_SWEEPS_H

#include "check_print.h"
#include "check_scope.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace tolvane_check {
namespace detail {

// Goes through the headers of the file in order, ahead of the printer: runs
// the header detectors, and keeps the spans where the line detectors stay
// quiet because other warnings speak for the text there (the bodies behind
// hidden and second headers, everything behind a '{' never closed). Keeps
// nothing per header.
class header_sweep {
public:
  header_sweep(const file_scope &f, printer &print)
      : f_(f), print_(print), headers_(f.t, f.index), closes_(f.t) {}

  // Goes through every header in front of `pos`, and through the first
  // behind it, whose name alone may stand in front.
  void advance(size_t pos);

  // True when the line at `x` lies in a quiet span; `x` only grows.
  bool hushed(size_t x) {
    fold(x);
    return x < quiet_until_;
  }

private:
  void take(const tolvane_rules::header_met &h);

  // Takes the spans that begin at or before `x` into the quiet end.
  void fold(size_t x);

  const file_scope &f_;
  printer &print_;
  tolvane_rules::header_cursor headers_;
  tolvane_rules::next_close closes_;
  bool done_ = false;
  size_t last_ = none; // the name of the last header gone through
  module outer_;       // the last accepted header outside other bodies
  // Quiet spans of the headers gone through that a line may yet meet.
  std::deque<std::pair<size_t, size_t>> pending_;
  size_t quiet_until_ = 0;
};

// Runs the detectors of the entries that the text shows over them, in the
// order of their places, ahead of the printer.
class shown_sweep {
public:
  shown_sweep(const file_scope &f, printer &print);

  // Runs them over the entries in front of `pos`.
  void advance(size_t pos);

private:
  const file_scope &f_;
  printer &print_;
  std::vector<uint32_t> order_; // entries whose value the text shows
  size_t next_ = 0;
};

// Runs the line detectors over the lines of the text outside every body,
// in order, except where the sweep of the headers says that other warnings
// speak for the text.
class gap_sweep {
public:
  gap_sweep(const file_scope &f, printer &print, header_sweep &headers)
      : f_(f), print_(print), headers_(headers) {}

  // The lines of [from, to), which lies outside every body.
  void lines(size_t from, size_t to);

private:
  const file_scope &f_;
  printer &print_;
  header_sweep &headers_;
};

} // namespace detail
} // namespace tolvane_check

#endif
