// The detectors of tolvane-check at each step of a walk that speak of the
// bytes of a value (escapes, line ends, blanks, backslashes, quotes, words
// glued across lines), and the searches over a text's values they share.

#include "check_scope.h"

namespace tolvane_check {
namespace detail {

// The typographic quotes that may wrap a value, opening and closing.
const std::pair<std::string_view, std::string_view> typographic[] = {
    {"\xE2\x80\x9E", "\xE2\x80\x9C"}, // „ “
    {"\xE2\x80\x9C", "\xE2\x80\x9D"}, // “ ”
    {"\xC2\xAB", "\xC2\xBB"},         // « »
    {"\xE3\x80\x8C", "\xE3\x80\x8D"}, // 「 」
};

namespace {

// True when the line feed at `lf` in the value [begin, end) of `t` joins two
// words: a letter or digit before it and at the next line's first
// non-white byte, and no escape sequence's letter before it.
bool glued_at(std::string_view t, size_t lf, size_t begin, size_t end) {
  // The skip may pass further white bytes before the next word, and it stops at `end`, so a line
  // feed with only white bytes after it in the value joins nothing.
  size_t next = lf + 1;
  while (next < end && is_white(t[next])) {
    ++next;
  }
  // With 'n' right before the line feed and a backslash before that, the 'n' belongs to an escape
  // sequence and ends no word. If the byte before that backslash is a backslash too, the test
  // fails and 'n' counts as a letter of a word. The test for lf == begin + 2 keeps the look back
  // from leaving the value.
  const bool escape = lf >= begin + 2 && t[lf - 2] == '\\' &&
                      tolvane_format::escape_row_of(t[lf - 1]) >= 0 &&
                      (lf == begin + 2 || t[lf - 3] != '\\');
  // The two range tests stand first because they guard the reads of t[lf - 1] and t[next].
  return lf > begin && next < end && alnum(t[lf - 1]) && alnum(t[next]) &&
         !escape;
}

// The first '"' in [pos, limit) behind which its line ends before `end`,
// blank or with a ';' on it.
size_t quote_stop_in(std::string_view t, size_t pos, size_t limit, size_t end) {
  // Both are kept from one quote to the next, so a line with many quotes is searched for its end
  // and its last ';' only once.
  size_t line_end = 0;       // the end of the line of the quote at hand
  size_t last_semicolon = 0; // the last ';' behind its first quote, or none
  for (size_t p = t.substr(0, limit).find('"', pos); p != none;
       p = t.substr(0, limit).find('"', p + 1)) {
    // line_end starts at 0, so the first quote found always enters here; later ones do so only
    // when they stand on a new line.
    if (p >= line_end) {
      line_end = line_end_of(t, p + 1, end);
      // The last ';' of the line is enough: if it stands behind a later quote on this line, that
      // quote has a ';' behind it, and if not, none does.
      const size_t at = t.substr(0, line_end).substr(p + 1).rfind(';');
      last_semicolon = at == none ? none : p + 1 + at;
    }
    // A line that reaches `end` has no end of its own before it, so its quotes are passed over.
    if (line_end == end) {
      continue;
    }
    size_t q = p + 1;
    // A '\r' is skipped like a blank, so that a line ended by '\r\n' counts as blank behind the
    // quote just as one ended by '\n' does.
    while (q < line_end && (is_blank(t[q]) || t[q] == '\r')) {
      ++q;
    }
    // In the line '"a"; b' the first quote is at 0 and the ';' at 3, so 0 is returned although
    // other text follows. Without a ';' behind it, a quote counts only if nothing but blanks
    // follows.
    if ((last_semicolon != none && last_semicolon > p) || q == line_end) {
      return p;
    }
  }
  return none;
}

} // namespace

// Each function gives the first match that begins in [pos, limit), or none, and may look ahead as
// far as `end` to decide it. They hold a view of the text and not a copy, so the bytes of `t` must
// outlive this object.
value_searches::value_searches(std::string_view t)
    : quote_stop([t](size_t pos, size_t limit, size_t end) {
        return quote_stop_in(t, pos, limit, end);
      }),
      quoted_words([t](size_t pos, size_t limit, size_t end) {
        for (size_t q = t.substr(0, limit).find('"', pos); q != none;
             q = t.substr(0, limit).find('"', q + 1)) {
          // In '"a" "b"' the quote at 2 matches: the blanks behind it end at 4, where the next
          // quote stands. Two quotes side by side do not match, as at least one blank must lie
          // between them.
          const size_t next = skip_blanks(t, q + 1, end);
          if (next > q + 1 && next < end && t[next] == '"') {
            return q;
          }
        }
        return none;
      }),
      // From three bytes into a value on, where its beginning tells nothing.
      glued_line([t](size_t pos, size_t limit, size_t end) {
        for (size_t lf = t.substr(0, limit).find('\n', pos); lf != none;
             lf = t.substr(0, limit).find('\n', lf + 1)) {
          // The 0 stands for the value's beginning, which this search does not know. glued_at
          // looks back three bytes at most, so the answer is the same as with the real beginning
          // once the line feed is at least three bytes into the value.
          if (glued_at(t, lf, 0, end)) {
            return lf;
          }
        }
        return none;
      }),
      line_apart([t](size_t pos, size_t limit, size_t end) {
        for (size_t lf = t.substr(0, limit).find('\n', pos); lf != none;
             lf = t.substr(0, limit).find('\n', lf + 1)) {
          // When no further line feed follows, find gives the largest size_t, and min turns that
          // into `end`.
          const size_t line_end =
              std::min(end, t.substr(0, end).find('\n', lf + 1));
          // The search stops at the first line without ': '. For a value that has line feeds, a
          // result of none therefore means that each line after its first one holds ': '.
          if (t.substr(lf + 1, line_end - lf - 1).find(": ") == none) {
            return lf;
          }
        }
        return none;
      }),
      certificate(finds(t, "-----BEGIN")), colon_line(finds(t, ":\n")),
      crlf(finds(t, "\r\n")) {
  // The opening quotes need no search, since typographic_quotes compares them at the start of a
  // value only.
  for (const auto &quotes : typographic) {
    closing_quotes.emplace_back(finds(t, quotes.second));
  }
}

void nul_escape(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.value.nul_at == none ||
      s.first_at != none) {
    return;
  }
  emit({s.value.nul_at,
        "'\\0' ends the value of " + s.key() + " here: " + value_is(s),
        {},
        {entry_claim(s)},
        s.value.nul_at + 1});
}

// Names a byte for a message. What has no case of its own is called a NUL, so a new row in the
// escape table needs a case here too.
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

// Reports at most one finding for a value: the surprising conversion that stands first in it, with
// the number of the others added to the message.
void escape_sequence(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment || s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  // A backslash that stays text, or a Windows path (a drive or a share).
  const std::string_view raw =
      t.substr(s.e().value_begin, s.e().value_end - s.e().value_begin);
  // In 'C:\new' the drive, colon and backslash mark a path, so the '\n' in it is probably not
  // meant as a line feed. In 'a\nb' no backslash is left after reading, so the sequence is taken
  // as meant and not reported.
  const bool backslash_stays =
      s.value.value.find('\\') != std::string::npos || s.value.more_backslash ||
      (raw.size() > 2 && alnum(raw[0]) && raw[1] == ':' && raw[2] == '\\') ||
      raw.substr(0, 2) == "\\\\";
  size_t surprises = 0;
  const tolvane_rules::pretreated::conversion *first = nullptr;
  // The rows come in the order of the table, not of the text, so the lowest backslash position has
  // to be picked by comparison. `first` points into s.value and is used until the finding is
  // built.
  const auto consider = [&](const tolvane_rules::pretreated::conversion &c,
                            size_t count) {
    surprises += count;
    if (count > 0 && (first == nullptr || c.backslash < first->backslash)) {
      first = &c;
    }
  };
  // The loop leaves out the last row of the table, so a conversion of that row is neither counted
  // nor reported here.
  for (int r = 0; r + 1 < tolvane_format::escape_rows; ++r) {
    const char byte = tolvane_format::escape_table[r].byte;
    const bool control =
        byte == '\a' || byte == '\b' || byte == '\v' || byte == '\f';
    // The four control bytes are hardly ever wanted in a value, so they count wherever they arise.
    // The other bytes count in full only beside a backslash that stays; otherwise just those
    // formed by joining two lines do.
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
  // In a plain sequence the letter stands right behind the backslash. With the backslash at 10, a
  // line feed at 11 and the letter at 12, 12 > 11 shows that the join made the sequence.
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
  std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  std::string otherwise = "write '\\\\" + letter +
                          "' to keep the backslash and the '" + letter + "'";
  // A path whose backslashes no text keeps for both readings: with '/'.
  const auto shown = shown_entry_at(s.body.file, s.e().begin);
  // Tried only when the first entry_fix gave nothing, so a fix that keeps the backslashes is
  // preferred to one that rewrites the path with '/'.
  if (!fix && shown != nullptr &&
      shown->backslashes == tolvane_apparent::habit::backslash_path) {
    fix = entry_fix(s.body.file, s.e().begin, s.body.m.name, true);
    if (fix) {
      // The message below tests whether this text begins with "no text" to tell it from the usual
      // advice. Change the opening words here and there together.
      otherwise = "no text keeps every backslash of this path for a lookup "
                  "and for a reader alike; write it with '/', which Windows "
                  "reads as '\\': " +
                  quoted(fix->text, 120);
    }
  }
  finding x{
      first->backslash,
      how + " in the value of " + s.key() + " becomes " +
          byte_name(tolvane_format::escape_table[tolvane_format::escape_row_of(
                                                     t[first->letter])]
                        .byte) +
          more + ", and " + value_is(s) + "; " +
          (shown != nullptr &&
                   shown->backslashes ==
                       tolvane_apparent::habit::backslash_path &&
                   fix && otherwise.rfind("no text", 0) == 0
               ? otherwise
               : advice(s.body.file, fix, otherwise)),
      {},
      {entry_claim(s)},
      first->letter};
  // Set only now because the message above is built from `fix`, and before the move because `x`
  // must not be used after it.
  x.fix = fix;
  emit(std::move(x));
}

void carriage_return(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s) ||
      s.first_at != none) {
    return;
  }
  // Only the first such line end in the value is reported, even where several lines end so.
  const size_t cr =
      s.body.file.searches.crlf.first(s.e().value_begin, s.e().value_end);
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
        {},
        {entry_claim(s)}});
}

