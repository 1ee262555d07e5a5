// tolvane-check's reports. Every warning is one detector, registered in the
// table at the end with its name and description. Detectors run at one of
// three places: once over the headers of the file, at each step of a
// lookup's walk through a module body, or at each line outside every body.
// The diagnostics go through the file in order (the text outside the
// bodies, each body along the walk of its outermost module) and print each
// finding as soon as nothing can come before it.

#include "check_core.h"

#include "apparent.h"
#include "claims.h"
#include "edit.h"
#include "tolvane/format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <queue>
#include <unordered_set>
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
using tolvane_show::in_message;
using tolvane_show::module_error;

// Strings compared with ASCII letter case folded.
using folded_set =
    std::unordered_set<std::string, fold_hash, tolvane_rules::fold_equal>;

// A lookup's module and key as one string, for a set of them.
std::string pair_of(const claim &c) { return c.module + '\0' + c.key; }

// `bytes` for a message: shown in single quotes, cut to about `limit`.
std::string quoted(std::string_view bytes, size_t limit = 60) {
  if (bytes.size() <= limit) {
    return "'" + in_message(bytes) + "'";
  }
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
    --cut; // not inside a UTF-8 sequence
  }
  return "'" + in_message(bytes.substr(0, cut)) + "'... (" +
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
  size_t kind = 0; // the detector's row, set when emitted
};

// Prints findings in the order of their places: a finding waits until
// `release(pos)` says that nothing before `pos` can come any more. Before
// it prints, it has `ahead` (when set) hand it the findings of the file's
// detectors up to `pos`.
class printer {
public:
  printer(const line_index &lines, const warning_fn &out)
      : lines_(lines), out_(out) {}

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

