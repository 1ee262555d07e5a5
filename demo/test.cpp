// Demonstration: three lookups in "test.conf" of the current directory, one
// line each on standard output. A lookup without a value prints an empty line
// (the library has said why on standard error) and makes the exit status 1.

#include "tolvane/tolvane.h"

#include <cstdio>

namespace {

// Prints the value, or an empty line when there is none; true if there was one.
bool print_value(const char *module, const char *key) {
  const char *value = read_conf("test.conf", module, key);
  std::puts(value != nullptr ? value : "");
  return value != nullptr;
}

} // namespace

int main() {
  bool all_found = print_value("global", "IP_SEGMENT");
  all_found = print_value("global", "a") && all_found;
  all_found = print_value("http", "port") && all_found;
  return all_found ? 0 : 1;
}
