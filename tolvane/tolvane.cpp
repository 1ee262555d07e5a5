// tolvane: configuration lookup. The whole parser; the contract is in
// tolvane.h. Every scan here runs in time linear in the file's length: each
// search is bounded by the entry's line or done once per body.

#include "tolvane/tolvane.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The escape table, applied in this order.
constexpr const char *ori_strs[] = {"\\r", "\\n", "\\b", "\\v",
                                    "\\f", "\\t", "\\a", "\\0"};
constexpr char to_chrs[] = {'\r', '\n', '\b', '\v', '\f', '\t', '\a', '\0'};
constexpr int escape_rows = sizeof to_chrs;
constexpr int nul_row = escape_rows - 1;

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Advances over white space; stops at the first other byte or the NUL.
template <typename Char> Char *skip_white(Char *p) {
  while (is_white(*p)) {
    ++p;
  }
  return p;
}

// True when the `len` bytes of `text` from its start equal `name` with ASCII
// case folding; a text that ends (NUL) within them does not match.
bool ascii_prefix_eq(const char *text, const char *name, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (fold(text[i]) != fold(name[i])) {
      return false; // also taken at text's NUL, as name[i] is no NUL
    }
  }
  return true;
}

bool ascii_eq(const char *a, const char *b) {
  for (; fold(*a) == fold(*b); ++a, ++b) {
    if (*a == '\0') {
      return true;
    }
  }
  return false;
}

char *find_byte(char *from, char *to, char c) {
  return static_cast<char *>(std::memchr(from, c, size_t(to - from)));
}

// Row of the escape table whose sequence is a backslash and `letter`, or -1.
int escape_row(char letter) {
  for (int row = 0; row < escape_rows; ++row) {
    if (ori_strs[row][1] == letter) {
      return row;
    }
  }
  return -1;
}

// Finds the module's header in the NUL-terminated text `buff`, only read, and
// returns a new NUL-terminated copy of its body (the bytes between the
// header's '{' and the first '}' after it), or null when there is no header,
// no '}' or no memory for the copy.
char *read_module(const char *buff, const char *module_name) {
  const size_t len = std::strlen(module_name);
  const char *pos = buff;
  for (;;) {
    const char *candidate = skip_white(pos);
    const char *line_search = candidate;
    if (ascii_prefix_eq(candidate, module_name, len)) {
      const char *after = skip_white(candidate + len);
      if (*after == '{') {
        const char *body = after + 1;
        const char *close = std::strchr(body, '}');
        if (close == nullptr) {
          return nullptr;
        }
        const auto size = size_t(close - body);
        auto *copy = static_cast<char *>(std::malloc(size + 1));
        if (copy != nullptr) {
          std::memcpy(copy, body, size);
          copy[size] = '\0';
        }
        return copy;
      }
      // The skip may have passed line feeds; the search resumes behind
      // whatever line it stopped on.
      line_search = after;
    }
    const char *line_feed = std::strchr(line_search, '\n');
    if (line_feed == nullptr) {
      return nullptr;
    }
    pos = line_feed;
  }
}

// Joins the lines of the NUL-terminated value `str` (each line feed goes with
// the white space behind it), then converts its escape sequences, in place;
// lowers `*len`, the value's length on entry, by one per byte removed.
void string_pretreatment(char *str, size_t *len) {
  char *end = str + *len;
  if (char *line_feed = find_byte(str, end, '\n')) {
    char *write = line_feed;
    for (const char *read = line_feed; read < end;) {
      if (*read == '\n') {
        do {
          ++read;
        } while (read < end && is_white(*read));
      } else {
        *write++ = *read++;
      }
    }
    *write = '\0';
    end = write;
  }

  // One pass does the work of the table's rows in order: a row's edits never
  // change which bytes a later row sees before a sequence, so each sequence
  // can be decided where it stands. Only the first converted "\0" counts;
  // the rows before it still apply to the text behind it.
  if (char *backslash = find_byte(str, end, '\\')) {
    char *write = backslash;
    const char *read = backslash;
    bool has_prev = read != str;
    char prev = has_prev ? read[-1] : '\0'; // the byte before `read`, unedited
    bool nul_converted = false;
    while (read < end) {
      if (*read == '\\' && read + 1 < end) {
        const int row = escape_row(read[1]);
        if (row >= 0 && !(row == nul_row && nul_converted)) {
          if (has_prev && prev == '\\') {
            *write++ = read[1]; // escaped: only its own backslash goes
          } else {
            *write++ = to_chrs[row];
            nul_converted = nul_converted || row == nul_row;
          }
          prev = read[1];
          has_prev = true;
          read += 2;
          continue;
        }
      }
      prev = *read;
      has_prev = true;
      *write++ = *read++;
    }
    *write = '\0';
    end = write;
  }
  *len = size_t(end - str);
}

