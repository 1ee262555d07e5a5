// The scans that run over long stretches of text, written once against the
// block layer: the module search's loops, the search for a body's '}', the
// entry walk's pass over lines, and the two stages of value pretreatment,
// gathered in `kernels`, their table.
// Every scan loads whole blocks, so it may read up to 63 bytes behind the NUL
// that ends its text; each writes only below what it has read. This file has
// no include guard: scan.h includes it inside each namespace that
// supplies a `block`, so that it is compiled for that block's instruction set.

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

// First byte at or after `p` that is a NUL, or whose value with `case_bit`
// set is `lower` while the byte `distance` (at least 1) behind it, with
// `last_bit` set, is `last`: a name's first and last bytes, so that lines
// which only begin like the name are passed inside the loop. Stops at the
// first block whose second load would begin behind `end`, a NUL followed by
// `scan_padding` bytes, and returns where it stopped; no earlier byte is a
// hit. `p` must not stand behind `end`.
inline const char *find_folded_pair_or_nul(const char *p, const char *end,
                                           size_t distance, char lower,
                                           char case_bit, char last,
                                           char last_bit) {
  // The first byte is rare: most blocks need no second load, and two are
  // tested at once while the text has room for both.
  const auto pair_in = [&](const block &head, const char *at) {
    const uint64_t heads = head.eq_folded_or_nul<false>(lower, case_bit, '\0');
    if (heads == 0) {
      return uint64_t{0};
    }
    const uint64_t tails = block::load(at + distance)
                               .eq_folded_or_nul<false>(last, last_bit, '\0');
    return heads & (tails | head.eq('\0'));
  };
  for (; size_t(end - p) >= distance + block_size; p += 2 * block_size) {
    const block first = block::load(p);
    const block second = block::load(p + block_size);
    if ((first.eq_folded_or_nul<false>(lower, case_bit, '\0') |
         second.eq_folded_or_nul<false>(lower, case_bit, '\0')) == 0) {
      continue;
    }
    if (const uint64_t found = pair_in(first, p)) {
      return p + __builtin_ctzll(found);
    }
    if (const uint64_t found = pair_in(second, p + block_size)) {
      return p + block_size + __builtin_ctzll(found);
    }
  }
  for (; size_t(end - p) >= distance; p += block_size) {
    if (const uint64_t found = pair_in(block::load(p), p)) {
      return p + __builtin_ctzll(found);
    }
  }
  return p;
}

// The first byte at or after `p` that is a '}', a NUL, a double quote or
// whose value with `case_bit` set is `lower`, where the walk's first search
// for its key stops, found while loading passes the body's bytes anyway; and
// the first '}' or NUL from there. The text must be followed by
// `scan_padding` bytes.
inline candidate_and_close find_candidate_and_close(const char *p, char lower,
                                                    char case_bit) {
  for (;; p += block_size) {
    const block bytes = block::load(p);
    const uint64_t hits =
        bytes.eq_folded_or_nul<true>(lower, case_bit, '"') | bytes.eq('}');
    if (hits != 0) {
      p += __builtin_ctzll(hits);
      return {p, find_folded_or_nul<false>(p, '}', '\0', '\0')};
    }
  }
}

// The first double quote at or after `p` that a ';' follows, of which one
// must stand ahead, with the first line feed and the first backslash of the
// blocks on the way in `marks`, where it holds none yet: the search for a
// quoted value's end notes what pretreatment would search for next. Marks
// behind the returned quote are the caller's to drop.
inline char *find_closing_pair_noting(char *p, value_marks &marks) {
  for (;; p += block_size) {
    const block bytes = block::load(p);
    if (marks.line_feed == nullptr) {
      if (const uint64_t line_feeds = bytes.eq('\n')) {
        marks.line_feed = p + __builtin_ctzll(line_feeds);
      }
    }
    if (marks.backslash == nullptr) {
      if (const uint64_t backslashes = bytes.eq('\\')) {
        marks.backslash = p + __builtin_ctzll(backslashes);
      }
    }
    for (uint64_t quotes = bytes.eq('"'); quotes != 0; quotes &= quotes - 1) {
      char *quote = p + __builtin_ctzll(quotes);
      if (quote[1] == ';') {
        return quote;
      }
    }
  }
}

