// tolvane-check's reports. Every warning is one detector, registered in the
// table at the end with its name and description. Detectors run at one of
// three places: once over the headers of the file, at each step of a
// lookup's walk through a module body, or at each line outside every body.
// The diagnostics go through the file in order (the text outside the
// bodies, each body along the walk of its outermost module) and print each
// finding as soon as nothing can come before it.

#include "check_core.h"

#include "tolvane/format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <queue>
#include <utility>

namespace tolvane_check {
namespace {

using tolvane_format::is_blank;
using tolvane_format::is_white;
using tolvane_rules::entry;
using tolvane_rules::fold_hash;
using tolvane_rules::none;
using tolvane_rules::same_folded;
using tolvane_rules::walk_step;
using tolvane_show::module_error;

// `bytes` for a message: shown in single quotes, cut to about `limit`.
std::string quoted(std::string_view bytes, size_t limit = 60) {
  if (bytes.size() <= limit) {
    return "'" + display(bytes) + "'";
  }
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
    --cut; // not inside a UTF-8 sequence
  }
  return "'" + display(bytes.substr(0, cut)) + "'... (" +
         std::to_string(bytes.size()) + " bytes)";
}

// The bytes [from, to) of `t` in quotes.
std::string quoted(std::string_view t, size_t from, size_t to) {
  return quoted(t.substr(from, to - from));
}

// The end of [from, to) of `t` without its white space.
size_t trim_end(std::string_view t, size_t from, size_t to) {
  while (to > from && is_white(t[to - 1])) {
    --to;
  }
  return to;
}

// The first byte of [from, to) of `t` that is no blank, or `to`.
size_t skip_blanks(std::string_view t, size_t from, size_t to) {
  while (from < to && is_blank(t[from])) {
    ++from;
  }
  return from;
}

// The end of the line at `pos`: its line feed, or `limit`.
size_t line_end_of(std::string_view t, size_t pos, size_t limit) {
  const size_t lf = t.substr(0, limit).find('\n', pos);
  return lf == none ? limit : lf;
}

// True when [from, to) of `t` begins, after blanks, as people begin a
// comment: '#', "//" or ';'.
bool comment_like(std::string_view t, size_t from, size_t to) {
  from = skip_blanks(t, from, to);
  if (from == to) {
    return false;
  }
  return t[from] == '#' || t[from] == ';' ||
         (t[from] == '/' && from + 1 < to && t[from + 1] == '/');
}

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// True when [from, to) of `t` is one word of letters, digits, '_', '-', '.'.
bool one_word(std::string_view t, size_t from, size_t to) {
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

  // "LINE:COLUMN" of `pos`, both from 1, the column in bytes.
  std::string where(size_t pos) const {
    return std::to_string(line(pos)) + ":" +
           std::to_string(pos - line_start(pos) + 1);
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
  size_t kind = 0; // the detector's row, set when emitted
};

// Prints findings in the order of their places: a finding waits until
// `release(pos)` says that nothing before `pos` can come any more. Before
// it prints, it has `ahead` (when set) hand it the findings of the file's
// detectors up to `pos`.
class printer {
public:
  printer(const std::string &file_name, const line_index &lines,
          const sink &out)
      : file_name_(file_name), lines_(lines), out_(out) {}

  // A finding of a walk or a line. Among equal places, findings come by
  // `rank`, then in the order they were added.
  void add(finding f, size_t rank = 0) {
    const size_t order = sequence_++;
    waiting_.push({std::move(f), true, rank, order});
  }

  // A finding of a detector over the file's headers or the whole file,
  // whose row is set: among equal places, these come first, by their row.
  void add_first(finding f) {
    const size_t order = f.kind;
    waiting_.push({std::move(f), false, 0, order});
  }

  void set_ahead(std::function<void(size_t)> ahead) {
    ahead_ = std::move(ahead);
  }

  // Prints every finding before `pos`.
  void release(size_t pos) {
    if (ahead_) {
      ahead_(pos);
    }
    while (!waiting_.empty() && waiting_.top().f.pos < pos) {
      print(waiting_.top().f);
      waiting_.pop();
    }
  }

  void release_all() { release(none); }

  size_t printed() const { return printed_; }

private:
  struct entry_t {
    finding f;
    bool later_class; // added by a walk or a line: behind the file's own
    size_t rank;
    size_t order;
  };
  struct later {
    bool operator()(const entry_t &a, const entry_t &b) const {
      if (a.f.pos != b.f.pos) {
        return a.f.pos > b.f.pos;
      }
      if (a.later_class != b.later_class) {
        return a.later_class;
      }
      if (a.rank != b.rank) {
        return a.rank > b.rank;
      }
      return a.order > b.order;
    }
  };

  void print(const finding &f);

  const std::string &file_name_;
  const line_index &lines_;
  const sink &out_;
  std::priority_queue<entry_t, std::vector<entry_t>, later> waiting_;
  std::function<void(size_t)> ahead_;
  size_t sequence_ = 0;
  size_t printed_ = 0;
  // The rows printed at `last_pos_`: a place inside two modules' bodies is
  // met by both walks, and each thing is said once.
  size_t last_pos_ = none;
  std::vector<size_t> kinds_at_last_;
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

struct file_scope {
  std::string_view t;
  const loaded &loaded_file;
  const tolvane_rules::module_index &index;
  const line_index &lines;
  size_t last_close = none; // the text's last '}'
  // The end of the last region gone through, for the lines behind it.
  module_end previous;
  // For brace_in_value, whose '}' grows from region to region: the first
  // '";' behind it, and whether a ';' follows it on its line.
  mutable forward_find pairs{t, "\";"};
  mutable size_t asked_close = none;
  mutable bool semicolon_behind = false;
};

// The module numbered `n` in the index, its '}' not looked for.
module module_at(const file_scope &f,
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

// The module of `name` (letter case aside); name_begin is none without one.
module module_named(const file_scope &f, std::string_view name) {
  return module_at(f, f.index.find(name));
}

// True when the '{' at `brace`, which begins its line, ends the header of
// the name that is all of the line above: a '{' alone below a name.
bool completes_name_above(std::string_view t, size_t brace) {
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

  const entry &e() const { return step.e; }
  std::string key() const;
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

std::string step_scope::key() const {
  return quoted(body.file.t, e().begin, e().key_end);
}

// The lines in [from, to) of `t` behind the first one that hold '=', named
// by line and key; their number in `count`.
std::string entries_taken_in(const file_scope &f, size_t from, size_t to,
                             size_t &count) {
  const std::string_view t = f.t;
  std::string items;
  count = 0;
  size_t lf = t.substr(0, to).find('\n', from);
  while (lf != none) {
    const size_t p = skip_blanks(t, lf + 1, to);
    const size_t end = line_end_of(t, p, to);
    const size_t eq = t.substr(0, end).find('=', p);
    if (eq != none && p < end && !comment_like(t, p, end)) {
      if (count < 5) {
        size_t key_end = eq;
        while (key_end > p && is_blank(t[key_end - 1])) {
          --key_end;
        }
        items += (count > 0 ? ", " : "") + std::to_string(f.lines.line(p)) +
                 " (" + quoted(t, p, key_end) + ")";
      }
      ++count;
    }
    lf = end < to ? end : none;
  }
  if (count > 5) {
    items += " and " + std::to_string(count - 5) + " more";
  }
  return (count == 1 ? "the entry on line " : "the entries on lines ") + items;
}

// True when the value of a step ran to the body's end and took in lines
// that hold '=': no-terminator or unclosed-quote speaks for it then.
bool takes_in_entries(const step_scope &s) {
  if (s.e().terminator != none) {
    return false;
  }
  size_t count = 0;
  entries_taken_in(s.body.file, s.e().value_begin, s.e().value_end, count);
  return count > 0;
}

// "the value of 'k' is '...'".
std::string value_is(const step_scope &s) {
  return "the value of " + s.key() + " is " + quoted(s.value.value);
}

// --- Detectors over the whole file
// ---------------------------------------------

void byte_order_mark(const file_scope &f, const emit_fn &emit) {
  const std::string_view t = f.t;
  if (t.substr(0, 3) != "\xEF\xBB\xBF" || t.size() == 3 || is_white(t[3])) {
    return;
  }
  const size_t end = line_end_of(t, 0, t.size());
  const size_t brace = t.substr(0, end).find('{');
  std::string what = "the first line begins with it";
  if (brace != none) {
    const std::string name(t.substr(3, trim_end(t, 3, brace) - 3));
    const module other = module_named(f, name);
    what =
        "the first module's name is the mark followed by " + quoted(name) +
        ", so a lookup of " + quoted(name) +
        (other.has_body() ? " reads the header on line " +
                                std::to_string(f.lines.line(other.name_begin))
                          : " gives " + module_error());
  }
  emit({0,
        "the file begins with a byte-order mark (EF BB BF), which a "
        "lookup reads as text: " +
            what + "; save the file as UTF-8 without a byte-order mark",
        {}});
}

// A NUL among the first bytes, or a mark of UTF-16 in front.
bool looks_utf16(const loaded &file) {
  const std::string_view b(file.bytes);
  if (b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF") {
    return true;
  }
  // ASCII text in UTF-16: every other byte of the first ones is a NUL.
  const auto nul_at = [&](size_t i) { return b[i] == '\0'; };
  return b.size() >= 4 &&
         ((!nul_at(0) && nul_at(1) && !nul_at(2) && nul_at(3)) ||
          (nul_at(0) && !nul_at(1) && nul_at(2) && !nul_at(3)));
}

void utf16(const file_scope &f, const emit_fn &emit) {
  if (looks_utf16(f.loaded_file)) {
    emit({0,
          "the file looks like UTF-16 (a byte-order mark of UTF-16 or a "
          "NUL among its first bytes): a lookup reads it as bytes and "
          "finds no module; save it as UTF-8",
          {}});
  }
}

void nul_byte(const file_scope &f, const emit_fn &emit) {
  if (f.loaded_file.ended_by_nul && !looks_utf16(f.loaded_file)) {
    emit({f.t.size(),
          "a NUL byte ends the text here: nothing behind it is read",
          {}});
  }
}

// --- Detectors at each header
// -------------------------------------------------

void hidden_header(const file_scope &f, const header_scope &s,
                   const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::hidden) {
    return;
  }
  const std::string name = quoted(s.m.name);
  std::string message = "this line holds only the name ";
  message += name;
  message += ", and the next line does not begin with '{': a lookup of ";
  message += name;
  message += " passes over the header on line ";
  message += std::to_string(f.lines.line(s.h.name_begin));
  if (s.m.found) {
    message += " and reads the one on line " +
               std::to_string(f.lines.line(s.m.name_begin));
  } else {
    message += " and gives " + module_error();
  }
  emit({s.h.hidden_by,
        message + "; put the '{' on the name's line",
        {{s.h.name_begin, "the header that is passed over"}}});
}

void duplicate_module(const file_scope &f, const header_scope &s,
                      const emit_fn &emit) {
  // A line of '{' alone completes the header above it.
  if (s.h.status != tolvane_rules::header_met::second ||
      (s.m.name.empty() && completes_name_above(f.t, s.h.brace))) {
    return;
  }
  const std::string_view written =
      f.t.substr(s.h.name_begin, s.h.name_end - s.h.name_begin);
  emit({s.h.name_begin,
        "a second header of module " + quoted(s.m.name) +
            (written != s.m.name ? " (letter case aside)" : "") +
            ": a lookup reads only the first, and never this one",
        {{s.m.name_begin, "the first header of " + quoted(s.m.name)}}});
}

void no_closing_brace(const file_scope &, const header_scope &s,
                      const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted || s.close != none) {
    return;
  }
  emit({s.m.name_begin,
        "no '}' stands anywhere behind the '{' of module " + quoted(s.m.name) +
            ": every lookup of it gives " + module_error(),
        {{s.m.brace, "the '{' that is never closed"}}});
}

void header_in_body(const file_scope &f, const header_scope &s,
                    const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted || s.close == none ||
      s.outer == nullptr) {
    return;
  }
  // A header line holding '=' reads as an entry of the outer body, and the
  // '{' of a header on the line above is no header of its own.
  if (s.m.name.find('=') != std::string::npos ||
      (s.m.name.empty() && completes_name_above(f.t, s.m.brace))) {
    return;
  }
  emit({s.m.name_begin,
        "a lookup of module " + quoted(s.m.name) +
            " accepts this line as its header, inside the body of " +
            quoted(s.outer->name) + ": both end at the '}' on line " +
            std::to_string(f.lines.line(s.close)),
        {{s.outer->name_begin,
          "the module " + quoted(s.outer->name) + " begins here"}}});
}

// --- Detectors at each line outside every body, and at lines without '='
// ------

// The line above `pos`, without its blanks and white space at its end, as
// [begin, end); empty when none stands above.
std::pair<size_t, size_t> line_above(std::string_view t, size_t pos) {
  size_t end = pos;
  while (end > 0 && is_white(t[end - 1])) {
    --end;
  }
  if (end == 0) {
    return {0, 0};
  }
  const size_t lf = t.rfind('\n', end - 1);
  return {skip_blanks(t, lf == none ? 0 : lf + 1, end), end};
}

// What a lookup of `name` gives, for a message.
std::string lookup_of(const file_scope &f, const std::string &name) {
  const module other = module_named(f, name);
  return "a lookup of " + quoted(name) +
         (other.has_body() ? " reads the module on line " +
                                 std::to_string(f.lines.line(other.name_begin))
                           : " gives " + module_error());
}

// The '{' at `brace` begins its line, and the line above, [above,
// above_end), is no name alone that it completes, or reads like a comment.
void brace_begins_line(const file_scope &f, size_t brace, size_t above,
                       size_t above_end, const emit_fn &emit) {
  const std::string_view t = f.t;
  if (!comment_like(t, above, above_end)) {
    emit({brace,
          "this '{' opens no module that a lookup by name finds: the line "
          "above, " +
              quoted(t, above, above_end) +
              ", is no module name: a header is a name, then only white space "
              "and '{'",
          {}});
    return;
  }
  std::string lead = "this '{' opens no module that a lookup by name finds";
  std::string why = "the line above reads like a comment, but the format has "
                    "no comments: " +
                    quoted(t, above, above_end) +
                    " is the name of the module it opens";
  // The name that the writer meant, on the line above the comment.
  const auto [meant_begin, meant_end] = line_above(t, above);
  if (meant_end > meant_begin && one_word(t, meant_begin, meant_end)) {
    const std::string meant(t.substr(meant_begin, meant_end - meant_begin));
    lead = "this '{' opens no module " + quoted(meant);
    why += ", and " + lookup_of(f, meant);
  }
  emit({brace, lead + ": " + why, {}});
}

// The name [begin, name_end) in front of the '{' at `brace` (on its line, or
// the line above when `below`) holds a comment behind a word, or stands
// behind other text ending in '}' or ';'.
void name_behind_text(const file_scope &f, size_t brace, size_t begin,
                      size_t name_end, bool below, const emit_fn &emit) {
  const std::string_view t = f.t;
  size_t word = name_end;
  while (word > begin && word_byte(t[word - 1])) {
    --word;
  }
  const std::string_view before = t.substr(begin, word - begin);
  const bool text_before = word > begin && word < name_end &&
                           before.find_first_of("};") != std::string_view::npos;
  size_t first_end = begin;
  while (first_end < name_end && word_byte(t[first_end])) {
    ++first_end;
  }
  const size_t marker = skip_blanks(t, first_end, name_end);
  const bool comment_behind = first_end > begin && marker > first_end &&
                              comment_like(t, marker, name_end);
  if (!text_before && !comment_behind) {
    return;
  }
  const std::string meant(text_before ? t.substr(word, name_end - word)
                                      : t.substr(begin, first_end - begin));
  emit({brace,
        "this '{' opens no module " + quoted(meant) +
            (below ? ": the name before it is all the text of the line "
                     "above, "
                   : ": the name before it is all the text from the start "
                     "of its line, ") +
            quoted(t, begin, name_end) + ", so " + lookup_of(f, meant) +
            (comment_behind ? "; the format has no comments"
                            : "; put the name at the start of a line of its "
                              "own"),
        {}});
}

// A line [from, to) whose '{' opens no module that its writer can look up.
void brace_opens_nothing(const file_scope &f, size_t from, size_t to,
                         const emit_fn &emit) {
  const std::string_view t = f.t;
  const size_t begin = skip_blanks(t, from, to);
  const size_t brace = t.substr(0, to).find('{', begin);
  if (brace == none || comment_like(t, begin, to) ||
      t.substr(begin, to - begin).find('=') != std::string_view::npos) {
    return;
  }
  if (brace != begin) {
    name_behind_text(f, brace, begin, trim_end(t, begin, brace), false, emit);
    return;
  }
  const auto [above, above_end] = line_above(t, begin);
  if (above_end == 0) {
    return;
  }
  const bool taken = completes_name_above(t, brace);
  if (!taken || comment_like(t, above, above_end)) {
    brace_begins_line(f, brace, above, above_end, emit);
  } else {
    name_behind_text(f, brace, above, above_end, true, emit);
  }
}

// A line outside every body that a lookup would read as an entry.
void outside_module(const file_scope &f, size_t from, size_t to,
                    const emit_fn &emit) {
  const std::string_view t = f.t;
  const size_t eq = t.substr(0, to).find('=', from);
  if (eq == none || t.substr(0, to).find(';', eq) == none ||
      comment_like(t, from, to)) {
    return;
  }
  size_t p = from;
  while (p < to && (is_white(t[p]) || t[p] == '}')) {
    ++p;
  }
  finding out{p,
              "this line stands outside every module body that a lookup can "
              "open: no lookup reads it",
              {}};
  // Directly behind a module's end: point at the '}' that ended it. The
  // lines outside every body come in order, behind the last region's end.
  if (f.previous.close != none && f.previous.close <= p) {
    const size_t close = f.previous.close;
    const module *m = &f.previous.m;
    if (f.previous.next_brace > p) {
      const bool comment = f.previous.in_comment;
      out.notes.push_back(
          {close, "the module " + quoted(m->name) + " ends at this '}'" +
                      (comment ? ", which stands in a line that reads like a "
                                 "comment: the format has no comments"
                               : "")});
    }
  }
  emit(std::move(out));
}

// --- Detectors at each step of a walk
// --------------------------------------------

void duplicate_key(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const std::string_view key =
      t.substr(s.e().begin, s.e().key_end - s.e().begin);
  const size_t first_at = s.body.first_key.add(s.e().begin, s.e().key_end);
  if (first_at == none || s.comment) {
    return;
  }
  const std::string_view first = t.substr(first_at, key.size());
  emit({s.e().begin,
        "the key " + s.key() + " is already in module " + s.body.name +
            (first != key ? " (letter case aside)" : "") +
            ": a lookup returns the first entry with it, never this one",
        {{first_at, "the first entry with this key"}}});
}

void after_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t rest = s.rest_begin();
  const size_t end = line_end_of(t, rest, s.body.m.close);
  const size_t p = skip_blanks(t, rest, end);
  if (p >= end || comment_like(t, p, end) ||
      t.substr(p, end - p).find('=') == std::string_view::npos) {
    return;
  }
  const bool apart = p > rest; // a blank behind the ';': a new entry
  emit({p,
        value_is(s) + "; the text behind it on this line, " +
            quoted(t, p, trim_end(t, p, end)) +
            ", is not read by any lookup: " +
            (apart ? "put it on a line of its own"
                   : "quote the value to keep it whole"),
        {{s.e().terminator, "the value ends here"}}});
}

void semicolon_in_value(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none ||
      s.e().quoted || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t rest = s.rest_begin();
  const size_t end = line_end_of(t, rest, s.body.m.close);
  const size_t last = trim_end(t, rest, end);
  const size_t p = skip_blanks(t, rest, end);
  if (p >= last || t[last - 1] != ';' || comment_like(t, p, end) ||
      t.substr(p, last - p).find('=') != std::string_view::npos) {
    return;
  }
  emit({s.e().terminator,
        "the value of " + s.key() +
            " ends at this ';', and the rest of the "
            "line, " +
            quoted(t, rest, last) + ", is not read: " + value_is(s) +
            "; quote the value (" + s.key().substr(1, s.key().size() - 2) +
            " = \"...\";) to keep the ';' in it",
        {}});
}

// The advice for a value whose line lacks its ';'.
std::string missing_semicolon_advice(const step_scope &s) {
  const std::string_view t = s.body.file.t;
  const size_t close = s.body.m.close;
  const size_t line_end = s.e().line_end;
  if (line_end < close) {
    const size_t next = skip_blanks(t, line_end + 1, close);
    const size_t next_end = line_end_of(t, next, close);
    const size_t eq = t.substr(0, next_end).find('=', next);
    if (eq != none && !comment_like(t, next, next_end)) {
      return "add ';' at the end of line " + std::to_string(s.e().line);
    }
  }
  return "quote the value to let it span lines";
}

void semicolon_on_later_line(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::skipped || s.e().quoted || s.comment) {
    return;
  }
  emit({s.e().begin,
        "the value of " + s.key() +
            " has no ';' on its line; its first ';' "
            "stands on line " +
            std::to_string(s.body.file.lines.line(s.step.semicolon)) +
            ", so a lookup skips the entry and a lookup of " + s.key() +
            " cannot find it: " + missing_semicolon_advice(s),
        {{s.step.semicolon, "the first ';' behind the value"}}});
}

