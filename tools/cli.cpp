// What the three command-line tools do alike.

#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace tolvane_cli {

// Options are read from the front of argv, and an outcome becomes text on a stream plus an exit
// status for the caller to return. Results go to standard output through write_out, which reports
// no failure, so finish_output must come last to flush and check the stream. Messages go to
// standard error, apart from the results.
bool is_option(int argc, char **argv, int &at) {
  if (at >= argc) {
    return false;
  }
  const char *arg = argv[at];
  if (arg[0] != '-' || arg[1] == '\0') {
    return false; // an operand; a lone "-" is a file name too
  }
  if (std::strcmp(arg, "--") == 0) {
    // Stepping over it leaves `at` on the first operand, even one that begins with '-'.
    ++at;
    return false;
  }
  return true;
}

bool help_or_version(const program &p, const std::string &arg, int &status) {
  if (arg == "--help") {
    std::string text = std::string(p.usage) + p.help;
    if (p.help_end != nullptr) {
      text += p.help_end();
    }
    status = finish_output(p, text, 0);
    return true;
  }
  if (arg == "--version") {
    status =
        finish_output(p, std::string(p.name) + " " + TOLVANE_VERSION "\n", 0);
    return true;
  }
  return false;
}

int usage_error(const program &p, const std::string &reason) {
  std::fprintf(stderr, "%s: %s\n%s", p.name, reason.c_str(), p.usage);
  return trouble;
}

std::string operand_count(int argc, char **argv, int first, int least,
                          int most) {
  const int operands = argc - first;
  if (operands < least) {
    return "missing operand";
  }
  if (operands > most) {
    // With `first` 2 and `most` 1 this names argv[3], which exists because two or more operands
    // make argc at least 4.
    return "extra operand '" + std::string(argv[first + most]) + "'";
  }
  return "";
}

const char *library_path(const char *file) {
  // The library reads standard input as any stream.
  return std::strcmp(file, "-") == 0 ? "/dev/stdin" : file;
}

int say(const program &p, int status, const std::string &what) {
  std::fprintf(stderr, "%s: %s\n", p.name, what.c_str());
  return status;
}

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int finish_output(const program &p, std::string_view text, int status) {
  write_out(text);
  // The stream's error flag stays set, so a write that failed earlier is caught even when this
  // flush succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return say(p, trouble,
               std::string("cannot write standard output: ") +
                   std::strerror(errno));
  }
  return status;
}

int run_guarded(const program &p, int (*run)(int, char **), int argc,
                char **argv) {
  // A file far larger than memory ends a run with a message, not an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    return say(p, trouble, "out of memory");
  }
}

} // namespace tolvane_cli