// Where a borrow runs from each bit of `from` to the next bit of `stops`,
// the difference flips both and every bit between: the bits from each start
// up to its stop. `borrow` brings in a run from the block before and takes
// one on to the next block.
inline uint64_t runs_to_stops(uint64_t from, uint64_t stops, uint64_t &borrow) {
  uint64_t less_from = 0;
  uint64_t difference = 0;
  const bool first = __builtin_sub_overflow(stops, from, &less_from);
  const bool second = __builtin_sub_overflow(less_from, borrow, &difference);
  borrow = uint64_t(first || second);
  return difference ^ stops;
}

// The bytes among `first_bytes` (those that match the key's first) of the
// block `bytes`, read at `at`, with its `line_feeds`, that may begin an entry
// with the key `key`: they stand behind white space, as an entry does behind
// the line feed before it (`white_in`: the byte before the block is white),
// the key's last byte stands `key.distance` behind them, and the bytes from
// there are the whole key in either letter case, followed by '=' or a blank.
inline uint64_t entries_with_key(const block &bytes, const char *at,
                                 uint64_t first_bytes, uint64_t line_feeds,
                                 uint64_t white_in, const name_probe &key) {
  uint64_t found = first_bytes & ((bytes.white(line_feeds) << 1) | white_in);
  found &= block::load(at + key.distance)
               .eq_folded_or_nul<false>(key.last, key.last_bit, '\0');
  for (uint64_t rest = found; rest != 0; rest &= rest - 1) {
    const char *begin = at + __builtin_ctzll(rest);
    if (!ascii_prefix_eq(begin, key.text, key.length) ||
        !(begin[key.length] == '=' || is_blank(begin[key.length]))) {
      found &= ~(rest & -rest);
    }
  }
  return found;
}