// True when the '}' that ended a value run to the body's end stands inside
// what looks like that value.
bool brace_in_value(std::string_view t, const entry &e, size_t close) {
  if (e.quoted) {
    return t.find("\";", close + 1) != none;
  }
  const size_t lf = t.find('\n', close);
  return t.substr(0, lf).find(';', close) != none;
}

bool brace_in_value(const step_scope &s) {
  const file_scope &f = s.body.file;
  const size_t close = s.body.m.close;
  if (s.e().quoted) {
    return f.pairs.at(close + 1) != none;
  }
  if (close != f.asked_close) {
    f.asked_close = close;
    f.semicolon_behind = brace_in_value(f.t, s.e(), close);
  }
  return f.semicolon_behind;
}

void unclosed_quote(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (!e.quoted || e.closed) {
    return;
  }
  const size_t quote = e.value_begin - 1;
  const size_t close = s.body.m.close;
  if (s.step.kind == walk_step::skipped && !s.comment) {
    emit({quote,
          "the quoted value of " + s.key() +
              " has no closing '\";' behind it, and its first ';' stands on "
              "line " +
              std::to_string(s.body.file.lines.line(s.step.semicolon)) +
              ": a lookup skips the entry and a lookup of " + s.key() +
              " cannot find it; end the value with '\";'",
          {{s.step.semicolon, "the first ';' behind the value"}}});
  } else if (s.step.kind == walk_step::read && e.terminator != none &&
             !s.comment) {
    emit({quote,
          "the quoted value of " + s.key() +
              " has no closing '\";' behind it: it ends at the first ';', "
              "and " +
              value_is(s),
          {{e.value_end, "the value ends here"}}});
  } else if (s.step.kind == walk_step::read && e.terminator == none &&
             !brace_in_value(s)) {
    size_t count = 0;
    entries_taken_in(s.body.file, e.value_begin, e.value_end, count);
    if (s.comment && count == 0) {
      return; // it changes no lookup
    }
    emit({quote,
          "the quoted value of " + s.key() +
              " has no closing '\";' and no ';' behind it: it runs to the "
              "end of the module's body on line " +
              std::to_string(s.body.file.lines.line(close)) + ", and " +
              value_is(s),
          {{close, "the body ends here"}}});
  }
}

