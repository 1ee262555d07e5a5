// tolvane: configuration lookup, the one translation unit that tolvane.h
// describes; only read_conf leaves it. The operations stand in the order of
// one lookup, each over the named steps that follow it: read_conf; loading,
// which reads the file in windows (find_header searches each for the module
// while it is in cache) and only up to the module's '}', so that no more is
// held than the window that holds the whole body (body_in_window) or the
// body in a block of its own (read_rest_of_body); read_module, that search;
// parse_global_module, the walk over the body's entries, given where its
// first search for the key stops, which loading finds on its way;
// set_var_val_lineEnd, one entry: its '=' (or the lines without one that it
// passes), its value's end (find_value_end), the next line (line_after) or,
// for the wanted entry, its value (take_value); string_pretreatment, the
// value's cleaning. Every scan runs in time linear in the file's length:
// each search is bounded by the entry's line or done once per body or per
// stretch of text passed, and the search and the walk look only at the lines
// that can begin the wanted name or key, 64 bytes at a time.
//
// The files of the library, each opening with what it holds (none but
// tolvane.h is installed; every internal header has internal linkage, and
// this file is their one translation unit):
//   tolvane.h        the contract: read_conf, in C.
//   format.h         the format's shared facts (byte classes, case folding,
//                    the escape table, the messages), which the tools use
//                    too.
//   window.h         the schedule of the windows a file is read in, which
//                    the tests use too.
//   block.h          the block of 64 bytes the scans ask for, and the check
//                    of its members; one file for each instruction set:
//                    block_avx512.h, block_avx2.h, block_sse2.h,
//                    block_neon.h, block_portable.h, and block_registers.h,
//                    the skeleton the register blocks share.
//   scan.h           the scans: byte-at-a-time helpers, bounded searches,
//                    the entry window, and the table of the long scans for
//                    each block with the one choice among them per process.
//   kernels.h        the long scans, written once against the block,
//                    pretreatment's decisions from a block's masks among them.
//   search.h         the module search over the windows a file arrives in,
//                    and the walk's state over a body with its first search.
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

#include "tolvane/scan.h"
#include "tolvane/search.h"
#include "tolvane/window.h"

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
// NUL-terminated and padded, and the walk's hint.
struct loaded_body {
  text_ptr block;
  size_t begin = 0; // the body's offset in the block
  size_t length = 0;
  // Where first_key_search stops, from the body's start.
  size_t first_candidate = 0;
};

module_read load_module(const char *filename, const name_probe &module,
                        size_t max_window, const name_probe &key,
                        loaded_body &body);
module_read read_module(text_source &source, const name_probe &module_name,
                        const name_probe &key, loaded_body &body);
// The wanted entry's value, NUL-terminated, and its length; null when the
// module has no entry with the key.
struct found_value {
  char *value = nullptr;
  size_t length = 0;
};
found_value parse_global_module(char *content, const name_probe &key,
                                size_t length, size_t first_candidate);

// One step of the walk (set_var_val_lineEnd): the wanted entry's value, its
// key and value NUL-ended and the value pretreated, or where the walk goes
// on past the lines or the entry it scanned.
struct entry_scan {
  found_value found;
  char *next = nullptr; // null when the walk ends
};
entry_scan set_var_val_lineEnd(char *content, walk_state &walk);
void string_pretreatment(char *str, size_t *len,
                         const value_marks *marks = nullptr);
char *keep_value_until_exit(const char *value, size_t length);
char *keep_body_until_exit(text_ptr body, const char *value, size_t length);

// A value up to this long is copied; a longer one keeps the body's block.
constexpr size_t small_value = size_t{32} * 1024;

// read_conf with windows of at most `max_window` bytes (at least 1).
char *lookup_in_windows(const char *filename, const char *module,
                        const char *key, size_t max_window) {
  // The name and the key as the searches look for them, made once.
  const name_probe module_name(module);
  const name_probe wanted_key(key);
  loaded_body body;
  switch (load_module(filename, module_name, max_window > 0 ? max_window : 1,
                      wanted_key, body)) {
  case module_read::body:
    break;
  case module_read::absent:
    std::perror(tolvane_format::read_module_error_message);
    return nullptr;
  case module_read::no_memory:
  case module_read::reported:
    return nullptr;
  }
  const found_value found =
      parse_global_module(body.block.get() + body.begin, wanted_key,
                          body.length, body.first_candidate);
  if (found.value == nullptr) {
    return nullptr;
  }
  if (found.length > small_value) {
    return keep_body_until_exit(std::move(body.block), found.value,
                                found.length);
  }
  // Copying a small value while the body is still held puts the copy above
  // it, so that once released the body is not the top of the heap, which the
  // allocator would hand back to the system, and the next lookup reuses its
  // pages instead of faulting in fresh ones.
  char *kept = keep_value_until_exit(found.value, found.length);
  if (kept == nullptr) {
    std::perror(tolvane_format::out_of_memory_message);
  }
  return kept;
}

} // namespace