// The start of the first line at or behind `entry` that the entry walk must
// look at, all lines before it being ones that it passes: `entry` is the
// first byte of a line that is no white space, whose entry has not the key.
// A line is passed when its line feed stands before `limit` (the body's last
// ';'), no byte of it behind white space may begin the key (`key`), and a
// closing pair '";' stands on the line behind the first double quote behind
// its first '=', if any: then it holds no entry with the key, none whose
// value runs on behind it, and its ';' is not the body's last. Lines without
// '=' pass too, as the walk passes them, but a block without '=' ends the
// pass: its lines are passed faster by the walk's search for the next '='.
// `end` is the body's NUL, followed by `scan_padding` bytes, and lies behind
// `entry` and `limit`.
inline char *pass_lines(char *entry, const char *limit, const char *end,
                        const name_probe &key) {
  // Per line, the bytes from its start up to its first '=' or line feed,
  // from that '=' up to the first double quote or line feed, and from behind
  // that quote up to the first closing pair or line feed (see runs_to_stops).
  uint64_t to_equals_borrow = 0;
  uint64_t to_quote_borrow = 0;
  uint64_t to_pair_borrow = 0;
  // What the last byte of a block hands to bit 0 of the next: a line starts,
  // a byte behind white space, a byte behind the quote that opens a value.
  uint64_t line_starts_in = 1; // the entry
  uint64_t white_in = 0;       // the entry's own first byte is known
  uint64_t opened_in = 0;
  char *line = entry; // the start of the line that the block begins in
  for (char *at = entry;; at += block_size) {
    if (at >= end || size_t(end - at) < key.distance) {
      return line;
    }
    const block bytes = block::load(at);
    const uint64_t line_feeds = bytes.eq('\n');
    const uint64_t starts = (line_feeds << 1) | line_starts_in;
    const uint64_t equals = bytes.eq('=');
    if (equals == 0) {
      // Lines without '=': the walk goes to the next '=' in one search.
      return line;
    }
    const uint64_t quotes = bytes.eq('"');
    // A quote at the block's end pairs with the next block's first byte.
    const uint64_t pairs = quotes & ((bytes.eq(';') >> 1) |
                                     (uint64_t(at[block_size] == ';') << 63));
    const uint64_t to_equals =
        runs_to_stops(starts, equals | line_feeds, to_equals_borrow);
    const uint64_t to_quote =
        runs_to_stops(to_equals & equals, quotes | line_feeds, to_quote_borrow);
    const uint64_t opened = to_quote & quotes;
    const uint64_t to_pair = runs_to_stops((opened << 1) | opened_in,
                                           pairs | line_feeds, to_pair_borrow);
    uint64_t may_begin_key =
        bytes.eq_folded_or_nul<false>(key.lower, key.case_bit, '\0');
    if (may_begin_key != 0) {
      may_begin_key =
          entries_with_key(bytes, at, may_begin_key, line_feeds, white_in, key);
    }
    const ptrdiff_t before_limit = limit - at;
    const uint64_t too_late = before_limit <= 0 ? line_feeds
                              : before_limit < 64
                                  ? line_feeds & ~bits_below(before_limit)
                                  : 0;
    const uint64_t stops = (to_pair & line_feeds) | may_begin_key | too_late;
    if (stops != 0) {
      const uint64_t stop_line_starts =
          starts & bits_below(__builtin_ctzll(stops) + 1);
      return stop_line_starts != 0
                 ? at + (63 - __builtin_clzll(stop_line_starts))
                 : line;
    }
    if (starts != 0) {
      line = at + (63 - __builtin_clzll(starts));
    }
    line_starts_in = line_feeds >> 63;
    white_in = uint64_t(is_white(at[block_size - 1]));
    opened_in = opened >> 63;
  }
}

// What value pretreatment decides for a block of 64 bytes from its masks,
// the same for every block: which bytes line joining removes (joined_away),
// which the escape pass removes or converts (escape_state), and the escape
// table as the block layer looks it up (escape_slots).

using tolvane_format::escape_rows;
constexpr int nul_row = escape_rows - 1;

// The letters of the table, each with the byte it stands for, for the block
// layer's lookups.
constexpr slot_table make_escape_slots() {
  char letters[escape_rows] = {};
  char bytes[escape_rows] = {};
  for (int row = 0; row < escape_rows; ++row) {
    letters[row] = tolvane_format::escape_table[row].letter;
    bytes[row] = tolvane_format::escape_table[row].byte;
  }
  return {letters, bytes, escape_rows};
}
constexpr slot_table escape_slots = make_escape_slots();
static_assert(escape_slots.distinct,
              "two letters of the escape table share a slot");

// The bytes of a block of 64 that joining removes, from the masks of its
// white space and of its line feeds. Adding the line feeds to the white space
// carries from each line feed to the end of its run of white space, clearing
// the run's bits from there; `carry` brings in a run that is being removed
// from the block before and takes one on to the next block.
inline uint64_t joined_away(uint64_t white, uint64_t line_feeds,
                            uint64_t &carry) {
  const uint64_t partial = white + line_feeds;
  const uint64_t sum = partial + carry;
  carry = uint64_t(partial < white) | uint64_t(sum < partial);
  return line_feeds | (white & ~sum);
}

// The escape pass over the joined text, a block of 64 bytes at a time. Each
// sequence is decided where it stands, as the rows' edits never change which
// bytes a later row sees before a sequence; only the first converted "\0"
// counts, and the rows before it still apply to the text behind it.
struct escape_state {
  uint64_t behind_backslash = 0; // bit 0: the byte before the block is one
  uint64_t letter_carry = 0; // bit 0: the block begins with a converted letter
  bool nul_converted = false;
  // The backslash of the converted "\0" when it stands in the block decided
  // last, else 0.
  uint64_t nul_here = 0;