  const line_index &lines_;
  const warning_fn &out_;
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
  resolver &claims;
  const tolvane_apparent::apparent_reading &shown; // what a person sees
  size_t last_close = none;                        // the text's last '}'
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
  size_t first_at = none; // a step that reads an entry: where the first
                          // entry of its key begins, when that is another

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

// What the lookup of `c` gives, for a message.
std::string gives(const claim &c) {
  if (c.value) {
    return "gives " + quoted(*c.value);
  }
  if (!c.message.empty()) {
    return "gives " + module_error();
  }
  return "gives no value";
}

// "a lookup of 'k' in 'm' gives ...".
std::string lookup_gives(const claim &c) {
  return "a lookup of " + quoted(c.key) + " in " + quoted(c.module) + " " +
         gives(c);
}

// The key of the first entry that a lookup would read in the text [begin,
// end) as a body; "" when it reads none.
std::string first_key(std::string_view t, size_t begin, size_t end) {
  std::string key;
  tolvane_rules::walk(t, begin, end, 1, [&](const walk_step &st) {
    if (st.kind != walk_step::read) {
      return false;
    }
    key = std::string(t.substr(st.e.begin, st.e.key_end - st.e.begin));
    return true;
  });
  return key;
}

// The lookup of the module `name` for the first key of the text behind the
// '{' at `brace` up to the next '}' (or the text's end).
claim module_claim(const file_scope &f, std::string_view name, size_t brace) {
  const size_t close = f.claims.close_at(brace + 1);
  return f.claims.lookup(
      name, first_key(f.t, brace + 1, close == none ? f.t.size() : close));
}

// The lookups of the module `name` for every key of the text behind the '{'
// at `brace` up to the next '}' (or the text's end), each once; the empty
// key's alone when that text holds none.
std::vector<claim> module_claims(const file_scope &f, std::string_view name,
                                 size_t brace) {
  const size_t close = f.claims.close_at(brace + 1);
  std::vector<claim> out;
  std::unordered_set<std::string_view, fold_hash, tolvane_rules::fold_equal>
      keys;
  tolvane_rules::walk(f.t, brace + 1, close == none ? f.t.size() : close, 1,
                      [&](const walk_step &st) {
                        const std::string_view key =
                            f.t.substr(st.e.begin, st.e.key_end - st.e.begin);
                        if (st.kind == walk_step::read &&
                            keys.insert(key).second) {
                          out.push_back(f.claims.lookup(name, key));
                        }
                        return false;
                      });
  if (out.empty()) {
    out.push_back(f.claims.lookup(name, ""));
  }
  return out;
}

// The lookup of `key` in the module of the walk.
claim key_claim(const step_scope &s, std::string_view key) {
  return s.body.file.claims.lookup(s.body.m.name, key);
}

// The lookup of the key of the step's entry.
claim entry_claim(const step_scope &s) {
  const std::string_view t = s.body.file.t;
  const std::string_view key =
      t.substr(s.e().begin, s.e().key_end - s.e().begin);
  if (s.step.kind == walk_step::read && s.first_at == none) {
    return {s.body.m.name, std::string(key), s.value.value, ""};
  }
  return key_claim(s, key);
}

// The key of the first line of [from, to) of `t` behind the first one that
// holds '=' and does not read like a comment, and where that line's entry
// begins; none when no such line is there.
std::optional<std::pair<std::string_view, size_t>>
entry_line_after(std::string_view t, size_t from, size_t to) {
  size_t lf = t.substr(0, to).find('\n', from);
  while (lf != none) {
    const size_t p = skip_blanks(t, lf + 1, to);
    const size_t end = line_end_of(t, p, to);
    const size_t eq = t.substr(0, end).find('=', p);
    if (eq != none && p < end && !comment_like(t, p, end)) {
      size_t key_end = eq;
      while (key_end > p && is_blank(t[key_end - 1])) {
        --key_end;
      }
      return std::make_pair(t.substr(p, key_end - p), p);
    }
    lf = end < to ? end : none;
  }
  return std::nullopt;
}

// The lookup in the walk's module of the key of entry_line_after; where
// that line begins in `at`, when given.
std::optional<claim> taken_in_claim(const step_scope &s, size_t from, size_t to,
                                    size_t *at = nullptr) {
  const auto line = entry_line_after(s.body.file.t, from, to);
  if (!line) {
    return std::nullopt;
  }
  if (at != nullptr) {
    *at = line->second;
  }
  return key_claim(s, line->first);
}

// The comment of the text that holds `pos`, or null.
const tolvane_apparent::comment *comment_at(const file_scope &f, size_t pos) {
  const auto &c = f.shown.comments;
  const auto after =
      std::upper_bound(c.begin(), c.end(), pos, [](size_t p, const auto &x) {
        return p < x.text.begin;
      });
  if (after == c.begin() || (after - 1)->text.end <= pos) {
    return nullptr;
  }
  return &*(after - 1);
}

// The entry that the text shows with its key at `pos`, or null.
const tolvane_apparent::entry *shown_entry_at(const file_scope &f, size_t pos) {
  const auto &all = f.shown.entries;
  const auto at = std::lower_bound(
      all.begin(), all.end(), pos,
      [](const auto &e, size_t p) { return e.key_span.begin < p; });
  return at != all.end() && at->key_span.begin == pos ? &*at : nullptr;
}

// True when both readings of the entry at `begin`, with `fix` applied, give
// what the text then shows for each of `keys`: the entry's lines alone in a
// module of their own, so that the cost is the entry's.
bool fix_holds(const file_scope &f, size_t begin, const warning::edit &fix,
               const std::vector<std::string> &keys) {
  const std::string_view t = f.t;
  if (fix.begin < begin || f.shown.why != tolvane_apparent::doubt::none) {
    return false;
  }
  const size_t end = std::min(t.find('\n', fix.end), t.size());
  const std::string mini =
      "m {\n" + std::string(t.substr(begin, fix.begin - begin)) + fix.text +
      std::string(t.substr(fix.end, end - fix.end)) + "\n}\n";
  const tolvane_apparent::apparent_reading shown =
      tolvane_apparent::read_apparent(mini);
  const tolvane_rules::reading read = tolvane_rules::read_text(mini);
  const tolvane_rules::module *m = read.find("m");
  for (const std::string &key : keys) {
    const tolvane_apparent::answer a = shown.look("m", key);
    const tolvane_rules::entry *e = m == nullptr ? nullptr : m->lookup(key);
    // A value that runs on beyond the lines taken may read otherwise whole.
    if (a.kind != tolvane_apparent::shows::value || e == nullptr ||
        e->terminator == none || e->value != a.value) {
      return false;
    }
  }
  return true;
}

// The entry that the text shows at `pos` written so that a lookup reads the
// value the text shows: none where the text claims no value there, or no
// text reads back as it.
std::optional<warning::edit> entry_fix(const file_scope &f, size_t pos,
                                       std::string_view module,
                                       bool slashes = false) {
  const tolvane_apparent::entry *e = shown_entry_at(f, pos);
  // In the module that the lookup reads it in.
  if (e == nullptr || e->module == none ||
      !same_folded(f.shown.modules[e->module].name, module) ||
      e->why != tolvane_apparent::doubt::none ||
      f.shown.why != tolvane_apparent::doubt::none || e->whole.end == none ||
      e->whole.end > f.t.size()) {
    return std::nullopt;
  }
  std::string meant = e->value;
  if (slashes) {
    std::replace(meant.begin(), meant.end(), '\\', '/');
  }
  const tolvane_edit::written_value v = tolvane_edit::write_value(meant);
  if (!v.refusal.empty() || !tolvane_edit::key_refusal(e->key).empty()) {
    return std::nullopt;
  }
  const std::string value = v.quoted ? "\"" + v.text + "\"" : v.text;
  const warning::edit fix{e->whole.begin, e->whole.end,
                          e->key + " = " + value + ";"};
  if (fix.text == f.t.substr(fix.begin, fix.end - fix.begin) ||
      !fix_holds(f, e->whole.begin, fix, {e->key})) {
    return std::nullopt;
  }
  return fix;
}

// Advice from `fix`: "write it as '...'", or "add ';' at the end of line N"
// where that is all it changes; else `otherwise`.
std::string advice(const file_scope &f, const std::optional<warning::edit> &fix,
                   const std::string &otherwise) {
  if (!fix) {
    return otherwise;
  }
  const std::string_view was = f.t.substr(fix->begin, fix->end - fix->begin);
  if (fix->text.size() == was.size() + 1 && fix->text.back() == ';' &&
      fix->text.compare(0, was.size(), was) == 0) {
    return "add ';' at the end of line " +
           std::to_string(f.lines.line(fix->end));
  }
  return "write it as " + quoted(fix->text, 120);
}

// --- Detectors over the whole file
// ---------------------------------------------

void byte_order_mark(const file_scope &f, const emit_fn &emit) {
  const std::string_view t = f.t;
  if (t.substr(0, 3) != "\xEF\xBB\xBF" || t.size() == 3 || is_white(t[3])) {
    return;
  }
  // Only a header behind the mark changes what a lookup finds.
  const auto [name_end, brace] = tolvane_rules::header_at(t, 0);
  if (brace == none) {
    return;
  }
  const std::string name(t.substr(3, name_end - 3));
  const std::vector<claim> claims = module_claims(f, name, brace);
  const claim &c = claims.front();
  emit({0,
        "the file begins with a byte-order mark (EF BB BF), which a lookup "
        "reads as text: the first module's name is the mark followed by " +
            quoted(name) + ", so " + lookup_gives(c) +
            "; save the file as UTF-8 without a byte-order mark",
        {},
        claims,
        name_end - 1});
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

// The first name in front of a '{' of a UTF-16 text whose characters are
// ASCII, and the first key behind it: what its writer would look up.
std::pair<std::string, std::string> utf16_lookup(const loaded &file) {
  std::string ascii;
  for (const char c : file.bytes) {
    if (c != '\0' && static_cast<unsigned char>(c) < 0x80) {
      ascii += c;
    }
  }
  const size_t brace = ascii.find('{');
  if (brace == none) {
    return {"", ""};
  }
  const size_t lf = ascii.rfind('\n', brace);
  const size_t begin = skip_blanks(ascii, lf == none ? 0 : lf + 1, brace);
  const size_t close = std::min(ascii.find('}', brace), ascii.size());
  return {ascii.substr(begin, trim_end(ascii, begin, brace) - begin),
          first_key(ascii, brace + 1, close)};
}

void utf16(const file_scope &f, const emit_fn &emit) {
  if (!looks_utf16(f.loaded_file)) {
    return;
  }
  const auto [name, key] = utf16_lookup(f.loaded_file);
  const claim c = f.claims.lookup(name, key);
  emit({0,
        "the file looks like UTF-16 (a byte-order mark of UTF-16 or a NUL "
        "among its first bytes): a lookup reads it as bytes, and " +
            lookup_gives(c) + "; save it as UTF-8",
        {},
        {c}});
}

// The name of the first module that a lookup accepts whose '{' no '}'
// follows, if any.
std::optional<std::string> open_module(const file_scope &f) {
  tolvane_rules::header_cursor headers(f.t, f.index);
  tolvane_rules::header_met h;
  while (headers.next(h)) {
    if (h.status == tolvane_rules::header_met::accepted &&
        (f.last_close == none || h.brace > f.last_close)) {
      return std::string(f.t.substr(h.name_begin, h.name_end - h.name_begin));
    }
  }
  return std::nullopt;
}

// The lookup that the text behind the NUL that ends `t` at `nul` meant to
// serve: an entry of the module whose body the NUL cuts, or the first key of
// the first module behind it; none when nothing behind it looks like either.
std::optional<claim> behind_nul(const file_scope &f) {
  const std::string_view rest =
      std::string_view(f.loaded_file.bytes).substr(f.t.size() + 1);
  const std::optional<std::string> open = open_module(f);
  // The first line behind the NUL that holds '=' or ends in '{'.
  for (size_t from = 0; from < rest.size();) {
    const size_t end = std::min(rest.find('\n', from), rest.size());
    const size_t begin = skip_blanks(rest, from, end);
    const size_t last = trim_end(rest, begin, end);
    const std::string_view line = rest.substr(begin, last - begin);
    if (line.find('\0') == std::string_view::npos && !line.empty() &&
        !comment_like(rest, begin, last)) {
      if (line.back() == '{' && line.size() > 1) {
        const size_t brace = begin + line.size() - 1;
        const size_t close = std::min(rest.find('}', brace), rest.size());
        return f.claims.lookup(
            rest.substr(begin, trim_end(rest, begin, brace) - begin),
            first_key(rest, brace + 1, close));
      }
      const size_t eq = line.find('=');
      if (eq != std::string_view::npos && open) {
        return f.claims.lookup(*open, line.substr(0, trim_end(line, 0, eq)));
      }
    }
    from = end + 1;
  }
  return std::nullopt;
}

void nul_byte(const file_scope &f, const emit_fn &emit) {
  if (!f.loaded_file.ended_by_nul || looks_utf16(f.loaded_file)) {
    return;
  }
  const std::optional<claim> c = behind_nul(f);
  if (!c) {
    return; // nothing that a lookup would want stands behind it
  }
  emit({f.t.size(),
        "a NUL byte ends the text here: nothing behind it is read, and " +
            lookup_gives(*c),
        {},
        {*c}});
}

// --- Detectors at each header
// -------------------------------------------------

void hidden_header(const file_scope &f, const header_scope &s,
                   const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::hidden) {
    return;
  }
  const std::vector<claim> claims = module_claims(f, s.m.name, s.h.brace);
  const claim &c = claims.front();
  std::string message = "this line holds only the name " + quoted(s.m.name) +
                        ", and the next line does not begin with '{': a "
                        "lookup passes over the header on line " +
                        std::to_string(f.lines.line(s.h.name_begin));
  if (s.m.found) {
    message += " and reads the one on line " +
               std::to_string(f.lines.line(s.m.name_begin));
  }
  emit(
      {s.h.hidden_by,
       message + ", so " + lookup_gives(c) + "; put the '{' on the name's line",
       {{s.h.name_begin, "the header that is passed over"}},
       claims});
}

// The lookups of the keys of the body behind the '{' at `brace` that give
// other than that body shows; the first key's alone when every one agrees.
std::vector<claim> unread_body_claims(const file_scope &f,
                                      std::string_view name, size_t brace) {
  const size_t close = f.claims.close_at(brace + 1);
  std::optional<claim> first;
  std::vector<claim> differ;
  tolvane_rules::walk(
      f.t, brace + 1, close == none ? f.t.size() : close, 1,
      [&](const walk_step &st) {
        if (st.kind != walk_step::read) {
          return false;
        }
        claim c = f.claims.lookup(
            name, f.t.substr(st.e.begin, st.e.key_end - st.e.begin));
        if (c.value !=
            tolvane_rules::pretreat(f.t, st.e.value_begin, st.e.value_end)) {
          differ.push_back(std::move(c));
        } else if (!first) {
          first = std::move(c);
        }
        return false;
      });
  if (differ.empty()) {
    differ.push_back(first ? *first : f.claims.lookup(name, ""));
  }
  return differ;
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
  const std::vector<claim> claims = unread_body_claims(f, s.m.name, s.h.brace);
  emit({s.h.name_begin,
        "a second header of module " + quoted(s.m.name) +
            (written != s.m.name ? " (letter case aside)" : "") +
            ": a lookup reads only the first, and never this one, so " +
            lookup_gives(claims.front()) +
            (claims.size() > 1
                 ? " (and " + std::to_string(claims.size() - 1) +
                       (claims.size() == 2 ? " more key" : " more keys") +
                       " of this body)"
                 : ""),
        {{s.m.name_begin, "the first header of " + quoted(s.m.name)}},
        claims,
        s.h.name_end - 1});
}

void no_closing_brace(const file_scope &f, const header_scope &s,
                      const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted || s.close != none) {
    return;
  }
  const std::vector<claim> claims = module_claims(f, s.m.name, s.m.brace);
  emit({s.m.name_begin,
        "no '}' stands anywhere behind the '{' of module " + quoted(s.m.name) +
            ": every lookup of it gives " + module_error(),
        {{s.m.brace, "the '{' that is never closed"}},
        claims});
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
  // The entries behind the '}' that ends both, which the writer meant in
  // the outer module: without them, nothing is lost.
  const size_t next_close = f.claims.close_at(s.close + 1);
  const auto behind = entry_line_after(
      f.t, s.close, next_close == none ? f.t.size() : next_close);
  if (!behind) {
    return;
  }
  const claim inner = module_claim(f, s.m.name, s.m.brace);
  const claim outer = f.claims.lookup(s.outer->name, behind->first);
  emit({s.m.name_begin,
        "a lookup of module " + quoted(s.m.name) +
            " accepts this line as its header, inside the body of " +
            quoted(s.outer->name) + ": both end at the '}' on line " +
            std::to_string(f.lines.line(s.close)) + ", and " +
            lookup_gives(outer),
        {{s.outer->name_begin,
          "the module " + quoted(s.outer->name) + " begins here"},
         {behind->second, "this entry stands behind that '}'"}},
        {inner, outer},
        s.m.brace});
}

