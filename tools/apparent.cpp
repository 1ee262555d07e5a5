// The apparent reading: one pass over the text, statement by statement, with
// the habits in a table. Every scan either consumes what it reads or is
// bounded so that no byte is read more than a few times: a quote's search
// for its close passes only lines that do not hold its quote character, so
// no line is passed by two searches for the same quote; a search for '"""'
// that fails is not made again further on; a '/*' without '*/' ends the
// reading; the scans of one long line reuse what they found. The index for
// look() is sorted, so no input can make it slow.

#include "apparent.h"

#include "tolvane/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace tolvane_apparent {
namespace {

using tolvane_format::fold;

const std::vector<habit_row> habits = {
    {habit::comment_hash, "comment-hash",
     "a line whose first non-blank is '#', or ' #' behind a value's end",
     "a comment up to the line's end"},
    {habit::comment_slashes, "comment-slashes",
     "a line whose first non-blank is '//', or ' //' behind a value's end",
     "a comment up to the line's end"},
    {habit::comment_semicolon, "comment-semicolon",
     "a line whose first non-blank is ';'", "a comment up to the line's end"},
    {habit::comment_block, "comment-block",
     "'/*' where a statement begins, up to the next '*/'",
     "a comment, over as many lines as it spans"},
    {habit::header_brace, "header-brace", "`name {` on one line",
     "the header of a block named `name`"},
    {habit::header_brace_later, "header-brace-later",
     "a line of a name alone, then blank or comment lines, then '{'",
     "the header of a block of that name"},
    {habit::header_assign, "header-assign",
     "`name = {` with nothing but a comment behind the '{'",
     "the header of a block named `name`"},
    {habit::header_labels, "header-labels", "`type \"label\" {` (HCL)",
     "the header of a block named `label`"},
    {habit::override_block, "override-block",
     "a second block or section of a name holding a key again",
     "the later entry overrides the earlier one"},
    {habit::section, "section", "`[name]` on a line outside every block",
     "a module `name` holding the entries up to the next section or block"},
    {habit::entry_equals, "entry-equals", "`key = value`",
     "an entry whose value ends at ';', a comment, a '}' behind a blank or "
     "the line's end"},
    {habit::entry_colon, "entry-colon", "`key: value` with a one-word key",
     "an entry; without ';' prose reads so too, so no claim"},
    {habit::entry_directive, "entry-directive",
     "`key value;` with a one-word key",
     "an entry whose key is the first word"},
    {habit::value_semicolon, "value-semicolon",
     "a ';' glued to a value's text with no entry behind it, or any ';' "
     "in a list of `name=value` pairs",
     "part of the value; the line's last ';' ends it"},
    {habit::value_folded, "value-folded",
     "lines of text indented deeper than an entry without ';'",
     "the value goes on: after a ',' or in a sentence behind a blank, else "
     "no claim (a blank or a line feed?)"},
    {habit::quote_double, "quote-double", "a value that begins with '\"'",
     "the text up to the next '\"' that no backslash escapes"},
    {habit::quote_single, "quote-single", "a value that begins with '",
     "the text up to the next ', backslashes as written"},
    {habit::quote_lines, "quote-lines",
     "a quote that closes on a later line, no line between reading as an "
     "entry, a header or a brace unless indented deeper than the entry",
     "one value: each line break and the next line's indentation go; a "
     "blank joins a sentence's words, a line feed a PEM block's lines; a "
     "join between words that is neither makes no claim"},
    {habit::quote_words, "quote-words",
     "several quoted words (`Environment=\"A=1\" \"B=2\"`, systemd)",
     "the words as written, quotes and all"},
    {habit::backslash_path, "backslash-path",
     "a Windows path (C:\\, \\\\server, .\\, %VAR%\\) among the value's words",
     "every backslash as itself"},
    {habit::backslash_pairs, "backslash-pairs",
     "backslashes that all come in pairs", "each pair is one backslash"},
    {habit::backslash_escapes, "backslash-escapes",
     "single backslashes only before n, t, r, \" or '",
     "escape sequences, converted as in C"},
    {habit::backslash_escapes_only, "backslash-escapes-only",
     "a value made of escape sequences alone (\\f, \\r\\n)",
     "the sequences, converted as written"},
    {habit::backslash_literal, "backslash-literal",
     "backslashes before no n, t, r, \" or ' (\\d, \\., \\b in a regular "
     "expression)",
     "every backslash as itself"},
    {habit::backslash_continuation, "backslash-continuation",
     "an unpaired '\\' at a line's end, the next line plain text",
     "the next line's text, indentation left out, joins the value"},
    {habit::byte_order_mark, "byte-order-mark",
     "EF BB BF at the text's start or a line's", "nothing: it is invisible"},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_small(char c) { return c >= 'a' && c <= 'z'; }
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}
// A byte that can begin a key or a name a person would write.
bool begins_key(char c) {
  return is_alnum(c) || c == '_' || c == '.' || c == '@' || c == '"' ||
         c == '\'' || static_cast<unsigned char>(c) >= 0x80;
}

int compare_folded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(a[i]);
    const unsigned char y = fold(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

namespace detail {

constexpr uint32_t no = UINT32_MAX;

uint32_t packed(size_t x) { return x == none ? no : uint32_t(x); }
size_t unpacked(uint32_t x) { return x == no ? none : size_t(x); }

// A vector that grows in chunks of doubling size and never moves what it
// holds: its peak is what it holds, as the pages of a chunk that nothing
// was written to yet are not taken. For rows that are plain bytes.
template <typename T> class chunked {
public:
  chunked() = default;
  chunked(const chunked &) = delete;
  chunked &operator=(const chunked &) = delete;
  ~chunked() {
    for (T *c : chunks_) {
      std::free(c);
    }
  }

  size_t size() const { return n_; }
  T &operator[](size_t i) { return at(i); }
  const T &operator[](size_t i) const {
    return const_cast<chunked *>(this)->at(i);
  }
  void push_back(const T &x) {
    if (n_ == capacity_) {
      const size_t n = first << chunks_.size();
      T *c = static_cast<T *>(std::malloc(n * sizeof(T)));
      if (c == nullptr) {
        throw std::bad_alloc();
      }
      chunks_.push_back(c);
      capacity_ += n;
    }
    at(n_++) = x;
  }

private:
  static constexpr size_t first = 16; // chunk k holds first << k (2^4)
  T &at(size_t i) {
    const size_t p =
        i + first; // chunk k holds p in [first << k, first << (k + 1))
    const size_t k = size_t(63 - __builtin_clzll(p)) - 4;
    return chunks_[k][p - (first << k)];
  }

  std::vector<T *> chunks_;
  size_t n_ = 0;
  size_t capacity_ = 0;
};

// Line numbers, line beginnings and line ends of any place, found within
// one block of 256 bytes: three numbers a block.
class line_index {
public:
  explicit line_index(std::string_view t) : t_(t) {
    const size_t blocks = t.size() / block + 1;
    before_.resize(blocks);
    last_lf_.resize(blocks);
    next_lf_.resize(blocks);
    size_t b = 0;
    uint32_t count = 0;
    uint32_t last = no;
    for (size_t q = t.find('\n'); q != std::string_view::npos;
         q = t.find('\n', q + 1)) {
      for (; b < blocks && b * block <= q; ++b) {
        before_[b] = count;
        last_lf_[b] = last;
        next_lf_[b] = uint32_t(q);
      }
      ++count;
      last = uint32_t(q);
    }
    for (; b < blocks; ++b) {
      before_[b] = count;
      last_lf_[b] = last;
      next_lf_[b] = no;
    }
  }

  // The line (from 1) of `p`.
  size_t line_of(size_t p) const {
    p = std::min(p, t_.size());
    const size_t b = p / block;
    const size_t from = b * block;
    return 1 + before_[b] +
           size_t(std::count(t_.begin() + std::ptrdiff_t(from),
                             t_.begin() + std::ptrdiff_t(p), '\n'));
  }
  // Where the line of `p` begins.
  size_t begin_of(size_t p) const {
    p = std::min(p, t_.size());
    const size_t b = p / block;
    for (size_t i = p; i > b * block; --i) {
      if (t_[i - 1] == '\n') {
        return i;
      }
    }
    return last_lf_[b] == no ? 0 : size_t(last_lf_[b]) + 1;
  }
  // Behind the line feed that ends the line of `p`, or the text's end.
  size_t end_of(size_t p) const {
    p = std::min(p, t_.size());
    const size_t b = p / block;
    const size_t to = std::min(t_.size(), (b + 1) * block);
    const void *f = p < to ? std::memchr(t_.data() + p, '\n', to - p) : nullptr;
    if (f != nullptr) {
      return size_t(static_cast<const char *>(f) - t_.data()) + 1;
    }
    const size_t lf =
        b + 1 < next_lf_.size() ? unpacked(next_lf_[b + 1]) : none;
    return lf == none ? t_.size() : lf + 1;
  }

private:
  static constexpr size_t block = 256;
  std::string_view t_;
  std::vector<uint32_t> before_;  // line feeds before each block
  std::vector<uint32_t> last_lf_; // the last line feed before it, or no
  std::vector<uint32_t> next_lf_; // the first at or behind its start, or no
};

// The rows of a reading: what makes each element again, in 32-bit offsets
// and bit fields.
template <unsigned from, unsigned width> struct field {
  static unsigned get(uint16_t bits) { return (bits >> from) & mask; }
  static void set(uint16_t &bits, unsigned v) {
    bits = uint16_t((bits & ~(mask << from)) | ((v & mask) << from));
  }
  static constexpr unsigned mask = (1u << width) - 1;
};

// The habits of a form or of backslashes as small numbers.
unsigned code_of(habit h, habit first) { return unsigned(h) - unsigned(first); }
habit habit_of(unsigned code, habit first) {
  return habit(unsigned(first) + code);
}
unsigned backslash_code(habit h) {
  return h == habit::entry_equals ? 0 : code_of(h, habit::backslash_path) + 1;
}
habit backslash_habit(unsigned code) {
  return code == 0 ? habit::entry_equals
                   : habit_of(code - 1, habit::backslash_path);
}

struct entry_row {
  uint32_t key_begin, value_end, module;
  // key_end - key_begin, value_begin - key_end and whole_end - value_end;
  // each `far` where it is kept apart.
  uint16_t key_size, gap, tail;
  uint16_t bits;
  using why = field<0, 5>;
  using backslashes = field<5, 3>;
  using form = field<8, 2>; // from entry_equals
  using quote = field<10, 2>;
  using terminator = field<12, 1>;
  using value = field<13, 2>; // the value: as written, empty or kept
  static constexpr uint16_t far = UINT16_MAX;
};
constexpr unsigned quote_double = 1, quote_single = 2;
constexpr unsigned value_written = 0, value_empty = 1, value_kept = 2;

struct module_row {
  // A block's name, '{' and '}'; a section's name, and in `brace` and
  // `close` where it begins and ends.
  uint32_t name_begin, brace, close, parent;
  uint16_t name_size; // `far` where it is kept apart
  uint16_t bits;
  using why = field<0, 5>;
  using form = field<5, 3>;     // from header_brace; section is 5
  using name_why = field<8, 5>; // of the first module of a name: a module
                                // of it in doubt
  static constexpr uint16_t far = UINT16_MAX;

  doubt doubt_of() const { return doubt(why::get(bits)); }
  doubt name_doubt() const { return doubt(name_why::get(bits)); }
  habit habit_of_form() const {
    return detail::habit_of(form::get(bits), habit::header_brace);
  }
};

struct comment_row {
  uint32_t begin, end;
  habit kind;
  bool trailing;
};

struct group_row {
  uint32_t first, shown;
  shows kind;
  doubt why;
  uint8_t level; // its module: the shown entry's (0), or that many blocks
                 // up from the first entry's
};

static_assert(sizeof(entry_row) == 20 && sizeof(module_row) == 20 &&
                  sizeof(comment_row) == 12 && sizeof(group_row) == 12,
              "the rows' sizes are what docs/check.md says they cost");

// An offset kept apart, for the row numbered `row`.
struct far_row {
  uint32_t row;
  uint32_t offset;
};

template <typename Rows> size_t find_row(const Rows &rows, size_t row) {
  size_t lo = 0;
  size_t hi = rows.size();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    (rows[mid].row <= row ? lo : hi) = mid;
  }
  return lo;
}

// A value that is not its text as written, kept.
struct value_row {
  uint32_t row; // the entry
  uint32_t size;
  const char *data;
};

struct store {
  std::string copy; // a short text, held here (see read_apparent)
  std::string_view text;
  chunked<entry_row> entries;
  chunked<module_row> modules;
  chunked<comment_row> comments;
  std::vector<group_row> groups;
  std::vector<uint32_t> names;   // the first module of each name, sorted
  std::vector<uint32_t> outside; // entries outside every module, by key
  chunked<value_row> values;     // by entry
  chunked<far_row> far_ends;     // entries' whole_end, by entry
  chunked<far_row> far_keys;     // entries' key_end, by entry
  chunked<far_row> far_values;   // entries' value_begin, by entry
  chunked<far_row> far_names;    // modules' name_end, by module
  std::vector<std::unique_ptr<char[]>> pool;
  size_t pool_left = 0;
  std::optional<line_index> lines;

  size_t key_end(size_t e) const {
    const entry_row &r = entries[e];
    if (r.key_size != entry_row::far) {
      return size_t(r.key_begin) + r.key_size;
    }
    return far_keys[find_row(far_keys, e)].offset;
  }
  size_t value_begin(size_t e) const {
    const entry_row &r = entries[e];
    if (r.gap != entry_row::far) {
      return key_end(e) + r.gap;
    }
    return unpacked(far_values[find_row(far_values, e)].offset);
  }
  size_t whole_end(size_t e) const {
    const entry_row &r = entries[e];
    if (r.tail != entry_row::far) {
      return size_t(r.value_end) + r.tail;
    }
    return unpacked(far_ends[find_row(far_ends, e)].offset);
  }
  size_t name_end(size_t m) const {
    const module_row &r = modules[m];
    if (r.name_size != module_row::far) {
      return size_t(r.name_begin) + r.name_size;
    }
    return far_names[find_row(far_names, m)].offset;
  }
  doubt why(size_t e) const {
    return doubt(entry_row::why::get(entries[e].bits));
  }
  // The module of group `g`.
  size_t module_of(const group_row &g) const {
    if (g.level == 0) {
      return entries[g.shown].module;
    }
    uint32_t m = entries[g.first].module;
    for (unsigned up = 0; up < g.level; ++up) {
      m = modules[m].parent;
    }
    return m;
  }
  void add_module(size_t name_begin, size_t name_end, size_t brace,
                  size_t close, size_t parent, habit form) {
    module_row r{uint32_t(name_begin),
                 packed(brace),
                 packed(close),
                 packed(parent),
                 0,
                 0};
    if (name_end - name_begin < module_row::far) {
      r.name_size = uint16_t(name_end - name_begin);
    } else {
      r.name_size = module_row::far;
      far_names.push_back({uint32_t(modules.size()), uint32_t(name_end)});
    }
    module_row::form::set(r.bits, code_of(form, habit::header_brace));
    modules.push_back(r);
  }

  std::string_view key(size_t e) const {
    const size_t begin = entries[e].key_begin;
    return text.substr(begin, key_end(e) - begin);
  }
  std::string_view name(size_t m) const {
    const size_t begin = modules[m].name_begin;
    return text.substr(begin, name_end(m) - begin);
  }
  std::string_view value(size_t e) const {
    const entry_row &r = entries[e];
    switch (entry_row::value::get(r.bits)) {
    case value_empty:
      return {};
    case value_written:
      return text.substr(value_begin(e), r.value_end - value_begin(e));
    default: {
      const value_row &v = values[find_row(values, e)];
      return {v.data, v.size};
    }
    }
  }

  void add_entry(const entry &e) {
    entry_row r{packed(e.key_span.begin),
                packed(e.value_span.end),
                packed(e.module),
                0,
                0,
                0,
                0};
    const size_t row = entries.size();
    const size_t key_size = e.key_span.end - e.key_span.begin;
    if (key_size < entry_row::far) {
      r.key_size = uint16_t(key_size);
    } else {
      r.key_size = entry_row::far;
      far_keys.push_back({uint32_t(row), uint32_t(e.key_span.end)});
    }
    if (e.value_span.begin != none && e.value_span.begin >= e.key_span.end &&
        e.value_span.begin - e.key_span.end < entry_row::far) {
      r.gap = uint16_t(e.value_span.begin - e.key_span.end);
    } else {
      r.gap = entry_row::far;
      far_values.push_back({uint32_t(row), packed(e.value_span.begin)});
    }
    if (e.value_span.end != none && e.whole.end != none &&
        e.whole.end >= e.value_span.end &&
        e.whole.end - e.value_span.end < entry_row::far) {
      r.tail = uint16_t(e.whole.end - e.value_span.end);
    } else {
      r.tail = entry_row::far;
      far_ends.push_back({uint32_t(row), packed(e.whole.end)});
    }
    entry_row::why::set(r.bits, unsigned(e.why));
    entry_row::backslashes::set(r.bits, backslash_code(e.backslashes));
    entry_row::form::set(r.bits, code_of(e.form, habit::entry_equals));
    entry_row::quote::set(r.bits, e.quote == '"'    ? quote_double
                                  : e.quote == '\'' ? quote_single
                                                    : 0);
    entry_row::terminator::set(r.bits, e.terminator != none ? 1 : 0);
    const std::string_view written =
        e.value_span.present()
            ? text.substr(e.value_span.begin, e.value_span.size())
            : std::string_view();
    if (e.value.empty()) {
      entry_row::value::set(r.bits, value_empty);
    } else if (e.value != written) {
      entry_row::value::set(r.bits, value_kept);
      values.push_back(
          {uint32_t(row), uint32_t(e.value.size()), keep(e.value)});
    }
    entries.push_back(r);
  }

  // A copy of `s` that stays where it is.
  const char *keep(std::string_view s) {
    if (s.size() > pool_left) {
      pool_left = std::max(s.size(), size_t(64) << 10);
      pool.emplace_back(new char[pool_left]);
      pool_at = pool.back().get();
    }
    char *at = pool_at;
    std::memcpy(at, s.data(), s.size());
    pool_at += s.size();
    pool_left -= s.size();
    return at;
  }
  char *pool_at = nullptr;
};

} // namespace detail

namespace {

using detail::line_index;
using detail::no;
using detail::packed;
using detail::unpacked;

// Line numbers and line beginnings of positions that mostly grow: each call
// costs the distance from the last one.
class line_counter {
public:
  explicit line_counter(std::string_view t) : t_(t) {}

