// The pretreatment of long values from summaries of their tails.
//
// The text in front of a byte behind an '=' pretreats as it would alone:
// line joining takes a line feed and the white space behind it, which an
// '=' ends, and no row of the escape table pairs a backslash with an '='.
// So the value of [a, end) is the value of [a, c) followed by that of
// [c, end) for every such cut c in between, unless a converted "\0" ends
// the first part; and the counts of the conversions add up, but for the
// "\0" row, which the table applies last. A table of such cuts, a few
// hundred bytes apart, holds each cut's tail up to the end, built from the
// end towards the front; a value's summary is then the pretreatment of the
// bytes up to its first cut and that tail.

#include "long_values.h"

#include "tolvane/format.h"

#include <algorithm>

namespace tolvane_rules {

namespace {

constexpr uint32_t nowhere = UINT32_MAX;
constexpr size_t spacing = 512; // bytes between cuts, at the least
constexpr int rows = tolvane_format::escape_rows;
static_assert(rows <= 8, "a summary holds eight rows");
static_assert(tolvane_format::escape_table[rows - 1].byte == '\0',
              "the row that ends a value is applied last");

uint32_t narrow(size_t p) { return p == none ? nowhere : uint32_t(p); }
size_t widen(uint32_t p) { return p == nowhere ? none : size_t(p); }

} // namespace

long_values::tail long_values::alone(size_t cut, const pretreated &a) {
  tail out{};
  out.cut = uint32_t(cut);
  out.length = uint32_t(a.value.size());
  out.nul_at = narrow(a.nul_at);
  out.backslash = a.value.find('\\') != std::string::npos;
  for (int r = 0; r < rows; ++r) {
    out.count[r] = uint32_t(a.count[r]);
    out.joined[r] = uint32_t(a.joined[r]);
    out.first[r][0] = a.count[r] > 0 ? narrow(a.first[r].backslash) : nowhere;
    out.first[r][1] = a.count[r] > 0 ? narrow(a.first[r].letter) : nowhere;
    out.first_joined[r][0] =
        a.joined[r] > 0 ? narrow(a.first_joined[r].backslash) : nowhere;
    out.first_joined[r][1] =
        a.joined[r] > 0 ? narrow(a.first_joined[r].letter) : nowhere;
  }
  return out;
}

long_values::tail long_values::then(const tail &a, const tail &b) {
  tail out = a;
  const bool ends = a.nul_at != nowhere; // a "\0" ends the value in `a`
  if (!ends) {
    out.length += b.length;
    out.nul_at = b.nul_at;
    out.backslash = a.backslash || b.backslash;
  }
  for (int r = 0; r < rows; ++r) {
    // Every row but the last reads the whole text, whatever ends it.
    if (r + 1 == rows && ends) {
      continue;
    }
    if (a.count[r] == 0) {
      out.first[r][0] = b.first[r][0];
      out.first[r][1] = b.first[r][1];
    }
    if (a.joined[r] == 0) {
      out.first_joined[r][0] = b.first_joined[r][0];
      out.first_joined[r][1] = b.first_joined[r][1];
    }
    out.count[r] += b.count[r];
    out.joined[r] += b.joined[r];
  }
  return out;
}

long_values::tail long_values::joined_tail(size_t cut, const pretreated &a,
                                           const tail *b) {
  const tail front = alone(cut, a);
  return b == nullptr ? front : then(front, *b);
}

std::vector<size_t> cuts_after_equals(std::string_view text, size_t begin,
                                      size_t limit, size_t spacing) {
  std::vector<size_t> cuts;
  const std::string_view upto = text.substr(0, limit);
  for (size_t eq = upto.find('=', begin == 0 ? 0 : begin - 1); eq != none;
       eq = upto.find('=', cuts.back() + spacing - 1)) {
    if (eq + 1 >= limit) {
      break;
    }
    cuts.push_back(eq + 1);
  }
  return cuts;
}

void long_values::extend(table &tb, size_t begin, size_t end) {
  const size_t limit = tb.tails.empty() ? end : tb.tails.back().cut;
  const std::vector<size_t> cuts = cuts_after_equals(t_, begin, limit, spacing);
  for (size_t k = cuts.size(); k-- > 0;) {
    const size_t next = k + 1 < cuts.size() ? cuts[k + 1] : limit;
    const pretreated piece = pretreat_traced(t_, cuts[k], next);
    if (next == end) {
      tb.tails.push_back(joined_tail(cuts[k], piece, nullptr));
    } else {
      const tail after = tb.tails.back();
      tb.tails.push_back(joined_tail(cuts[k], piece, &after));
    }
  }
}

std::string long_values::bytes_from(const table &tb, size_t at, size_t end,
                                    std::string head, size_t want) const {
  for (size_t j = at; head.size() < want; --j) {
    const size_t piece_end = j == 0 ? end : tb.tails[j - 1].cut;
    head += pretreat(t_, tb.tails[j].cut, piece_end);
    const size_t nul = widen(tb.tails[j].nul_at);
    if ((nul != none && nul < piece_end) || j == 0) {
      break;
    }
  }
  if (head.size() > want) {
    head.resize(want);
  }
  return head;
}

size_t long_values::cut_at(size_t begin, size_t end, table *&tb) {
  tb = &tables_[end];
  if (tb->tails.empty() || tb->tails.back().cut > begin) {
    extend(*tb, begin, end);
  }
  const auto after =
      std::partition_point(tb->tails.begin(), tb->tails.end(),
                           [&](const tail &x) { return x.cut >= begin; });
  return after == tb->tails.begin() ? none
                                    : size_t(after - tb->tails.begin()) - 1;
}

std::string long_values::first_bytes(size_t begin, size_t end, size_t want) {
  if (want <= kept) {
    std::string head = value(begin, end, false).value;
    return head.substr(0, std::min(want, head.size()));
  }
  table *tb = nullptr;
  const size_t at = end - begin <= long_text ? none : cut_at(begin, end, tb);
  if (at == none) {
    return pretreat(t_, begin, end).substr(0, want);
  }
  pretreated head = pretreat_traced(t_, begin, tb->tails[at].cut);
  if (head.nul_at != none) {
    return head.value.substr(0, want);
  }
  return bytes_from(*tb, at, end, std::move(head.value), want);
}

pretreated long_values::summarized(const tail &whole, std::string head) {
  pretreated out;
  out.value = std::move(head);
  if (out.value.size() > kept) {
    out.value.resize(kept);
  }
  out.more = whole.length - out.value.size();
  out.more_backslash = out.more > 0 && whole.backslash;
  out.nul_at = widen(whole.nul_at);
  for (int r = 0; r < rows; ++r) {
    out.count[r] = whole.count[r];
    out.joined[r] = whole.joined[r];
    out.first[r] = {widen(whole.first[r][0]), widen(whole.first[r][1])};
    out.first_joined[r] = {widen(whole.first_joined[r][0]),
                           widen(whole.first_joined[r][1])};
  }
  return out;
}

pretreated long_values::streamed(size_t begin, size_t end, size_t cut) const {
  const std::string_view upto = t_.substr(0, end);
  pretreated first = pretreat_traced(t_, begin, cut);
  tail whole = alone(begin, first);
  std::string head = std::move(first.value);
  while (cut < end) {
    const size_t eq = upto.find('=', cut + spacing - 1);
    const size_t next = eq == none || eq + 1 >= end ? end : eq + 1;
    const pretreated piece = pretreat_traced(t_, cut, next);
    if (head.size() < kept && whole.nul_at == nowhere) {
      head += piece.value;
    }
    whole = then(whole, alone(cut, piece));
    cut = next;
  }
  return summarized(whole, std::move(head));
}

pretreated long_values::value(size_t begin, size_t end, bool traced) {
  const auto whole_value = [&] {
    pretreated out;
    if (traced) {
      out = pretreat_traced(t_, begin, end);
    } else {
      out.value = pretreat(t_, begin, end);
    }
    if (out.value.size() > kept) {
      out.more = out.value.size() - kept;
      out.more_backslash = out.value.find('\\') != std::string::npos;
      out.value.resize(kept);
    }
    return out;
  };
  if (end - begin <= long_text) {
    return whole_value();
  }
  if (begin == last_begin_ && end == last_end_) {
    return last_;
  }
  if (tables_.find(end) == tables_.end()) {
    // The first value of its end is read piece by piece and kept alone: a
    // table pays only where a second value shares the end.
    const size_t eq = t_.substr(0, end).find('=', begin == 0 ? 0 : begin - 1);
    if (eq == none || eq + 1 >= end) {
      return whole_value();
    }
    tables_.try_emplace(end);
    last_ = streamed(begin, end, eq + 1);
    last_begin_ = begin;
    last_end_ = end;
    return last_;
  }
  table *tb = nullptr;
  const size_t at = cut_at(begin, end, tb);
  if (at == none) {
    return whole_value();
  }
  pretreated head = pretreat_traced(t_, begin, tb->tails[at].cut);
  const tail whole = joined_tail(begin, head, &tb->tails[at]);
  return summarized(
      whole, head.nul_at != none
                 ? std::move(head.value)
                 : bytes_from(*tb, at, end, std::move(head.value), kept));
}

} // namespace tolvane_rules
