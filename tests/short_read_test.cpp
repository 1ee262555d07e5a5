// A file that delivers fewer bytes than it measured (it shrank, or a read
// failed): the text must end right behind what arrived. Linked with
// -Wl,--wrap=read, so the library's reads come here.

#include "support.h"

#include "tolvane/tolvane.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <sys/types.h>

extern "C" ssize_t __real_read(int fd, void *buf, size_t count);

namespace {
size_t read_budget = SIZE_MAX; // bytes the next reads may still deliver
} // namespace

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count) {
  if (count > read_budget) {
    count = read_budget;
  }
  if (count == 0) {
    return 0;
  }
  const ssize_t n = __real_read(fd, buf, count);
  if (n > 0) {
    read_budget -= size_t(n);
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
  void TearDown() override { read_budget = SIZE_MAX; }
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

} // namespace