  size_t line_of(size_t p) {
    move(p);
    return line_;
  }
  size_t begin_of(size_t p) {
    move(p);
    return begin_;
  }

private:
  void move(size_t p) {
    p = std::min(p, t_.size());
    while (pos_ < p) {
      const void *f = std::memchr(t_.data() + pos_, '\n', p - pos_);
      if (f == nullptr) {
        pos_ = p;
        break;
      }
      pos_ = static_cast<size_t>(static_cast<const char *>(f) - t_.data()) + 1;
      ++line_;
      begin_ = pos_;
    }
    while (pos_ > p) {
      if (t_[pos_ - 1] == '\n') {
        --line_;
      }
      --pos_;
    }
    if (begin_ > pos_) {
      begin_ = pos_;
      while (begin_ > 0 && t_[begin_ - 1] != '\n') {
        --begin_;
      }
    }
  }

  std::string_view t_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t begin_ = 0;
};

// --- Backslashes -------------------------------------------------------------

bool text_escape(char c) {
  return c == 'n' || c == 't' || c == 'r' || c == '"' || c == '\'';
}
bool control_escape(char c) {
  return c == 'a' || c == 'b' || c == 'f' || c == 'v' || c == '0';
}
char escaped(char c) {
  switch (c) {
  case 'n':
    return '\n';
  case 't':
    return '\t';
  case 'r':
    return '\r';
  case 'a':
    return '\a';
  case 'b':
    return '\b';
  case 'f':
    return '\f';
  case 'v':
    return '\v';
  case '0':
    return '\0';
  default:
    return c;
  }
}

bool word_start(std::string_view s, size_t i) {
  return i == 0 || std::strchr(" \t=\"',;(", s[i - 1]) != nullptr;
}

// A word of `s` reads as a Windows path: C:\..., \\server, .\, ..\, %VAR%\.
bool looks_like_path(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (!word_start(s, i)) {
      continue;
    }
    const std::string_view w = s.substr(i);
    if (w.size() >= 3 && is_alnum(w[0]) && !(w[0] >= '0' && w[0] <= '9') &&
        w[1] == ':' && w[2] == '\\') {
      return true;
    }
    if (w.size() >= 3 && w[0] == '\\' && w[1] == '\\' &&
        (is_alnum(w[2]) || w[2] == '?' || w[2] == '.')) {
      return true;
    }
    if (w.size() >= 2 && w[0] == '.' &&
        (w[1] == '\\' || (w.size() >= 3 && w[1] == '.' && w[2] == '\\'))) {
      return true;
    }
    if (w[0] == '%') {
      size_t j = 1;
      while (j < w.size() && (is_alnum(w[j]) || w[j] == '_')) {
        ++j;
      }
      if (j > 1 && j + 1 < w.size() && w[j] == '%' && w[j + 1] == '\\') {
        return true;
      }
    }
  }
  return false;
}

struct read_value {
  std::string value;
  habit how = habit::entry_equals;
  doubt why = doubt::none;
};

// Each run of backslashes halved, and, where `convert`, an odd one's last
// backslash and the letter behind it made the character they stand for.
std::string unescape(std::string_view s, bool convert) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    size_t run = 0;
    while (i < s.size() && s[i] == '\\') {
      ++run;
      ++i;
    }
    out.append(run / 2, '\\');
    if (run % 2 == 1) {
      if (convert && i < s.size()) {
        out += escaped(s[i++]);
      } else {
        out += '\\';
      }
    }
  }
  return out;
}

