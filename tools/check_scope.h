// What the detectors of tolvane-check see and give: the places and
// lines of a text, a module and a walk as the detectors meet them, a
// finding, and the table of detectors (detectors.cpp) that check_core.cpp
// runs over the file.
#ifndef TOLVANE_TOOLS_CHECK_SCOPE_H
#define TOLVANE_TOOLS_CHECK_SCOPE_H

#include "apparent.h"
#include "body_keys.h"
#include "check_core.h"
#include "claims.h"
#include "show.h"
#include "tolvane/format.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvane_check {
namespace detail {

using tolvane_format::is_blank;
using tolvane_format::is_white;
using tolvane_rules::entry;
using tolvane_rules::fold_hash;
using tolvane_rules::none;
using tolvane_rules::same_folded;
using tolvane_rules::walk_step;
using tolvane_show::in_message;
using tolvane_show::module_error;

// Strings compared with ASCII letter case folded.
using folded_set =
    std::unordered_set<std::string, fold_hash, tolvane_rules::fold_equal>;

// A lookup's module and key as one string, for a set of them.
inline std::string pair_of(const claim &c) { return c.module + '\0' + c.key; }

// The first bytes of `bytes` for a message, cut to about `limit`, and the
// length of the whole, `size`.
inline std::string shortened(std::string_view bytes, size_t limit,
                             size_t size) {
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
    --cut; // not inside a UTF-8 sequence
  }
  return "'" + in_message(bytes.substr(0, cut)) + "'... (" +
         std::to_string(size) + " bytes)";
}

// `bytes` for a message: shown in single quotes, cut to about `limit`.
inline std::string quoted(std::string_view bytes, size_t limit = 60) {
  if (bytes.size() <= limit) {
    return "'" + in_message(bytes) + "'";
  }
  return shortened(bytes, limit, bytes.size());
}

// A value for a message, as quoted shows it, whose first bytes are `head`
// and whose `more` bytes beyond them are not at hand.
inline std::string quoted_value(std::string_view head, size_t more) {
  return more == 0 ? quoted(head) : shortened(head, 60, head.size() + more);
}

// The bytes [from, to) of `t` in quotes.
inline std::string quoted(std::string_view t, size_t from, size_t to) {
  return quoted(t.substr(from, to - from));
}

// The end of [from, to) of `t` without its white space.
inline size_t trim_end(std::string_view t, size_t from, size_t to) {
  while (to > from && is_white(t[to - 1])) {
    --to;
  }
  return to;
}

// The first byte of [from, to) of `t` that is no blank, or `to`.
inline size_t skip_blanks(std::string_view t, size_t from, size_t to) {
  while (from < to && is_blank(t[from])) {
    ++from;
  }
  return from;
}

// The end of the line at `pos`: its line feed, or `limit`.
inline size_t line_end_of(std::string_view t, size_t pos, size_t limit) {
  const size_t lf = t.substr(0, limit).find('\n', pos);
  return lf == none ? limit : lf;
}

// True when [from, to) of `t` begins, after blanks, as people begin a
// comment: '#', "//" or ';'.
inline bool comment_like(std::string_view t, size_t from, size_t to) {
  from = skip_blanks(t, from, to);
  if (from == to) {
    return false;
  }
  return t[from] == '#' || t[from] == ';' ||
         (t[from] == '/' && from + 1 < to && t[from + 1] == '/');
}

inline bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

inline bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// True when [from, to) of `t` is one word of letters, digits, '_', '-', '.'.
inline bool one_word(std::string_view t, size_t from, size_t to) {
  if (from >= to || !alnum(t[from])) {
    return false;
  }
  for (size_t i = from; i < to; ++i) {
    if (!word_byte(t[i])) {
      return false;
    }
  }
  return true;
}

// The keys of a module's entries, each kept as its span in the text (which
// fits a module index, so 32-bit offsets do) and compared with ASCII letter
// case folded: 8 bytes a slot, so that a module of many short keys costs
// little more than its text.
class key_set {
public:
  explicit key_set(std::string_view t) : t_(t) {}

