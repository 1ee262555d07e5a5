// A plain model of read_conf over an in-memory text, written step by step
// the slow, literal way: every search runs to the end of the body and every
// removed character moves the rest of the value. The tests and the fuzzer
// hold the library's results against it.
#ifndef TOLVANE_FUZZ_MODEL_H
#define TOLVANE_FUZZ_MODEL_H

#include <optional>
#include <string>

namespace tolvane_model {

struct outcome {
  std::optional<std::string> value;
  std::string message; // the whole line written on standard error, or ""
  // The value length as the entry scan leaves it (meaningful with a value).
  long long value_length = 0;
};

// Looks `key` up in module `module` of a file whose bytes are `file`, as
// read_conf does when the error code is zero on entry and memory suffices.
outcome lookup(const std::string &file, const std::string &module,
               const std::string &key);

} // namespace tolvane_model

#endif
