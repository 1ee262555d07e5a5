// The detectors of tolvane-check at each step of a lookup's walk that
// speak of where an entry and its value end: keys read twice, terminators,
// semicolons, quotes and braces that run a value on, and lines without
// '='.

#include "check_scope.h"

#include "edit.h"

namespace tolvane_check {
namespace detail {

// --- Detectors at each step of a walk
// --------------------------------------------

void duplicate_key(step_scope &s, const emit_fn &emit) {
  // Only an entry that the walk reads outside a comment is judged, and only when `first_at` names
  // an earlier entry with its key.
  if (s.step.kind != walk_step::read || s.first_at == none || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const std::string_view key =
      t.substr(s.e().begin, s.e().key_end - s.e().begin);
  // The first entry's key is cut to the length of this one, so the two compare byte by byte.
  // "Port" against "port" differ here, and the message then adds that letter case is set aside.
  const std::string_view first = t.substr(s.first_at, key.size());
  const claim c = entry_claim(s);
  emit({s.e().begin,
        "the key " + s.key() + " is already in module " + s.body.name +
            (first != key ? " (letter case aside)" : "") + " on line " +
            std::to_string(s.body.file.lines.line(s.first_at)) + ": " +
            lookup_gives(c) + " from that first entry, not from this one",
        {{s.first_at, "the first entry with this key"}},
        {c},
        s.e().key_end - 1});
}

// Handles a line such as "a = 1; b = 2;", where the value ends at the first ';' and the text
// behind it holds a '='. A repeated key is left out, as duplicate_key reports it.
void after_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none || s.comment ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t rest = s.rest_begin();
  const size_t end = line_end_of(t, rest, s.body.m.close);
  const size_t p = skip_blanks(t, rest, end);
  // A rest without '=' is passed over here; semicolon_in_value judges that case for unquoted
  // values, so the two do not report the same line.
  if (p >= end || comment_like(t, p, end) ||
      t.substr(p, end - p).find('=') == std::string_view::npos) {
    return;
  }
  // In "a = 1; b = 2;" the blank marks a second entry, which needs a line of its own. In "url =
  // x;y=2;" there is none, so the rest is taken as part of a value cut short, which needs quotes.
  const bool apart = p > rest; // a blank behind the ';': a new entry
  const size_t eq = t.substr(0, end).find('=', p);
  std::vector<claim> claims{entry_claim(s)};
  // The test above has found a '=' between `p` and `end`, so `eq` is a real position, and the key
  // is the text before it without its trailing blanks.
  claims.push_back(key_claim(s, t.substr(p, trim_end(t, p, eq) - p)));
  std::optional<warning::edit> fix;
  // Another entry of that key, earlier, answers its lookup wherever it goes.
  const bool answered = claims[1].value.has_value();
  // Left empty on purpose of the case: `fix` stays unset, and the message points to the other
  // entry instead of giving advice.
  if (answered) {
  } else if (apart) {
    // A line of its own, indented as the entry's.
    const size_t lf = s.e().begin == 0 ? none : t.rfind('\n', s.e().begin - 1);
    // Without a line feed before the entry, its line starts at 0. The test for begin == 0 above
    // keeps begin - 1 from wrapping round to a search of the whole text.
    const size_t line = lf == none ? 0 : lf + 1;
    // The edit replaces just the blanks between the ';' and the second entry with a line feed and
    // the first entry's indentation.
    fix = warning::edit{rest, p,
                        "\n" + std::string(t.substr(line, s.e().begin - line))};
    // The edit is tried for both keys, since splitting the line concerns both entries. If it does
    // not hold, the finding still goes out, with the advice in words alone.
    if (!fix_holds(s.body.file, s.body.m.name, s.e().begin, *fix,
                   {claims[0].key, claims[1].key})) {
      fix.reset();
    }
  } else {
    // Quoted up to the line's last ';', which ends it then.
    const size_t last = t.substr(0, trim_end(t, p, end)).rfind(';');
    // For "url = x;y=2;" the edit covers "x;y=2" and leaves the last ';' in place, which gives url
    // = "x;y=2";.
    fix = warning::edit{
        s.e().value_begin, last,
        "\"" +
            std::string(t.substr(s.e().value_begin, last - s.e().value_begin)) +
            "\""};
    if (!fix_holds(s.body.file, s.body.m.name, s.e().begin, *fix,
                   {claims[0].key})) {
      fix.reset();
    }
  }
  // The ending of the message follows the cases above: another entry answers, the rest moves to
  // its own line, or the value is quoted. In the last case the message shows the rewritten entry
  // if the edit held, and general advice if not.
  finding x{
      p,
      value_is(s) + "; the text behind it on this line, " +
          quoted(t, p, trim_end(t, p, end)) +
          ", is not read by this entry, and " + lookup_gives(claims[1]) +
          (answered
               ? " from another entry"
               : ": " + (apart || !fix
                             ? std::string(
                                   apart ? "put it on a line of its own"
                                         : "quote the value to keep it whole")
                             : "write it as " +
                                   quoted(std::string(t.substr(
                                              s.e().begin,
                                              fix->begin - s.e().begin)) +
                                              fix->text + ";",
                                          120))),
      {{s.e().terminator, "the value ends here"}},
      claims,
      trim_end(t, p, end) - 1};
  x.fix = fix;
  emit(std::move(x));
}

// Handles an unquoted value with a ';' inside, as in "greeting = hi; all;": the value is "hi", and
// "all;" is left over. The rest must end in ';' and hold no '='.
void semicolon_in_value(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none ||
      s.e().quoted || s.comment || s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t rest = s.rest_begin();
  const size_t end = line_end_of(t, rest, s.body.m.close);
  const size_t last = trim_end(t, rest, end);
  const size_t p = skip_blanks(t, rest, end);
  // `p >= last` comes first: past it the rest has at least one byte, so t[last - 1] is its last
  // byte that is not blank.
  if (p >= last || t[last - 1] != ';' || comment_like(t, p, end) ||
      t.substr(p, last - p).find('=') != std::string_view::npos) {
    return;
  }
  // The rest read as an entry of its own, "key value;", as it may look.
  size_t word = p;
  while (word < last && !is_blank(t[word]) && t[word] != ';') {
    ++word;
  }
  // For the rest "all;" the word is "all", and the claim tells what a lookup of that key gives.
  const claim rest_claim = key_claim(s, t.substr(p, word - p));
  finding x{s.e().terminator,
            "the value of " + s.key() +
                " ends at this ';', and the rest of the "
                "line, " +
                quoted(t, rest, last) + ", is not read: " + value_is(s) +
                "; quote the value (" + s.key().substr(1, s.key().size() - 2) +
                " = \"...\";) to keep the ';' in it",
            {},
            {entry_claim(s), rest_claim},
            last - 1};
  // Up to the line's last ';', which ends it then.
  x.fix =
      warning::edit{s.e().value_begin, last - 1,
                    "\"" +
                        std::string(t.substr(s.e().value_begin,
                                             last - 1 - s.e().value_begin)) +
                        "\""};
  if (!fix_holds(s.body.file, s.body.m.name, s.e().begin, *x.fix,
                 {x.claims[0].key})) {
    x.fix.reset();
  }
  // The rest, neither entry nor comment to a reader, reads as the value's.
  x.unseen = shown_entry_at(s.body.file, p) == nullptr &&
             comment_at(s.body.file, p) == nullptr;
  emit(std::move(x));
}

// The advice for a value whose line lacks its ';'.
std::string missing_semicolon_advice(const step_scope &s) {
  // Chooses between two readings of the text behind the line. If what follows looks like another
  // entry, the value was complete and lacks only its ';'. Otherwise, or at the end of the body,
  // the value may go on, and quoting is the advice.
  const std::string_view t = s.body.file.t;
  const size_t close = s.body.m.close;
  const size_t line_end = s.e().line_end;
  if (line_end < close) {
    const size_t next = skip_blanks(t, line_end + 1, close);
    const size_t next_end = line_end_of(t, next, close);
    const size_t eq = t.substr(0, next_end).find('=', next);
    if (eq != none && !comment_like(t, next, next_end)) {
      return "add ';' at the end of line " + std::to_string(s.e().line);
    }
  }
  return "quote the value to let it span lines";
}

// Handles "a = 1" followed by the line "b = 2;": the first ';' behind a's value stands on the next
// line, so the walk skips a. Quoted values are left to unclosed_quote.
void semicolon_on_later_line(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::skipped || s.e().quoted || s.comment) {
    return;
  }
  const claim c = entry_claim(s);
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  finding x{s.e().begin,
            "the value of " + s.key() +
                " has no ';' on its line; its first ';' "
                "stands on line " +
                std::to_string(s.body.file.lines.line(s.step.semicolon)) +
                ", so a lookup skips the entry, and " + lookup_gives(c) + ": " +
                advice(s.body.file, fix, missing_semicolon_advice(s)),
            {{s.step.semicolon, "the first ';' behind the value"}},
            {c},
            s.e().key_end - 1};
  x.fix = fix;
  emit(std::move(x));
}

// True when the '}' that ended a value run to the body's end stands inside
// what looks like that value.
bool brace_in_value(std::string_view t, const entry &e, size_t close) {
  // For a quoted value, a later '";' suggests that the '}' stood between its quotes. For an
  // unquoted one, only a ';' on the line of the '}' counts, as in "a = x}y;".
  if (e.quoted) {
    return t.find("\";", close + 1) != none;
  }
  const size_t lf = t.find('\n', close);
  // If no line feed follows, substr(0, npos) takes the whole text, so the last line is searched as
  // well.
  return t.substr(0, lf).find(';', close) != none;
}

// The same question for a step of the walk. Without quotes the answer depends on `close` alone, so
// the last one is kept in the file scope and the line is not searched again for other entries of
// that body. Quoted entries must return before that, as their answer comes from f.pairs.
bool brace_in_value(const step_scope &s) {
  const file_scope &f = s.body.file;
  const size_t close = s.body.m.close;
  if (s.e().quoted) {
    return f.pairs.at(close + 1) != none;
  }
  if (close != f.asked_close) {
    f.asked_close = close;
    f.semicolon_behind = brace_in_value(f.t, s.e(), close);
  }
  return f.semicolon_behind;
}

// Three outcomes of a missing closing quote are told apart: the walk skips the entry, the value
// ends at the first ';', or it runs to the end of the body. In the last case a '}' that seems to
// stand inside the value is left to brace_in_value_detector.
void unclosed_quote(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (!e.quoted || e.closed) {
    return;
  }
  // The value of a quoted entry begins right behind its quote, so this is the place of the quote
  // itself.
  const size_t quote = e.value_begin - 1;
  const size_t close = s.body.m.close;
  if (s.step.kind == walk_step::skipped && !s.comment) {
    const claim c = entry_claim(s);
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' behind it, and its first ';' stands "
                  "on line " +
                  std::to_string(s.body.file.lines.line(s.step.semicolon)) +
                  ": a lookup skips the entry, and " + lookup_gives(c) + "; " +
                  advice(s.body.file, fix, "end the value with '\";'"),
              {{s.step.semicolon, "the first ';' behind the value"}},
              {c}};
    x.fix = fix;
    emit(std::move(x));
  } else if (s.step.kind == walk_step::read && e.terminator != none &&
             !s.comment && s.first_at == none) {
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' behind it: it ends at the first ';', "
                  "and " +
                  value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{e.value_end, "the value ends here"}},
              {entry_claim(s)}};
    x.fix = fix;
    emit(std::move(x));
  } else if (s.step.kind == walk_step::read && e.terminator == none &&
             !brace_in_value(s)) {
    std::vector<claim> claims;
    // A repeated or commented entry makes no claim of its own, but is still reported if its value
    // has swallowed another entry whose lookup it affects.
    if (s.first_at == none && !s.comment) {
      claims.push_back(entry_claim(s));
    }
    if (auto taken = taken_in_claim(s, e.value_begin, e.value_end)) {
      claims.push_back(std::move(*taken));
    }
    if (claims.empty()) {
      return; // it changes no lookup
    }
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{quote,
              "the quoted value of " + s.key() +
                  " has no closing '\";' and no ';' behind it: it runs to the "
                  "end of the module's body on line " +
                  std::to_string(s.body.file.lines.line(close)) + ", and " +
                  value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{close, "the body ends here"}},
              claims};
    x.fix = fix;
    emit(std::move(x));
  }
}

