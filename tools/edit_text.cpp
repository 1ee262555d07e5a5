// The small helpers that the editor's files share: names and values as its
// messages show them, lines, splices and the common ends of two texts, and
// the search of a name with letter case aside.

#include "edit_internal.h"

namespace tolvane_edit {

// Folding goes byte by byte, so the result has the length of `s` and a place in one is the same
// place in the other.
std::string folded(std::string_view s) {
  std::string out(s);
  for (char &c : out) {
    c = fold(c);
  }
  return out;
}

std::string quoted_name(std::string_view s) {
  return "'" + tolvane_show::escape(s) + "'";
}

// Lines count from 1. A line feed at `pos` itself is not counted, so it belongs to the line it
// ends; `pos` may be at most the text's size.
size_t line_of(std::string_view text, size_t pos) {
  return 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(pos),
                               '\n'));
}

// Without a NUL, find gives npos and the value stays whole.
std::string as_read(const std::string &value) {
  return value.substr(0, value.find('\0'));
}

// The full length travels beside the cut head, so that `said` can still tell how long the value
// was.
listed_value listed(std::string_view value) {
  return {std::string(value.substr(0, listed_value::kept)), value.size()};
}

static_assert(listed_value::kept >= 120 &&
                  listed_value::kept <= tolvane_rules::long_values::kept,
              "a message shows a value of 120 bytes whole");
std::string said(const listed_result &r) {
  if (!r) {
    return "no value";
  }
  // The head is the whole value here, because `kept` is at least 120. A value of 121 bytes shows
  // its first 100 and then "... (121 bytes)"; the count is of the value's bytes, not of the
  // escaped ones.
  if (r->length <= 120) {
    return quoted_name(r->head);
  }
  return quoted_name(r->head.substr(0, 100)) + "... (" +
         std::to_string(r->length) + " bytes)";
}

std::string said(const result &r) {
  return said(r ? listed_result(listed(*r)) : listed_result());
}

// Each splice's places refer to `bytes` as given, not to the text as changed so far, and splices
// must not overlap. On "abcdef", {1, 3, "X"} and {4, 4, "Y"} give "aXdYef": the first replaces
// "bc", the second only inserts. Two splices with the same begin have no promised order, since
// std::sort is not stable.
std::string applied(std::string_view bytes, std::vector<splice> splices) {
  std::sort(splices.begin(), splices.end(),
            [](const splice &a, const splice &b) { return a.begin < b.begin; });
  // Its size first, so that the new text is built in one buffer.
  size_t size = bytes.size();
  for (const splice &s : splices) {
    size = size - (s.end - s.begin) + s.text.size();
  }
  std::string out;
  out.reserve(size);
  size_t from = 0;
  for (const splice &s : splices) {
    // An overlap would make `s.begin - from` wrap round, and the append would then copy the rest
    // of the bytes.
    out.append(bytes, from, s.begin - from);
    out += s.text;
    from = s.end;
  }
  out.append(bytes, from, std::string::npos);
  return out;
}

