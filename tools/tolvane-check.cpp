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

// Parses the options and runs the mode over the FILEs; the exit status.
int run(int argc, char **argv) {
  enum { warn, list, names, explain, fix } mode = warn;
  bool diff = false;
  enum { text, json } format = text;
  bool format_given = false;
  const char *module = nullptr;
  const char *key = nullptr;
  int first = 1;
  for (; tolvane_cli::is_option(argc, argv, first); ++first) {
    const std::string arg = argv[first];
    int status = clean;
    if (tolvane_cli::help_or_version(tool, arg == "-h" ? "--help" : arg,
                                     status)) {
      return status;
    }
    if (arg.rfind("--format=", 0) == 0) {
      if (format_given) {
        return usage_error("option '--format' given twice");
      }
      format_given = true;
      const std::string value = arg.substr(9);
      if (value != "text" && value != "json") {
        return usage_error("unknown format '" + value + "'");
      }
      format = value == "json" ? json : text;
      continue;
    }
    if (arg == "--diff") {
      diff = true;
      continue;
    }
    if (arg == "--list" || arg == "--names" || arg == "--explain" ||
        arg == "--fix") {
      if ((arg == "--list" && mode == list) ||
          (arg == "--names" && mode == names) ||
          (arg == "--explain" && mode == explain) ||
          (arg == "--fix" && mode == fix)) {
        return usage_error("option '" + arg + "' given twice");
      }
      if (mode != warn && (arg == "--names" || mode == names)) {
        return usage_error("--names excludes --list, --explain and --fix");
      }
      if (mode != warn) {
        return usage_error("--list, --explain and --fix exclude each other");
      }
      if (arg == "--names") {
        mode = names;
        continue;
      }
      if (arg == "--fix") {
        mode = fix;
        continue;
      }
      if (arg == "--list") {
        mode = list;
        continue;
      }
      if (argc - first < 3) {
        return usage_error("--explain needs MODULE and KEY");
      }
      mode = explain;
      module = argv[first + 1];
      key = argv[first + 2];
      first += 2;
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }

  if (mode != warn && format_given) {
    return usage_error("--format applies to the warnings only");
  }
  const std::string wrong = tolvane_cli::operand_count(
      argc, argv, first, 1, mode == warn || mode == fix ? argc : 1);
  if (!wrong.empty()) {
    return usage_error(wrong);
  }
  if (diff && mode != fix) {
    return usage_error("--diff applies to --fix only");
  }
  if (mode == fix) {
    for (int i = first; i < argc; ++i) {
      if (!diff && std::string(argv[i]) == "-") {
        return usage_error("--fix changes files, not standard input (--fix "
                           "--diff reads it)");
      }
    }
    map_large_blocks();
    return tolvane_check::fix_files(argv + first, argc - first, diff);
  }

  tolvane_check::loaded file;
  if (mode == list || mode == names) {
    if (!load_indexed_or_say(argv[first], file)) {
      return trouble;
    }
    tolvane_check::reading text(std::move(file));
    if (mode == list) {
      const size_t total = tolvane_check::list(text, tolvane_cli::write_out);
      if (total > 0) {
        return tolvane_cli::say(
            tool, trouble,
            std::string(argv[first]) + ": --list would print " +
                std::to_string(total) +
                " bytes of values, more than 16 times the file: values run "
                "on to the end of a body through the modules nested in it "
                "(tolvane-check " +
                argv[first] + " warns where)");
      }
    } else {
      tolvane_check::names(text, tolvane_cli::write_out);
    }
    return finish_output(clean);
  }
  if (mode == explain) {
    if (!load_or_say(argv[first], file)) {
      return trouble;
    }
    tolvane_check::reading text(std::move(file));
    const bool found = tolvane_check::explain(argv[first], text, module, key,
                                              tolvane_cli::write_out);
    return finish_output(found ? clean : findings);
  }

  int status = clean;
  size_t objects = 0; // written to the JSON array
  if (format == json) {
    map_large_blocks();
    tolvane_cli::write_out("[");
  }
  for (int i = first; i < argc; ++i) {
    if (!load_indexed_or_say(argv[i], file)) {
      status = trouble;
      continue;
    }
    const std::string name = argv[i];
    tolvane_check::reading text(std::move(file));
    size_t warnings = 0;
    if (format == json) {
      const tolvane_check::sure_fixes fixes(text);
      warnings = tolvane_check::warnings(text, [&](tolvane_check::warning w) {
        fixes.attach(w);
        tolvane_cli::write_out((objects++ > 0 ? ",\n" : "\n") +
                               tolvane_check::json_object(name, w));
      });
    } else {
      warnings = tolvane_check::diagnostics(name, text, tolvane_cli::write_out);
    }
    const int written = finish_output(warnings > 0 ? findings : clean);
    if (written == trouble) {
      return trouble;
    }
    if (status == clean) {
      status = written;
    }
  }
  if (format == json &&
      tolvane_cli::finish_output(tool, objects > 0 ? "\n]\n" : "]\n", status) ==
          trouble) {
    return trouble;
  }
  return status;
}

} // namespace

int main(int argc, char **argv) {
  return tolvane_cli::run_guarded(tool, run, argc, argv);
}
