// The reading of one text: each part made on its first use, then kept.

#include "reading.h"

#include <utility>

namespace tolvane_reading {

// Builds the parts of one text's reading on demand: lookups() and each_entry() go through index(),
// making it if need be, while shown() works from the file's bytes alone.
reading::reading(loaded file) : file_(std::move(file)) {}

reading::~reading() = default;

const tolvane_rules::module_index &reading::index() {
  if (!index_) {
    index_ = std::make_unique<tolvane_rules::module_index>(text());
  }
  return *index_;
}

tolvane_check::resolver &reading::lookups() {
  if (!lookups_) {
    lookups_ = std::make_unique<tolvane_check::resolver>(text(), index());
  }
  return *lookups_;
}

const tolvane_apparent::apparent_reading &reading::shown() {
  if (!shown_) {
    shown_ = tolvane_apparent::read_apparent(file_.bytes);
  }
  return *shown_;
}

void reading::each_entry(const tolvane_rules::entry_visitor &visit) {
  tolvane_rules::each_entry(text(), index(), visit);
}

// The resolver was built from the index, so it goes first, the reverse of the order in which
// lookups() makes them.
void reading::forget_lookups() {
  lookups_.reset();
  index_.reset();
}

} // namespace tolvane_reading