// What the entry scan needs to know of the whole body, so that no search
// runs to the body's end more than once.
struct body_view {
  char *begin;
  char *end; // the body's terminating NUL
  char *last_semicolon;
  bool pair_searched = false;
  char *last_pair = nullptr;

  // The double quote of the body's last closing pair '";', or null.
  char *find_last_pair() {
    if (!pair_searched) {
      pair_searched = true;
      char *semi = last_semicolon;
      while (semi != nullptr && !(semi > begin && semi[-1] == '"')) {
        semi = static_cast<char *>(memrchr(begin, ';', size_t(semi - begin)));
      }
      last_pair = semi != nullptr ? semi - 1 : nullptr;
    }
    return last_pair;
  }
};

// Scans the entry at or after `content` in the body: ends its key and value
// with NUL bytes and pretreats the value. Sets `*var` to the key and
// `*val_begin` to the value, `*val_end` behind the pretreated value's length.
// Returns the value terminator's position (now a NUL), the body's end when
// the value ran to it, or null when no entry is left.
char *set_var_val_lineEnd(char *content, body_view &body, char **var,
                          char **val_begin, char **val_end) {
  if (content == nullptr) {
    return nullptr;
  }
  char *pos = content;
  for (;;) {
    char *entry = skip_white(pos);
    if (*entry == '\0') {
      return nullptr;
    }
    *var = entry;
    char *line_end = find_byte(entry, body.end, '\n');
    char *line_stop = line_end != nullptr ? line_end : body.end;
    char *equals = find_byte(entry, line_stop, '=');
    if (equals == nullptr) {
      if (line_end == nullptr) {
        return nullptr;
      }
      pos = line_end + 1;
      continue;
    }

    char *key_end = equals;
    while (key_end > entry && is_blank(key_end[-1])) {
      --key_end;
    }
    *key_end = '\0';

    char *value = equals + 1;
    while (is_blank(*value)) {
      ++value;
    }
    if (*value == '\0') {
      return nullptr;
    }

    char *terminator = nullptr;
    if (*value == '"') {
      *val_begin = value + 1;
      char *last_pair = body.find_last_pair();
      if (last_pair != nullptr && last_pair > value) {
        // A closing pair stands ahead, so this loop ends by `last_pair`.
        for (char *quote = value + 1;; ++quote) {
          quote = find_byte(quote, last_pair + 1, '"');
          if (quote[1] == ';') {
            terminator = quote;
            break;
          }
        }
      }
    } else {
      *val_begin = value;
    }
    if (terminator == nullptr) {
      terminator = find_byte(value, line_stop, ';');
      if (terminator == nullptr && line_end != nullptr &&
          body.last_semicolon != nullptr && body.last_semicolon > line_end) {
        pos = line_end + 1; // its ';' is on a later line: not an entry
        continue;
      }
    }

    char *result = body.end;
    if (terminator != nullptr) {
      *terminator = '\0';
      result = terminator;
    }
    auto val_len = size_t(result - *val_begin);
    string_pretreatment(*val_begin, &val_len);
    *val_end = *val_begin + val_len;
    return result;
  }
}