void trailing_blanks(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  // The test for an empty value must come before the read of the byte at value_end - 1, which
  // would otherwise lie outside the value.
  if (s.step.kind != walk_step::read || e.quoted || e.terminator == none ||
      s.comment || s.first_at != none || e.value_end == e.value_begin ||
      !is_blank(s.body.file.t[e.value_end - 1])) {
    return;
  }
  // With a value of 'ab' and two blanks at [10, 14), `first` ends at 12: the edit deletes [12, 14)
  // and the finding ends on the last blank, 13. In a value of blanks alone it stops at
  // value_begin.
  size_t first = e.value_end;
  while (first > e.value_begin && is_blank(s.body.file.t[first - 1])) {
    --first;
  }
  finding x{first,
            "the value of " + s.key() +
                " keeps the blanks before its ';': " + value_is(s) +
                "; remove them, or quote the value if they are meant",
            {},
            {entry_claim(s)},
            e.value_end - 1};
  x.fix = warning::edit{first, e.value_end, ""};
  // An edit is attached only if it proves to hold for the key of the claim made above; otherwise
  // the warning still goes out, without a fix.
  if (!fix_holds(s.body.file, s.body.m.name, e.begin, *x.fix,
                 {x.claims[0].key})) {
    x.fix.reset();
  }
  emit(std::move(x));
}

