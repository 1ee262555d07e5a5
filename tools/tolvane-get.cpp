// tolvane-get: prints one value of a configuration file, for shell scripts.
// Options stand before the operands only, so MODULE and KEY may begin with
// '-'; "--" ends the options for a FILE that does.

#include "tolvane/tolvane.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum exit_status { value_printed = 0, no_value = 1, trouble = 2 };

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

int usage_error(const std::string &reason) {
  std::fprintf(stderr, "tolvane-get: %s\n%s", reason.c_str(), usage_line);
  return trouble;
}

// Flushes standard output; `status` if everything reached it, else trouble.
int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tolvane-get: cannot write standard output: %s\n",
                 std::strerror(errno));
    return trouble;
  }
  return status;
}

} // namespace

int main(int argc, char **argv) {
  bool end_with_nul = false;
  int first_operand = 1;
  for (; first_operand < argc; ++first_operand) {
    const std::string arg = argv[first_operand];
    if (arg.size() < 2 || arg[0] != '-') {
      break; // an operand; a lone "-" is a file name too
    }
    if (arg == "--") {
      ++first_operand;
      break;
    }
    if (arg == "-0") {
      end_with_nul = true;
    } else if (arg == "--help") {
      std::fputs(usage_line, stdout);
      std::fputs(help_text, stdout);
      return finish_output(value_printed);
    } else if (arg == "--version") {
      std::puts("tolvane-get " TOLVANE_VERSION);
      return finish_output(value_printed);
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }

  const int operands = argc - first_operand;
  if (operands < 3) {
    return usage_error("missing operand");
  }
  if (operands > 3) {
    return usage_error("extra operand '" +
                       std::string(argv[first_operand + 3]) + "'");
  }
  // "-" is standard input, which the library reads as any stream.
  const char *file = std::strcmp(argv[first_operand], "-") == 0
                         ? "/dev/stdin"
                         : argv[first_operand];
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
  return finish_output(value_printed);
}
