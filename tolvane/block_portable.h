// The block in plain C++, for processors without SSE2 and for builds with
// TOLVANE_PORTABLE: the 64 bytes themselves, and the 32 of the half block.
// They are the blocks of namespace `base` there. Included by block.h alone; its
// members are what every block offers (see block.h).

namespace {
namespace base {

// `size` bytes.
template <int size> struct blocks {
  char bytes[size];

  // The bytes at `p`, which may stand at any address.
  static blocks load(const char *p) {
    blocks b{};
    std::memcpy(b.bytes, p, sizeof b.bytes);
    return b;
  }

  // Writes the bytes at `to`, which may stand at any address.
  void store(char *to) const { std::memcpy(to, bytes, sizeof bytes); }

  uint64_t eq(char c) const {
    uint64_t mask = 0;
    for (int i = 0; i < size; ++i) {
      mask |= uint64_t(bytes[i] == c) << i;
    }
    return mask;
  }

  // Bytes that are NUL or whose value with `case_bit` set is `lower`.
  uint64_t eq_folded_or_nul(char lower, char case_bit) const {
    uint64_t mask = 0;
    for (int i = 0; i < size; ++i) {
      mask |= uint64_t(bytes[i] == '\0' || char(bytes[i] | case_bit) == lower)
              << i;
    }
    return mask;
  }

  // Space, tab, carriage return and line feed.
  uint64_t white() const {
    uint64_t mask = 0;
    for (int i = 0; i < size; ++i) {
      const char c = bytes[i];
      mask |= uint64_t(c == ' ' || c == '\t' || c == '\r' || c == '\n') << i;
    }
    return mask;
  }

  // The bytes among `where` that are letters of `table`.
  uint64_t in_slots(const slot_table &table, uint64_t where) const {
    uint64_t found = 0;
    for (uint64_t rest = where; rest != 0; rest &= rest - 1) {
      const int at = __builtin_ctzll(rest);
      const char c = bytes[at];
      found |= uint64_t(table.letter[slot_table::slot_of(c)] == c) << at;
    }
    return found;
  }

  // This block with each byte of `where` replaced by what the byte of
  // `letters` at its place stands for in `table`.
  blocks replaced(const blocks &letters, const slot_table &table,
                  uint64_t where) const {
    blocks b = *this;
    for (uint64_t rest = where; rest != 0; rest &= rest - 1) {
      const int at = __builtin_ctzll(rest);
      b.bytes[at] = table.replacement[slot_table::slot_of(letters.bytes[at])];
    }
    return b;
  }

  // Stores the bytes whose bits in `keep` are set, in order, at `to`, at or
  // below the block's own place, and returns the position behind them.
  char *store_kept(char *to, uint64_t keep) const {
    return store_kept_runs(to, bytes, keep);
  }
};

using block = blocks<64>;
// The first half of a block, for scans that look no further.
using half_block = blocks<32>;

} // namespace base
} // namespace
