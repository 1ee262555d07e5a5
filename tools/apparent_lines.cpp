// A statement's head and a line's kind: how the apparent reading tells, from
// a statement's first byte, an entry from a header, a placeholder or plain
// text, and what a whole line is to a scan that passes over lines.

#include "apparent_reader.h"

namespace tolvane_apparent {
namespace detail {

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

namespace {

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
// Where the head of the statement at `p` stops: the first '=', '{' (not a
// placeholder's), ';', '}', a ':' before a blank, a comment or the line's
// end.
size_t head_stop(std::string_view t, size_t p) {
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
  return i;
}

// The head `h` of the statement at `p` that stops at an '=': an entry, or
// `name = {` with nothing but a comment behind the '{'.
head equals_head(std::string_view t, size_t p, head h, bool key_like) {
  const size_t b = skip_blanks(t, h.at + 1);
  if (b < t.size() && t[b] == '{' && h.end > p) {
    const size_t after = skip_blanks(t, b + 1);
    if (after == t.size() || t[after] == '\n' || comment_at(t, b + 1, after)) {
      h.kind = head::header_assign;
      h.at = b;
      return h;
    }
  }
  h.kind = key_like ? head::entry_equals : head::text;
  return h;
}

// The head `h` of the statement at `p` that stops at a ';': a directive
// where its first word is followed by more and the ';' ends the line.
head semicolon_head(std::string_view t, size_t p, head h, bool key_like) {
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
  const size_t after = skip_blanks(t, h.at + 1);
  const bool last =
      after == t.size() || t[after] == '\n' || comment_at(t, h.at + 1, after);
  if (key_like && word < h.end && !quotes && last) {
    h.kind = head::entry_directive;
    h.end = word;
    h.at = word;
    return h;
  }
  h.kind = head::text;
  return h;
}

} // namespace

head read_head(std::string_view t, size_t p) {
  head h;
  const size_t i = head_stop(t, p);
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
  case '=':
    return equals_head(t, p, h, key_like);
  case ':':
    h.kind = key_like && one_word ? head::entry_colon : head::text;
    return h;
  case '{':
    h.kind = head::header;
    return h;
  case ';':
    return semicolon_head(t, p, h, key_like);
  default:
    h.kind = head::text;
    return h;
  }
}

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

} // namespace detail

using detail::comment_at;
using detail::is_blank;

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

} // namespace tolvane_apparent
