// The detectors of tolvane-check at each line outside every body and at
// lines without '=': braces and names that open no module as they seem to.

#include "check_scope.h"

namespace tolvane_check {
namespace detail {

// --- Detectors at each line outside every body, and at lines without '='
// ------

// The line above `pos`, without its blanks and white space at its end, as
// [begin, end); empty when none stands above.
std::pair<size_t, size_t> line_above(std::string_view t, size_t pos) {
  size_t end = pos;
  while (end > 0 && is_white(t[end - 1])) {
    --end;
  }
  if (end == 0) {
    return {0, 0};
  }
  const size_t lf = t.rfind('\n', end - 1);
  return {skip_blanks(t, lf == none ? 0 : lf + 1, end), end};
}

// Emits that the '{' at `brace` opens no module `meant`, the name that its
// writer meant: what a lookup of that name gives, then `why`, and `notes`.
void no_module_meant(const file_scope &f, size_t brace,
                     const std::string &meant, const std::string &why,
                     std::vector<note> notes, const emit_fn &emit) {
  bool more = false;
  const std::vector<claim> claims = module_claims(f, meant, brace, &more);
  const claim &c = claims.front();
  emit(with_more(more, {brace,
                        lookup_gives(c) + ": this '{' opens no module " +
                            quoted(meant) + why,
                        std::move(notes), claims}));
}

// The '{' at `brace` begins its line, and the line above, [above,
// above_end), is no name alone that it completes, or reads like a comment.
void brace_begins_line(const file_scope &f, size_t brace, size_t above,
                       size_t above_end, const emit_fn &emit) {
  const std::string_view t = f.t;
  const std::string above_text(t.substr(above, above_end - above));
  if (!comment_like(t, above, above_end)) {
    // A '{' that begins its line is the empty name's header.
    const claim c = module_claim(f, "", brace);
    emit({brace,
          "this '{' opens no module that a lookup by name finds: the line "
          "above, " +
              quoted(above_text) +
              ", is no module name: a header is a name, then only white space "
              "and '{'; " +
              lookup_gives(c),
          {},
          {c}});
    return;
  }
  // The name that the writer meant, on the line above the comment.
  const auto [meant_begin, meant_end] = line_above(t, above);
  if (meant_end > meant_begin && one_word(t, meant_begin, meant_end)) {
    const std::string meant(t.substr(meant_begin, meant_end - meant_begin));
    no_module_meant(f, brace, meant,
                    ", since the text " + quoted(above_text) +
                        " on the line above reads like a comment, but the "
                        "format has no comments, and is the name of the "
                        "module it opens",
                    {{meant_begin, "the name that stands apart from its '{'"}},
                    emit);
    return;
  }
  bool more = false;
  const std::vector<claim> claims = module_claims(f, above_text, brace, &more);
  const claim &c = claims.front();
  emit(with_more(
      more, {brace,
             "this '{' opens no module that a lookup by name finds: the line "
             "above reads like a comment, but the format has no comments: " +
                 quoted(above_text) +
                 " is the name of the module it opens, and " + lookup_gives(c),
             {},
             claims}));
}

// The name [begin, name_end) in front of the '{' at `brace` (on its line, or
// the line above when `below`) holds a comment behind a word, or stands
// behind other text ending in '}' or ';'.
void name_behind_text(const file_scope &f, size_t brace, size_t begin,
                      size_t name_end, bool below, const emit_fn &emit) {
  const std::string_view t = f.t;
  size_t word = name_end;
  while (word > begin && word_byte(t[word - 1])) {
    --word;
  }
  const std::string_view before = t.substr(begin, word - begin);
  const bool text_before = word > begin && word < name_end &&
                           before.find_first_of("};") != std::string_view::npos;
  size_t first_end = begin;
  while (first_end < name_end && word_byte(t[first_end])) {
    ++first_end;
  }
  const size_t marker = skip_blanks(t, first_end, name_end);
  const bool comment_behind = first_end > begin && marker > first_end &&
                              comment_like(t, marker, name_end);
  if (!text_before && !comment_behind) {
    return;
  }
  const std::string meant(text_before ? t.substr(word, name_end - word)
                                      : t.substr(begin, first_end - begin));
  no_module_meant(f, brace, meant,
                  (below ? ", since the name before it is all the text of the "
                           "line above, "
                         : ", since the name before it is all the text from "
                           "the start of its line, ") +
                      quoted(t, begin, name_end) +
                      (comment_behind ? "; the format has no comments"
                                      : "; put the name at the start of a "
                                        "line of its own"),
                  {}, emit);
}

// A line [from, to) whose '{' opens no module that its writer can look up.
void brace_opens_nothing(const file_scope &f, size_t from, size_t to,
                         const emit_fn &emit) {
  const std::string_view t = f.t;
  const size_t begin = skip_blanks(t, from, to);
  const size_t brace = t.substr(0, to).find('{', begin);
  if (brace == none || comment_like(t, begin, to) ||
      t.substr(begin, to - begin).find('=') != std::string_view::npos) {
    return;
  }
  if (brace != begin) {
    name_behind_text(f, brace, begin, trim_end(t, begin, brace), false, emit);
    return;
  }
  const auto [above, above_end] = line_above(t, begin);
  if (above_end == 0) {
    return;
  }
  const bool taken = completes_name_above(t, brace);
  if (!taken || comment_like(t, above, above_end)) {
    brace_begins_line(f, brace, above, above_end, emit);
  } else {
    name_behind_text(f, brace, above, above_end, true, emit);
  }
}

// A line outside every body that a lookup would read as an entry.
void outside_module(const file_scope &f, size_t from, size_t to,
                    const emit_fn &emit) {
  const std::string_view t = f.t;
  const size_t eq = t.substr(0, to).find('=', from);
  if (eq == none || t.substr(0, to).find(';', eq) == none ||
      comment_like(t, from, to)) {
    return;
  }
  size_t p = from;
  while (p < to && (is_white(t[p]) || t[p] == '}')) {
    ++p;
  }
  if (eq < p) {
    return;
  }
  // The module it seems to belong to: the one that ended above it, else
  // the first of the file.
  std::string name;
  if (f.previous.close != none && f.previous.close <= p) {
    name = f.previous.m.name;
  } else if (f.index.size() > 0) {
    const auto first = f.index.at(0);
    name = std::string(
        t.substr(first.name_begin, first.name_end - first.name_begin));
  }
  const claim c = f.claims.lookup(name, t.substr(p, trim_end(t, p, eq) - p));
  finding out{p,
              "this line stands outside every module body that a lookup can "
              "open: no lookup reads it, and " +
                  lookup_gives(c),
              {},
              {c},
              eq - 1};
  // Directly behind a module's end: point at the '}' that ended it. The
  // lines outside every body come in order, behind the last region's end.
  if (f.previous.close != none && f.previous.close <= p) {
    const size_t close = f.previous.close;
    const module *m = &f.previous.m;
    if (f.previous.next_brace > p) {
      const bool comment = f.previous.in_comment;
      out.notes.push_back(
          {close, "the module " + quoted(m->name) + " ends at this '}'" +
                      (comment ? ", which stands in a line that reads like a "
                                 "comment: the format has no comments"
                               : "")});
    }
  }
  emit(std::move(out));
}

} // namespace detail
} // namespace tolvane_check
