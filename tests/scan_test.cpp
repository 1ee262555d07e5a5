// The scanners read text in blocks of 16, 32 and 64 bytes: the same lookups
// with their bytes moved across every offset of such a block must give the
// same answers.

#include "support.h"

#include <gtest/gtest.h>

using namespace std::string_literals;
using tolvane_test::lookup;
using tolvane_test::temp_dir;

namespace {

// `count` bytes of lines that hold neither a header nor the letter g.
std::string filler(size_t count) {
  std::string text;
  while (text.size() < count) {
    text += (text.size() % 7 == 3) ? '\n' : 'x';
  }
  return text;
}

TEST(BlockOffsets, HeaderAnywhereIsFound) {
  const temp_dir dir;
  for (size_t offset = 0; offset < 140; ++offset) {
    const std::string text = filler(offset) + "\n  Global {\n a = 1;\n}\n";
    const auto got = lookup(dir.write("t.conf", text), "global", "a");
    EXPECT_EQ(got.value, "1") << "header behind " << offset << " bytes";
    EXPECT_EQ(got.err, "");
  }
}

TEST(BlockOffsets, NameInsideLineIsNoHeader) {
  const temp_dir dir;
  for (size_t offset = 0; offset < 140; ++offset) {
    const std::string text = "\n" + filler(offset) + "global {\n a = 1;\n}\n";
    const auto got = lookup(dir.write("t.conf", text), "global", "a");
    // Only a filler that ends in a line feed leaves the name first on its
    // line.
    const bool first_on_line = offset == 0 || text[offset] == '\n';
    EXPECT_EQ(got.value.has_value(), first_on_line) << "offset " << offset;
  }
}

TEST(BlockOffsets, NulBeforeHeaderEndsText) {
  const temp_dir dir;
  for (size_t offset = 0; offset < 140; ++offset) {
    const std::string text =
        filler(offset) + "\0\n"s + "global {\n a = 1;\n}\n";
    const auto got = lookup(dir.write("t.conf", text), "global", "a");
    EXPECT_EQ(got.value, std::nullopt) << "NUL behind " << offset << " bytes";
    EXPECT_EQ(got.err, "read module error: Success\n");
  }
}

TEST(BlockOffsets, EntriesOfEveryLength) {
  const temp_dir dir;
  for (size_t length = 0; length < 80; ++length) {
    const std::string word(length, 'w');
    const std::string body = " " + word + "k = \"" + word + "\";\n" + " " +
                             word + "u = " + word + "v ;\n" + word + "n = a" +
                             word + "\n;\n" + " z" + word + " = " + word +
                             "\\t" + word + ";\n";
    const std::string file = dir.write("t.conf", "m {\n" + body + "}\n");
    EXPECT_EQ(lookup(file, "m", word + "k").value, word) << length;
    EXPECT_EQ(lookup(file, "m", word + "u").value, word + "v ") << length;
    EXPECT_EQ(lookup(file, "m", word + "n").value, std::nullopt) << length;
    EXPECT_EQ(lookup(file, "m", "z" + word).value, word + "\t" + word)
        << length;
  }
}

TEST(BlockOffsets, LinesWithoutEqualsOfEveryLength) {
  const temp_dir dir;
  for (size_t length = 0; length < 80; ++length) {
    const std::string line = std::string(length, 'j') + "\n";
    const std::string body = line + line + " " + line + "k = v;\n";
    const std::string file = dir.write("t.conf", "m {\n" + body + "}\n");
    EXPECT_EQ(lookup(file, "m", "k").value, "v") << length;
  }
}

} // namespace
