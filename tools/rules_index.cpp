// The module index: the search for every module named in the file goes
// through the header candidates once, as a name alone on its line can only
// pass over the candidate behind it; every '}' is found by a search that
// goes on from the last one. So the headers of a whole file cost time
// linear in its length.

#include "rules.h"

#include "tolvane/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace tolvane_rules {
namespace {

using tolvane_format::is_white;

// The end of [from, to) of `s` without the white space at its end.
size_t trim_end(std::string_view s, size_t from, size_t to) {
  while (to > from && is_white(s[to - 1])) {
    --to;
  }
  return to;
}

// --- Header candidates -------------------------------------------------------

// A header candidate: the first non-white character of a line, where the
// module search compares the wanted name. Of the names a lookup can accept
// at it there is at most one, [pos, name_end).
struct candidate {
  enum kind_t : unsigned char {
    plain,       // no '{' on its line, and the next candidate is no '{'
    header,      // a '{' stands on its line: the name is the text before it
    brace_below, // the whole line is the name; the next candidate is '{'
    name_alone,  // the whole line is the name, a line feed behind it, and
                 // the next candidate is no '{': it hides that candidate
  };
  size_t pos;
  size_t name_end;
  // header, brace_below: the '{' that a lookup of the name reaches;
  // name_alone: the line feed that ends the next candidate's line, where
  // the search resumes, or none when the search ends there.
  size_t brace;
  size_t brace_line; // the line of that '{'
  kind_t kind;
};

// The header candidates of `t` but the plain ones, one at a time, in order.
class candidates {
public:
  explicit candidates(std::string_view t) : t_(t) {}

  // The next candidate, or false behind the last.
  bool next(candidate &out) {
    while (!done_) {
      while (p_ < t_.size() && is_white(t_[p_])) {
        line_ += t_[p_] == '\n' ? 1 : 0;
        ++p_;
      }
      const size_t end =
          p_ == t_.size() ? p_ : std::min(t_.find('\n', p_), t_.size());
      bool ready = false;
      if (pending_) {
        if (prev_.kind == candidate::name_alone && p_ < t_.size() &&
            t_[p_] == '{') {
          prev_.kind = candidate::brace_below;
          prev_.brace = p_;
          prev_.brace_line = line_;
        } else if (prev_.kind == candidate::name_alone) {
          prev_.brace = p_ < t_.size() && end < t_.size() ? end : none;
        }
        if (prev_.kind != candidate::plain) {
          out = prev_;
          ready = true;
        }
        pending_ = false;
      }
      if (p_ == t_.size()) {
        done_ = true;
        return ready;
      }
      const size_t brace = t_.substr(0, end).find('{', p_);
      prev_ = candidate{p_, 0, none, line_, candidate::plain};
      if (brace != none) {
        prev_.kind = candidate::header;
        prev_.brace = brace;
        prev_.name_end = trim_end(t_, p_, brace);
      } else {
        prev_.name_end = trim_end(t_, p_, end);
        if (end < t_.size()) {
          prev_.kind = candidate::name_alone; // until the next is '{'
        }
      }
      pending_ = true;
      p_ = end;
      if (ready) {
        return true;
      }
    }
    return false;
  }

private:
  std::string_view t_;
  size_t p_ = 0;
  size_t line_ = 1;
  bool pending_ = false; // `prev_` waits for the candidate behind it
  bool done_ = false;
  candidate prev_{};
};

// The search for every name at once, met candidate by candidate in the
// text's order. A name alone on its line passes over the next candidate
// only, so the course of every search is known from the candidate before
// and whether its name was accepted before: nothing is kept per name here.
class all_searches {
public:
  // What the search for the name of `c` makes of it; `accepted_before(c)`
  // tells whether a header of the name of `c` was accepted in front of it,
  // and is asked only at headers. Header candidates only give a status.
  template <typename Accepted>
  bool step(std::string_view t, const candidate &c, Accepted accepted_before,
            header_met::status_t &status, size_t &hidden_by) {
    const std::string_view name = t.substr(c.pos, c.name_end - c.pos);
    const bool passed =
        hider_ != none &&
        same_folded(t.substr(hider_, hider_end_ - hider_), name);
    const bool ends = hider_ends_;
    const size_t hider = hider_;
    hider_ = none;
    const bool is_header =
        c.kind == candidate::header || c.kind == candidate::brace_below;
    if (!is_header) {
      // A name alone hides the next candidate unless the search for it
      // passes over this very line. Where the search for it is over, its
      // next header is a second one all the same, so that is not asked.
      if (!passed) {
        hider_ = c.pos;
        hider_end_ = c.name_end;
        hider_ends_ = c.brace == none;
      }
      return false;
    }
    hidden_by = none;
    if (accepted_before(c)) {
      status = header_met::second;
    } else if (passed) {
      status = ends ? header_met::unread : header_met::hidden;
      hidden_by = ends ? none : hider;
    } else {
      status = header_met::accepted;
    }
    return true;
  }

private:
  size_t hider_ = none; // the candidate before, a name alone that hides
  size_t hider_end_ = 0;
  bool hider_ends_ = false; // the search ends behind the line it passes
};

} // namespace

// --- The modules of a whole text ---------------------------------------------