  // Adds the key [begin, end); returns where the first key equal to it
  // (letter case aside) begins, or none when there was none.
  size_t add(size_t begin, size_t end) {
    if ((count_ + 1) * 10 > slots_.size() * 7) {
      grow();
    }
    const std::string_view key = t_.substr(begin, end - begin);
    const size_t mask = slots_.size() - 1;
    for (size_t i = fold_hash{}(key)&mask;; i = (i + 1) & mask) {
      slot &s = slots_[i];
      if (s.end == 0) {
        s = {uint32_t(begin), uint32_t(end + 1)};
        ++count_;
        return none;
      }
      if (same_folded(t_.substr(s.begin, s.end - 1 - s.begin), key)) {
        return s.begin;
      }
    }
  }

private:
  struct slot {
    uint32_t begin = 0;
    uint32_t end = 0; // behind the key, plus 1; 0 for an empty slot
  };

  void grow() {
    std::vector<slot> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const slot &s : old) {
      if (s.end == 0) {
        continue;
      }
      size_t i = fold_hash{}(t_.substr(s.begin, s.end - 1 - s.begin)) & mask;
      while (slots_[i].end != 0) {
        i = (i + 1) & mask;
      }
      slots_[i] = s;
    }
  }

  std::string_view t_;
  std::vector<slot> slots_;
  size_t count_ = 0;
};

// Line numbers and columns of places, from a count and the last line feed
// kept for every block of the text, so that finding one costs at most a
// block's scan, however long its line.
class line_index {
public:
  explicit line_index(std::string_view t) : t_(t) {
    size_t lines = 1;
    size_t last_feed = 0; // behind the last line feed so far
    for (size_t b = 0; b < t.size(); b += block) {
      counts_.push_back(lines);
      starts_.push_back(last_feed);
      const size_t end = std::min(t.size(), b + block);
      lines += size_t(std::count(t.begin() + std::ptrdiff_t(b),
                                 t.begin() + std::ptrdiff_t(end), '\n'));
      const size_t lf = t.substr(b, end - b).rfind('\n');
      last_feed = lf == none ? last_feed : b + lf + 1;
    }
  }

  // The line (from 1) of `pos`.
  size_t line(size_t pos) const {
    if (counts_.empty()) {
      return 1;
    }
    const size_t b = std::min(pos / block, counts_.size() - 1);
    const size_t end = std::min(pos, t_.size());
    return counts_[b] +
           size_t(std::count(t_.begin() + std::ptrdiff_t(b * block),
                             t_.begin() + std::ptrdiff_t(end), '\n'));
  }

  // The line and column of `pos`, both from 1, the column in bytes.
  place at(size_t pos) const { return {line(pos), pos - line_start(pos) + 1}; }

  // "LINE:COLUMN" of `pos`.
  std::string where(size_t pos) const {
    const place p = at(pos);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  }

private:
  // Behind the last line feed before `pos`, or 0.
  size_t line_start(size_t pos) const {
    const size_t end = std::min(pos, t_.size());
    if (end == 0) {
      return 0;
    }
    const size_t b = std::min((end - 1) / block, counts_.size() - 1);
    for (size_t i = end; i > b * block; --i) {
      if (t_[i - 1] == '\n') {
        return i;
      }
    }
    return starts_[b];
  }

  static constexpr size_t block = 512;
  std::string_view t_;
  std::vector<size_t> counts_;
  std::vector<size_t> starts_; // behind the last line feed before each block
};

// --- Findings and their printing ---------------------------------------------

struct note {
  size_t pos;
  std::string text;
};

