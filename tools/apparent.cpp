// The apparent reading: what a person sees in a text (apparent.h), made in
// one pass over it, statement by statement, with the habits in a table.
// Every scan either consumes what it reads or is bounded so that no byte is
// read more than a few times: a quote's search for its close passes only
// lines that do not hold its quote character, so no line is passed by two
// searches for the same quote; a search for '"""' that fails is not made
// again further on; a '/*' without '*/' ends the reading; the scans of one
// long line reuse what they found. The index for look() is sorted, so no
// input can make it slow.
//
// Its files:
//   apparent.cpp         read_apparent(), and the elements made from rows
//   apparent_rows.h      the packed rows, the store, the line index
//   apparent_reader.h    the reader and the helpers its files share
//   apparent_habits.cpp  the table of habits, the backslash habits
//   apparent_lines.cpp   a statement's head, a line's kind, phantom()
//   apparent_blocks.cpp  the pass: comments, blocks, sections, entries
//   apparent_values.cpp  unquoted and quoted values
//   apparent_index.cpp   the index of groups, look() and its kin

#include "apparent_reader.h"

#include <type_traits>

namespace tolvane_apparent {

using detail::line_index;
using detail::reader;
using detail::unpacked;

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
  const size_t lo = detail::first_row_not(
      s.entries.size(), [&](size_t e) { return offset >= lines_end_of(s, e); });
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
  const size_t lo = detail::first_row_not(
      s.comments.size(), [&](size_t c) { return offset >= s.comments[c].end; });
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
  const size_t lo = detail::first_row_not(s.entries.size(), [&](size_t e) {
    return s.entries[e].key_begin < offset;
  });
  if (lo == s.entries.size() || s.entries[lo].key_begin != offset) {
    return nullptr;
  }
  return {s, lo};
}

} // namespace tolvane_apparent
