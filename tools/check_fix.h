// tolvane-check --fix and --fix --diff, and the fix field of its warnings
// in JSON: the fixes of fix.h made to files, reported with the warnings
// they remove and those that are left.
#ifndef TOLVANE_TOOLS_CHECK_FIX_H
#define TOLVANE_TOOLS_CHECK_FIX_H

#include "check_core.h"
#include "claims.h"
#include "fix.h"

#include <map>
#include <string>
#include <vector>

namespace tolvane_check {

// The sure fixes of one file's text, for its warnings.
class sure_fixes {
public:
  // Adds to the reading of the text the parts that its warnings need.
  explicit sure_fixes(reading &text);

  // Gives `w` the edits of the fixes that make its lookups read as the
  // text shows, with their places; none where no fix is sure.
  void attach(warning &w) const;

private:
  place place_of(size_t offset) const;

  std::vector<tolvane_fix::fix> fixes_;
  std::map<std::string, std::vector<size_t>> by_lookup_; // by lookup, folded
  std::vector<size_t> line_feeds_;
};

// The fixes of fix.h for a file's text, with the edits of its warnings'
// advice as further options, as far as `how_far`. The warnings come from
// the reading, which keeps what they made of it.
tolvane_fix::outcome
fix_with_advice(reading &text,
                tolvane_fix::steps how_far = tolvane_fix::steps::all);

// The same for a file's bytes.
tolvane_fix::outcome fix_with_advice(const std::string &bytes);

// Fixes each of the `count` FILEs at `files` (with `diff_only`, prints the
// change as a unified diff on standard output and the report on standard
// error, and changes nothing). The exit status: 0 when no warning is left,
// 1 when some are, 2 when a FILE cannot be read, fixed or replaced.
int fix_files(char **files, int count, bool diff_only);

} // namespace tolvane_check

#endif