// The value a person reads in `raw` (quotes and continuations gone), by the
// backslash habits in the table's order.
read_value read_backslashes(std::string raw) {
  read_value r;
  if (raw.find('\\') == std::string::npos) {
    r.value = std::move(raw);
    return r;
  }
  bool all_pairs = true;
  bool any_text = false;
  bool any_control = false;
  bool any_other = false;
  bool only_sequences = true; // nothing but backslash sequences
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      only_sequences = false;
      ++i;
      continue;
    }
    size_t run = 0;
    while (i < raw.size() && raw[i] == '\\') {
      ++run;
      ++i;
    }
    if (run % 2 == 0) {
      continue;
    }
    all_pairs = false;
    const char next = i < raw.size() ? raw[i] : '\0';
    if (i < raw.size() && text_escape(next)) {
      any_text = true;
    } else if (i < raw.size() && control_escape(next)) {
      any_control = true;
    } else {
      any_other = true;
      only_sequences = false;
    }
    i += i < raw.size() ? 1 : 0;
  }
  if (all_pairs) {
    r.how = habit::backslash_pairs;
    r.value = unescape(raw, false);
  } else if (looks_like_path(raw)) {
    r.how = habit::backslash_path;
    r.value = std::move(raw);
  } else if (only_sequences) {
    r.how = habit::backslash_escapes_only;
    r.value = unescape(raw, true);
  } else if (any_text && !any_control && !any_other) {
    r.how = habit::backslash_escapes;
    r.value = unescape(raw, true);
  } else if (!any_text) {
    r.how = habit::backslash_literal;
    r.value = std::move(raw);
  } else {
    r.why = doubt::mixed_backslashes;
  }
  return r;
}

// --- The statements of a line ------------------------------------------------

// How the text from a statement's first byte reads, up to the first byte
// that decides it.
struct head {
  enum kind_t {
    entry_equals,    // `key = value`: `at` is the '='
    entry_colon,     // `key: value`: `at` is the ':'
    entry_directive, // `key value;`: `at` is the blank behind the key
    header,          // `name {`: `at` is the '{'
    header_assign,   // `name = {`: `at` is the '{'
    alone,           // text up to the line's end or a comment: `at` there
    text,            // anything else: `at` is where it stops (a ';', a '}',
                     // or the line's end)
  };
  kind_t kind = text;
  size_t end = 0; // behind the key or name (blanks before `at` left out)
  size_t at = 0;
};

// True when a comment begins at `i` of a statement that began at `from`.
bool comment_at(std::string_view t, size_t from, size_t i) {
  const bool opens = t[i] == '#' || (t[i] == '/' && i + 1 < t.size() &&
                                     (t[i + 1] == '/' || t[i + 1] == '*'));
  return opens && (i == from || is_blank(t[i - 1]));
}

size_t skip_blanks(std::string_view t, size_t p) {
  while (p < t.size() && is_blank(t[p])) {
    ++p;
  }
  return p;
}

size_t trim_back(std::string_view t, size_t from, size_t to) {
  while (to > from && is_blank(t[to - 1])) {
    --to;
  }
  return to;
}

size_t line_end(std::string_view t, size_t p) {
  const void *f =
      p < t.size() ? std::memchr(t.data() + p, '\n', t.size() - p) : nullptr;
  return f == nullptr
             ? t.size()
             : static_cast<size_t>(static_cast<const char *>(f) - t.data());
}

// Behind the '}' of a placeholder whose '{' stands at `i` of a statement
// that began at `from` (`S{params.TEMP}`, `${HOME}`): a '{' glued to the
// text before it and closed on its line, with text but no '=', ';' or '{'
// between, which no header's brace is; none where it is none.
size_t placeholder_end(std::string_view t, size_t from, size_t i) {
  if (i == from || is_blank(t[i - 1])) {
    return none;
  }
  bool text = false;
  for (size_t j = i + 1; j < t.size(); ++j) {
    const char c = t[j];
    if (c == '}') {
      return text ? j + 1 : none;
    }
    if (c == '\n' || c == '{' || c == '=' || c == ';') {
      return none;
    }
    text = text || !is_blank(c);
  }
  return none;
}

