// tolvane: configuration lookup, the one translation unit that tolvane.h
// describes; only read_conf leaves it. The operations stand in the order of
// one lookup: read_conf; loading, which reads the file in windows, each
// searched for the module while it is in cache, and only up to the module's
// '}', so that no more is held than the window that holds the whole body or
// the body in a block of its own;
// read_module, that search; parse_global_module, the walk over the body's
// entries; set_var_val_lineEnd, one entry; string_pretreatment, the value's
// cleaning. Every scan runs in time linear in the file's length: each search
// is bounded by the entry's line or done once per body or per stretch of
// text passed, and the search and the walk look only at the lines that can
// begin the wanted name or key, 64 bytes at a time.
//
// The files of the library, each opening with what it holds (none but
// tolvane.h is installed; every internal header has internal linkage, and
// this file is their one translation unit):
//   tolvane.h        the contract: read_conf, in C.
//   format.h         the format's shared facts (byte classes, case folding,
//                    the escape table, the messages), which the tools use
//                    too.
//   chars.h          byte-at-a-time helpers over them.
//   block.h          the block of 64 bytes the scans ask for, and the check
//                    of its members; one file for each instruction set:
//                    block_avx512.h, block_avx2.h, block_sse2.h,
//                    block_neon.h, block_portable.h, and block_registers.h,
//                    the skeleton the register blocks share.
//   pretreat.h       what pretreatment decides from a block's masks.
//   kernels.h        the long scans, written once against the block.
//   kernel_table.h   those scans as a table for each block, and the one
//                    choice among the tables per process.
//   scan.h           the walk's short searches and entry window.
//   search.h         the module search over the windows a file arrives in.
//   walk.h           the walk's state over a body, and its first search.
//   tolvane.cpp      the operations of a lookup, in this order.
// The build compiles this file twice: into the installed libraries, and with
// TOLVANE_WINDOW_SWITCH into the library for the tests, which also defines
// tolvane_internal::read_conf_in_windows, read_conf with windows of any size.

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

#include "tolvane/chars.h"
#include "tolvane/kernel_table.h"
#include "tolvane/scan.h"
#include "tolvane/search.h"
#include "tolvane/walk.h"

namespace {

struct free_deleter {
  void operator()(char *p) const { std::free(p); }
};
using text_ptr = std::unique_ptr<char, free_deleter>;

// How reading a module ended: with its body, without a module (the text
// ended first), or with a failure already reported.
enum class module_read { body, absent, no_memory, reported };

struct text_source;

// A module's body as loading leaves it: a block of its own, the body
// NUL-terminated and padded, and where the walk's first search stops in it.
struct loaded_body {
  text_ptr block;
  size_t begin = 0; // the body's offset in the block
  size_t length = 0;
  size_t first_hit = 0; // the offset from the body's start
};

module_read load_module(const char *filename, const char *module,
                        size_t max_window, const first_key_search &first,
                        loaded_body &body);
module_read read_module(text_source &source, text_ptr &buf, size_t window_room,
                        const char *module_name, const first_key_search &first,
                        loaded_body &body);
// The wanted entry's value, NUL-terminated, and its length; null when the
// module has no entry with the key.
struct found_value {
  char *value = nullptr;
  size_t length = 0;
};
found_value parse_global_module(char *content, const char *key, size_t length,
                                size_t first_hit);
const char *find_close(const char *p, const first_key_search &first,
                       const char **first_hit);

// One step of the walk (set_var_val_lineEnd): the entry it scanned, or the
// lines it passed, and where the walk goes on.
struct entry_scan {
  char *key = nullptr;        // the entry's key; null when lines were passed
  char *value = nullptr;      // its value
  char *terminator = nullptr; // the value's terminator, or the body's end
  char *next = nullptr;       // where the walk goes on; null when it ends
  bool wanted = false; // the entry has the key: both and the value NUL-ended,
                       // the value pretreated
  size_t length = 0;   // the wanted value's length, up to its first NUL
};
entry_scan set_var_val_lineEnd(char *content, walk_state &walk);
bool string_pretreatment(char *str, size_t *len,
                         const value_marks *marks = nullptr);
char *keep_value_until_exit(const char *value, size_t length);
char *keep_body_until_exit(text_ptr body, const char *value, size_t length);

// A value up to this long is copied; a longer one keeps the body's block.
constexpr size_t small_value = size_t{32} * 1024;

// The largest window a lookup reads: the module search runs over each while
// it is in the cache (1 MiB of L2 a core on the machine measured).
constexpr size_t default_window = size_t{128} * 1024;

// read_conf with windows of at most `max_window` bytes (at least 1).
char *lookup_in_windows(const char *filename, const char *module,
                        const char *key, size_t max_window) {
  loaded_body body;
  switch (load_module(filename, module, std::max<size_t>(1, max_window),
                      first_key_search(key), body)) {
  case module_read::body:
    break;
  case module_read::absent:
    std::perror(tolvane_format::read_module_error_message);
    return nullptr;
  case module_read::no_memory:
  case module_read::reported:
    return nullptr;
  }
  const found_value found = parse_global_module(
      body.block.get() + body.begin, key, body.length, body.first_hit);
  const char *value = found.value;
  if (value == nullptr) {
    return nullptr;
  }
  const size_t length = found.length;
  if (length > small_value) {
    return keep_body_until_exit(std::move(body.block), value, length);
  }
  // Copying a small value while the body is still held puts the copy above
  // it, so that once released the body is not the top of the heap, which the
  // allocator would hand back to the system, and the next lookup reuses its
  // pages instead of faulting in fresh ones.
  char *kept = keep_value_until_exit(value, length);
  if (kept == nullptr) {
    std::perror(tolvane_format::out_of_memory_message);
  }
  return kept;
}

} // namespace