void backslash_pairs(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || s.comment || s.first_at != none) {
    return;
  }
  const auto shown = shown_entry_at(s.body.file, e.begin);
  // When the lookup gives just what the text shows, the pairs mislead nobody and nothing is
  // reported. The null test has to stay first.
  if (shown == nullptr ||
      shown->backslashes != tolvane_apparent::habit::backslash_pairs ||
      s.value_is(shown->value)) {
    return;
  }
  // Which pairs that the text shows in the value lose a backslash: those
  // before a letter of the table.
  const std::string_view t = s.body.file.t;
  // The value that the lookup reads and the one that the text shows may end at different places;
  // only pairs inside both are compared.
  const size_t end = std::min(e.value_end, shown->value_span.end);
  std::string lose;
  std::string stay;
  for (size_t i = e.value_begin; i + 1 < end; ++i) {
    if (t[i] != '\\' || t[i + 1] != '\\') {
      continue;
    }
    // A pair at the very end has no byte behind it; the '\0' stands for that, avoids a read past
    // `end` and is kept out of both lists below.
    const char next = i + 2 < end ? t[i + 2] : '\0';
    std::string &list = tolvane_format::escape_row_of(next) >= 0 ? lose : stay;
    // Each letter is listed once, however many pairs stand before it. A pair followed by another
    // backslash adds nothing.
    if (next != '\0' && next != '\\' && list.find(next) == std::string::npos) {
      list += next;
    }
    // Steps over the second backslash, so four in a row are two pairs and not three.
    ++i;
  }
  // Pairs that all stay as two cannot explain the difference between the two readings, so there is
  // nothing to say here.
  if (lose.empty()) {
    return;
  }
  const auto letters = [](const std::string &l) {
    std::string out;
    for (size_t k = 0; k < l.size(); ++k) {
      // Three letters come out as the first, a comma, the second, "and" and the third; two are
      // joined by "and" alone.
      out += (k == 0              ? ""
              : k + 1 == l.size() ? " and "
                                  : ", ") +
             quoted(l.substr(k, 1));
    }
    return out;
  };
  finding x{e.value_begin,
            "a lookup reads the pair of backslashes before " + letters(lose) +
                " as one backslash" +
                (stay.empty()
                     ? std::string()
                     : ", and the pair before " + letters(stay) + " as two") +
                ": " + value_is(s) + ", where the text shows " +
                quoted(shown->value),
            {},
            {entry_claim(s)},
            e.value_end - 1};
  x.fix = entry_fix(s.body.file, e.begin, s.body.m.name, true);
  if (x.fix) {
    x.message += "; no text keeps these backslashes for a lookup and for a "
                 "reader alike; write it with '/', which Windows reads as "
                 "'\\': " +
                 quoted(x.fix->text, 120);
  }
  emit(std::move(x));
}