void labelled_header(const file_scope &f, const header_scope &s,
                     const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted) {
    return;
  }
  // `kind "label" {`, as HCL names a block by its label.
  const std::string_view name = s.m.name;
  const size_t blank = name.find_first_of(" \t");
  if (blank == std::string_view::npos || !one_word(name, 0, blank)) {
    return;
  }
  const size_t open = skip_blanks(name, blank, name.size());
  if (open + 2 >= name.size() || name[open] != '"' || name.back() != '"' ||
      !one_word(name, open + 1, name.size() - 1)) {
    return;
  }
  const std::string label(name.substr(open + 1, name.size() - open - 2));
  const std::vector<claim> claims = module_claims(f, label, s.h.brace);
  finding x{s.m.name_begin,
            lookup_gives(claims.front()) +
                ": the name of this module is all "
                "the text before its '{', " +
                quoted(name) + "; write " + quoted(label + " {"),
            {},
            claims,
            s.h.name_end - 1};
  x.fix = warning::edit{s.h.name_begin, s.h.name_end, label};
  emit(std::move(x));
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

// The '{' at `brace` begins its line, and the line above, [above,
// above_end), is no name alone that it completes, or reads like a comment.
void brace_begins_line(const file_scope &f, size_t brace, size_t above,
                       size_t above_end, const emit_fn &emit) {
  const std::string_view t = f.t;
  const std::string above_text(t.substr(above, above_end - above));
  if (!comment_like(t, above, above_end)) {
    // A '{' that begins its line is the empty name's header.
    const claim c = module_claim(f, "", brace);
    emit({brace,
          "this '{' opens no module that a lookup by name finds: the line "
          "above, " +
              quoted(above_text) +
              ", is no module name: a header is a name, then only white space "
              "and '{'; " +
              lookup_gives(c),
          {},
          {c}});
    return;
  }
  // The name that the writer meant, on the line above the comment.
  const auto [meant_begin, meant_end] = line_above(t, above);
  if (meant_end > meant_begin && one_word(t, meant_begin, meant_end)) {
    const std::string meant(t.substr(meant_begin, meant_end - meant_begin));
    const std::vector<claim> claims = module_claims(f, meant, brace);
    const claim &c = claims.front();
    emit({brace,
          lookup_gives(c) + ": this '{' opens no module " + quoted(meant) +
              ", since the text " + quoted(above_text) +
              " on the line above reads like a comment, but the format has "
              "no comments, and is the name of the module it opens",
          {{meant_begin, "the name that stands apart from its '{'"}},
          claims});
    return;
  }
  const std::vector<claim> claims = module_claims(f, above_text, brace);
  const claim &c = claims.front();
  emit({brace,
        "this '{' opens no module that a lookup by name finds: the line "
        "above reads like a comment, but the format has no comments: " +
            quoted(above_text) + " is the name of the module it opens, and " +
            lookup_gives(c),
        {},
        claims});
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
  const std::vector<claim> claims = module_claims(f, meant, brace);
  const claim &c = claims.front();
  emit({brace,
        lookup_gives(c) + ": this '{' opens no module " + quoted(meant) +
            (below ? ", since the name before it is all the text of the line "
                     "above, "
                   : ", since the name before it is all the text from the "
                     "start of its line, ") +
            quoted(t, begin, name_end) +
            (comment_behind ? "; the format has no comments"
                            : "; put the name at the start of a line of its "
                              "own"),
        {},
        claims});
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
  if (eq < p) {
    return;
  }
  // The module it seems to belong to: the one that ended above it, else
  // the first of the file.
  std::string name;
  if (f.previous.close != none && f.previous.close <= p) {
    name = f.previous.m.name;
  } else if (f.index.size() > 0) {
    const auto first = f.index.at(0);
    name = std::string(
        t.substr(first.name_begin, first.name_end - first.name_begin));
  }
  const claim c = f.claims.lookup(name, t.substr(p, trim_end(t, p, eq) - p));
  finding out{p,
              "this line stands outside every module body that a lookup can "
              "open: no lookup reads it, and " +
                  lookup_gives(c),
              {},
              {c},
              eq - 1};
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
  if (s.step.kind != walk_step::read || s.first_at == none || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const std::string_view key =
      t.substr(s.e().begin, s.e().key_end - s.e().begin);
  const std::string_view first = t.substr(s.first_at, key.size());
  const claim c = entry_claim(s);
  emit({s.e().begin,
        "the key " + s.key() + " is already in module " + s.body.name +
            (first != key ? " (letter case aside)" : "") + " on line " +
            std::to_string(s.body.file.lines.line(s.first_at)) + ": " +
            lookup_gives(c) + " from that first entry, not from this one",
        {{s.first_at, "the first entry with this key"}},
        {c},
        s.e().key_end - 1});
}

void after_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none || s.comment ||
      s.first_at != none) {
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
  const size_t eq = t.substr(0, end).find('=', p);
  std::vector<claim> claims{entry_claim(s)};
  claims.push_back(key_claim(s, t.substr(p, trim_end(t, p, eq) - p)));
  std::optional<warning::edit> fix;
  // Another entry of that key, earlier, answers its lookup wherever it goes.
  const bool answered = claims[1].value.has_value();
  if (answered) {
  } else if (apart) {
    // A line of its own, indented as the entry's.
    const size_t lf = s.e().begin == 0 ? none : t.rfind('\n', s.e().begin - 1);
    const size_t line = lf == none ? 0 : lf + 1;
    fix = warning::edit{rest, p,
                        "\n" + std::string(t.substr(line, s.e().begin - line))};
    if (!fix_holds(s.body.file, s.e().begin, *fix,
                   {claims[0].key, claims[1].key})) {
      fix.reset();
    }
  } else {
    // Quoted up to the line's last ';', which ends it then.
    const size_t last = t.substr(0, trim_end(t, p, end)).rfind(';');
    fix = warning::edit{
        s.e().value_begin, last,
        "\"" +
            std::string(t.substr(s.e().value_begin, last - s.e().value_begin)) +
            "\""};
    if (!fix_holds(s.body.file, s.e().begin, *fix, {claims[0].key})) {
      fix.reset();
    }
  }
  finding x{
      p,
      value_is(s) + "; the text behind it on this line, " +
          quoted(t, p, trim_end(t, p, end)) +
          ", is not read by this entry, and " + lookup_gives(claims[1]) +
          (answered
               ? " from another entry"
               : ": " + (apart || !fix
                             ? std::string(
                                   apart ? "put it on a line of its own"
                                         : "quote the value to keep it whole")
                             : "write it as " +
                                   quoted(std::string(t.substr(
                                              s.e().begin,
                                              fix->begin - s.e().begin)) +
                                              fix->text + ";",
                                          120))),
      {{s.e().terminator, "the value ends here"}},
      claims,
      trim_end(t, p, end) - 1};
  x.fix = fix;
  emit(std::move(x));
}

