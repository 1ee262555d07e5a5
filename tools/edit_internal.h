// The editor's parts, shared by its files (edit_*.cpp): the types of a
// change's check and the helpers that more than one part uses. Nothing
// here is for the editor's users; edit.h is.
#ifndef TOLVANE_TOOLS_EDIT_INTERNAL_H
#define TOLVANE_TOOLS_EDIT_INTERNAL_H

#include "apparent.h"
#include "edit.h"
#include "long_values.h"
#include "reading.h"
#include "rules.h"
#include "show.h"
#include "tolvane/format.h"
#include "value_digest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvane_edit {

using tolvane_format::fold;
using tolvane_format::is_blank;
using tolvane_format::is_white;
using tolvane_rules::none;
using tolvane_rules::same_folded;

// What a text beyond a module index (rules.h) is too long for.
const char too_long_for_check[] = ", more than the check of a change reads";

// What a lookup of one key gives: a value, or none.
using result = std::optional<std::string>;

// What a list of changes keeps of what a lookup gives.
using listed_result = std::optional<listed_value>;

// One replacement of the bytes [begin, end) by `text`.
using splice = replacement;

struct new_text_view;
struct walk_checkpoint;
struct found_module;
struct known_header;
struct read_entry;
struct bodies;
struct module_place;
class values_alike;
struct key_change;
struct verdict;
class shown_text;
struct walk_behind;
class old_modules_of;
struct touched;
struct way;

// --- edit_text.cpp ----------------------------------------

std::string folded(std::string_view s);

std::string quoted_name(std::string_view s);

// The line (from 1) that holds `pos` of `text`.
size_t line_of(std::string_view text, size_t pos);

// A lookup's value as read_conf hands it out: up to a converted "\0".
std::string as_read(const std::string &value);

listed_value listed(std::string_view value);

// A value for a message: whole where it is short, else its beginning and
// its length.
std::string said(const listed_result &r);

std::string said(const result &r);

std::string applied(std::string_view bytes, std::vector<splice> splices);

// The line end of the module's lines ("\r\n" where the body's first line
// end, or else the file's, has a carriage return), "\n" otherwise.
std::string line_end_of(std::string_view text, const tolvane_rules::module *m);

// The last `c` before `pos` in `text`, or none; by memrchr, which
// std::string_view::rfind does not use.
size_t last_before(std::string_view text, char c, size_t pos);

// The position behind the line feed before `pos`, or 0.
size_t line_start(std::string_view text, size_t pos);

// How many bytes `a` and `b` share at their beginning, and then at their
// end (not counting those of the beginning again), compared a block at a
// time.
size_t common_head(std::string_view a, std::string_view b);

size_t common_tail(std::string_view a, std::string_view b, size_t head);

bool all_white(std::string_view text, size_t begin, size_t end);

// Behind the last byte of a value that runs to the body's end that is not
// white space, or its beginning when all of it is.
size_t run_on_end(std::string_view text, const tolvane_rules::module &m,
                  size_t value_begin);

// Behind the last byte of the entry's text: its terminator, ';' included.
size_t entry_end(std::string_view text, const tolvane_rules::module &m,
                 const tolvane_rules::entry &e);

// What a lookup of `key` in `m` gives; `m` may be null (no such name).
result lookup(const tolvane_rules::module *m, std::string_view key);

// The text that a lookup sees in a file's bytes: up to the first NUL.
std::string_view text_of(std::string_view bytes);

// The value that read_conf hands out for `e`.
std::string value_of(const read_entry &e);

// The places where `needle` stands in `text`, ASCII letter case aside, in
// the text's order, each handed to `at` until it returns true; linear in
// the text (past a budget of comparisons, the needle's failure table keeps
// any input from making it slow). True when `at` did.
bool find_folded(std::string_view text, std::string_view needle,
                 const std::function<bool(size_t)> &at);

// --- edit_value.cpp ----------------------------------------

// Whether `text` is no ASCII-compatible text: a UTF-16 or UTF-32 byte-order
// mark, or the NUL bytes between the characters of ASCII text in UTF-16.
std::string not_ascii_compatible(std::string_view bytes);

// --- edit_places.cpp ----------------------------------------

// The splices that remove every entry of `m` whose key is `key`: the whole
// line where it holds only the entry, else the entry's text; with
// `whole_lines`, the lines that the entry stands on, whatever else they
// hold (within the body).
std::vector<splice> removals(std::string_view text,
                             const tolvane_rules::module &m,
                             std::string_view key, bool whole_lines = false);