// The head of the statement at `p` (a non-blank byte). Reads at most up to
// the line's end. The same for every caller, so that what a scan passes as
// plain text is never read as an entry that starts a scan of its own.
head read_head(std::string_view t, size_t p) {
  head h;
  size_t i = p;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\n' || comment_at(t, p, i)) {
      break;
    }
    if (c == '{') {
      const size_t behind = placeholder_end(t, p, i);
      if (behind != none) {
        i = behind;
        continue;
      }
    }
    if (c == '=' || c == '{' || c == ';' || c == '}') {
      break;
    }
    if (c == ':' &&
        (i + 1 == t.size() || is_blank(t[i + 1]) || t[i + 1] == '\n')) {
      break;
    }
    ++i;
  }
  h.at = i;
  h.end = trim_back(t, p, i);
  if (i == t.size() || t[i] == '\n' || comment_at(t, p, i)) {
    h.kind = i > p ? head::alone : head::text;
    return h;
  }
  const bool key_like = h.end > p && begins_key(t[p]);
  const bool one_word = std::find_if(t.begin() + p, t.begin() + h.end,
                                     is_blank) == t.begin() + h.end;
  switch (t[i]) {
  case '=': {
    const size_t b = skip_blanks(t, i + 1);
    if (b < t.size() && t[b] == '{' && h.end > p) {
      const size_t after = skip_blanks(t, b + 1);
      if (after == t.size() || t[after] == '\n' ||
          comment_at(t, b + 1, after)) {
        h.kind = head::header_assign;
        h.at = b;
        return h;
      }
    }
    h.kind = key_like ? head::entry_equals : head::text;
    return h;
  }
  case ':':
    h.kind = key_like && one_word ? head::entry_colon : head::text;
    return h;
  case '{':
    h.kind = head::header;
    return h;
  case ';': {
    size_t word = p;
    while (word < h.end && !is_blank(t[word])) {
      ++word;
    }
    // A quote in it reads rather as the end of a quoted value.
    const bool quotes =
        std::find_if(t.begin() + p, t.begin() + h.end, [](char q) {
          return q == '"' || q == '\'';
        }) != t.begin() + h.end;
    // Prose holds a ';' inside a line, a directive at its end.
    const size_t after = skip_blanks(t, i + 1);
    const bool last =
        after == t.size() || t[after] == '\n' || comment_at(t, i + 1, after);
    if (key_like && word < h.end && !quotes && last) {
      h.kind = head::entry_directive;
      h.end = word;
      h.at = word;
      return h;
    }
    h.kind = head::text;
    return h;
  }
  default:
    h.kind = head::text;
    return h;
  }
}

// What a line, read from its beginning, is to a scan that passes over lines.
enum class line_kind { blank, comment, structure, text };

line_kind kind_of_line(std::string_view t, size_t begin) {
  const size_t p = skip_blanks(t, begin);
  if (p == t.size() || t[p] == '\n') {
    return line_kind::blank;
  }
  const char c = t[p];
  if (c == '#' || c == ';' ||
      (c == '/' && p + 1 < t.size() && (t[p + 1] == '/' || t[p + 1] == '*'))) {
    return line_kind::comment;
  }
  if (c == '}' || c == '{' || c == '[') {
    return line_kind::structure;
  }
  switch (read_head(t, p).kind) {
  case head::alone:
  case head::text:
    return line_kind::text;
  default:
    return line_kind::structure;
  }
}

// A `key: value` line that reads as YAML rather than prose: a key of small
// letters, digits and '_', '-', '.', and a value of one word.
bool yaml_like(const entry &e) {
  const auto small = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  };
  return std::all_of(e.key.begin(), e.key.end(), small) && !e.value.empty() &&
         std::find_if(e.value.begin(), e.value.end(), is_blank) ==
             e.value.end();
}

// --- The reader --------------------------------------------------------------

class reader {
public:
  reader(std::string_view t, apparent_reading &r, detail::store &s)
      : t_(t), r_(r), s_(s), lines_(t) {}

  void run();

private:
  size_t statement(size_t p, bool line_start);
  size_t line_comment(size_t p, habit kind, bool trailing);
  size_t semicolon_comment(size_t terminator, size_t next);
  size_t block_comment(size_t p, bool trailing);
  size_t open_block(size_t name_begin, size_t name_end, size_t brace,
                    habit form);
  size_t close_block(size_t p);
  size_t section(size_t p);
  size_t read_entry(size_t key_begin, size_t key_end, size_t value_from,
                    habit form);
  // An unquoted value as it is read: its text so far and what it holds.
  struct value_scan {
    std::string raw;  // the value's text up to `seg`, joined
    size_t begin = 0; // its first byte
    size_t seg = 0;   // where its part on the current line begins
    size_t i = 0;     // the byte read next
    int braces = 0;   // '{' not closed yet
    int brackets = 0; // '[' and '(' not closed yet
    bool has_equals = false;
    bool continued = false; // a shell continuation joined a line
  };
  size_t unquoted(entry &e, size_t v);
  bool join_line(entry &e, value_scan &s);
  bool semicolon_inside(const value_scan &s, size_t i);
  bool line_ends_in_semicolon(size_t i);
  size_t indentation(size_t begin);
  size_t quoted(entry &e, size_t q);
  size_t behind_quote(entry &e, size_t close);
  std::string join_quoted(entry &e, size_t from, size_t close);
  size_t triple_quoted(entry &e, size_t q);
  size_t quoted_words(size_t close, size_t j) const;
  size_t find_close(size_t from, char quote, size_t &stop) const;
  size_t path_close(size_t q, size_t end) const;
  void end_section(size_t at);
  void doubt_file(doubt why, size_t at) {
    r_.why = why;
    r_.doubt_at = at;
    stopped_ = true;
  }
  size_t current_module() const { return open_ == none ? section_ : open_; }
  // Behind the line feed that ends the line of `p`, or the text's end.
  // Reuses the last search where it holds, so that the entries of one long
  // line cost that line once.
  size_t lines_end(size_t p) {
    if (p < lf_from_ || p > lf_) {
      lf_ = line_end(t_, p);
    }
    lf_from_ = p;
    return lf_ < t_.size() ? lf_ + 1 : lf_;
  }

  std::string_view t_;
  apparent_reading &r_;
  detail::store &s_;
  line_counter lines_;
  // The innermost block not closed yet, or none; the blocks around it
  // that are not closed either are its parents.
  size_t open_ = none;
  size_t section_ = none; // the INI section the text stands in
  span pending_;          // a name alone on its line, waiting for '{'
  bool stopped_ = false;
  size_t lf_from_ = 1; // lf_ is the first line feed at or after lf_from_
  size_t lf_ = 0;
  size_t no_triple_double_ = none; // no """ stands at or behind it
  size_t no_triple_single_ = none; // no ''' stands at or behind it
  size_t last_line_end_ = none;    // the line end semicolon_last_ is of
  bool semicolon_last_ = false;
  size_t indent_line_ = none; // the line whose indentation is indent_
  size_t indent_ = 0;
};

void reader::run() {
  size_t p = 0;
  if (t_.size() >= 3 && t_.substr(0, 3) == "\xEF\xBB\xBF") {
    r_.bom = 3;
    p = 3;
  }
  const bool utf16 =
      t_.substr(0, 2) == "\xFF\xFE" || t_.substr(0, 2) == "\xFE\xFF";
  const size_t nul = t_.find('\0');
  if (utf16 || nul != std::string_view::npos) {
    doubt_file(doubt::not_text, utf16 ? 0 : nul);
    return;
  }
  while (p < t_.size() && !stopped_) {
    p = skip_blanks(t_, p);
    // A mark in front of a line (files pasted together) is as invisible.
    while (t_.substr(p, 3) == "\xEF\xBB\xBF") {
      p = skip_blanks(t_, p + 3);
    }
    bool line_start = true;
    while (p < t_.size() && t_[p] != '\n' && !stopped_) {
      p = statement(p, line_start);
      line_start = false;
      p = skip_blanks(t_, p);
    }
    ++p;
  }
  for (size_t m = open_; m != none; m = unpacked(s_.modules[m].parent)) {
    // And it ends with the text.
    detail::module_row::why::set(s_.modules[m].bits,
                                 unsigned(doubt::unclosed_block));
  }
  end_section(t_.size());
}

// Reads the statement that begins at `p` (a byte that is neither blank nor
// a line feed); returns where the next one may begin, further on than `p`.
size_t reader::statement(size_t p, bool line_start) {
  const char c = t_[p];
  const char next = p + 1 < t_.size() ? t_[p + 1] : '\0';
  if (c == ';' && line_start) {
    return line_comment(p, habit::comment_semicolon, false);
  }
  if (c == '#') {
    return line_comment(p, habit::comment_hash, !line_start);
  }
  if (c == '/' && next == '/') {
    return line_comment(p, habit::comment_slashes, !line_start);
  }
  if (c == '/' && next == '*') {
    return block_comment(p, !line_start);
  }
  const span pending = pending_;
  pending_ = span{};
  if (c == ';') {
    return p + 1;
  }
  if (c == '}') {
    return close_block(p);
  }
  if (c == '{') {
    if (pending.present()) {
      return open_block(pending.begin, pending.end, p,
                        habit::header_brace_later);
    }
    return open_block(p, p, p, habit::header_brace);
  }
  if (c == '[' && line_start && open_ == none) {
    const size_t after = section(p);
    if (after != none) {
      return after;
    }
  }
  const head h = read_head(t_, p);
  switch (h.kind) {
  case head::entry_equals:
    return read_entry(p, h.end, h.at + 1, habit::entry_equals);
  case head::entry_colon:
    return read_entry(p, h.end, h.at + 1, habit::entry_colon);
  case head::entry_directive:
    return read_entry(p, h.end, h.at, habit::entry_directive);
  case head::header:
    return open_block(p, h.end, h.at, habit::header_brace);
  case head::header_assign:
    return open_block(p, h.end, h.at, habit::header_assign);
  case head::alone:
    if (line_start) {
      pending_ = span{p, h.end};
    }
    return h.at;
  case head::text:
    break;
  }
  return h.at > p ? h.at : p + 1;
}

size_t reader::line_comment(size_t p, habit kind, bool trailing) {
  const size_t end = line_end(t_, p);
  s_.comments.push_back(
      {uint32_t(p), uint32_t(end > p && t_[end - 1] == '\r' ? end - 1 : end),
       kind, trailing});
  return end;
}

