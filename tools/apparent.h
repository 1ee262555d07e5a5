// The apparent reading of a text: what a person sees in it, from the habits
// people bring from INI, nginx, shell, systemd, TOML, YAML and HCL, as
// opposed to what a lookup reads (rules.h). It sees comments, nested blocks,
// `name = {` headers, INI sections, quotes of both kinds, values that end at
// their line's end and backslashes read as the writer's habit shows; where it
// cannot tell what a person means, it says so ("no claim") rather than guess.
// The result is data with byte offsets into the text, kept packed and made
// into the structs below as they are asked for (a list's element is a
// value; the text must outlive the reading); the reading is linear in the
// text on every input, and its index is sorted, so no input can choose a
// slow case.
//
// A comparer holds it against the exact reading (rules.h) so:
//   const auto seen = read_apparent(loaded.bytes);
//   for every (module, key) that read_text gives: seen.look(module, key);
//   for every group g of seen.groups: modules[g.module].name and
//   entries[g.first].key, which show g.kind (the value: entries[g.shown]).
// An editor finds in `entries[i].lines` and `comments[i].text` the lines a
// person sees as entries and comments, and with entry_at() and comment_at()
// whether a header that a lookup finds is, to a person, a value or a comment.
#ifndef TOLVANE_TOOLS_APPARENT_H
#define TOLVANE_TOOLS_APPARENT_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_apparent {

constexpr size_t none = std::string_view::npos;

// The bytes [begin, end) of the text; both none where there are none.
struct span {
  size_t begin = none;
  size_t end = none;

  bool present() const { return begin != none; }
  size_t size() const { return present() ? end - begin : 0; }
};

// The habits the reading knows, one row each of the table in
// apparent_habits.cpp (habit_table() gives it with a sentence for each).
// Modules, entries and comments name the habits that shaped them most
// (`form`, `backslashes`, `kind`).
enum class habit : uint8_t {
  comment_hash,           // '#' begins a line, or follows a value's end
  comment_slashes,        // '//' begins a line, or follows a value's end
  comment_semicolon,      // ';' begins a line (INI)
  comment_block,          // '/* ... */', on one line or over several
  header_brace,           // `name {` on one line
  header_brace_later,     // `name`, then blank or comment lines, then `{`
  header_assign,          // `name = {` (HCL): a header for `name`
  header_labels,          // `type "label" {` (HCL): a block named `label`
  override_block,         // a later block of a name overrides an earlier one
  section,                // `[name]` outside every block (INI, TOML)
  entry_equals,           // `key = value`, ended by ';' or the line's end
  entry_colon,            // `key: value` (YAML)
  entry_directive,        // `key value;` (nginx)
  value_semicolon,        // a ';' glued to a value's text, no entry behind it
                          // (`pass;word`, `v=DMARC1; p=none`): inside it
  value_folded,           // deeper lines of text behind a value without ';'
  quote_double,           // "...": the value is what stands between
  quote_single,           // '...': the same, and backslashes stay as written
  quote_lines,            // a quoted value over several lines
  quote_words,            // "a" "b": the words as written, quotes and all
  backslash_path,         // a Windows or UNC path: backslashes as themselves
  backslash_pairs,        // every backslash doubled: each pair is one
  backslash_escapes,      // text using \n, \t ...: the sequences converted
  backslash_escapes_only, // a value of escape sequences alone: converted
  backslash_literal,      // backslashes before no escape letter (a regular
                          // expression): as themselves
  backslash_continuation, // '\' at a line's end: the next line's text joins
  byte_order_mark,        // EF BB BF in front of the text or a line: invisible
};

// One row of the table of habits.
struct habit_row {
  habit id;
  const char *name;       // a short stable name, e.g. "header-assign"
  const char *recognizes; // what in the text it sees
  const char *means;      // what a person takes it for
};

// The table of habits, in the order of the enumeration.
const std::vector<habit_row> &habit_table();

