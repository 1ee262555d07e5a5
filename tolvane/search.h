// The two searches of a lookup that keep their place as they go. The module
// search over the windows in which a file arrives (module_search), so that a
// window's edge changes no result; and the walk's state over a body
// (walk_state): the wanted key, where a line that may begin with it stands
// ahead, the body's last ';' and last closing pair, each searched for once,
// so that the walk passes the lines that cannot hold the key without
// scanning them and stays linear, with the walk's first search for the key
// (first_key_search), which loading runs while the body's bytes pass, and
// its search for the next line that may begin with the key (next_candidate).
// Every text they scan ends in a NUL followed by `scan_padding` bytes; they
// run the kernels chosen for the process (scan.h).
#ifndef TOLVANE_SEARCH_H
#define TOLVANE_SEARCH_H

#include <cstddef>
#include <cstring>

#include "tolvane/scan.h"

namespace {

// The first byte at or after `p` that is a NUL or may begin `name` (its
// first and last bytes match, in either letter case); no byte before it
// begins the name. `end` is a NUL followed by `scan_padding` bytes, at or
// behind `p`. Near `end`, where the last byte would lie behind it, the first
// byte alone decides.
inline const char *find_name_or_nul(const char *p, const char *end,
                                    const name_probe &name) {
  const kernel_table &kernels = kernels_of_this_processor();
  if (name.length > 1) {
    p = kernels.find_folded_pair_or_nul(p, end, name.distance, name.lower,
                                        name.case_bit, name.last,
                                        name.last_bit);
    if (size_t(end - p) >= name.distance) {
      return p;
    }
  }
  return kernels.find_folded_or_nul(p, name.lower, name.case_bit, '\0');
}

// The first line at or after `pos` (the text's start, a line feed or an
// entry's start) whose first byte, behind blanks and carriage returns, is
// the key's first in either letter case, or the first double quote if that
// comes before it; null when the text ends before either. Lines with other
// first bytes cannot begin the key and are passed without a look. `known`,
// when not null, is what the search for the key's first byte and the quote
// from the text's start finds, so that a search from at or before it need
// not run.
inline const char *next_candidate(const char *pos, const name_probe &key,
                                  const char *known) {
  for (const char *from = pos;;) {
    const char *hit =
        known != nullptr && from <= known
            ? known
            : kernels_of_this_processor().find_folded_or_stop_or_nul(
                  from, key.lower, key.case_bit, '"');
    if (*hit == '\0') {
      return nullptr;
    }
    if (*hit == '"') {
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
  // What the scan of a window gives: `found` with `brace` at the header's
  // '{', `absent` when the text ends before a header, or `more` when the
  // next window must begin with the window's last `carried` bytes (a name
  // cut by the edge, or none) and go on from there.
  struct window_result {
    outcome result;
    const char *brace = nullptr;
    size_t carried = 0;
  };

  explicit module_search(const name_probe &module_name) : name_(module_name) {
    // A candidate is never white space, so neither is a name that matches.
    if (name_.length > 0 && is_white(name_.text[0])) {
      step_ = step::absent;
    }
  }

  // Scans the window [window, end), where `end` is a NUL that ends the text
  // when `text_ends` and else only the window.
  window_result scan(const char *window, const char *end, bool text_ends) {
    const char *p = window;
    // Where a look back for a candidate's line start stops: the window's
    // start, or the line feed at which the search resumed.
    const char *region = window;
    const auto edge = [&](const char *at) {
      return window_result{at == end && !text_ends ? outcome::more
                                                   : outcome::absent};
    };
    for (;;) {
      switch (step_) {
      case step::absent:
        return {outcome::absent};
      case step::seek:
        if (name_.length == 0) {
          // An empty name matches at every candidate, the first non-white
          // byte: what follows is that of any matched name.
          step_ = step::after_name;
          break;
        }
        p = find_name_or_nul(p, end, name_);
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
        if (have < name_.length && !text_ends &&
            ascii_prefix_eq(p, name_.text, have)) {
          return {outcome::more, nullptr, have};
        }
        if (ascii_prefix_eq(p, name_.text, name_.length)) {
          p += name_.length;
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
          return {outcome::found, p};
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
          p = kernels_of_this_processor().find_folded_or_nul(p, '\n', 0, '\0');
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

  name_probe name_; // the module's name
  step step_ = step::seek;
  bool line_clear_ = true; // the text's start begins a line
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

// The walk's first search for a line that may begin with the key `key`,
// which loading runs from `p` while it searches the body for its '}', so that
// a large body is scanned once: it stops at a byte that is the key's first in
// either letter case, a double quote, a '}' or a NUL, and finds the first '}'
// or NUL from there. Where it stops is the one hint that the walk is given at
// its start.
inline candidate_and_close first_key_search(const name_probe &key,
                                            const char *p) {
  return kernels_of_this_processor().find_candidate_and_close(p, key.lower,
                                                              key.case_bit);
}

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
  // `first_candidate` is where first_key_search from `body_begin` stops.
  walk_state(char *body_begin, char *body_end, const name_probe &wanted_key,
             const char *first_candidate)
      : begin(body_begin), end(body_end), key(wanted_key),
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
  char *end;             // the body's terminating NUL
  const name_probe &key; // the lookup's, which outlives the walk
  // Where the last look ahead for a line that begins with the key's first
  // byte stopped: no look is made again before the walk has passed it.
  char *looked_up_to = nullptr;
  bool semicolon_searched = false;
  char *last_semicolon_ = nullptr;
  bool pair_searched = false;
  char *last_pair = nullptr;
  const char *first_candidate_;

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
        const char *hit = next_candidate(entry, key, first_candidate_);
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

#endif // TOLVANE_SEARCH_H