// The ways to change `asked` in `text`, the one that keeps most of what a
// person reads first.
std::vector<way> ways_to_change(std::string_view text, const request &asked,
                                const found_module &found,
                                const written_value &value, shown_text &shown);

// A note where the entry that a person sees for the lookup asked for is not
// the one the lookup reads (`e`, or none), or "". The apparent reading is
// read only where the key and a header of the name stand elsewhere.
std::string visible_elsewhere(std::string_view text, const request &asked,
                              const found_module &found,
                              const tolvane_rules::entry *e, shown_text &shown);

// --- edit_reading.cpp ----------------------------------------

// The module that a lookup of `name` finds in `text`, with the first entry
// of `key` (letter case aside) that its walk reads, or with `every_of_key`
// every one (for their removal), from the rules' steps:
// exact for any name, also one that the reading lists under another (such
// as a name with blanks behind it).
found_module module_for(std::string_view text, std::string_view name,
                        std::string_view key, bool every_of_key = false);

// The modules of `text`, one per name, as read_text (rules.h) finds
// them (named as written in the accepted header, or else the first), from
// the text's module index: module_places(...)[i] is the module numbered i
// there.
std::vector<module_place>
module_places(std::string_view text, const tolvane_rules::module_index &index);

// Fills `out` with the walks of the modules `which` names (indexes into
// `modules`, each with a body). Bodies that end at the same '}' are walked
// from the shortest on, and a walk that steps where an earlier one stepped
// goes on as that one did and ends there, so that headers nested in a body
// cost no more time or memory than their own entries.
void read_bodies(std::string_view text,
                 const std::vector<module_place> &modules,
                 std::vector<size_t> which, bodies &out);

walk_behind walk_old_behind(std::string_view old_text, const module_place &o,
                            size_t from, std::string_view asked,
                            const known_header &known, size_t stop = none);

// The entries that a walk of the new body reads from `resume` on; `window`
// holds the new text from there to the body's end. With `stop`, the walk
// ends at its first step at or behind it, and `ended_at` tells where.
std::vector<read_entry> walk_new_behind(std::string_view window,
                                        size_t stop = none,
                                        size_t *ended_at = nullptr);

std::optional<touched> touched_modules(std::string_view old_text,
                                       const new_text_view &new_text,
                                       const known_header &known);

// --- edit_compare.cpp ----------------------------------------

bool same_entry(values_alike &alike, const read_entry &a, const read_entry &b);

std::vector<key_change> differences(const std::vector<read_entry> &before,
                                    const std::vector<read_entry> &after,
                                    std::string_view asked, const char *target,
                                    values_alike &alike);

// Whether walks that ended where the text behind the change begins tell
// the changes as the whole walks would. From steps at the same place of
// that text (`in_step`) the walks read alike to the body's end, so their
// entries are alike pairs at the lists' end, and the difference between
// the lists is the one between the shortened ones, where those do not end
// alike as a whole (the alike beginning could go on into the rest) and
// where each key compared (those between their alike ends, and the asked
// one) has an entry in both, which is its first entry in the rest too.
bool shortened_walks_tell(bool in_step, const std::vector<read_entry> &before,
                          const std::vector<read_entry> &after,
                          std::string_view asked, values_alike &alike);

// What changes between the walks of `o` in the old text, `walked`, and the
// new, `after` (read from where the old walk resumes): the keys of what
// follows are settled by the entries before it, where they stand there.
std::vector<key_change>
changes_behind(std::string_view old_text, const module_place &o,
               const walk_behind &walked, const std::vector<read_entry> &after,
               std::string_view asked, const char *target, values_alike &alike,
               bodies &old_keep, bodies &new_keep);

// --- edit_verdict.cpp ----------------------------------------

// The lookups that the change from `old_text` to `new_text` changes,
// against what `asked` wants. `target` is where the key of the entry that
// the asked lookup reads in the old text begins (none: it reads none);
// `known`, the asked module's header in the old text. A new text that is
// not whole is checked where the change keeps every header and touches one
// body (a walk of it from the first entry that the change may touch reads
// every lookup that may change); elsewhere nothing is said, and the caller
// builds the whole text.
std::optional<verdict> judge(std::string_view old_text,
                             old_modules_of &old_table, shown_text &old_shown,
                             const new_text_view &new_view,
                             const request &asked, size_t target,
                             const known_header &known);

// The first change that the promise forbids, or "".
std::string first_broken(const verdict &v);

// --- The types ------------------------------------------------------------