// Why a reading makes no claim. `none` where it makes one.
enum class doubt : uint8_t {
  none,
  not_text,          // file: UTF-16, or a NUL byte: no person reads it as text
  unclosed_comment,  // file: a '/*' without '*/'
  stray_close,       // file: a '}' that closes no block
  unclosed_block,    // module: no '}' ends it (and so its enclosing ones)
  unclosed_quote,    // entry: its quote closes nowhere a person would see
  text_behind_quote, // entry: text other than ';' or a comment behind the
                     // closing quote (`"a" b`, `"she said "hi""`)
  mixed_backslashes, // entry: escape sequences beside backslashes that
                     // stand for themselves, and no path habit decides
  continued_to_end,  // entry: a '\' at its line's end, and no line of
                     // plain text behind it to join (nor a path to end)
  colon_without_end, // entry: `key: value` without ';' or quotes (prose
                     // reads so too)
  open_bracket,      // entry: the value opens a '[', '(' or '{' that its
                     // line does not close (a list over several lines)
  quoted_key,        // entry: the key is quoted (TOML), unlike any lookup
  brace_in_value,    // entry: a '}' glued to the value ends its block
  unclear_join,      // entry: a value goes on over lines, and a person
                     // cannot tell whether a blank or a line feed joins them
  differing_values,  // lookup: entries of the key in one block differ
  in_inner_block,    // lookup: the key stands only in blocks nested in the
                     // module (up to 3 levels), which a lookup of it reads
                     // too, and nobody looks it up there
  phantom_name,      // lookup: the name or key is text a person reads as
                     // a comment, a value or more than a name ('# old',
                     // 'home = $', 'gripper // arm'): nobody looks it up
  empty_name,        // lookup: the module name '' (no person writes it)
};

// What the reading shows for one (module, key).
enum class shows : uint8_t {
  value,    // an entry of the key with this value
  no_entry, // no entry of that key in that module (none written, commented
            // out, or standing in another block)
  no_claim, // cannot tell
};

// A comment as a person sees it.
struct comment {
  span text;             // from its '#', '//', ';' or '/*' up to its line
                         // feed (excluded) or behind its '*/'; a ';' behind
                         // a value (`a = 1 ; note`) is also the entry's
                         // terminator
  size_t line = 0;       // the line (from 1) where it begins
  size_t last_line = 0;  // the line where it ends
  bool trailing = false; // it follows a value or a header on its line
  habit kind = habit::comment_hash;
};

// An entry as a person sees it.
struct entry {
  std::string key;   // as written, blanks around it left out
  std::string value; // the bytes a person expects a lookup to return:
                     // without quotes, trailing blanks or a carriage return
                     // before a line feed, with continuations, joined lines
                     // and backslashes as the habits read them; empty where
                     // `why` is not none
  doubt why = doubt::none; // none: the value is claimed; else why not
  size_t module = none;    // the number of its module in `modules`; none:
                           // outside every block and section
  span key_span;           // the key as written
  span value_span; // the value as written: behind an opening quote and up
                   // to its closing quote, else up to the ';', '}',
                   // trailing comment or line's end (blanks before those
                   // and a carriage return left out); over every line it
                   // spans; for several quoted words, all of them with
                   // their quotes
  span whole;      // from the key up to behind the ';', else behind the
                   // closing quote (or the text behind it that leaves the
                   // entry in doubt), else the value's last byte
  span lines;      // the whole lines a person sees it on: from its first
                   // line's beginning up to behind the line feed of its
                   // last (or the text's end); a trailing comment is inside
  size_t terminator = none; // its ';', or none
  size_t line = 0;          // the line (from 1) of the key
  size_t last_line = 0;     // the line of its last byte (continuations and
                            // quotes over several lines make it later)
  char quote = 0;           // '"', '\'' or 0 (unquoted)
  habit form = habit::entry_equals;        // entry_equals, _colon or _directive
  habit backslashes = habit::entry_equals; // the backslash_* habit that read
                                           // the value; entry_equals: none
};

// A module as a person sees it: a block in braces or an INI section.
struct module {
  std::string name;      // as written, blanks around it and a trailing comment
                         // between it and its '{' left out; for `type
                         // "label" {` the last label, without its quotes
  span name_span;        // the name as written
  size_t brace = none;   // its '{'; none for a section
  size_t close = none;   // the '}' that ends it; none for a section and for
                         // a block that no '}' ends (then `why` says so)
  span whole;            // from the name to behind its '}' (a section: to
                         // the next section or the text's end)
  size_t line = 0;       // the line (from 1) of the name
  size_t brace_line = 0; // the line of the '{'; 0 for a section
  size_t close_line = 0; // the line of the '}'; 0 where there is none
  size_t parent = none;  // the number of the block it stands in, or none
  doubt why = doubt::none;          // none: what it holds is claimed
  habit form = habit::header_brace; // header_brace, _later, _assign,
                                    // header_labels or section
};