// Walks the NUL-terminated body `content` entry by entry and returns the
// value of the first entry whose key equals `key`, or null. Writes NUL bytes
// into the body and pretreats every value it passes.
char *parse_global_module(char *content, const char *key) {
  if (content == nullptr) {
    return nullptr;
  }
  char *end = content + std::strlen(content);
  body_view body{
      content, end,
      static_cast<char *>(memrchr(content, ';', size_t(end - content)))};
  char *pos = content;
  for (;;) {
    char *var = nullptr;
    char *val_begin = nullptr;
    char *val_end = nullptr;
    char *line_end = set_var_val_lineEnd(pos, body, &var, &val_begin, &val_end);
    if (line_end == nullptr) {
      return nullptr;
    }
    if (ascii_eq(var, key)) {
      return val_begin;
    }
    if (line_end == end) {
      return nullptr;
    }
    char *next = find_byte(line_end + 1, end, '\n');
    if (next == nullptr) {
      return nullptr;
    }
    pos = next;
  }
}

struct free_deleter {
  void operator()(char *p) const { std::free(p); }
};
using text_ptr = std::unique_ptr<char, free_deleter>;

struct fd_closer {
  int fd;
  fd_closer(const fd_closer &) = delete;
  fd_closer &operator=(const fd_closer &) = delete;
  ~fd_closer() { close(fd); }
};

// Reads `size` bytes, or fewer if the file ends or a read fails, into `buf`;
// returns how many arrived.
size_t read_fully(int fd, char *buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += size_t(n);
  }
  return got;
}

// Reads a stream of unknown length to its end or to its first NUL byte,
// which ends the text; returns the NUL-terminated text, or null with errno
// set when memory runs out.
text_ptr read_stream(int fd) {
  size_t capacity = size_t{64} * 1024;
  size_t got = 0;
  text_ptr text(static_cast<char *>(std::malloc(capacity + 1)));
  while (text) {
    const size_t n = read_fully(fd, text.get() + got, capacity - got);
    // Nothing behind a NUL counts, and a device of zeros never ends.
    if (std::memchr(text.get() + got, '\0', n) != nullptr) {
      return text;
    }
    got += n;
    if (got < capacity) {
      text.get()[got] = '\0';
      return text;
    }
    if (capacity > (SIZE_MAX - 1) / 2) {
      errno = ENOMEM;
      return nullptr;
    }
    capacity *= 2;
    auto *grown = static_cast<char *>(std::realloc(text.get(), capacity + 1));
    if (grown == nullptr) {
      return nullptr;
    }
    static_cast<void>(text.release());
    text.reset(grown);
  }
  return nullptr;
}

// Loads the whole file as a NUL-terminated text; a NUL byte in it ends the
// text early. Reports the failure and returns null when it cannot.
text_ptr load_file(const char *filename) {
  const int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("cannot open config file.");
    return nullptr;
  }
  const fd_closer closer{fd};
  struct stat st {};
  const bool measured = fstat(fd, &st) == 0;
  if (measured && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    std::perror("cannot open config file.");
    return nullptr;
  }
  // A size of 0 is no measure for a pipe, a device or a /proc file.
  if (!measured || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    text_ptr text = read_stream(fd);
    if (!text) {
      std::perror("out of memory.");
    }
    return text;
  }
  const auto size = static_cast<unsigned long long>(st.st_size);
  if (size >= SIZE_MAX) {
    errno = ENOMEM;
    std::perror("out of memory.");
    return nullptr;
  }
  text_ptr text(static_cast<char *>(std::malloc(size_t(size) + 1)));
  if (!text) {
    std::perror("out of memory.");
    return nullptr;
  }
  // A file that shrank since it was measured ends behind what arrived.
  const size_t got = read_fully(fd, text.get(), size_t(size));
  text.get()[got] = '\0';
  return text;
}

} // namespace

extern "C" char *read_conf(const char *filename, const char *module,
                           const char *key) {
  const text_ptr buff = load_file(filename);
  if (!buff) {
    return nullptr;
  }
  // Never released: the value handed out points into it.
  char *global_content = read_module(buff.get(), module);
  if (global_content == nullptr) {
    std::perror("read module error");
    return nullptr;
  }
  return parse_global_module(global_content, key);
}