  // From the masks of the block's backslashes, of those followed by a letter
  // of the table and of those among them that begin a "\0", sets `removed`
  // to the bytes that go and `converted` to the backslashes that become the
  // byte their sequence stands for (their letters go).
  void decide(uint64_t backslashes, uint64_t sequences, uint64_t zeros,
              uint64_t &removed, uint64_t &converted) {
    const uint64_t after_backslash = backslashes << 1 | behind_backslash;
    nul_here = 0;
    if (zeros != 0) {
      if (nul_converted) {
        sequences &= ~zeros;
      } else if (const uint64_t unescaped = zeros & ~after_backslash) {
        nul_here = unescaped & (~unescaped + 1);
        sequences &= ~(zeros & ~(nul_here | (nul_here - 1)));
        nul_converted = true;
      }
    }
    // An escaped sequence loses only its own backslash.
    const uint64_t escaped = sequences & after_backslash;
    converted = sequences & ~escaped;
    removed = escaped | converted << 1 | letter_carry;
    letter_carry = converted >> 63;
    behind_backslash = backslashes >> 63;
  }
};

// Moves the `count` bytes at `from` down to `to` (`to` <= `from`); returns
// the position behind them at `to`. With 16 bytes between the two, one copy
// of 16 reaches no byte at or behind `from`: what it leaves behind the moved
// bytes lies below `from`, read already, and is overwritten by the next move
// or left behind the value's new end.
inline char *move_down(char *to, const char *from, size_t count) {
  if (count <= 16 && from - to >= 16) {
    std::memcpy(to, from, 16);
  } else if (count <= 16) {
    for (size_t i = 0; i < count; ++i) {
      to[i] = from[i];
    }
  } else {
    std::memmove(to, from, count);
  }
  return to + count;
}

// The text that a kernel keeps, written as it goes, for a block that gathers
// its kept bytes in registers: each block's are stored at once. A kernel
// hands over every block it reads, in order (drop, or pass for one that
// keeps all its bytes), `Block` being its block.
template <typename Block> class stored_blocks {
public:
  // Text kept from `from` on goes to `from`.
  explicit stored_blocks(char *from) : write_(from) {}
  // Text kept from here on goes to `write`; none is pending.
  stored_blocks(char *write, const char * /*pending*/) : write_(write) {}

  // Every block's bytes are stored: none is taken one at a time.
  static constexpr bool one_at_a_time = false;

  // Where the first byte of the block at `read`, about to be handed over,
  // is kept: every block before it is stored.
  char *kept_at(const char * /*read*/) const { return write_; }

  // Keeps the bytes of `bytes`, read `left` bytes before the value's end at
  // `read`, whose bits in `dropped` are clear.
  void drop(const char * /*read*/, const Block &bytes, uint64_t dropped,
            ptrdiff_t left) {
    if (left >= block_size) {
      write_ = bytes.store_kept(write_, ~dropped);
      return;
    }
    // Behind the end later entries follow: this block goes through a buffer.
    char last[block_size];
    const auto count =
        size_t(bytes.store_kept(last, ~dropped & bits_below(left)) - last);
    std::memcpy(write_, last, count);
    write_ += count;
  }

  // Keeps the whole of `bytes`, read at `read`, with at least a block of the
  // value left, and all from there up to the first `c` behind it that the
  // kernel must see; returns where the kernel reads next, that `c`, the
  // next block or `end`.
  char *pass(char *read, const Block &bytes, char * /*end*/, char /*c*/) {
    bytes.store(write_);
    write_ += block_size;
    return read + block_size;
  }

  // Where the kernel reads next behind the block at `read`, handed over
  // whole (drop), when nothing of it reaches into the next block and it held
  // `stops` of the bytes the kernel looks for: the next block, as every
  // block's bytes are stored.
  char *next_after(char *read, char * /*end*/, char /*c*/,
                   uint64_t /*stops*/) const {
    return read + block_size;
  }

  // Every block's bytes are stored: no run is removed alone (see
  // moved_runs::join_alone and convert_alone).
  static char *join_alone(char * /*line_feed*/, char * /*end*/) {
    return nullptr;
  }
  static char *convert_alone(char * /*backslash*/, char * /*end*/) {
    return nullptr;
  }

  // `bytes`, read at `read`, with each byte of `where` replaced by what the
  // byte of `letters` at its place stands for in `table`: kept from then on.
  Block replaced(const Block &bytes, const Block &letters,
                 const slot_table &table, uint64_t where) const {
    return bytes.replaced(letters, table, where);
  }

  // Writes the NUL behind the kept text, the value's end `end` read, and
  // returns its position.
  char *finish(const char * /*end*/) {
    *write_ = '\0';
    return write_;
  }

private:
  char *write_;
};