namespace detail {
struct store; // the reading's rows (apparent_rows.h)
} // namespace detail

// A list of the reading's modules, entries, comments, groups or names. It
// holds them packed (32-bit offsets into the text, the line numbers found
// again when asked, a value kept only where it differs from its text), so
// that a file of many small entries costs a few times its size; each
// element is made whole when it is asked for, as a value. The text read
// must outlive it.
template <typename T> class list {
public:
  list() = default;
  explicit list(std::shared_ptr<const detail::store> s) : s_(std::move(s)) {}

  size_t size() const;
  bool empty() const { return size() == 0; }
  T operator[](size_t i) const { return make(*s_, i); }
  // Element `i` of the rows `s`.
  static T make(const detail::store &s, size_t i);
  T at(size_t i) const {
    if (i >= size()) {
      throw std::out_of_range("tolvane_apparent::list::at");
    }
    return (*this)[i];
  }
  T front() const { return (*this)[0]; }
  T back() const { return (*this)[size() - 1]; }

  // What `->` on an iterator points to: the element, made.
  struct arrow {
    T value;
    const T *operator->() const { return &value; }
  };
  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = T;
    using pointer = arrow;

    iterator() = default;
    iterator(const list *l, size_t i) : l_(l), i_(i) {}
    T operator*() const { return (*l_)[i_]; }
    arrow operator->() const { return {**this}; }
    T operator[](difference_type n) const { return (*l_)[i_ + size_t(n)]; }
    iterator &operator++() { return ++i_, *this; }
    iterator &operator--() { return --i_, *this; }
    iterator operator++(int) { return {l_, i_++}; }
    iterator operator--(int) { return {l_, i_--}; }
    iterator &operator+=(difference_type n) { return i_ += size_t(n), *this; }
    iterator &operator-=(difference_type n) { return i_ -= size_t(n), *this; }
    iterator operator+(difference_type n) const { return {l_, i_ + size_t(n)}; }
    iterator operator-(difference_type n) const { return {l_, i_ - size_t(n)}; }
    difference_type operator-(const iterator &o) const {
      return difference_type(i_) - difference_type(o.i_);
    }
    bool operator==(const iterator &o) const { return i_ == o.i_; }
    bool operator!=(const iterator &o) const { return i_ != o.i_; }
    bool operator<(const iterator &o) const { return i_ < o.i_; }
    bool operator>(const iterator &o) const { return i_ > o.i_; }
    bool operator<=(const iterator &o) const { return i_ <= o.i_; }
    bool operator>=(const iterator &o) const { return i_ >= o.i_; }
    size_t index() const { return i_; }

  private:
    const list *l_ = nullptr;
    size_t i_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

private:
  std::shared_ptr<const detail::store> s_;
};

// An element of a list, or none: used as a pointer to it (compared with
// nullptr, `->`), made when first looked at.
template <typename T> class ref {
public:
  ref() = default;
  ref(std::nullptr_t) {}
  // Element `i` of the rows `s`, which live with the reading.
  ref(const detail::store &s, size_t i) : s_(&s), i_(i) {}

  explicit operator bool() const { return i_ != none; }
  friend bool operator==(const ref &r, std::nullptr_t) { return !r; }
  friend bool operator!=(const ref &r, std::nullptr_t) { return bool(r); }
  const T &operator*() const {
    if (!made_) {
      made_ = list<T>::make(*s_, i_);
    }
    return *made_;
  }
  const T *operator->() const { return &**this; }
  // Its number in the list; none for none.
  size_t index() const { return i_; }

private:
  const detail::store *s_ = nullptr;
  size_t i_ = none;
  mutable std::optional<T> made_;
};

// What the reading shows for one lookup of (module, key).
struct answer {
  shows kind = shows::no_claim;
  doubt why = doubt::none; // no_claim: why
  ref<entry> at;           // value: the entry that shows it (the last of
                           // its block; a later block's overrides);
                           // no_claim: the entry in doubt, if one is;
                           // it lives with the reading
  std::string_view value;  // value: the entry's value (lives with the
                           // reading)
};

