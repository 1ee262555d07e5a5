// tolvane-set: changes one value of a configuration file so that read_conf
// reads it back exactly and every other lookup gives what it gave before.
// Options stand before the operands only; "--" ends them for a FILE that
// begins with '-'.

#include "cli.h"
#include "edit.h"
#include "replace.h"

#include <string>

namespace {

enum exit_status { done = 0, refused = 1, trouble = tolvane_cli::trouble };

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

const tolvane_cli::program tool{"tolvane-set", usage_lines, help_text};

int usage_error(const std::string &reason) {
  return tolvane_cli::usage_error(tool, reason);
}

int say(int status, const std::string &file, const std::string &what) {
  return tolvane_cli::say(tool, status, file + ": " + what);
}

int run(int argc, char **argv) {
  bool unset = false;
  enum { write_file, diff, dry_run } mode = write_file;
  int first = 1;
  for (; tolvane_cli::is_option(argc, argv, first); ++first) {
    const std::string arg = argv[first];
    int status = done;
    if (arg == "--unset") {
      unset = true;
    } else if (arg == "--diff" || arg == "--dry-run") {
      const auto asked = arg == "--diff" ? diff : dry_run;
      if (mode != write_file && mode != asked) {
        return usage_error("--diff and --dry-run exclude each other");
      }
      mode = asked;
    } else if (tolvane_cli::help_or_version(tool, arg, status)) {
      return status;
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }

  const int wanted = unset ? 3 : 4;
  const std::string wrong =
      tolvane_cli::operand_count(argc, argv, first, wanted, wanted);
  if (!wrong.empty()) {
    return usage_error(wrong);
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
    return tolvane_cli::say(tool, trouble, error);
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
    return check_refused ? say(refused, file, why)
                         : tolvane_cli::say(tool, trouble, why);
  }
  const std::string why = tolvane_replace::check_in_temporary(
      change.bytes, library_check, check_refused);
  if (!why.empty()) {
    if (check_refused) {
      return say(refused, file, why);
    }
    return tolvane_cli::say(tool, trouble, why);
  }
  if (mode == diff) {
    return tolvane_cli::finish_output(
        tool, tolvane_edit::unified_diff(file, locked.bytes(), change.bytes),
        done);
  }
  return done;
}

} // namespace

int main(int argc, char **argv) {
  return tolvane_cli::run_guarded(tool, run, argc, argv);
}