// The same for a block that cannot gather in registers: the kept text stays
// where it is, from `pending_` on, until a run of dropped bytes ends it, and
// is moved down to `write_` once then, however many blocks it spans; a pass
// goes to the next `c` by one search of the C library.
template <typename Block> class moved_runs {
public:
  explicit moved_runs(char *from) : write_(from), pending_(from) {}
  // The text from `pending` on stays where it is until it is moved down to
  // `write`.
  moved_runs(char *write, const char *pending)
      : write_(write), pending_(pending) {}

  // Moves the text pending up to each run of `dropped` down and sets
  // `pending_` behind the run; the bytes at and behind the run stay as read.
  void drop(const char *read, const Block & /*bytes*/, uint64_t dropped,
            ptrdiff_t left) {
    dropped &= bits_below(left);
    while (dropped != 0) {
      const int start = __builtin_ctzll(dropped);
      const uint64_t kept = ~(dropped >> start);
      const int count = kept != 0 ? __builtin_ctzll(kept) : 64 - start;
      const char *run = read + start;
      write_ = move_down(write_, pending_, size_t(run - pending_));
      if ((letters_ >> start & 1) != 0) {
        write_[-1] = table_->replacement[slot_table::slot_of(*run)];
      }
      pending_ = run + count;
      dropped &= ~bits_below(start + count);
    }
    letters_ = next_letters_;
    next_letters_ = 0;
  }

  // Where the first byte of the block at `read`, about to be handed over,
  // is kept: the text pending before it is moved down as a whole.
  char *kept_at(const char *read) const { return write_ + (read - pending_); }

  // Leaves the text pending and finds the next `c`.
  char *pass(char *read, const Block & /*bytes*/, char *end, char c) {
    return find_next(read, end, c);
  }

  // Where the kernel reads next behind a block handed over whole (drop)
  // when nothing of it reaches into the next block and it held `stops` of
  // the bytes `c` it looks for: for a block whose masks are counted word by
  // word and that held one stop alone, the next `c`, the text up to it
  // pending, found by one search of the C library rather than block by
  // block; else the next block.
  char *next_after(char *read, char *end, char c, uint64_t stops) {
    return one_at_a_time && (stops & (stops - 1)) == 0 ? find_next(read, end, c)
                                                       : read + block_size;
  }

  // Where a line feed, `line_feed`, whose run of white space ends before the
  // next one and which a jump of next_after reached, stands a block or more
  // before that next one: removes the run alone, without a block's masks,
  // and returns the next line feed or `end`; else null, and nothing changes.
  // Lines as long as a block or more are joined line by line so.
  char *join_alone(char *line_feed, char *end) {
    if (!one_at_a_time || !sparse_) {
      return nullptr;
    }
    char *run_end = line_feed + 1;
    while (run_end < end && tolvane_format::is_white(*run_end)) {
      ++run_end;
    }
    auto *next =
        static_cast<char *>(std::memchr(run_end, '\n', size_t(end - run_end)));
    if (next != nullptr && next - line_feed < block_size) {
      sparse_ = false;
      return nullptr;
    }
    remove(line_feed, run_end);
    return next != nullptr ? next : end;
  }

  // The same for a backslash, `backslash`, that a jump of next_after reached
  // (so the byte before it is none): when a letter of the escape table other
  // than that of "\0" follows it, and the next backslash stands a block or
  // more on, converts the sequence alone and returns that next backslash or
  // `end`; else null, and nothing changes.
  char *convert_alone(char *backslash, char *end) {
    if (!one_at_a_time || !sparse_ || end - backslash < 2) {
      return nullptr;
    }
    const char letter = backslash[1];
    const int slot = slot_table::slot_of(letter);
    if (escape_slots.letter[slot] != letter ||
        letter == tolvane_format::escape_table[nul_row].letter) {
      return nullptr;
    }
    auto *next = static_cast<char *>(
        std::memchr(backslash + 2, '\\', size_t(end - backslash - 2)));
    if (next != nullptr && next - backslash < block_size) {
      sparse_ = false;
      return nullptr;
    }
    remove(backslash + 1, backslash + 2);
    write_[-1] = escape_slots.replacement[slot];
    return next != nullptr ? next : end;
  }

  // The replacements are written once their backslashes are moved, each
  // with the dropped run that begins at its letter (in the next block for
  // the block's last byte).
  Block replaced(const Block &bytes, const Block & /*letters*/,
                 const slot_table &table, uint64_t where) {
    table_ = &table;
    letters_ |= where << 1;
    next_letters_ = where >> 63;
    return bytes;
  }

  // Moves the text still pending, up to `end`, down before the NUL.
  char *finish(const char *end) {
    write_ = move_down(write_, pending_, size_t(end - pending_));
    *write_ = '\0';
    return write_;
  }

  // Whether line feeds and backslashes that stand a block or more apart are
  // taken one at a time (join_alone, convert_alone): for a block whose masks
  // are counted word by word they cost more than the C library's search and
  // move; a block in registers costs less.
  static constexpr bool one_at_a_time = !Block::masks_in_registers;

private:
  // A jump of find_next over this many bytes or more makes the next stop
  // worth trying alone.
  static constexpr ptrdiff_t sparse_gap = 16;

  // The next `c` from the block behind the one at `read`, or `end`.
  char *find_next(char *read, char *end, char c) {
    char *from = read + block_size;
    auto *hit = static_cast<char *>(
        from < end ? std::memchr(from, c, size_t(end - from)) : nullptr);
    hit = hit != nullptr ? hit : end;
    sparse_ = hit - from >= sparse_gap;
    return hit;
  }

  // Moves the text pending before `from` down and sets `pending_` to `to`,
  // removing [from, to).
  void remove(const char *from, const char *to) {
    write_ = move_down(write_, pending_, size_t(from - pending_));
    pending_ = to;
  }

  char *write_;
  const char *pending_;
  bool sparse_ = true; // the last stop was reached by a long jump
  // The letters among the next block's dropped bytes, and the block's after,
  // whose backslashes become what they stand for in `table_`.
  uint64_t letters_ = 0;
  uint64_t next_letters_ = 0;
  const slot_table *table_ = nullptr;
};

