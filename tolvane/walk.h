// The state of the entry walk over a body (walk_state): the wanted key, where
// a line that may begin with it stands ahead, the body's last ';' and last
// closing pair, each searched for once, so that the walk passes the lines
// that cannot hold the key without scanning them and stays linear; and the
// walk's first search for the key (first_key_search), which loading runs
// while the body's bytes pass and hands to the walk. The body ends in a NUL
// followed by `scan_padding` bytes.
#ifndef TOLVANE_WALK_H
#define TOLVANE_WALK_H

#include <cstddef>
#include <cstring>

#include "tolvane/scan.h"
#include "tolvane/search.h"

namespace {

// The last line feed in [from, to), where `from` is one.
char *last_line_feed(char *from, char *to) {
  if (to - from <= short_search) {
    while (*--to != '\n') {
    }
    return to;
  }
  return static_cast<char *>(memrchr(from, '\n', size_t(to - from)));
}

// The walk's first search for a line that may begin with the key, which
// loading runs while it searches the body for its '}', so that a large body
// is scanned once: it stops at a byte that is the key's first in either
// letter case, a double quote, a '}' or a NUL. Where it stops is the one
// hint that the walk is given at its start.
struct first_key_search {
  char lower;    // the key's first byte, folded
  char case_bit; // 0x20 when that byte is a letter

  explicit first_key_search(const char *key)
      : lower(fold(key[0])), case_bit(case_bit_of(lower)) {}

  // The first byte at or after `p` at which the search stops, and the
  // first '}' or NUL from there.
  candidate_and_close run(const char *p) const {
    return kernels_of_this_processor().find_candidate_and_close(p, lower,
                                                                case_bit);
  }
};

// The first '}' or NUL at or after `p`.
inline const char *find_close(const char *p) {
  return kernels_of_this_processor().find_folded_or_nul(p, '}', '\0', '\0');
}

// The entry that the walk scans next, and whether it has the key.
struct next_entry {
  char *entry; // null when no entry ahead has the key
  bool wanted;
};

// What the entry walk knows of the whole body, so that no search runs to the
// body's end more than once.
struct walk_state {
  // The walk over [body_begin, body_end) for the key `wanted_key`;
  // `first_candidate` is where the search of first_key_search from
  // `body_begin` stops.
  walk_state(char *body_begin, char *body_end, const char *wanted_key,
             const char *first_candidate)
      : begin(body_begin), end(body_end), key(probe_of(wanted_key)),
        first_candidate_(first_candidate) {}

  // False when no entry can have the key: an entry's key holds neither '='
  // nor a line feed, begins with no white space and ends with no blank.
  bool key_is_possible() const {
    if (std::memchr(key.text, '=', key.length) != nullptr ||
        std::memchr(key.text, '\n', key.length) != nullptr) {
      return false;
    }
    return key.length == 0 ||
           (!is_white(key.text[0]) && !is_blank(key.text[key.length - 1]));
  }

  // True when the entry at `entry` has the key: its line begins with the key
  // in either letter case, then blanks up to '='. The key is a possible one,
  // so that '=' is the line's first.
  bool has_wanted_key(const char *entry) const {
    const size_t n = key.length;
    // Keys that share a prefix mostly differ in their length or their last
    // byte, tried first.
    if (size_t(end - entry) <= n || !(entry[n] == '=' || is_blank(entry[n])) ||
        (n > 0 && fold(entry[n - 1]) != key.last) ||
        !ascii_prefix_eq(entry, key.text, n)) {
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
  // The key, its first and last bytes folded, as the pass over lines looks
  // for it.
  key_probe key;
  // Where the last look ahead for a line that begins with the key's first
  // byte stopped: no look is made again before the walk has passed it.
  char *looked_up_to = nullptr;
  bool semicolon_searched = false;
  char *last_semicolon_ = nullptr;
  bool pair_searched = false;
  char *last_pair = nullptr;
  const char *first_candidate_;

  static key_probe probe_of(const char *text) {
    const size_t length = std::strlen(text);
    const char first = length > 0 ? fold(text[0]) : '\0';
    const char last = length > 0 ? fold(text[length - 1]) : '\0';
    return {text,
            length,
            first,
            case_bit_of(first),
            last,
            case_bit_of(last),
            length > 0 ? length - 1 : 0};
  }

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
  // passed without a scan when neither can be, a block at a time by the
  // kernels' pass_lines where it can tell, else one by one.
  next_entry entry_worth_scanning(char *entry) {
    for (;;) {
      if (has_wanted_key(entry)) {
        return {entry, true};
      }
      if (key.length > 0 && fold(*entry) != key.lower &&
          (looked_up_to == nullptr || entry > looked_up_to)) {
        const char *hit =
            next_candidate<true>(entry, key.text[0], first_candidate_);
        if (hit == nullptr) {
          return {nullptr, false}; // no line ahead begins with its first byte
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
      if (key.length > 0 && last_semicolon() != nullptr) {
        char *passed = kernels_of_this_processor().pass_lines(
            entry, last_semicolon(), end, key);
        if (passed != entry) {
          entry = skip_white(passed);
          if (*entry == '\0') {
            return {nullptr, false};
          }
          continue;
        }
      }
      const entry_window window(entry);
      char *line_feed = window.first(entry, line_feeds_only);
      if (line_feed == nullptr ||
          !line_keeps_its_value(window, entry, line_feed) ||
          last_semicolon() == nullptr || last_semicolon() < line_feed) {
        return {entry, false};
      }
      entry = skip_white(line_feed + 1);
      if (*entry == '\0') {
        return {nullptr, false};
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

} // namespace

#endif // TOLVANE_WALK_H
