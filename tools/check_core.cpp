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
#include <queue>
#include <unordered_map>
#include <utility>

namespace tolvane_check {
namespace {

using tolvane_format::fold;
using tolvane_format::is_blank;
using tolvane_format::is_white;
using tolvane_rules::entry;
using tolvane_rules::module;
using tolvane_rules::none;
using tolvane_rules::same_folded;
using tolvane_rules::walk_step;

// Hashing and equality of keys with ASCII letter case folded.
struct fold_hash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ULL;
    for (const char c : s) {
      h = (h ^ static_cast<unsigned char>(fold(c))) * 1099511628211ULL;
    }
    return size_t(h);
  }
};

struct fold_equal {
  bool operator()(std::string_view a, std::string_view b) const {
    return same_folded(a, b);
  }
};

// The length of the valid UTF-8 sequence beyond ASCII at `s[i]`, or 0.
size_t utf8_length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  size_t n = 0;
  unsigned min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) {
    return 0;
  }
  unsigned code = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return n;
}

std::string escaped(std::string_view bytes, bool keep_utf8) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\\':
      out += "\\\\";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\r':
      out += "\\r";
      continue;
    default:
      break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
      continue;
    }
    const size_t n = keep_utf8 ? utf8_length(bytes, i) : 0;
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n - 1;
      continue;
    }
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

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