// A new text as the check reads it: whole, or the old text with the bytes
// [begin, end) replaced by `text`, so that a change of one place in a large
// file is checked without a copy of the file.
struct new_text_view {
  std::string_view old; // whole: the new text itself
  bool whole = true;
  size_t begin = 0;
  size_t end = 0;
  std::string_view text;

  static new_text_view of(std::string_view t) { return {t, true, 0, 0, {}}; }
  static new_text_view spliced(std::string_view old_text, size_t b, size_t e,
                               std::string_view t) {
    return {old_text, false, b, e, t};
  }

  size_t size() const {
    return whole ? old.size() : old.size() - (end - begin) + text.size();
  }
  char at(size_t i) const {
    if (whole || i < begin) {
      return old[i];
    }
    return i < begin + text.size() ? text[i - begin]
                                   : old[i - begin - text.size() + end];
  }
  // The pieces of the new text that [from, to) covers, in order, each
  // handed to `visit` with its place in the new text; stops where `visit`
  // returns true, and says so.
  template <typename F> bool pieces(size_t from, size_t to, F visit) const {
    const size_t moved = begin + text.size(); // where the old suffix stands
    const struct {
      size_t at;
      std::string_view bytes;
    } parts[3] = {{0, whole ? old : old.substr(0, begin)},
                  {begin, whole ? std::string_view() : text},
                  {moved, whole ? std::string_view() : old.substr(end)}};
    for (const auto &p : parts) {
      const size_t b = std::max(from, p.at);
      const size_t e = std::min(to, p.at + p.bytes.size());
      if (b < e && visit(p.bytes.substr(b - p.at, e - b), b)) {
        return true;
      }
    }
    return false;
  }
  // The first `c` at or after `pos`, or none.
  size_t find(char c, size_t pos) const;
  // Whether [from, to) holds a '{' or a '}'.
  bool braces(size_t from, size_t to) const;
  std::string copy(size_t from, size_t to) const;
  // How many bytes the new text shares with `old_text` at its beginning,
  // and then at its end, as common_head and common_tail count them.
  size_t head_with(std::string_view old_text) const;
  size_t tail_with(std::string_view old_text, size_t head) const;
};

// A place where a walk of a body may start again and go on as the walk
// from the body's beginning does: a step's beginning, how far the steps
// before it may have read (none: to the body's end), and where the walk
// goes on as behind the last of them.
struct walk_checkpoint {
  uint32_t begin = 0;
  uint32_t resume = 0;
  size_t reached = 0;
};

// The module that a lookup of a name finds, with what the editor needs of
// its body.
struct found_module {
  tolvane_rules::module m; // `entries`: only those of the key asked for
  // The indentation that most entries on lines of their own begin behind,
  // which a new entry takes; `indents_counted` is false when there is none.
  // Counted only where the body holds no entry of the key.
  std::string indent;
  bool indents_counted = false;
  // A few places where the walk of the body may start again, some 4 KiB
  // apart, so that a check of a change near its end need not walk it all.
  std::vector<walk_checkpoint> checkpoints;
};

// What a lookup of the asked module found in the old text already: the '{'
// of its header (none: not known), the first entry of the key in its body
// (or null) and the places where its walk may start again.
struct known_header {
  std::string_view name;
  size_t brace = none;
  const tolvane_rules::entry *first = nullptr;
  const std::vector<walk_checkpoint> *checkpoints = nullptr;
};

// One entry that a lookup reads: its key as written and its value's bytes
// in the text, both viewing it. Its value is pretreated only when a
// comparison needs it, so that values that run on over a body that many
// modules share cost no copy each.
struct read_entry {
  std::string_view key;
  std::string_view raw;
  bool plain = true; // no line feed or backslash: the value is `raw` itself
};

// The entries that a lookup reads in some modules of one text.
struct bodies {
  static constexpr uint32_t nowhere = 0xFFFFFFFF;
  // A module's walk: the entries it read itself, then, where it met the
  // walk of a module with a shorter body, that one's from the place met.
  // Its own entries are a run of `all`, which every walk shares, so that a
  // body of many small modules costs no allocation for each.
  struct walk {
    uint32_t first = 0; // its own entries: all[first, last)
    uint32_t last = 0;
    uint32_t joined = nowhere; // a module index, as `slot`'s
    uint32_t joined_from = 0;  // an index into the joined walk's own entries
    // The first walk of the joined ones that gives entries from the place
    // met on, and that place, so that chains of walks that give none (each
    // module's entries skipped up to a shared ';') are not followed link by
    // link for every module.
    uint32_t onward = nowhere;
    uint32_t onward_from = 0;
  };
  // A run of entries that can be iterated.
  struct run {
    const read_entry *from = nullptr;
    const read_entry *to = nullptr;
    const read_entry *begin() const { return from; }
    const read_entry *end() const { return to; }
  };
  std::vector<read_entry> all;
  std::vector<walk> walks;
  std::vector<uint32_t> slot;  // module index -> its walk, or nowhere
  std::deque<read_entry> kept; // entries that a comparison keeps

