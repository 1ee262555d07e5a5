// The detectors of tolvane-check at each step of a lookup's walk, and those
// that hold what the text shows a person against what a lookup gives.

#include "check_scope.h"

#include "edit.h"

namespace tolvane_check {
namespace detail {

// --- Detectors at each step of a walk
// --------------------------------------------

void duplicate_key(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.first_at == none || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const std::string_view key =
      t.substr(s.e().begin, s.e().key_end - s.e().begin);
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

void after_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator == none || s.comment ||
      s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t rest = s.rest_begin();
  const size_t end = line_end_of(t, rest, s.body.m.close);
  const size_t p = skip_blanks(t, rest, end);
  if (p >= end || comment_like(t, p, end) ||
      t.substr(p, end - p).find('=') == std::string_view::npos) {
    return;
  }
  const bool apart = p > rest; // a blank behind the ';': a new entry
  const size_t eq = t.substr(0, end).find('=', p);
  std::vector<claim> claims{entry_claim(s)};
  claims.push_back(key_claim(s, t.substr(p, trim_end(t, p, eq) - p)));
  std::optional<warning::edit> fix;
  // Another entry of that key, earlier, answers its lookup wherever it goes.
  const bool answered = claims[1].value.has_value();
  if (answered) {
  } else if (apart) {
    // A line of its own, indented as the entry's.
    const size_t lf = s.e().begin == 0 ? none : t.rfind('\n', s.e().begin - 1);
    const size_t line = lf == none ? 0 : lf + 1;
    fix = warning::edit{rest, p,
                        "\n" + std::string(t.substr(line, s.e().begin - line))};
    if (!fix_holds(s.body.file, s.body.m.name, s.e().begin, *fix,
                   {claims[0].key, claims[1].key})) {
      fix.reset();
    }
  } else {
    // Quoted up to the line's last ';', which ends it then.
    const size_t last = t.substr(0, trim_end(t, p, end)).rfind(';');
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
  if (p >= last || t[last - 1] != ';' || comment_like(t, p, end) ||
      t.substr(p, last - p).find('=') != std::string_view::npos) {
    return;
  }
  // The rest read as an entry of its own, "key value;", as it may look.
  size_t word = p;
  while (word < last && !is_blank(t[word]) && t[word] != ';') {
    ++word;
  }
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
  if (e.quoted) {
    return t.find("\";", close + 1) != none;
  }
  const size_t lf = t.find('\n', close);
  return t.substr(0, lf).find(';', close) != none;
}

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

void unclosed_quote(step_scope &s, const emit_fn &emit) {
  const entry &e = s.e();
  if (!e.quoted || e.closed) {
    return;
  }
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
  size_t next = lf + 1;
  while (next < end && is_white(t[next])) {
    ++next;
  }
  const bool escape = lf >= begin + 2 && t[lf - 2] == '\\' &&
                      tolvane_format::escape_row_of(t[lf - 1]) >= 0 &&
                      (lf == begin + 2 || t[lf - 3] != '\\');
  return lf > begin && next < end && alnum(t[lf - 1]) && alnum(t[next]) &&
         !escape;
}

// The first '"' in [pos, limit) behind which its line ends before `end`,
// blank or with a ';' on it.
size_t quote_stop_in(std::string_view t, size_t pos, size_t limit, size_t end) {
  size_t line_end = 0;       // the end of the line of the quote at hand
  size_t last_semicolon = 0; // the last ';' behind its first quote, or none
  for (size_t p = t.substr(0, limit).find('"', pos); p != none;
       p = t.substr(0, limit).find('"', p + 1)) {
    if (p >= line_end) {
      line_end = line_end_of(t, p + 1, end);
      const size_t at = t.substr(0, line_end).substr(p + 1).rfind(';');
      last_semicolon = at == none ? none : p + 1 + at;
    }
    if (line_end == end) {
      continue;
    }
    size_t q = p + 1;
    while (q < line_end && (is_blank(t[q]) || t[q] == '\r')) {
      ++q;
    }
    if ((last_semicolon != none && last_semicolon > p) || q == line_end) {
      return p;
    }
  }
  return none;
}

} // namespace

value_searches::value_searches(std::string_view t)
    : quote_stop([t](size_t pos, size_t limit, size_t end) {
        return quote_stop_in(t, pos, limit, end);
      }),
      quoted_words([t](size_t pos, size_t limit, size_t end) {
        for (size_t q = t.substr(0, limit).find('"', pos); q != none;
             q = t.substr(0, limit).find('"', q + 1)) {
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
          if (glued_at(t, lf, 0, end)) {
            return lf;
          }
        }
        return none;
      }),
      line_apart([t](size_t pos, size_t limit, size_t end) {
        for (size_t lf = t.substr(0, limit).find('\n', pos); lf != none;
             lf = t.substr(0, limit).find('\n', lf + 1)) {
          const size_t line_end =
              std::min(end, t.substr(0, end).find('\n', lf + 1));
          if (t.substr(lf + 1, line_end - lf - 1).find(": ") == none) {
            return lf;
          }
        }
        return none;
      }),
      certificate(finds(t, "-----BEGIN")), colon_line(finds(t, ":\n")),
      crlf(finds(t, "\r\n")) {
  for (const auto &quotes : typographic) {
    closing_quotes.emplace_back(finds(t, quotes.second));
  }
}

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
    const size_t semicolon = t.substr(0, end).substr(p + 1).find(';');
    const bool semicolon_behind = semicolon != none;
    size_t count = 0;
    const std::string taken =
        entries_taken_in(s.body.file, p, e.value_end, count);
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

void brace_in_value_detector(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator != none ||
      !brace_in_value(s)) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t close = s.body.m.close;
  std::string comment;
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
  const size_t next_close = s.body.file.claims.close_at(close + 1);
  size_t behind_at = none;
  std::vector<note> notes{
      {s.body.m.name_begin, "the module " + s.body.name + " begins here"}};
  std::string lost;
  if (auto behind = taken_in_claim(
          s, lf, next_close == none ? t.size() : next_close, &behind_at)) {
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

void no_terminator(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.e().terminator != none ||
      s.e().quoted) {
    return;
  }
  size_t count = 0;
  const std::string taken =
      entries_taken_in(s.body.file, s.e().value_begin, s.e().value_end, count);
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

void escape_sequence(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment || s.first_at != none) {
    return;
  }
  const std::string_view t = s.body.file.t;
  // A backslash that stays text, or a Windows path (a drive or a share).
  const std::string_view raw =
      t.substr(s.e().value_begin, s.e().value_end - s.e().value_begin);
  const bool backslash_stays =
      s.value.value.find('\\') != std::string::npos || s.value.more_backslash ||
      (raw.size() > 2 && alnum(raw[0]) && raw[1] == ':' && raw[2] == '\\') ||
      raw.substr(0, 2) == "\\\\";
  size_t surprises = 0;
  const tolvane_rules::pretreated::conversion *first = nullptr;
  const auto consider = [&](const tolvane_rules::pretreated::conversion &c,
                            size_t count) {
    surprises += count;
    if (count > 0 && (first == nullptr || c.backslash < first->backslash)) {
      first = &c;
    }
  };
  for (int r = 0; r + 1 < tolvane_format::escape_rows; ++r) {
    const char byte = tolvane_format::escape_table[r].byte;
    const bool control =
        byte == '\a' || byte == '\b' || byte == '\v' || byte == '\f';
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
  if (!fix && shown != nullptr &&
      shown->backslashes == tolvane_apparent::habit::backslash_path) {
    fix = entry_fix(s.body.file, s.e().begin, s.body.m.name, true);
    if (fix) {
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
  x.fix = fix;
  emit(std::move(x));
}

void carriage_return(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.comment || takes_in_entries(s) ||
      s.first_at != none) {
    return;
  }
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
  if (s.step.kind != walk_step::read || e.quoted || e.terminator == none ||
      s.comment || s.first_at != none || e.value_end == e.value_begin ||
      !is_blank(s.body.file.t[e.value_end - 1])) {
    return;
  }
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
  if (shown == nullptr ||
      shown->backslashes != tolvane_apparent::habit::backslash_pairs ||
      s.value_is(shown->value)) {
    return;
  }
  // Which pairs that the text shows in the value lose a backslash: those
  // before a letter of the table.
  const std::string_view t = s.body.file.t;
  const size_t end = std::min(e.value_end, shown->value_span.end);
  std::string lose;
  std::string stay;
  for (size_t i = e.value_begin; i + 1 < end; ++i) {
    if (t[i] != '\\' || t[i + 1] != '\\') {
      continue;
    }
    const char next = i + 2 < end ? t[i + 2] : '\0';
    std::string &list = tolvane_format::escape_row_of(next) >= 0 ? lose : stay;
    if (next != '\0' && next != '\\' && list.find(next) == std::string::npos) {
      list += next;
    }
    ++i;
  }
  if (lose.empty()) {
    return;
  }
  const auto letters = [](const std::string &l) {
    std::string out;
    for (size_t k = 0; k < l.size(); ++k) {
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
    x.fix = warning::edit{
        e.value_begin, e.value_end,
        inner.find(';') == std::string::npos ? inner : "\"" + inner + "\""};
    if (!fix_holds(s.body.file, s.body.m.name, e.begin, *x.fix,
                   {x.claims[0].key})) {
      x.fix.reset();
    }
    x.unseen = true; // a reader may take them for quotes, or not
    emit(std::move(x));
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
    x.fix = warning::edit{lf, lf, lines ? "\\n" : " "};
    if (!fix_holds(s.body.file, s.body.m.name, e.begin, *x.fix,
                   {x.claims[0].key})) {
      x.fix.reset();
    }
    emit(std::move(x));
  }
}

void no_equals(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::no_equals || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t begin = s.e().begin;
  const size_t end = trim_end(t, begin, s.e().line_end);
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

void name_without_brace(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::no_equals || s.comment) {
    return;
  }
  const std::string_view t = s.body.file.t;
  const size_t begin = s.e().begin;
  const size_t end = trim_end(t, begin, s.e().line_end);
  const size_t close = s.body.m.close;
  if (!one_word(t, begin, end) || s.e().line_end >= close) {
    return;
  }
  // Entries behind it: the next line that is not blank holds '='.
  size_t next = s.e().line_end + 1;
  while (next < close && is_white(t[next])) {
    ++next;
  }
  const size_t next_end = line_end_of(t, next, close);
  if (next >= close || t[next] == '{' ||
      t.substr(next, next_end - next).find('=') == std::string_view::npos) {
    return;
  }
  const std::string name(t.substr(begin, end - begin));
  const size_t key_end =
      trim_end(t, next, t.substr(0, next_end).find('=', next));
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

// --- Where the two readings differ
// ----------------------------------------------------

// Where the rules of a lookup put the cause of a difference at the entry
// `shown` of the text: the note's place and text.
note cause_of(const file_scope &f, const resolver::detail &d,
              const tolvane_apparent::entry &shown) {
  const std::string_view t = f.t;
  const size_t p = shown.key_span.begin;
  const std::string name = quoted(d.c.module);
  if (d.name_begin == none) {
    const tolvane_apparent::module &m = f.shown.modules[shown.module];
    const size_t at = m.name_span.begin;
    const auto [name_end, brace] = tolvane_rules::header_at(t, at);
    if (brace != none && f.index.find(t.substr(at, name_end - at)).found) {
      const std::string_view other = t.substr(at, name_end - at);
      if (other.find('=') != std::string_view::npos ||
          comment_like(t, at, name_end)) {
        // Called what it looks like: an entry or a comment.
        return {at, "the text " + quoted(other) + " before the '{' on line " +
                        std::to_string(f.lines.line(brace)) +
                        ", which a lookup of that name would take for a "
                        "header"};
      }
      return {at, "a lookup reads this header as that of the module " +
                      quoted(t, at, name_end)};
    }
    return {at, "a lookup of " + name + " accepts no header here"};
  }
  if (d.close == none) {
    return {d.brace, "no '}' stands behind this '{' of " + name};
  }
  if (d.entry == none) {
    if (p < d.brace) {
      return {d.name_begin, "a lookup of " + name + " reads the module here"};
    }
    if (p > d.close) {
      return {d.close, "the module " + name + " ends at this '}'"};
    }
    const std::optional<resolver::step> st = f.claims.step_before(d.brace, p);
    if (st && st->begin < p && p < st->value_end &&
        st->kind != walk_step::no_equals) {
      return {st->begin, "the value of the entry here takes in line " +
                             std::to_string(f.lines.line(p))};
    }
    if (st && st->begin == p) {
      switch (st->kind) {
      case walk_step::read:
        return {p, "a lookup reads this entry under another key"};
      case walk_step::skipped:
        return {p, "a lookup skips this entry: its first ';' stands on a "
                   "later line"};
      case walk_step::no_equals:
        return {p, "a lookup reads no '=' on this line and skips it"};
      default:
        return {p, "a lookup finds no value in this entry"};
      }
    }
    return {p, "a lookup reads no entry on this line"};
  }
  if (d.entry != p) {
    return {d.entry, "a lookup returns this entry"};
  }
  if (d.c.length() > shown.value.size() &&
      f.claims.values().first_bytes(d.c.value_begin, d.c.value_end,
                                    shown.value.size()) == shown.value) {
    return {shown.value_span.end,
            "the value that a lookup returns runs on behind this place"};
  }
  if (shown.quote == '\'') {
    return {shown.value_span.begin - 1, "a lookup keeps this quote"};
  }
  const size_t backslash =
      t.substr(0, shown.value_span.end).find('\\', shown.value_span.begin);
  if (backslash != none) {
    return {backslash, "a lookup reads the backslashes of the value otherwise "
                       "than they look"};
  }
  return {shown.value_span.begin, "a lookup reads this value otherwise"};
}

// Every entry that the text shows whose lookup gives otherwise, found over
// the apparent reading; and every entry that a lookup returns where the
// text shows a comment, found at each step of the walks.
void looks_otherwise(const file_scope &f, const tolvane_apparent::entry &e,
                     const emit_fn &emit) {
  // A line without '=' is no-equals' to judge: prose reads so too.
  if (e.module == none || e.form == tolvane_apparent::habit::entry_directive) {
    return;
  }
  const std::string &module = f.shown.modules[e.module].name;
  if (f.shown.look(module, e.key).kind != tolvane_apparent::shows::value) {
    return; // a module in doubt shows nothing plainly
  }
  const resolver::detail d = f.claims.look(module, e.key);
  if (gives_value(f.t, d.c, e.value)) {
    return;
  }
  emit({e.key_span.begin,
        lookup_gives(d.c) + ", where the text shows " + quoted(e.value),
        {cause_of(f, d, e)},
        {d.c},
        e.whole.end - 1});
}

void looks_otherwise_step(step_scope &s, const emit_fn &emit) {
  if (s.step.kind != walk_step::read || s.first_at != none ||
      comment_at(s.body.file, s.e().begin) == nullptr) {
    return;
  }
  const claim c = entry_claim(s);
  if (c.key.empty() || !alnum(c.key[0]) ||
      s.body.file.shown.look(c.module, c.key).kind !=
          tolvane_apparent::shows::no_entry) {
    return;
  }
  emit({s.e().begin,
        lookup_gives(c) + ", where the text shows the entry as a comment",
        {{s.e().value_end, "the value that a lookup returns ends here"}},
        {c},
        s.e().key_end - 1});
}

} // namespace detail
} // namespace tolvane_check