// Handles a quote that looks like the end of a value but has no ';' directly behind it. With the
// line a = "x" followed by b = "y"; the value of a runs on to the '";' behind y and takes in the
// entry b.
void quote_runs_on(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (s.step.kind != walk_step::read || !e.closed) {
    return;
  }
  const std::string_view t = s.body.file.t;
  // The first quote behind which the text ends like an entry, or its line
  // does, before the value ends.
  const size_t p =
      s.body.file.searches.quote_stop.first(e.value_begin, e.value_end);
  if (p != none) {
    const size_t end = line_end_of(t, p + 1, e.value_end);
    // This position counts from p + 1, not from the start of the text; it serves only to tell
    // whether a ';' stands on the rest of the line.
    const size_t semicolon = t.substr(0, end).substr(p + 1).find(';');
    const bool semicolon_behind = semicolon != none;
    size_t count = 0;
    const std::string taken =
        entries_taken_in(s.body.file, p, e.value_end, count);
    // If no entry was taken in, a quote inside a value is reported only when a ';' follows on its
    // line, and never within a comment. Taking in an entry is enough by itself.
    if ((s.comment || !semicolon_behind) && count == 0) {
      return;
    }
    std::vector<claim> claims;
    if (s.first_at == none) {
      claims.push_back(entry_claim(s));
    }
    if (auto in = taken_in_claim(s, p, e.value_end)) {
      claims.push_back(std::move(*in));
    }
    if (claims.empty()) {
      return;
    }
    const std::optional<warning::edit> fix =
        entry_fix(s.body.file, e.begin, s.body.m.name);
    finding x{p,
              "this '\"' does not end the value of " + s.key() +
                  ", since no ';' follows it directly: the value runs on to "
                  "the '\";' on line " +
                  std::to_string(s.body.file.lines.line(e.value_end)) +
                  (count > 0 ? " and takes in " + taken : std::string()) +
                  ", and " + value_is(s) +
                  (fix ? "; " + advice(s.body.file, fix, "") : std::string()),
              {{e.value_end, "the value ends here"}},
              claims};
    x.fix = fix;
    emit(std::move(x));
    return;
  }
}