void quote_runs_on(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || !e.closed) {
    return;
  }
  const std::string_view t = s.body.file.t;
  size_t end = 0;            // the end of the line of the quote at hand
  size_t last_semicolon = 0; // the last ';' on that line, or none
  for (size_t p = t.substr(0, e.value_end).find('"', e.value_begin); p != none;
       p = t.substr(0, e.value_end).find('"', p + 1)) {
    if (p >= end) {
      end = line_end_of(t, p + 1, e.value_end);
      last_semicolon = t.substr(0, end).rfind(';');
    }
    // Text behind the quote that ends like an entry, before the value ends.
    const bool semicolon_behind =
        end < e.value_end && last_semicolon != none && last_semicolon > p;
    size_t q = p + 1;
    while (q < end && (is_blank(t[q]) || t[q] == '\r')) {
      ++q;
    }
    const bool line_ends = q == end && end < e.value_end;
    if (!semicolon_behind && !line_ends) {
      continue;
    }
    size_t count = 0;
    const std::string taken =
        entries_taken_in(s.body.file, p, e.value_end, count);
    if ((s.comment || !semicolon_behind) && count == 0) {
      return;
    }
    emit({p,
          "this '\"' does not end the value of " + s.key() +
              ", since no ';' follows it directly: the value runs on to the "
              "'\";' on line " +
              std::to_string(s.body.file.lines.line(e.value_end)) +
              (count > 0 ? " and takes in " + taken : std::string()) +
              ", and " + value_is(s),
          {{e.value_end, "the value ends here"}}});
    return;
  }
}

