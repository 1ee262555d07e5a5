// The block for 64-bit Arm processors, which all have NEON: four registers of
// 16 bytes, and the half block, two; the blocks of namespace `base` in
// aarch64 builds, with the members of every block (block.h). NEON has no
// mask of the bytes' high bits: the masks are summed from weighted bytes by
// pairwise additions. Its table lookup gives the slot lookups and gathers the
// kept bytes in registers.

namespace {
namespace base {

namespace neon {

// For each mask of 8 bytes, the lookup that gathers the bytes whose bits are
// set, in order, at the start.
struct gather_table {
  uint8_t lookup[256][8] = {};
  constexpr gather_table() {
    for (int mask = 0; mask < 256; ++mask) {
      int kept = 0;
      for (int i = 0; i < 8; ++i) {
        if ((mask >> i & 1) != 0) {
          lookup[mask][kept++] = uint8_t(i);
        }
      }
    }
  }
};
constexpr gather_table gather;

// Stores the bytes of `bytes` whose bits in `keep` (8) are set, in order, at
// `to` and returns the position behind them. Writes 8 bytes from `to`.
inline char *store_kept8(char *to, uint8x8_t bytes, unsigned keep) {
  vst1_u8(reinterpret_cast<uint8_t *>(to),
          vtbl1_u8(bytes, vld1_u8(gather.lookup[keep])));
  return to + __builtin_popcount(keep);
}

// Byte i holds bit i % 8 alone: a compare's 0xFF bytes masked with it sum to
// a mask's bytes.
inline uint8x16_t bit_weights() {
  static constexpr uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                          1, 2, 4, 8, 16, 32, 64, 128};
  return vld1q_u8(weights);
}

inline uint8x16_t splat(char c) { return vdupq_n_u8(static_cast<uint8_t>(c)); }

} // namespace neon

// The operations of block_registers.h on NEON's registers of 16 bytes.
struct registers {
  using reg = uint8x16_t;
  static constexpr int width = 16;
  static reg load(const char *p) {
    return vld1q_u8(reinterpret_cast<const uint8_t *>(p));
  }
  static void store(char *to, reg r) {
    vst1q_u8(reinterpret_cast<uint8_t *>(to), r);
  }
  static reg splat(char c) { return neon::splat(c); }
  static reg eq(reg a, reg b) { return vceqq_u8(a, b); }
  static reg min_u8(reg a, reg b) { return vminq_u8(a, b); }
  static reg bit_or(reg a, reg b) { return vorrq_u8(a, b); }
  static reg bit_xor(reg a, reg b) { return veorq_u8(a, b); }
  static reg bit_andnot(reg a, reg b) { return vbicq_u8(b, a); }
  static bool any_zero(reg r) { return vminvq_u8(r) == 0; }

  // Each pairwise addition halves the bytes that carry the mask, whose
  // weighted bits never collide.
  template <int parts> static uint64_t bits(const reg (&hits)[parts]) {
    static_assert(parts == 2 || parts == 4, "a block or a half block");
    const uint8x16_t weights = neon::bit_weights();
    uint8x16_t weighted[parts];
    for (int i = 0; i < parts; ++i) {
      weighted[i] = vandq_u8(hits[i], weights);
    }
    if constexpr (parts == 4) {
      const uint8x16_t sum = vpaddq_u8(vpaddq_u8(weighted[0], weighted[1]),
                                       vpaddq_u8(weighted[2], weighted[3]));
      return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sum, sum)), 0);
    } else {
      uint8x16_t sum = vpaddq_u8(weighted[0], weighted[1]);
      sum = vpaddq_u8(sum, sum);
      return vgetq_lane_u32(vreinterpretq_u32_u8(vpaddq_u8(sum, sum)), 0);
    }
  }
};

#include "tolvane/block_registers.h"

