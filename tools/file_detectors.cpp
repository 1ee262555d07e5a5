// The detectors of tolvane-check over the whole file (a byte-order mark,
// UTF-16, a NUL byte) and at each header.

#include "check_scope.h"

namespace tolvane_check {
namespace detail {

// --- Detectors over the whole file
// ---------------------------------------------

void byte_order_mark(const file_scope &f, const emit_fn &emit) {
  const std::string_view t = f.t;
  if (t.substr(0, 3) != "\xEF\xBB\xBF" || t.size() == 3 || is_white(t[3])) {
    return;
  }
  // Only a header behind the mark changes what a lookup finds.
  const auto [name_end, brace] = tolvane_rules::header_at(t, 0);
  if (brace == none) {
    return;
  }
  const std::string name(t.substr(3, name_end - 3));
  bool more = false;
  const std::vector<claim> claims = module_claims(f, name, brace, &more);
  const claim &c = claims.front();
  emit(with_more(
      more,
      {0,
       "the file begins with a byte-order mark (EF BB BF), which a lookup "
       "reads as text: the first module's name is the mark followed by " +
           quoted(name) + ", so " + lookup_gives(c) +
           "; save the file as UTF-8 without a byte-order mark",
       {},
       claims,
       name_end - 1}));
}

// A NUL among the first bytes, or a mark of UTF-16 in front.
bool looks_utf16(const loaded &file) {
  const std::string_view b(file.bytes);
  if (b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF") {
    return true;
  }
  // ASCII text in UTF-16: every other byte of the first ones is a NUL.
  const auto nul_at = [&](size_t i) { return b[i] == '\0'; };
  return b.size() >= 4 &&
         ((!nul_at(0) && nul_at(1) && !nul_at(2) && nul_at(3)) ||
          (nul_at(0) && !nul_at(1) && nul_at(2) && !nul_at(3)));
}

// The first name in front of a '{' of a UTF-16 text whose characters are
// ASCII, and the first key behind it: what its writer would look up.
std::pair<std::string, std::string> utf16_lookup(const loaded &file) {
  std::string ascii;
  for (const char c : file.bytes) {
    if (c != '\0' && static_cast<unsigned char>(c) < 0x80) {
      ascii += c;
    }
  }
  const size_t brace = ascii.find('{');
  if (brace == none) {
    return {"", ""};
  }
  const size_t lf = ascii.rfind('\n', brace);
  const size_t begin = skip_blanks(ascii, lf == none ? 0 : lf + 1, brace);
  const size_t close = std::min(ascii.find('}', brace), ascii.size());
  return {ascii.substr(begin, trim_end(ascii, begin, brace) - begin),
          first_key(ascii, brace + 1, close)};
}

void utf16(const file_scope &f, const emit_fn &emit) {
  if (!looks_utf16(f.loaded_file)) {
    return;
  }
  const auto [name, key] = utf16_lookup(f.loaded_file);
  const claim c = f.claims.lookup(name, key);
  emit({0,
        "the file looks like UTF-16 (a byte-order mark of UTF-16 or a NUL "
        "among its first bytes): a lookup reads it as bytes, and " +
            lookup_gives(c) + "; save it as UTF-8",
        {},
        {c}});
}

// The name of the first module that a lookup accepts whose '{' no '}'
// follows, if any.
std::optional<std::string> open_module(const file_scope &f) {
  tolvane_rules::header_cursor headers(f.t, f.index);
  tolvane_rules::header_met h;
  while (headers.next(h)) {
    if (h.status == tolvane_rules::header_met::accepted &&
        (f.last_close == none || h.brace > f.last_close)) {
      return std::string(f.t.substr(h.name_begin, h.name_end - h.name_begin));
    }
  }
  return std::nullopt;
}

// The lookup that the text behind the NUL that ends `t` at `nul` meant to
// serve: an entry of the module whose body the NUL cuts, or the first key of
// the first module behind it; none when nothing behind it looks like either.
std::optional<claim> behind_nul(const file_scope &f) {
  const std::string_view rest =
      std::string_view(f.loaded_file.bytes).substr(f.t.size() + 1);
  const std::optional<std::string> open = open_module(f);
  // The first line behind the NUL that holds '=' or ends in '{'.
  for (size_t from = 0; from < rest.size();) {
    const size_t end = std::min(rest.find('\n', from), rest.size());
    const size_t begin = skip_blanks(rest, from, end);
    const size_t last = trim_end(rest, begin, end);
    const std::string_view line = rest.substr(begin, last - begin);
    if (line.find('\0') == std::string_view::npos && !line.empty() &&
        !comment_like(rest, begin, last)) {
      if (line.back() == '{' && line.size() > 1) {
        const size_t brace = begin + line.size() - 1;
        const size_t close = std::min(rest.find('}', brace), rest.size());
        return f.claims.lookup(
            rest.substr(begin, trim_end(rest, begin, brace) - begin),
            first_key(rest, brace + 1, close));
      }
      const size_t eq = line.find('=');
      if (eq != std::string_view::npos && open) {
        return f.claims.lookup(*open, line.substr(0, trim_end(line, 0, eq)));
      }
    }
    from = end + 1;
  }
  return std::nullopt;
}

void nul_byte(const file_scope &f, const emit_fn &emit) {
  if (!f.loaded_file.ended_by_nul || looks_utf16(f.loaded_file)) {
    return;
  }
  const std::optional<claim> c = behind_nul(f);
  if (!c) {
    return; // nothing that a lookup would want stands behind it
  }
  emit({f.t.size(),
        "a NUL byte ends the text here: nothing behind it is read, and " +
            lookup_gives(*c),
        {},
        {*c}});
}

// --- Detectors at each header
// -------------------------------------------------

void hidden_header(const file_scope &f, const header_scope &s,
                   const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::hidden) {
    return;
  }
  bool more = false;
  const std::vector<claim> claims =
      module_claims(f, s.m.name, s.h.brace, &more);
  const claim &c = claims.front();
  std::string message = "this line holds only the name " + quoted(s.m.name) +
                        ", and the next line does not begin with '{': a "
                        "lookup passes over the header on line " +
                        std::to_string(f.lines.line(s.h.name_begin));
  if (s.m.found) {
    message += " and reads the one on line " +
               std::to_string(f.lines.line(s.m.name_begin));
  }
  emit(with_more(more, {s.h.hidden_by,
                        message + ", so " + lookup_gives(c) +
                            "; put the '{' on the name's line",
                        {{s.h.name_begin, "the header that is passed over"}},
                        claims}));
}

// True when `c` gives the value of the bytes [begin, end) of the text.
bool same_value(const file_scope &f, const claim &c, size_t begin, size_t end) {
  if (!c.value) {
    return false;
  }
  if (c.value_begin == begin && c.value_end == end) {
    return true;
  }
  const tolvane_rules::pretreated v =
      f.claims.values().value(begin, end, false);
  if (v.value.size() + v.more != c.length() || v.value != *c.value) {
    return false;
  }
  return v.more == 0 ||
         tolvane_rules::pretreat(f.t, c.value_begin, c.value_end) ==
             tolvane_rules::pretreat(f.t, begin, end);
}

// The lookups of the keys of the body behind the '{' at `brace` that give
// other than that body shows, in `*count`; the first key's alone when every
// one agrees. Where every lookup of the module is no claim of the apparent
// reading or of a module it does not show, at most claims_kept of them,
// `*more` telling whether there are others.
std::vector<claim> unread_body_claims(const file_scope &f,
                                      const std::string &name, size_t brace,
                                      size_t *count, bool *more) {
  const size_t close = f.claims.close_at(brace + 1);
  const size_t end = close == none ? f.t.size() : close;
  const auto key_of = [&](const walk_step &st) {
    return f.t.substr(st.e.begin, st.e.key_end - st.e.begin);
  };
  std::vector<claim> differ;
  const claim no_key = f.claims.lookup(name, "");
  const size_t limit = others_change_nothing(f, name) ? claims_kept : SIZE_MAX;
  const auto keep = [&](const walk_step &st) {
    differ.push_back(f.claims.lookup(name, key_of(st)));
  };
  if (!no_key.value && !no_key.message.empty()) {
    // The module gives no lookup a value: every key read differs.
    *count = f.bodies.count_reads(brace, end, limit, keep);
  } else {
    // Modules whose lookups give the same share what `differs` said.
    *count = f.bodies.count_differing(
        brace, end, f.claims.lookups_tag(name),
        [&](const walk_step &st) {
          return !same_value(f, f.claims.lookup(name, key_of(st)),
                             st.e.value_begin, st.e.value_end);
        },
        limit, keep);
  }
  *more = *count > differ.size();
  if (differ.empty()) {
    const std::optional<std::string_view> first = f.bodies.first(brace, end);
    differ.push_back(first ? f.claims.lookup(name, *first) : no_key);
  }
  return differ;
}

void duplicate_module(const file_scope &f, const header_scope &s,
                      const emit_fn &emit) {
  // A line of '{' alone completes the header above it.
  if (s.h.status != tolvane_rules::header_met::second ||
      (s.m.name.empty() && completes_name_above(f.t, s.h.brace))) {
    return;
  }
  const std::string_view written =
      f.t.substr(s.h.name_begin, s.h.name_end - s.h.name_begin);
  size_t count = 0;
  bool more = false;
  const std::vector<claim> claims =
      unread_body_claims(f, s.m.name, s.h.brace, &count, &more);
  emit(with_more(
      more, {s.h.name_begin,
             "a second header of module " + quoted(s.m.name) +
                 (written != s.m.name ? " (letter case aside)" : "") +
                 ": a lookup reads only the first, and never this one, so " +
                 lookup_gives(claims.front()) +
                 (count > 1 ? " (and " + std::to_string(count - 1) +
                                  (count == 2 ? " more key" : " more keys") +
                                  " of this body)"
                            : ""),
             {{s.m.name_begin, "the first header of " + quoted(s.m.name)}},
             claims,
             s.h.name_end - 1}));
}

void no_closing_brace(const file_scope &f, const header_scope &s,
                      const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted || s.close != none) {
    return;
  }
  bool more = false;
  const std::vector<claim> claims =
      module_claims(f, s.m.name, s.m.brace, &more);
  emit(with_more(more, {s.m.name_begin,
                        "no '}' stands anywhere behind the '{' of module " +
                            quoted(s.m.name) + ": every lookup of it gives " +
                            module_error(),
                        {{s.m.brace, "the '{' that is never closed"}},
                        claims}));
}

