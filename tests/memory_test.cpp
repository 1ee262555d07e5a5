// What a lookup leaves on the heap: only the value's own block, and nothing
// when it gives no value, however large the module it walked; a large value
// keeps the body's block, shrunk to the value.

#include "support.h"

#include "tolvane/tolvane.h"

#include <gtest/gtest.h>

#include <cstring>

#include <malloc.h>

using tolvane_test::temp_dir;

namespace {

size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A module of about 64 KiB whose last entry is "wanted = short;".
std::string large_module() {
  std::string text = "m {\n";
  for (int i = 0; text.size() < 64 * 1024; ++i) {
    text += " key" + std::to_string(i) + " = \"some longer text " +
            std::to_string(i) + "\";\n";
  }
  return text + " wanted = short;\n}\n";
}

constexpr int lookups = 200;

// Heap growth over `lookups` calls of read_conf, after one call to warm up.
size_t growth_over_lookups(const std::string &file, const char *module,
                           const char *key) {
  read_conf(file.c_str(), module, key);
  const size_t before = heap_in_use();
  for (int i = 0; i < lookups; ++i) {
    read_conf(file.c_str(), module, key);
  }
  const size_t after = heap_in_use();
  return after > before ? after - before : 0;
}

TEST(KeptMemory, OnlyTheValueStays) {
  const temp_dir dir;
  const std::string file = dir.write("large.conf", large_module());
  const char *value = read_conf(file.c_str(), "m", "wanted");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "short");
  EXPECT_LE(growth_over_lookups(file, "m", "wanted"),
            lookups * (std::strlen("short") + 64));
}

TEST(KeptMemory, NothingStaysWithoutValue) {
  const temp_dir dir;
  const std::string file = dir.write("large.conf", large_module());
  EXPECT_EQ(growth_over_lookups(file, "m", "absent"), 0u);
  tolvane_test::capture_stderr(
      [&] { EXPECT_EQ(growth_over_lookups(file, "absent", "wanted"), 0u); });
}

TEST(KeptMemory, ValueSurvivesLaterLookups) {
  const temp_dir dir;
  const std::string file = dir.write("large.conf", large_module());
  const char *first = read_conf(file.c_str(), "m", "key0");
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 20; ++i) {
    read_conf(file.c_str(), "m", "wanted");
  }
  EXPECT_STREQ(first, "some longer text 0");
}

TEST(KeptMemory, LargeValueKeepsNoMoreThanItself) {
  const temp_dir dir;
  // Values over 32 KiB keep the body's block, moved to its start when they
  // stand further in, and shrunk: at most a page more than the value.
  const std::string value(100 * 1024, 'v');
  for (const std::string &before : {std::string(), std::string(300000, ' ')}) {
    const std::string file =
        dir.write("value.conf", "m {\n a = 1;\n" + before + " want = " + value +
                                    ";\n" + std::string(200000, ' ') + "}\n");
    const size_t grown = growth_over_lookups(file, "m", "want");
    EXPECT_LE(grown, lookups * (value.size() + 4096 + 64));
    EXPECT_EQ(read_conf(file.c_str(), "m", "want"), value);
  }
}

} // namespace
