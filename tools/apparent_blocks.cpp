// The reader's pass over the text: statement by statement, the comments,
// blocks, sections and entries it sees, each row added to the store as it
// is read.

#include "apparent_reader.h"

namespace tolvane_apparent {
namespace detail {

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

} // namespace detail
} // namespace tolvane_apparent
