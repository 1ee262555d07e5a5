// The apparent reading's rows, internal to its files (apparent*.cpp): the
// bytes it tells apart, the packed rows of its modules, entries, comments
// and groups, and the store that holds them with the text's line index.
#ifndef TOLVANE_TOOLS_APPARENT_ROWS_H
#define TOLVANE_TOOLS_APPARENT_ROWS_H

#include "apparent.h"

#include "tolvane/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane_apparent {
namespace detail {

using tolvane_format::fold;

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline bool is_small(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}
// A byte that can begin a key or a name a person would write.
inline bool begins_key(char c) {
  return is_alnum(c) || c == '_' || c == '.' || c == '@' || c == '"' ||
         c == '\'' || static_cast<unsigned char>(c) >= 0x80;
}

inline int compare_folded(std::string_view a, std::string_view b) {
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

constexpr uint32_t no = UINT32_MAX;

inline uint32_t packed(size_t x) { return x == none ? no : uint32_t(x); }
inline size_t unpacked(uint32_t x) { return x == no ? none : size_t(x); }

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

// The numbers of a table's rows as a random-access range, so that the
// standard searches can find a row by what its number leads to: where a
// row's place needs the tables of far offsets besides the row itself.
class row_number {
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = size_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const size_t *;
  using reference = const size_t &;

  explicit row_number(size_t i = 0) : i_(i) {}

  reference operator*() const { return i_; }
  value_type operator[](difference_type n) const { return i_ + size_t(n); }
  row_number &operator++() { return *this += 1; }
  row_number &operator--() { return *this -= 1; }
  row_number operator++(int) { return std::exchange(*this, *this + 1); }
  row_number operator--(int) { return std::exchange(*this, *this - 1); }
  row_number &operator+=(difference_type n) {
    i_ += size_t(n);
    return *this;
  }
  row_number &operator-=(difference_type n) {
    i_ -= size_t(n);
    return *this;
  }
  friend row_number operator+(row_number a, difference_type n) {
    return a += n;
  }
  friend row_number operator+(difference_type n, row_number a) {
    return a += n;
  }
  friend row_number operator-(row_number a, difference_type n) {
    return a -= n;
  }
  friend difference_type operator-(row_number a, row_number b) {
    return difference_type(a.i_ - b.i_);
  }
  friend bool operator==(row_number a, row_number b) { return a.i_ == b.i_; }
  friend bool operator!=(row_number a, row_number b) { return a.i_ != b.i_; }
  friend bool operator<(row_number a, row_number b) { return a.i_ < b.i_; }
  friend bool operator>(row_number a, row_number b) { return a.i_ > b.i_; }
  friend bool operator<=(row_number a, row_number b) { return a.i_ <= b.i_; }
  friend bool operator>=(row_number a, row_number b) { return a.i_ >= b.i_; }

private:
  size_t i_;
};

// The first row in [0, n) for which `behind` is false, where it is true of
// every row in front of that one and of none behind.
template <typename Behind> size_t first_row_not(size_t n, Behind behind) {
  return size_t(std::partition_point(row_number(0), row_number(n), behind) -
                row_number(0));
}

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
inline unsigned code_of(habit h, habit first) {
  return unsigned(h) - unsigned(first);
}
inline habit habit_of(unsigned code, habit first) {
  return habit(unsigned(first) + code);
}
inline unsigned backslash_code(habit h) {
  return h == habit::entry_equals ? 0 : code_of(h, habit::backslash_path) + 1;
}
inline habit backslash_habit(unsigned code) {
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
  // The module name that look() was last asked of, as given, with its row
  // in `names` (none: not among them) and, once it is asked of again, its
  // groups [first, end): the warnings about one module ask of many of its
  // keys in a row.
  struct looked_module {
    bool asked = false;
    std::string name;
    size_t row = none;
    bool ranged = false;
    size_t first = 0;
    size_t end = 0;
  };
  mutable looked_module last_looked;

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
} // namespace tolvane_apparent

#endif
