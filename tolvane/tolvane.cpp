// tolvane: configuration lookup. The whole parser; the contract is in
// tolvane.h. Every scan here runs in time linear in the file's length: each
// search is bounded by the entry's line or done once per body or per stretch
// of text passed. The module search passes every line of the file, so it
// looks only at the bytes that can begin the wanted name, 64 at a time; the
// entry walk passes the lines that cannot hold the key in the same way, and
// only the entry with the key is ended and pretreated. The file is read in
// windows, each searched while it is in cache, and only up to the module's
// '}': the module's body alone is held, in a block of its own.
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

// The module search over a text that arrives in windows, each ended by a
// NUL followed by `scan_padding` bytes: every call of `scan` goes on where the
// window before left it, so that the search holds no more of the text than
// one window and the few bytes of a name cut by a window's edge.
class module_search {
public:
  enum class outcome { more, found, absent };

  explicit module_search(const char *module_name)
      : name_(module_name), len_(std::strlen(module_name)) {
    // A candidate is never white space, so neither is a name that matches.
    if (len_ > 0 && is_white(module_name[0])) {
      step_ = step::absent;
    }
  }

  // Scans the window [window, end), where `end` is a NUL that ends the text
  // when `text_ends` and else only the window. Gives `found` with `*brace` at
  // the header's '{', `absent` when the text ends before a header, or `more`
  // when the next window must begin with the window's last `carried()`
  // bytes (a name cut by the edge) and go on from there.
  outcome scan(const char *window, const char *end, bool text_ends,
               const char **brace) {
    const char *p = window;
    // Where a look back for a candidate's line start stops: the window's
    // start, or the line feed at which the search resumed.
    const char *region = window;
    carried_ = 0;
    const auto edge = [&](const char *at) {
      return at == end && !text_ends ? outcome::more : outcome::absent;
    };
    for (;;) {
      switch (step_) {
      case step::absent:
        return outcome::absent;
      case step::seek:
        if (len_ == 0) {
          p = skip_white(p);
          if (*p == '\0') {
            return edge(p);
          }
          if (*p == '{') {
            *brace = p;
            return outcome::found;
          }
          step_ = step::line_feed;
          break;
        }
        p = find_first_or_nul(p, name_[0]);
        if (*p == '\0') {
          line_clear_ = begins_line(region, end);
          return edge(p);
        }
        if (begins_line(region, p)) {
          step_ = step::name;
        } else {
          ++p;
        }
        break;
      case step::name: {
        // `p` is the candidate.
        const auto have = size_t(end - p);
        if (have < len_ && !text_ends && ascii_prefix_eq(p, name_, have)) {
          carried_ = have;
          return outcome::more;
        }
        if (ascii_prefix_eq(p, name_, len_)) {
          p += len_;
          step_ = step::after_name;
        } else {
          step_ = step::line_feed;
        }
        break;
      }
      case step::after_name:
        p = skip_white(p);
        if (*p == '\0') {
          return edge(p);
        }
        if (*p == '{') {
          *brace = p;
          return outcome::found;
        }
        // The skip may have passed line feeds; the search resumes behind
        // whatever line it stopped on.
        step_ = step::line_feed;
        break;
      case step::line_feed:
        // The line's end is mostly a few bytes on: a look at them is
        // cheaper than a block scan.
        for (const char *near = p + short_search;
             p < near && *p != '\n' && *p != '\0'; ++p) {
        }
        if (*p != '\n' && *p != '\0') {
          p = find_first_or_nul(p, '\n');
        }
        if (*p == '\0') {
          return edge(p);
        }
        region = p;
        ++p;
        line_clear_ = true;
        step_ = step::seek;
        break;
      }
    }
  }

  // Bytes at the end of the last window scanned that the next must repeat.
  size_t carried() const { return carried_; }

private:
  enum class step { seek, name, after_name, line_feed, absent };

  // True when a candidate may stand at `at`: only blanks and carriage
  // returns stand between it and a line feed at or behind `region`, or
  // between it and `region` itself when the line was clear there.
  bool begins_line(const char *region, const char *at) const {
    while (at > region && is_blank_or_cr(at[-1])) {
      --at;
    }
    return at == region ? line_clear_ : at[-1] == '\n';
  }

  const char *name_;
  size_t len_;
  step step_ = step::seek;
  bool line_clear_ = true; // the text's start begins a line
  size_t carried_ = 0;
};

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

// The first window of a lookup; each later one is twice the one before, up
// to the largest, so that a module near the file's start costs little.
constexpr size_t first_window = size_t{16} * 1024;

// The text of an open file as it arrives: a regular file up to the size it
// had when it was measured, a stream to its end.
struct text_source {
  int fd;
  bool measured;      // a regular file: `remaining` bounds what is read
  uint64_t remaining; // bytes of the measured size not read yet
  size_t window;      // the size of the next read
  size_t max_window;
  bool ended = false; // the end, a failed read or the measured size reached

