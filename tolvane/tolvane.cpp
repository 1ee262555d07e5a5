// tolvane: configuration lookup. The whole parser; the contract is in
// tolvane.h. Every scan here runs in time linear in the file's length: each
// search is bounded by the entry's line or done once per body or per stretch
// of text passed. The module search passes every line of the file, so it
// looks only at the bytes that can begin the wanted name, 64 at a time; the
// entry walk passes the lines that cannot hold the key in the same way, and
// only the entry with the key is ended and pretreated.
//
// The scans below rest on layers of their own, each included here alone:
// block.h supplies a block of 64 bytes for each instruction set, kernels.h
// holds the long scans written once against it (compiled for each block and
// chosen at run time), scan.h the walk's short searches and pretreat.h what
// pretreatment decides from a block's masks.

// 32-bit systems too open and measure files past 2 GiB, so that they fail
// for want of memory as others do; no file offset crosses the interface.
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier)

#include "tolvane/tolvane.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tolvane/block.h"
#include "tolvane/pretreat.h"
#include "tolvane/scan.h"

// The long scans, once for each block.
namespace {
namespace base {
#include "tolvane/kernels.h"
} // namespace base
} // namespace
#if TOLVANE_HAVE_AVX2
TOLVANE_AVX2_BEGIN
namespace {
namespace avx2 {
#include "tolvane/kernels.h"
} // namespace avx2
} // namespace
TOLVANE_AVX2_END
#endif