size_t reader::block_comment(size_t p, bool trailing) {
  const size_t close = t_.find("*/", p + 2);
  if (close == std::string_view::npos) {
    doubt_file(doubt::unclosed_comment, p);
    return t_.size();
  }
  s_.comments.push_back(
      {uint32_t(p), uint32_t(close + 2), habit::comment_block, trailing});
  return close + 2;
}

size_t reader::open_block(size_t name_begin, size_t name_end, size_t brace,
                          habit form) {
  if (open_ == none) {
    end_section(name_begin);
  }
  // HCL's `type "label" {`: the block is known by its last label.
  if (name_end - name_begin >= 3 && t_[name_end - 1] == '"') {
    size_t open = name_end - 1;
    while (open > name_begin && t_[open - 1] != '"') {
      --open;
    }
    if (open > name_begin + 1 && is_blank(t_[open - 2])) {
      name_begin = open;
      name_end = name_end - 1;
      form = habit::header_labels;
    }
  }
  const size_t parent = open_;
  open_ = s_.modules.size();
  s_.add_module(name_begin, name_end, brace, none, parent, form);
  return brace + 1;
}

size_t reader::close_block(size_t p) {
  if (open_ == none) {
    doubt_file(doubt::stray_close, p);
    return t_.size();
  }
  s_.modules[open_].close = uint32_t(p);
  open_ = unpacked(s_.modules[open_].parent);
  return p + 1;
}

// Reads `[name]` at `p`, with nothing but a comment behind it on its line;
// returns none where the line is no section.
size_t reader::section(size_t p) {
  const size_t end = line_end(t_, p);
  const size_t close = t_.substr(0, end).find(']', p);
  if (close == std::string_view::npos) {
    return none;
  }
  const size_t after = skip_blanks(t_, close + 1);
  if (after != end && !comment_at(t_, close + 1, after)) {
    return none;
  }
  const size_t name_begin = skip_blanks(t_, p + 1);
  const size_t name_end = trim_back(t_, name_begin, close);
  if (name_end == name_begin) {
    return none;
  }
  end_section(p);
  section_ = s_.modules.size();
  s_.add_module(name_begin, name_end, p, none, none, habit::section);
  return after;
}

void reader::end_section(size_t at) {
  if (section_ != none) {
    s_.modules[section_].close = uint32_t(at);
    section_ = none;
  }
}

// Reads the entry whose key is [key_begin, key_end) and whose value begins
// at the first non-blank from `value_from` on.
size_t reader::read_entry(size_t key_begin, size_t key_end, size_t value_from,
                          habit form) {
  entry e;
  e.key = std::string(t_.substr(key_begin, key_end - key_begin));
  e.key_span = span{key_begin, key_end};
  e.module = current_module();
  e.line = lines_.line_of(key_begin);
  e.form = form;
  e.lines.begin = lines_.begin_of(key_begin);
  if (t_[key_begin] == '"' || t_[key_begin] == '\'') {
    e.why = doubt::quoted_key;
  }
  const size_t v = skip_blanks(t_, value_from);
  size_t next;
  const std::string_view three = t_.substr(v, 3);
  if (three == "\"\"\"" || three == "'''") {
    next = triple_quoted(e, v);
  } else if (v < t_.size() && (t_[v] == '"' || t_[v] == '\'')) {
    next = quoted(e, v);
  } else {
    next = unquoted(e, v);
  }
  if (form == habit::entry_colon && e.terminator == none && e.quote == 0 &&
      e.why == doubt::none && !yaml_like(e)) {
    e.why = doubt::colon_without_end;
  }
  if (e.why != doubt::none) {
    e.value.clear();
  }
  e.whole.begin = key_begin;
  if (e.terminator != none) {
    e.whole.end = e.terminator + 1;
  } else if (e.whole.end == none) {
    e.whole.end = std::max(e.value_span.end, value_from);
  }
  const size_t terminator = e.terminator;
  s_.add_entry(e);
  return terminator == none ? next : semicolon_comment(terminator, next);
}

// The INI habit: ` ; text` behind a value, where the text is no entry or
// header, is a comment that begins at the ';' that ends the value and ends
// at its line's end or a '}'. Returns where the next statement begins:
// `next` where there is no such comment.
size_t reader::semicolon_comment(size_t terminator, size_t next) {
  const size_t p = skip_blanks(t_, next);
  if (terminator == 0 || !is_blank(t_[terminator - 1]) || p == t_.size() ||
      t_[p] == '\n' || t_[p] == '#' || t_[p] == '/' || t_[p] == '}' ||
      t_[p] == ';') {
    return next;
  }
  const head h = read_head(t_, p);
  if (h.kind != head::alone && h.kind != head::text) {
    return next;
  }
  // Up to a '}' that would end a one-line block (`m { a = 1 ; note }`).
  size_t end = p;
  while (end < t_.size() && t_[end] != '\n' && t_[end] != '}') {
    ++end;
  }
  s_.comments.push_back({uint32_t(terminator),
                         uint32_t(trim_back(t_, terminator, end)),
                         habit::comment_semicolon, true});
  return end;
}

// The indentation (in bytes) of the line that begins at `begin`; kept for
// the last line asked, so that the entries of one line cost it once.
size_t reader::indentation(size_t begin) {
  if (begin != indent_line_) {
    indent_line_ = begin;
    indent_ = skip_blanks(t_, begin) - begin;
  }
  return indent_;
}

// At the line feed (or the text's end) `s.i` of an unquoted value: joins the
// next line where a shell continuation or an indented line of plain text
// (a folded list or sentence) carries the value on; returns false where the
// value ends on this line.
bool reader::join_line(entry &e, value_scan &s) {
  const size_t end = trim_back(t_, s.seg, s.i);
  size_t run = 0;
  while (end - run > s.seg && t_[end - run - 1] == '\\') {
    ++run;
  }
  const bool continued = run % 2 == 1;
  if (s.i == t_.size()) {
    if (continued) {
      e.why = doubt::continued_to_end;
    }
    return false;
  }
  const size_t next = s.i + 1;
  const size_t first = skip_blanks(t_, next);
  if (continued && kind_of_line(t_, next) == line_kind::text) {
    s.raw.append(t_.substr(s.seg, end - 1 - s.seg));
    s.seg = s.i = first;
    s.continued = true;
    return true;
  }
  if (continued) {
    if (!looks_like_path(t_.substr(s.begin, end - s.begin))) {
      e.why = doubt::continued_to_end;
    }
    return false;
  }
  // A deeper line of text, not an entry nor a header: folded onto the value.
  const bool deeper = first - next > indentation(e.lines.begin);
  if (!deeper || first == t_.size() || t_[first] == '\n' || t_[first] == '}' ||
      t_[first] == '{' || comment_at(t_, first, first)) {
    return false;
  }
  const head h = read_head(t_, first);
  if (h.kind != head::alone && h.kind != head::text &&
      h.kind != head::entry_directive) {
    return false;
  }
  s.raw.append(t_.substr(s.seg, end - s.seg));
  // A list (`a,` / `b`) or a sentence goes on after a blank; other lines
  // (commands, one word each) may as well be meant as lines.
  const bool sentence = std::find_if(t_.begin() + s.seg, t_.begin() + end,
                                     is_blank) != t_.begin() + end &&
                        t_[first] >= 'a' && t_[first] <= 'z';
  if ((end > s.seg && t_[end - 1] == ',') || sentence) {
    s.raw += ' ';
  } else {
    e.why = doubt::unclear_join;
  }
  s.seg = s.i = first;
  return true;
}

// True when the ';' at `i` of an unquoted value stands inside it: glued to
// the text before it, and followed by text that is no entry of its own, or
// by one while the value is a list of `name=value` pairs (`v=DMARC1; p=..`,
// `Server=db01;Database=x`).
bool reader::semicolon_inside(const value_scan &s, size_t i) {
  if (i == s.begin || is_blank(t_[i - 1])) {
    return false;
  }
  const size_t p = skip_blanks(t_, i + 1);
  if (p == t_.size() || t_[p] == '\n' || t_[p] == '}' || t_[p] == ';' ||
      comment_at(t_, i + 1, p)) {
    return false;
  }
  switch (read_head(t_, p).kind) {
  case head::entry_equals:
  case head::entry_colon:
    return s.has_equals;
  case head::header:
  case head::header_assign:
    return false;
  default:
    // `pass;word` is one word; behind a blank (`80;  the default`) a note,
    // unless the line ends in ';' as a list does (`cd /srv; ./run;`).
    return p == i + 1 || s.has_equals || line_ends_in_semicolon(i);
  }
}

// True when the last byte but blanks of the line of `i` is a ';'. Kept for
// the last line asked, so that the ';' of one long line cost it once.
bool reader::line_ends_in_semicolon(size_t i) {
  const size_t next = lines_end(i);
  const size_t lf = next > i && t_[next - 1] == '\n' ? next - 1 : next;
  if (lf != last_line_end_) {
    last_line_end_ = lf;
    const size_t last = trim_back(t_, i, lf);
    semicolon_last_ = last > i && t_[last - 1] == ';';
  }
  return semicolon_last_;
}