void single_quotes(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || s.comment || s.first_at != none) {
    return;
  }
  const auto shown = shown_entry_at(s.body.file, e.begin);
  if (shown == nullptr || shown->quote != '\'' ||
      shown->why != tolvane_apparent::doubt::none || s.value_is(shown->value)) {
    return;
  }
  // The shown value lies between its quotes, so with a span of [21, 23) the opening quote is at 20
  // and the closing one at 23, and the finding covers both.
  finding x{shown->value_span.begin - 1,
            "a lookup keeps these single quotes, which the format does not "
            "know as quotes: " +
                value_is(s),
            {},
            {entry_claim(s)},
            shown->value_span.end};
  x.fix = entry_fix(s.body.file, e.begin, s.body.m.name);
  if (x.fix) {
    x.message += "; " + advice(s.body.file, x.fix, "");
  }
  emit(std::move(x));
}

void inner_quotes(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || !e.closed || s.comment ||
      s.first_at != none) {
    return;
  }
  // Words quoted one by one: '"a" "b"'.
  const size_t q =
      s.body.file.searches.quoted_words.first(e.value_begin, e.value_end);
  if (q == none) {
    return;
  }
  // In '"a" "b"' the value is what lies between the outer quotes, so value_begin - 1 is the
  // opening quote and value_end the closing one. The note points at the first quote kept inside.
  // No fix is offered.
  emit({e.value_begin - 1,
        "a lookup takes this '\"' and the one before the ';' for the quotes "
        "of one value, and keeps the quotes between: " +
            value_is(s),
        {{q, "a quote that stays in the value"}},
        {entry_claim(s)},
        e.value_end});
}

