// A C++ program using the library as users do: the header from its installed
// place, the library as the build system found it.
#include <tolvane/tolvane.h>

#include <iostream>
#include <string>

namespace {

int failures = 0;

void expect(const std::string &file, const char *module, const char *key,
            const char *expected) {
  const char *value = read_conf(file.c_str(), module, key);
  const bool ok = expected == nullptr
                      ? value == nullptr
                      : value != nullptr && std::string(value) == expected;
  if (!ok) {
    std::cerr << module << '/' << key << ": got "
              << (value != nullptr ? value : "no value") << ", expected "
              << (expected != nullptr ? expected : "no value") << '\n';
    ++failures;
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FILE\n";
    return 2;
  }
  const std::string file = argv[1];
  expect(file, "global", "IP_SEGMENT", "10.0.0.0/8");
  expect(file, "global", "motd", "two\tcolumns");
  expect(file, "HTTP", "Port", "80");
  expect(file, "http", "missing", nullptr);
  return failures == 0 ? 0 : 1;
}
