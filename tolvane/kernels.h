// The scans that run over long stretches of text, written once against the
// block layer: the module search's loop and the two stages of value
// pretreatment. This file has no include guard: tolvane.cpp includes it
// inside each namespace that supplies a `block`, `base` and, between
// TOLVANE_AVX2_BEGIN and TOLVANE_AVX2_END, `avx2`, after block.h and
// pretreat.h, and picks a copy at run time. Every scan loads whole blocks,
// so it may read up to 63 bytes behind the NUL that ends its text; each
// writes only below what it has read.

static_assert(scan_padding >= block_size - 1,
              "a block loaded at a text's NUL must end in its padding");

// First byte at or after `p` that is a NUL, whose value with `case_bit` set
// is `lower`, or with `with_stop` that equals `stop`. The text must be
// followed by `scan_padding` bytes: a block starts at the NUL at the latest.
template <bool with_stop>
const char *find_folded_or_nul(const char *p, char lower, char case_bit,
                               char stop) {
  for (;; p += block_size) {
    const block bytes = block::load(p);
    const uint64_t found =
        bytes.eq_folded_or_nul<with_stop>(lower, case_bit, stop);
    if (found != 0) {
      return p + __builtin_ctzll(found);
    }
  }
}

// Stores the bytes of `bytes`, read `left` bytes before the value's end,
// whose bits in `keep` are set at `to`, at or below their place; returns the
// position behind them. Behind the end later entries follow: the block that
// reaches past it goes through a buffer.
inline char *store_block(char *to, const block &bytes, uint64_t keep,
                         ptrdiff_t left) {
  if (left >= block_size) {
    return bytes.store_kept(to, keep);
  }
  char last[block_size];
  const auto count =
      size_t(bytes.store_kept(last, keep & bits_below(left)) - last);
  std::memcpy(to, last, count);
  return to + count;
}

// Moves the text from `read` up to the first `c` at or behind `read` + 64
// (or up to `end`) down to `write`, sets `write` behind it and returns the
// position of that `c` or `end`. The 64 bytes at `read` hold no `c`.
inline const char *pass_without(const char *read, const char *end, char c,
                                char *&write) {
  const char *from = read + block_size;
  const auto *next = static_cast<const char *>(
      from < end ? std::memchr(from, c, size_t(end - from)) : nullptr);
  const char *stop = next != nullptr ? next : end;
  std::memmove(write, read, size_t(stop - read));
  write += stop - read;
  return stop;
}

// Joins the lines of [line_feed, end), where `line_feed` is the first one:
// each line feed goes with the white space behind it. Returns the new end,
// where it has written a NUL.
inline char *join_lines(char *line_feed, char *end) {
  char *write = line_feed;
  uint64_t carry = 0;
  for (const char *read = line_feed; read < end; read += block_size) {
    const block bytes = block::load(read);
    const ptrdiff_t left = end - read;
    const uint64_t line_feeds = bytes.eq('\n');
    if (carry == 0 && line_feeds == 0 && left >= block_size) {
      if (!block::shuffles) {
        // A block that cannot gather in registers is no faster than the C
        // library: the text up to the next line feed is searched and moved
        // at once, and the blocks go on from that line feed (the loop's
        // step brings `read` there).
        read = pass_without(read, end, '\n', write) - block_size;
        continue;
      }
      bytes.store(write);
      write += block_size;
      continue;
    }
    const uint64_t in_value = bits_below(left);
    write = store_block(
        write, bytes,
        ~joined_away(bytes.white() & in_value, line_feeds & in_value, carry),
        left);
  }
  *write = '\0';
  return write;
}

// Converts the escape sequences of [backslash, end), where `backslash` is
// the first one and the byte before it is no backslash. Returns the new end,
// where it has written a NUL.
inline char *convert_escapes(char *backslash, char *end) {
  char *write = backslash;
  escape_state state;
  for (const char *read = backslash; read < end; read += block_size) {
    block bytes = block::load(read);
    const ptrdiff_t left = end - read;
    uint64_t backslashes = bytes.eq('\\');
    if (state.letter_carry == 0 && backslashes == 0) {
      // The byte before the next backslash is none.
      state.behind_backslash = 0;
      if (left >= block_size) {
        if (!block::shuffles) {
          read = pass_without(read, end, '\\', write) - block_size;
          continue;
        }
        bytes.store(write);
        write += block_size;
        continue;
      }
    }
    backslashes &= bits_below(left);
    // The byte behind each byte of the block; a letter must stand before
    // the end.
    const block next = block::load(read + 1);
    const uint64_t sequences =
        next.in_slots(escape_slots, backslashes) & bits_below(left - 1);
    const uint64_t zeros = sequences & next.eq(ori_strs[nul_row][1]);
    uint64_t removed = 0;
    uint64_t converted = 0;
    state.decide(backslashes, sequences, zeros, removed, converted);
    if (converted != 0) {
      bytes = bytes.replaced(next, escape_slots, converted);
    }
    write = store_block(write, bytes, ~removed, left);
  }
  *write = '\0';
  return write;
}
