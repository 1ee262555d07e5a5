// What the three command-line tools do alike: their options' scaffolding,
// --help and --version, and the messages for memory and output.
#ifndef TOLVANE_TOOLS_CLI_H
#define TOLVANE_TOOLS_CLI_H

#include <string>
#include <string_view>

namespace tolvane_cli {

// Every tool's exit status for wrong usage, and for files, output or memory
// that fail it.
constexpr int trouble = 2;

// A tool as its messages name it.
struct program {
  const char *name;  // begins each of its messages: "tolvane-get"
  const char *usage; // its usage lines, each ended by a line feed
  const char *help;  // what --help prints behind the usage lines
  std::string (*help_end)() = nullptr; // and behind that, if any
};

// True while `argv[at]` is an option. Options stand before the operands
// only: false at the first operand (a lone "-" is one, a file name) and at
// "--", which it steps over.
bool is_option(int argc, char **argv, int &at);

// When `arg` is --help or --version: prints the help or the version, sets
// `status` to 0, or to trouble where standard output fails, and returns true.
bool help_or_version(const program &p, const std::string &arg, int &status);

// Writes "NAME: REASON" and the usage lines to standard error; trouble.
int usage_error(const program &p, const std::string &reason);

// The usage error, if any, of the operands from argv[first] on when they
// must be `least` to `most`: "missing operand", "extra operand '...'" or "".
std::string operand_count(int argc, char **argv, int first, int least,
                          int most);

// The path that the library opens for FILE: "-" is standard input.
const char *library_path(const char *file);

// Writes "NAME: WHAT" to standard error; returns `status`.
int say(const program &p, int status, const std::string &what);

// Writes `text` to standard output as it comes.
void write_out(std::string_view text);

// Writes `text` to standard output and flushes it; `status` if everything
// reached it, else trouble, said on standard error.
int finish_output(const program &p, std::string_view text, int status);

// Runs `run` over the arguments, and says that memory ran out where it
// does; the exit status.
int run_guarded(const program &p, int (*run)(int, char **), int argc,
                char **argv);

} // namespace tolvane_cli

#endif