struct finding {
  size_t pos;
  std::string message;
  std::vector<note> notes;
  std::vector<claim> claims; // the lookups it speaks of
  size_t end = none;         // its last byte; none: `pos` alone
  std::optional<warning::edit> fix = std::nullopt; // what its advice changes
  bool unseen = false;                             // see warning::unseen
  size_t kind = 0;          // the detector's row, set when emitted
  bool more_claims = false; // see warning::more_claims
};

// --- What the detectors see
// ----------------------------------------------------

// A module as the detectors see it: the header a lookup of its name
// accepts, or without one its first header.
struct module {
  std::string name; // as written in that header
  size_t name_begin = none;
  bool found = false;  // a lookup accepts a header
  size_t brace = none; // the accepted header's '{'
  bool closed = false; // a '}' stands behind that '{'
  size_t close = none; // that '}', where it was looked for

  size_t body_begin() const { return brace + 1; }
  size_t body_end() const { return close; }
  bool has_body() const { return found && closed; }
};

// The '}' that ends the bodies of a region, the outer module there, and the
// first '{' behind that '}'.
struct module_end {
  size_t close = none;
  module m;
  size_t next_brace = none;
  bool in_comment = false; // the '}' stands in a line that reads like a
                           // comment
};

// The first place of a pattern at or after places that mostly grow, each
// found by a search that goes on from the last one while it lies ahead.
class forward_find {
public:
  forward_find(std::string_view t, std::string_view pattern)
      : t_(t), pattern_(pattern) {}

  size_t at(size_t pos) {
    if (from_ == none || pos < from_ || (found_ != none && found_ < pos)) {
      found_ = t_.find(pattern_, pos);
      from_ = pos;
    }
    return found_;
  }

private:
  std::string_view t_;
  std::string_view pattern_;
  size_t from_ = none;
  size_t found_ = none;
};

// The first place in [pos, end) that a test holds for, where the test of a
// place depends on the text and `end` alone: the values of modules nested in
// one body end together, and a detector that searches each value would
// search the rest of the others again; what one search found serves the
// later ones. `scan(pos, limit, end)` gives the first such place in
// [pos, limit), or none.
class search_by_end {
public:
  using scan_fn = std::function<size_t(size_t pos, size_t limit, size_t end)>;
  explicit search_by_end(scan_fn scan) : scan_(std::move(scan)) {}

  size_t first(size_t pos, size_t end) {
    if (end - pos <= alone) {
      return scan_(pos, end, end);
    }
    const auto [at, fresh] = by_end_.try_emplace(end, known{none, none});
    known &k = at->second;
    if (fresh || (k.found != none && k.found < pos)) {
      k = {pos, scan_(pos, end, end)};
    } else if (pos < k.from) {
      const size_t before = scan_(pos, k.from, end);
      k = {pos, before != none ? before : k.found};
    }
    return k.found;
  }

private:
  // A value no longer than this is searched on its own: that costs what
  // reading it costs, and keeps nothing for the many values of a file that
  // end apart. Longer values that end apart lie apart, so they are few.
  static constexpr size_t alone = 256;
  struct known {
    size_t from; // none stands in [from, found)
    size_t found;
  };
  scan_fn scan_;
  std::map<size_t, known> by_end_;
};

// A search_by_end for the first `pattern` that begins in [pos, limit) and
// ends by `end`.
inline search_by_end::scan_fn finds(std::string_view t,
                                    std::string_view pattern) {
  return [t, pattern](size_t pos, size_t limit, size_t end) {
    return t.substr(0, std::min(end, limit + pattern.size() - 1))
        .find(pattern, pos);
  };
}

// The searches of the detectors over values, by what they look for.
struct value_searches {
  explicit value_searches(std::string_view t);
  search_by_end quote_stop;   // quote_runs_on's quote
  search_by_end quoted_words; // inner_quotes' '"' followed by '"'
  search_by_end glued_line;   // glued_words' line feed
  search_by_end line_apart;   // a line without ": " behind a line feed
  search_by_end certificate;  // "-----BEGIN"
  search_by_end colon_line;   // ":\n"
  search_by_end crlf;         // "\r\n"
  std::vector<search_by_end> closing_quotes; // by typographic quote
};