  const read_entry *keep(const read_entry &e) {
    kept.push_back(e);
    return &kept.back();
  }

  run own(const walk &w) const {
    return {all.data() + w.first, all.data() + w.last};
  }

  // The walk of module `i`, or null when it was not walked.
  const walk *find(size_t i) const {
    return i >= slot.size() || slot[i] == nowhere ? nullptr : &walks[slot[i]];
  }

  // Sets `out` to the entries of module `i` (none when it was not walked),
  // in the order a lookup reads them.
  void entries(size_t i, std::vector<read_entry> &out) const {
    out.clear();
    size_t from = 0;
    for (const walk *w = find(i); w != nullptr; w = find(w->onward)) {
      out.insert(out.end(), all.begin() + std::ptrdiff_t(w->first + from),
                 all.begin() + std::ptrdiff_t(w->last));
      from = w->onward_from;
    }
  }
};

// A module of a text as the check needs it: where its name stands and,
// when a lookup accepts a header, its '{' and the '}' that ends its body.
// Offsets of 32 bits (a text is shorter than a module index's limit), so
// that a text of tiny modules costs no more than a few times itself.
struct module_place {
  static constexpr uint32_t nowhere = 0xFFFFFFFF;
  uint32_t name_begin = 0;
  uint32_t name_end = 0;
  uint32_t brace_at = nowhere;
  uint32_t close_at = nowhere;
  bool found = false;

  size_t brace() const { return brace_at == nowhere ? none : brace_at; }
  size_t close() const { return close_at == nowhere ? none : close_at; }
  size_t body_begin() const { return brace_at + size_t(1); }
  size_t body_end() const { return close_at; }
  bool has_body() const { return found && close_at != nowhere; }
  std::string_view name(std::string_view text) const {
    return text.substr(name_begin, name_end - name_begin);
  }
};

// How far two texts agree backwards from a place in each, learnt as far as
// a comparison has asked: spans that end at the same places share the work,
// so that bodies nested in one another, or values that run on to one end,
// are compared in time linear in the text.
class agreement {
public:
  agreement(std::string_view a, std::string_view b) : a_(a), b_(b) {}

  // Whether a_[a_end - length, a_end) equals b_[b_end - length, b_end).
  bool same(size_t a_end, size_t b_end, size_t length);

private:
  struct learnt {
    size_t length = 0;
    bool ended = false; // a byte differs just before `length`
  };
  std::string_view a_;
  std::string_view b_;
  std::map<std::pair<size_t, size_t>, learnt> learnt_;
};

// Whether an entry of the old text and one of the new give the same value:
// bytes alike (found from their ends, shared by values that end alike), or
// else, where pretreatment may make them alike, their values compared:
// short ones whole, long ones by their digests, since values that run on to
// one end would cost the square of the text to build each.
class values_alike {
public:
  values_alike(std::string_view old_text, std::string_view new_text)
      : old_(old_text), new_(new_text), agreed_(old_text, new_text),
        old_digests_(old_text), new_digests_(new_text), old_longs_(old_text),
        new_longs_(new_text) {}

  bool operator()(const read_entry &o, const read_entry &n);

  // Whether the entry `n` of the new text gives `value`, whose digest
  // `digested` holds (computed once, where it is first needed).
  bool gives(const read_entry &n, std::string_view value,
             std::optional<value_digest> &digested);

  // What a list of changes keeps of the value of an entry of either text.
  listed_value listed_old(const read_entry &o) {
    return listed_in(old_longs_, old_, o);
  }
  listed_value listed_new(const read_entry &n) {
    return listed_in(new_longs_, new_, n);
  }