void typographic_quotes(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || e.terminator == none || s.comment ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const std::string_view raw =
      t.substr(e.value_begin, e.value_end - e.value_begin);
  for (const auto &[open, close] : typographic) {
    // The size test comes first: it makes sure that the opening and closing quote cannot overlap
    // and that at least one byte stands between them, so an empty pair of quotes is not reported.
    if (raw.size() <= open.size() + close.size() ||
        raw.substr(0, open.size()) != open ||
        raw.substr(raw.size() - close.size()) != close ||
        s.body.file.searches
                .closing_quotes[size_t(&close - &typographic[0].second)]
                .first(e.value_begin + open.size(), e.value_end) !=
            e.value_end - close.size()) {
      continue;
    }
    finding x{e.value_begin,
              "a lookup keeps the typographic quotes " + quoted(open) +
                  " and " + quoted(close) + " around the value of " + s.key() +
                  ", which the format does not know as quotes: " + value_is(s),
              {},
              {entry_claim(s)},
              e.value_end - 1};
    const std::string inner(
        raw.substr(open.size(), raw.size() - open.size() - close.size()));
    // Without its typographic quotes, a value that holds a ';' would end at it, so such a value is
    // put in '"' quotes; any other is left bare.
    x.fix = warning::edit{
        e.value_begin, e.value_end,
        inner.find(';') == std::string::npos ? inner : "\"" + inner + "\""};
    if (!fix_holds(s.body.file, s.body.m.name, e.begin, *x.fix,
                   {x.claims[0].key})) {
      x.fix.reset();
    }
    x.unseen = true; // a reader may take them for quotes, or not
    emit(std::move(x));
    // A value is reported for one pair of quotes at most.
    return;
  }
}

void glued_words(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s) ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  value_searches &searches = s.body.file.searches;
  // The first line feed that joins two words; a letter that ends an escape
  // sequence is no word's end.
  size_t lf = none;
  // The first three bytes are searched here with the real value_begin, as glued_at looks back up
  // to three bytes and must not read what stands before the value. For a value that begins at 100,
  // line feeds at 100 to 102 are tested here and those from 103 on by the shared search.
  const size_t apart = std::min(e.value_begin + 3, e.value_end);
  for (size_t p = t.substr(0, apart).find('\n', e.value_begin); p != none;
       p = t.substr(0, apart).find('\n', p + 1)) {
    if (glued_at(t, p, e.value_begin, e.value_end)) {
      lf = p;
      break;
    }
  }
  if (lf == none && apart < e.value_end) {
    lf = searches.glued_line.first(apart, e.value_end);
  }
  if (lf == none) {
    return;
  }
  // Finds the same byte that glued_at tested, so `next` stays below value_end and the finding
  // points at the word that is joined to the line above.
  size_t next = lf + 1;
  while (next < e.value_end && is_white(t[next])) {
    ++next;
  }
  {
    // Read as lines: a certificate, a YAML fragment, lines that end as
    // sentences.
    const bool lines =
        searches.certificate.first(e.value_begin, e.value_end) != none ||
        searches.colon_line.first(e.value_begin, e.value_end) != none ||
        (t.substr(0, e.value_end).find('\n', e.value_begin) != none &&
         searches.line_apart.first(e.value_begin, e.value_end) == none);
    finding x{next,
              "joining the lines of the value of " + s.key() +
                  " puts this line's first word straight against the last "
                  "one of line " +
                  std::to_string(s.body.file.lines.line(lf)) + ": " +
                  value_is(s) +
                  (lines ? "; end the line above with '\\n' inside the "
                           "value, as it reads as lines"
                         : "; end the line above with a blank inside the "
                           "value"),
              {},
              {entry_claim(s)}};
    // The empty range makes this an insertion right before the line feed. 'one' and 'two' on two
    // lines, which read as 'onetwo', get a blank between them, or a written '\n' where the value
    // looks like separate lines.
    x.fix = warning::edit{lf, lf, lines ? "\\n" : " "};
    if (!fix_holds(s.body.file, s.body.m.name, e.begin, *x.fix,
                   {x.claims[0].key})) {
      x.fix.reset();
    }
    emit(std::move(x));
  }
}

} // namespace detail
} // namespace tolvane_check
