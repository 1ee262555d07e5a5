// The block for processors with AVX2: two registers of 32 bytes, whose byte
// shuffles look up the slot tables and gather the kept bytes in registers.
// Its members are those of every block (block.h); it is compiled between
// TOLVANE_AVX2_BEGIN and TOLVANE_AVX2_END and runs only where
// kernels_of_this_processor() chooses the kernels of namespace `avx2`.

namespace {
namespace avx2 {

// The operations of block_registers.h on AVX2's registers of 32 bytes.
struct registers {
  using reg = __m256i;
  static constexpr int width = 32;
  static reg load(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  static void store(char *to, reg r) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), r);
  }
  static reg splat(char c) { return _mm256_set1_epi8(c); }
  static reg eq(reg a, reg b) { return _mm256_cmpeq_epi8(a, b); }
  static reg min_u8(reg a, reg b) { return _mm256_min_epu8(a, b); }
  static reg bit_or(reg a, reg b) { return _mm256_or_si256(a, b); }
  static reg bit_xor(reg a, reg b) { return _mm256_xor_si256(a, b); }
  static reg bit_andnot(reg a, reg b) { return _mm256_andnot_si256(a, b); }
  template <int parts> static uint64_t bits(const reg (&hits)[parts]) {
    uint64_t mask = 0;
    for (int i = 0; i < parts; ++i) {
      mask |= uint64_t(uint32_t(_mm256_movemask_epi8(hits[i]))) << (width * i);
    }
    return mask;
  }
  static bool any_zero(reg r) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())) !=
           0;
  }
};

#include "tolvane/block_registers.h"

// Byte i is 0xFF where bit i of `bits` is set, else 0.
inline __m256i bytes_of_bits(uint32_t bits) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(int(bits)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                       2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit =
      _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// For each mask of 8 bytes, the shuffle that gathers the bytes whose bits are
// set, in order, at the start.
struct gather_table {
  uint64_t shuffle[256] = {};
  constexpr gather_table() {
    for (int mask = 0; mask < 256; ++mask) {
      int kept = 0;
      for (int i = 0; i < 8; ++i) {
        if ((mask >> i & 1) != 0) {
          shuffle[mask] |= uint64_t(i) << (8 * kept++);
        }
      }
    }
  }
};
constexpr gather_table gather;

// Stores the bytes of `bytes` whose bits in `keep` (16) are set, in order, at
// `to` and returns the position behind them. Writes 8 bytes behind the last
// one stored of each half, so never more than 16 from `to`.
inline char *store_kept16(char *to, __m128i bytes, unsigned keep) {
  const unsigned low = keep & 0xFF;
  const unsigned high = keep >> 8 & 0xFF;
  _mm_storel_epi64(
      reinterpret_cast<__m128i *>(to),
      _mm_shuffle_epi8(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(
                                  &gather.shuffle[low]))));
  to += __builtin_popcount(low);
  _mm_storel_epi64(
      reinterpret_cast<__m128i *>(to),
      _mm_shuffle_epi8(_mm_srli_si128(bytes, 8),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(
                           &gather.shuffle[high]))));
  return to + __builtin_popcount(high);
}

struct block : register_block<block, 2> {
  // store_kept gathers the kept bytes in registers.
  static constexpr bool shuffles = true;

  // Space, tab, carriage return and line feed (all, whatever the line feeds).
  uint64_t white(uint64_t /*line_feeds*/) const {
    // Each white byte is the entry of this table at its low nibble; a byte
    // with the high bit set selects zero, which is not white.
    const __m256i table = _mm256_setr_epi8(
        ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1,
        ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1);
    const __m256i hits[2] = {
        _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, part[0]), part[0]),
        _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, part[1]), part[1])};
    return registers::bits(hits);
  }

  // The slot of each byte in a slot_table.
  static __m256i slots(__m256i bytes) {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 1), _mm256_set1_epi8(15));
  }

  // A slot_table row in both halves of a register.
  static __m256i from_slots(const char (&entries)[16]) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries)));
  }

  // The bytes among `where` that are letters of `table`.
  uint64_t in_slots(const slot_table &table, uint64_t where) const {
    const __m256i letters = from_slots(table.letter);
    const __m256i hits[2] = {
        _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letters, slots(part[0])),
                          part[0]),
        _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letters, slots(part[1])),
                          part[1])};
    return where & registers::bits(hits);
  }

  // This block with each byte of `where` replaced by what the byte of
  // `letters` at its place stands for in `table`.
  block replaced(const block &letters, const slot_table &table,
                 uint64_t where) const {
    const __m256i replacements = from_slots(table.replacement);
    block out;
    for (int i = 0; i < 2; ++i) {
      out.part[i] = _mm256_blendv_epi8(
          part[i], _mm256_shuffle_epi8(replacements, slots(letters.part[i])),
          bytes_of_bits(uint32_t(where >> (32 * i))));
    }
    return out;
  }

  // Stores the bytes whose bits in `keep` are set, in order, at `to`, at or
  // below the block's own place, and returns the position behind them. Bytes
  // behind them up to the block's own end may be overwritten, none further.
  char *store_kept(char *to, uint64_t keep) const {
    if (keep == ~uint64_t(0)) {
      store(to);
      return to + 64;
    }
    for (int i = 0; i < 2; ++i) {
      to = store_kept16(to, _mm256_castsi256_si128(part[i]),
                        unsigned(keep >> (32 * i)));
      to = store_kept16(to, _mm256_extracti128_si256(part[i], 1),
                        unsigned(keep >> (32 * i + 16)));
    }
    return to;
  }
};

} // namespace avx2
} // namespace
