// The model: one function per step of the lookup, each doing exactly what
// its step says, over NUL-terminated strings. Clarity over speed; it is
// quadratic on purpose.

#include "model.h"

#include "tolvane/format.h"

#include <cstring>
#include <vector>

namespace tolvane_model {
namespace {

using tolvane_format::escape_rows;
using tolvane_format::escape_table;

bool white(char c) { return tolvane_format::is_white(c); }

bool blank(char c) { return tolvane_format::is_blank(c); }

int lower(unsigned char c) {
  return static_cast<unsigned char>(tolvane_format::fold(char(c)));
}

// strncasecmp with ASCII folding: 0 when the first `n` bytes agree.
int compare_n(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int d = lower(static_cast<unsigned char>(a[i])) -
                  lower(static_cast<unsigned char>(b[i]));
    if (d != 0 || a[i] == '\0') {
      return d;
    }
  }
  return 0;
}

// strcasecmp with ASCII folding.
int compare(const char *a, const char *b) {
  return compare_n(a, b, std::strlen(a) + 1);
}

// Moves the string that starts at `from`, its NUL included, to `to`.
void move_left(char *to, const char *from) {
  std::memmove(to, from, std::strlen(from) + 1);
}

// Module search over the NUL-terminated text `buff`; a new body or none.
std::optional<std::vector<char>> read_module(const char *buff,
                                             const char *module_name) {
  const size_t len = std::strlen(module_name);
  const char *p = buff;
  for (;;) {
    while (white(*p)) {
      ++p;
    }
    const char *current = p; // the header candidate
    if (compare_n(p, module_name, len) == 0) {
      const char *q = p + len;
      while (white(*q)) {
        ++q;
      }
      if (*q == '{') {
        const char *body = q + 1;
        const char *close = std::strchr(body, '}');
        if (close == nullptr) {
          return std::nullopt;
        }
        std::vector<char> copy(body, close);
        copy.push_back('\0');
        return copy;
      }
      current = q;
    }
    const char *line_feed = std::strchr(current, '\n');
    if (line_feed == nullptr) {
      return std::nullopt;
    }
    p = line_feed;
  }
}

// Line joining, then the escape table row by row, on the value `str`.
void string_pretreatment(char *str, long long *len) {
  while (char *lf = std::strchr(str, '\n')) {
    char *rest = lf + 1;
    *len -= 1;
    while (white(*rest)) {
      ++rest;
      *len -= 1;
    }
    move_left(lf, rest);
  }

  for (int row = 0; row < escape_rows; ++row) {
    const char sequence[] = {'\\', escape_table[row].letter, '\0'};
    char *found = std::strstr(str, sequence);
    while (found != nullptr) {
      if (found != str && found[-1] == '\\') {
        move_left(found, found + 1); // the letter now stands at `found`
        *len -= 1;
        found = std::strstr(found + 1, sequence);
      } else {
        found[0] = escape_table[row].byte;
        move_left(found + 1, found + 2);
        *len -= 1;
        found = std::strstr(found, sequence);
      }
    }
  }
}

struct entry {
  char *result = nullptr; // null: no entry left
  char *var = nullptr;
  char *val_begin = nullptr;
  long long val_len = 0;
  bool ran_to_end = false;
};

// Entry scan from `content`.
entry set_var_val_lineEnd(char *content) {
  entry e;
  if (content == nullptr) {
    return e;
  }
  char *pos = content;
  for (;;) {
    while (white(*pos)) {
      ++pos;
    }
    if (*pos == '\0') {
      return e;
    }
    e.var = pos;
    char *pn = std::strchr(pos, '\n');
    char *eq = std::strchr(pos, '=');
    if (eq == nullptr || (pn != nullptr && eq > pn)) {
      if (pn == nullptr) {
        return e;
      }
      pos = pn + 1;
      continue;
    }

    if (eq == pos) {
      *eq = '\0';
    } else {
      char *last = eq - 1;
      while (blank(*last)) {
        --last;
      }
      last[1] = '\0';
    }

    char *v = eq + 1;
    while (blank(*v)) {
      ++v;
    }
    if (*v == '\0') {
      return e;
    }

    char *terminator = nullptr;
    bool semicolon_search = true;
    if (*v == '"') {
      e.val_begin = v + 1;
      terminator = std::strstr(v + 1, "\";");
      semicolon_search = terminator == nullptr;
    } else {
      e.val_begin = v;
    }
    if (semicolon_search) {
      terminator = std::strchr(v, ';');
      if (terminator != nullptr && pn != nullptr && terminator > pn) {
        pos = pn + 1;
        continue;
      }
    }

    if (terminator != nullptr) {
      *terminator = '\0';
      e.val_len = terminator - e.val_begin;
      e.result = terminator;
    } else {
      e.val_len = static_cast<long long>(std::strlen(e.val_begin));
      e.result = e.val_begin + e.val_len;
      e.ran_to_end = true;
    }
    string_pretreatment(e.val_begin, &e.val_len);
    return e;
  }
}

// The walk; the matching entry, or one whose result is null.
entry parse_global_module(char *content, const char *key) {
  if (content == nullptr) {
    return {};
  }
  char *pos = content;
  for (;;) {
    entry e = set_var_val_lineEnd(pos);
    if (e.result == nullptr) {
      return e;
    }
    if (compare(e.var, key) == 0) {
      return e;
    }
    if (e.ran_to_end) {
      return {};
    }
    char *line_feed = std::strchr(e.result + 1, '\n');
    if (line_feed == nullptr) {
      return {};
    }
    pos = line_feed;
  }
}

} // namespace

outcome lookup(const std::string &file, const std::string &module,
               const std::string &key) {
  outcome out;
  const std::string buff = file.c_str(); // a NUL in the file ends the text
  std::optional<std::vector<char>> body =
      read_module(buff.c_str(), module.c_str());
  if (!body) {
    out.message = std::string(tolvane_format::read_module_error_message) +
                  ": " + std::strerror(0) + "\n";
    return out;
  }
  const entry e = parse_global_module(body->data(), key.c_str());
  if (e.result != nullptr) {
    out.value = std::string(e.val_begin);
    out.value_length = e.val_len;
  }
  return out;
}

} // namespace tolvane_model