void semicolon_in_value(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none ||
      s.e().quoted || s.comment || s.first_at != none) {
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
  // The rest read as an entry of its own, "key value;", as it may look.
  size_t word = p;
  while (word < last && !is_blank(t[word]) && t[word] != ';') {
    ++word;
  }
  const claim rest_claim = key_claim(s, t.substr(p, word - p));
  finding x{s.e().terminator,
            "the value of " + s.key() +
                " ends at this ';', and the rest of the "
                "line, " +
                quoted(t, rest, last) + ", is not read: " + value_is(s) +
                "; quote the value (" + s.key().substr(1, s.key().size() - 2) +
                " = \"...\";) to keep the ';' in it",
            {},
            {entry_claim(s), rest_claim},
            last - 1};
  // Up to the line's last ';', which ends it then.
  x.fix =
      warning::edit{s.e().value_begin, last - 1,
                    "\"" +
                        std::string(t.substr(s.e().value_begin,
                                             last - 1 - s.e().value_begin)) +
                        "\""};
  if (!fix_holds(s.body.file, s.e().begin, *x.fix, {x.claims[0].key})) {
    x.fix.reset();
  }
  // The rest, neither entry nor comment to a reader, reads as the value's.
  x.unseen = shown_entry_at(s.body.file, p) == nullptr &&
             comment_at(s.body.file, p) == nullptr;
  emit(std::move(x));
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
  const claim c = entry_claim(s);
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  finding x{s.e().begin,
            "the value of " + s.key() +
                " has no ';' on its line; its first ';' "
                "stands on line " +
                std::to_string(s.body.file.lines.line(s.step.semicolon)) +
                ", so a lookup skips the entry, and " + lookup_gives(c) + ": " +
                advice(s.body.file, fix, missing_semicolon_advice(s)),
            {{s.step.semicolon, "the first ';' behind the value"}},
            {c},
            s.e().key_end - 1};
  x.fix = fix;
  emit(std::move(x));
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
    const claim c = entry_claim(s);
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' behind it, and its first ';' stands "
                  "on line " +
                  std::to_string(s.body.file.lines.line(s.step.semicolon)) +
                  ": a lookup skips the entry, and " + lookup_gives(c) + "; " +
                  advice(s.body.file, fix, "end the value with '\";'"),
              {{s.step.semicolon, "the first ';' behind the value"}},
              {c}};
    x.fix = fix;
    emit(std::move(x));
  } else if (s.step.kind == walk_step::read && e.terminator != none &&
             !s.comment && s.first_at == none) {
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' behind it: it ends at the first ';', "
                  "and " +
                  value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{e.value_end, "the value ends here"}},
              {entry_claim(s)}};
    x.fix = fix;
    emit(std::move(x));
  } else if (s.step.kind == walk_step::read && e.terminator == none &&
             !brace_in_value(s)) {
    std::vector<claim> claims;
    if (s.first_at == none && !s.comment) {
      claims.push_back(entry_claim(s));
    }
    if (auto taken = taken_in_claim(s, e.value_begin, e.value_end)) {
      claims.push_back(std::move(*taken));
    }
    if (claims.empty()) {
      return; // it changes no lookup
    }
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' and no ';' behind it: it runs to the "
                  "end of the module's body on line " +
                  std::to_string(s.body.file.lines.line(close)) + ", and " +
                  value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{close, "the body ends here"}},
              claims};
    x.fix = fix;
    emit(std::move(x));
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
    std::vector<claim> claims;
    if (s.first_at == none) {
      claims.push_back(entry_claim(s));
    }
    if (auto in = taken_in_claim(s, p, e.value_end)) {
      claims.push_back(std::move(*in));
    }
    if (claims.empty()) {
      return;
    }
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{p,
              "this '\"' does not end the value of " + s.key() +
                  ", since no ';' follows it directly: the value runs on to "
                  "the '\";' on line " +
                  std::to_string(s.body.file.lines.line(e.value_end)) +
                  (count > 0 ? " and takes in " + taken : std::string()) +
                  ", and " + value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{e.value_end, "the value ends here"}},
              claims};
    x.fix = fix;
    emit(std::move(x));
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
  const size_t above = close == 0 ? none : t.rfind('\n', close - 1);
  if (comment_like(t, above == none ? 0 : above + 1, close)) {
    comment = " (in a line that reads like a comment: the format has no "
              "comments)";
  }
  std::vector<claim> claims;
  if (s.first_at == none) {
    claims.push_back(entry_claim(s));
  }
  // The first entry behind the '}', which the writer meant in the module.
  const size_t lf = std::min(t.find('\n', close), t.size());
  const size_t next_close = s.body.file.claims.close_at(close + 1);
  size_t behind_at = none;
  std::vector<note> notes{
      {s.body.m.name_begin, "the module " + s.body.name + " begins here"}};
  std::string lost;
  if (auto behind = taken_in_claim(
          s, lf, next_close == none ? t.size() : next_close, &behind_at)) {
    lost = ", and " + lookup_gives(*behind);
    notes.push_back({behind_at, "this entry stands behind that '}'"});
    claims.push_back(std::move(*behind));
  }
  if (claims.empty()) {
    return;
  }
  emit({close,
        "the module " + s.body.name + " ends here" + comment +
            ", inside the value of " + s.key() + ": " + value_is(s) +
            ", and what follows belongs to no module" + lost,
        notes, claims});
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
  std::vector<claim> claims;
  if (s.first_at == none) {
    claims.push_back(entry_claim(s));
  }
  if (auto in = taken_in_claim(s, s.e().value_begin, s.e().value_end)) {
    claims.push_back(std::move(*in));
  }
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  finding x{
      s.e().begin,
      "the value of " + s.key() +
          " has no ';' behind it: it runs to the end of the body and "
          "takes in " +
          taken + ", and " + lookup_gives(claims.back()) + "; " + value_is(s) +
          ": " +
          advice(s.body.file, fix,
                 "add ';' at the end of line " + std::to_string(s.e().line)),
      {{s.body.m.close, "the body ends here"}},
      claims,
      s.e().key_end - 1};
  x.fix = fix;
  emit(std::move(x));
}

