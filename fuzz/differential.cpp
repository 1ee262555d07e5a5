/*
 * Cuts raw fuzz bytes into a lookup at their first two NULs, and words a mismatch between two
 * outcomes with unprintable bytes escaped, so that reports stay readable.
 */
#include "differential.h"

#include <cstdio>
#include <string>

namespace tolvane_fuzz {

lookup_input split(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  lookup_input input;
  const size_t module_end = bytes.find('\0');
  input.module = bytes.substr(0, module_end);
  if (module_end == std::string::npos) {
    return input;
  }
  const size_t key_end = bytes.find('\0', module_end + 1);
  // Without a second NUL the count is huge and substr clamps it: "m\0k" gives key "k" and an empty
  // file.
  input.key = bytes.substr(module_end + 1, key_end - (module_end + 1));
  if (key_end != std::string::npos) {
    input.file = bytes.substr(key_end + 1);
  }
  return input;
}

// Splitting the result restores the input only while module and key hold no NUL.
std::string join(const lookup_input &input) {
  return input.module + '\0' + input.key + '\0' + input.file;
}

std::string escaped(const std::string &bytes) {
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, 0x80 would otherwise widen to a negative int and print as FFFFFF80.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

namespace {

std::string show(const tolvane_model::outcome &o) {
  std::string text = o.value ? "value '" + escaped(*o.value) + "'" : "no value";
  return text + ", message '" + escaped(o.message) + "'";
}

} // namespace

std::string difference(const tolvane_model::outcome &got,
                       const tolvane_model::outcome &want) {
  // An empty value differs from no value.
  if (got.value == want.value && got.message == want.message) {
    return "";
  }
  return "read_conf gave " + show(got) + "; the model gives " + show(want);
}

} // namespace tolvane_fuzz