  agreement &agreed() { return agreed_; }

private:
  static size_t begin_in(std::string_view text, const read_entry &e) {
    return size_t(e.raw.data() - text.data());
  }
  static size_t end_in(std::string_view text, const read_entry &e) {
    return begin_in(text, e) + e.raw.size();
  }
  static bool short_raw(const read_entry &e) {
    return e.raw.size() <= value_digests::short_text;
  }
  static value_digest digest(value_digests &digests, std::string_view text,
                             const read_entry &e);
  static listed_value listed_in(tolvane_rules::long_values &longs,
                                std::string_view text, const read_entry &e);
  std::string_view old_;
  std::string_view new_;
  agreement agreed_;
  value_digests old_digests_;
  value_digests new_digests_;
  tolvane_rules::long_values old_longs_;
  tolvane_rules::long_values new_longs_;
};

// A key whose lookup gives one thing with one list of entries and another
// with another, or whose lookup read the changed entry; null is no value.
struct key_change {
  std::string_view key;
  const read_entry *before = nullptr;
  const read_entry *after = nullptr;
};

// The most lookups a verdict lists: past them it only says there are more.
constexpr size_t most_changes = 50;

// What a change does to the lookups: whether every lookup that reads the
// changed entry gives what is asked, and every other lookup that changes.
struct verdict {
  std::string target; // "" when the lookups of the changed entry read right
  std::vector<lookup_change> changes;
  bool more = false;      // more lookups change than `changes` lists
  std::vector<size_t> at; // for each change, its place in the old text
};

// What a person sees in one text (the apparent reading), read when first
// asked: it costs several times the text, so only changes that need it
// read it.
class shown_text {
public:
  // `whole`, where given, is the reading of the file whose text `text` is:
  // its apparent reading is the one asked for, where the file holds no NUL
  // (else it reads behind the text, and this one does not).
  explicit shown_text(std::string_view text,
                      tolvane_reading::reading *whole = nullptr)
      : text_(text), whole_(whole) {}

  const tolvane_apparent::apparent_reading &reading();

  // Whether `pos` stands inside what a person reads as an entry or a
  // comment: a '{' there opens a module that only the text of a value or
  // a comment holds, which nobody looks up. Its line is read alone: out of
  // its context a line may read as an entry or a comment where it is part
  // of a quote or a comment that began before, which a person reads as no
  // header either.
  bool in_entry_or_comment(size_t pos) const;

  // The entry a person sees whose key begins at `begin`, read from its
  // line up to at most `most` bytes further (a value longer than that is
  // not seen whole, and gives none), or nothing.
  std::optional<tolvane_apparent::entry> entry_at(size_t begin,
                                                  size_t most) const;

private:
  std::string_view text_;
  tolvane_reading::reading *whole_;
  bool read_ = false;
  tolvane_apparent::apparent_reading reading_;
};

// The walk of `o` in the old text, where the change begins at `from`
// (before it, both texts are alike): the steps that read nothing from
// `from` on are alike in both, so the walk of the new text goes on from
// where the last of them goes on (`resume`), and only the entries read
// from there on (`before`) are compared.
// With `stop`, the walk ends at its first step at or behind it (`ended_at`),
// where the text behind the change begins.
struct walk_behind {
  size_t resume = 0;
  std::vector<read_entry> before;
  size_t asked_first = none; // the first entry of the asked key read
  read_entry asked_entry;    // that entry
  size_t ended_at = none;
};

// The modules of the old text, found when first needed from its reading's
// module index. An index made here is not kept: the bodies read next take
// more.
class old_modules_of {
public:
  explicit old_modules_of(tolvane_reading::reading &old) : old_(old) {}
  const std::vector<module_place> &get() {
    if (!found_) {
      const bool indexed = old_.indexed();
      modules_ = module_places(old_.text(), old_.index());
      if (!indexed) {
        old_.forget_lookups();
      }
      found_ = true;
    }
    return modules_;
  }

private:
  tolvane_reading::reading &old_;
  bool found_ = false;
  std::vector<module_place> modules_;
};

// The modules whose bodies the change from `old_text` to `new_text` touches,
// in both texts, where the change keeps every header as it is: no '{' or
// '}' on the lines it touches, and the next line that is not blank neither
// holds a '{' nor reads as the name of a header alone (which could hide
// one behind it). Then every other module keeps its header and the bytes
// of its body. Null where that does not hold, or where the lines before the
// change hold more headers than a few searches can tell apart.
struct touched {
  std::vector<module_place> old_modules;
  std::vector<module_place> new_modules;
  size_t from = 0; // where the first line that the change touches begins
};

// The ways a change may go, in the order they are tried, each with the
// notes that it brings.
struct way {
  std::vector<splice> splices;
  std::vector<std::string> notes;
};

} // namespace tolvane_edit

#endif