extern "C" char *read_conf(const char *filename, const char *module,
                           const char *key) {
  return lookup_in_windows(filename, module, key,
                           tolvane_window::largest_window);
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

// Ends the text at `end` with a NUL and the padding that block scans read.
void terminate_text(char *end) { std::memset(end, 0, 1 + scan_padding); }

// The text of an open file as it arrives, in the windows of `buf`: a regular
// file up to the size it had when it was measured, a stream to its end.
struct text_source {
  // The file `file`, of `size` bytes when `is_measured`, read in windows of
  // at most `largest` bytes.
  text_source(int file, bool is_measured, uint64_t size, size_t largest)
      : fd(file), measured(is_measured), remaining(is_measured ? size : 0),
        max_window(largest) {
    // A file that fits in the largest window is read in one, and the
    // buffer need not be larger than the file, nor than the largest window.
    window = measured && remaining <= max_window
                 ? size_t(remaining)
                 : std::min(tolvane_window::first_window, max_window);
    room = measured && remaining < max_window ? size_t(remaining) : max_window;
  }

  // Makes `buf`, with room for a window and for `carry` bytes more (a name
  // cut by a window's edge is carried into the next), a NUL and the padding.
  // False when there is no memory.
  bool allocate(size_t carry) {
    if (carry > SIZE_MAX - room - 1 - scan_padding) {
      errno = ENOMEM;
      return false;
    }
    buf.reset(
        static_cast<char *>(std::malloc(room + carry + 1 + scan_padding)));
    return buf != nullptr;
  }

  // Reads up to `size` bytes, and no more than the next window, to `to`;
  // returns how many arrived. Sets `ended` when no more will.
  size_t read_window(char *to, size_t size) {
    size_t count = std::min(size, window);
    if (measured && count > remaining) {
      count = size_t(remaining);
    }
    const size_t got = count > 0 ? read_fully(fd, to, count) : 0;
    remaining -= measured ? got : 0;
    ended = got < count || (measured && remaining == 0) || count == 0;
    window = tolvane_window::next_window(window, max_window);
    return got;
  }

  // `wanted` bytes of room for a body that holds `have`, but for a measured
  // file no more than it can still bring.
  size_t bounded(size_t have, size_t wanted) const {
    return measured ? size_t(std::min<uint64_t>(wanted, have + remaining))
                    : wanted;
  }

  // Reads a stream on to its end or its first NUL byte, which ends its text,
  // so that its writer is never cut off early: `rest` holds the `count`
  // bytes read and not yet searched for a NUL; `buf` is read over. Bytes of
  // a measured file behind the answer are left unread.
  void drain_stream(const char *rest, size_t count) {
    if (measured || ended || std::memchr(rest, '\0', count) != nullptr) {
      return;
    }
    while (!ended) {
      const size_t got = read_window(buf.get(), room);
      if (std::memchr(buf.get(), '\0', got) != nullptr) {
        return;
      }
    }
  }

  int fd;
  bool measured;      // a regular file: `remaining` bounds what is read
  uint64_t remaining; // bytes of the measured size not read yet
  size_t window;      // the size of the next read
  size_t max_window;
  bool ended = false; // the end, a failed read or the measured size reached
  text_ptr buf;       // the window buffer, null once a body's block holds all
  size_t room;        // the longest window that `buf` holds
};

// The longest rest of a measured file that a body's block makes room for at
// once.
constexpr uint64_t whole_rest = uint64_t{64} << 20;

// Opens `filename` and reads the module `module` from it (see read_module),
// reading windows of at most `max_window` bytes. Reports a failure to open
// and a lack of memory itself; leaves the reporting of a missing module to
// the caller.
module_read load_module(const char *filename, const name_probe &module,
                        size_t max_window, const name_probe &key,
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
  text_source source(fd, measured && S_ISREG(st.st_mode) && st.st_size > 0,
                     uint64_t(st.st_size), max_window);
  module_read result = source.allocate(module.length)
                           ? read_module(source, module, key, body)
                           : module_read::no_memory;
  if (result == module_read::no_memory) {
    std::perror(tolvane_format::out_of_memory_message);
    result = module_read::reported;
  }
  return result;
}

// Where the module's header ends, its '{', in the window whose text ends at
// `window_end`; a null `brace` when the text has none.
struct header_found {
  const char *brace;
  const char *window_end;
};
header_found find_header(text_source &source, const name_probe &module_name);
module_read body_in_window(text_source &source, const char *begin,
                           const char *close, const char *window_end,
                           loaded_body &body);
module_read read_rest_of_body(text_source &source, const char *begin,
                              const char *window_end, const name_probe &key,
                              bool hint_known, loaded_body &body);
bool grow_block(const text_source &source, text_ptr &block, size_t &capacity);

// Reads the text of `source` in windows, searches each for the module's
// header while it is in cache, and reads its body, up to the first '}', into
// `body`: the block that holds it, the body's place and length, and where
// first_key_search for `key` stops in it, run on the way. The body stays in the
// window when it ends there and the file is a regular one, and else gathers
// in a block of its own. Nothing of a regular file behind the '}' is read; a
// stream is read to its end whatever the outcome.
module_read read_module(text_source &source, const name_probe &module_name,
                        const name_probe &key, loaded_body &body) {
  const header_found header = find_header(source, module_name);
  if (header.brace == nullptr) {
    return module_read::absent;
  }
  const char *begin = header.brace + 1;
  const candidate_and_close found = first_key_search(key, begin);
  body.first_candidate = size_t(found.candidate - begin);
  if (*found.close == '}') {
    return body_in_window(source, begin, found.close, header.window_end, body);
  }
  if (found.close != header.window_end || source.ended) {
    return module_read::absent; // the text ends inside the body
  }
  // A hint at the window's NUL is none: the body goes on behind it.
  return read_rest_of_body(source, begin, header.window_end, key,
                           found.candidate != header.window_end, body);
}

// Reads windows into `source.buf` until one holds the module's header, each
// searched while it is in cache. When the text ends first, a stream is
// drained.
header_found find_header(text_source &source, const name_probe &module_name) {
  module_search search(module_name);
  char *buf = source.buf.get();
  size_t kept = 0;
  for (;;) {
    const size_t filled = kept + source.read_window(buf + kept, source.room);
    terminate_text(buf + filled);
    const module_search::window_result scanned =
        search.scan(buf, buf + filled, source.ended);
    if (scanned.result == module_search::outcome::found) {
      return {scanned.brace, buf + filled};
    }
    if (scanned.result == module_search::outcome::absent) {
      // The text has ended, unless no name could ever match.
      source.drain_stream(buf, filled);
      return {nullptr, nullptr};
    }
    kept = scanned.carried;
    std::memmove(buf, buf + filled - kept, kept);
  }
}

// The body [begin, close), which the window ending at `window_end` holds
// whole: a measured file's stays in the window, in place, as nothing behind
// the '}' is read; a stream's is copied, as the window is read over to the
// stream's end.
module_read body_in_window(text_source &source, const char *begin,
                           const char *close, const char *window_end,
                           loaded_body &body) {
  const auto length = size_t(close - begin);
  body.length = length;
  if (source.measured) {
    body.begin = size_t(begin - source.buf.get());
    terminate_text(source.buf.get() + body.begin + length);
    body.block = std::move(source.buf);
    return module_read::body;
  }
  body.block.reset(static_cast<char *>(std::malloc(length + 1 + scan_padding)));
  if (body.block) {
    std::memcpy(body.block.get(), begin, length);
    terminate_text(body.block.get() + length);
  }
  source.drain_stream(close, size_t(window_end - close));
  return body.block ? module_read::body : module_read::no_memory;
}

// The body from `begin` on, which goes on behind the window ending at
// `window_end`: the rest is read straight into its block, at first with room
// for two windows more, and searched for the '}' (and, while `hint_known` is
// false, for where first_key_search for `key` stops) as it arrives.
module_read read_rest_of_body(text_source &source, const char *begin,
                              const char *window_end, const name_probe &key,
                              bool hint_known, loaded_body &body) {
  auto have = size_t(window_end - begin);
  size_t capacity = source.bounded(have, have + 2 * source.window);
  text_ptr block(static_cast<char *>(std::malloc(capacity + 1 + scan_padding)));
  if (!block) {
    source.drain_stream(begin, have);
    return module_read::no_memory;
  }
  std::memcpy(block.get(), begin, have);
  if (source.measured) {
    source.buf.reset(); // from here on the body's block is the whole peak
  }
  for (;;) {
    if (have == capacity && !grow_block(source, block, capacity)) {
      source.drain_stream(block.get(), have);
      return module_read::no_memory;
    }
    char *chunk = block.get() + have;
    const size_t got = source.read_window(chunk, capacity - have);
    terminate_text(chunk + got);
    const char *close = nullptr;
    if (hint_known) {
      close = find_close(chunk);
    } else {
      const candidate_and_close found = first_key_search(key, chunk);
      hint_known = found.candidate != chunk + got;
      body.first_candidate = size_t(found.candidate - block.get());
      close = found.close;
    }
    if (*close == '}') {
      body.length = size_t(close - block.get());
      source.drain_stream(close, size_t(chunk + got - close));
      terminate_text(block.get() + body.length);
      body.block = std::move(block);
      return module_read::body;
    }
    if (close != chunk + got || source.ended) {
      return module_read::absent; // a NUL or the end before any '}'
    }
    have += got;
  }
}

// Grows `block`, full at `capacity`. A body longer than its first block
// makes room for the rest of a measured file at once, as copying a large
// block to grow it costs more than pages that are never touched; a stream,
// or a rest beyond `whole_rest`, doubles the block each time. False, the
// block as it was, when there is no memory.
bool grow_block(const text_source &source, text_ptr &block, size_t &capacity) {
  if (capacity > (SIZE_MAX - 1 - scan_padding) / 2) {
    errno = ENOMEM;
    return false;
  }
  const size_t grown_capacity =
      source.bounded(capacity, source.measured && source.remaining <= whole_rest
                                   ? SIZE_MAX
                                   : capacity * 2);
  auto *grown = static_cast<char *>(
      std::realloc(block.get(), grown_capacity + 1 + scan_padding));
  if (grown == nullptr) {
    return false;
  }
  static_cast<void>(block.release());
  block.reset(grown);
  capacity = grown_capacity;
  return true;
}

// Walks the NUL-terminated body `content` entry by entry and returns the
// value of the first entry whose key equals `key`, or none. Ends that entry's
// key and value with NUL bytes and pretreats its value; `length` is the
// body's, `first_candidate` where first_key_search stops in it.
found_value parse_global_module(char *content, const name_probe &key,
                                size_t length, size_t first_candidate) {
  if (content == nullptr) {
    return {};
  }
  walk_state walk(content, content + length, key, content + first_candidate);
  if (!walk.key_is_possible()) {
    return {};
  }
  for (char *pos = content; pos != nullptr;) {
    const entry_scan step = set_var_val_lineEnd(pos, walk);
    if (step.found.value != nullptr) {
      return step.found;
    }
    pos = step.next;
  }
  return {};
}

// An entry's value as its terminator ends it, or an entry that is none.
struct value_span {
  char *begin = nullptr;
  char *end = nullptr; // the terminator, or the body's end when it has none
  // When its ';' stands on a later line: the line feed that ends the
  // entry's line, where the walk goes on, the entry being none.
  char *later_line = nullptr;
  // What the search for a long quoted value's end saw of it, when it ran.
  value_marks marks;
  bool marked = false;
};
char *pass_lines_without_equals(char *line_feed, const entry_window &window,
                                const walk_state &walk);
value_span find_value_end(char *value, const entry_window &window,
                          walk_state &walk);
char *line_after(char *end, char *line_end, const entry_window &window,
                 const walk_state &walk);
found_value take_value(char *entry, char *equals, value_span &span,
                       const entry_window &window);

// One step of the walk from `content`, the body's start or a line feed: the
// next entry that may have the key, or the lines ahead that hold none, which
// are passed (see entry_scan). Of the wanted entry, ends its key and value
// with NUL bytes and pretreats the value; nothing else is written.
entry_scan set_var_val_lineEnd(char *content, walk_state &walk) {
  char *start = skip_white(content);
  if (*start == '\0') {
    return {}; // no entry is left
  }
  const next_entry found = walk.entry_worth_scanning(start);
  if (found.entry == nullptr) {
    return {};
  }
  char *entry = found.entry;
  const entry_window window(entry);
  char *equals = window.first(entry, equals_or_line_feeds);
  if (equals == nullptr) {
    equals = find_either(entry, walk.end, '=', '\n');
  }
  if (equals == walk.end) {
    return {}; // neither '=' nor another line
  }
  if (*equals == '\n') {
    return {{}, pass_lines_without_equals(equals, window, walk)};
  }
  char *value = equals + 1;
  while (is_blank(*value)) {
    ++value;
  }
  if (*value == '\0') {
    return {};
  }
  value_span span = find_value_end(value, window, walk);
  if (span.later_line != nullptr) {
    return {{}, span.later_line};
  }
  if (!found.wanted) {
    // An entry without the key is only passed: the walk needs to know
    // where it ends, but nothing of it is ever read again.
    return {{},
            line_after(span.end, window.first(entry, line_feeds_only), window,
                       walk)};
  }
  return {take_value(entry, equals, span, window)};
}

// Where the walk goes on from the line feed `line_feed` that ends a line
// without '=': so are all lines up to the one holding the next '=', and the
// walk would pass them one by one, so it goes there at once. Null when no
// line ahead holds '=', as the walk would end at the last one.
char *pass_lines_without_equals(char *line_feed, const entry_window &window,
                                const walk_state &walk) {
  char *next_equals = window.first(line_feed, equals_only);
  if (next_equals == nullptr) {
    next_equals = find_byte(line_feed + 1, walk.end, '=');
    if (next_equals == nullptr) {
      return nullptr;
    }
  }
  char *last = window.last(line_feed, next_equals, line_feeds_only);
  return last != nullptr ? last : last_line_feed(line_feed, next_equals);
}

// The span of the value that begins at `value`, its blanks skipped. A quoted
// value ends at its closing pair, wherever that stands; one without a
// closing pair, and an unquoted one, at the first ';' on the entry's line.
value_span find_value_end(char *value, const entry_window &window,
                          walk_state &walk) {
  value_span span;
  span.begin = value;
  if (*value == '"') {
    span.begin = value + 1;
    span.end = window.first(value + 1, closing_pairs);
    char *last_pair = span.end == nullptr ? walk.find_last_pair() : nullptr;
    if (last_pair != nullptr && last_pair > value) {
      // A closing pair stands ahead, so the search ends by `last_pair`.
      span.end = kernels_of_this_processor().find_closing_pair_noting(
          value + 1, span.marks);
      span.marked = true;
    }
    if (span.end != nullptr) {
      return span;
    }
  }
  char *semicolon = window.first(value, semicolons_or_line_feeds);
  if (semicolon == nullptr) {
    semicolon = find_either(value, walk.end, ';', '\n');
  }
  if (semicolon != walk.end && *semicolon == ';') {
    span.end = semicolon;
  } else if (semicolon != walk.end && walk.last_semicolon() != nullptr &&
             walk.last_semicolon() > semicolon) {
    span.later_line = semicolon; // a line feed
  } else {
    span.end = walk.end; // no ';' follows: the value runs to the body's end
  }
  return span;
}

// Where the walk goes on behind an entry without the key whose value ends
// at `end`: the line feed that ends the line of `end`, null when there is
// none. `line_end` is the end of the entry's first line when the window
// shows it.
char *line_after(char *end, char *line_end, const entry_window &window,
                 const walk_state &walk) {
  // Most entries end on their first line, whose end the window shows
  // without waiting for the terminator: the next entry can be begun early.
  if (__builtin_expect(line_end != nullptr && end < line_end, 1)) {
    return line_end;
  }
  if (end == walk.end) {
    return nullptr;
  }
  char *next = window.first(end + 1, line_feeds_only);
  return next != nullptr ? next : find_byte(end + 1, walk.end, '\n');
}

// The value of the wanted entry at `entry`, whose '=' is at `equals`: ends
// its key and its value with NUL bytes and pretreats the value.
found_value take_value(char *entry, char *equals, value_span &span,
                       const entry_window &window) {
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
      !window.shows_up_to(span.end) ||
      window.line_feed_or_backslash(span.begin, span.end);
  *span.end = '\0';
  auto length = size_t(span.end - span.begin);
  if (needs_pretreatment) {
    if (span.marked) {
      // Marks behind the terminator are another entry's.
      value_marks &marks = span.marks;
      marks.line_feed = marks.line_feed < span.end ? marks.line_feed : nullptr;
      marks.backslash = marks.backslash < span.end ? marks.backslash : nullptr;
    }
    string_pretreatment(span.begin, &length,
                        span.marked ? &span.marks : nullptr);
  }
  return {span.begin, length};
}

// Joins the lines of the NUL-terminated value `str` (each line feed goes with
// the white space behind it), then converts its escape sequences, in place;
// sets `*len`, the value's length on entry, to the cleaned value's: up to a
// converted "\0", where the value ends, or else up to its new end. Each
// stage writes only below what it has read, and nothing at or behind the
// value's end, where the body goes on. `marks`, when not null, holds the
// value's first line feed and first backslash, or null where it has none,
// so that neither is searched for again.
void string_pretreatment(char *str, size_t *len, const value_marks *marks) {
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
  if (backslash != nullptr) {
    end = kernels.convert_escapes(backslash, end);
  }
  *len = size_t(end - str);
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