// The lines of a text that hold '=' and look like no comment, each by the
// line feed in front of it, so that every value that runs on to a body's end
// counts the entries it takes in without reading them again: a bit per byte
// and a running count per 64 bytes, built at the first question.
class entry_lines {
public:
  explicit entry_lines(std::string_view t) : t_(t) {}

  // The number of lines whose line feed stands in [from, to) and whose
  // first '=' stands before `to`.
  size_t count(size_t from, size_t to) const;
  // The first line feed in [from, to) in front of a line that holds '='
  // (perhaps only behind `to`), or none.
  size_t next(size_t from, size_t to) const;

private:
  void build() const;
  size_t below(size_t pos) const; // lines whose line feed is before `pos`
  size_t last_before(size_t pos) const;
  size_t equals_of(size_t lf) const; // the line's first '=', or none

  std::string_view t_;
  mutable bool built_ = false;
  mutable std::vector<uint64_t> bits_;
  mutable std::vector<size_t> counts_;
  // Many values end at one body's end: its last line, looked at once.
  mutable size_t asked_ = none;
  mutable size_t last_ = none;
  mutable size_t last_equals_ = none;
};

struct file_scope {
  std::string_view t;
  const loaded &loaded_file;
  const tolvane_rules::module_index &index;
  const line_index &lines;
  resolver &claims;
  const tolvane_apparent::apparent_reading &shown; // what a person sees
  value_searches &searches;
  size_t last_close = none; // the text's last '}'
  // The end of the last region gone through, for the lines behind it.
  module_end previous;
  // For brace_in_value, whose '}' grows from region to region: the first
  // '";' behind it, and whether a ';' follows it on its line.
  mutable forward_find pairs{t, "\";"};
  mutable size_t asked_close = none;
  mutable bool semicolon_behind = false;
  entry_lines entries{t};
  mutable body_keys bodies{t, shown}; // for the claims of a module's warning
  // For header_in_body, asked by every header nested in one body: the
  // first entry's line behind the '}' at `entry_behind_close`.
  mutable size_t entry_behind_close = none;
  mutable std::optional<std::pair<std::string_view, size_t>> entry_behind =
      std::nullopt;
};

// The module numbered `n` in the index, its '}' not looked for.
inline module module_at(const file_scope &f,
                        const tolvane_rules::module_index::found_module &m) {
  module out;
  if (m.name_begin == none) {
    return out;
  }
  out.name = std::string(f.t.substr(m.name_begin, m.name_end - m.name_begin));
  out.name_begin = m.name_begin;
  out.found = m.found;
  if (m.found) {
    out.brace = m.brace;
    out.closed = f.last_close != none && out.brace < f.last_close;
  }
  return out;
}

// True when the '{' at `brace`, which begins its line, ends the header of
// the name that is all of the line above: a '{' alone below a name.
inline bool completes_name_above(std::string_view t, size_t brace) {
  size_t end = brace;
  while (end > 0 && is_white(t[end - 1])) {
    --end;
  }
  if (end == 0) {
    return false;
  }
  const size_t lf = t.rfind('\n', end - 1);
  const size_t begin = lf == none ? 0 : lf + 1;
  return t.substr(begin, end - begin).find('{') == std::string_view::npos;
}

// One module's walk, as the detectors of its steps see it.
struct body_scope {
  const file_scope &file;
  const module &m;
  std::string name;  // quoted for messages
  key_set first_key; // of the entries read so far
  bool last = false; // this step ends the walk
};

// One step of a walk, and its value as pretreatment leaves it.
struct step_scope {
  body_scope &body;
  const walk_step &step;
  bool comment; // the entry's line begins as people begin a comment
  tolvane_rules::pretreated value; // for a step that reads an entry
  size_t first_at = none; // a step that reads an entry: where the first
                          // entry of its key begins, when that is another