// Handles a value without a terminator whose body was closed by a '}' that looks like part of the
// value. no_terminator and the last case of unclosed_quote ask the same question and stand back
// when the answer is yes.
void brace_in_value_detector(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator != none ||
      !brace_in_value(s)) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t close = s.body.m.close;
  std::string comment;
  // The last line feed before the '}' gives the start of its line; the test for 0 keeps close - 1
  // from wrapping round.
  const size_t above = close == 0 ? none : t.rfind('\n', close - 1);
  if (comment_like(t, above == none ? 0 : above + 1, close)) {
    comment = " (in a line that reads like a comment: the format has no "
              "comments)";
  }
  std::vector<claim> claims;
  if (s.first_at == none) {
    claims.push_back(entry_claim(s));
  }
  // The first entry behind the '}', which the writer meant in the module.
  const size_t lf = std::min(t.find('\n', close), t.size());
  // The search for a lost entry starts at the end of the line with the '}', as the rest of that
  // line looks like the value's. It stops at the next closing brace, or at the end of the text if
  // there is none.
  const size_t next_close = s.body.file.claims.close_at(close + 1);
  size_t behind_at = none;
  std::vector<note> notes{
      {s.body.m.name_begin, "the module " + s.body.name + " begins here"}};
  std::string lost;
  if (auto behind = taken_in_claim(
          s, lf, next_close == none ? t.size() : next_close, &behind_at)) {
    // `behind_at` is read only here, where a claim came back with it.
    lost = ", and " + lookup_gives(*behind);
    notes.push_back({behind_at, "this entry stands behind that '}'"});
    claims.push_back(std::move(*behind));
  }
  if (claims.empty()) {
    return;
  }
  emit({close,
        "the module " + s.body.name + " ends here" + comment +
            ", inside the value of " + s.key() + ": " + value_is(s) +
            ", and what follows belongs to no module" + lost,
        notes, claims});
}

