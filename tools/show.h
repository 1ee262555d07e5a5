// How the tools show bytes of a configuration text to a person and to a
// machine: the escapes of their messages and of tolvane-check --list.
#ifndef TOLVANE_TOOLS_SHOW_H
#define TOLVANE_TOOLS_SHOW_H

#include <string>
#include <string_view>

namespace tolvane_show {

// `bytes` with a backslash, tab, line feed, carriage return and every byte
// below 0x20 or from 0x7F on written as an escape (\\ \t \n \r \xhh): the
// fields of tolvane-check --list and the names in tolvane-set's messages.
// The completion scripts (completion/) read and write these escapes too.
std::string escape(std::string_view bytes);

// As escape, but a byte sequence that is valid UTF-8 beyond ASCII stays as
// it is: names and values in tolvane-check's diagnostics and --explain.
std::string display(std::string_view bytes);

// `bytes` as a message shows them to a person: a backslash once, as
// written, valid UTF-8 as text, and every byte that prints as nothing named
// in angle brackets ("<tab>", "<line feed>", "<0x07>").
std::string in_message(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool valid_utf8(std::string_view bytes);

// The library's message for a module that a lookup does not find, in double
// quotes, as the tools' messages cite it.
std::string module_error();

// The bytes that escape or display wrote `field` from: \\ \t \n \r \xhh
// undone, every other byte as it is. For the tests and the fuzz targets,
// which read the tools' output back.
std::string unescape(std::string_view field);

} // namespace tolvane_show

#endif