  const entry &e() const { return step.e; }
  std::string key() const;
  // True when the value of the step's entry is `v`.
  bool value_is(std::string_view v) const {
    return tolvane_rules::value_is(body.file.t, e().value_begin, e().value_end,
                                   value.value, value.more, v);
  }
  // The end of the entry's line behind the value's terminator.
  size_t rest_begin() const { return e().terminator + (e().closed ? 2 : 1); }
};

using emit_fn = std::function<void(finding)>;

// A header as the detectors of headers see it: what the search makes of
// it, its module, and the '}' behind its '{'.
struct header_scope {
  const tolvane_rules::header_met &h;
  const module &m;
  size_t close; // the first '}' behind the header's '{', or none
  // The accepted header in front whose body this '{' stands in, if any: the
  // outer module of the region.
  const module *outer;
};

// --- The table
// ---------------------------------------------------------------------

using file_detector = void (*)(const file_scope &, const emit_fn &);
using header_detector = void (*)(const file_scope &, const header_scope &,
                                 const emit_fn &);
using line_detector = void (*)(const file_scope &, size_t, size_t,
                               const emit_fn &);
using step_detector = void (*)(step_scope &, const emit_fn &);
using shown_detector = void (*)(const file_scope &,
                                const tolvane_apparent::entry &,
                                const emit_fn &);

struct detector {
  warning_kind kind;
  file_detector on_file = nullptr;
  header_detector on_header = nullptr;
  line_detector on_line = nullptr; // outside every body, and lines without '='
  step_detector on_step = nullptr;
  shown_detector on_shown = nullptr; // each entry the text shows, in order
};

// Every detector, in the order of the checker's table.
const std::vector<detector> &detectors();

// --- What the detectors word their claims and advice with (detectors.cpp)

// The lines in [from, to) of `t` behind the first one that hold '=', named
// by line and key; their number in `count`.
std::string entries_taken_in(const file_scope &f, size_t from, size_t to,
                             size_t &count);
// True when the value of a step ran to the body's end and took in lines
// that hold '='.
bool takes_in_entries(const step_scope &s);
// "the value of 'k' is '...'".
std::string value_is(const step_scope &s);
// `x` with its more_claims set to `more`.
finding with_more(bool more, finding x);
// True when every lookup of the module `name` is no claim of the apparent
// reading or of a module that it does not show: claims beyond claims_kept
// would then change nothing that is printed but the JSON.
bool others_change_nothing(const file_scope &f, std::string_view name);
// "a lookup of 'k' in 'm' gives ...".
std::string lookup_gives(const claim &c);
// The lookup of the module `name` for the first key behind the '{' at
// `brace`; for every key there, read or shown.
claim module_claim(const file_scope &f, std::string_view name, size_t brace);
// With `more`, at most claims_kept of them where every lookup of the module
// is no claim of the apparent reading (the module in doubt) or of a module
// that it does not show, `*more` telling whether there are others.
std::vector<claim> module_claims(const file_scope &f, std::string_view name,
                                 size_t brace, bool *more = nullptr);
// The key of the first entry that a lookup would read in the text [begin,
// end) as a body; "" when it reads none.
std::string first_key(std::string_view t, size_t begin, size_t end);
// The lookup of `key` in the module of the walk, and of the step's key.
claim key_claim(const step_scope &s, std::string_view key);
claim entry_claim(const step_scope &s);
// The key of the first line of [from, to) of `t` behind the first one that
// holds '=' and does not read like a comment, and where that line's entry
// begins; none when no such line is there.
std::optional<std::pair<std::string_view, size_t>>
entry_line_after(std::string_view t, size_t from, size_t to);
// The lookup in the walk's module of the key of the first line in [from,
// to) behind the first one that holds '='; where it begins in `at`.
std::optional<claim> taken_in_claim(const step_scope &s, size_t from, size_t to,
                                    size_t *at = nullptr);
