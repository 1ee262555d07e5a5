// The module search over the windows in which a file arrives: module_search
// keeps its place across them, so that a window's edge changes no result;
// next_candidate, which the entry walk shares, finds the next line that may
// begin with a name. Every text it scans ends in a NUL followed by
// `scan_padding` bytes; it runs the kernels of kernel_table.h chosen for the
// process.
#ifndef TOLVANE_SEARCH_H
#define TOLVANE_SEARCH_H

#include <cstddef>
#include <cstring>

#include "tolvane/kernel_table.h"
#include "tolvane/scan.h"

namespace {

// First byte at or after `p` that is a NUL or equals `first`, in either
// letter case when it is a letter, or with `with_stop` equals `stop`. Reads
// whole blocks of 64 bytes, so the text must be followed by `scan_padding`
// bytes: a block starts at the NUL at the latest.
template <bool with_stop = false>
const char *find_first_or_nul(const char *p, char first, char stop = '\0') {
  const char lower = fold(first);
  const char case_bit = case_bit_of(lower);
  const kernel_table &kernels = kernels_of_this_processor();
  return (with_stop ? kernels.find_folded_or_stop_or_nul
                    : kernels.find_folded_or_nul)(p, lower, case_bit, stop);
}

// The first byte at or after `p` that is a NUL or may begin `name` (its
// first and last bytes match, in either letter case), of `length` bytes; no
// byte before it begins the name. `end` is a NUL followed by `scan_padding`
// bytes, at or behind `p`. Near `end`, where the last byte would lie behind
// it, the first byte alone decides.
inline const char *find_name_or_nul(const char *p, const char *end,
                                    const char *name, size_t length) {
  if (length > 1) {
    const char lower = fold(name[0]);
    const char last = fold(name[length - 1]);
    p = kernels_of_this_processor().find_folded_pair_or_nul(
        p, end, length - 1, lower, case_bit_of(lower), last, case_bit_of(last));
    if (size_t(end - p) >= length - 1) {
      return p;
    }
  }
  return find_first_or_nul(p, name[0]);
}

// The first header candidate at or after `pos` (the text's start or a line
// feed) whose first byte is `first` in either letter case, or null when the
// text ends before one. Candidates with other first bytes cannot match a name
// beginning with `first` and are passed without a look. With `or_quote`, the
// first double quote if it comes before the candidate; `pos` may then also
// be an entry's start. `known`, when not null, is what the search for
// `first` (and the quote) from the text's start finds, so that a search from
// at or before it need not run.
template <bool or_quote = false>
const char *next_candidate(const char *pos, char first,
                           const char *known = nullptr) {
  for (const char *from = pos;;) {
    const char *hit = known != nullptr && from <= known
                          ? known
                          : find_first_or_nul<or_quote>(from, first, '"');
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
          // An empty name matches at every candidate, the first non-white
          // byte: what follows is that of any matched name.
          step_ = step::after_name;
          break;
        }
        p = find_name_or_nul(p, end, name_, len_);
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

} // namespace

#endif // TOLVANE_SEARCH_H