// The apparent reading of one text.
struct apparent_reading {
  doubt why = doubt::none; // none: the reading claims what it holds; else
                           // it claims nothing about the text at all
  size_t doubt_at = none;  // the offset that made the file doubtful
  size_t bom = 0;          // the bytes of a byte-order mark in front (0 or 3)
  list<module> modules;    // in the order of their names in the text;
                           // an inner block behind its parent
  list<entry> entries;     // in the text's order
  list<comment> comments;  // in the text's order

  // What a person sees for a lookup of `key` in `module` (letter case of
  // ASCII letters aside, as a lookup compares):
  //  - no_claim for any name while the text is in doubt (`why`), for the
  //    name '', for a phantom name or key, and for a module of which a block
  //    is in doubt;
  //  - no_entry where no block or section of the name shows, or none of
  //    them holds an entry of the key;
  //  - else the last block of the name that holds the key decides (a later
  //    block overrides an earlier one): its entry's value, or no_claim where
  //    that entry is in doubt or another entry of the key in the same block
  //    differs; a key that stands only in blocks nested in the module is
  //    no_claim too.
  // O(log n) comparisons of names; a module asked of again in a row
  // searches only its own groups. It keeps that module in the rows, so two
  // threads do not call it on one reading at once.
  answer look(std::string_view module, std::string_view key) const;

  // Whether a block or section of the name `module` shows, and whether an
  // entry of `key` stands outside every module (letter case aside), for a
  // text that is not in doubt. O(log n) comparisons each.
  bool shows_module(std::string_view module) const;
  bool shows_key_outside(std::string_view key) const;
  // Whether `look` gives no_claim for every key of the module `module`,
  // for a doubt about the text or the name.
  bool module_in_doubt(std::string_view module) const;

  // The entry whose `lines` hold the byte at `offset`, the first of them
  // where several share a line; null where none does. The comment whose
  // `text` holds it; null where none does. The entry whose key begins at
  // `offset`; null where none does. O(log n) each: a tool can ask whether
  // a header that a lookup finds stands, to a person, in a value or a
  // comment.
  ref<entry> entry_at(size_t offset) const;
  ref<comment> comment_at(size_t offset) const;
  ref<entry> entry_with_key_at(size_t offset) const;

  // The key of entry `i` as written, without making the entry.
  span key_span_of(size_t i) const;

  // Built by read_apparent for look(): one group per (module name, key),
  // folded, sorted so: every (module, key) that the text shows an entry of,
  // once, with what look() gives for it, and (no_claim, in_inner_block) the
  // outer blocks' names with the keys of their inner blocks; and one row
  // per module name, folded, sorted so. Entries outside every module are
  // in no group.
  struct group {
    size_t module = none; // a module of the group's name
    size_t first = none;  // the entry with the group's lowest number
    size_t shown = none;  // the entry that look() gives as `at`
    shows kind = shows::no_claim;
    doubt why = doubt::none;
  };
  list<group> groups;
  struct name {
    size_t module = none;    // the first module of the name
    doubt why = doubt::none; // a module of the name in doubt: why
  };
  list<name> names;

  // The rows of the lists.
  std::shared_ptr<const detail::store> rows;
};

// A name or key that nobody looks up: text that a person reads as a comment,
// a value or a header with more on its line ('# old', 'home = $',
// 'gripper // arm'), or that keeps a byte-order mark. look() makes no claim
// for one; the shell completion does not offer one.
bool phantom(std::string_view name);

extern template class list<module>;
extern template class list<entry>;
extern template class list<comment>;
extern template class list<apparent_reading::group>;
extern template class list<apparent_reading::name>;

// Reads `text` as a person would. Linear in the text's size on every input.
// Give it the bytes as read (a loaded file's `bytes`, NULs included, not its
// `text()`): a person sees the whole file, and a NUL or UTF-16 makes the
// reading claim nothing (`why` is not_text), as does a text of 4 GiB or
// more, which its 32-bit offsets cannot hold. The reading refers to the
// text: keep the text while the reading is used.
apparent_reading read_apparent(std::string_view text);

} // namespace tolvane_apparent

#endif
