// The block layer: a block of 64 bytes and the few things the scans ask of
// it, supplied once for each instruction set (block_avx512.h, block_avx2.h,
// block_sse2.h, block_neon.h, block_portable.h), with what they share. Bit i
// of every mask stands for byte i of a block; is_block() below checks, for
// the compiler, the members every block has. Namespace `base` holds the
// block that every build has (SSE2 on x86, NEON on aarch64, else the
// portable one), and beside it `half_block`, its first 32 bytes, for the
// entry window, which looks no further; namespaces `avx2` and `avx512`, when
// TOLVANE_HAVE_AVX2 and TOLVANE_HAVE_AVX512 are set, the blocks that the
// kernels of scan.h may choose at run time. No intrinsic is named
// outside these files.

#ifndef TOLVANE_BLOCK_H
#define TOLVANE_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// TOLVANE_NO_AVX512, TOLVANE_NO_AVX2 and TOLVANE_PORTABLE build the narrower
// blocks that other processors take, so that they can be tested here too.
#if defined(__SSE2__) && !defined(TOLVANE_PORTABLE)
#include <emmintrin.h>
#define TOLVANE_HAVE_SSE2 1
#endif
// The NEON block's masks read the registers' bytes in little-endian order.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) &&  \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(TOLVANE_PORTABLE)
#include <arm_neon.h>
#define TOLVANE_HAVE_NEON 1
#endif
#if TOLVANE_HAVE_SSE2 && defined(__x86_64__) &&                                \
    (defined(__GNUC__) || defined(__clang__)) && !defined(TOLVANE_NO_AVX2)
#include <immintrin.h>
#define TOLVANE_HAVE_AVX2 1
#endif
#if TOLVANE_HAVE_AVX2 && !defined(TOLVANE_NO_AVX512)
#define TOLVANE_HAVE_AVX512 1
#endif

