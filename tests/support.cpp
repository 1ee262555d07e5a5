#include "support.h"

#include "tolvane/tolvane.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvane_test {

temp_dir::temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/tolvane-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::write(const std::string &name,
                            const std::string &bytes) const {
  const std::string file = path_ + "/" + name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + file);
  }
  return file;
}

lookup_result lookup(const std::string &file, const std::string &module,
                     const std::string &key) {
  lookup_result result;
  result.err = capture_stderr([&] {
    errno = 0;
    const char *value = read_conf(file.c_str(), module.c_str(), key.c_str());
    if (value != nullptr) {
      result.value = value;
    }
  });
  return result;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace tolvane_test