// Handles an unquoted value that no ';' ends, as in "a = 1" and "b = 2" up to the '}': the value
// of a runs to the end of the body and takes in b.
void no_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator != none ||
      s.e().quoted) {
    return;
  }
  size_t count = 0;
  const std::string taken =
      entries_taken_in(s.body.file, s.e().value_begin, s.e().value_end, count);
  // A last entry that merely lacks its ';' takes in nothing and is not reported.
  if (count == 0 || brace_in_value(s)) {
    return;
  }
  std::vector<claim> claims;
  if (s.first_at == none) {
    claims.push_back(entry_claim(s));
  }
  if (auto in = taken_in_claim(s, s.e().value_begin, s.e().value_end)) {
    claims.push_back(std::move(*in));
  }
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, s.e().begin, s.body.m.name);
  finding x{
      s.e().begin,
      "the value of " + s.key() +
          " has no ';' behind it: it runs to the end of the body and "
          "takes in " +
          taken + ", and " + lookup_gives(claims.back()) + "; " + value_is(s) +
          ": " +
          advice(s.body.file, fix,
                 "add ';' at the end of line " + std::to_string(s.e().line)),
      {{s.body.m.close, "the body ends here"}},
      claims,
      s.e().key_end - 1};
  x.fix = fix;
  emit(std::move(x));
}

