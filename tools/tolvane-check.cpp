// tolvane-check: shows how the library reads a configuration file, and
// warns where that differs from how the file looks. Options stand before the
// operands only; "--" ends them for a FILE that begins with '-'.

#include "check_core.h"
#include "check_fix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

enum exit_status { clean = 0, findings = 1, trouble = 2 };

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
    "                             object each with its claims\n"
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
    "  --                         end the options\n"
    "  -h, --help                 print this help and exit\n"
    "  --version                  print the version and exit\n"
    "\n"
    "--list and --explain take one FILE.\n"
    "\n"
    "Exit status: 0 when there is no warning (--list: always; --explain: the\n"
    "lookup gives a value; --fix: none is left); 1 when there is a warning\n"
    "(--explain: no value; --fix: one is left); 2 on wrong usage, when a FILE\n"
    "cannot be read or replaced or when standard output cannot be written.\n"
    "\n"
    "Warnings:\n";

// The help: the text above and a line for each warning.
std::string help() {
  std::string text = std::string(usage_line) + help_text;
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

int usage_error(const std::string &reason) {
  std::fprintf(stderr, "tolvane-check: %s\n%s", reason.c_str(), usage_line);
  return trouble;
}

// Writes a report's text to standard output as it comes.
void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Writes `text` to standard output and flushes it; `status` if everything
// reached it, else trouble.
int finish_output(std::string_view text, int status) {
  write_out(text);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tolvane-check: cannot write standard output: %s\n",
                 std::strerror(errno));
    return trouble;
  }
  return status;
}

// Loads `path`, or says on standard error why it cannot, in the library's
// words, and returns false.
bool load_or_say(const char *path, tolvane_check::loaded &file) {
  std::string message;
  if (tolvane_check::load(path, file, message)) {
    return true;
  }
  std::fprintf(stderr, "tolvane-check: %s: %s\n", path, message.c_str());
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
               "tolvane-check: %s: the text is 4 GiB or more, more than the "
               "warnings and --list take (--explain reads it)\n",
               path);
  file = tolvane_check::loaded();
  return false;
}

// Parses the options and runs the mode over the FILEs; the exit status.
int run(int argc, char **argv) {
  enum { warn, list, explain, fix } mode = warn;
  bool diff = false;
  enum { text, json } format = text;
  bool format_given = false;
  const char *module = nullptr;
  const char *key = nullptr;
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
    if (arg == "--help" || arg == "-h") {
      return finish_output(help(), clean);
    }
    if (arg == "--version") {
      return finish_output("tolvane-check " TOLVANE_VERSION "\n", clean);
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
    if (arg == "--list" || arg == "--explain" || arg == "--fix") {
      if ((arg == "--list" && mode == list) ||
          (arg == "--explain" && mode == explain) ||
          (arg == "--fix" && mode == fix)) {
        return usage_error("option '" + arg + "' given twice");
      }
      if (mode != warn) {
        return usage_error("--list, --explain and --fix exclude each other");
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

  const int operands = argc - first;
  if (operands < 1) {
    return usage_error("missing operand");
  }
  if (diff && mode != fix) {
    return usage_error("--diff applies to --fix only");
  }
  if (mode == fix && format_given) {
    return usage_error("--format applies to the warnings only");
  }
  if (mode == fix) {
    for (int i = first; i < argc; ++i) {
      if (!diff && std::string(argv[i]) == "-") {
        return usage_error("--fix changes files, not standard input (--fix "
                           "--diff reads it)");
      }
    }
    return tolvane_check::fix_files(argv + first, argc - first, diff);
  }
  if (mode != warn && format_given) {
    return usage_error("--format applies to the warnings only");
  }
  if (mode != warn && operands > 1) {
    return usage_error("extra operand '" + std::string(argv[first + 1]) + "'");
  }

  tolvane_check::loaded file;
  if (mode == list) {
    if (!load_indexed_or_say(argv[first], file)) {
      return trouble;
    }
    tolvane_check::list(file, write_out);
    return finish_output("", clean);
  }
  if (mode == explain) {
    if (!load_or_say(argv[first], file)) {
      return trouble;
    }
    const bool found =
        tolvane_check::explain(argv[first], file, module, key, write_out);
    return finish_output("", found ? clean : findings);
  }

  int status = clean;
  size_t objects = 0; // written to the JSON array
  if (format == json) {
    write_out("[");
  }
  for (int i = first; i < argc; ++i) {
    if (!load_indexed_or_say(argv[i], file)) {
      status = trouble;
      continue;
    }
    const std::string name = argv[i];
    size_t warnings = 0;
    if (format == json) {
      const tolvane_check::sure_fixes fixes(file.bytes);
      warnings = tolvane_check::warnings(file, [&](tolvane_check::warning w) {
        fixes.attach(w);
        write_out((objects++ > 0 ? ",\n" : "\n") +
                  tolvane_check::json_object(name, w));
      });
    } else {
      warnings = tolvane_check::diagnostics(name, file, write_out);
    }
    const int written = finish_output("", warnings > 0 ? findings : clean);
    if (written == trouble) {
      return trouble;
    }
    if (status == clean) {
      status = written;
    }
  }
  if (format == json &&
      finish_output(objects > 0 ? "\n]\n" : "]\n", status) == trouble) {
    return trouble;
  }
  return status;
}

} // namespace

int main(int argc, char **argv) {
  // The analysis of a file far larger than memory fails like its loading.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "tolvane-check: out of memory.: %s\n",
                 std::strerror(ENOMEM));
    return trouble;
  }
}
