// tolvane-check --names: the module names and keys that a text shows a
// person, for the shell completion of the tools (completion/).
#ifndef TOLVANE_TOOLS_NAMES_H
#define TOLVANE_TOOLS_NAMES_H

#include "check_core.h"

namespace tolvane_check {

// Writes a line for each module name that the apparent reading (apparent.h)
// shows, once letter case aside: the name alone; then one for each of its
// keys, once letter case aside: the name, a tab and the key. Both escaped as
// --list escapes them; the empty name and an empty key are left out. Where
// the reading makes no claim on the text (a stray '}', a NUL), the names and
// keys of the lookups stand in, less those that nobody looks up (a comment,
// a value) and a byte-order mark in front. The text must fit a module index.
void names(reading &file, const sink &out);

} // namespace tolvane_check

#endif