void header_in_body(const file_scope &f, const header_scope &s,
                    const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted || s.close == none ||
      s.outer == nullptr) {
    return;
  }
  // A header line holding '=' reads as an entry of the outer body, and the
  // '{' of a header on the line above is no header of its own.
  if (s.m.name.find('=') != std::string::npos ||
      (s.m.name.empty() && completes_name_above(f.t, s.m.brace))) {
    return;
  }
  // The entries behind the '}' that ends both, which the writer meant in
  // the outer module: without them, nothing is lost.
  if (f.entry_behind_close != s.close) {
    const size_t next_close = f.claims.close_at(s.close + 1);
    f.entry_behind_close = s.close;
    f.entry_behind = entry_line_after(
        f.t, s.close, next_close == none ? f.t.size() : next_close);
  }
  const auto &behind = f.entry_behind;
  if (!behind) {
    return;
  }
  const claim inner = module_claim(f, s.m.name, s.m.brace);
  const claim outer = f.claims.lookup(s.outer->name, behind->first);
  emit({s.m.name_begin,
        "a lookup of module " + quoted(s.m.name) +
            " accepts this line as its header, inside the body of " +
            quoted(s.outer->name) + ": both end at the '}' on line " +
            std::to_string(f.lines.line(s.close)) + ", and " +
            lookup_gives(outer),
        {{s.outer->name_begin,
          "the module " + quoted(s.outer->name) + " begins here"},
         {behind->second, "this entry stands behind that '}'"}},
        {inner, outer},
        s.m.brace});
}