extern "C" char *read_conf(const char *filename, const char *module,
                           const char *key) {
  return lookup_in_windows(filename, module, key, default_window);
}

#ifdef TOLVANE_WINDOW_SWITCH
// The test switch, in the library built for the tests alone: read_conf with
// windows of at most `max_window` bytes, so that tests can make the search
// cross windows' edges everywhere.
namespace tolvane_internal {
__attribute__((visibility("hidden"))) char *
read_conf_in_windows(const char *filename, const char *module, const char *key,
                     size_t max_window) {
  return lookup_in_windows(filename, module, key, max_window);
}
} // namespace tolvane_internal
#endif

namespace {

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
  void drain_stream(const char *rest, size_t count, char *scratch,
                    size_t size) {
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

// Opens `filename` and reads the module `module` from it (see read_module),
// reading windows of at most `max_window` bytes. Reports a failure to open
// and a lack of memory itself; leaves the reporting of a missing module to
// the caller.
module_read load_module(const char *filename, const char *module,
                        size_t max_window, const first_key_search &first,
                        loaded_body &body) {
  const int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(tolvane_format::cannot_open_message);
    return module_read::reported;
  }
  const fd_closer closer{fd};
  struct stat st {};
  const bool measured = fstat(fd, &st) == 0;
  if (measured && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    std::perror(tolvane_format::cannot_open_message);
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
    std::perror(tolvane_format::out_of_memory_message);
    return module_read::reported;
  }
  text_ptr buf(static_cast<char *>(
      std::malloc(window_room + name_room + 1 + scan_padding)));
  if (!buf) {
    std::perror(tolvane_format::out_of_memory_message);
    return module_read::reported;
  }
  const module_read result =
      read_module(source, buf, window_room, module, first, body);
  if (result == module_read::no_memory) {
    std::perror(tolvane_format::out_of_memory_message);
    return module_read::reported;
  }
  return result;
}

// Reads the text of `source` in windows of the buffer `buf` (room for
// `window_room` bytes, the name's length more, a NUL and the padding) and
// searches each for the module's header while it is in cache. Once the
// header's '{' is found, the body, up to the first '}', stays in the window
// when it ends there and the file is a regular one, and else gathers in a
// block of its own, the rest of it read straight into that block: `body`
// receives the block that holds it (then `buf` itself, else a new one), the
// body's place and length, and where the search `first` stops in it, run on
// the way. Nothing of a regular file behind the '}' is read; a stream is read
// to its end whatever the outcome. `buf` may be released on the way.
module_read read_module(text_source &source, text_ptr &buf, size_t window_room,
                        const char *module_name, const first_key_search &first,
                        loaded_body &body) {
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
      source.drain_stream(buf.get(), filled, buf.get(), window_room);
      return module_read::absent;
    }
    kept = search.carried();
    std::memmove(buf.get(), buf.get() + filled - kept, kept);
  }

  const char *begin = brace + 1;
  const char *window_end = buf.get() + filled;
  const char *hit = nullptr;
  const char *close = find_close(begin, first, &hit);
  // A hit at the window's NUL is none: the body goes on behind it.
  bool hit_known = hit != window_end || *close == '}';
  body.first_hit = size_t(hit - begin);
  if (*close == '}' && source.measured) {
    // Nothing of a measured file is read behind the '}': the window holds
    // the body, in place.
    body.begin = size_t(begin - buf.get());
    body.length = size_t(close - begin);
    terminate_text(buf.get() + body.begin + body.length);
    body.block = std::move(buf);
    return module_read::body;
  }
  if (*close == '}') {
    const auto length = size_t(close - begin);
    text_ptr block(static_cast<char *>(std::malloc(length + 1 + scan_padding)));
    if (block) {
      std::memcpy(block.get(), begin, length);
      terminate_text(block.get() + length);
    }
    // The window is read over from here on.
    source.drain_stream(close, size_t(window_end - close), buf.get(),
                        window_room);
    if (!block) {
      return module_read::no_memory;
    }
    body.block = std::move(block);
    body.length = length;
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
    source.drain_stream(begin, have, buf.get(), window_room);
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
        source.drain_stream(block.get(), have, buf.get(), window_room);
        return module_read::no_memory;
      }
      capacity = source.measured && source.remaining <= whole_rest
                     ? limit(SIZE_MAX)
                     : limit(capacity * 2);
      auto *grown = static_cast<char *>(
          std::realloc(block.get(), capacity + 1 + scan_padding));
      if (grown == nullptr) {
        source.drain_stream(block.get(), have, buf.get(), window_room);
        return module_read::no_memory;
      }
      static_cast<void>(block.release());
      block.reset(grown);
    }
    char *chunk = block.get() + have;
    const size_t got = source.read_window(chunk, capacity - have);
    terminate_text(chunk + got);
    const char *chunk_hit = hit_known ? chunk : nullptr;
    const char *found = find_close(chunk, first, &chunk_hit);
    if (!hit_known && (chunk_hit != chunk + got || *found == '}')) {
      hit_known = true;
      body.first_hit = size_t(chunk_hit - block.get());
    }
    if (*found == '}') {
      const auto length = size_t(found - block.get());
      source.drain_stream(found, size_t(chunk + got - found), buf.get(),
                          window_room);
      terminate_text(block.get() + length);
      body.block = std::move(block);
      body.length = length;
      return module_read::body;
    }
    if (found != chunk + got || source.ended) {
      return module_read::absent; // a NUL or the end before any '}'
    }
    have += got;
  }
}