void nul_escape(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.value.nul_at == none ||
      s.first_at != none) {
    return;
  }
  emit({s.value.nul_at,
        "'\\0' ends the value of " + s.key() + " here: " + value_is(s),
        {},
        {entry_claim(s)},
        s.value.nul_at + 1});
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
  if (s.step.kind != walk_step::read || s.comment || s.first_at != none) {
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
  std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  std::string otherwise = "write '\\\\" + letter +
                          "' to keep the backslash and the '" + letter + "'";
  // A path whose backslashes no text keeps for both readings: with '/'.
  const tolvane_apparent::entry *shown =
      shown_entry_at(s.body.file, s.e().begin);
  if (!fix && shown != nullptr &&
      shown->backslashes == tolvane_apparent::habit::backslash_path) {
    fix = entry_fix(s.body.file, s.e().begin, s.body.m.name, true);
    if (fix) {
      otherwise = "no text keeps every backslash of this path for a lookup "
                  "and for a reader alike; write it with '/', which Windows "
                  "reads as '\\': " +
                  quoted(fix->text, 120);
    }
  }
  finding x{
      first->backslash,
      how + " in the value of " + s.key() + " becomes " +
          byte_name(tolvane_format::escape_table[tolvane_format::escape_row_of(
                                                     t[first->letter])]
                        .byte) +
          more + ", and " + value_is(s) + "; " +
          (shown != nullptr &&
                   shown->backslashes ==
                       tolvane_apparent::habit::backslash_path &&
                   fix && otherwise.rfind("no text", 0) == 0
               ? otherwise
               : advice(s.body.file, fix, otherwise)),
      {},
      {entry_claim(s)},
      first->letter};
  x.fix = fix;
  emit(std::move(x));
}

