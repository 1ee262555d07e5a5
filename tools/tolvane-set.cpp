// tolvane-set: changes one value of a configuration file so that read_conf
// reads it back exactly and every other lookup gives what it gave before.
// Options stand before the operands only; "--" ends them for a FILE that
// begins with '-'.

#include "cli.h"
#include "edit.h"
#include "reading.h"
#include "replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum exit_status { done = 0, refused = 1, trouble = tolvane_cli::trouble };

const char usage_lines[] =
    "usage: tolvane-set [OPTION...] [--] FILE MODULE KEY VALUE\n"
    "       tolvane-set [OPTION...] --value-file VFILE [--] FILE MODULE KEY\n"
    "       tolvane-set [OPTION...] --unset [--] FILE MODULE KEY\n";

const char help_text[] =
    "Sets KEY in module MODULE of the configuration file FILE to VALUE, so\n"
    "that every lookup that reads the changed entry (through MODULE, or\n"
    "another spelling that reaches the same body) gives VALUE byte for byte,\n"
    "every other lookup gives what it gave before and every other byte of\n"
    "FILE stays as it was. An entry that a lookup returns is changed where\n"
    "it stands; else a new entry ends the module, or a new module ends the\n"
    "file. The change is checked before FILE is replaced, and refused when\n"
    "it would not read back so.\n"
    "\n"
    "  --unset            remove the entry instead, until the lookup gives\n"
    "                     no value\n"
    "  --value-file VFILE take VALUE from VFILE, whole ('-': standard input)\n"
    "  --force            write the change even where other lookups change\n"
    "                     (they are listed; the target is still verified)\n"
    "  --diff             print the change as a unified diff; change nothing\n"
    "  --dry-run          check the change; change nothing\n"
    "  --                 end the options (for a FILE that begins with '-')\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Exit status: 0 when FILE is changed or already reads as asked (then it\n"
    "is not touched); 1 when the change is refused, with the reason on\n"
    "standard error; 2 on wrong usage, or when FILE cannot be read, written\n"
    "or replaced (--diff and --dry-run exit as the change would).\n";

const tolvane_cli::program tool{"tolvane-set", usage_lines, help_text};

int usage_error(const std::string &reason) {
  return tolvane_cli::usage_error(tool, reason);
}

// `arg` as a shell word that gives it back: as it is when it is plain,
// else in single quotes.
std::string shell_word(const std::string &arg) {
  const bool plain =
      !arg.empty() &&
      arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"
                            "XYZ0123456789_-./:,+@%=") == std::string::npos;
  if (plain) {
    return arg;
  }
  std::string out = "'";
  for (const char c : arg) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// Reads all of `path` ("-": standard input) into `out`; false with the