namespace {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// White space that does not end a line.
bool is_blank_or_cr(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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

// First byte at or after `p` that is a NUL or equals `first`, in either
// letter case when it is a letter, or with `with_stop` equals `stop`. Reads
// whole blocks of 64 bytes, so the text must be followed by `scan_padding`
// bytes: a block starts at the NUL at the latest.
template <bool with_stop = false>
const char *find_first_or_nul(const char *p, char first, char stop = '\0') {
  const char lower = fold(first);
  const char case_bit = lower >= 'a' && lower <= 'z' ? 0x20 : 0;
#if TOLVANE_HAVE_AVX2
  if (avx2_usable()) {
    return avx2::find_folded_or_nul<with_stop>(p, lower, case_bit, stop);
  }
#endif
  return base::find_folded_or_nul<with_stop>(p, lower, case_bit, stop);
}

// The first header candidate at or after `pos` (the text's start or a line
// feed) whose first byte is `first` in either letter case, or null when the
// text ends before one. Candidates with other first bytes cannot match a name
// beginning with `first` and are passed without a look. With `or_quote`, the
// first double quote if it comes before the candidate; `pos` may then also
// be an entry's start.
template <bool or_quote = false>
const char *next_candidate(const char *pos, char first) {
  for (const char *from = pos;;) {
    const char *hit = find_first_or_nul<or_quote>(from, first, '"');
    if (*hit == '\0') {
      return nullptr;
    }
    if (or_quote && *hit == '"') {
      return hit;
    }
    const char *line_start = hit;
    while (line_start > pos && is_blank_or_cr(line_start[-1])) {
      --line_start;
    }
    if (line_start == pos || line_start[-1] == '\n') {
      return hit;
    }
    from = hit + 1;
  }
}

// Finds the module's header in the NUL-terminated text `buff`, only read, and
// returns a new NUL-terminated copy of its body (the bytes between the
// header's '{' and the first '}' after it), or null when there is no header,
// no '}' or no memory for the copy. Sets `*body_length` to the copy's length.
char *read_module(const char *buff, const char *module_name,
                  size_t *body_length) {
  const size_t len = std::strlen(module_name);
  // A candidate is never white space, so neither is a name that matches.
  if (len > 0 && is_white(module_name[0])) {
    return nullptr;
  }
  const char *pos = buff;
  for (;;) {
    const char *candidate =
        len > 0 ? next_candidate(pos, module_name[0]) : skip_white(pos);
    if (candidate == nullptr) {
      return nullptr;
    }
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
        *body_length = size;
        auto *copy = static_cast<char *>(std::malloc(size + 1 + scan_padding));
        if (copy != nullptr) {
          std::memcpy(copy, body, size);
          std::memset(copy + size, 0, 1 + scan_padding);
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

// The last line feed in [from, to), where `from` is one.
char *last_line_feed(char *from, char *to) {
  if (to - from <= short_search) {
    while (*--to != '\n') {
    }
    return to;
  }
  return static_cast<char *>(memrchr(from, '\n', size_t(to - from)));
}

// Joins the lines of a value from its first line feed up to `end`; returns
// its new end, a NUL.
char *join_lines(char *line_feed, char *end) {
#if TOLVANE_HAVE_AVX2
  if (avx2_usable()) {
    return avx2::join_lines(line_feed, end);
  }
#endif
  return base::join_lines(line_feed, end);
}

// Converts the escape sequences of a value from its first backslash up to
// `end`; returns its new end, a NUL.
char *convert_escapes(char *backslash, char *end) {
#if TOLVANE_HAVE_AVX2
  if (avx2_usable()) {
    return avx2::convert_escapes(backslash, end);
  }
#endif
  return base::convert_escapes(backslash, end);
}

// Joins the lines of the NUL-terminated value `str` (each line feed goes with
// the white space behind it), then converts its escape sequences, in place;
// lowers `*len`, the value's length on entry, by one per byte removed. Each
// stage writes only below what it has read, and nothing at or behind the
// value's end, where the body goes on.
void string_pretreatment(char *str, size_t *len) {
  char *end = str + *len;
  if (char *line_feed = find_byte(str, end, '\n')) {
    end = join_lines(line_feed, end);
  }
  if (char *backslash = find_byte(str, end, '\\')) {
    end = convert_escapes(backslash, end);
  }
  *len = size_t(end - str);
}

// What the entry scan needs to know of the whole body, so that no search
// runs to the body's end more than once.
struct body_view {
  body_view(char *body_begin, char *body_end, const char *wanted_key,
            size_t wanted_length)
      : begin(body_begin), end(body_end), key(wanted_key),
        key_length_wanted(wanted_length),
        key_first(wanted_length > 0 ? fold(wanted_key[0]) : '\0'),
        key_last(wanted_length > 0 ? fold(wanted_key[wanted_length - 1])
                                   : '\0') {}

  // False when no entry can have the key: an entry's key holds neither '='
  // nor a line feed, begins with no white space and ends with no blank.
  bool key_is_possible() const {
    if (std::memchr(key, '=', key_length_wanted) != nullptr ||
        std::memchr(key, '\n', key_length_wanted) != nullptr) {
      return false;
    }
    return key_length_wanted == 0 ||
           (!is_white(key[0]) && !is_blank(key[key_length_wanted - 1]));
  }

  // True when the entry at `entry` has the key: its line begins with the key
  // in either letter case, then blanks up to '='. The key is a possible one,
  // so that '=' is the line's first.
  bool has_wanted_key(const char *entry) const {
    const size_t n = key_length_wanted;
    // Keys that share a prefix mostly differ in their length or their last
    // byte, tried first.
    if (size_t(end - entry) <= n || !(entry[n] == '=' || is_blank(entry[n])) ||
        (n > 0 && fold(entry[n - 1]) != key_last) ||
        !ascii_prefix_eq(entry, key, n)) {
      return false;
    }
    const char *after = entry + n;
    while (is_blank(*after)) {
      ++after;
    }
    return *after == '=';
  }

  char *begin;
  char *end; // the body's terminating NUL
  const char *key;
  size_t key_length_wanted;
  char key_first; // the key's first and last bytes, folded
  char key_last;
  // Where the last look ahead for a line that begins with the key's first
  // byte stopped: no look is made again before the walk has passed it.
  char *looked_up_to = nullptr;
  bool semicolon_searched = false;
  char *last_semicolon_ = nullptr;
  bool pair_searched = false;
  char *last_pair = nullptr;
  // The first line feed behind the last entry's terminator, when the entry
  // scan saw it; null when it did not look that far.
  char *line_feed_behind = nullptr;
  // Whether the entry that entry_worth_scanning returned last has the key.
  bool entry_wanted = false;

  // The body's last ';', or null.
  char *last_semicolon() {
    if (!semicolon_searched) {
      semicolon_searched = true;
      last_semicolon_ =
          static_cast<char *>(memrchr(begin, ';', size_t(end - begin)));
    }
    return last_semicolon_;
  }

  // `entry`, where the walk is about to scan an entry, or the first later
  // entry that the walk would reach and that may have the key, or null when
  // no entry ahead has it. Every entry begins a line. The walk goes on from
  // a line to the next unless it is missing a ';', which ends the walk, or it
  // opens a quoted value that runs on behind it; the lines in between are
  // passed without a scan when neither can be. Sets `entry_wanted`.
  char *entry_worth_scanning(char *entry) {
    entry_wanted = false;
    for (;;) {
      if (has_wanted_key(entry)) {
        entry_wanted = true;
        return entry;
      }
      if (key_length_wanted > 0 && fold(*entry) != key_first &&
          (looked_up_to == nullptr || entry > looked_up_to)) {
        const char *hit = next_candidate<true>(entry, key[0]);
        if (hit == nullptr) {
          return nullptr; // no line ahead begins with the key's first byte
        }
        char *target = begin + (hit - begin);
        looked_up_to = target;
        if (*target == '"') {
          // Lines up to the quote's own are passed; that one is scanned.
          char *line_feed =
              static_cast<char *>(memrchr(entry, '\n', size_t(target - entry)));
          target = line_feed != nullptr ? skip_white(line_feed + 1) : entry;
        }
        if (target > entry && last_semicolon() != nullptr &&
            last_semicolon() >= target) {
          entry = target;
          continue;
        }
      }
      const entry_window window(entry);
      char *line_feed = window.first(entry, line_feeds_only);
      if (line_feed == nullptr ||
          !line_keeps_its_value(window, entry, line_feed) ||
          last_semicolon() == nullptr || last_semicolon() < line_feed) {
        return entry;
      }
      entry = skip_white(line_feed + 1);
      if (*entry == '\0') {
        return nullptr;
      }
    }
  }

  // True when the entry line [entry, line_feed), shown by its window, can
  // hold no quoted value that runs on behind it: it holds no double quote,
  // or its first one stands behind its first '=' and is followed by a closing
  // pair on the line. Then a quoted value opens at that first double quote
  // and closes on the line, and an unquoted one finds its ';' on the line.
  static bool line_keeps_its_value(const entry_window &window,
                                   const char *entry, const char *line_feed) {
    const char *first_quote = window.first(entry, quotes_only);
    if (first_quote == nullptr || first_quote > line_feed) {
      return true;
    }
    const char *equals = window.first(entry, equals_only);
    if (equals == nullptr || equals > first_quote) {
      return false;
    }
    const char *pair = window.first(first_quote + 1, closing_pairs);
    return pair != nullptr && pair < line_feed;
  }

  // The double quote of the body's last closing pair '";', or null.
  char *find_last_pair() {
    if (!pair_searched) {
      pair_searched = true;
      char *semi = last_semicolon();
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
  body.line_feed_behind = nullptr;
  if (content == nullptr) {
    return nullptr;
  }
  char *pos = content;
  for (;;) {
    char *entry = skip_white(pos);
    if (*entry == '\0') {
      return nullptr;
    }
    entry = body.entry_worth_scanning(entry);
    if (entry == nullptr) {
      return nullptr;
    }
    *var = entry;
    const entry_window window(entry);
    // The end of the entry's line, when the window shows it.
    char *line_end = window.first(entry, line_feeds_only);
    char *equals = window.first(entry, equals_or_line_feeds);
    if (equals == nullptr) {
      equals = find_either(entry, body.end, '=', '\n');
    }
    if (equals == body.end) {
      return nullptr; // neither '=' nor another line
    }
    if (*equals == '\n') {
      // A line without '='. So are all lines up to the one holding the next
      // '=', and the walk would pass them one by one: go there at once.
      char *next_equals = window.first(equals, equals_only);
      if (next_equals == nullptr) {
        next_equals = find_byte(equals + 1, body.end, '=');
        if (next_equals == nullptr) {
          // No line ahead holds '=': the walk would end at the last one.
          return nullptr;
        }
      }
      char *line_feed = window.last(equals, next_equals, line_feeds_only);
      pos = (line_feed != nullptr ? line_feed
                                  : last_line_feed(equals, next_equals)) +
            1;
      continue;
    }

    // An entry without the key is only passed: the walk needs to know
    // where it ends, but nothing of it is ever read again.
    const bool wanted = body.entry_wanted;
    if (wanted) {
      char *key_end = equals;
      while (key_end > entry && is_blank(key_end[-1])) {
        --key_end;
      }
      *key_end = '\0';
    }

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
      terminator = window.first(value + 1, closing_pairs);
      char *last_pair = terminator == nullptr ? body.find_last_pair() : nullptr;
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
      char *semicolon = window.first(value, semicolons_or_line_feeds);
      if (semicolon == nullptr) {
        semicolon = find_either(value, body.end, ';', '\n');
      }
      if (semicolon != body.end && *semicolon == ';') {
        terminator = semicolon;
      } else if (semicolon != body.end && body.last_semicolon() != nullptr &&
                 body.last_semicolon() > semicolon) {
        // Its ';' is on a later line: not an entry. The line feed found is
        // the line's end, which the window may have shown already.
        pos = (line_end != nullptr ? line_end : semicolon) + 1;
        continue;
      }
    }

    char *result = terminator != nullptr ? terminator : body.end;
    // Most entries end on their first line, whose end the window shows
    // without waiting for the terminator: the next entry can be begun early.
    if (__builtin_expect(line_end != nullptr && result < line_end, 1)) {
      body.line_feed_behind = line_end;
    } else if (result != body.end) {
      body.line_feed_behind = window.first(result + 1, line_feeds_only);
    }
    if (!wanted) {
      return result;
    }
    // A value that the window shows to hold neither a line feed nor a
    // backslash is left as it is; pretreatment looks for itself in a longer
    // one. Asked before the terminator becomes a NUL, so that a block load
    // need not wait for that store.
    const bool needs_pretreatment =
        !window.shows_up_to(result) ||
        window.line_feed_or_backslash(*val_begin, result);
    *result = '\0';
    auto val_len = size_t(result - *val_begin);
    if (needs_pretreatment) {
      string_pretreatment(*val_begin, &val_len);
    }
    *val_end = *val_begin + val_len;
    return result;
  }
}

// Walks the NUL-terminated body `content` entry by entry and returns the
// value of the first entry whose key equals `key`, or null. Ends that entry's
// key and value with NUL bytes and pretreats its value; `length` is the
// body's.
char *parse_global_module(char *content, const char *key, size_t length) {
  if (content == nullptr) {
    return nullptr;
  }
  char *end = content + length;
  const size_t key_length = std::strlen(key);
  body_view body(content, end, key, key_length);
  if (!body.key_is_possible()) {
    return nullptr;
  }
  char *pos = content;
  for (;;) {
    char *var = nullptr;
    char *val_begin = nullptr;
    char *val_end = nullptr;
    char *line_end = set_var_val_lineEnd(pos, body, &var, &val_begin, &val_end);
    if (line_end == nullptr) {
      return nullptr;
    }
    if (body.entry_wanted) {
      return val_begin;
    }
    if (line_end == end) {
      return nullptr;
    }
    char *next = body.line_feed_behind != nullptr
                     ? body.line_feed_behind
                     : find_byte(line_end + 1, end, '\n');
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
// which ends the text; returns the NUL-terminated, padded text, or null with
// errno set when memory runs out.
text_ptr read_stream(int fd) {
  size_t capacity = size_t{64} * 1024;
  size_t got = 0;
  text_ptr text(static_cast<char *>(std::malloc(capacity + 1 + scan_padding)));
  while (text) {
    const size_t n = read_fully(fd, text.get() + got, capacity - got);
    // Nothing behind a NUL counts, and a device of zeros never ends.
    if (std::memchr(text.get() + got, '\0', n) != nullptr) {
      std::memset(text.get() + got + n, 0, 1 + scan_padding);
      return text;
    }
    got += n;
    if (got < capacity) {
      std::memset(text.get() + got, 0, 1 + scan_padding);
      return text;
    }
    if (capacity > (SIZE_MAX - 1 - scan_padding) / 2) {
      errno = ENOMEM;
      return nullptr;
    }
    capacity *= 2;
    auto *grown = static_cast<char *>(
        std::realloc(text.get(), capacity + 1 + scan_padding));
    if (grown == nullptr) {
      return nullptr;
    }
    static_cast<void>(text.release());
    text.reset(grown);
  }
  return nullptr;
}

// Loads the whole file as a NUL-terminated text followed by `scan_padding`
// NUL bytes; a NUL byte in the file ends the text early. Reports the failure
// and returns null when it cannot.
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
  if (size >= SIZE_MAX - scan_padding) {
    errno = ENOMEM;
    std::perror("out of memory.");
    return nullptr;
  }
  text_ptr text(
      static_cast<char *>(std::malloc(size_t(size) + 1 + scan_padding)));
  if (!text) {
    std::perror("out of memory.");
    return nullptr;
  }
  // A file that shrank since it was measured ends behind what arrived.
  const size_t got = read_fully(fd, text.get(), size_t(size));
  std::memset(text.get() + got, 0, 1 + scan_padding);
  return text;
}

// Copies `value`, `length` bytes and its NUL, into a block of its own that
// is never released, so the caller may hold it until the process ends; null
// when there is no memory. Out of line so that leak checkers can name it.
__attribute__((noinline)) char *keep_value_until_exit(const char *value,
                                                      size_t length) {
  auto *kept = static_cast<char *>(std::malloc(length + 1));
  if (kept != nullptr) {
    std::memcpy(kept, value, length + 1);
  }
  return kept;
}

// A value up to this long is copied before the file's text is released.
constexpr size_t small_value = size_t{32} * 1024;

} // namespace

extern "C" char *read_conf(const char *filename, const char *module,
                           const char *key) {
  text_ptr buff = load_file(filename);
  if (!buff) {
    return nullptr;
  }
  size_t body_length = 0;
  const text_ptr global_content(read_module(buff.get(), module, &body_length));
  if (!global_content) {
    std::perror("read module error");
    return nullptr;
  }
  const char *value =
      parse_global_module(global_content.get(), key, body_length);
  if (value == nullptr) {
    return nullptr;
  }
  // Copying a small value while the text and the body are still held puts
  // the copy above them, so that once released they are not the top of the
  // heap, which the allocator would hand back to the system, and the next
  // lookup reuses their pages instead of faulting in fresh ones. A large
  // value is copied after the text is released, keeping the peak at the text
  // and the body.
  const size_t length = std::strlen(value);
  if (length > small_value) {
    buff.reset();
  }
  char *kept = keep_value_until_exit(value, length);
  if (kept == nullptr) {
    std::perror("out of memory.");
  }
  return kept;
}