void carriage_return(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s) ||
      s.first_at != none) {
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
        {},
        {entry_claim(s)}});
}

void trailing_blanks(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || e.quoted || e.terminator == none ||
      s.comment || s.first_at != none || e.value_end == e.value_begin ||
      !is_blank(s.body.file.t[e.value_end - 1])) {
    return;
  }
  size_t first = e.value_end;
  while (first > e.value_begin && is_blank(s.body.file.t[first - 1])) {
    --first;
  }
  finding x{first,
            "the value of " + s.key() +
                " keeps the blanks before its ';': " + value_is(s) +
                "; remove them, or quote the value if they are meant",
            {},
            {entry_claim(s)},
            e.value_end - 1};
  x.fix = warning::edit{first, e.value_end, ""};
  if (!fix_holds(s.body.file, e.begin, *x.fix, {x.claims[0].key})) {
    x.fix.reset();
  }
  emit(std::move(x));
}

void inner_quotes(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || !e.closed || s.comment ||
      s.first_at != none) {
    return;
  }
  // Words quoted one by one: '"a" "b"'.
  const std::string_view raw =
      s.body.file.t.substr(e.value_begin, e.value_end - e.value_begin);
  size_t q = raw.find('"');
  while (q != std::string_view::npos) {
    const size_t next = skip_blanks(raw, q + 1, raw.size());
    if (next > q + 1 && next < raw.size() && raw[next] == '"') {
      break;
    }
    q = raw.find('"', q + 1);
  }
  if (q == std::string_view::npos) {
    return;
  }
  emit({e.value_begin - 1,
        "a lookup takes this '\"' and the one before the ';' for the quotes "
        "of one value, and keeps the quotes between: " +
            value_is(s),
        {{e.value_begin + q, "a quote that stays in the value"}},
        {entry_claim(s)},
        e.value_end});
}

// The typographic quotes that may wrap a value, opening and closing.
const std::pair<std::string_view, std::string_view> typographic[] = {
    {"\xE2\x80\x9E", "\xE2\x80\x9C"}, // „ “
    {"\xE2\x80\x9C", "\xE2\x80\x9D"}, // “ ”
    {"\xC2\xAB", "\xC2\xBB"},         // « »
    {"\xE3\x80\x8C", "\xE3\x80\x8D"}, // 「 」
};

void typographic_quotes(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || e.terminator == none || s.comment ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const std::string_view raw =
      t.substr(e.value_begin, e.value_end - e.value_begin);
  for (const auto &[open, close] : typographic) {
    if (raw.size() <= open.size() + close.size() ||
        raw.substr(0, open.size()) != open ||
        raw.substr(raw.size() - close.size()) != close ||
        raw.find(close, open.size()) != raw.size() - close.size()) {
      continue;
    }
    finding x{e.value_begin,
              "a lookup keeps the typographic quotes " + quoted(open) +
                  " and " + quoted(close) + " around the value of " + s.key() +
                  ", which the format does not know as quotes: " + value_is(s),
              {},
              {entry_claim(s)},
              e.value_end - 1};
    const std::string inner(
        raw.substr(open.size(), raw.size() - open.size() - close.size()));
    x.fix = warning::edit{
        e.value_begin, e.value_end,
        inner.find(';') == std::string::npos ? inner : "\"" + inner + "\""};
    if (!fix_holds(s.body.file, e.begin, *x.fix, {x.claims[0].key})) {
      x.fix.reset();
    }
    x.unseen = true; // a reader may take them for quotes, or not
    emit(std::move(x));
    return;
  }
}

// True when the text of a value reads as lines of their own: a certificate,
// a YAML fragment, lines that end as sentences.
bool reads_as_lines(std::string_view v) {
  if (v.find("-----BEGIN") != std::string_view::npos ||
      v.find(":\n") != std::string_view::npos) {
    return true;
  }
  size_t colons = 0;
  size_t lines = 0;
  for (size_t lf = v.find('\n'); lf != std::string_view::npos;
       lf = v.find('\n', lf + 1)) {
    ++lines;
    const size_t end = v.find('\n', lf + 1);
    const std::string_view line = v.substr(lf + 1, end - lf - 1);
    colons += line.find(": ") != std::string_view::npos ? 1 : 0;
  }
  return lines > 0 && colons == lines;
}

void glued_words(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s) ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  for (size_t lf = t.substr(0, e.value_end).find('\n', e.value_begin);
       lf != none; lf = t.substr(0, e.value_end).find('\n', lf + 1)) {
    size_t next = lf + 1;
    while (next < e.value_end && is_white(t[next])) {
      ++next;
    }
    // A letter that ends an escape sequence is no word's end.
    const bool escape = lf >= e.value_begin + 2 && t[lf - 2] == '\\' &&
                        tolvane_format::escape_row_of(t[lf - 1]) >= 0 &&
                        (lf == e.value_begin + 2 || t[lf - 3] != '\\');
    if (lf > e.value_begin && next < e.value_end && alnum(t[lf - 1]) &&
        alnum(t[next]) && !escape) {
      const bool lines =
          reads_as_lines(t.substr(e.value_begin, e.value_end - e.value_begin));
      finding x{next,
                "joining the lines of the value of " + s.key() +
                    " puts this line's first word straight against the last "
                    "one of line " +
                    std::to_string(s.body.file.lines.line(lf)) + ": " +
                    value_is(s) +
                    (lines ? "; end the line above with '\\n' inside the "
                             "value, as it reads as lines"
                           : "; end the line above with a blank inside the "
                             "value"),
                {},
                {entry_claim(s)}};
      x.fix = warning::edit{lf, lf, lines ? "\\n" : " "};
      if (!fix_holds(s.body.file, e.begin, *x.fix, {x.claims[0].key})) {
        x.fix.reset();
      }
      emit(std::move(x));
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
  // "key: value;", "key value;" with one word as the value, or "key: value"
  // without ';' with one word as the value (YAML).
  const bool one_value =
      t.substr(after, end - after).find_first_of(" \t") == std::string::npos;
  const size_t colon_value = skip_blanks(t, after + 1, end);
  const bool yaml =
      after < end && t[after] == ':' && colon_value > after + 1 &&
      colon_value < end &&
      t.substr(colon_value, end - colon_value).find_first_of(" \t;") ==
          std::string::npos;
  const bool looks_like = word > begin && alnum(t[begin]) && end > after + 1 &&
                          ((t[end - 1] == ';' &&
                            (t[after] == ':' || (after > word && one_value))) ||
                           yaml);
  if (!looks_like) {
    return;
  }
  const claim c = key_claim(s, t.substr(begin, word - begin));
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, begin, s.body.m.name);
  finding x{
      begin,
      "this line holds no '=', so a lookup skips it, and " + lookup_gives(c) +
          "; " +
          advice(s.body.file, fix,
                 "write " + quoted(std::string(t.substr(begin, word - begin)) +
                                   " = ...;")),
      {},
      {c},
      end - 1};
  x.fix = fix;
  emit(std::move(x));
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
  const size_t key_end =
      trim_end(t, next, t.substr(0, next_end).find('=', next));
  const claim inner =
      s.body.file.claims.lookup(name, t.substr(next, key_end - next));
  emit({begin,
        "this line holds only " + quoted(name) +
            " and no '{', so it opens no module: the entries behind it "
            "belong to module " +
            s.body.name + ", and " + lookup_gives(inner) +
            "; add '{' behind the name, and '}' behind its entries",
        {},
        {inner},
        end - 1});
}