// A line without '=' that reads like no comment: the text, and the line as
// [begin, end) without the blanks at its end.
struct bare_line {
  std::string_view t;
  size_t begin;
  size_t end;
};

// The line of a step at a line without '=', unless it reads like a
// comment; nothing at any other step.
std::optional<bare_line> line_without_equals(const step_scope &s) {
  // no_equals and name_without_brace both start from this line, so they agree on which lines count
  // and where they end.
  if (s.step.kind != walk_step::no_equals || s.comment) {
    return std::nullopt;
  }
  const std::string_view t = s.body.file.t;
  const size_t begin = s.e().begin;
  return bare_line{t, begin, trim_end(t, begin, s.e().line_end)};
}

void no_equals(step_scope &s, const emit_fn &emit) {
  const std::optional<bare_line> line = line_without_equals(s);
  if (!line) {
    return;
  }
  const auto [t, begin, end] = *line;
  // The word at the start of the line is the supposed key; `after` is the first byte behind it
  // that is not blank.
  size_t word = begin;
  while (word < end && word_byte(t[word])) {
    ++word;
  }
  const size_t after = skip_blanks(t, word, end);
  // "key: value;", "key value;" with one word as the value, or "key: value"
  // without ';' with one word as the value (YAML).
  const bool one_value =
      t.substr(after, end - after).find_first_of(" \t") == std::string::npos;
  const size_t colon_value = skip_blanks(t, after + 1, end);
  const bool yaml =
      after < end && t[after] == ':' && colon_value > after + 1 &&
      colon_value < end &&
      t.substr(colon_value, end - colon_value).find_first_of(" \t;") ==
          std::string::npos;
  // "port 80;" passes, with one word as the value, while "see the manual;" has two words behind
  // the first and counts as prose. A lone "port;" fails at end > after + 1, as nothing stands
  // between the word and the ';'.
  const bool looks_like = word > begin && alnum(t[begin]) && end > after + 1 &&
                          ((t[end - 1] == ';' &&
                            (t[after] == ':' || (after > word && one_value))) ||
                           yaml);
  if (!looks_like) {
    return;
  }
  const claim c = key_claim(s, t.substr(begin, word - begin));
  const std::optional<warning::edit> fix =
      entry_fix(s.body.file, begin, s.body.m.name);
  finding x{
      begin,
      "this line holds no '=', so a lookup skips it, and " + lookup_gives(c) +
          "; " +
          advice(s.body.file, fix,
                 "write " + quoted(std::string(t.substr(begin, word - begin)) +
                                   " = ...;")),
      {},
      {c},
      end - 1};
  x.fix = fix;
  emit(std::move(x));
}

// Handles a line "server" with "port = 80;" below it: without a '{' the name opens nothing, and
// the entry stays in the enclosing module.
void name_without_brace(step_scope &s, const emit_fn &emit) {
  const std::optional<bare_line> line = line_without_equals(s);
  if (!line) {
    return;
  }
  const auto [t, begin, end] = *line;
  const size_t close = s.body.m.close;
  // The line must be a single word, and the body must go on behind it, or there are no entries
  // that the name could have headed.
  if (!one_word(t, begin, end) || s.e().line_end >= close) {
    return;
  }
  // Entries behind it: the next line that is not blank holds '='.
  size_t next = s.e().line_end + 1;
  while (next < close && is_white(t[next])) {
    ++next;
  }
  const size_t next_end = line_end_of(t, next, close);
  // A '{' as the next byte means that the brace merely stands on a line of its own. The bound is
  // tested first, so t[next] lies within the body.
  if (next >= close || t[next] == '{' ||
      t.substr(next, next_end - next).find('=') == std::string_view::npos) {
    return;
  }
  const std::string name(t.substr(begin, end - begin));
  const size_t key_end =
      trim_end(t, next, t.substr(0, next_end).find('=', next));
  // The lookup asks for the key in the module that the bare name would have opened, here "port" in
  // "server", and not in the module of this walk.
  const claim inner =
      s.body.file.claims.lookup(name, t.substr(next, key_end - next));
  emit({begin,
        "this line holds only " + quoted(name) +
            " and no '{', so it opens no module: the entries behind it "
            "belong to module " +
            s.body.name + ", and " + lookup_gives(inner) +
            "; add '{' behind the name, and '}' behind its entries",
        {},
        {inner},
        end - 1});
}

} // namespace detail
} // namespace tolvane_check
