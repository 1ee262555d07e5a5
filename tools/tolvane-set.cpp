// tolvane-set: changes one value of a configuration file so that read_conf
// reads it back exactly and every other lookup gives what it gave before.
// Options stand before the operands only; "--" ends them for a FILE that
// begins with '-'.

#include "edit.h"
#include "replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

enum exit_status { done = 0, refused = 1, trouble = 2 };

const char usage_lines[] =
    "usage: tolvane-set [--diff | --dry-run] [--] FILE MODULE KEY VALUE\n"
    "       tolvane-set --unset [--diff | --dry-run] [--] FILE MODULE KEY\n";

const char help_text[] =
    "Sets KEY in module MODULE of the configuration file FILE to VALUE, so\n"
    "that read_conf gives VALUE byte for byte, every other lookup gives what\n"
    "it gave before and every other byte of FILE stays as it was. An entry\n"
    "that a lookup returns is changed where it stands; else a new entry ends\n"
    "the module, or a new module ends the file. The change is checked before\n"
    "FILE is replaced, and refused when it would not read back so.\n"
    "\n"
    "  --unset    remove the entry instead, until the lookup gives no value\n"
    "  --diff     print the change as a unified diff; change nothing\n"
    "  --dry-run  check the change; change nothing\n"
    "  --         end the options (for a FILE that begins with '-')\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when FILE is changed or already reads as asked (then it\n"
    "is not touched); 1 when the change is refused, with the reason on\n"
    "standard error; 2 on wrong usage, or when FILE cannot be read, written\n"
    "or replaced.\n";

int usage_error(const std::string &reason) {
  std::fprintf(stderr, "tolvane-set: %s\n%s", reason.c_str(), usage_lines);
  return trouble;
}

int say(int status, const std::string &file, const std::string &what) {
  std::fprintf(stderr, "tolvane-set: %s: %s\n", file.c_str(), what.c_str());
  return status;
}

// Writes `text` to standard output and flushes it; `status` if everything
// reached it, else trouble.
int finish_output(const std::string &text, int status) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tolvane-set: cannot write standard output: %s\n",
                 std::strerror(errno));
    return trouble;
  }
  return status;
}

int run(int argc, char **argv) {
  bool unset = false;
  enum { write_file, diff, dry_run } mode = write_file;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg.size() < 2 || arg[0] != '-') {
      break; // an operand; a lone "-" is a file name too
    }
    if (arg == "--") {
      ++first;
      break;
    }
    if (arg == "--unset") {
      unset = true;
    } else if (arg == "--diff" || arg == "--dry-run") {
      const auto asked = arg == "--diff" ? diff : dry_run;
      if (mode != write_file && mode != asked) {
        return usage_error("--diff and --dry-run exclude each other");
      }
      mode = asked;
    } else if (arg == "--help") {
      return finish_output(std::string(usage_lines) + help_text, done);
    } else if (arg == "--version") {
      return finish_output("tolvane-set " TOLVANE_VERSION "\n", done);
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }

  const int wanted = unset ? 3 : 4;
  const int operands = argc - first;
  if (operands < wanted) {
    return usage_error("missing operand");
  }
  if (operands > wanted) {
    return usage_error("extra operand '" + std::string(argv[first + wanted]) +
                       "'");
  }
  const std::string file = argv[first];
  tolvane_edit::request asked;
  asked.module = argv[first + 1];
  asked.key = argv[first + 2];
  asked.unset = unset;
  if (!unset) {
    asked.value = argv[first + 3];
  }

  tolvane_replace::remove_temporary_on_signals();
  tolvane_replace::locked_file locked;
  std::string error;
  if (!locked.open(file.c_str(), error)) {
    std::fprintf(stderr, "tolvane-set: %s\n", error.c_str());
    return trouble;
  }
  const tolvane_edit::edit change = tolvane_edit::plan(locked.bytes(), asked);
  if (change.result == tolvane_edit::outcome::refused) {
    return say(refused, file, change.reason);
  }
  if (change.result == tolvane_edit::outcome::unchanged) {
    return done;
  }

  const auto library_check = [&asked](const char *path) {
    return tolvane_edit::library_disagrees(path, asked);
  };
  bool check_refused = false;
  if (mode == write_file) {
    const std::string why =
        locked.replace(change.bytes, library_check, check_refused);
    if (why.empty()) {
      return done;
    }
    return check_refused
               ? say(refused, file, why)
               : (std::fprintf(stderr, "tolvane-set: %s\n", why.c_str()),
                  trouble);
  }
  const std::string why = tolvane_replace::check_in_temporary(
      change.bytes, library_check, check_refused);
  if (!why.empty()) {
    if (check_refused) {
      return say(refused, file, why);
    }
    std::fprintf(stderr, "tolvane-set: %s\n", why.c_str());
    return trouble;
  }
  if (mode == diff) {
    return finish_output(
        tolvane_edit::unified_diff(file, locked.bytes(), change.bytes), done);
  }
  return done;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "tolvane-set: out of memory\n");
    return trouble;
  }
}
