// tolvane-check's reports over the rules of a lookup (rules.h): the
// diagnostics, --list and --explain. Each report writes its text as it goes
// to a sink, so memory grows with the file, not with what is reported.
#ifndef TOLVANE_TOOLS_CHECK_CORE_H
#define TOLVANE_TOOLS_CHECK_CORE_H

#include "claims.h"
#include "reading.h"
#include "rules.h"
#include "show.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_check {

using tolvane_reading::reading;
using tolvane_rules::from_bytes;
using tolvane_rules::load;
using tolvane_rules::loaded;

// Where a report writes: each call hands on the next piece of its text.
using sink = std::function<void(std::string_view)>;

// A warning that the diagnostics can give: its name, as printed in
// brackets, and what it means in one line.
struct warning_kind {
  const char *name;
  const char *description;
};

// Every warning, in the order of the checker's table.
const std::vector<warning_kind> &warning_kinds();

// How names and values are shown (show.h).
using tolvane_show::display;
using tolvane_show::escape;

// Where the warnings go, one at a time.
using warning_fn = std::function<void(const warning &)>;

// Hands every warning of a file's reading to `out`, in the order of their
// places; returns their number. The text must fit a module index (rules.h);
// else std::length_error.
size_t warnings(reading &text, const warning_fn &out);

// A warning as the diagnostics print it for a file shown as `file_name`:
// its line and its notes' lines, each ended by a line feed.
std::string text_of(const std::string &file_name, const warning &w);

// Writes the diagnostics for a file shown as `file_name`, as text_of prints
// them; returns their number. The text must fit a module index.
size_t diagnostics(const std::string &file_name, reading &file,
                   const sink &out);

// The most bytes of values that --list prints for a text of `size` bytes:
// the values of modules nested in one body can each run on to its end, and
// together grow with the square of the text.
constexpr size_t listed_values_limit(size_t size) {
  return 16 * size + (size_t(64) << 20);
}

// Writes one line per lookup that gives a value: module, tab, key, tab,
// value, each escaped; without `values`, each line ends behind the second
// tab. The text must fit a module index, as above. Writes nothing and
// returns the values' total where it is beyond listed_values_limit; else 0.
size_t list(reading &file, const sink &out, bool values = true);

// Writes how the lookup of `module` and `key` goes, step by step; its last
// line is "value: ..." or "no value: ...". Returns true for a value. Reads
// a text of any length: it asks the reading for its text alone.
bool explain(const std::string &file_name, reading &file,
             std::string_view module, std::string_view key, const sink &out);

} // namespace tolvane_check

#endif