// Emits that the accepted header `s` names its module otherwise than its
// writer meant, `meant`: what a lookup of that name gives, then `why`, with
// the sure fix that writes `meant` as the header's name.
void name_meant(const file_scope &f, const header_scope &s,
                const std::string &meant, const std::string &why,
                const emit_fn &emit) {
  bool more = false;
  const std::vector<claim> claims = module_claims(f, meant, s.h.brace, &more);
  finding x{s.m.name_begin,
            lookup_gives(claims.front()) + why,
            {},
            claims,
            s.h.name_end - 1};
  x.fix = warning::edit{s.h.name_begin, s.h.name_end, meant};
  x.more_claims = more;
  emit(std::move(x));
}

void assigned_header(const file_scope &f, const header_scope &s,
                     const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted) {
    return;
  }
  // `name = {`, as HCL writes a block.
  const std::string_view name = s.m.name;
  if (name.size() < 2 || name.back() != '=') {
    return;
  }
  const size_t end = trim_end(name, 0, name.size() - 1);
  if (!one_word(name, 0, end)) {
    return;
  }
  const std::string meant(name.substr(0, end));
  name_meant(f, s, meant,
             ": the name of this module is " + quoted(name) +
                 ", '=' and all; write " + quoted(meant + " {"),
             emit);
}

void labelled_header(const file_scope &f, const header_scope &s,
                     const emit_fn &emit) {
  if (s.h.status != tolvane_rules::header_met::accepted) {
    return;
  }
  // `kind "label" {`, as HCL names a block by its label.
  const std::string_view name = s.m.name;
  const size_t blank = name.find_first_of(" \t");
  if (blank == std::string_view::npos || !one_word(name, 0, blank)) {
    return;
  }
  const size_t open = skip_blanks(name, blank, name.size());
  if (open + 2 >= name.size() || name[open] != '"' || name.back() != '"' ||
      !one_word(name, open + 1, name.size() - 1)) {
    return;
  }
  const std::string label(name.substr(open + 1, name.size() - open - 2));
  name_meant(f, s, label,
             ": the name of this module is all the text before its '{', " +
                 quoted(name) + "; write " + quoted(label + " {"),
             emit);
}

} // namespace detail
} // namespace tolvane_check
