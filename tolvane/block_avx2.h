// The block for processors with AVX2: two registers of 32 bytes. Included by
// block.h alone, between TOLVANE_AVX2_BEGIN and TOLVANE_AVX2_END; its members
// are what every block offers (see block.h).

namespace {
namespace avx2 {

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

struct block {
  // store_kept gathers the kept bytes in registers.
  static constexpr bool shuffles = true;
  __m256i low;
  __m256i high;

  // The bytes at `p`, which may stand at any address.
  static block load(const char *p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))};
  }

  // Writes the bytes at `to`, which may stand at any address.
  void store(char *to) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), high);
  }

  // Bit i is the high bit of byte i of `l` and `h`.
  static uint64_t bits(__m256i l, __m256i h) {
    return uint64_t(uint32_t(_mm256_movemask_epi8(l))) |
           uint64_t(uint32_t(_mm256_movemask_epi8(h))) << 32;
  }

  uint64_t eq(char c) const {
    const __m256i wanted = _mm256_set1_epi8(c);
    return bits(_mm256_cmpeq_epi8(low, wanted),
                _mm256_cmpeq_epi8(high, wanted));
  }

  // The bytes among `where` that equal `c`.
  uint64_t eq(char c, uint64_t where) const { return eq(c) & where; }

  // Bytes that are NUL, whose value with `case_bit` set is `lower`, or with
  // `with_stop` that equal `stop`.
  template <bool with_stop>
  uint64_t eq_folded_or_nul(char lower, char case_bit, char stop) const {
    const __m256i bit = _mm256_set1_epi8(case_bit);
    const __m256i target = _mm256_set1_epi8(lower);
    const __m256i stops = _mm256_set1_epi8(stop);
    return bits(folded_or_nul<with_stop>(low, bit, target, stops),
                folded_or_nul<with_stop>(high, bit, target, stops));
  }

  // 0xFF at the hits of eq_folded_or_nul: (byte | bit) ^ target is zero at a
  // match, and its unsigned minimum with the byte itself there and at a NUL.
  template <bool with_stop>
  static __m256i folded_or_nul(__m256i bytes, __m256i bit, __m256i target,
                               __m256i stops) {
    __m256i zero_at_hits = _mm256_min_epu8(
        _mm256_xor_si256(_mm256_or_si256(bytes, bit), target), bytes);
    if (with_stop) {
      zero_at_hits =
          _mm256_andnot_si256(_mm256_cmpeq_epi8(bytes, stops), zero_at_hits);
    }
    return _mm256_cmpeq_epi8(zero_at_hits, _mm256_setzero_si256());
  }

  // Space, tab, carriage return and line feed (all, whatever the line feeds).
  uint64_t white(uint64_t /*line_feeds*/) const {
    // Each white byte is the entry of this table at its low nibble; a byte
    // with the high bit set selects zero, which is not white.
    const __m256i table = _mm256_setr_epi8(
        ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1,
        ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1);
    return bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, low), low),
                _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, high), high));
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
    return where & bits(_mm256_cmpeq_epi8(
                            _mm256_shuffle_epi8(letters, slots(low)), low),
                        _mm256_cmpeq_epi8(
                            _mm256_shuffle_epi8(letters, slots(high)), high));
  }

  // This block with each byte of `where` replaced by what the byte of
  // `letters` at its place stands for in `table`.
  block replaced(const block &letters, const slot_table &table,
                 uint64_t where) const {
    const __m256i replacements = from_slots(table.replacement);
    return {_mm256_blendv_epi8(
                low, _mm256_shuffle_epi8(replacements, slots(letters.low)),
                bytes_of_bits(uint32_t(where))),
            _mm256_blendv_epi8(
                high, _mm256_shuffle_epi8(replacements, slots(letters.high)),
                bytes_of_bits(uint32_t(where >> 32)))};
  }

  // Stores the bytes whose bits in `keep` are set, in order, at `to`, at or
  // below the block's own place, and returns the position behind them. Bytes
  // behind them up to the block's own end may be overwritten, none further.
  char *store_kept(char *to, uint64_t keep) const {
    if (keep == ~uint64_t(0)) {
      store(to);
      return to + 64;
    }
    to = store_kept16(to, _mm256_castsi256_si128(low), unsigned(keep));
    to = store_kept16(to, _mm256_extracti128_si256(low, 1),
                      unsigned(keep >> 16));
    to = store_kept16(to, _mm256_castsi256_si128(high), unsigned(keep >> 32));
    return store_kept16(to, _mm256_extracti128_si256(high, 1),
                        unsigned(keep >> 48));
  }
};

} // namespace avx2
} // namespace