// The kept text of this block's kernels.
using kept_text = std::conditional_t<block::shuffles, stored_blocks<block>,
                                     moved_runs<block>>;

// Joins the lines of [line_feed, end), where `line_feed` is the first one:
// each line feed goes with the white space behind it. Returns the new end,
// where it has written a NUL.
inline char *join_lines(char *line_feed, char *end) {
  char *write = line_feed;
  const char *pending = line_feed;
  if (kept_text::one_at_a_time) {
    // Lines a block long or more, from the first on, each moved as soon as
    // its end is found: for a block whose masks are counted word by word,
    // the C library's search and move cost less, and they run fastest so.
    while (line_feed < end) {
      char *run_end = line_feed + 1;
      while (run_end < end && tolvane_format::is_white(*run_end)) {
        ++run_end;
      }
      auto *next = static_cast<char *>(
          std::memchr(run_end, '\n', size_t(end - run_end)));
      if (next != nullptr && next - line_feed < block_size) {
        break; // the blocks take this line feed on
      }
      char *line_end = next != nullptr ? next : end;
      write = move_down(write, run_end, size_t(line_end - run_end));
      pending = line_feed = line_end;
    }
  }
  kept_text out(write, pending);
  uint64_t carry = 0;
  for (char *read = line_feed; read < end;) {
    if (carry == 0 && *read == '\n') {
      if (char *next = out.join_alone(read, end)) {
        read = next;
        continue;
      }
    }
    const block bytes = block::load(read);
    const ptrdiff_t left = end - read;
    const uint64_t line_feeds = bytes.eq('\n');
    if (carry == 0 && line_feeds == 0 && left >= block_size) {
      read = out.pass(read, bytes, end, '\n');
      continue;
    }
    const uint64_t in_value = bits_below(left);
    out.drop(read, bytes,
             joined_away(bytes.white(line_feeds) & in_value,
                         line_feeds & in_value, carry),
             left);
    // A run removed up to the block's end goes on in the next block.
    read = carry == 0 ? out.next_after(read, end, '\n', line_feeds)
                      : read + block_size;
  }
  return out.finish(end);
}