// The first line feed inside the module's body decides, so that new lines match their neighbours
// in a file of mixed line ends; then the text's first one, and "\n" where there is none.
std::string line_end_of(std::string_view text, const tolvane_rules::module *m) {
  size_t lf = none;
  if (m != nullptr && m->has_body()) {
    // Cutting the end off, but not the beginning, keeps `lf` a place in the whole text.
    lf = text.substr(0, m->body_end()).find('\n', m->body_begin());
  }
  if (lf == none) {
    lf = text.find('\n');
  }
  return lf != none && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The byte at `pos` is not looked at, and a `pos` behind the end counts as the end.
size_t last_before(std::string_view text, char c, size_t pos) {
  const size_t n = std::min(pos, text.size());
  const void *at = n == 0 ? nullptr : memrchr(text.data(), c, n);
  return at == nullptr ? none
                       : size_t(static_cast<const char *>(at) - text.data());
}

// For a `pos` on a line feed this is the start of the line that it ends.
size_t line_start(std::string_view text, size_t pos) {
  const size_t lf = last_before(text, '\n', pos);
  return lf == none ? 0 : lf + 1;
}

size_t common_head(std::string_view a, std::string_view b) {
  const size_t shorter = std::min(a.size(), b.size());
  const size_t block = 4096;
  size_t n = 0;
  // Whole blocks are compared at once; the byte loop then only has to find the place within the
  // first block that differs or does not fit.
  while (n + block <= shorter && a.substr(n, block) == b.substr(n, block)) {
    n += block;
  }
  while (n < shorter && a[n] == b[n]) {
    ++n;
  }
  return n;
}

size_t common_tail(std::string_view a, std::string_view b, size_t head) {
  // Taking `head` off keeps the two shared parts from overlapping. From "aa" to "aaa" the head is
  // 2, so the tail is 0 and the change is one byte put in at the end. `head` must not exceed the
  // shorter text, or this wraps round.
  const size_t most = std::min(a.size(), b.size()) - head;
  const size_t block = 4096;
  size_t n = 0;
  while (n + block <= most && a.substr(a.size() - n - block, block) ==
                                  b.substr(b.size() - n - block, block)) {
    n += block;
  }
  while (n < most && a[a.size() - 1 - n] == b[b.size() - 1 - n]) {
    ++n;
  }
  return n;
}

// An empty range counts as white.
bool all_white(std::string_view text, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (!is_white(text[i])) {
      return false;
    }
  }
  return true;
}

size_t run_on_end(std::string_view text, const tolvane_rules::module &m,
                  size_t value_begin) {
  size_t end = m.body_end();
  // A value of nothing but white space ends where it begins, never before it.
  while (end > value_begin && is_white(text[end - 1])) {
    --end;
  }
  return end;
}

size_t entry_end(std::string_view text, const tolvane_rules::module &m,
                 const tolvane_rules::entry &e) {
  // An entry without a terminator runs on to the body's end, less the white space there.
  if (e.terminator == none) {
    return run_on_end(text, m, e.value_begin);
  }
  // The result is one past the entry: a closed quoted value ends with the two bytes '";', any
  // other with one.
  return e.closed ? e.terminator + 2 : e.terminator + 1;
}

// A missing module, one without a body and a key without an entry all give no value, which differs
// from an empty value.
result lookup(const tolvane_rules::module *m, std::string_view key) {
  if (m == nullptr || !m->has_body()) {
    return std::nullopt;
  }
  const tolvane_rules::entry *e = m->lookup(key);
  if (e == nullptr) {
    return std::nullopt;
  }
  return as_read(e->value);
}

// The result is a view into `bytes` and lives no longer than they do.
std::string_view text_of(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

std::string value_of(const read_entry &e) {
  return e.plain ? std::string(e.raw)
                 : as_read(tolvane_rules::pretreat(e.raw, 0, e.raw.size()));
}

namespace {

// Both letter cases of the folded byte `low`.
std::pair<char, char> cases_of(char low) {
  // A byte that is no letter comes back twice, so both searches made from the pair then find the
  // same places.
  return {low, low >= 'a' && low <= 'z' ? char(low - 'a' + 'A') : low};
}

// The place of the needle's byte (among its first 16) that the text's
// beginning holds least often.
size_t rarest_byte(std::string_view text, std::string_view needle) {
  size_t anchor = 0;
  size_t least = none;
  // The sample only steers which byte is searched for: a poor choice costs time but changes no
  // result.
  const std::string_view sample = text.substr(0, 4096);
  for (size_t j = 0; j < needle.size() && j < 16; ++j) {
    const char c = fold(needle[j]);
    const size_t n = size_t(std::count_if(
        sample.begin(), sample.end(), [&](char x) { return fold(x) == c; }));
    // A byte that the sample lacks counts 0 and wins; among equals the earliest place stays.
    if (n < least) {
      least = n;
      anchor = j;
    }
  }
  return anchor;
}

// The places of the needle from `start` on, by its failure table; where
// nothing matches yet, the next byte that can begin a match is found by
// memchr for each of its letter cases, each search going on from its last
// result.
bool find_by_table(std::string_view text, std::string_view needle, size_t start,
                   const std::function<bool(size_t)> &at) {
  // fail[i] is the length of the longest proper beginning of the needle that also ends at i,
  // letter case aside: for "abab" 0, 0, 1, 2.
  std::vector<size_t> fail(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && fold(needle[i]) != fold(needle[k])) {
      k = fail[k - 1];
    }
    if (fold(needle[i]) == fold(needle[k])) {
      ++k;
    }
    fail[i] = k;
  }
  const auto [low, high] = cases_of(fold(needle[0]));
  const char cases[2] = {low, high};
  size_t found[2] = {text.find(cases[0]), text.find(cases[1])};
  const auto next_first = [&](size_t from) {
    for (int j = 0; j < 2; ++j) {
      // A result still at or ahead of `from` is kept, so neither letter case scans the same
      // stretch twice.
      if (found[j] != none && found[j] < from) {
        found[j] = text.find(cases[j], from);
      }
    }
    return std::min(found[0], found[1]);
  };
  for (size_t i = start, k = 0; i < text.size(); ++i) {
    // Only with nothing matched may bytes be skipped; a jump in the middle of a partial match
    // would lose it.
    if (k == 0) {
      i = next_first(i);
      if (i == none) {
        return false;
      }
    }
    while (k > 0 && fold(text[i]) != fold(needle[k])) {
      k = fail[k - 1];
    }
    if (fold(text[i]) == fold(needle[k])) {
      ++k;
    }
    if (k == needle.size()) {
      if (at(i + 1 - k)) {
        return true;
      }
      // Going on from the table finds overlapping places too: "abab" in "ababab" is reported at 0,
      // k falls to 2, and it is reported again at 2.
      k = fail[k - 1];
    }
  }
  return false;
}

} // namespace

