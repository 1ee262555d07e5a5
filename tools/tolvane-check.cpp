// tolvane-check: shows how the library reads a configuration file, and
// warns where that differs from how the file looks. Options stand before the
// operands only; "--" ends them for a FILE that begins with '-'.

#include "check_core.h"
#include "check_fix.h"
#include "cli.h"
#include "names.h"

#include <algorithm>
#include <cstdio>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

enum exit_status { clean = 0, findings = 1, trouble = tolvane_cli::trouble };

const char usage_line[] =
    "usage: tolvane-check [--list | --explain MODULE KEY | --fix [--diff]] "
    "FILE...\n";

const char help_text[] =
    "Reads each configuration FILE as read_conf does and warns where a\n"
    "lookup reads it otherwise than it looks, in the form\n"
    "FILE:LINE:COLUMN: warning: MESSAGE [NAME], followed by note lines;\n"
    "columns count bytes. A FILE of '-' is standard input.\n"
    "\n"
    "  --format=json              print the warnings as one JSON array, an\n"
    "                             object each with its claims and the\n"
    "                             edits of a sure fix\n"
    "  --format=text              print them as above (the default)\n"
    "  --fix                      change each FILE so that every warning\n"
    "                             with a sure fix is gone; report what was\n"
    "                             fixed and what is left\n"
    "  --diff                     with --fix: print the change as a unified\n"
    "                             diff and the report on standard error,\n"
    "                             and change nothing\n"
    "  --list                     print every lookup that gives a value:\n"
    "                             module, tab, key, tab, value (escaped)\n"
    "  --explain MODULE KEY FILE  show each step of one lookup\n"
    "  --names                    for the shell completion: print each\n"
    "                             module name and key that the text shows a\n"
    "                             person, escaped as --list: a name alone on\n"
    "                             a line, or a name, tab and key\n"
    "  --                         end the options\n"
    "  -h, --help                 print this help and exit\n"
    "  --version                  print the version and exit\n"
    "\n"
    "--list, --names and --explain take one FILE.\n"
    "\n"
    "Exit status: 0 when there is no warning (--list and --names: always;\n"
    "--explain: the lookup gives a value; --fix: none is left); 1 when there\n"
    "is a warning (--explain: no value; --fix: one is left); 2 on wrong\n"
    "usage, when a FILE cannot be read or replaced or when standard output\n"
    "cannot be written.\n"
    "\n"
    "Warnings:\n";

// The end of the help: a line for each warning.
std::string warning_lines() {
  std::string text;
  // Each description wrapped at 79 columns, its lines behind the names.
  const size_t indent = 28;
  for (const tolvane_check::warning_kind &w : tolvane_check::warning_kinds()) {
    std::string line = "  " + std::string(w.name);
    line.resize(indent, ' ');
    const std::string words = w.description;
    size_t from = 0;
    while (from < words.size()) {
      size_t to = words.find(' ', from);
      to = to == std::string::npos ? words.size() : to;
      if (line.size() > indent && line.size() + 1 + (to - from) > 79) {
        text += line + "\n";
        line = std::string(indent, ' ');
      }
      if (line.size() > indent) {
        line += ' ';
      }
      line += words.substr(from, to - from);
      from = to + 1;
    }
    text += line + "\n";
  }
  return text;
}

const tolvane_cli::program tool{"tolvane-check", usage_line, help_text,
                                warning_lines};

int usage_error(const std::string &reason) {
  return tolvane_cli::usage_error(tool, reason);
}

// Flushes standard output; `status` if everything reached it, else trouble.
int finish_output(int status) {
  return tolvane_cli::finish_output(tool, "", status);
}

// Loads `path`, or says on standard error why it cannot, in the library's
// words, and returns false.
bool load_or_say(const char *path, tolvane_check::loaded &file) {
  std::string message;
  if (tolvane_check::load(path, file, message)) {
    return true;
  }
  tolvane_cli::say(tool, trouble, std::string(path) + ": " + message);
  return false;
}

