// What is asked and what the library answers: whether a module, a key and
// a value can be written, how a value is written so that a lookup reads it
// back, and read_conf's own word on the new file (here, in the part that
// tolvane-check's detectors pull in first, so that the library linked
// behind them resolves it).

#include "edit_internal.h"

#include "tolvane/tolvane.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace tolvane_edit {

namespace {

// The row of the escape table whose byte is `c`, or -1.
int row_of_byte(char c) {
  for (int row = 0; row < tolvane_format::escape_rows; ++row) {
    if (tolvane_format::escape_table[row].byte == c && c != '\0') {
      return row;
    }
  }
  return -1;
}

} // namespace

written_value write_value(std::string_view value) {
  written_value out;
  bool sequence = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\0') {
      out.refusal = "VALUE holds a NUL byte, which no value can hold";
      return out;
    }
    if (c == '}') {
      out.refusal = "VALUE holds a '}', which ends the module's body wherever "
                    "it stands";
      return out;
    }
    const bool behind_backslash = i > 0 && value[i - 1] == '\\';
    const int row = row_of_byte(c);
    if (row >= 0 && !behind_backslash) {
      out.text += '\\';
      out.text += tolvane_format::escape_table[row].letter;
      sequence = true;
      continue;
    }
    if (c == '\n') {
      out.refusal = "VALUE holds a backslash directly before a line feed: a "
                    "line feed is written as \"\\n\", and a backslash before "
                    "it keeps that from being converted";
      return out;
    }
    if (c == '\\' && i + 1 < value.size() &&
        tolvane_format::escape_row_of(value[i + 1]) >= 0) {
      out.text += "\\\\"; // escapes the sequence it would begin
      continue;
    }
    out.text += c;
  }
  out.quoted =
      sequence || value.find(';') != std::string_view::npos ||
      (!value.empty() && (is_blank(value.front()) || is_blank(value.back()) ||
                          value.front() == '"'));
  // '";' would end a quoted value; a line feed between the two, which line
  // joining removes, keeps it in.
  for (size_t at = out.text.find("\";"); at != std::string::npos;
       at = out.text.find("\";", at + 3)) {
    out.text.insert(at + 1, "\n");
  }
  return out;
}

std::string key_refusal(std::string_view key) {
  if (key.empty()) {
    return "";
  }
  if (key.find('\0') != std::string_view::npos) {
    return "KEY holds a NUL byte";
  }
  if (key.find('=') != std::string_view::npos) {
    return "KEY holds a '=', and an entry's key ends at its first '='";
  }
  if (key.find('\n') != std::string_view::npos) {
    return "KEY holds a line feed, and an entry's key ends with its line";
  }
  if (key.find('}') != std::string_view::npos) {
    return "KEY holds a '}', which ends the module's body wherever it stands";
  }
  if (is_white(key.front())) {
    return "KEY begins with white space, which a lookup skips before an "
           "entry";
  }
  if (is_blank(key.back())) {
    return "KEY ends in a blank, and the blanks before an entry's '=' are not "
           "part of its key";
  }
  return "";
}

std::string module_refusal(std::string_view module) {
  if (module.find('\0') != std::string_view::npos) {
    return "MODULE holds a NUL byte";
  }
  if (!module.empty() && is_white(module.front())) {
    return "MODULE begins with white space, and a header's name begins at "
           "the first byte of its line that is not white space";
  }
  return "";
}

std::string not_ascii_compatible(std::string_view bytes) {
  const auto starts = [&](std::string_view mark) {
    return bytes.compare(0, mark.size(), mark) == 0;
  };
  if (starts(std::string_view("\0\0\xFE\xFF", 4)) ||
      starts(std::string_view("\xFF\xFE\0\0", 4))) {
    return "FILE is UTF-32 (it begins with a byte-order mark): a lookup reads "
           "its text up to the first NUL byte, and a change in ASCII would "
           "break it";
  }
  const bool nul_between =
      bytes.size() >= 4 && ((bytes[0] != '\0' && bytes[1] == '\0' &&
                             bytes[2] != '\0' && bytes[3] == '\0') ||
                            (bytes[0] == '\0' && bytes[1] != '\0' &&
                             bytes[2] == '\0' && bytes[3] != '\0'));
  if (starts("\xFF\xFE") || starts("\xFE\xFF") || nul_between) {
    return "FILE is UTF-16 (" +
           std::string(nul_between ? "a NUL byte stands between its characters"
                                   : "it begins with a byte-order mark") +
           "): a lookup reads its text up to the first NUL byte, and a change "
           "in ASCII would break it; convert it to UTF-8 first (iconv -f "
           "UTF-16 -t UTF-8)";
  }
  return "";
}

std::string library_disagrees(const char *path, const request &asked) {
  // read_conf says "read module error" on standard error; this check
  // speaks for itself.
  std::fflush(stderr);
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) {
    dup2(null, 2);
  }
  const char *value = read_conf(path, asked.module.c_str(), asked.key.c_str());
  if (saved >= 0 && null >= 0) {
    dup2(saved, 2);
  }
  if (saved >= 0) {
    close(saved);
  }
  if (null >= 0) {
    close(null);
  }
  const result got = value == nullptr ? result() : result(std::string(value));
  const result wanted =
      asked.unset ? result() : result(std::string(asked.value));
  if (got == wanted) {
    return "";
  }
  return "read_conf on the new text gives " + said(got) + ", not " +
         said(wanted);
}

} // namespace tolvane_edit