// `at` gets the matching places in rising order until it returns true, and the result says whether
// it did. False therefore means either no match or that every match was declined.
bool find_folded(std::string_view text, std::string_view needle,
                 const std::function<bool(size_t)> &at) {
  if (needle.empty() || needle.size() > text.size()) {
    return false;
  }
  const size_t m = needle.size();
  const auto same_at = [&](size_t p) {
    for (size_t i = 0; i < m; ++i) {
      if (fold(text[p + i]) != fold(needle[i])) {
        return false;
      }
    }
    return true;
  };
  // First the places of the needle's rarest byte, found by memchr and
  // compared whole, while that costs no more than the text's length; then
  // the failure table from where that stopped.
  const size_t anchor = rarest_byte(text, needle);
  const auto [low, high] = cases_of(fold(needle[anchor]));
  const char anchor_cases[2] = {low, high};
  // A match at p has this byte at p + anchor, so nothing before `anchor` can count and `c -
  // anchor` cannot wrap round.
  size_t anchor_at[2] = {text.find(anchor_cases[0], anchor),
                         text.find(anchor_cases[1], anchor)};
  // Each candidate costs the needle's length whether it matches or not: with a text of 100 bytes
  // and a needle of 10, ten candidates are tried before the table takes over.
  size_t budget = text.size();
  size_t start = 0; // the first place not looked at yet
  while (budget >= m) {
    const size_t c = std::min(anchor_at[0], anchor_at[1]);
    // Candidates only rise, so once the needle does not fit behind one, it fits behind no later
    // one.
    if (c == none || c - anchor + m > text.size()) {
      return false;
    }
    const size_t p = c - anchor;
    budget -= m;
    if (same_at(p) && at(p)) {
      return true;
    }
    // Each place before this is settled, so the table neither misses a match nor reports one
    // twice.
    start = p + 1;
    for (int j = 0; j < 2; ++j) {
      // Where both cases are the same byte, both results must move on, or the smaller would stay
      // at `c`.
      if (anchor_at[j] == c) {
        anchor_at[j] = text.find(anchor_cases[j], c + 1);
      }
    }
  }
  return find_by_table(text, needle, start, at);
}

size_t new_text_view::find(char c, size_t pos) const {
  size_t found = none;
  pieces(pos, size(), [&](std::string_view piece, size_t at) {
    // A single byte cannot lie across two pieces, so searching each by itself is enough; `at`
    // turns the place in the piece into one in the new text.
    const size_t i = piece.find(c);
    found = i == none ? none : at + i;
    return i != none;
  });
  return found;
}