// --- Where the two readings differ
// ----------------------------------------------------

// Where the rules of a lookup put the cause of a difference at the entry
// `shown` of the text: the note's place and text.
note cause_of(const file_scope &f, const resolver::detail &d,
              const tolvane_apparent::entry &shown) {
  const std::string_view t = f.t;
  const size_t p = shown.key_span.begin;
  const std::string name = quoted(d.c.module);
  if (d.name_begin == none) {
    const tolvane_apparent::module &m = f.shown.modules[shown.module];
    const size_t at = m.name_span.begin;
    const auto [name_end, brace] = tolvane_rules::header_at(t, at);
    if (brace != none && f.index.find(t.substr(at, name_end - at)).found) {
      return {at, "a lookup reads this header as that of the module " +
                      quoted(t, at, name_end)};
    }
    return {at, "a lookup of " + name + " accepts no header here"};
  }
  if (d.close == none) {
    return {d.brace, "no '}' stands behind this '{' of " + name};
  }
  if (d.entry == none) {
    if (p < d.brace) {
      return {d.name_begin, "a lookup of " + name + " reads the module here"};
    }
    if (p > d.close) {
      return {d.close, "the module " + name + " ends at this '}'"};
    }
    const resolver::step *st = f.claims.step_before(d.name_begin, p);
    if (st != nullptr && st->begin < p && p < st->value_end &&
        st->kind != walk_step::no_equals) {
      return {st->begin, "the value of the entry here takes in line " +
                             std::to_string(f.lines.line(p))};
    }
    if (st != nullptr && st->begin == p) {
      switch (st->kind) {
      case walk_step::read:
        return {p, "a lookup reads this entry under another key"};
      case walk_step::skipped:
        return {p, "a lookup skips this entry: its first ';' stands on a "
                   "later line"};
      case walk_step::no_equals:
        return {p, "a lookup reads no '=' on this line and skips it"};
      default:
        return {p, "a lookup finds no value in this entry"};
      }
    }
    return {p, "a lookup reads no entry on this line"};
  }
  if (d.entry != p) {
    return {d.entry, "a lookup returns this entry"};
  }
  const std::string &value = *d.c.value;
  if (value.size() > shown.value.size() &&
      value.compare(0, shown.value.size(), shown.value) == 0) {
    return {shown.value_span.end,
            "the value that a lookup returns runs on behind this place"};
  }
  if (shown.quote == '\'') {
    return {shown.value_span.begin - 1, "a lookup keeps this quote"};
  }
  const size_t backslash =
      t.substr(0, shown.value_span.end).find('\\', shown.value_span.begin);
  if (backslash != none) {
    return {backslash, "a lookup reads the backslashes of the value otherwise "
                       "than they look"};
  }
  return {shown.value_span.begin, "a lookup reads this value otherwise"};
}

// Every entry that the text shows whose lookup gives otherwise, found over
// the apparent reading; and every entry that a lookup returns where the
// text shows a comment, found at each step of the walks.
void looks_otherwise(const file_scope &f, const tolvane_apparent::entry &e,
                     const emit_fn &emit) {
  // A line without '=' is no-equals' to judge: prose reads so too.
  if (e.module == none || e.form == tolvane_apparent::habit::entry_directive) {
    return;
  }
  const std::string &module = f.shown.modules[e.module].name;
  if (f.shown.look(module, e.key).kind != tolvane_apparent::shows::value) {
    return; // a module in doubt shows nothing plainly
  }
  const resolver::detail d = f.claims.look(module, e.key);
  if (d.c.value && *d.c.value == e.value) {
    return;
  }
  emit({e.key_span.begin,
        lookup_gives(d.c) + ", where the text shows " + quoted(e.value),
        {cause_of(f, d, e)},
        {d.c},
        e.whole.end - 1});
}

void looks_otherwise_step(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.first_at != none ||
      comment_at(s.body.file, s.e().begin) == nullptr) {
    return;
  }
  const claim c = entry_claim(s);
  if (c.key.empty() || !alnum(c.key[0]) ||
      s.body.file.shown.look(c.module, c.key).kind !=
          tolvane_apparent::shows::no_entry) {
    return;
  }
  emit({s.e().begin,
        lookup_gives(c) + ", where the text shows the entry as a comment",
        {{s.e().value_end, "the value that a lookup returns ends here"}},
        {c},
        s.e().key_end - 1});
}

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
      {{"labelled-header",
        "a header 'kind \"label\" {': the module's name is all of it"},
       nullptr,
       labelled_header},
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
      {{"inner-quotes",
        "a value of words quoted one by one: only the outer quotes go"},
       nullptr,
       nullptr,
       nullptr,
       inner_quotes},
      {{"typographic-quotes",
        "a value in typographic quotes, which a lookup keeps"},
       nullptr,
       nullptr,
       nullptr,
       typographic_quotes},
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
      {{"looks-otherwise",
        "a lookup gives other than the text shows, for a cause that no other "
        "warning names"},
       nullptr,
       nullptr,
       nullptr,
       looks_otherwise_step,
       looks_otherwise},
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
  warning w;
  w.at = lines_.at(f.pos);
  w.end = f.end == none || f.end < f.pos ? w.at : lines_.at(f.end);
  w.name = detectors()[f.kind].kind.name;
  w.message = f.message;
  for (const note &n : f.notes) {
    w.notes.push_back({lines_.at(n.pos), n.text});
  }
  w.claims = f.claims;
  w.fix = f.fix;
  w.unseen = f.unseen;
  out_(w);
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
          s.first_at = body.first_key.add(st.e.begin, st.e.key_end);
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