  // Reads up to `room` bytes, and no more than the next window, to `to`;
  // returns how many arrived. Sets `ended` when no more will.
  size_t read_window(char *to, size_t room) {
    size_t count = std::min(room, window);
    if (measured && count > remaining) {
      count = size_t(remaining);
    }
    const size_t got = count > 0 ? read_fully(fd, to, count) : 0;
    remaining -= measured ? got : 0;
    ended = got < count || (measured && remaining == 0) || count == 0;
    window = std::min(max_window, window * 2);
    return got;
  }

  // Reads a stream on to its end or its first NUL byte, which ends its text,
  // so that its writer is never cut off early: `rest` holds the `count`
  // bytes read and not yet searched for a NUL, `scratch` has room for
  // `size`. Bytes of a measured file behind the answer are left unread.
  void finish(const char *rest, size_t count, char *scratch, size_t size) {
    if (measured || ended || std::memchr(rest, '\0', count) != nullptr) {
      return;
    }
    while (!ended) {
      const size_t got = read_window(scratch, size);
      if (std::memchr(scratch, '\0', got) != nullptr) {
        return;
      }
    }
  }
};

// The longest rest of a measured file that a body's block makes room for at
// once.
constexpr uint64_t whole_rest = uint64_t{64} << 20;

// Ends the text at `end` with a NUL and the padding that block scans read.
void terminate_text(char *end) { std::memset(end, 0, 1 + scan_padding); }

// How reading a module ended: with its body, without a module (the text
// ended first), or with a failure already reported.
enum class module_read { body, absent, no_memory, reported };

// Reads the text of `source` in windows of the buffer `buf` (room for
// `window_room` bytes, the name's length more, a NUL and the padding) and
// searches each for the module's header while it is in cache. Once the
// header's '{' is found, the body gathers in a block of its own, the rest of
// it read straight into that block, up to the first '}': `*body` receives
// the block, the body NUL-terminated and padded, and `*body_length` its
// length. Nothing of a regular file behind the '}' is read; a stream is read
// to its end whatever the outcome. `buf` may be released on the way.
module_read read_module(text_source &source, text_ptr &buf, size_t window_room,
                        const char *module_name, text_ptr *body,
                        size_t *body_length) {
  module_search search(module_name);
  const char *brace = nullptr;
  size_t kept = 0;
  size_t filled = 0;
  for (;;) {
    filled = kept + source.read_window(buf.get() + kept, window_room);
    terminate_text(buf.get() + filled);
    const auto outcome =
        search.scan(buf.get(), buf.get() + filled, source.ended, &brace);
    if (outcome == module_search::outcome::found) {
      break;
    }
    if (outcome == module_search::outcome::absent) {
      // The text has ended, unless no name could ever match.
      source.finish(buf.get(), filled, buf.get(), window_room);
      return module_read::absent;
    }
    kept = search.carried();
    std::memmove(buf.get(), buf.get() + filled - kept, kept);
  }

  const char *begin = brace + 1;
  const char *window_end = buf.get() + filled;
  const char *close = find_first_or_nul(begin, '}');
  if (*close == '}') {
    const auto length = size_t(close - begin);
    text_ptr block(static_cast<char *>(std::malloc(length + 1 + scan_padding)));
    if (block) {
      std::memcpy(block.get(), begin, length);
      terminate_text(block.get() + length);
    }
    // The window is read over from here on.
    source.finish(close, size_t(window_end - close), buf.get(), window_room);
    if (!block) {
      return module_read::no_memory;
    }
    *body = std::move(block);
    *body_length = length;
    return module_read::body;
  }
  if (close != window_end || source.ended) {
    return module_read::absent; // the text ends inside the body
  }

  // The body goes on behind the window: the rest is read straight into its
  // block, at first with room for two windows more. A body longer still
  // makes room for the rest of a measured file at once, as copying a large
  // block to grow it costs more than pages that are never touched; a stream,
  // or a rest beyond `whole_rest`, doubles the block each time.
  auto have = size_t(window_end - begin);
  const auto limit = [&](size_t wanted) {
    return source.measured
               ? size_t(std::min<uint64_t>(wanted, have + source.remaining))
               : wanted;
  };
  size_t capacity = limit(have + 2 * source.window);
  text_ptr block(static_cast<char *>(std::malloc(capacity + 1 + scan_padding)));
  if (!block) {
    source.finish(begin, have, buf.get(), window_room);
    return module_read::no_memory;
  }
  std::memcpy(block.get(), begin, have);
  if (source.measured) {
    buf.reset(); // from here on the body's block is the whole peak
  }
  for (;;) {
    if (have == capacity) {
      if (capacity > (SIZE_MAX - 1 - scan_padding) / 2) {
        errno = ENOMEM;
        source.finish(block.get(), have, buf.get(), window_room);
        return module_read::no_memory;
      }
      capacity = source.measured && source.remaining <= whole_rest
                     ? limit(SIZE_MAX)
                     : limit(capacity * 2);
      auto *grown = static_cast<char *>(
          std::realloc(block.get(), capacity + 1 + scan_padding));
      if (grown == nullptr) {
        source.finish(block.get(), have, buf.get(), window_room);
        return module_read::no_memory;
      }
      static_cast<void>(block.release());
      block.reset(grown);
    }
    char *chunk = block.get() + have;
    const size_t got = source.read_window(chunk, capacity - have);
    terminate_text(chunk + got);
    const char *found = find_first_or_nul(chunk, '}');
    if (*found == '}') {
      const auto length = size_t(found - block.get());
      source.finish(found, size_t(chunk + got - found), buf.get(), window_room);
      terminate_text(block.get() + length);
      *body = std::move(block);
      *body_length = length;
      return module_read::body;
    }
    if (found != chunk + got || source.ended) {
      return module_read::absent; // a NUL or the end before any '}'
    }
    have += got;
  }
}