// Converts the escape sequences of [backslash, end), where `backslash` is
// the first one and the byte before it is no backslash, and writes a NUL
// behind the kept text. Returns the value's new end: that NUL, or the NUL of
// a converted "\0" before it, where the value then ends.
inline char *convert_escapes(char *backslash, char *end) {
  kept_text out(backslash);
  escape_state state;
  char *value_end = nullptr; // the NUL of a converted "\0"
  for (char *read = backslash; read < end;) {
    if (state.letter_carry == 0 && state.behind_backslash == 0 &&
        *read == '\\') {
      if (char *next = out.convert_alone(read, end)) {
        read = next;
        continue;
      }
    }
    block bytes = block::load(read);
    const ptrdiff_t left = end - read;
    uint64_t backslashes = bytes.eq('\\');
    if (state.letter_carry == 0 && backslashes == 0 && left >= block_size) {
      // The byte before the next backslash is none.
      state.behind_backslash = 0;
      read = out.pass(read, bytes, end, '\\');
      continue;
    }
    backslashes &= bits_below(left);
    // The byte behind each byte of the block; a letter must stand before
    // the end.
    const block next = block::load(read + 1);
    const uint64_t sequences =
        next.in_slots(escape_slots, backslashes) & bits_below(left - 1);
    const uint64_t zeros =
        next.eq(tolvane_format::escape_table[nul_row].letter, sequences);
    uint64_t removed = 0;
    uint64_t converted = 0;
    state.decide(backslashes, sequences, zeros, removed, converted);
    if (state.nul_here != 0) {
      const int at = __builtin_ctzll(state.nul_here);
      value_end = out.kept_at(read) + at -
                  __builtin_popcountll(removed & bits_below(at));
    }
    if (converted != 0) {
      bytes = out.replaced(bytes, next, escape_slots, converted);
    }
    out.drop(read, bytes, removed, left);
    if (state.letter_carry != 0) {
      read += block_size; // the next block begins with a converted letter
      continue;
    }
    char *resume = out.next_after(read, end, '\\', backslashes);
    if (resume != read + block_size) {
      state.behind_backslash = 0; // the byte before `resume` is passed text
    }
    read = resume;
  }
  char *kept_end = out.finish(end);
  return value_end != nullptr ? value_end : kept_end;
}

// This block's kernels.
constexpr kernel_table kernels = {&find_folded_or_nul<false>,
                                  &find_folded_or_nul<true>,
                                  &find_folded_pair_or_nul,
                                  &find_candidate_and_close,
                                  &find_closing_pair_noting,
                                  &pass_lines,
                                  &join_lines,
                                  &convert_escapes};
