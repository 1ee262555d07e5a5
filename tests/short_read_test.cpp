// A file that delivers fewer bytes than it measured (it shrank, or a read
// failed): the text must end right behind what arrived. One that grows
// while it is read: the text ends at the size measured. And a lookup reads
// no further than its module's '}'. Linked with -Wl,--wrap=read, so the
// library's reads come here.

#include "support.h"

#include "tolvane/tolvane.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <sys/types.h>

extern "C" ssize_t __real_read(int fd, void *buf, size_t count);

namespace {
size_t read_budget = SIZE_MAX;     // bytes the next reads may still deliver
size_t bytes_delivered = 0;        // by all reads since the last reset
std::function<void()> before_read; // run before each read, when set
} // namespace

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count) {
  if (before_read) {
    before_read();
  }
  if (count > read_budget) {
    count = read_budget;
  }
  if (count == 0) {
    return 0;
  }
  const ssize_t n = __real_read(fd, buf, count);
  if (n > 0) {
    read_budget -= size_t(n);
    bytes_delivered += size_t(n);
  }
  return n;
}

namespace {

// Leaves a freed block of `size` bytes of '}' behind, which the next
// allocation of that size is likely to be given: bytes that were never read
// must not count as text.
void poison_next_block(size_t size) {
  void *block = std::malloc(size);
  std::memset(block, '}', size);
  std::free(block);
}

struct ShortRead : ::testing::Test {
  void TearDown() override {
    read_budget = SIZE_MAX;
    before_read = nullptr;
  }
};

TEST_F(ShortRead, TextEndsBehindDeliveredBytes) {
  const tolvane_test::temp_dir dir;
  const std::string text = "global {\n a = 1;\n}\n";
  const std::string file = dir.write("t.conf", text);
  read_budget = std::strlen("global {\n a = 1;"); // the '}' never arrives
  poison_next_block(text.size() + 1);
  const auto got = tolvane_test::lookup(file, "global", "a");
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.err, "read module error: Success\n");
}

TEST_F(ShortRead, DeliveredBytesStillServe) {
  const tolvane_test::temp_dir dir;
  const std::string file = dir.write("t.conf", "global { a = 1; }\npadding\n");
  read_budget = std::strlen("global { a = 1; }");
  const auto got = tolvane_test::lookup(file, "global", "a");
  EXPECT_EQ(got.value, "1");
  EXPECT_EQ(got.err, "");
}

TEST_F(ShortRead, GrowthDuringTheLookupIsNotRead) {
  const tolvane_test::temp_dir dir;
  const std::string file =
      dir.write("t.conf", "global {\n a = 1;\n" + std::string(40000, ' '));
  // The '}' arrives after the file was measured, behind what it held then.
  bool grown = false;
  before_read = [&] {
    if (!grown) {
      grown = true;
      const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "}\n", 2), 2);
      close(fd);
    }
  };
  const auto got = tolvane_test::lookup(file, "global", "a");
  EXPECT_TRUE(grown);
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.err, "read module error: Success\n");
}

TEST_F(ShortRead, ReadsStopAtTheModulesBrace) {
  const tolvane_test::temp_dir dir;
  std::string text = "global {\n a = 1;\n}\n";
  while (text.size() < 4 * 1024 * 1024) {
    text += "after = the module, never read;\n";
  }
  const std::string file = dir.write("t.conf", text);
  bytes_delivered = 0;
  const auto got = tolvane_test::lookup(file, "global", "a");
  EXPECT_EQ(got.value, "1");
  // The first window, 16 KiB, holds the module.
  EXPECT_LE(bytes_delivered, 16u * 1024);
  // A module at the end is read to its end, and not one byte more.
  text += "m {\n b = 2;\n}\n";
  dir.write("t.conf", text);
  bytes_delivered = 0;
  EXPECT_EQ(tolvane_test::lookup(file, "m", "b").value, "2");
  EXPECT_EQ(bytes_delivered, text.size());
}

} // namespace