// Opens `filename` and reads the module `module` from it (see read_module),
// reading windows of at most `max_window` bytes. Reports a failure to open
// and a lack of memory itself; leaves the reporting of a missing module to
// the caller.
module_read load_module(const char *filename, const char *module,
                        size_t max_window, text_ptr *body,
                        size_t *body_length) {
  const int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("cannot open config file.");
    return module_read::reported;
  }
  const fd_closer closer{fd};
  struct stat st {};
  const bool measured = fstat(fd, &st) == 0;
  if (measured && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    std::perror("cannot open config file.");
    return module_read::reported;
  }
  // A size of 0 is no measure for a pipe, a device or a /proc file.
  text_source source{fd, measured && S_ISREG(st.st_mode) && st.st_size > 0, 0,
                     0, max_window};
  source.remaining = source.measured ? uint64_t(st.st_size) : 0;
  // A file that fits in the largest window is read in one.
  source.window = source.measured && source.remaining <= max_window
                      ? size_t(source.remaining)
                      : std::min(first_window, max_window);
  // The buffer need not be larger than the file, nor than the largest
  // window; a name cut by a window's edge is carried into the next.
  size_t window_room = max_window;
  if (source.measured && source.remaining < window_room) {
    window_room = size_t(source.remaining);
  }
  const size_t name_room = std::strlen(module);
  if (name_room > SIZE_MAX - window_room - 1 - scan_padding) {
    errno = ENOMEM;
    std::perror("out of memory.");
    return module_read::reported;
  }
  text_ptr buf(static_cast<char *>(
      std::malloc(window_room + name_room + 1 + scan_padding)));
  if (!buf) {
    std::perror("out of memory.");
    return module_read::reported;
  }
  const module_read result =
      read_module(source, buf, window_room, module, body, body_length);
  if (result == module_read::no_memory) {
    std::perror("out of memory.");
    return module_read::reported;
  }
  return result;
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

// Keeps the large value `value` of `length` bytes in the body's own block:
// moves it to the block's start and shrinks the block around it and its NUL,
// so that no copy is made. Returns the kept value; the block is never
// released. Out of line so that leak checkers can name it.
__attribute__((noinline)) char *
keep_body_until_exit(text_ptr body, const char *value, size_t length) {
  char *block = body.release();
  // A value a few bytes into the block is left where it stands.
  if (value - block > ptrdiff_t(scan_padding)) {
    std::memmove(block, value, length + 1);
    value = block;
  }
  const auto offset = size_t(value - block);
  auto *shrunk = static_cast<char *>(std::realloc(block, offset + length + 1));
  return (shrunk != nullptr ? shrunk : block) + offset;
}

// A value up to this long is copied; a longer one keeps the body's block.
constexpr size_t small_value = size_t{32} * 1024;

// The largest window a lookup reads: the module search runs over each while
// it is in the cache (512 KiB of L2 a core here).
constexpr size_t default_window = size_t{128} * 1024;

} // namespace

namespace tolvane_internal {

// read_conf with windows of at most `max_window` bytes (at least 1), so that
// tests can make the search cross windows' edges everywhere.
__attribute__((visibility("hidden"))) char *
read_conf_in_windows(const char *filename, const char *module, const char *key,
                     size_t max_window) {
  text_ptr global_content;
  size_t body_length = 0;
  switch (load_module(filename, module, std::max<size_t>(1, max_window),
                      &global_content, &body_length)) {
  case module_read::body:
    break;
  case module_read::absent:
    std::perror("read module error");
    return nullptr;
  case module_read::no_memory:
  case module_read::reported:
    return nullptr;
  }
  const char *value =
      parse_global_module(global_content.get(), key, body_length);
  if (value == nullptr) {
    return nullptr;
  }
  const size_t length = std::strlen(value);
  if (length > small_value) {
    return keep_body_until_exit(std::move(global_content), value, length);
  }
  // Copying a small value while the body is still held puts the copy above
  // it, so that once released the body is not the top of the heap, which the
  // allocator would hand back to the system, and the next lookup reuses its
  // pages instead of faulting in fresh ones.
  char *kept = keep_value_until_exit(value, length);
  if (kept == nullptr) {
    std::perror("out of memory.");
  }
  return kept;
}

} // namespace tolvane_internal

extern "C" char *read_conf(const char *filename, const char *module,
                           const char *key) {
  return tolvane_internal::read_conf_in_windows(filename, module, key,
                                                default_window);
}
