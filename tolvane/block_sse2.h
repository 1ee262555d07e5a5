// The block for processors with SSE2, which every x86-64 processor has: four
// registers of 16 bytes, and the half block two; the blocks of namespace
// `base` in builds with SSE2, with the members of every block (block.h). SSE2
// has no byte shuffle: the table lookups read the bytes one at a time where
// they stand (in_place_lookups), and the kernels move the text they keep in
// runs (kernels.h, moved_runs).

namespace {
namespace base {

// The operations of block_registers.h on SSE2's registers of 16 bytes.
struct registers {
  using reg = __m128i;
  static constexpr int width = 16;
  static reg load(const char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  }
  static void store(char *to, reg r) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), r);
  }
  static reg splat(char c) { return _mm_set1_epi8(c); }
  static reg eq(reg a, reg b) { return _mm_cmpeq_epi8(a, b); }
  static reg min_u8(reg a, reg b) { return _mm_min_epu8(a, b); }
  static reg bit_or(reg a, reg b) { return _mm_or_si128(a, b); }
  static reg bit_xor(reg a, reg b) { return _mm_xor_si128(a, b); }
  static reg bit_andnot(reg a, reg b) { return _mm_andnot_si128(a, b); }
  template <int parts> static uint64_t bits(const reg (&hits)[parts]) {
    uint64_t mask = 0;
    for (int i = 0; i < parts; ++i) {
      mask |= uint64_t(unsigned(_mm_movemask_epi8(hits[i]))) << (width * i);
    }
    return mask;
  }
  static bool any_zero(reg r) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(r, _mm_setzero_si128())) != 0;
  }
};

#include "tolvane/block_registers.h"

// `parts` registers and where their bytes stand, for the lookups one byte at
// a time.
template <int parts>
struct blocks : register_block<blocks<parts>, parts>, in_place_lookups {
  // No compressed store: the kernels move runs of kept text.
  static constexpr bool shuffles = false;

  // The bytes at `p`, which may stand at any address.
  static blocks load(const char *p) {
    blocks b = register_block<blocks, parts>::load(p);
    b.bytes = p;
    return b;
  }

  // Space, tab, carriage return and line feed (all, whatever the line feeds).
  uint64_t white(uint64_t /*line_feeds*/) const {
    __m128i hits[parts];
    for (int i = 0; i < parts; ++i) {
      const __m128i bytes = this->part[i];
      hits[i] = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    }
    return registers::bits(hits);
  }
};

using block = blocks<4>;
// The first half of a block, for scans that look no further.
using half_block = blocks<2>;

} // namespace base
} // namespace
