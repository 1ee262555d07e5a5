// Files and values past 2 GiB, where a length kept in 32 bits would wrap.
// Outside the default run (they need several GiB of memory and disk):
//     ctest --test-dir build -C stress -L stress --output-on-failure

#include "support.h"

#include "tolvane/tolvane.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using tolvane_test::lookup;
using tolvane_test::temp_dir;

namespace {

constexpr size_t past_2gib = (size_t(1) << 31) + (size_t(1) << 24) + 3;

// An open file that is closed when the test ends.
struct file_writer {
  int fd;
  explicit file_writer(const std::string &path)
      : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {
    if (fd < 0) {
      throw std::runtime_error("cannot create " + path);
    }
  }
  file_writer(const file_writer &) = delete;
  file_writer &operator=(const file_writer &) = delete;
  ~file_writer() { close(fd); }

  void put(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        throw std::runtime_error("write failed");
      }
      done += size_t(n);
    }
  }

  // Writes `total` bytes made of `unit` over and over (cut at the end).
  void repeat(const std::string &unit, size_t total) {
    std::string chunk;
    while (chunk.size() < (size_t(1) << 20)) {
      chunk += unit;
    }
    for (size_t left = total; left > 0;) {
      const size_t n = left < chunk.size() ? left : chunk.size();
      put(chunk.substr(0, n));
      left -= n;
    }
  }
};

TEST(Huge, HoleBeforeModuleEndsTheText) {
  // The hole reads as NUL bytes, and the first NUL ends the text.
  const temp_dir dir;
  const std::string path = dir.path() + "/sparse.conf";
  {
    file_writer out(path);
    ASSERT_EQ(lseek(out.fd, off_t(past_2gib), SEEK_SET), off_t(past_2gib));
    out.put("global {\n a = 1;\n}\n");
  }
  const auto got = lookup(path, "global", "a");
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.err, "read module error: Success\n");
}

TEST(Huge, ModuleBehindTwoGiBOfText) {
  const temp_dir dir;
  const std::string path = dir.path() + "/long.conf";
  {
    file_writer out(path);
    out.repeat("filler line, no module here; x = 1;\n", past_2gib);
    out.put("\nglobal {\n a = 1;\n}\n");
  }
  const auto got = lookup(path, "global", "a");
  EXPECT_EQ(got.value, "1");
  EXPECT_EQ(got.err, "");
}

TEST(Huge, ValueOfMoreThanTwoGiB) {
  // The value's end is cleaned too: a joined line and an escape sequence
  // stand more than 2 GiB behind its start (a quoted value, since the line
  // feed would make an unquoted one no entry).
  const temp_dir dir;
  const std::string path = dir.path() + "/value.conf";
  {
    file_writer out(path);
    out.put("global {\n big = \"");
    out.repeat("x", past_2gib);
    out.put("\n   y\\tz\";\n small = 2;\n}\n");
  }
  const char *value = nullptr;
  const std::string err = tolvane_test::capture_stderr(
      [&] { value = read_conf(path.c_str(), "global", "big"); });
  EXPECT_EQ(err, "");
  ASSERT_NE(value, nullptr);
  const size_t length = std::strlen(value);
  ASSERT_EQ(length, past_2gib + 3);
  EXPECT_EQ(std::string(value + past_2gib - 2), "xxy\tz");
  EXPECT_EQ(std::strspn(value, "x"), past_2gib);

  EXPECT_EQ(lookup(path, "global", "small").value, "2");
}

} // namespace