// As load_or_say, for the modes that index the whole text, which must be
// shorter than 4 GiB; --explain reads any length.
bool load_indexed_or_say(const char *path, tolvane_check::loaded &file) {
  if (!load_or_say(path, file)) {
    return false;
  }
  if (tolvane_rules::module_index::fits(file.text())) {
    return true;
  }
  std::fprintf(stderr,
               "tolvane-check: %s: the text is %s, more than the warnings and "
               "--list take (--explain reads it)\n",
               path, tolvane_rules::module_index::too_long);
  file = tolvane_check::loaded();
  return false;
}

// The proofs of fixes (--fix, and the sure fixes of --format=json) make and
// drop texts and values of the file's size many times over. Served from the
// heap, each leaves a hole that small blocks behind it keep from going back
// to the system, and the process's memory grows to twice what it holds;
// served by their own mappings (glibc's default does so only until the
// first is freed), each goes back whole.
void map_large_blocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

// What the command line asks for.
struct options {
  enum { warn, list, names, explain, fix } mode = warn;
  bool diff = false;
  enum { text, json } format = text;
  bool format_given = false;
  const char *module = nullptr; // of --explain
  const char *key = nullptr;
  int first = 1; // the first FILE
};

// Takes --format=VALUE into `o`; a status where it is wrong, else -1.
int take_format(const std::string &arg, options &o) {
  if (o.format_given) {
    return usage_error("option '--format' given twice");
  }
  o.format_given = true;
  const std::string value = arg.substr(9);
  if (value != "text" && value != "json") {
    return usage_error("unknown format '" + value + "'");
  }
  o.format = value == "json" ? options::json : options::text;
  return -1;
}

// Takes the mode option `arg` (and --explain's MODULE and KEY) into `o`; a
// status where it is wrong, else -1.
int take_mode(const std::string &arg, int argc, char **argv, options &o) {
  if ((arg == "--list" && o.mode == options::list) ||
      (arg == "--names" && o.mode == options::names) ||
      (arg == "--explain" && o.mode == options::explain) ||
      (arg == "--fix" && o.mode == options::fix)) {
    return usage_error("option '" + arg + "' given twice");
  }
  if (o.mode != options::warn &&
      (arg == "--names" || o.mode == options::names)) {
    return usage_error("--names excludes --list, --explain and --fix");
  }
  if (o.mode != options::warn) {
    return usage_error("--list, --explain and --fix exclude each other");
  }
  if (arg == "--names") {
    o.mode = options::names;
  } else if (arg == "--fix") {
    o.mode = options::fix;
  } else if (arg == "--list") {
    o.mode = options::list;
  } else {
    if (argc - o.first < 3) {
      return usage_error("--explain needs MODULE and KEY");
    }
    o.mode = options::explain;
    o.module = argv[o.first + 1];
    o.key = argv[o.first + 2];
    o.first += 2;
  }
  return -1;
}

// Parses the command line into `o`; a status where the run ends there
// (--help, --version, wrong usage), else -1.
int parse(int argc, char **argv, options &o) {
  for (; tolvane_cli::is_option(argc, argv, o.first); ++o.first) {
    const std::string arg = argv[o.first];
    int status = clean;
    if (tolvane_cli::help_or_version(tool, arg == "-h" ? "--help" : arg,
                                     status)) {
      return status;
    }
    int wrong = -1;
    if (arg.rfind("--format=", 0) == 0) {
      wrong = take_format(arg, o);
    } else if (arg == "--diff") {
      o.diff = true;
    } else if (arg == "--list" || arg == "--names" || arg == "--explain" ||
               arg == "--fix") {
      wrong = take_mode(arg, argc, argv, o);
    } else {
      wrong = usage_error("unknown option '" + arg + "'");
    }
    if (wrong >= 0) {
      return wrong;
    }
  }
  if (o.mode != options::warn && o.format_given) {
    return usage_error("--format applies to the warnings only");
  }
  const bool many = o.mode == options::warn || o.mode == options::fix;
  const std::string wrong =
      tolvane_cli::operand_count(argc, argv, o.first, 1, many ? argc : 1);
  if (!wrong.empty()) {
    return usage_error(wrong);
  }
  if (o.diff && o.mode != options::fix) {
    return usage_error("--diff applies to --fix only");
  }
  return -1;
}

