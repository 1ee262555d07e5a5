// The schedule of the windows in which a lookup reads a file: a small first
// window, so that a module near the file's start costs little, each later one
// twice the one before, up to the largest, over which the module search runs
// while it is in the cache. The tests place their texts on these edges.
#ifndef TOLVANE_WINDOW_H
#define TOLVANE_WINDOW_H

#include <cstddef>

namespace tolvane_window {

// The first window of a lookup.
static constexpr size_t first_window = size_t{16} * 1024;

// The largest window a lookup reads (1 MiB of L2 a core on the machine
// measured); a file no longer than this is read in one.
static constexpr size_t largest_window = size_t{128} * 1024;

// The window after one of `window` bytes, with windows of at most
// `max_window` bytes.
static constexpr size_t next_window(size_t window, size_t max_window) {
  return window <= max_window / 2 ? window * 2 : max_window;
}

} // namespace tolvane_window

#endif // TOLVANE_WINDOW_H
