// The block in plain C++, for processors without a block of their own and
// for builds with TOLVANE_PORTABLE: the 64 bytes where they stand, and the 32
// of the half block, compared eight at a time in words of 64 bits; the blocks
// of namespace `base` there, with the members of every block (block.h). Each
// mask reads the bytes, so a block's masks
// are asked for before anything is written over them, as every scan does.

namespace {
namespace base {

// Word arithmetic over the 8 bytes of a uint64_t, byte 0 the lowest.
namespace words {

constexpr uint64_t ones = 0x0101010101010101ULL;
constexpr uint64_t low_bits = 0x7F7F7F7F7F7F7F7FULL;

// The 8 bytes at `p`.
inline uint64_t load(const char *p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The high bit of each byte of `word` that is zero, and no other bit; no
// carry crosses from a byte to the next.
constexpr uint64_t zero_bytes(uint64_t word) {
  return ~(((word & low_bits) + low_bits) | word | low_bits);
}

// Bit i is the high bit of byte i of `high_bits`, which holds no other.
constexpr uint64_t gather(uint64_t high_bits) {
  return ((high_bits >> 7) * 0x0102040810204080ULL) >> 56;
}

} // namespace words

// `count` bytes, where they stand.
template <int count> struct blocks : in_place_lookups {
  static constexpr ptrdiff_t size = count;
  // No compressed store: the kernels move runs of kept text.
  static constexpr bool shuffles = false;
  // Each mask counts the block's words one by one.
  static constexpr bool masks_in_registers = false;

  // The bytes at `p`, which may stand at any address.
  static blocks load(const char *p) { return {in_place_lookups{p}}; }

  // Writes the bytes at `to`, which may stand at any address.
  void store(char *to) const { std::memmove(to, bytes, size); }

  // The mask of the bytes at which `zero_at_hits`, given each word of the
  // block, has a zero byte.
  template <typename Hits> uint64_t mask(Hits zero_at_hits) const {
    uint64_t found = 0;
    for (ptrdiff_t i = 0; i < size / 8; ++i) {
      const uint64_t word = words::load(bytes + 8 * i);
      // Most words hold no hit: they are not gathered.
      if (const uint64_t high_bits = words::zero_bytes(zero_at_hits(word))) {
        found |= words::gather(high_bits) << (8 * i);
      }
    }
    return found;
  }

  uint64_t eq(char c) const {
    const uint64_t wanted = words::ones * static_cast<unsigned char>(c);
    return mask([&](uint64_t word) { return word ^ wanted; });
  }

  // The bytes among `where` that equal `c`, looked at one by one.
  uint64_t eq(char c, uint64_t where) const {
    uint64_t found = 0;
    for (uint64_t rest = where; rest != 0; rest &= rest - 1) {
      const int at = __builtin_ctzll(rest);
      found |= uint64_t(bytes[at] == c) << at;
    }
    return found;
  }

  // Bytes that are NUL, whose value with `case_bit` set is `lower`, or with
  // `with_stop` that equal `stop`.
  template <bool with_stop>
  uint64_t eq_folded_or_nul(char lower, char case_bit, char stop) const {
    const uint64_t bit = words::ones * static_cast<unsigned char>(case_bit);
    const uint64_t target = words::ones * static_cast<unsigned char>(lower);
    const uint64_t stops = words::ones * static_cast<unsigned char>(stop);
    uint64_t found = 0;
    for (ptrdiff_t i = 0; i < size / 8; ++i) {
      const uint64_t word = words::load(bytes + 8 * i);
      uint64_t high_bits =
          words::zero_bytes(word) | words::zero_bytes((word | bit) ^ target);
      if (with_stop) {
        high_bits |= words::zero_bytes(word ^ stops);
      }
      found |= words::gather(high_bits) << (8 * i);
    }
    return found;
  }

  // Space, tab, carriage return and line feed: only the runs that begin at
  // the block's start or behind a line feed of `line_feeds`, as the words
  // without one cost more here than joining gains from knowing them.
  uint64_t white(uint64_t line_feeds) const {
    uint64_t found = 0;
    bool reached = true; // by a run from the word before
    for (ptrdiff_t i = 0; i < size / 8; ++i) {
      if (!reached && (line_feeds >> (8 * i) & 0xFF) == 0) {
        continue;
      }
      const uint64_t word = words::load(bytes + 8 * i);
      const auto is = [&](char c) {
        return words::zero_bytes(word ^
                                 (words::ones * static_cast<unsigned char>(c)));
      };
      const uint64_t white_bytes =
          words::gather(is(' ') | is('\t') | is('\r') | is('\n'));
      found |= white_bytes << (8 * i);
      reached = (white_bytes >> 7) != 0;
    }
    return found;
  }
};

using block = blocks<64>;
// The first half of a block, for scans that look no further.
using half_block = blocks<32>;

} // namespace base
} // namespace
