// The rules of the lookup with positions, for tolvane-check: the module
// search, the entry walk and the pretreatment of a value, each written once
// and shared by the diagnostics, --list and --explain. Every scan is linear
// in the text: searches stop at the line's end or reuse the last result.
#ifndef TOLVANE_TOOLS_CHECK_CORE_H
#define TOLVANE_TOOLS_CHECK_CORE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane_check {

// A file as the library loads it: `text` up to the first NUL byte, and
// whether a NUL ended it early.
struct loaded {
  std::string bytes; // everything read, NULs included
  size_t text_length = 0;
  bool ended_by_nul = false;
};

// Turns the bytes read from a file into the text the library sees.
loaded from_bytes(std::string bytes);

// Reads `path` the way read_conf does (a stream to its end or its first
// NUL); on failure returns false and sets `message` to the library's line,
// "cannot open config file.: ..." or "out of memory.: ...", without its
// line feed.
bool load(const char *path, loaded &out, std::string &message);

// `bytes` with a backslash, tab, line feed, carriage return and every byte
// below 0x20 or from 0x7F on written as an escape (\\ \t \n \r \xhh).
std::string escape(std::string_view bytes);

// The diagnostics for a file shown as `file_name`, each line ended by a
// line feed; `warnings` receives their number.
std::string diagnostics(const std::string &file_name, const loaded &file,
                        size_t &warnings);

// One line per lookup that gives a value: module, tab, key, tab, value.
std::string list(const loaded &file);

// How the lookup of `module` and `key` goes, step by step; its last line is
// "value: ..." or "no value: ...". `found` tells which.
std::string explain(const std::string &file_name, const loaded &file,
                    std::string_view module, std::string_view key, bool &found);

} // namespace tolvane_check

#endif
