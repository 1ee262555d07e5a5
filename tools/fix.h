// The fixes of tolvane-check --fix: small edits, in a file's own style,
// after which a lookup reads what the text shows a person. Functions over a
// text's reading (reading.h), which they only add parts to; each fix is
// proved on the new text by both readings (the apparent one of apparent.h
// and the positional rules of rules.h) before it is kept, and the caller
// proves the lookups that changed with read_conf before it replaces the
// file.
#ifndef TOLVANE_TOOLS_FIX_H
#define TOLVANE_TOOLS_FIX_H

#include "reading.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_fix {

using text_reading = tolvane_reading::reading;

// The bytes [start, end) of a text replaced by `text`.
struct edit {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

// The kinds of fix, each a small edit that a careful person would make.
enum class kind {
  byte_order_mark, // drop the byte-order mark in front of the first header
  header_equals,   // `name = {` becomes `name {`
  comment_above,   // a comment between a name and its '{' moves above it
  own_line,        // an entry behind another on its line gets its own line
  semicolon,       // the ';' that ends a value is added
  carriage_return, // the carriage returns that a value keeps are dropped
  rewrite_value,   // the value is written so that a lookup reads it as shown
                   // (quoted, single quotes made double, backslashes kept)
  advice,          // the edit that a warning's advice makes
};

// A short name of the kind, e.g. "semicolon".
const char *name_of(kind k);

// A lookup and what the text shows for it: a value, or no value.
struct lookup {
  std::string module;
  std::string key;
  std::optional<std::string> value;
};

// One fix: its kind, its edits (sorted, apart) and the lookups that it
// makes read as the text shows.
struct fix {
  kind what = kind::rewrite_value;
  std::vector<edit> edits;
  std::vector<lookup> fixes;
};

// What fixing a text gives.
struct outcome {
  std::string bytes; // the fixed text; the input where nothing was fixed
  // The fixes proved on the input text itself, with its offsets: together
  // they are the first step of the fixing (the later steps go on from the
  // text they leave).
  std::vector<fix> first;
  std::vector<fix> later;      // the fixes of the later steps, each with the
                               // offsets of the text its step began with
  std::vector<lookup> changed; // every lookup that the fixes change, with
                               // what it gives now: read_conf must agree
  size_t readings = 0;         // the readings of new texts spent on the proofs
  bool out_of_budget = false;  // the proofs stopped at their bound
  bool tangled = false;        // the modules share their bodies so much that a
                               // reading of every lookup would cost more than
                               // four times the text: no fix is tried
};

// Fixes `bytes` (a whole file): every edit kept is proved so that the
// apparent reading of the new text equals that of the old one, every
// lookup that changes gives what the apparent reading shows for it (or
// belongs to a module that the text shows to nobody), and at least one
// lookup changes so. A text with a NUL byte, or that a module index does not
// fit, or whose modules' bodies together are more than four times the text
// (and 64 KiB) is left as it is. The proofs read the whole new text, at most
// `budget(bytes.size())` times.
outcome fix_text(const std::string &bytes);

// The edits that a text's warnings advise, each with the lookups it speaks
// of (their values are not read), from the text's reading.
using advisor = std::function<std::vector<fix>(text_reading &text)>;

// How far fixing goes: every step, or the first only. The first step's
// fixes (`first`) are the sure fixes of the text as it stands; where it
// stops there, the outcome's other fields are those of that step alone,
// and `changed` is left empty.
enum class steps { all, first };

// As fix_text(bytes), for the text of a reading, with the edits that
// `advise` gives for each text that a step begins with (this reading's
// first) as further options for their lookups, tried after the options of
// the fixes' own kinds. It asks the reading for its entries (each_entry).
outcome fix_text(text_reading &text, const advisor &advise,
                 steps how_far = steps::all);

// The bound on the readings that fix_text spends on a text of `size` bytes.
size_t budget(size_t size);

// `text` with `edits` (sorted, apart) made.
std::string apply_edits(std::string_view text, const std::vector<edit> &edits);

// Whether read_conf on the file at `path`, of `size` bytes, gives what each
// of `lookups` shows: "" when it does, else the first that it does not and
// why. Each call of read_conf reads the whole file, so where the lookups
// are so many that their calls would read more than 1 GiB, as many as that
// allows are called, spread evenly over them.
std::string library_disagrees(const char *path,
                              const std::vector<lookup> &lookups, size_t size);

} // namespace tolvane_fix

#endif