// Reads an unquoted value from `v`; returns where the statement ends.
size_t reader::unquoted(entry &e, size_t v) {
  value_scan s;
  s.begin = s.seg = s.i = v;
  size_t next = none;
  size_t value_end = v;
  while (next == none) {
    const size_t i = s.i;
    if (i == t_.size() || t_[i] == '\n') {
      if (join_line(e, s)) {
        continue;
      }
      if (s.braces > 0 || s.brackets > 0) {
        e.why = doubt::open_bracket;
      }
      value_end = trim_back(t_, s.seg, i);
      next = i;
      break;
    }
    const char c = t_[i];
    if ((c == ';' && !semicolon_inside(s, i)) ||
        (i > v && comment_at(t_, v, i))) {
      value_end = trim_back(t_, s.seg, i);
      e.terminator = c == ';' ? i : none;
      next = c == ';' ? i + 1 : i;
      break;
    }
    if (c == '}' && s.braces == 0 && open_ != none) {
      if (i > v && !is_blank(t_[i - 1])) {
        e.why = doubt::brace_in_value;
      }
      value_end = trim_back(t_, s.seg, i);
      next = i;
      break;
    }
    s.braces += c == '{' ? 1 : (c == '}' && s.braces > 0 ? -1 : 0);
    s.brackets += (c == '[' || c == '(')                       ? 1
                  : ((c == ']' || c == ')') && s.brackets > 0) ? -1
                                                               : 0;
    s.has_equals = s.has_equals || c == '=';
    ++s.i;
  }
  s.raw.append(t_.substr(s.seg, value_end - s.seg));
  e.value_span = span{v, value_end};
  read_value rv = read_backslashes(std::move(s.raw));
  e.value = std::move(rv.value);
  e.backslashes = s.continued ? habit::backslash_continuation : rv.how;
  if (e.why == doubt::none) {
    e.why = rv.why;
  }
  return next;
}

// The first `quote` from `from` on its line that closes a value; for '"',
// one that no odd run of backslashes escapes. none where there is none, and
// then `stop` is the line's end.
size_t reader::find_close(size_t from, char quote, size_t &stop) const {
  size_t run = 0;
  size_t i = from;
  for (; i < t_.size() && t_[i] != '\n'; ++i) {
    if (t_[i] == quote && (quote == '\'' || run % 2 == 0)) {
      return i;
    }
    run = t_[i] == '\\' ? run + 1 : 0;
  }
  stop = i;
  return none;
}

// A Windows path's last backslash before its closing quote ("C:\temp\";)
// escapes nothing: the last '"' of the line from `q` to `end` when a
// backslash stands before it, the value to there reads as a path and only
// ';' or a comment follows; else none.
size_t reader::path_close(size_t q, size_t end) const {
  size_t k = end;
  while (k > q + 1 && t_[k - 1] != '"') {
    --k;
  }
  if (k <= q + 2 || t_[k - 2] != '\\') {
    return none;
  }
  const size_t close = k - 1;
  size_t after = skip_blanks(t_, k);
  if (after < end && t_[after] == ';') {
    after = skip_blanks(t_, after + 1);
  }
  const bool ends = after == end || comment_at(t_, k, after);
  return ends && looks_like_path(t_.substr(q + 1, close - q - 1)) ? close
                                                                  : none;
}

// Reads a value quoted from `q`; returns where the statement ends.
size_t reader::quoted(entry &e, size_t q) {
  const char quote = t_[q];
  e.quote = quote;
  size_t first_end = none;
  size_t close = find_close(q + 1, quote, first_end);
  if (close == none && quote == '"') {
    close = path_close(q, first_end);
  }
  size_t end = first_end;
  // Lines deeper than the entry's read as the quote's whatever they hold
  // (a query's `WHERE a = 'b'`); others only where they read as no entry,
  // header or brace.
  const size_t indent = indentation(e.lines.begin);
  while (close == none && end < t_.size()) {
    const size_t begin = end + 1;
    if (skip_blanks(t_, begin) - begin <= indent &&
        kind_of_line(t_, begin) == line_kind::structure) {
      break;
    }
    close = find_close(begin, quote, end);
  }
  if (close == none) {
    e.why = doubt::unclosed_quote;
    e.value_span = span{q + 1, trim_back(t_, q + 1, first_end)};
    return first_end;
  }
  e.value_span = span{q + 1, close};
  std::string raw = join_quoted(e, q + 1, close);
  if (quote == '\'') {
    e.value = std::move(raw);
    if (e.value.find('\\') != std::string::npos) {
      e.backslashes = habit::backslash_literal;
    }
  } else {
    read_value rv = read_backslashes(std::move(raw));
    e.value = std::move(rv.value);
    e.backslashes = rv.how;
    if (e.why == doubt::none) {
      e.why = rv.why;
    }
  }
  return behind_quote(e, close);
}

// The text of a quoted value [from, close) over several lines as a person
// reads it: each line break goes with the next line's indentation, and
//  - a '\' before it (in double quotes) is a shell continuation: nothing
//    more goes;
//  - behind a blank, '\n' or before the closing quote nothing is put in;
//  - in a PEM block (-----BEGIN) a line feed is;
//  - between a ',' and a list's next word (`alpha,` / `beta,`) nothing is;
//  - in a sentence (words before it, a small letter or a capitalized word
//    behind it, not a word in capitals such as a query's FROM) a blank is;
//  - otherwise a person cannot tell a blank from a line feed: unclear_join.
std::string reader::join_quoted(entry &e, size_t from, size_t close) {
  std::string raw;
  const bool pem = t_.substr(from, 11) == "-----BEGIN ";
  for (size_t pos = from; pos < close;) {
    const void *found = std::memchr(t_.data() + pos, '\n', close - pos);
    if (found == nullptr) {
      raw.append(t_.substr(pos, close - pos));
      break;
    }
    const size_t lf =
        static_cast<size_t>(static_cast<const char *>(found) - t_.data());
    const size_t piece = lf > pos && t_[lf - 1] == '\r' ? lf - 1 : lf;
    size_t after = lf;
    while (after < close && (is_blank(t_[after]) || t_[after] == '\n')) {
      ++after;
    }
    size_t run = 0;
    while (piece - run > pos && t_[piece - run - 1] == '\\') {
      ++run;
    }
    const char last = piece > pos ? t_[piece - 1] : ' ';
    const bool escape_n =
        run == 0 && piece - pos >= 2 && last == 'n' && t_[piece - 2] == '\\';
    if (e.quote == '"' && run % 2 == 1) {
      raw.append(t_.substr(pos, piece - 1 - pos));
      pos = after;
      continue;
    }
    raw.append(t_.substr(pos, piece - pos));
    if (pem && !escape_n) {
      raw += '\n';
    } else if (!escape_n && !is_blank(last) && after < close) {
      size_t word = after;
      while (word < close && t_[word] != ',' && t_[word] != '\n' &&
             !is_blank(t_[word])) {
        ++word;
      }
      const bool list_item =
          last == ',' &&
          (word == close || !is_blank(t_[word]) || t_[word] == '\r');
      const bool words = std::find_if(t_.begin() + pos, t_.begin() + piece,
                                      is_blank) != t_.begin() + piece;
      const bool capitalized = t_[after] >= 'A' && t_[after] <= 'Z' &&
                               after + 1 < close && is_small(t_[after + 1]);
      const bool sentence = words && (is_small(t_[after]) || capitalized);
      if (sentence && !list_item) {
        raw += ' ';
      } else if (!list_item && (is_alnum(last) || is_alnum(t_[after]))) {
        e.why = doubt::unclear_join;
      }
    }
    pos = after;
  }
  return raw;
}

// Reads a TOML string in three quotes from `q`: its lines, indentation left
// out, and no line feed right behind the opening quotes; in \"\"\" a '\' at a
// line's end joins the next line's text, and backslashes read as the habits
// say; in ''' they stay.
size_t reader::triple_quoted(entry &e, size_t q) {
  const std::string_view mark = t_.substr(q, 3);
  size_t &none_from = mark[0] == '"' ? no_triple_double_ : no_triple_single_;
  e.quote = mark[0];
  const size_t close = q + 3 >= none_from ? none : t_.find(mark, q + 3);
  if (close == none) {
    none_from = std::min(none_from, q + 3); // no later search can succeed
    e.why = doubt::unclosed_quote;
    const size_t end = line_end(t_, q);
    e.value_span = span{q + 3, trim_back(t_, q + 3, end)};
    return end;
  }
  e.value_span = span{q + 3, close};
  size_t pos = q + 3;
  pos += t_.substr(pos, 2) == "\r\n" ? 2 : (t_.substr(pos, 1) == "\n" ? 1 : 0);
  std::string raw;
  while (pos < close) {
    const void *found = std::memchr(t_.data() + pos, '\n', close - pos);
    const size_t lf =
        found == nullptr
            ? close
            : static_cast<size_t>(static_cast<const char *>(found) - t_.data());
    size_t piece = lf < close && lf > pos && t_[lf - 1] == '\r' ? lf - 1 : lf;
    size_t run = 0;
    while (piece - run > pos && t_[piece - run - 1] == '\\') {
      ++run;
    }
    if (lf < close && mark[0] == '"' && run % 2 == 1) {
      raw.append(t_.substr(pos, piece - 1 - pos));
      pos = lf;
      while (pos < close && (is_blank(t_[pos]) || t_[pos] == '\n')) {
        ++pos;
      }
      continue;
    }
    raw.append(t_.substr(pos, piece - pos));
    if (lf < close) {
      raw += '\n';
    }
    pos = lf < close ? skip_blanks(t_, lf + 1) : close; // indentation goes
  }
  if (mark[0] == '"') {
    read_value rv = read_backslashes(std::move(raw));
    e.value = std::move(rv.value);
    e.backslashes = rv.how;
    e.why = e.why == doubt::none ? rv.why : e.why;
  } else {
    e.value = std::move(raw);
  }
  return behind_quote(e, close + 2);
}