// Walks the NUL-terminated body `content` entry by entry and returns the
// value of the first entry whose key equals `key`, or none. Ends that entry's
// key and value with NUL bytes and pretreats its value; `length` is the
// body's, `first_hit` where the search of first_key_search stops in it.
found_value parse_global_module(char *content, const char *key, size_t length,
                                size_t first_hit) {
  if (content == nullptr) {
    return {};
  }
  walk_state walk(content, content + length, key, std::strlen(key),
                  content + first_hit);
  if (!walk.key_is_possible()) {
    return {};
  }
  for (char *pos = content; pos != nullptr;) {
    const entry_scan step = set_var_val_lineEnd(pos, walk);
    if (step.wanted) {
      return {step.value, step.length};
    }
    pos = step.next;
  }
  return {};
}

// One step of the walk from `content`, the body's start or a line feed: the
// next entry that may have the key, or the lines ahead that hold none, which
// are passed (see entry_scan). Of the wanted entry, ends its key and value
// with NUL bytes and pretreats the value; nothing else is written.
entry_scan set_var_val_lineEnd(char *content, walk_state &walk) {
  entry_scan step;
  char *start = skip_white(content);
  if (*start == '\0') {
    return step; // no entry is left
  }
  const next_entry found = walk.entry_worth_scanning(start);
  if (found.entry == nullptr) {
    return step;
  }
  char *entry = found.entry;
  const entry_window window(entry);
  // The end of the entry's line, when the window shows it.
  char *line_end = window.first(entry, line_feeds_only);
  char *equals = window.first(entry, equals_or_line_feeds);
  if (equals == nullptr) {
    equals = find_either(entry, walk.end, '=', '\n');
  }
  if (equals == walk.end) {
    return step; // neither '=' nor another line
  }
  if (*equals == '\n') {
    // A line without '='. So are all lines up to the one holding the next
    // '=', and the walk would pass them one by one: it goes there at once.
    char *next_equals = window.first(equals, equals_only);
    if (next_equals == nullptr) {
      next_equals = find_byte(equals + 1, walk.end, '=');
      if (next_equals == nullptr) {
        // No line ahead holds '=': the walk would end at the last one.
        return step;
      }
    }
    char *line_feed = window.last(equals, next_equals, line_feeds_only);
    step.next =
        line_feed != nullptr ? line_feed : last_line_feed(equals, next_equals);
    return step;
  }

  // An entry without the key is only passed: the walk needs to know
  // where it ends, but nothing of it is ever read again.
  char *value = equals + 1;
  while (is_blank(*value)) {
    ++value;
  }
  if (*value == '\0') {
    return step;
  }

  char *terminator = nullptr;
  char *val_begin = value;
  // What the search for a long quoted value's end saw of it, when it ran.
  value_marks marks;
  bool marked = false;
  if (*value == '"') {
    val_begin = value + 1;
    terminator = window.first(value + 1, closing_pairs);
    char *last_pair = terminator == nullptr ? walk.find_last_pair() : nullptr;
    if (last_pair != nullptr && last_pair > value) {
      // A closing pair stands ahead, so the search ends by `last_pair`.
      terminator = kernels_of_this_processor().find_closing_pair_noting(
          value + 1, marks);
      marked = true;
    }
  }
  if (terminator == nullptr) {
    char *semicolon = window.first(value, semicolons_or_line_feeds);
    if (semicolon == nullptr) {
      semicolon = find_either(value, walk.end, ';', '\n');
    }
    if (semicolon != walk.end && *semicolon == ';') {
      terminator = semicolon;
    } else if (semicolon != walk.end && walk.last_semicolon() != nullptr &&
               walk.last_semicolon() > semicolon) {
      // Its ';' is on a later line: not an entry. The line feed found is
      // the line's end, which the window may have shown already.
      step.next = line_end != nullptr ? line_end : semicolon;
      return step;
    }
  }

  char *result = terminator != nullptr ? terminator : walk.end;
  step.key = entry;
  step.value = val_begin;
  step.terminator = result;
  if (!found.wanted) {
    // Most entries end on their first line, whose end the window shows
    // without waiting for the terminator: the next entry can be begun early.
    if (__builtin_expect(line_end != nullptr && result < line_end, 1)) {
      step.next = line_end;
    } else if (result != walk.end) {
      step.next = window.first(result + 1, line_feeds_only);
      if (step.next == nullptr) {
        step.next = find_byte(result + 1, walk.end, '\n');
      }
    }
    return step;
  }

  step.wanted = true;
  char *key_end = equals;
  while (key_end > entry && is_blank(key_end[-1])) {
    --key_end;
  }
  *key_end = '\0';
  // A value that the window shows to hold neither a line feed nor a
  // backslash is left as it is; pretreatment looks for itself in a longer
  // one. Asked before the terminator becomes a NUL, so that a block load
  // need not wait for that store.
  const bool needs_pretreatment =
      !window.shows_up_to(result) ||
      window.line_feed_or_backslash(val_begin, result);
  *result = '\0';
  auto val_len = size_t(result - val_begin);
  if (marked) {
    marks.line_feed = marks.line_feed < result ? marks.line_feed : nullptr;
    marks.backslash = marks.backslash < result ? marks.backslash : nullptr;
  }
  // Only a converted "\0" puts a NUL inside the value, which then ends it.
  if (needs_pretreatment &&
      string_pretreatment(val_begin, &val_len, marked ? &marks : nullptr)) {
    val_len = std::strlen(val_begin);
  }
  step.length = val_len;
  return step;
}