// --fix over the FILEs.
int run_fix(int argc, char **argv, const options &o) {
  for (int i = o.first; i < argc; ++i) {
    if (!o.diff && std::string(argv[i]) == "-") {
      return usage_error("--fix changes files, not standard input (--fix "
                         "--diff reads it)");
    }
  }
  map_large_blocks();
  return tolvane_check::fix_files(argv + o.first, argc - o.first, o.diff);
}

// --list or --names of FILE.
int run_listing(const char *path, const options &o) {
  tolvane_check::loaded file;
  if (!load_indexed_or_say(path, file)) {
    return trouble;
  }
  tolvane_check::reading text(std::move(file));
  if (o.mode == options::names) {
    tolvane_check::names(text, tolvane_cli::write_out);
    return finish_output(clean);
  }
  const size_t total = tolvane_check::list(text, tolvane_cli::write_out);
  if (total > 0) {
    return tolvane_cli::say(
        tool, trouble,
        std::string(path) + ": --list would print " + std::to_string(total) +
            " bytes of values, more than 16 times the file: values run "
            "on to the end of a body through the modules nested in it "
            "(tolvane-check " +
            path + " warns where)");
  }
  return finish_output(clean);
}

// --explain MODULE KEY FILE.
int run_explain(const char *path, const options &o) {
  tolvane_check::loaded file;
  if (!load_or_say(path, file)) {
    return trouble;
  }
  tolvane_check::reading text(std::move(file));
  const bool found = tolvane_check::explain(path, text, o.module, o.key,
                                            tolvane_cli::write_out);
  return finish_output(found ? clean : findings);
}

// The warnings of one FILE, as text or as JSON objects (`objects` counts
// those written to the array); the status of its output.
int warn_of(const std::string &name, const options &o, size_t &objects) {
  tolvane_check::loaded file;
  if (!load_indexed_or_say(name.c_str(), file)) {
    return -trouble;
  }
  tolvane_check::reading text(std::move(file));
  size_t warnings = 0;
  if (o.format == options::json) {
    const tolvane_check::sure_fixes fixes(text);
    warnings = tolvane_check::warnings(text, [&](tolvane_check::warning w) {
      fixes.attach(w);
      tolvane_cli::write_out((objects++ > 0 ? ",\n" : "\n") +
                             tolvane_check::json_object(name, w));
    });
  } else {
    warnings = tolvane_check::diagnostics(name, text, tolvane_cli::write_out);
  }
  return finish_output(warnings > 0 ? findings : clean);
}

// The warnings of the FILEs.
int run_warnings(int argc, char **argv, const options &o) {
  int status = clean;
  size_t objects = 0; // written to the JSON array
  if (o.format == options::json) {
    map_large_blocks();
    tolvane_cli::write_out("[");
  }
  for (int i = o.first; i < argc; ++i) {
    const int written = warn_of(argv[i], o, objects);
    if (written == -trouble) { // not read; the next FILE is
      status = trouble;
      continue;
    }
    if (written == trouble) {
      return trouble;
    }
    if (status == clean) {
      status = written;
    }
  }
  if (o.format == options::json &&
      tolvane_cli::finish_output(tool, objects > 0 ? "\n]\n" : "]\n", status) ==
          trouble) {
    return trouble;
  }
  return status;
}

// Parses the options and runs the mode over the FILEs; the exit status.
int run(int argc, char **argv) {
  options o;
  const int ended = parse(argc, argv, o);
  if (ended >= 0) {
    return ended;
  }
  switch (o.mode) {
  case options::fix:
    return run_fix(argc, argv, o);
  case options::list:
  case options::names:
    return run_listing(argv[o.first], o);
  case options::explain:
    return run_explain(argv[o.first], o);
  case options::warn:
    break;
  }
  return run_warnings(argc, argv, o);
}

} // namespace

int main(int argc, char **argv) {
  return tolvane_cli::run_guarded(tool, run, argc, argv);
}
