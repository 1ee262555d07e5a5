// What the fuzzer and the generated tests share: how a fuzzer input becomes
// a lookup, and how a result of read_conf is held against the model's.
#ifndef TOLVANE_FUZZ_DIFFERENTIAL_H
#define TOLVANE_FUZZ_DIFFERENTIAL_H

#include "model.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane_fuzz {

struct lookup_input {
  std::string module;
  std::string key;
  std::string file; // the file's bytes, NULs included
};

// Splits `data` as module NUL key NUL file bytes; a missing part is empty.
lookup_input split(const uint8_t *data, size_t size);

// The inverse of split, for writing inputs.
std::string join(const lookup_input &input);

// Describes how `got` (from read_conf) differs from `want` (from the model):
// other value bytes, a value on one side only or another message; "" when
// they agree.
std::string difference(const tolvane_model::outcome &got,
                       const tolvane_model::outcome &want);

// `bytes` with every byte that is not printable ASCII as a \xNN escape: the
// fuzzers' own form, which shows a backslash as \x5C too, not the tools'
// (tools/show.h).
std::string escaped(const std::string &bytes);

} // namespace tolvane_fuzz

// The fuzz target's check of one input (fuzz_lookup.cpp) with windows of
// `window` bytes, 0 for read_conf's own; aborts on a difference.
void tolvane_lookup_at_window(const uint8_t *data, size_t size, size_t window);

#endif