namespace {

constexpr ptrdiff_t block_size = 64;

// Bytes, all NUL, behind the terminating NUL of the loaded text and of every
// body copy, so that a scan may load a whole block that begins at or before
// that NUL.
constexpr size_t scan_padding = block_size - 1;

// Bits 0 to n - 1 of a mask, for n from 0 up to 64.
constexpr uint64_t bits_below(ptrdiff_t n) {
  return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// A small table of bytes indexed by bits 1 to 4 of a byte, its slot: a byte
// is in the table when its slot's `letter` is that byte, and stands for its
// slot's `replacement`. A slot that holds no letter holds a byte whose own
// slot is another, which no byte matches there.
struct slot_table {
  char letter[16] = {};
  char replacement[16] = {};
  bool distinct = true; // no two letters share a slot

  static constexpr int slot_of(char c) {
    return (static_cast<unsigned char>(c) >> 1) & 15;
  }

  // A table of the `count` pairs `letters[i]`, `replacements[i]`.
  constexpr slot_table(const char *letters, const char *replacements,
                       int count) {
    for (int slot = 0; slot < 16; ++slot) {
      letter[slot] = slot == 15 ? '\0' : char(-1);
    }
    for (int i = 0; i < count; ++i) {
      const int slot = slot_of(letters[i]);
      distinct = distinct && slot_of(letter[slot]) != slot;
      letter[slot] = letters[i];
      replacement[slot] = replacements[i];
    }
  }
};

// The table lookups of a block without a register lookup: it keeps where its
// bytes stand and reads them one at a time there.
struct in_place_lookups {
  const char *bytes;

  // The bytes among `where` (bit i for `bytes[i]`) that are letters of
  // `table`.
  uint64_t in_slots(const slot_table &table, uint64_t where) const {
    uint64_t found = 0;
    for (uint64_t rest = where; rest != 0; rest &= rest - 1) {
      const int at = __builtin_ctzll(rest);
      const char c = bytes[at];
      found |= uint64_t(table.letter[slot_table::slot_of(c)] == c) << at;
    }
    return found;
  }
};

// True when `Block`, of `size` bytes, has the members the scans ask of every
// block, with their types: load, store, eq (of a byte, and among a mask),
// eq_folded_or_nul, white, in_slots, `shuffles`, whether it gathers bytes in
// registers, and `masks_in_registers`, whether its masks are cheap; a block
// that shuffles also has replaced and store_kept, as the kernels move the
// text of the others in runs.
template <typename Block, ptrdiff_t size, typename = void>
struct block_interface : std::false_type {};
template <typename Block, ptrdiff_t size>
struct block_interface<
    Block, size,
    std::void_t<decltype(Block::load(std::declval<const char *>())),
                decltype(std::declval<const Block &>().store(
                    std::declval<char *>())),
                decltype(Block::shuffles)>> {
  using block = const Block &;
  // A member that is missing altogether stops the build here.
  static constexpr bool value =
      Block::size == size &&
      std::is_same_v<decltype(Block::load(std::declval<const char *>())),
                     Block> &&
      std::is_same_v<decltype(std::declval<block>().eq('a')), uint64_t> &&
      std::is_same_v<decltype(std::declval<block>().eq('a', uint64_t{})),
                     uint64_t> &&
      std::is_same_v<
          decltype(std::declval<block>().template eq_folded_or_nul<true>(
              'a', 'a', 'a')),
          uint64_t> &&
      std::is_same_v<
          decltype(std::declval<block>().template eq_folded_or_nul<false>(
              'a', 'a', 'a')),
          uint64_t> &&
      std::is_same_v<decltype(std::declval<block>().white(uint64_t{})),
                     uint64_t> &&
      std::is_same_v<decltype(std::declval<block>().in_slots(
                         std::declval<const slot_table &>(), uint64_t{})),
                     uint64_t> &&
      std::is_same_v<std::remove_cv_t<decltype(Block::shuffles)>, bool> &&
      std::is_same_v<std::remove_cv_t<decltype(Block::masks_in_registers)>,
                     bool>;
};

// The members of a block that gathers its kept bytes in registers.
template <typename Block, typename = void>
struct shuffle_interface : std::false_type {};
template <typename Block>
struct shuffle_interface<
    Block, std::void_t<decltype(std::declval<const Block &>().replaced(
                           std::declval<const Block &>(),
                           std::declval<const slot_table &>(), uint64_t{})),
                       decltype(std::declval<const Block &>().store_kept(
                           std::declval<char *>(), uint64_t{}))>> {
  static constexpr bool value =
      std::is_same_v<decltype(std::declval<const Block &>().replaced(
                         std::declval<const Block &>(),
                         std::declval<const slot_table &>(), uint64_t{})),
                     Block> &&
      std::is_same_v<decltype(std::declval<const Block &>().store_kept(
                         std::declval<char *>(), uint64_t{})),
                     char *>;
};

// True when `Block` is a block of `size` bytes for the scans.
template <typename Block, ptrdiff_t size = block_size>
constexpr bool is_block() {
  if constexpr (block_interface<Block, size>::value) {
    return !Block::shuffles || shuffle_interface<Block>::value;
  }
  return false;
}

} // namespace

#if TOLVANE_HAVE_AVX2
// Code between TOLVANE_AVX2_BEGIN and TOLVANE_AVX2_END is compiled for AVX2,
// and is run only where the kernels of namespace `avx2` are chosen.
#if defined(__clang__)
#define TOLVANE_AVX2_BEGIN                                                     \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,popcnt\"))), \
apply_to = function)")
#define TOLVANE_AVX2_END _Pragma("clang attribute pop")
#else
#define TOLVANE_AVX2_BEGIN                                                     \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,popcnt\")")
#define TOLVANE_AVX2_END _Pragma("GCC pop_options")
#endif

TOLVANE_AVX2_BEGIN
#include "tolvane/block_avx2.h"
TOLVANE_AVX2_END
#endif

#if TOLVANE_HAVE_AVX512
// Code between TOLVANE_AVX512_BEGIN and TOLVANE_AVX512_END is compiled for
// AVX-512 with byte operations and compress, and is run only where the
// kernels of namespace `avx512` are chosen.
#if defined(__clang__)
#define TOLVANE_AVX512_BEGIN                                                   \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,\
avx512vbmi2,popcnt\"))), apply_to = function)")
#define TOLVANE_AVX512_END _Pragma("clang attribute pop")
#else
#define TOLVANE_AVX512_BEGIN                                                   \
  _Pragma("GCC push_options")                                                  \
      _Pragma("GCC target(\"avx512f,avx512bw,avx512vbmi2,popcnt\")")
#define TOLVANE_AVX512_END _Pragma("GCC pop_options")
#endif

TOLVANE_AVX512_BEGIN
#include "tolvane/block_avx512.h"
TOLVANE_AVX512_END
#endif

// The portable block serves the processors without a block of their own.
#if TOLVANE_HAVE_SSE2
#include "tolvane/block_sse2.h"
#elif TOLVANE_HAVE_NEON
#include "tolvane/block_neon.h"
#else
#include "tolvane/block_portable.h"
#endif

static_assert(is_block<base::block>(), "base::block lacks a block's members");
static_assert(is_block<base::half_block, block_size / 2>(),
              "base::half_block lacks a block's members");
#if TOLVANE_HAVE_AVX2
static_assert(is_block<avx2::block>(), "avx2::block lacks a block's members");
#endif
#if TOLVANE_HAVE_AVX512
static_assert(is_block<avx512::block>(),
              "avx512::block lacks a block's members");
#endif

#endif