// Line numbers of places, from a count kept for every block of the text,
// so that finding one costs at most a block's scan.
class line_index {
public:
  explicit line_index(std::string_view t) : t_(t) {
    size_t lines = 1;
    for (size_t b = 0; b < t.size(); b += block) {
      counts_.push_back(lines);
      const size_t end = std::min(t.size(), b + block);
      lines += size_t(std::count(t.begin() + std::ptrdiff_t(b),
                                 t.begin() + std::ptrdiff_t(end), '\n'));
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
    const size_t end = std::min(pos, t_.size());
    const size_t lf = end == 0 ? none : t_.rfind('\n', end - 1);
    const size_t start = lf == none ? 0 : lf + 1;
    return std::to_string(line(pos)) + ":" + std::to_string(pos - start + 1);
  }

private:
  static constexpr size_t block = 512;
  std::string_view t_;
  std::vector<size_t> counts_;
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
// `release(pos)` says that nothing before `pos` can come any more.
class printer {
public:
  printer(const std::string &file_name, const line_index &lines,
          const sink &out)
      : file_name_(file_name), lines_(lines), out_(out) {}

  void add(finding f) { waiting_.push({std::move(f), sequence_++}); }

  // Prints every finding before `pos`.
  void release(size_t pos) {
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
    size_t sequence;
  };
  struct later {
    bool operator()(const entry_t &a, const entry_t &b) const {
      return a.f.pos != b.f.pos ? a.f.pos > b.f.pos : a.sequence > b.sequence;
    }
  };

  void print(const finding &f);

  const std::string &file_name_;
  const line_index &lines_;
  const sink &out_;
  std::priority_queue<entry_t, std::vector<entry_t>, later> waiting_;
  size_t sequence_ = 0;
  size_t printed_ = 0;
  // The rows printed at `last_pos_`: a place inside two modules' bodies is
  // met by both walks, and each thing is said once.
  size_t last_pos_ = none;
  std::vector<size_t> kinds_at_last_;
};

// --- What the detectors see
// ----------------------------------------------------

struct file_scope;

// One module's walk, as the detectors of its steps see it.
struct body_scope {
  const file_scope &file;
  const module &m;
  std::string name; // quoted for messages
  std::unordered_map<std::string_view, size_t, fold_hash, fold_equal>
      first_key;     // key -> its first entry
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

// The '}' that ends a module's body, the module (the outer one where
// bodies share it), and the first '{' behind that '}'.
struct module_end {
  size_t close;
  const module *m;
  size_t next_brace;
};

struct file_scope {
  std::string_view t;
  const loaded &loaded_file;
  const tolvane_rules::reading &modules;
  const line_index &lines;
  std::vector<size_t> header_braces; // every '{' of a named header
  // The '}' that ends each module with a body, in order.
  std::vector<module_end> closes;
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
    const module *other = f.modules.find(name);
    what = "the first module's name is the mark followed by " + quoted(name) +
           ", so a lookup of " + quoted(name) +
           (other != nullptr && other->has_body()
                ? " reads the header on line " +
                      std::to_string(f.lines.line(other->name_begin))
                : " gives \"read module error\"");
  }
  emit({0,
        "the file begins with a byte-order mark (EF BB BF), which a lookup "
        "reads as text: " +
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
          "the file looks like UTF-16 (a byte-order mark of UTF-16 or a NUL "
          "among its first bytes): a lookup reads it as bytes and finds no "
          "module; save it as UTF-8",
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

void hidden_header(const file_scope &f, const emit_fn &emit) {
  for (const module &m : f.modules.modules) {
    const std::string name = quoted(m.name);
    for (const tolvane_rules::header &h : m.headers) {
      if (h.hidden_by == none) {
        continue;
      }
      std::string message = "this line holds only the name ";
      message += name;
      message += ", and the next line does not begin with '{': a lookup of ";
      message += name;
      message += " passes over the header on line ";
      message += std::to_string(f.lines.line(h.name_begin));
      if (m.found) {
        message += " and reads the one on line " +
                   std::to_string(f.lines.line(m.name_begin));
      } else {
        message += " and gives \"read module error\"";
      }
      emit({h.hidden_by,
            message + "; put the '{' on the name's line",
            {{h.name_begin, "the header that is passed over"}}});
    }
  }
}

void duplicate_module(const file_scope &f, const emit_fn &emit) {
  for (const module &m : f.modules.modules) {
    if (!m.found) {
      continue;
    }
    bool after = false;
    for (const tolvane_rules::header &h : m.headers) {
      if (h.name_begin == m.name_begin) {
        after = true;
        continue;
      }
      // A line of '{' alone completes the header above it.
      if (!after || h.hidden_by != none ||
          (m.name.empty() &&
           std::binary_search(f.header_braces.begin(), f.header_braces.end(),
                              h.brace))) {
        continue;
      }
      const std::string_view written =
          f.t.substr(h.name_begin, h.name_end - h.name_begin);
      emit({h.name_begin,
            "a second header of module " + quoted(m.name) +
                (written != m.name ? " (letter case aside)" : "") +
                ": a lookup reads only the first, and never this one",
            {{m.name_begin, "the first header of " + quoted(m.name)}}});
    }
  }
}

void no_closing_brace(const file_scope &f, const emit_fn &emit) {
  for (const module &m : f.modules.modules) {
    if (m.found && m.close == none) {
      emit({m.name_begin,
            "no '}' stands anywhere behind the '{' of module " +
                quoted(m.name) +
                ": every lookup of it gives \"read module error\"",
            {{m.brace, "the '{' that is never closed"}}});
    }
  }
}

void header_in_body(const file_scope &f, const emit_fn &emit) {
  std::vector<const module *> by_brace;
  for (const module &m : f.modules.modules) {
    if (m.has_body()) {
      by_brace.push_back(&m);
    }
  }
  std::sort(
      by_brace.begin(), by_brace.end(),
      [](const module *a, const module *b) { return a->brace < b->brace; });
  const module *outer = nullptr;
  for (const module *m : by_brace) {
    const bool inside =
        outer != nullptr && m->brace > outer->brace && m->brace < outer->close;
    if (!inside) {
      outer = m;
      continue;
    }
    // A header line holding '=' reads as an entry of the outer body, and the
    // '{' of a header on the line above is no header of its own.
    if (m->name.find('=') != std::string::npos ||
        (m->name.empty() &&
         std::binary_search(f.header_braces.begin(), f.header_braces.end(),
                            m->brace))) {
      continue;
    }
    emit({m->name_begin,
          "a lookup of module " + quoted(m->name) +
              " accepts this line as its header, inside the body of " +
              quoted(outer->name) + ": both end at the '}' on line " +
              std::to_string(f.lines.line(m->close)),
          {{outer->name_begin,
            "the module " + quoted(outer->name) + " begins here"}}});
  }
}

// --- Detectors at each line outside every body, and at lines without '='
// ------

// A line [from, to) whose '{' opens no module that its writer can look up.
void brace_opens_nothing(const file_scope &f, size_t from, size_t to,
                         const emit_fn &emit) {
  const std::string_view t = f.t;
  size_t begin = skip_blanks(t, from, to);
  const size_t brace = t.substr(0, to).find('{', begin);
  if (brace == none || comment_like(t, begin, to) ||
      t.substr(begin, to - begin).find('=') != std::string_view::npos) {
    return;
  }
  size_t name_begin = begin; // the text in front of the '{'
  size_t name_end = trim_end(t, begin, brace);
  if (brace == begin) {
    size_t above_end = begin;
    while (above_end > 0 && is_white(t[above_end - 1])) {
      --above_end;
    }
    if (above_end == 0) {
      return;
    }
    const size_t lf = t.rfind('\n', above_end - 1);
    const size_t above = skip_blanks(t, lf == none ? 0 : lf + 1, above_end);
    name_begin = above;
    name_end = above_end;
  }
  const bool taken =
      std::binary_search(f.header_braces.begin(), f.header_braces.end(), brace);
  if (brace == begin && (!taken || comment_like(t, name_begin, name_end))) {
    // A '{' that begins its line completes a header only of a name alone on
    // the line above.
    std::string lead = "this '{' opens no module that a lookup by name finds";
    std::string why = "the line above, " + quoted(t, name_begin, name_end) +
                      ", is no module name: a header is a name, then only "
                      "white space and '{'";
    if (comment_like(t, name_begin, name_end)) {
      why = "the line above reads like a comment, but the format has no "
            "comments: " +
            quoted(t, name_begin, name_end) +
            " is the name of the module it opens";
      // The name that the writer meant, on the line above the comment.
      size_t end = name_begin;
      while (end > 0 && is_white(t[end - 1])) {
        --end;
      }
      const size_t lf = end == 0 ? none : t.rfind('\n', end - 1);
      const size_t start = lf == none ? 0 : lf + 1;
      if (end > 0 && one_word(t, skip_blanks(t, start, end), end)) {
        const std::string meant(t.substr(skip_blanks(t, start, end),
                                         end - skip_blanks(t, start, end)));
        const module *other = f.modules.find(meant);
        lead = "this '{' opens no module " + quoted(meant);
        why += ", and a lookup of " + quoted(meant) +
               (other != nullptr && other->has_body()
                    ? " reads the module on line " +
                          std::to_string(f.lines.line(other->name_begin))
                    : " gives \"read module error\"");
      }
    }
    emit({brace, lead + ": " + why, {}});
    return;
  }
  // A name behind other text on its line, or a comment behind a name.
  const bool below = brace == begin;
  begin = name_begin;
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
  const size_t meant_begin = text_before ? word : begin;
  const size_t meant_end = text_before ? name_end : first_end;
  const std::string meant(t.substr(meant_begin, meant_end - meant_begin));
  const module *other = f.modules.find(meant);
  emit({brace,
        "this '{' opens no module " + quoted(meant) +
            (below ? ": the name before it is all the text of the line "
                     "above, "
                   : ": the name before it is all the text from the start "
                     "of its line, ") +
            quoted(t, begin, name_end) + ", so a lookup of " + quoted(meant) +
            (other != nullptr && other->has_body()
                 ? " reads the module on line " +
                       std::to_string(f.lines.line(other->name_begin))
                 : " gives \"read module error\"") +
            (comment_behind ? "; the format has no comments"
                            : "; put the name at the start of a line of its "
                              "own"),
        {}});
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
  // Directly behind a module's end: point at the '}' that ended it.
  const auto behind = std::upper_bound(
      f.closes.begin(), f.closes.end(), p,
      [](size_t pos, const module_end &c) { return pos < c.close; });
  if (behind != f.closes.begin()) {
    const size_t close = (behind - 1)->close;
    const module *m = (behind - 1)->m;
    if ((behind - 1)->next_brace > p) {
      const size_t lf = close == 0 ? none : t.rfind('\n', close - 1);
      const bool comment = comment_like(t, lf == none ? 0 : lf + 1, close);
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
  const auto [it, fresh] = s.body.first_key.emplace(key, s.e().begin);
  if (fresh || s.comment) {
    return;
  }
  const std::string_view first = t.substr(it->second, it->first.size());
  emit({s.e().begin,
        "the key " + s.key() + " is already in module " + s.body.name +
            (first != key ? " (letter case aside)" : "") +
            ": a lookup returns the first entry with it, never this one",
        {{it->second, "the first entry with this key"}}});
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
  const std::string_view t = s.body.file.t;
  (void)t;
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
  return brace_in_value(s.body.file.t, s.e(), s.body.m.close);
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
  const bool looks_like = word > begin && alnum(t[begin]) && end > after + 1 &&
                          t[end - 1] == ';' &&
                          (t[after] == ':' || after > word);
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
  const module *other = s.body.file.modules.find(name);
  emit({begin,
        "this line holds only " + quoted(name) +
            " and no '{', so it opens no module: the entries behind it "
            "belong to module " +
            s.body.name + ", and a lookup of module " + quoted(name) +
            (other != nullptr && other->has_body()
                 ? " reads the one on line " +
                       std::to_string(s.body.file.lines.line(other->name_begin))
                 : " gives \"read module error\"") +
            "; add '{' behind the name, and '}' behind its entries",
        {}});
}

// --- The table
// ---------------------------------------------------------------------

using file_detector = void (*)(const file_scope &, const emit_fn &);
using line_detector = void (*)(const file_scope &, size_t, size_t,
                               const emit_fn &);
using step_detector = void (*)(step_scope &, const emit_fn &);

struct detector {
  warning_kind kind;
  file_detector on_file = nullptr;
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
       hidden_header},
      {{"duplicate-module", "a second header of a module, never read"},
       duplicate_module},
      {{"no-closing-brace",
        "no '}' behind a module's '{': every lookup of it fails"},
       no_closing_brace},
      {{"header-in-body", "a module's header stands inside another's body"},
       header_in_body},
      {{"brace-opens-nothing",
        "a '{' whose name is not alone at the start of its line"},
       nullptr,
       brace_opens_nothing},
      {{"outside-module",
        "an entry outside every module body, which no lookup reads"},
       nullptr,
       outside_module},
      {{"duplicate-key", "a second entry of a key in a module, never read"},
       nullptr,
       nullptr,
       duplicate_key},
      {{"after-terminator",
        "an entry behind a value's end on its line, which no lookup reads"},
       nullptr,
       nullptr,
       after_terminator},
      {{"semicolon-in-value",
        "an unquoted value cut at a ';' that the writer meant to keep"},
       nullptr,
       nullptr,
       semicolon_in_value},
      {{"semicolon-on-later-line",
        "a value without ';' on its line: its entry is skipped"},
       nullptr,
       nullptr,
       semicolon_on_later_line},
      {{"unclosed-quote", "a quoted value without its closing '\";'"},
       nullptr,
       nullptr,
       unclosed_quote},
      {{"quote-runs-on",
        "a '\"' that looks like a value's end but is not followed by ';'"},
       nullptr,
       nullptr,
       quote_runs_on},
      {{"no-terminator",
        "a value without ';' that takes in the entries behind it"},
       nullptr,
       nullptr,
       no_terminator},
      {{"brace-in-value", "a '}' inside a value ends its module"},
       nullptr,
       nullptr,
       brace_in_value_detector},
      {{"nul-escape", "'\\0' ends a value early"},
       nullptr,
       nullptr,
       nul_escape},
      {{"escape-sequence",
        "a backslash sequence that becomes a byte the writer did not mean"},
       nullptr,
       nullptr,
       escape_sequence},
      {{"carriage-return", "a value keeps the carriage return of a CRLF line"},
       nullptr,
       nullptr,
       carriage_return},
      {{"trailing-blanks", "an unquoted value keeps blanks before its ';'"},
       nullptr,
       nullptr,
       trailing_blanks},
      {{"glued-words",
        "line joining puts two words of a value against each other"},
       nullptr,
       nullptr,
       glued_words},
      {{"no-equals",
        "a line that looks like an entry but holds no '=': skipped"},
       nullptr,
       nullptr,
       no_equals},
      {{"name-without-brace",
        "a module's name without its '{' inside another module"},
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
// it runs them on. `from` is the body's first line.
void walk_detecting(const file_scope &f, const module &m,
                    std::vector<bool> *stop, std::vector<bool> *mark,
                    printer *out, const emit_fn &emit) {
  body_scope body{f, m, quoted(m.name), {}, false};
  const std::vector<detector> &table = detectors();
  tolvane_rules::walk(
      f.t, m.body_begin(), m.body_end(), f.lines.line(m.body_begin()),
      [&](const walk_step &st) {
        const size_t at = st.e.begin - m.body_begin();
        if (stop != nullptr && (*stop)[at]) {
          return true;
        }
        if (mark != nullptr) {
          (*mark)[at] = true;
        }
        if (out != nullptr) {
          out->release(st.e.begin);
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
      });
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

std::string escape(std::string_view bytes) { return escaped(bytes, false); }

std::string display(std::string_view bytes) { return escaped(bytes, true); }

size_t diagnostics(const std::string &file_name, const loaded &file,
                   const sink &out) {
  const std::string_view t = file.text();
  const line_index lines(t);
  const tolvane_rules::reading modules = tolvane_rules::find_modules(t);
  file_scope f{t, file, modules, lines, {}, {}};
  for (const module &m : modules.modules) {
    if (m.name.empty()) {
      continue;
    }
    for (const tolvane_rules::header &h : m.headers) {
      f.header_braces.push_back(h.brace);
    }
  }
  std::sort(f.header_braces.begin(), f.header_braces.end());

  printer print(file_name, lines, out);
  const std::vector<detector> &table = detectors();
  for (size_t k = 0; k < table.size(); ++k) {
    if (table[k].on_file != nullptr) {
      table[k].on_file(f, [&](finding x) {
        x.kind = k;
        print.add(std::move(x));
      });
    }
  }

  // The text that other warnings speak for stays quiet: the bodies behind
  // hidden and second headers, and everything behind a '{' never closed.
  std::vector<std::pair<size_t, size_t>> quiet;
  std::vector<std::vector<const module *>> regions; // by '}', outer first
  std::vector<const module *> bodies;
  for (const module &m : modules.modules) {
    if (m.has_body()) {
      bodies.push_back(&m);
    } else if (m.found) {
      quiet.emplace_back(m.name_begin, t.size());
    }
    for (const tolvane_rules::header &h : m.headers) {
      if (m.found && h.name_begin == m.name_begin) {
        continue;
      }
      const size_t close = tolvane_rules::close_of(t, h.brace + 1);
      quiet.emplace_back(h.name_begin, close == none ? t.size() : close);
    }
  }
  std::sort(quiet.begin(), quiet.end());
  std::sort(bodies.begin(), bodies.end(), [](const module *a, const module *b) {
    return a->close != b->close ? a->close < b->close : a->brace < b->brace;
  });
  for (const module *m : bodies) {
    if (regions.empty() || regions.back().front()->close != m->close) {
      regions.emplace_back();
      f.closes.push_back(
          {m->close, m, std::min(t.find('{', m->close), t.size())});
    }
    regions.back().push_back(m);
  }

  const emit_fn emit = [&](finding x) { print.add(std::move(x)); };
  size_t quiet_next = 0;
  const auto gap = [&](size_t from, size_t to) {
    size_t x = from;
    while (x < to) {
      const size_t y = line_end_of(t, x, to);
      while (quiet_next < quiet.size() && quiet[quiet_next].second <= x) {
        ++quiet_next;
      }
      bool hushed = false;
      for (size_t q = quiet_next; q < quiet.size() && quiet[q].first <= x;
           ++q) {
        hushed = hushed || (quiet[q].first <= x && x < quiet[q].second);
      }
      print.release(x);
      if (!hushed) {
        for (size_t k = 0; k < table.size(); ++k) {
          if (table[k].on_line != nullptr) {
            table[k].on_line(f, x, y, [&](finding v) {
              v.kind = k;
              print.add(std::move(v));
            });
          }
        }
      }
      x = y + 1;
    }
  };

  size_t done = 0; // the text before it is gone through
  for (const std::vector<const module *> &region : regions) {
    const module &outer = *region.front();
    gap(done, outer.body_begin());
    if (region.size() > 1) {
      // Inner modules are walked up to where they meet a walk before them.
      std::vector<bool> steps(outer.body_end() - outer.body_begin() + 1);
      walk_detecting(f, outer, nullptr, &steps, nullptr,
                     [](const finding &) {});
      for (size_t i = region.size(); i-- > 1;) {
        std::vector<bool> inner_steps(region[i]->body_end() -
                                      region[i]->body_begin() + 1);
        const size_t shift = region[i]->body_begin() - outer.body_begin();
        for (size_t k = 0; k < inner_steps.size(); ++k) {
          inner_steps[k] = steps[k + shift];
        }
        walk_detecting(f, *region[i], &inner_steps, nullptr, nullptr, emit);
      }
    }
    walk_detecting(f, outer, nullptr, nullptr, &print, emit);
    done = outer.body_end();
  }
  gap(done, t.size());
  print.release_all();
  return print.printed();
}

void list(const loaded &file, const sink &out) {
  const std::string_view t = file.text();
  const tolvane_rules::reading modules = tolvane_rules::find_modules(t);
  std::vector<const module *> order;
  for (const module &m : modules.modules) {
    if (m.has_body()) {
      order.push_back(&m);
    }
  }
  std::sort(order.begin(), order.end(), [](const module *a, const module *b) {
    return a->name_begin < b->name_begin;
  });
  for (const module *m : order) {
    const std::string name = escape(m->name);
    std::unordered_map<std::string_view, bool, fold_hash, fold_equal> seen;
    tolvane_rules::walk(t, m->body_begin(), m->body_end(), 1,
                        [&](const walk_step &st) {
                          if (st.kind != walk_step::read) {
                            return false;
                          }
                          const std::string_view key =
                              t.substr(st.e.begin, st.e.key_end - st.e.begin);
                          if (seen.emplace(key, true).second) {
                            out(name + "\t" + escape(key) + "\t" +
                                escape(tolvane_rules::pretreat(
                                    t, st.e.value_begin, st.e.value_end)) +
                                "\n");
                          }
                          return false;
                        });
  }
}

bool explain(const std::string &file_name, const loaded &file,
             std::string_view module_name, std::string_view key,
             const sink &out) {
  const std::string_view t = file.text();
  const line_index lines(t);
  const auto step_at = [&](size_t pos, const std::string &text) {
    out(file_name + ":" + lines.where(pos) + ": " + text + "\n");
  };
  const std::string name = quoted(module_name, module_name.size());
  const std::string module_error = std::string(" (read_conf writes \"") +
                                   tolvane_format::read_module_error_message +
                                   ": " + std::strerror(0) + "\")";
  using tolvane_rules::search_step;
  const size_t brace =
      tolvane_rules::search(t, module_name, [&](const search_step &s) {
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
  step_at(close, "the body ends at the first '}' behind the '{'");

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
  bool matched = false;
  entry match;
  entry final_entry;
  const tolvane_rules::walk_outcome end =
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
  if (!matched) {
    std::string why;
    switch (end.end) {
    case tolvane_rules::walk_end::no_line_feed:
      why = "no line feed follows the value that ends at " +
            lines.where(end.last);
      break;
    case tolvane_rules::walk_end::ran_to_end:
      why = "the value of " +
            quoted(t, final_entry.begin, final_entry.key_end) +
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
    out("no value: " + why + "\n");
    return false;
  }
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
  out("value: " + display(value.value) + "\n");
  return true;
}

} // namespace tolvane_check