// The systemd habit of several quoted words (`Environment="A=1" "B=2"`):
// where the text at `j`, behind the quote closing at `close` and a blank,
// is more words in the same quotes up to a ';', a comment or the line's
// end, behind the last one's closing quote; else none.
size_t reader::quoted_words(size_t close, size_t j) const {
  const char quote = t_[close];
  if (j == close + 1 || t_[j] != quote) {
    return none;
  }
  size_t end = none;
  while (j < t_.size() && t_[j] == quote) {
    size_t stop = 0;
    const size_t c = find_close(j + 1, quote, stop);
    if (c == none) {
      return none;
    }
    end = c + 1;
    j = skip_blanks(t_, end);
  }
  const bool ends =
      j == t_.size() || t_[j] == '\n' || t_[j] == ';' || comment_at(t_, end, j);
  return ends ? end : none;
}

// Reads what follows the closing quote at `close` on its line.
size_t reader::behind_quote(entry &e, size_t close) {
  e.whole.end = close + 1;
  const size_t j = skip_blanks(t_, close + 1);
  if (j == t_.size() || t_[j] == '\n' || t_[j] == '}' ||
      comment_at(t_, close + 1, j)) {
    return j;
  }
  if (t_.substr(j, 3) == "\xEF\xBC\x9B") { // a full-width ';' of an IME
    return j + 3;
  }
  if (t_[j] == ';') {
    e.terminator = j;
    return j + 1;
  }
  const size_t words_end = quoted_words(close, j);
  if (words_end != none) {
    const size_t open = e.value_span.begin - 1;
    e.value = std::string(t_.substr(open, words_end - open));
    e.value_span = span{open, words_end};
    return behind_quote(e, words_end - 1);
  }
  e.why = doubt::text_behind_quote;
  size_t i = j;
  while (i < t_.size() && t_[i] != '\n' && t_[i] != ';') {
    ++i;
  }
  if (i < t_.size() && t_[i] == ';') {
    e.terminator = i;
    return i + 1;
  }
  e.whole.end = trim_back(t_, j, i);
  return i;
}

// How many blocks up an entry of an inner block stays unclaimed for: a
// lookup of an outer block reads its inner blocks' entries, which nobody
// looks for there. Bounded, so that deep nesting costs no more than this
// per entry.
constexpr size_t shadowed_levels = 3;

// One entry as the index holds it: in its module, or in an outer block.
// It is kept in the place of a group's row (`first` the entry, `shown` the
// module, `level` 1 where the entry stands in an inner block of it), as
// the groups are made in place of the entries they sum up: the index costs
// one row per entry at its peak.
using indexed = detail::group_row;
uint32_t entry_of(const indexed &x) { return x.first; }
uint32_t module_of(const indexed &x) { return x.shown; }
bool shadow(const indexed &x) { return x.level != 0; }

// What look() shows for the run [begin, end) of indexed entries of one
// (module name, key), in the text's order.
detail::group_row group_of(const detail::store &s,
                           std::vector<indexed>::const_iterator begin,
                           std::vector<indexed>::const_iterator end) {
  const indexed *last = nullptr;
  for (auto it = begin; it != end; ++it) {
    if (!shadow(*it)) {
      last = &*it;
    }
  }
  const uint32_t first = entry_of(*begin);
  if (last == nullptr) {
    uint8_t level = 0;
    for (uint32_t m = s.entries[first].module; m != module_of(*begin);
         m = s.modules[m].parent) {
      ++level;
    }
    return {first, first, shows::no_claim, doubt::in_inner_block, level};
  }
  // A later block of the name overrides an earlier one (the INI and systemd
  // habit); two entries of the key in one block that differ leave a person
  // in doubt.
  const uint32_t shown = entry_of(*last);
  const std::string_view shown_value = s.value(shown);
  detail::group_row g{first, shown, shows::value, doubt::none, 0};
  if (s.why(shown) != doubt::none) {
    g.kind = shows::no_claim;
    g.why = s.why(shown);
  }
  for (auto it = begin; it != end && g.kind == shows::value; ++it) {
    const uint32_t e = entry_of(*it);
    if (!shadow(*it) && module_of(*it) == module_of(*last) && e != shown &&
        (s.value(e) != shown_value || s.why(e) != doubt::none)) {
      g.kind = shows::no_claim;
      g.why = doubt::differing_values;
      g.shown = e;
    }
  }
  return g;
}

// Sorts the entries by (module name, key), folded, and makes each run of
// equal ones a group with what look() shows for it; the same for module
// names. O(n log n) comparisons, none of which an input can make unequal in
// cost to the bytes compared. Each list is sized once, as it is counted.
void build_index(detail::store &s) {
  const auto levels = [&s](uint32_t m, const auto &each) {
    each(m, false);
    for (size_t up = 0; up < shadowed_levels && s.modules[m].parent != no;
         ++up) {
      m = s.modules[m].parent;
      each(m, true);
    }
  };
  size_t count = 0;
  for (size_t e = 0; e < s.entries.size(); ++e) {
    if (s.entries[e].module != no) {
      levels(s.entries[e].module, [&](uint32_t, bool) { ++count; });
    } else {
      s.outside.push_back(uint32_t(e));
    }
  }
  std::vector<indexed> &items = s.groups;
  items.reserve(count);
  for (size_t e = 0; e < s.entries.size(); ++e) {
    if (s.entries[e].module != no) {
      levels(s.entries[e].module, [&](uint32_t m, bool in_inner) {
        items.push_back({uint32_t(e), m, shows::no_claim, doubt::none,
                         uint8_t(in_inner ? 1 : 0)});
      });
    }
  }
  const auto compare = [&s](const indexed &a, const indexed &b) {
    const int by_module =
        compare_folded(s.name(module_of(a)), s.name(module_of(b)));
    if (by_module != 0) {
      return by_module;
    }
    return compare_folded(s.key(entry_of(a)), s.key(entry_of(b)));
  };
  // A total order (the text's within a run), so no sort needs a buffer.
  std::sort(items.begin(), items.end(),
            [&](const indexed &a, const indexed &b) {
              if (const int c = compare(a, b)) {
                return c < 0;
              }
              return std::make_tuple(entry_of(a), shadow(a), module_of(a)) <
                     std::make_tuple(entry_of(b), shadow(b), module_of(b));
            });
  // Each group written where its run began, or before: over rows read.
  size_t runs = 0;
  for (size_t i = 0; i < items.size();) {
    size_t j = i + 1;
    while (j < items.size() && compare(items[i], items[j]) == 0) {
      ++j;
    }
    const detail::group_row g = group_of(s, items.cbegin() + std::ptrdiff_t(i),
                                         items.cbegin() + std::ptrdiff_t(j));
    items[runs++] = g;
    i = j;
  }
  items.resize(runs);
  std::sort(s.outside.begin(), s.outside.end(), [&](uint32_t a, uint32_t b) {
    const int c = compare_folded(s.key(a), s.key(b));
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<uint32_t> &names = s.names;
  names.resize(s.modules.size());
  for (size_t m = 0; m < names.size(); ++m) {
    names[m] = uint32_t(m);
  }
  std::sort(names.begin(), names.end(), [&](uint32_t a, uint32_t b) {
    const int c = compare_folded(s.name(a), s.name(b));
    return c != 0 ? c < 0 : a < b;
  });
  // Each run of a name kept as its first module, which holds the doubt of
  // any module of the name.
  size_t kept = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const uint32_t m = names[i];
    if (kept == 0 || compare_folded(s.name(names[kept - 1]), s.name(m)) != 0) {
      names[kept++] = m;
    }
    detail::module_row &first = s.modules[names[kept - 1]];
    if (first.name_doubt() == doubt::none) {
      detail::module_row::name_why::set(first.bits,
                                        unsigned(s.modules[m].doubt_of()));
    }
  }
  names.resize(kept);
}

} // namespace

bool phantom(std::string_view name) {
  const std::string_view s = name;
  const auto starts = [&s](std::string_view p) {
    return s.substr(0, p.size()) == p;
  };
  if (starts("#") || starts(";") || starts("//") || starts("/*") ||
      starts("*/") || starts("\xEF\xBB\xBF")) {
    return true;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=' || s[i] == '{' || s[i] == '}' || s[i] == '\n' ||
        (i > 0 && is_blank(s[i - 1]) && comment_at(s, i, i))) {
      return true;
    }
  }
  return false;
}

