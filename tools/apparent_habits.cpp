// The habits the apparent reading knows, one row each with what it sees and
// what a person takes it for, and the backslash habits, which decide how a
// value's backslashes read.

#include "apparent_reader.h"

namespace tolvane_apparent {

namespace {

// Holds the wording of the habits and decides how the backslashes in a value read. The table is
// plain data handed out by habit_table(), one row per enumerator and in the enumeration's order,
// so a habit added to the enum needs its row at the same place. For a value, read_backslashes()
// sorts each run of backslashes by its length and the byte behind it, asks looks_like_path()
// whether a path explains them, then either keeps the text, has unescape() rewrite it, or records
// a doubt.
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

} // namespace

// The reference stays good for the rest of the program, since the vector has static storage; call
// it only once static initialization is done.
const std::vector<habit_row> &habit_table() { return habits; }

namespace detail {

namespace {

// These sequences convert even between ordinary words, so `a\tb` becomes a, a tab and b.
bool text_escape(char c) {
  return c == 'n' || c == 't' || c == 'r' || c == '"' || c == '\'';
}
// Kept apart from text_escape() because `\b` and its like also occur in regular expressions: they
// convert only where the whole value is sequences. The last one is the digit 0, not a NUL byte.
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
  // Reached for the two quotes, which stand for themselves: `\"` gives `"`.
  default:
    return c;
  }
}

// Without this test the `c:\` inside `abc:\d` would pass for a drive. The check of i == 0 must
// come first, as s[i - 1] is read behind it.
bool word_start(std::string_view s, size_t i) {
  return i == 0 || std::strchr(" \t=\"',;(", s[i - 1]) != nullptr;
}

} // namespace

// A word of `s` reads as a Windows path: C:\..., \\server, .\, ..\, %VAR%\.
bool looks_like_path(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (!word_start(s, i)) {
      continue;
    }
    const std::string_view w = s.substr(i);
    // Digits are excluded, so `1:\` is no drive.
    if (w.size() >= 3 && is_alnum(w[0]) && !(w[0] >= '0' && w[0] <= '9') &&
        w[1] == ':' && w[2] == '\\') {
      return true;
    }
    // The third byte must begin a server name or be the `?` or `.` of a `\\?\` or `\\.\` prefix;
    // two backslashes alone prove nothing.
    if (w.size() >= 3 && w[0] == '\\' && w[1] == '\\' &&
        (is_alnum(w[2]) || w[2] == '?' || w[2] == '.')) {
      return true;
    }
    if (w.size() >= 2 && w[0] == '.' &&
        (w[1] == '\\' || (w.size() >= 3 && w[1] == '.' && w[2] == '\\'))) {
      return true;
    }
    // For `%TEMP%\logs` j stops at 5, the closing '%', and w[6] is the backslash. The scan cannot
    // run over a byte that starts another word, so these scans never overlap and the whole search
    // stays linear.
    if (w[0] == '%') {
      size_t j = 1;
      while (j < w.size() && (is_alnum(w[j]) || w[j] == '_')) {
        ++j;
      }
      // j > 1 refuses an empty name (`%%\`), and j + 1 < w.size() keeps both reads inside the
      // word.
      if (j > 1 && j + 1 < w.size() && w[j] == '%' && w[j + 1] == '\\') {
        return true;
      }
    }
  }
  return false;
}

namespace {

// Each run of backslashes halved, and, where `convert`, an odd one's last
// backslash and the letter behind it made the character they stand for.
std::string unescape(std::string_view s, bool convert) {
  std::string out;
  // The output is never longer than the input, so one reservation is enough.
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
    // Three backslashes and an n give one backslash here, and the odd one left over makes a line
    // feed with the n.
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

} // namespace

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
    // An even run escapes nothing: in `\\n` the n is plain text, and the next round counts it as
    // such.
    if (run % 2 == 0) {
      continue;
    }
    all_pairs = false;
    // At the end of the value there is no letter, so a last unpaired backslash falls through to
    // any_other.
    const char next = i < raw.size() ? raw[i] : '\0';
    if (i < raw.size() && text_escape(next)) {
      any_text = true;
    } else if (i < raw.size() && control_escape(next)) {
      any_control = true;
    } else {
      any_other = true;
      only_sequences = false;
    }
    // Steps over the byte the backslash took; otherwise the n of `\n` would count as plain text
    // and clear only_sequences.
    i += i < raw.size() ? 1 : 0;
  }
  // The order of these tests decides the result. Pairs come before paths, so `C:\\dir\\x` loses
  // its doubling and gives `C:\dir\x`, where the path branch would keep it.
  if (all_pairs) {
    r.how = habit::backslash_pairs;
    // Every run is even here, so halving them is all there is to do.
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
    // Something like `a\n\d` supports both readings. The value stays unset and only the reason is
    // given.
    r.why = doubt::mixed_backslashes;
  }
  return r;
}

} // namespace detail
} // namespace tolvane_apparent