void brace_in_value_detector(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator != none ||
      !brace_in_value(s)) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t close = s.body.m.close;
  std::string comment;
  const size_t lf = close == 0 ? none : t.rfind('\n', close - 1);
  if (comment_like(t, lf == none ? 0 : lf + 1, close)) {
    comment = " (in a line that reads like a comment: the format has no "
              "comments)";
  }
  emit({close,
        "the module " + s.body.name + " ends here" + comment +
            ", inside the value of " + s.key() + ": " + value_is(s) +
            ", and what follows belongs to no module",
        {{s.body.m.name_begin, "the module " + s.body.name + " begins here"}}});
}

void no_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator != none ||
      s.e().quoted) {
    return;
  }
  size_t count = 0;
  const std::string taken =
      entries_taken_in(s.body.file, s.e().value_begin, s.e().value_end, count);
  if (count == 0 || brace_in_value(s)) {
    return;
  }
  emit({s.e().begin,
        "the value of " + s.key() +
            " has no ';' behind it: it runs to the end of the body and "
            "takes in " +
            taken + ", which a lookup cannot find; " + value_is(s) +
            ": add ';' at the end of line " + std::to_string(s.e().line),
        {{s.body.m.close, "the body ends here"}}});
}

void nul_escape(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.value.nul_at == none) {
    return;
  }
  emit({s.value.nul_at,
        "'\\0' ends the value of " + s.key() + " here: " + value_is(s),
        {}});
}

const char *byte_name(char byte) {
  switch (byte) {
  case '\a':
    return "an alert (bell) byte, 0x07";
  case '\b':
    return "a backspace, 0x08";
  case '\v':
    return "a vertical tab, 0x0b";
  case '\f':
    return "a form feed, 0x0c";
  case '\n':
    return "a line feed";
  case '\r':
    return "a carriage return";
  case '\t':
    return "a tab";
  default:
    return "a NUL";
  }
}

void escape_sequence(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  // A backslash that stays text, or a Windows path (a drive or a share).
  const std::string_view raw =
      t.substr(s.e().value_begin, s.e().value_end - s.e().value_begin);
  const bool backslash_stays =
      s.value.value.find('\\') != std::string::npos ||
      (raw.size() > 2 && alnum(raw[0]) && raw[1] == ':' && raw[2] == '\\') ||
      raw.substr(0, 2) == "\\\\";
  size_t surprises = 0;
  const tolvane_rules::pretreated::conversion *first = nullptr;
  const auto consider = [&](const tolvane_rules::pretreated::conversion &c,
                            size_t count) {
    surprises += count;
    if (count > 0 && (first == nullptr || c.backslash < first->backslash)) {
      first = &c;
    }
  };
  for (int r = 0; r + 1 < tolvane_format::escape_rows; ++r) {
    const char byte = tolvane_format::escape_table[r].byte;
    const bool control =
        byte == '\a' || byte == '\b' || byte == '\v' || byte == '\f';
    if (control || backslash_stays) {
      consider(s.value.first[r], s.value.count[r]);
    } else {
      consider(s.value.first_joined[r], s.value.joined[r]);
    }
  }
  if (first == nullptr) {
    return;
  }
  const std::string letter(1, t[first->letter]);
  std::string how = "'\\" + letter + "'";
  if (first->letter > first->backslash + 1) {
    how = "the backslash at the end of this line and the '" + letter +
          "' that begins line " +
          std::to_string(s.body.file.lines.line(first->letter)) + " form '\\" +
          letter + "' once the lines are joined, which";
  }
  std::string more;
  if (surprises > 1) {
    more = " (and " + std::to_string(surprises - 1) +
           (surprises == 2 ? " more such sequence" : " more such sequences") +
           " in this value)";
  }
  emit(
      {first->backslash,
       how + " in the value of " + s.key() + " becomes " +
           byte_name(tolvane_format::escape_table[tolvane_format::escape_row_of(
                                                      t[first->letter])]
                         .byte) +
           more + ", and " + value_is(s) + "; write '\\\\" + letter +
           "' to keep the backslash and the '" + letter + "'",
       {}});
}

void carriage_return(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s)) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t cr =
      t.substr(0, s.e().value_end).find("\r\n", s.e().value_begin);
  if (cr == none) {
    return;
  }
  emit({cr,
        "the value of " + s.key() +
            " runs over a line ended by a carriage return and a line feed, "
            "and keeps the carriage return: " +
            value_is(s) +
            (s.e().terminator == none
                 ? "; end the value with ';' on its line"
                 : "; keep the value on one line, or save the file with "
                   "line feeds alone"),
        {}});
}

void trailing_blanks(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || e.quoted || e.terminator == none ||
      s.comment || e.value_end == e.value_begin ||
      !is_blank(s.body.file.t[e.value_end - 1])) {
    return;
  }
  size_t first = e.value_end;
  while (first > e.value_begin && is_blank(s.body.file.t[first - 1])) {
    --first;
  }
  emit({first,
        "the value of " + s.key() + " keeps the blanks before its ';': " +
            value_is(s) + "; remove them, or quote the value if they are meant",
        {}});
}

void glued_words(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s)) {
    return;
  }
  const std::string_view t = s.body.file.t;
  for (size_t lf = t.substr(0, e.value_end).find('\n', e.value_begin);
       lf != none; lf = t.substr(0, e.value_end).find('\n', lf + 1)) {
    size_t next = lf + 1;
    while (next < e.value_end && is_white(t[next])) {
      ++next;
    }
    if (lf > e.value_begin && next < e.value_end && alnum(t[lf - 1]) &&
        alnum(t[next])) {
      emit({next,
            "joining the lines of the value of " + s.key() +
                " puts this line's first word straight against the last one "
                "of line " +
                std::to_string(s.body.file.lines.line(lf)) + ": " +
                value_is(s) +
                "; end the line above with a blank inside the value",
            {}});
      return;
    }
  }
}

void no_equals(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::no_equals || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t begin = s.e().begin;
  const size_t end = trim_end(t, begin, s.e().line_end);
  size_t word = begin;
  while (word < end && word_byte(t[word])) {
    ++word;
  }
  const size_t after = skip_blanks(t, word, end);
  // "key: value;", or "key value;" with one word as the value.
  const bool one_value =
      t.substr(after, end - after).find_first_of(" \t") == std::string::npos;
  const bool looks_like = word > begin && alnum(t[begin]) && end > after + 1 &&
                          t[end - 1] == ';' &&
                          (t[after] == ':' || (after > word && one_value));
  if (!looks_like) {
    return;
  }
  emit({begin,
        "this line holds no '=', so a lookup skips it, and a lookup of " +
            quoted(t, begin, word) + " finds nothing here; write " +
            quoted(std::string(t.substr(begin, word - begin)) + " = ...;"),
        {}});
}

void name_without_brace(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::no_equals || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t begin = s.e().begin;
  const size_t end = trim_end(t, begin, s.e().line_end);
  const size_t close = s.body.m.close;
  if (!one_word(t, begin, end) || s.e().line_end >= close) {
    return;
  }
  // Entries behind it: the next line that is not blank holds '='.
  size_t next = s.e().line_end + 1;
  while (next < close && is_white(t[next])) {
    ++next;
  }
  const size_t next_end = line_end_of(t, next, close);
  if (next >= close || t[next] == '{' ||
      t.substr(next, next_end - next).find('=') == std::string_view::npos) {
    return;
  }
  const std::string name(t.substr(begin, end - begin));
  const module found = module_named(s.body.file, name);
  const module *other = &found;
  emit({begin,
        "this line holds only " + quoted(name) +
            " and no '{', so it opens no module: the entries behind it "
            "belong to module " +
            s.body.name + ", and a lookup of module " + quoted(name) +
            (other->has_body()
                 ? " reads the one on line " +
                       std::to_string(s.body.file.lines.line(other->name_begin))
                 : " gives " + module_error()) +
            "; add '{' behind the name, and '}' behind its entries",
        {}});
}

// --- The table
// ---------------------------------------------------------------------

using file_detector = void (*)(const file_scope &, const emit_fn &);
using header_detector = void (*)(const file_scope &, const header_scope &,
                                 const emit_fn &);
using line_detector = void (*)(const file_scope &, size_t, size_t,
                               const emit_fn &);
using step_detector = void (*)(step_scope &, const emit_fn &);

struct detector {
  warning_kind kind;
  file_detector on_file = nullptr;
  header_detector on_header = nullptr;
  line_detector on_line = nullptr; // outside every body, and lines without '='
  step_detector on_step = nullptr;
};