std::pair<size_t, size_t> header_at(std::string_view t, size_t name_begin) {
  const size_t lf = std::min(t.find('\n', name_begin), t.size());
  const size_t brace = t.substr(0, lf).find('{', name_begin);
  if (brace != none) {
    return {trim_end(t, name_begin, brace), brace};
  }
  size_t below = lf;
  while (below < t.size() && is_white(t[below])) {
    ++below;
  }
  if (below == t.size() || t[below] != '{') {
    return {none, none};
  }
  return {trim_end(t, name_begin, lf), below};
}

void module_index::free_slots::operator()(uint32_t *p) const { std::free(p); }

size_t module_index::slot_of(std::string_view name) const {
  const size_t mask = slot_count_ - 1;
  for (size_t i = fold_hash{}(name)&mask;; i = (i + 1) & mask) {
    const uint32_t n = slots_[i];
    if (n == 0) {
      return i;
    }
    const struct name &x = names_[n - 1];
    if (x.length == name.size() &&
        same_folded(text_.substr(x.begin, x.length), name)) {
      return i;
    }
  }
}

size_t module_index::add(size_t begin, size_t end, size_t slot) {
  if (slots_[slot] == 0) {
    names_.push_back({uint32_t(begin), uint32_t(end - begin), 0});
    found_.push_back(false);
    slots_[slot] = uint32_t(names_.size());
  }
  return slots_[slot] - 1;
}

module_index::module_index(std::string_view t) : text_(t) {
  if (!fits(t)) {
    throw std::length_error(std::string("a text of ") + too_long +
                            " has no module index");
  }
  // Sized once for as many names as there are headers: the table at most
  // two thirds full. Its zeros come from calloc, so that only the pages
  // that names fall in take memory, and a file of many headers of few
  // names costs little.
  size_t headers = 0;
  {
    candidates count(t);
    candidate c{};
    while (count.next(c)) {
      headers += c.kind == candidate::name_alone ? 0 : 1;
    }
  }
  slot_count_ = 16;
  while (slot_count_ < headers + headers / 2) {
    slot_count_ *= 2;
  }
  slots_.reset(static_cast<uint32_t *>(std::calloc(slot_count_, 4)));
  if (!slots_) {
    throw std::bad_alloc();
  }
  names_.reserve(headers); // taken as it is used
  candidates next(t);
  candidate c{};
  all_searches searches;
  // The slot of the header at hand, found once for both questions.
  size_t slot_pos = none;
  size_t slot = 0;
  const auto slot_at = [&](const candidate &at) {
    if (slot_pos != at.pos) {
      slot_pos = at.pos;
      slot = slot_of(t.substr(at.pos, at.name_end - at.pos));
    }
    return slot;
  };
  const auto accepted_before = [&](const candidate &at) {
    const uint32_t n = slots_[slot_at(at)];
    return n != 0 && found_[n - 1] && names_[n - 1].begin < at.pos;
  };
  while (next.next(c)) {
    header_met::status_t status{};
    size_t hidden_by = none;
    if (!searches.step(t, c, accepted_before, status, hidden_by)) {
      continue;
    }
    const size_t n = add(c.pos, c.name_end, slot_at(c));
    if (status == header_met::accepted) {
      names_[n] = {uint32_t(c.pos), uint32_t(c.name_end - c.pos),
                   uint32_t(c.brace)};
      found_[n] = true;
    }
  }
}

module_index::found_module module_index::at(size_t i) const {
  return {names_[i].begin, size_t(names_[i].begin) + names_[i].length,
          found_[i], found_[i] ? size_t(names_[i].brace) : none};
}

size_t module_index::number(std::string_view t, size_t begin,
                            size_t end) const {
  const uint32_t n = slots_[slot_of(t.substr(begin, end - begin))];
  return n == 0 ? none : n - 1;
}

module_index::found_module module_index::find(std::string_view name) const {
  const uint32_t n = slots_[slot_of(name)];
  return n == 0 ? found_module{} : at(n - 1);
}

struct header_cursor::state {
  std::string_view t;
  const module_index &index;
  candidates next;
  all_searches searches;
};

header_cursor::header_cursor(std::string_view t, const module_index &index)
    : s_(new state{t, index, candidates(t), {}}) {}

header_cursor::~header_cursor() = default;

bool header_cursor::next(header_met &out) {
  state &s = *s_;
  size_t number_pos = none; // the header whose number is at hand
  size_t number = none;
  const auto number_of = [&](const candidate &at) {
    if (number_pos != at.pos) {
      number_pos = at.pos;
      number = s.index.number(s.t, at.pos, at.name_end);
    }
    return number;
  };
  const auto accepted_before = [&](const candidate &at) {
    const size_t n = number_of(at);
    return n != none && s.index.at(n).found &&
           s.index.at(n).name_begin < at.pos;
  };
  candidate c{};
  while (s.next.next(c)) {
    if (s.searches.step(s.t, c, accepted_before, out.status, out.hidden_by)) {
      out.name_begin = c.pos;
      out.name_end = c.name_end;
      out.brace = c.brace;
      out.brace_line = c.brace_line;
      out.module = number_of(c);
      return true;
    }
  }
  return false;
}

size_t next_close::at(size_t pos) {
  if (!searched_ || pos < from_ || (found_ != none && found_ < pos)) {
    found_ = t_.find('}', pos);
    from_ = pos;
    searched_ = true;
  }
  return found_;
}

} // namespace tolvane_rules
