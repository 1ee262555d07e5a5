// The values as a person reads them: unquoted ones up to their line's end,
// with the lines that fold onto them, and quoted ones up to their closing
// quote, with what stands behind it.

#include "apparent_reader.h"

namespace tolvane_apparent {
namespace detail {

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

namespace {

// What a line break of a quoted value puts in, between the line [pos,
// piece) that ends in neither a blank nor '\n' and the next line's text
// at `after`: nothing in a list (`alpha,` / `beta`), a blank in a sentence,
// and where neither, a person cannot tell if words or digits stand around
// it.
enum class joined { nothing, blank, unclear };
joined line_break(std::string_view t, size_t pos, size_t piece, size_t after,
                  size_t close) {
  const char last = t[piece - 1];
  size_t word = after;
  while (word < close && t[word] != ',' && t[word] != '\n' &&
         !is_blank(t[word])) {
    ++word;
  }
  const bool list_item =
      last == ',' && (word == close || !is_blank(t[word]) || t[word] == '\r');
  const bool words = std::find_if(t.begin() + pos, t.begin() + piece,
                                  is_blank) != t.begin() + piece;
  const bool capitalized = t[after] >= 'A' && t[after] <= 'Z' &&
                           after + 1 < close && is_small(t[after + 1]);
  const bool sentence = words && (is_small(t[after]) || capitalized);
  if (sentence && !list_item) {
    return joined::blank;
  }
  if (!list_item && (is_alnum(last) || is_alnum(t[after]))) {
    return joined::unclear;
  }
  return joined::nothing;
}

} // namespace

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
      const joined j = line_break(t_, pos, piece, after, close);
      if (j == joined::blank) {
        raw += ' ';
      } else if (j == joined::unclear) {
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

} // namespace detail
} // namespace tolvane_apparent