// reason in `error`.
bool read_value_file(const std::string &path, std::string &out,
                     std::string &error) {
  FILE *in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  char chunk[1 << 16];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    out.append(chunk, n);
  }
  const bool failed = std::ferror(in) != 0;
  const int saved = errno;
  if (in != stdin) {
    std::fclose(in);
  }
  if (failed) {
    error = "cannot read " + path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

struct options {
  bool unset = false;
  bool force = false;
  bool has_value_file = false;
  std::string value_file;
  enum { write_file, diff, dry_run } mode = write_file;
};

// Reads the options into `o`; the index of the first operand, or -1 after
// `status` was set (help, version, wrong usage).
int read_options(int argc, char **argv, options &o, int &status) {
  int first = 1;
  for (; tolvane_cli::is_option(argc, argv, first); ++first) {
    const std::string arg = argv[first];
    if (arg == "--unset") {
      o.unset = true;
    } else if (arg == "--force") {
      o.force = true;
    } else if (arg == "--value-file") {
      if (first + 1 >= argc) {
        status = usage_error("--value-file needs a file ('-' for standard "
                             "input)");
        return -1;
      }
      o.has_value_file = true;
      o.value_file = argv[++first];
    } else if (arg == "--diff" || arg == "--dry-run") {
      const auto asked = arg == "--diff" ? options::diff : options::dry_run;
      if (o.mode != options::write_file && o.mode != asked) {
        status = usage_error("--diff and --dry-run exclude each other");
        return -1;
      }
      o.mode = asked;
    } else if (tolvane_cli::help_or_version(tool, arg, status)) {
      return -1;
    } else {
      status = usage_error("unknown option '" + arg + "'");
      return -1;
    }
  }
  if (o.unset && o.has_value_file) {
    status = usage_error("--unset takes no value, so no --value-file");
    return -1;
  }
  return first;
}

// Prints a refusal: the place, the reason, each lookup it would change,
// and the next step.
int refuse(const std::string &file, const tolvane_edit::request &asked,
           const tolvane_edit::edit &change) {
  std::string place = file;
  if (change.line > 0) {
    place +=
        ":" + std::to_string(change.line) + ":" + std::to_string(change.column);
  }
  std::fprintf(stderr, "tolvane-set: %s: %s\n", place.c_str(),
               change.reason.c_str());
  for (const tolvane_edit::lookup_change &c : change.changes) {
    if (!c.unprotected) {
      std::fprintf(stderr, "tolvane-set: %s: %s\n", (file + c.where).c_str(),
                   c.said.c_str());
    }
  }
  if (change.more) {
    std::fprintf(stderr, "tolvane-set: %s: and more lookups would change\n",
                 file.c_str());
  }
  if (!change.changes.empty()) {
    std::fprintf(stderr,
                 "tolvane-set: --force writes the change all the same\n");
  }
  // A refusal of what the file holds, not of the words asked for.
  if (change.line > 0) {
    std::fprintf(stderr,
                 "tolvane-set: to see each step of the lookup: "
                 "tolvane-check --explain %s %s %s\n",
                 shell_word(asked.module).c_str(),
                 shell_word(asked.key).c_str(), shell_word(file).c_str());
  }
  return refused;
}

// Prints the notes of a change, and the lookups that --force changes.
void tell(const std::string &file, const tolvane_edit::edit &change) {
  for (const tolvane_edit::lookup_change &c : change.changes) {
    std::fprintf(stderr, "tolvane-set: %s: note: %s\n",
                 (file + c.where).c_str(), c.said.c_str());
  }
  if (change.more) {
    std::fprintf(stderr, "tolvane-set: %s: note: and more lookups change\n",
                 file.c_str());
  }
  for (const std::string &note : change.notes) {
    std::fprintf(stderr, "tolvane-set: %s: note: %s\n", file.c_str(),
                 note.c_str());
  }
}

int run(int argc, char **argv) {
  options o;
  int status = done;
  const int first = read_options(argc, argv, o, status);
  if (first < 0) {
    return status;
  }
  const int wanted = o.unset || o.has_value_file ? 3 : 4;
  const std::string wrong =
      tolvane_cli::operand_count(argc, argv, first, wanted, wanted);
  if (!wrong.empty()) {
    return usage_error(wrong);
  }
  const std::string file = argv[first];
  tolvane_edit::request asked;
  asked.module = argv[first + 1];
  asked.key = argv[first + 2];
  asked.unset = o.unset;
  asked.force = o.force;
  if (file == "-") {
    return usage_error("FILE '-' would be standard input, which cannot be "
                       "replaced; name the file (./- for one named '-')");
  }
  // An unset shell variable gives an empty word.
  if (asked.module.empty()) {
    return usage_error("MODULE is empty");
  }
  if (asked.key.empty()) {
    return usage_error("KEY is empty");
  }
  if (o.has_value_file) {
    std::string error;
    if (!read_value_file(o.value_file, asked.value, error)) {
      return tolvane_cli::say(tool, trouble, error);
    }
  } else if (!o.unset) {
    asked.value = argv[first + 3];
  }

  tolvane_replace::remove_temporary_on_signals();
  tolvane_replace::locked_file locked;
  std::string error;
  if (!locked.open(file.c_str(), error)) {
    return tolvane_cli::say(tool, trouble, error);
  }
  // The text read under the lock is the one read for the plan. Where the
  // change is one replacement, the new file is written from the old one's
  // bytes and the new ones, and never built whole but for --diff.
  tolvane_reading::reading old(tolvane_rules::from_bytes(locked.take_bytes()));
  const tolvane_edit::edit change =
      tolvane_edit::plan(old, asked, o.mode == options::diff);
  old.forget_shown(); // the write and the library's check need only bytes
  if (change.result == tolvane_edit::outcome::refused) {
    return refuse(file, asked, change);
  }
  if (change.result == tolvane_edit::outcome::unchanged) {
    return done;
  }

  const auto library_check = [&asked](const char *path) {
    return tolvane_edit::library_disagrees(path, asked);
  };
  bool check_refused = false;
  const bool rehearse = o.mode != options::write_file;
  const std::string_view old_bytes = old.file().bytes;
  std::vector<std::string_view> pieces;
  if (change.replaced) {
    const tolvane_edit::replacement &r = *change.replaced;
    pieces = {old_bytes.substr(0, r.begin), r.text, old_bytes.substr(r.end)};
  } else {
    pieces = {change.bytes};
  }
  const std::string why =
      locked.replace(pieces, library_check, check_refused, rehearse);
  if (!why.empty()) {
    if (check_refused) {
      std::fprintf(stderr, "tolvane-set: %s: %s\n", file.c_str(), why.c_str());
      return refused;
    }
    return tolvane_cli::say(tool, trouble, why);
  }
  tell(file, change);
  if (o.mode == options::diff) {
    return tolvane_cli::finish_output(
        tool, tolvane_edit::unified_diff(file, old_bytes, change.bytes), done);
  }
  return done;
}

} // namespace

int main(int argc, char **argv) {
  return tolvane_cli::run_guarded(tool, run, argc, argv);
}