// The comment, and the entry with its key at `pos`, that the text shows.
tolvane_apparent::ref<tolvane_apparent::comment> comment_at(const file_scope &f,
                                                            size_t pos);
tolvane_apparent::ref<tolvane_apparent::entry>
shown_entry_at(const file_scope &f, size_t pos);
// True when both readings of the entry at `begin`, with `fix` applied,
// give what the text then shows for each of `keys`, and a lookup of each in
// `module` reads no earlier entry of it.
bool fix_holds(const file_scope &f, std::string_view module, size_t begin,
               const warning::edit &fix, const std::vector<std::string> &keys);
// The entry that the text shows at `pos` in `module` written so that a
// lookup reads the value the text shows (its backslashes as '/' with
// `slashes`), where both readings then agree.
std::optional<warning::edit> entry_fix(const file_scope &f, size_t pos,
                                       std::string_view module,
                                       bool slashes = false);
// Advice from `fix`, else `otherwise`.
std::string advice(const file_scope &f, const std::optional<warning::edit> &fix,
                   const std::string &otherwise);

// --- The detectors over the file and at each header (file_detectors.cpp)

void byte_order_mark(const file_scope &f, const emit_fn &emit);
void utf16(const file_scope &f, const emit_fn &emit);
void nul_byte(const file_scope &f, const emit_fn &emit);
void hidden_header(const file_scope &f, const header_scope &s,
                   const emit_fn &emit);
void duplicate_module(const file_scope &f, const header_scope &s,
                      const emit_fn &emit);
void no_closing_brace(const file_scope &f, const header_scope &s,
                      const emit_fn &emit);
void header_in_body(const file_scope &f, const header_scope &s,
                    const emit_fn &emit);
void assigned_header(const file_scope &f, const header_scope &s,
                     const emit_fn &emit);
void labelled_header(const file_scope &f, const header_scope &s,
                     const emit_fn &emit);

// --- The detectors at each line outside every body (line_detectors.cpp)

void brace_opens_nothing(const file_scope &f, size_t from, size_t to,
                         const emit_fn &emit);
void outside_module(const file_scope &f, size_t from, size_t to,
                    const emit_fn &emit);

// --- The detectors at each step and over the two readings
// (step_detectors.cpp, value_detectors.cpp, shown_detectors.cpp)

void duplicate_key(step_scope &s, const emit_fn &emit);
void after_terminator(step_scope &s, const emit_fn &emit);
void semicolon_in_value(step_scope &s, const emit_fn &emit);
void semicolon_on_later_line(step_scope &s, const emit_fn &emit);
void unclosed_quote(step_scope &s, const emit_fn &emit);
void quote_runs_on(step_scope &s, const emit_fn &emit);
void brace_in_value_detector(step_scope &s, const emit_fn &emit);
void no_terminator(step_scope &s, const emit_fn &emit);
void nul_escape(step_scope &s, const emit_fn &emit);
void escape_sequence(step_scope &s, const emit_fn &emit);
void carriage_return(step_scope &s, const emit_fn &emit);
void trailing_blanks(step_scope &s, const emit_fn &emit);
void backslash_pairs(step_scope &s, const emit_fn &emit);
void single_quotes(step_scope &s, const emit_fn &emit);
void inner_quotes(step_scope &s, const emit_fn &emit);
void typographic_quotes(step_scope &s, const emit_fn &emit);
void glued_words(step_scope &s, const emit_fn &emit);
void no_equals(step_scope &s, const emit_fn &emit);
void name_without_brace(step_scope &s, const emit_fn &emit);
void looks_otherwise(const file_scope &f, const tolvane_apparent::entry &e,
                     const emit_fn &emit);
void looks_otherwise_step(step_scope &s, const emit_fn &emit);

// True when the '}' that ended a value run to the body's end stands inside
// what looks like that value.
bool brace_in_value(std::string_view t, const entry &e, size_t close);

} // namespace detail
} // namespace tolvane_check

#endif