// Runs the detectors of the entries that the text shows over them, in the
// order of their places, ahead of the printer.
class shown_sweep {
public:
  shown_sweep(const file_scope &f, printer &print) : f_(f), print_(print) {
    if (f.shown.why != tolvane_apparent::doubt::none) {
      return; // the text shows nothing plainly
    }
    for (const auto &g : f.shown.groups) {
      if (g.kind == tolvane_apparent::shows::value && g.shown != none) {
        order_.push_back(uint32_t(g.shown));
      }
    }
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      return f.shown.entries[a].key_span.begin <
             f.shown.entries[b].key_span.begin;
    });
  }

  // Runs them over the entries in front of `pos`.
  void advance(size_t pos) {
    const std::vector<detector> &table = detectors();
    for (; next_ < order_.size() &&
           f_.shown.entries[order_[next_]].key_span.begin < pos;
         ++next_) {
      for (size_t k = 0; k < table.size(); ++k) {
        if (table[k].on_shown != nullptr) {
          table[k].on_shown(f_, f_.shown.entries[order_[next_]],
                            [&](finding x) {
                              x.kind = k;
                              print_.add_first(std::move(x));
                            });
        }
      }
    }
  }

private:
  const file_scope &f_;
  printer &print_;
  std::vector<uint32_t> order_; // entries whose value the text shows
  size_t next_ = 0;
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
  // Where the body of the module numbered `i` begins, each found once.
  const auto body_of = [&](size_t i) {
    return i < last ? tolvane_rules::header_at(f.t, names[i]).second + 1 : none;
  };
  size_t next_inner = first + 1;
  size_t next_body = body_of(next_inner);
  tolvane_rules::walk_searches inner_searches(f.t, close);
  // Runs the inner walks whose bodies begin before `pos`, the outer walk's
  // next step (none: behind its end).
  const auto inner_walks_before = [&](size_t pos) {
    while (next_inner < last && next_body < pos) {
      const module inner = accepted_module(f.t, names[next_inner], close);
      const size_t rank = last - 1 - next_inner;
      next_body = body_of(++next_inner);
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

namespace {

// What the text shows a person, for comparing warnings with it: the reading,
// the names of its modules and the keys it shows outside every module.
struct text_shows {
  const tolvane_apparent::apparent_reading &reading;
  folded_set modules;
  folded_set keys_outside;

  explicit text_shows(const tolvane_apparent::apparent_reading &r)
      : reading(r) {
    for (const auto &m : r.modules) {
      modules.insert(m.name);
    }
    for (const auto &e : r.entries) {
      if (e.module == none) {
        keys_outside.insert(e.key);
      }
    }
  }

  // True when the text shows what the lookup of `c` gives: its value, or
  // no entry of the key in a module that it shows, and none outside.
  bool agrees(const claim &c) const {
    const tolvane_apparent::answer a = reading.look(c.module, c.key);
    switch (a.kind) {
    case tolvane_apparent::shows::value:
      return c.value && *c.value == a.value;
    case tolvane_apparent::shows::no_entry:
      return !c.value && modules.count(c.module) != 0 &&
             keys_outside.count(c.key) == 0;
    default:
      return false;
    }
  }
};

// Hands on, as they come in the order of their places, the warnings that
// speak of a lookup where the two readings differ, or of text the apparent
// reading does not account for; a looks-otherwise warning only where no
// other names its lookup. Another warning that names it stands before it
// or within the lines of its entry, so a looks-otherwise warning waits
// until the warnings of those lines have come, and those behind it with it.
class difference_filter {
public:
  difference_filter(const tolvane_apparent::apparent_reading &shown,
                    const warning_fn &out)
      : text_(shown), out_(out) {}

  void take(const warning &w) {
    if (!waiting_.empty() && w.at.line > wait_until_) {
      flush();
    }
    if (w.name == general) {
      wait_until_ =
          waiting_.empty() ? w.end.line : std::max(wait_until_, w.end.line);
      waiting_.push_back(w);
      return;
    }
    const bool all_agree =
        std::all_of(w.claims.begin(), w.claims.end(),
                    [&](const claim &c) { return text_.agrees(c); });
    if (all_agree && !w.unseen) {
      return; // the readings agree: nothing to say
    }
    // Only a lookup whose value the text shows can be looks-otherwise's.
    for (const claim &c : w.claims) {
      if (text_.reading.look(c.module, c.key).kind ==
          tolvane_apparent::shows::value) {
        named_.insert(pair_of(c));
      }
    }
    if (waiting_.empty()) {
      give(w);
    } else {
      waiting_.push_back(w);
    }
  }

  // Hands on what waits; the number of warnings handed on.
  size_t finish() {
    flush();
    return given_;
  }

private:
  void flush() {
    for (const warning &w : waiting_) {
      if (w.name != general || named_.count(pair_of(w.claims[0])) == 0) {
        give(w);
      }
    }
    waiting_.clear();
  }

  void give(const warning &w) {
    out_(w);
    ++given_;
  }

  const std::string general = "looks-otherwise";
  const text_shows text_;
  const warning_fn &out_;
  folded_set named_; // lookups that the text shows, named by warnings
  std::vector<warning> waiting_;
  size_t wait_until_ = 0; // the last line whose warnings they wait for
  size_t given_ = 0;
};

} // namespace

size_t warnings(const loaded &file, const warning_fn &out) {
  const std::string_view t = file.text();
  const line_index lines(t);
  const tolvane_rules::module_index index(t);
  resolver claims(t, index);
  // A person sees the bytes behind a NUL too.
  const tolvane_apparent::apparent_reading shown =
      tolvane_apparent::read_apparent(file.bytes);
  difference_filter filter(shown, out);
  file_scope f{t, file, index, lines, claims, shown, t.rfind('}'), {}};

  const warning_fn keep = [&](const warning &w) { filter.take(w); };
  printer print(lines, keep);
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
  shown_sweep shown_entries(f, print);
  print.set_ahead([&](size_t pos) {
    headers.advance(pos);
    shown_entries.advance(pos);
  });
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
  return filter.finish();
}

std::string text_of(const std::string &file_name, const warning &w) {
  const auto where = [&](const place &p) {
    return file_name + ":" + std::to_string(p.line) + ":" +
           std::to_string(p.column) + ": ";
  };
  std::string text =
      where(w.at) + "warning: " + w.message + " [" + w.name + "]\n";
  for (const warning::note &n : w.notes) {
    text += where(n.at) + "note: " + n.message + "\n";
  }
  return text;
}

size_t diagnostics(const std::string &file_name, const loaded &file,
                   const sink &out) {
  return warnings(file, [&](const warning &w) { out(text_of(file_name, w)); });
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
