// Digests of values from digests of their tails: the value of [a, end) is
// the value of [a, c) followed by that of [c, end) for a cut c behind an
// '=' (unless a converted "\0" ends the first part), and a polynomial hash
// of a concatenation is the first part's hash times the base to the power of
// the second's length, plus the second's hash.

#include "value_digest.h"

#include "long_values.h"
#include "rules.h"

#include <algorithm>
#include <random>

namespace tolvane_edit {

namespace {

using tolvane_rules::none;

constexpr uint64_t prime = (uint64_t(1) << 61) - 1;
constexpr size_t spacing = 128; // bytes between cuts, at the least

uint64_t reduced(uint64_t x) {
  x = (x & prime) + (x >> 61);
  return x >= prime ? x - prime : x;
}

// a * b modulo 2^61 - 1, for a and b below it, in 64-bit arithmetic (2^64
// is 8 and 2^61 is 1 modulo the prime).
uint64_t times(uint64_t a, uint64_t b) {
  const uint64_t a1 = a >> 32;
  const uint64_t a0 = a & 0xFFFFFFFF;
  const uint64_t b1 = b >> 32;
  const uint64_t b0 = b & 0xFFFFFFFF;
  const uint64_t mid = a1 * b0 + a0 * b1; // below 2^62
  const uint64_t low = a0 * b0;
  const uint64_t sum = ((a1 * b1) << 3) + (mid >> 29) +
                       ((mid & ((uint64_t(1) << 29) - 1)) << 32) +
                       (low & prime) + (low >> 61);
  return reduced(reduced(sum));
}

uint64_t plus(uint64_t a, uint64_t b) { return reduced(a + b); }

uint64_t power_of(uint64_t base, uint64_t n) {
  uint64_t out = 1;
  for (; n > 0; n >>= 1) {
    if ((n & 1) != 0) {
      out = times(out, base);
    }
    base = times(base, base);
  }
  return out;
}

struct drawn_bases {
  uint64_t base[2];
};

const drawn_bases &bases() {
  static const drawn_bases drawn = [] {
    std::random_device device;
    std::mt19937_64 draw((uint64_t(device()) << 32) ^ device());
    std::uniform_int_distribution<uint64_t> pick(uint64_t(1) << 16, prime - 1);
    drawn_bases out{};
    out.base[0] = pick(draw);
    out.base[1] = pick(draw);
    return out;
  }();
  return drawn;
}

// `a` followed by `b`, where `power` holds the bases to the power of b's
// length.
value_digest joined(const value_digest &a, const value_digest &b,
                    const uint64_t power[2]) {
  value_digest out;
  out.length = a.length + b.length;
  for (int k = 0; k < 2; ++k) {
    out.hash[k] = plus(times(a.hash[k], power[k]), b.hash[k]);
  }
  return out;
}

} // namespace

value_digest digest_of(std::string_view value) {
  const uint64_t *b = bases().base;
  value_digest d;
  d.length = value.size();
  for (const char c : value) {
    const uint64_t byte = uint64_t(static_cast<unsigned char>(c)) + 1;
    d.hash[0] = plus(times(d.hash[0], b[0]), byte);
    d.hash[1] = plus(times(d.hash[1], b[1]), byte);
  }
  return d;
}

void value_digests::extend(table &tb, size_t begin, size_t end) {
  const size_t limit = tb.empty() ? end : tb.back().cut;
  const std::vector<size_t> cuts =
      tolvane_rules::cuts_after_equals(t_, begin, limit, spacing);
  const uint64_t *b = bases().base;
  for (size_t k = cuts.size(); k-- > 0;) {
    const size_t next = k + 1 < cuts.size() ? cuts[k + 1] : limit;
    const tolvane_rules::pretreated piece =
        tolvane_rules::pretreat_traced(t_, cuts[k], next);
    tail t{};
    t.cut = uint32_t(cuts[k]);
    t.d = digest_of(piece.value);
    t.power[0] = power_of(b[0], t.d.length);
    t.power[1] = power_of(b[1], t.d.length);
    if (piece.nul_at == none && next != end) {
      const tail &after = tb.back();
      t.d = joined(t.d, after.d, after.power);
      t.power[0] = times(t.power[0], after.power[0]);
      t.power[1] = times(t.power[1], after.power[1]);
    }
    tb.push_back(t);
  }
}

size_t value_digests::cut_at(table &tb, size_t begin, size_t end) {
  if (tb.empty() || tb.back().cut > begin) {
    extend(tb, begin, end);
  }
  const auto after = std::partition_point(
      tb.begin(), tb.end(), [&](const tail &x) { return x.cut >= begin; });
  return after == tb.begin() ? none : size_t(after - tb.begin()) - 1;
}

value_digest value_digests::of(size_t begin, size_t end) {
  if (end - begin <= short_text) {
    return digest_of(tolvane_rules::pretreat(t_, begin, end));
  }
  table &tb = tables_[end];
  const size_t at = cut_at(tb, begin, end);
  if (at == none) {
    return digest_of(tolvane_rules::pretreat(t_, begin, end));
  }
  const tail &rest = tb[at];
  const tolvane_rules::pretreated head =
      tolvane_rules::pretreat_traced(t_, begin, rest.cut);
  const value_digest front = digest_of(head.value);
  return head.nul_at != none ? front : joined(front, rest.d, rest.power);
}

} // namespace tolvane_edit
