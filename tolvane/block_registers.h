// The skeleton of a block held in several vector registers, written once for
// every instruction set that has them: loading, storing, the masks of
// comparisons and of the search for a folded byte. An instruction set
// supplies `registers` (the type `reg` of `width` bytes and the few
// operations below on it) and includes this file inside its own namespace,
// where its target options hold, so that the skeleton is compiled for it; it
// has no include guard for that reason, and needs block.h before it.
//
// registers::load and store take any address; eq gives 0xFF at equal bytes;
// min_u8, bit_or, bit_xor and bit_andnot (the first operand's complement and
// the second) act on each byte; bits<parts> gives bit i of a mask for byte i
// of `parts` registers of compare results (each byte 0 or 0xFF); any_zero is
// true when a byte of a register is 0. A block builds on the skeleton as
// register_block<Block, parts>, so that load gives that block.

template <typename Block, int parts> struct register_block {
  static constexpr ptrdiff_t size = ptrdiff_t{registers::width} * parts;
  // Each mask is a few instructions on the registers.
  static constexpr bool masks_in_registers = true;
  using reg = registers::reg;
  reg part[parts];

  // The bytes at `p`, which may stand at any address, as the block `Block`
  // that builds on this skeleton.
  static Block load(const char *p) {
    Block b;
    for (int i = 0; i < parts; ++i) {
      b.part[i] = registers::load(p + ptrdiff_t{registers::width} * i);
    }
    return b;
  }

  // Writes the bytes at `to`, which may stand at any address.
  void store(char *to) const {
    for (int i = 0; i < parts; ++i) {
      registers::store(to + ptrdiff_t{registers::width} * i, part[i]);
    }
  }

  uint64_t eq(char c) const {
    const reg wanted = registers::splat(c);
    reg hits[parts];
    for (int i = 0; i < parts; ++i) {
      hits[i] = registers::eq(part[i], wanted);
    }
    return registers::bits(hits);
  }

  // The bytes among `where` that equal `c`.
  uint64_t eq(char c, uint64_t where) const { return eq(c) & where; }

  // Bytes that are NUL, whose value with `case_bit` set is `lower`, or with
  // `with_stop` that equal `stop`.
  template <bool with_stop>
  uint64_t eq_folded_or_nul(char lower, char case_bit, char stop) const {
    // (byte | case_bit) ^ lower is zero at a match, and its unsigned minimum
    // with the byte itself there and at a NUL. Most blocks hold no hit: one
    // test of all registers comes before the mask.
    const reg bit = registers::splat(case_bit);
    const reg target = registers::splat(lower);
    const reg stops = with_stop ? registers::splat(stop) : reg{};
    reg zero_at_hits[parts];
    for (int i = 0; i < parts; ++i) {
      zero_at_hits[i] = registers::min_u8(
          registers::bit_xor(registers::bit_or(part[i], bit), target), part[i]);
      if (with_stop) {
        zero_at_hits[i] = registers::bit_andnot(registers::eq(part[i], stops),
                                                zero_at_hits[i]);
      }
    }
    reg any = zero_at_hits[0];
    for (int i = 1; i < parts; ++i) {
      any = registers::min_u8(any, zero_at_hits[i]);
    }
    if (!registers::any_zero(any)) {
      return 0;
    }
    const reg zero = registers::splat('\0');
    reg hits[parts];
    for (int i = 0; i < parts; ++i) {
      hits[i] = registers::eq(zero_at_hits[i], zero);
    }
    return registers::bits(hits);
  }
};