bool new_text_view::braces(size_t from, size_t to) const {
  return pieces(from, to, [](std::string_view piece, size_t) {
    return piece.find_first_of("{}") != std::string_view::npos;
  });
}

std::string new_text_view::copy(size_t from, size_t to) const {
  std::string out;
  out.reserve(to - from);
  pieces(from, to, [&](std::string_view piece, size_t) {
    out += piece;
    // Returning false lets `pieces` go on to the next piece.
    return false;
  });
  return out;
}

size_t new_text_view::head_with(std::string_view old_text) const {
  if (whole) {
    return common_head(old_text, old);
  }
  const size_t shorter = std::min(old_text.size(), size());
  // The new text begins with the old one's first `begin` bytes, so these need no comparing. The
  // loop goes on from there because the replacement may begin with the same bytes as what it
  // replaced. This holds only for the old text that the view was made from.
  size_t n = std::min(begin, shorter);
  while (n < shorter && old_text[n] == at(n)) {
    ++n;
  }
  return n;
}

size_t new_text_view::tail_with(std::string_view old_text, size_t head) const {
  if (whole) {
    return common_tail(old_text, old, head);
  }
  // As in `common_tail`, the head is taken off first; the suffix kept from the old text may be
  // longer than what is left, hence the min.
  const size_t most = std::min(old_text.size(), size()) - head;
  size_t n = std::min(most, old_text.size() - end); // the old suffix
  while (n < most && old_text[old_text.size() - 1 - n] == at(size() - 1 - n)) {
    ++n;
  }
  return n;
}

const tolvane_apparent::apparent_reading &shown_text::reading() {
  // The file's own reading serves only when it covers as many bytes as `text_`; otherwise the text
  // is read here once and kept for later calls.
  if (whole_ != nullptr && whole_->file().bytes.size() == text_.size()) {
    return whole_->shown();
  }
  if (!read_) {
    reading_ = tolvane_apparent::read_apparent(text_);
    read_ = true;
  }
  return reading_;
}

bool shown_text::in_entry_or_comment(size_t pos) const {
  const size_t from = line_start(text_, pos);
  size_t to = text_.find('\n', pos);
  to = to == none ? text_.size() : to + 1;
  // Only the line around `pos` is read, which spares a reading of the whole text; the places in
  // `r` count from that line's start.
  const tolvane_apparent::apparent_reading r =
      tolvane_apparent::read_apparent(text_.substr(from, to - from));
  if (r.why != tolvane_apparent::doubt::none) {
    return false; // it claims nothing
  }
  const size_t at = pos - from;
  for (const tolvane_apparent::entry &e : r.entries) {
    if (e.whole.present() && e.whole.begin <= at && at < e.whole.end) {
      return true;
    }
  }
  for (const tolvane_apparent::comment &c : r.comments) {
    if (c.text.begin <= at && at < c.text.end) {
      return true;
    }
  }
  return false;
}

std::optional<tolvane_apparent::entry> shown_text::entry_at(size_t begin,
                                                            size_t most) const {
  const size_t from = line_start(text_, begin);
  // The window bounds the cost: at most `most` bytes behind `begin` are read, however long the
  // text is.
  const size_t to = std::min(text_.size(), begin + most);
  const tolvane_apparent::apparent_reading r =
      tolvane_apparent::read_apparent(text_.substr(from, to - from));
  for (tolvane_apparent::entry e : r.entries) {
    // Only an entry whose key begins exactly at `begin` will do. With a line starting at 996 and
    // `begin` 1000, that is place 4 in the window.
    if (e.key_span.begin == begin - from) {
      if (e.whole.end == to - from && to < text_.size()) {
        return std::nullopt; // it may go on behind the window
      }
      for (tolvane_apparent::span *sp :
           {&e.key_span, &e.value_span, &e.whole, &e.lines}) {
        // Spans that are absent stay untouched, as does a terminator of none below: shifted, they
        // would look like real places.
        if (sp->present()) {
          sp->begin += from;
          sp->end += from;
        }
      }
      if (e.terminator != none) {
        e.terminator += from;
      }
      return e;
    }
  }
  return std::nullopt;
}

} // namespace tolvane_edit