const std::vector<detector> &detectors() {
  static const std::vector<detector> table = {
      {{"byte-order-mark",
        "the file begins with a UTF-8 byte-order mark, read as text"},
       byte_order_mark},
      {{"utf-16", "the file is UTF-16, which a lookup cannot read"}, utf16},
      {{"nul-byte", "a NUL byte ends the text: nothing behind it is read"},
       nul_byte},
      {{"hidden-header",
        "a line of a module's name alone makes a lookup pass over its "
        "header"},
       nullptr,
       hidden_header},
      {{"duplicate-module", "a second header of a module, never read"},
       nullptr,
       duplicate_module},
      {{"no-closing-brace",
        "no '}' behind a module's '{': every lookup of it fails"},
       nullptr,
       no_closing_brace},
      {{"header-in-body", "a module's header stands inside another's body"},
       nullptr,
       header_in_body},
      {{"brace-opens-nothing",
        "a '{' whose name is not alone at the start of its line"},
       nullptr,
       nullptr,
       brace_opens_nothing},
      {{"outside-module",
        "an entry outside every module body, which no lookup reads"},
       nullptr,
       nullptr,
       outside_module},
      {{"duplicate-key", "a second entry of a key in a module, never read"},
       nullptr,
       nullptr,
       nullptr,
       duplicate_key},
      {{"after-terminator",
        "an entry behind a value's end on its line, which no lookup reads"},
       nullptr,
       nullptr,
       nullptr,
       after_terminator},
      {{"semicolon-in-value",
        "an unquoted value cut at a ';' that the writer meant to keep"},
       nullptr,
       nullptr,
       nullptr,
       semicolon_in_value},
      {{"semicolon-on-later-line",
        "a value without ';' on its line: its entry is skipped"},
       nullptr,
       nullptr,
       nullptr,
       semicolon_on_later_line},
      {{"unclosed-quote", "a quoted value without its closing '\";'"},
       nullptr,
       nullptr,
       nullptr,
       unclosed_quote},
      {{"quote-runs-on",
        "a '\"' that looks like a value's end but is not followed by ';'"},
       nullptr,
       nullptr,
       nullptr,
       quote_runs_on},
      {{"no-terminator",
        "a value without ';' that takes in the entries behind it"},
       nullptr,
       nullptr,
       nullptr,
       no_terminator},
      {{"brace-in-value", "a '}' inside a value ends its module"},
       nullptr,
       nullptr,
       nullptr,
       brace_in_value_detector},
      {{"nul-escape", "'\\0' ends a value early"},
       nullptr,
       nullptr,
       nullptr,
       nul_escape},
      {{"escape-sequence",
        "a backslash sequence that becomes a byte the writer did not mean"},
       nullptr,
       nullptr,
       nullptr,
       escape_sequence},
      {{"carriage-return", "a value keeps the carriage return of a CRLF line"},
       nullptr,
       nullptr,
       nullptr,
       carriage_return},
      {{"trailing-blanks", "an unquoted value keeps blanks before its ';'"},
       nullptr,
       nullptr,
       nullptr,
       trailing_blanks},
      {{"glued-words",
        "line joining puts two words of a value against each other"},
       nullptr,
       nullptr,
       nullptr,
       glued_words},
      {{"no-equals",
        "a line that looks like an entry but holds no '=': skipped"},
       nullptr,
       nullptr,
       nullptr,
       no_equals},
      {{"name-without-brace",
        "a module's name without its '{' inside another module"},
       nullptr,
       nullptr,
       nullptr,
       name_without_brace},
  };
  return table;
}

void printer::print(const finding &f) {
  if (f.pos == last_pos_ &&
      std::find(kinds_at_last_.begin(), kinds_at_last_.end(), f.kind) !=
          kinds_at_last_.end()) {
    return;
  }
  if (f.pos != last_pos_) {
    last_pos_ = f.pos;
    kinds_at_last_.clear();
  }
  kinds_at_last_.push_back(f.kind);
  std::string text = file_name_ + ":" + lines_.where(f.pos) +
                     ": warning: " + f.message + " [" +
                     detectors()[f.kind].kind.name + "]\n";
  for (const note &n : f.notes) {
    text += file_name_ + ":" + lines_.where(n.pos) + ": note: " + n.text + "\n";
  }
  out_(text);
  ++printed_;
}

// --- Going through the file
// ------------------------------------------------------

// Runs every step detector over the walk of `m`; stops, without running
// them, at a step whose place `stop` holds, and marks in `mark` every step
// it runs them on; both hold a place p at p - `base`. `before` (when set)
// is told the place of each step before its detectors run.
void walk_detecting(const file_scope &f, const module &m,
                    const std::vector<bool> *stop, std::vector<bool> *mark,
                    size_t base, const std::function<void(size_t)> &before,
                    const emit_fn &emit,
                    tolvane_rules::walk_searches *searches = nullptr) {
  body_scope body{f, m, quoted(m.name), key_set(f.t), false};
  const std::vector<detector> &table = detectors();
  tolvane_rules::walk(
      f.t, m.body_begin(), m.body_end(), f.lines.line(m.body_begin()),
      [&](const walk_step &st) {
        const size_t at = st.e.begin - base;
        if (stop != nullptr && (*stop)[at]) {
          return true;
        }
        if (mark != nullptr) {
          (*mark)[at] = true;
        }
        if (before) {
          before(st.e.begin);
        }
        step_scope s{
            body, st, comment_like(f.t, st.e.begin, st.e.line_end), {}};
        if (st.kind == walk_step::read) {
          // Only a backslash makes a conversion to place.
          const bool backslash =
              f.t.substr(st.e.value_begin, st.e.value_end - st.e.value_begin)
                  .find('\\') != std::string_view::npos;
          if (backslash) {
            s.value = tolvane_rules::pretreat_traced(f.t, st.e.value_begin,
                                                     st.e.value_end);
          } else {
            s.value.value =
                tolvane_rules::pretreat(f.t, st.e.value_begin, st.e.value_end);
          }
        }
        for (size_t k = 0; k < table.size(); ++k) {
          if (table[k].on_step != nullptr) {
            table[k].on_step(s, [&](finding x) {
              x.kind = k;
              emit(std::move(x));
            });
          }
          if (table[k].on_line != nullptr && st.kind == walk_step::no_equals) {
            table[k].on_line(f, st.e.begin, st.e.line_end, [&](finding x) {
              x.kind = k;
              emit(std::move(x));
            });
          }
        }
        return false;
      },
      searches);
}

// Goes through the headers of the file in order, ahead of the printer: runs
// the header detectors, and keeps the spans where the line detectors stay
// quiet because other warnings speak for the text there (the bodies behind
// hidden and second headers, everything behind a '{' never closed). Keeps
// nothing per header.
class header_sweep {
public:
  header_sweep(const file_scope &f, printer &print)
      : f_(f), print_(print), headers_(f.t, f.index), closes_(f.t) {}

  // Goes through every header in front of `pos`, and through the first
  // behind it, whose name alone may stand in front.
  void advance(size_t pos) {
    while (!done_ && (last_ == none || last_ < pos)) {
      tolvane_rules::header_met h;
      if (!headers_.next(h)) {
        done_ = true;
        break;
      }
      take(h);
      last_ = h.name_begin;
    }
    fold(pos);
  }

  // True when the line at `x` lies in a quiet span; `x` only grows.
  bool hushed(size_t x) {
    fold(x);
    return x < quiet_until_;
  }

private:
  void take(const tolvane_rules::header_met &h) {
    using tolvane_rules::header_met;
    module m = module_at(f_, f_.index.at(h.module));
    const size_t close = closes_.at(h.brace + 1);
    const bool body = h.status == header_met::accepted && close != none;
    const bool inside = body && outer_.found && h.brace > outer_.brace &&
                        h.brace < outer_.close;
    if (h.status == header_met::accepted) {
      m.close = close;
    }
    const header_scope scope{h, m, close, inside ? &outer_ : nullptr};
    const std::vector<detector> &table = detectors();
    for (size_t k = 0; k < table.size(); ++k) {
      if (table[k].on_header != nullptr) {
        table[k].on_header(f_, scope, [&](finding x) {
          x.kind = k;
          print_.add_first(std::move(x));
        });
      }
    }
    if (body && !inside) {
      outer_ = std::move(m);
    }
    if (!body) {
      pending_.emplace_back(h.name_begin, close == none ? f_.t.size() : close);
    }
  }

