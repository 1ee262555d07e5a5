// tolvane-get: prints one value of a configuration file, for shell scripts.
// Options stand before the operands only, so MODULE and KEY may begin with
// '-'; "--" ends the options for a FILE that does.

#include "cli.h"
#include "tolvane/tolvane.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

enum exit_status {
  value_printed = 0,
  no_value = 1,
  trouble = tolvane_cli::trouble
};

const char usage_line[] = "usage: tolvane-get [-0] FILE MODULE KEY\n";

const char help_text[] =
    "Prints the value of KEY in module MODULE of the configuration file FILE,\n"
    "followed by a line feed. Module names and keys are compared without\n"
    "regard to ASCII letter case; FILE is read afresh on every run, and a\n"
    "FILE of '-' is standard input.\n"
    "\n"
    "  -0         end the value with a NUL instead of a line feed\n"
    "  --         end the options (for a FILE that begins with '-')\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when the value was printed; 1 when there is none, with\n"
    "nothing on standard output and the reason, if any, on standard error;\n"
    "2 on wrong usage or when standard output cannot be written.\n";

const tolvane_cli::program tool{"tolvane-get", usage_line, help_text};

int run(int argc, char **argv) {
  bool end_with_nul = false;
  int first_operand = 1;
  for (; tolvane_cli::is_option(argc, argv, first_operand); ++first_operand) {
    const std::string arg = argv[first_operand];
    int status = 0;
    if (arg == "-0") {
      end_with_nul = true;
    } else if (tolvane_cli::help_or_version(tool, arg, status)) {
      return status;
    } else {
      return tolvane_cli::usage_error(tool, "unknown option '" + arg + "'");
    }
  }

  const std::string wrong =
      tolvane_cli::operand_count(argc, argv, first_operand, 3, 3);
  if (!wrong.empty()) {
    return tolvane_cli::usage_error(tool, wrong);
  }
  const char *file = tolvane_cli::library_path(argv[first_operand]);
  const char *module = argv[first_operand + 1];
  const char *key = argv[first_operand + 2];

  // The library's messages end in the text of the current error code; start
  // from none so that they speak of this lookup alone.
  errno = 0;
  const char *value = read_conf(file, module, key);
  if (value == nullptr) {
    return no_value;
  }
  std::fputs(value, stdout);
  std::fputc(end_with_nul ? '\0' : '\n', stdout);
  return tolvane_cli::finish_output(tool, "", value_printed);
}

} // namespace

int main(int argc, char **argv) {
  return tolvane_cli::run_guarded(tool, run, argc, argv);
}
