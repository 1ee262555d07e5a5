// The block for processors with SSE2, which every x86-64 processor has: four
// registers of 16 bytes, and the half block, two. They are the blocks of
// namespace `base` in builds with SSE2. Included by block.h alone; its members
// are what every block offers (see block.h). SSE2 has no byte shuffle: the
// table lookups read the bytes one at a time, and the kernels move the text
// they keep in runs (kernels.h, moved_runs).

namespace {
namespace base {

// The bytes of `parts` registers, and where they stand, for the lookups
// one byte at a time: those read the bytes there, so they are asked for
// before anything is written over them, as every scan does.
template <int parts> struct blocks {
  static constexpr ptrdiff_t size = ptrdiff_t{16} * parts;
  // No compressed store: the kernels move runs of kept text.
  static constexpr bool shuffles = false;
  __m128i part[parts];
  const char *bytes;

  // The bytes at `p`, which may stand at any address.
  static blocks load(const char *p) {
    blocks b{};
    b.bytes = p;
    for (ptrdiff_t i = 0; i < parts; ++i) {
      b.part[i] =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    }
    return b;
  }

  // Writes the bytes at `to`, which may stand at any address.
  void store(char *to) const {
    for (ptrdiff_t i = 0; i < parts; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16 * i), part[i]);
    }
  }

  // Bit i is the high bit of byte i of the parts `hits`.
  static uint64_t bits(const __m128i (&hits)[parts]) {
    uint64_t mask = 0;
    for (int i = 0; i < parts; ++i) {
      mask |= uint64_t(unsigned(_mm_movemask_epi8(hits[i]))) << (16 * i);
    }
    return mask;
  }

  uint64_t eq(char c) const {
    const __m128i wanted = _mm_set1_epi8(c);
    __m128i hits[parts];
    for (int i = 0; i < parts; ++i) {
      hits[i] = _mm_cmpeq_epi8(part[i], wanted);
    }
    return bits(hits);
  }

  // The bytes among `where` that equal `c`.
  uint64_t eq(char c, uint64_t where) const { return eq(c) & where; }

  // Bytes that are NUL, whose value with `case_bit` set is `lower`, or with
  // `with_stop` that equal `stop`.
  template <bool with_stop>
  uint64_t eq_folded_or_nul(char lower, char case_bit, char stop) const {
    // (byte | case_bit) ^ lower is zero at a match, and its unsigned minimum
    // with the byte itself there and at a NUL. Most blocks hold no hit: one
    // test of all parts comes before the mask.
    const __m128i bit = _mm_set1_epi8(case_bit);
    const __m128i target = _mm_set1_epi8(lower);
    const __m128i stops = _mm_set1_epi8(stop);
    const __m128i zero = _mm_setzero_si128();
    __m128i zero_at_hits[parts];
    for (int i = 0; i < parts; ++i) {
      zero_at_hits[i] = _mm_min_epu8(
          _mm_xor_si128(_mm_or_si128(part[i], bit), target), part[i]);
      if (with_stop) {
        zero_at_hits[i] =
            _mm_andnot_si128(_mm_cmpeq_epi8(part[i], stops), zero_at_hits[i]);
      }
    }
    __m128i any = zero_at_hits[0];
    for (int i = 1; i < parts; ++i) {
      any = _mm_min_epu8(any, zero_at_hits[i]);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0) {
      return 0;
    }
    __m128i hits[parts];
    for (int i = 0; i < parts; ++i) {
      hits[i] = _mm_cmpeq_epi8(zero_at_hits[i], zero);
    }
    return bits(hits);
  }

  // Space, tab, carriage return and line feed (all, whatever the line feeds).
  uint64_t white(uint64_t /*line_feeds*/) const {
    __m128i hits[parts];
    for (int i = 0; i < parts; ++i) {
      const __m128i bytes = part[i];
      hits[i] = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    }
    return bits(hits);
  }

  // The bytes among `where` that are letters of `table`.
  uint64_t in_slots(const slot_table &table, uint64_t where) const {
    return table.letters_among(bytes, where);
  }
};

using block = blocks<4>;
// The first half of a block, for scans that look no further.
using half_block = blocks<2>;

} // namespace base
} // namespace