  // Takes the spans that begin at or before `x` into the quiet end.
  void fold(size_t x) {
    while (!pending_.empty() && pending_.front().first <= x) {
      quiet_until_ = std::max(quiet_until_, pending_.front().second);
      pending_.pop_front();
    }
  }

  const file_scope &f_;
  printer &print_;
  tolvane_rules::header_cursor headers_;
  tolvane_rules::next_close closes_;
  bool done_ = false;
  size_t last_ = none; // the name of the last header gone through
  module outer_;       // the last accepted header outside other bodies
  // Quiet spans of the headers gone through that a line may yet meet.
  std::deque<std::pair<size_t, size_t>> pending_;
  size_t quiet_until_ = 0;
};

// Runs the line detectors over the lines of the text outside every body,
// in order, except where the sweep of the headers says that other warnings
// speak for the text.
class gap_sweep {
public:
  gap_sweep(const file_scope &f, printer &print, header_sweep &headers)
      : f_(f), print_(print), headers_(headers) {}

  // The lines of [from, to), which lies outside every body.
  void lines(size_t from, size_t to) {
    const std::vector<detector> &table = detectors();
    for (size_t x = from; x < to;) {
      const size_t y = line_end_of(f_.t, x, to);
      print_.release(x);
      if (!headers_.hushed(x)) {
        for (size_t k = 0; k < table.size(); ++k) {
          if (table[k].on_line != nullptr) {
            table[k].on_line(f_, x, y, [&](finding v) {
              v.kind = k;
              print_.add(std::move(v));
            });
          }
        }
      }
      x = y + 1;
    }
  }

private:
  const file_scope &f_;
  printer &print_;
  header_sweep &headers_;
};

// The module whose accepted header's name begins at `name_begin`, with the
// '}' `close` that ends its body.
module accepted_module(std::string_view t, size_t name_begin, size_t close) {
  const auto [name_end, brace] = tolvane_rules::header_at(t, name_begin);
  module m;
  m.name = std::string(t.substr(name_begin, name_end - name_begin));
  m.name_begin = name_begin;
  m.found = true;
  m.brace = brace;
  m.closed = close != none;
  m.close = close;
  return m;
}

// Walks the modules of one region, the accepted headers [first, last) of
// `names`, whose bodies end at `close`. A module inside the outer one is
// walked up to where it meets the outer walk or an inner walk before it,
// from then on the same, so that each place is walked once or twice. The
// outer walk prints as it goes; an inner walk runs when the outer one
// reaches its body, and prints as far as nothing else can come before. Among
// findings at one place, the innermost module's come first.
void walk_region(const file_scope &f, const std::vector<uint32_t> &names,
                 size_t first, size_t last, size_t close, printer &print) {
  const module outer = accepted_module(f.t, names[first], close);
  const size_t outer_rank = last - first - 1;
  std::vector<bool> steps;
  if (last - first > 1) {
    steps.resize(outer.body_end() - outer.body_begin() + 1);
    walk_detecting(f, outer, nullptr, &steps, outer.body_begin(), {},
                   [](const finding &) {});
  }
  // Where the body of the module numbered `i` begins.
  const auto body_of = [&](size_t i) {
    return i < last ? tolvane_rules::header_at(f.t, names[i]).second + 1 : none;
  };
  // Which inner walks step where no walk before them did: the others say
  // nothing, and what the walk before them found need not wait for them.
  std::vector<bool> steps_alone(last - first);
  if (last - first > 1) {
    std::vector<bool> marks = steps;
    tolvane_rules::walk_searches searches(f.t, close);
    for (size_t i = first + 1; i < last; ++i) {
      tolvane_rules::walk(
          f.t, body_of(i), close, 1,
          [&](const walk_step &st) {
            const size_t at = st.e.begin - outer.body_begin();
            if (marks[at]) {
              return true;
            }
            marks[at] = true;
            steps_alone[i - first] = true;
            return false;
          },
          &searches);
    }
  }
  const auto next_alone = [&](size_t i) {
    while (i < last && !steps_alone[i - first]) {
      ++i;
    }
    return i;
  };
  size_t next_inner = next_alone(first + 1);
  size_t next_body = body_of(next_inner);
  tolvane_rules::walk_searches inner_searches(f.t, close);
  // Runs the inner walks whose bodies begin before `pos`, the outer walk's
  // next step (none: behind its end).
  const auto inner_walks_before = [&](size_t pos) {
    while (next_inner < last && next_body < pos) {
      const module inner = accepted_module(f.t, names[next_inner], close);
      const size_t rank = last - 1 - next_inner;
      next_inner = next_alone(next_inner + 1);
      next_body = body_of(next_inner);
      const size_t bound = std::min(pos, next_body);
      walk_detecting(
          f, inner, &steps, &steps, outer.body_begin(),
          [&](size_t at) { print.release(std::min(at, bound)); },
          [&](finding x) { print.add(std::move(x), rank); }, &inner_searches);
      // The walks still to come, and the text behind the region, begin
      // behind it.
      print.release(std::min(bound, close));
    }
  };
  walk_detecting(
      f, outer, nullptr, nullptr, outer.body_begin(),
      [&](size_t at) {
        inner_walks_before(at);
        print.release(at);
      },
      [&](finding x) { print.add(std::move(x), outer_rank); });
  inner_walks_before(none);
}

// Calls `region(names, close)` for each run of the accepted headers whose
// bodies end at the same '}', in order, with where their names begin; keeps
// the names of one run only.
template <typename Region>
void each_region(std::string_view t, const tolvane_rules::module_index &index,
                 Region region) {
  tolvane_rules::header_cursor headers(t, index);
  tolvane_rules::next_close closes(t);
  std::vector<uint32_t> names;
  size_t names_close = none;
  tolvane_rules::header_met h;
  while (headers.next(h)) {
    if (h.status != tolvane_rules::header_met::accepted) {
      continue;
    }
    const size_t close = closes.at(h.brace + 1);
    if (close == none) {
      break; // and so for every header behind it
    }
    if (close != names_close && !names.empty()) {
      region(names, names_close);
      names.clear();
    }
    names_close = close;
    names.push_back(uint32_t(h.name_begin));
  }
  if (!names.empty()) {
    region(names, names_close);
  }
}

} // namespace

const std::vector<warning_kind> &warning_kinds() {
  static const std::vector<warning_kind> kinds = [] {
    std::vector<warning_kind> out;
    for (const detector &d : detectors()) {
      out.push_back(d.kind);
    }
    return out;
  }();
  return kinds;
}

size_t diagnostics(const std::string &file_name, const loaded &file,
                   const sink &out) {
  const std::string_view t = file.text();
  const line_index lines(t);
  const tolvane_rules::module_index index(t);
  file_scope f{t, file, index, lines, t.rfind('}'), {}};

  printer print(file_name, lines, out);
  const std::vector<detector> &table = detectors();
  for (size_t k = 0; k < table.size(); ++k) {
    if (table[k].on_file != nullptr) {
      table[k].on_file(f, [&](finding x) {
        x.kind = k;
        print.add_first(std::move(x));
      });
    }
  }
  header_sweep headers(f, print);
  print.set_ahead([&](size_t pos) { headers.advance(pos); });
  gap_sweep gap(f, print, headers);
  size_t done = 0; // the text before it is gone through
  each_region(t, index, [&](const std::vector<uint32_t> &names, size_t close) {
    gap.lines(done, tolvane_rules::header_at(t, names.front()).second + 1);
    walk_region(f, names, 0, names.size(), close, print);
    done = close;
    const size_t lf = close == 0 ? none : t.rfind('\n', close - 1);
    f.previous = {close, accepted_module(t, names.front(), close),
                  std::min(t.find('{', close), t.size()),
                  comment_like(t, lf == none ? 0 : lf + 1, close)};
  });
  gap.lines(done, t.size());
  print.release_all();
  return print.printed();
}

namespace {

// The walks of one region's modules, each up to where it meets a walk
// before it: the entries each reads itself, one run after another in
// `reads`, with the end of each entry's value and the entry before it of
// the same key in the same run; and which inner walk took each step.
struct region_walks {
  static constexpr uint32_t no_place = UINT32_MAX;
  struct walk_run {
    uint32_t first = 0;      // its entries: reads[first, next run's first)
    uint32_t met = no_place; // the place of another walk where it ended
  };
  static constexpr size_t block = 8; // entries under a leaf of `least`
  size_t base = 0;                   // a place p is held at p - base
  std::vector<bool> steps;           // the places that some walk stepped on
  std::vector<walk_run> runs;
  std::vector<uint32_t> reads;
  std::vector<uint32_t> ends;
  std::vector<uint32_t> before; // that entry's index plus 1; 0: none
  std::vector<uint32_t> least;  // a tree of the least `before` of each block
  // (place, walk) of the inner walks' steps, sorted; a place not among
  // them is the outer walk's.
  std::vector<std::pair<uint32_t, uint32_t>> owners;