namespace {

// The elements, made again from their rows.
entry make_entry(const detail::store &s, size_t i) {
  const detail::entry_row &r = s.entries[i];
  const line_index &lines = *s.lines;
  entry e;
  e.key = std::string(s.key(i));
  e.value = std::string(s.value(i));
  e.why = s.why(i);
  e.module = unpacked(r.module);
  e.key_span = span{r.key_begin, s.key_end(i)};
  e.value_span = span{s.value_begin(i), unpacked(r.value_end)};
  e.whole = span{r.key_begin, s.whole_end(i)};
  const size_t last = e.whole.end > 0 ? e.whole.end - 1 : 0;
  e.lines = span{lines.begin_of(r.key_begin), lines.end_of(last)};
  e.terminator =
      detail::entry_row::terminator::get(r.bits) != 0 ? e.whole.end - 1 : none;
  e.line = lines.line_of(r.key_begin);
  e.last_line = lines.line_of(last);
  const unsigned q = detail::entry_row::quote::get(r.bits);
  e.quote = q == detail::quote_double   ? '"'
            : q == detail::quote_single ? '\''
                                        : '\0';
  e.form = detail::habit_of(detail::entry_row::form::get(r.bits),
                            habit::entry_equals);
  e.backslashes =
      detail::backslash_habit(detail::entry_row::backslashes::get(r.bits));
  return e;
}

module make_module(const detail::store &s, size_t i) {
  const detail::module_row &r = s.modules[i];
  const line_index &lines = *s.lines;
  module m;
  m.name = std::string(s.name(i));
  m.name_span = span{r.name_begin, s.name_end(i)};
  m.parent = unpacked(r.parent);
  m.why = r.doubt_of();
  m.form = r.habit_of_form();
  if (m.form == habit::section) {
    m.whole = span{r.brace, unpacked(r.close)};
    m.line = lines.line_of(r.brace);
    return m;
  }
  m.brace = r.brace;
  m.close = unpacked(r.close);
  m.whole = span{r.name_begin, m.close != none                  ? m.close + 1
                               : m.why == doubt::unclosed_block ? s.text.size()
                                                                : none};
  m.line = lines.line_of(r.name_begin);
  m.brace_line = lines.line_of(r.brace);
  m.close_line = m.close != none ? lines.line_of(m.close) : 0;
  return m;
}

comment make_comment(const detail::store &s, size_t i) {
  const detail::comment_row &r = s.comments[i];
  comment c;
  c.text = span{r.begin, r.end};
  c.line = s.lines->line_of(r.begin);
  c.last_line =
      r.kind == habit::comment_block ? s.lines->line_of(r.end - 2) : c.line;
  c.trailing = r.trailing;
  c.kind = r.kind;
  return c;
}

// The lines of the text behind where an entry's lines end.
size_t lines_end_of(const detail::store &s, size_t e) {
  const size_t end = s.whole_end(e);
  return s.lines->end_of(end > 0 ? end - 1 : 0);
}

} // namespace

template <typename T> size_t list<T>::size() const {
  if (!s_) {
    return 0;
  }
  if constexpr (std::is_same_v<T, entry>) {
    return s_->entries.size();
  } else if constexpr (std::is_same_v<T, module>) {
    return s_->modules.size();
  } else if constexpr (std::is_same_v<T, comment>) {
    return s_->comments.size();
  } else if constexpr (std::is_same_v<T, apparent_reading::group>) {
    return s_->groups.size();
  } else {
    return s_->names.size();
  }
}

template <typename T> T list<T>::make(const detail::store &s, size_t i) {
  if constexpr (std::is_same_v<T, entry>) {
    return make_entry(s, i);
  } else if constexpr (std::is_same_v<T, module>) {
    return make_module(s, i);
  } else if constexpr (std::is_same_v<T, comment>) {
    return make_comment(s, i);
  } else if constexpr (std::is_same_v<T, apparent_reading::group>) {
    const detail::group_row &g = s.groups[i];
    return {s.module_of(g), g.first, g.shown, g.kind, g.why};
  } else {
    const uint32_t m = s.names[i];
    return {m, s.modules[m].name_doubt()};
  }
}

template class list<module>;
template class list<entry>;
template class list<comment>;
template class list<apparent_reading::group>;
template class list<apparent_reading::name>;

const std::vector<habit_row> &habit_table() { return habits; }

apparent_reading read_apparent(std::string_view text) {
  auto s = std::make_shared<detail::store>();
  // A short text is held by the reading itself, so that a reading kept
  // beside its text stays whole when both are moved (a short string moves
  // its bytes).
  if (text.size() < 4096) {
    s->copy = std::string(text);
    text = s->copy;
  }
  s->text = text;
  apparent_reading r;
  if (text.size() >= detail::no) {
    r.why = doubt::not_text; // beyond what the rows' offsets hold
    r.doubt_at = 0;
  } else {
    reader(text, r, *s).run();
  }
  if (r.why == doubt::none) {
    build_index(*s);
  }
  s->lines.emplace(text);
  r.rows = s;
  r.modules = list<module>(s);
  r.entries = list<entry>(s);
  r.comments = list<comment>(s);
  r.groups = list<apparent_reading::group>(s);
  r.names = list<apparent_reading::name>(s);
  return r;
}

ref<entry> apparent_reading::entry_at(size_t offset) const {
  if (!rows) {
    return nullptr;
  }
  const detail::store &s = *rows;
  // The lines' ends grow with the entries' order: the first whose end lies
  // behind the offset is the only candidate.
  size_t lo = 0;
  size_t hi = s.entries.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (offset < lines_end_of(s, mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == s.entries.size() ||
      s.lines->begin_of(s.entries[lo].key_begin) > offset) {
    return nullptr;
  }
  return {s, lo};
}

ref<comment> apparent_reading::comment_at(size_t offset) const {
  if (!rows) {
    return nullptr;
  }
  const detail::store &s = *rows;
  size_t lo = 0;
  size_t hi = s.comments.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (offset < s.comments[mid].end) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == s.comments.size() || s.comments[lo].begin > offset) {
    return nullptr;
  }
  return {s, lo};
}

span apparent_reading::key_span_of(size_t i) const {
  const detail::entry_row &r = rows->entries[i];
  return {r.key_begin, rows->key_end(i)};
}

ref<entry> apparent_reading::entry_with_key_at(size_t offset) const {
  if (!rows) {
    return nullptr;
  }
  const detail::store &s = *rows;
  size_t lo = 0;
  size_t hi = s.entries.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (s.entries[mid].key_begin < offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == s.entries.size() || s.entries[lo].key_begin != offset) {
    return nullptr;
  }
  return {s, lo};
}

namespace {

// The first of `sorted` (numbers of names or keys of `s`, sorted by
// `name_of`, folded) whose name equals `wanted`, folded; none without one.
template <typename NameOf>
size_t find_sorted(const std::vector<uint32_t> &sorted, std::string_view wanted,
                   NameOf name_of) {
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), wanted,
                                   [&](uint32_t x, std::string_view w) {
                                     return compare_folded(name_of(x), w) < 0;
                                   });
  return at != sorted.end() && compare_folded(name_of(*at), wanted) == 0
             ? size_t(at - sorted.begin())
             : none;
}

} // namespace

bool apparent_reading::shows_module(std::string_view module) const {
  return rows && find_sorted(rows->names, module, [this](uint32_t m) {
                   return rows->name(m);
                 }) != none;
}

bool apparent_reading::shows_key_outside(std::string_view key) const {
  return rows && find_sorted(rows->outside, key, [this](uint32_t e) {
                   return rows->key(e);
                 }) != none;
}

answer apparent_reading::look(std::string_view module,
                              std::string_view key) const {
  answer a;
  if (why != doubt::none) {
    a.why = why;
    return a;
  }
  if (module.empty()) {
    a.why = doubt::empty_name;
    return a;
  }
  if (phantom(module) || phantom(key)) {
    a.why = doubt::phantom_name;
    return a;
  }
  if (!rows) {
    a.kind = shows::no_entry;
    return a;
  }
  const detail::store &s = *rows;
  const size_t n =
      find_sorted(s.names, module, [&s](uint32_t m) { return s.name(m); });
  if (n == none) {
    a.kind = shows::no_entry;
    return a;
  }
  if (s.modules[s.names[n]].name_doubt() != doubt::none) {
    a.why = s.modules[s.names[n]].name_doubt();
    return a;
  }
  const auto order = [&](const detail::group_row &x, std::string_view k) {
    const int by_module = compare_folded(s.name(s.module_of(x)), module);
    return by_module < 0 ||
           (by_module == 0 && compare_folded(s.key(x.first), k) < 0);
  };
  const auto g = std::lower_bound(s.groups.begin(), s.groups.end(), key, order);
  if (g == s.groups.end() ||
      compare_folded(s.name(s.module_of(*g)), module) != 0 ||
      compare_folded(s.key(g->first), key) != 0) {
    a.kind = shows::no_entry;
    return a;
  }
  a.kind = g->kind;
  a.why = g->why;
  a.at = {s, g->shown};
  if (a.kind == shows::value) {
    a.value = s.value(g->shown);
  }
  return a;
}

} // namespace tolvane_apparent