template <int parts> struct blocks : register_block<blocks<parts>, parts> {
  using register_block<blocks, parts>::part;
  static constexpr ptrdiff_t size = register_block<blocks, parts>::size;
  // store_kept gathers the kept bytes in registers.
  static constexpr bool shuffles = true;

  // Space, tab, carriage return and line feed (all, whatever the line feeds).
  uint64_t white(uint64_t /*line_feeds*/) const {
    // Each white byte is the entry of this table at its low nibble. The other
    // entries are NUL, whose own nibble's entry is ' ', so no byte matches
    // them.
    static constexpr uint8_t entries[16] = {' ', 0,    0,    0, 0, 0,    0, 0,
                                            0,   '\t', '\n', 0, 0, '\r', 0, 0};
    const uint8x16_t table = vld1q_u8(entries);
    const uint8x16_t nibble = vdupq_n_u8(15);
    uint8x16_t hits[parts];
    for (int i = 0; i < parts; ++i) {
      hits[i] = vceqq_u8(vqtbl1q_u8(table, vandq_u8(part[i], nibble)), part[i]);
    }
    return registers::bits(hits);
  }

  // The slot of each byte in a slot_table.
  static uint8x16_t slots(uint8x16_t bytes) {
    return vandq_u8(vshrq_n_u8(bytes, 1), vdupq_n_u8(15));
  }

  // A slot_table row in a register.
  static uint8x16_t from_slots(const char (&entries)[16]) {
    return vld1q_u8(reinterpret_cast<const uint8_t *>(entries));
  }

  // The bytes among `where` that are letters of `table`.
  uint64_t in_slots(const slot_table &table, uint64_t where) const {
    const uint8x16_t letters = from_slots(table.letter);
    uint8x16_t hits[parts];
    for (int i = 0; i < parts; ++i) {
      hits[i] = vceqq_u8(vqtbl1q_u8(letters, slots(part[i])), part[i]);
    }
    return where & registers::bits(hits);
  }

  // Byte i of part `i` is 0xFF where bit 16 * i + j of `mask` is set.
  static uint8x16_t bytes_of_bits(uint64_t mask, int i) {
    // Bytes 2i and 2i + 1 of the mask, each spread over 8 bytes.
    const uint8_t low = uint8_t(2 * i);
    const uint8_t high = uint8_t(2 * i + 1);
    const uint8_t spread[16] = {low,  low,  low,  low,  low,  low,  low,  low,
                                high, high, high, high, high, high, high, high};
    const uint8x16_t bytes =
        vqtbl1q_u8(vreinterpretq_u8_u64(vdupq_n_u64(mask)), vld1q_u8(spread));
    return vtstq_u8(bytes, neon::bit_weights());
  }

  // This block with each byte of `where` replaced by what the byte of
  // `letters` at its place stands for in `table`.
  blocks replaced(const blocks &letters, const slot_table &table,
                  uint64_t where) const {
    const uint8x16_t replacements = from_slots(table.replacement);
    blocks out;
    for (int i = 0; i < parts; ++i) {
      out.part[i] =
          vbslq_u8(bytes_of_bits(where, i),
                   vqtbl1q_u8(replacements, slots(letters.part[i])), part[i]);
    }
    return out;
  }

  // Stores the bytes whose bits in `keep` are set, in order, at `to`, at or
  // below the block's own place, and returns the position behind them. Bytes
  // behind them up to the block's own end may be overwritten, none further.
  char *store_kept(char *to, uint64_t keep) const {
    if (keep == bits_below(size)) {
      this->store(to);
      return to + size;
    }
    for (int i = 0; i < parts; ++i) {
      const auto keep16 = unsigned(keep >> (16 * i));
      to = neon::store_kept8(to, vget_low_u8(part[i]), keep16 & 0xFF);
      to = neon::store_kept8(to, vget_high_u8(part[i]), keep16 >> 8 & 0xFF);
    }
    return to;
  }
};

using block = blocks<4>;
// The first half of a block, for scans that look no further.
using half_block = blocks<2>;

} // namespace base
} // namespace
