// The block for processors with AVX-512 (BW and VBMI2): one register of 64
// bytes, whose comparisons give the masks directly and whose byte compress
// gathers the kept bytes. Its members are those of every block (block.h); it
// is compiled between TOLVANE_AVX512_BEGIN and TOLVANE_AVX512_END and runs
// only where kernels_of_this_processor() chooses the kernels of namespace
// `avx512`.

namespace {
namespace avx512 {

struct block {
  static constexpr ptrdiff_t size = 64;
  // A mask is one comparison.
  static constexpr bool masks_in_registers = true;
  // store_kept gathers the kept bytes in the register.
  static constexpr bool shuffles = true;
  __m512i bytes;

  // The bytes at `p`, which may stand at any address.
  static block load(const char *p) { return {_mm512_loadu_si512(p)}; }

  // Writes the bytes at `to`, which may stand at any address.
  void store(char *to) const { _mm512_storeu_si512(to, bytes); }

  uint64_t eq(char c) const {
    return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(c));
  }

  // The bytes among `where` that equal `c`.
  uint64_t eq(char c, uint64_t where) const {
    return _mm512_mask_cmpeq_epi8_mask(where, bytes, _mm512_set1_epi8(c));
  }

  // Bytes that are NUL, whose value with `case_bit` set is `lower`, or with
  // `with_stop` that equal `stop`.
  template <bool with_stop>
  uint64_t eq_folded_or_nul(char lower, char case_bit, char stop) const {
    uint64_t hits = _mm512_cmpeq_epi8_mask(
                        _mm512_or_si512(bytes, _mm512_set1_epi8(case_bit)),
                        _mm512_set1_epi8(lower)) |
                    _mm512_testn_epi8_mask(bytes, bytes);
    if (with_stop) {
      hits |= eq(stop);
    }
    return hits;
  }

  // The table's 16 bytes in each lane of 16, for byte shuffles.
  static __m512i lanes(const char (&entries)[16]) {
    // The masked form, with every lane set: the plain one draws a false
    // warning from GCC 12's headers.
    return _mm512_maskz_broadcast_i32x4(
        __mmask16(0xFFFF),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries)));
  }

  // Space, tab, carriage return and line feed (all, whatever the line feeds).
  uint64_t white(uint64_t /*line_feeds*/) const {
    // Each white byte is the entry of this table at its low nibble; a byte
    // with the high bit set selects zero, which is not white.
    static constexpr char table[16] = {' ', -1,   -1,   -1, -1, -1,   -1, -1,
                                       -1,  '\t', '\n', -1, -1, '\r', -1, -1};
    return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(lanes(table), bytes),
                                  bytes);
  }

  // The slot of each byte in a slot_table.
  static __m512i slots(__m512i b) {
    return _mm512_and_si512(_mm512_srli_epi16(b, 1), _mm512_set1_epi8(15));
  }

  // The bytes among `where` that are letters of `table`.
  uint64_t in_slots(const slot_table &table, uint64_t where) const {
    return _mm512_mask_cmpeq_epi8_mask(
        where, _mm512_shuffle_epi8(lanes(table.letter), slots(bytes)), bytes);
  }

  // This block with each byte of `where` replaced by what the byte of
  // `letters` at its place stands for in `table`.
  block replaced(const block &letters, const slot_table &table,
                 uint64_t where) const {
    return {_mm512_mask_shuffle_epi8(bytes, where, lanes(table.replacement),
                                     slots(letters.bytes))};
  }

  // Stores the bytes whose bits in `keep` are set, in order, at `to`, at or
  // below the block's own place, and returns the position behind them. Bytes
  // behind them up to the block's own end may be overwritten, none further.
  char *store_kept(char *to, uint64_t keep) const {
    // The compress into a register and a whole store: the compress straight
    // to memory is far slower on some processors.
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(keep, bytes));
    return to + __builtin_popcountll(keep);
  }
};

} // namespace avx512
} // namespace