  size_t run_end(size_t w) const {
    return w + 1 < runs.size() ? runs[w + 1].first : reads.size();
  }

  // Builds `least` and sorts `owners` once every walk is done.
  void index() {
    size_t n = 1;
    while (n * block < reads.size()) {
      n *= 2;
    }
    least.assign(2 * n, UINT32_MAX);
    for (size_t i = 0; i < before.size(); ++i) {
      uint32_t &leaf = least[n + i / block];
      leaf = std::min(leaf, before[i]);
    }
    for (size_t i = n - 1; i > 0; --i) {
      least[i] = std::min(least[2 * i], least[2 * i + 1]);
    }
    std::sort(owners.begin(), owners.end());
  }

  // The walk that stepped on `place`.
  size_t owner(size_t place) const {
    const auto at = std::lower_bound(owners.begin(), owners.end(),
                                     std::make_pair(uint32_t(place), 0U));
    return at != owners.end() && at->first == place ? at->second : 0;
  }

  // The first entry in [from, end) whose key its run does not read in
  // [at, it), or none.
  size_t next_first(size_t from, size_t end, size_t at) const {
    const size_t n = least.size() / 2;
    for (; from < end && from % block != 0; ++from) {
      if (before[from] <= at) {
        return from;
      }
    }
    if (from >= end) {
      return none;
    }
    size_t i = from / block + n;
    if (least[i] > at) {
      for (;;) { // up to the next span that holds one, then down into it
        while (i % 2 == 1) {
          i /= 2;
          if (i <= 1) {
            return none;
          }
        }
        ++i;
        if (least[i] <= at) {
          break;
        }
      }
      while (i < n) {
        i = least[2 * i] <= at ? 2 * i : 2 * i + 1;
      }
    }
    for (from = std::max(from, (i - n) * block); from < end; ++from) {
      if (before[from] <= at) {
        return from;
      }
    }
    return none;
  }
};

// The entry whose key begins at `begin` and whose value ends at `value_end`,
// as a walk reads it: its key and its value's span.
entry entry_at(std::string_view t, size_t begin, size_t value_end) {
  entry e;
  e.begin = begin;
  e.equals = t.find('=', begin);
  e.key_end = e.equals;
  while (e.key_end > begin && is_blank(t[e.key_end - 1])) {
    --e.key_end;
  }
  const size_t v = skip_blanks(t, e.equals + 1, value_end);
  e.value_begin = v < value_end && t[v] == '"' ? v + 1 : v;
  e.value_end = value_end;
  return e;
}

// The last entry of each key in a run of `reads`, kept as its index: 4
// bytes a slot, the keys compared in the text.
class last_of_key {
public:
  last_of_key(std::string_view t, const region_walks &w) : t_(t), w_(w) {}

  // Makes entry `r`, whose key is `key`, the last of its key; returns the
  // one before it plus 1, or 0.
  uint32_t add(std::string_view key, uint32_t r) {
    if ((count_ + 1) * 10 > slots_.size() * 7) {
      grow();
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = tolvane_rules::fold_hash{}(key)&mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = r + 1;
        ++count_;
        return 0;
      }
      if (same_folded(key_of(slots_[i] - 1), key)) {
        return std::exchange(slots_[i], r + 1);
      }
    }
  }

private:
  std::string_view key_of(size_t r) const {
    const entry e = entry_at(t_, w_.reads[r], w_.ends[r]);
    return t_.substr(e.begin, e.key_end - e.begin);
  }

  void grow() {
    std::vector<uint32_t> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const uint32_t r : old) {
      if (r == 0) {
        continue;
      }
      size_t i = tolvane_rules::fold_hash{}(key_of(r - 1)) & mask;
      while (slots_[i] != 0) {
        i = (i + 1) & mask;
      }
      slots_[i] = r;
    }
  }

  std::string_view t_;
  const region_walks &w_;
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

// Walks the module whose accepted header's name begins at `name_begin` up
// to a place that a walk before it stepped on, keeping what it reads.
void walk_run(std::string_view t, size_t name_begin, size_t close,
              tolvane_rules::walk_searches &searches, region_walks &w) {
  const size_t brace = tolvane_rules::header_at(t, name_begin).second;
  const size_t walk_number = w.runs.size();
  w.runs.push_back({uint32_t(w.reads.size()), region_walks::no_place});
  last_of_key last(t, w);
  // The outer walk searches on its own; the inner ones, in order, share.
  tolvane_rules::walk_searches *shared = walk_number == 0 ? nullptr : &searches;
  tolvane_rules::walk(
      t, brace + 1, close, 1,
      [&](const walk_step &st) {
        if (w.steps[st.e.begin - w.base]) {
          w.runs.back().met = uint32_t(st.e.begin);
          return true;
        }
        w.steps[st.e.begin - w.base] = true;
        if (walk_number > 0) {
          w.owners.emplace_back(uint32_t(st.e.begin), uint32_t(walk_number));
        }
        if (st.kind == walk_step::read) {
          const uint32_t r = uint32_t(w.reads.size());
          w.reads.push_back(uint32_t(st.e.begin));
          w.ends.push_back(uint32_t(st.e.value_end));
          w.before.push_back(
              last.add(t.substr(st.e.begin, st.e.key_end - st.e.begin), r));
        }
        return false;
      },
      shared);
}

// Writes the lines of --list for the module whose accepted header's name
// begins at `name_begin`, its body ending at `close`, read alone.
void list_module(std::string_view t, size_t name_begin, size_t close,
                 const sink &out) {
  const auto [name_end, brace] = tolvane_rules::header_at(t, name_begin);
  const std::string name = escape(t.substr(name_begin, name_end - name_begin));
  key_set seen(t);
  tolvane_rules::walk(t, brace + 1, close, 1, [&](const walk_step &st) {
    if (st.kind == walk_step::read &&
        seen.add(st.e.begin, st.e.key_end) == none) {
      out(name + "\t" +
          escape(t.substr(st.e.begin, st.e.key_end - st.e.begin)) + "\t" +
          escape(tolvane_rules::pretreat(t, st.e.value_begin, st.e.value_end)) +
          "\n");
    }
    return false;
  });
}

// Writes the lines of --list for walk `i` of a region: the entries it read
// itself, then, from where it met another walk, that one's, and so on; of
// another's only each key's first entry from there on can give a line.
void list_run(std::string_view t, size_t name_begin, const region_walks &w,
              size_t i, const sink &out) {
  const auto [name_end, brace] = tolvane_rules::header_at(t, name_begin);
  const std::string name = escape(t.substr(name_begin, name_end - name_begin));
  key_set seen(t);
  const auto take = [&](size_t r) {
    const entry e = entry_at(t, w.reads[r], w.ends[r]);
    if (seen.add(e.begin, e.key_end) == none) {
      out(name + "\t" + escape(t.substr(e.begin, e.key_end - e.begin)) + "\t" +
          escape(tolvane_rules::pretreat(t, e.value_begin, e.value_end)) +
          "\n");
    }
  };
  for (size_t r = w.runs[i].first; r < w.run_end(i); ++r) {
    take(r);
  }
  for (size_t met = w.runs[i].met; met != region_walks::no_place;) {
    const size_t o = w.owner(met);
    const size_t end = w.run_end(o);
    const size_t at =
        size_t(std::lower_bound(w.reads.begin() + w.runs[o].first,
                                w.reads.begin() + std::ptrdiff_t(end), met) -
               w.reads.begin());
    for (size_t r = w.next_first(at, end, at); r != none;
         r = w.next_first(r + 1, end, at)) {
      take(r);
    }
    met = w.runs[o].met;
  }
}

} // namespace

void list(const loaded &file, const sink &out) {
  const std::string_view t = file.text();
  const tolvane_rules::module_index index(t);
  // Modules whose bodies end at the same '}' walk on as a walk before them
  // does once they meet it.
  each_region(t, index, [&](const std::vector<uint32_t> &names, size_t close) {
    if (names.size() == 1) {
      list_module(t, names.front(), close, out);
      return;
    }
    region_walks w;
    w.base = tolvane_rules::header_at(t, names.front()).second + 1;
    w.steps.resize(close - w.base + 1);
    tolvane_rules::walk_searches searches(t, close);
    for (const uint32_t name : names) {
      walk_run(t, name, close, searches, w);
    }
    w.index();
    for (size_t i = 0; i < names.size(); ++i) {
      list_run(t, names[i], w, i, out);
    }
  });
}