// The first '}' or NUL at or after `p`, with `*first_hit`, when null, set to
// the first byte on the way at which the search `first` stops.
const char *find_close(const char *p, const first_key_search &first,
                       const char **first_hit) {
  return kernels_of_this_processor().find_close_noting(
      p, first.lower, first.case_bit, first_key_search::quote, first_hit);
}

// Joins the lines of the NUL-terminated value `str` (each line feed goes with
// the white space behind it), then converts its escape sequences, in place;
// lowers `*len`, the value's length on entry, by one per byte removed. Each
// stage writes only below what it has read, and nothing at or behind the
// value's end, where the body goes on. Returns true when a "\0" was
// converted, so that a NUL stands before the new end. `marks`, when
// not null, holds the value's first line feed and first backslash, or null
// where it has none, so that neither is searched for again.
bool string_pretreatment(char *str, size_t *len, const value_marks *marks) {
  const kernel_table &kernels = kernels_of_this_processor();
  char *end = str + *len;
  char *line_feed =
      marks != nullptr ? marks->line_feed : find_byte(str, end, '\n');
  if (line_feed != nullptr) {
    end = kernels.join_lines(line_feed, end);
  }
  char *backslash = nullptr;
  if (marks == nullptr) {
    backslash = find_byte(str, end, '\\');
  } else if (marks->backslash != nullptr) {
    // Joining moves nothing before the first line feed.
    backslash = line_feed == nullptr || marks->backslash < line_feed
                    ? marks->backslash
                    : find_byte(line_feed, end, '\\');
  }
  bool nul_converted = false;
  if (backslash != nullptr) {
    const converted_value converted = kernels.convert_escapes(backslash, end);
    end = converted.end;
    nul_converted = converted.nul_converted;
  }
  *len = size_t(end - str);
  return nul_converted;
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

} // namespace