namespace {

// What the steps of --explain are written with.
struct explain_out {
  const std::string &file_name;
  std::string_view t;
  const line_index &lines;
  const sink &out;

  void step_at(size_t pos, const std::string &text) const {
    out(file_name + ":" + lines.where(pos) + ": " + text + "\n");
  }
};

// Writes the steps of the search for the module `name` (quoted in
// `shown`); returns the accepted header's '{', or none.
size_t explain_search(const explain_out &x, std::string_view module_name,
                      const std::string &name) {
  const std::string_view t = x.t;
  const line_index &lines = x.lines;
  const auto step_at = [&](size_t pos, const std::string &text) {
    x.step_at(pos, text);
  };
  using tolvane_rules::search_step;
  return tolvane_rules::search(t, module_name, [&](const search_step &s) {
    switch (s.kind) {
    case search_step::name_then_text:
      step_at(s.candidate, "the line begins with " + name +
                               ", but behind it stands " +
                               quoted(t.substr(s.at, 1)) +
                               ", not '{': the search passes it");
      break;
    case search_step::name_alone:
      step_at(s.candidate,
              "the line holds " + name + " alone and the next line, " +
                  std::to_string(lines.line(s.at)) +
                  ", does not begin with '{': the search passes both "
                  "lines");
      break;
    case search_step::passed_over:
      step_at(s.candidate, "this line is passed over unread, after line " +
                               std::to_string(lines.line(s.at)));
      break;
    case search_step::no_line_feed:
      step_at(s.candidate, "the line begins with " + name +
                               ", but no '{' and no line feed follow: the "
                               "search ends");
      break;
    case search_step::accepted:
      step_at(s.candidate, "the header of module " + name +
                               " is accepted; its body begins behind the "
                               "'{' at " +
                               lines.where(s.at));
      break;
    }
  });
}

// The lookup's course through a body: the entry that matched, if any.
struct walk_course {
  bool matched = false;
  entry match;
  entry final_entry; // the last entry read
  tolvane_rules::walk_outcome end;
};

// Writes the steps of the walk through the body [brace + 1, close) for
// `key`; a run of lines without '=' is one step.
walk_course explain_walk(const explain_out &x, size_t brace, size_t close,
                         std::string_view key) {
  const std::string_view t = x.t;
  const line_index &lines = x.lines;
  const auto step_at = [&](size_t pos, const std::string &text) {
    x.step_at(pos, text);
  };
  walk_course course;
  bool &matched = course.matched;
  entry &match = course.match;
  entry &final_entry = course.final_entry;
  size_t quiet_from = none; // a run of lines without '='
  size_t quiet_count = 0;
  size_t quiet_last = 0;
  const auto flush_quiet = [&]() {
    if (quiet_count == 1) {
      step_at(quiet_from, "a line without '=' is skipped");
    } else if (quiet_count > 1) {
      step_at(quiet_from, std::to_string(quiet_count) +
                              " lines without '=' are skipped, up to line " +
                              std::to_string(lines.line(quiet_last)));
    }
    quiet_count = 0;
  };
  course.end =
      tolvane_rules::walk(t, brace + 1, close, 1, [&](const walk_step &st) {
        const entry &e = st.e;
        if (st.kind == walk_step::no_equals) {
          if (quiet_count == 0) {
            quiet_from = e.begin;
          }
          quiet_last = e.begin;
          ++quiet_count;
          return false;
        }
        flush_quiet();
        const std::string k = quoted(t, e.begin, e.key_end);
        if (st.kind == walk_step::skipped) {
          step_at(e.begin,
                  "the entry " + k + " is skipped: " +
                      (e.quoted ? "its quoted value has no closing '\";', and "
                                : "") +
                      "the first ';' behind its value stands on line " +
                      std::to_string(lines.line(st.semicolon)));
          return false;
        }
        if (st.kind == walk_step::blank_to_end) {
          step_at(e.begin, "the entry " + k +
                               " has nothing but blanks behind its '=' up to "
                               "the end of the body: the lookup ends");
          return false;
        }
        final_entry = e;
        if (same_folded(t.substr(e.begin, e.key_end - e.begin), key)) {
          match = e;
          matched = true;
          return true;
        }
        std::string why = "the entry " + k + " is passed";
        if (e.terminator == none) {
          why += "; its value has no terminator and runs to the end of the "
                 "body: the lookup ends";
        } else {
          const size_t rest =
              skip_blanks(t, e.terminator + (e.closed ? 2 : 1), close);
          if (rest < close && t[rest] != '\n' && t[rest] != '\r') {
            why += "; the text behind its value on this line is not read";
          }
        }
        step_at(e.begin, why);
        return false;
      });
  flush_quiet();
  return course;
}

// The reason that a walk without a match gives no value.
std::string no_value_reason(const explain_out &x, const walk_course &course,
                            size_t close, std::string_view key) {
  const std::string_view t = x.t;
  const line_index &lines = x.lines;
  const entry &final_entry = course.final_entry;
  std::string why;
  switch (course.end.end) {
  case tolvane_rules::walk_end::no_line_feed:
    why = "no line feed follows the value that ends at " +
          lines.where(course.end.last);
    break;
  case tolvane_rules::walk_end::ran_to_end:
    why = "the value of " + quoted(t, final_entry.begin, final_entry.key_end) +
          " runs to the end of the body";
    if (brace_in_value(t, final_entry, close)) {
      why += ": the '}' at " + lines.where(close) + " stands inside it";
    }
    break;
  case tolvane_rules::walk_end::blank_to_end:
    why = "the lookup ended at an entry without a value";
    break;
  default:
    why = "no entry with the key " + quoted(key, key.size()) +
          " is left in the body";
  }
  return why;
}

// Writes the step of the entry that matched and the value it gives.
void explain_value(const explain_out &x, const entry &match) {
  const std::string_view t = x.t;
  const line_index &lines = x.lines;
  const auto step_at = [&](size_t pos, const std::string &text) {
    x.step_at(pos, text);
  };
  const std::string k = quoted(t, match.begin, match.key_end);
  std::string how = "the entry " + k + " matches; its value ";
  if (match.terminator == none) {
    how += "has no terminator and runs to the end of the body";
  } else if (match.closed) {
    how += "is quoted and ends at the '\";' at " + lines.where(match.value_end);
  } else {
    how += "ends at the ';' at " + lines.where(match.value_end);
  }
  step_at(match.begin, how);
  // Only a "\0" needs placing.
  const bool nul =
      t.substr(match.value_begin, match.value_end - match.value_begin)
          .find("\\0") != std::string_view::npos;
  tolvane_rules::pretreated value;
  if (nul) {
    value =
        tolvane_rules::pretreat_traced(t, match.value_begin, match.value_end);
  } else {
    value.value =
        tolvane_rules::pretreat(t, match.value_begin, match.value_end);
  }
  if (value.nul_at != none) {
    step_at(value.nul_at, "'\\0' ends the value here");
  }
  x.out("value: " + display(value.value) + "\n");
}

} // namespace

bool explain(const std::string &file_name, const loaded &file,
             std::string_view module_name, std::string_view key,
             const sink &out) {
  const std::string_view t = file.text();
  const line_index lines(t);
  const explain_out x{file_name, t, lines, out};
  const std::string name = quoted(module_name, module_name.size());
  const std::string module_error = std::string(" (read_conf writes \"") +
                                   tolvane_format::read_module_error_message +
                                   ": " + std::strerror(0) + "\")";
  const size_t brace = explain_search(x, module_name, name);
  if (brace == none) {
    out("no value: no header of module " + name + " is accepted" +
        module_error + "\n");
    return false;
  }
  const size_t close = tolvane_rules::close_of(t, brace + 1);
  if (close == none) {
    out("no value: no '}' stands behind the '{' at " + lines.where(brace) +
        module_error + "\n");
    return false;
  }
  x.step_at(close, "the body ends at the first '}' behind the '{'");
  const walk_course course = explain_walk(x, brace, close, key);
  if (!course.matched) {
    out("no value: " + no_value_reason(x, course, close, key) + "\n");
    return false;
  }
  explain_value(x, course.match);
  return true;
}

} // namespace tolvane_check
