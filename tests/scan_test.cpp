// The scanners read text in blocks of 16, 32 and 64 bytes: the same lookups
// with their bytes moved across every offset of such a block must give the
// same answers.

#include "support.h"

#include "model.h"

#include <gtest/gtest.h>

#include <vector>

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

// Values whose line feeds or escape sequences stand a block or more apart,
// which pretreatment may take one at a time, mixed with closer ones it takes
// by the block, and the first of either kind before or behind the first of
// the other: two pieces follow each other at gaps around a block's length,
// and the lookup must agree with the model.
TEST(BlockOffsets, PretreatmentWithSparseAndDenseStops) {
  const temp_dir dir;
  const std::vector<std::string> pieces = {
      "\n   ",    // a line feed and its white space
      "\n \n\t ", // a run of white space holding a second line feed
      "\r\n",     // a carriage return before the line feed is kept
      "\\t",      // a sequence
      "\\0",      // the first "\0" converts, a later one is text
      "\\q",      // a backslash before no letter is text
      "\\\\n",    // an escaped sequence loses one backslash
      "\\\n  ",   // a backslash before a line feed
  };
  for (const std::string &first : pieces) {
    for (const std::string &second : pieces) {
      for (const size_t gap : {0, 1, 15, 16, 17, 62, 63, 64, 65, 130}) {
        std::string value;
        for (int i = 0; i < 6; ++i) {
          value += std::string(gap + size_t(i % 3), 'a' + char(i)) +
                   (i < 3 ? first : second);
        }
        for (const std::string &tail : {std::string(), second}) {
          const std::string text = "m {\n k = \"" + value + tail + "\";\n}\n";
          const auto expected = tolvane_model::lookup(text, "m", "k");
          const auto got = lookup(dir.write("t.conf", text), "m", "k");
          EXPECT_EQ(got.value, expected.value)
              << "pieces " << first << ", " << second << ", gap " << gap
              << ", tail " << tail;
        }
      }
    }
  }
}

// The walk passes the lines that cannot hold the wanted entry a block at a
// time: each trap below stands behind plain entries whose length moves it
// across every offset of a block, and every lookup must agree with the
// model.
TEST(BlockOffsets, PassedLinesAgreeWithModel) {
  const temp_dir dir;
  const std::string long_key(70, 'l');
  const std::vector<std::string> traps = {
      // A quoted value runs on over an entry with the key.
      " q = \"open\n k = inside;\n x = \"y\";\n k = after;\n",
      // A double quote before the '=', then a value that runs on.
      " a\"b = \"x\n k = inside;\n y\";\n k = after;\n",
      // A closing pair before the '=', the value's opening quote last.
      " q\";\" = \"\n k = inside;\n\";\n k = after;\n",
      // A double quote inside a value that runs on.
      " q = \"a\"b\n k = inside;\n\";\n k = after;\n",
      // The opening quote ends its line.
      " q = \"\n k = inside;\";\n k = after;\n",
      // An unquoted value with a double quote and no ';' on its line.
      " u = a\"b\n k = first;\n x = 1;\n",
      // A line without '=' holds a double quote.
      " # \"note\n k = v;\n",
      // No ';' behind an unquoted value: it runs to the body's end.
      " x = \"1\";\n u = open\n k = tail\n",
      // Keys behind a tab and a carriage return, in other letter case.
      "\tK = tab;\r\n\r\n\tx\t= 2;\n",
      // Keys that the wanted one begins or ends.
      " kk = 1;\n xk = 2;\n k = 3;\n x = 4;\n",
      // The wanted key inside values, behind blanks.
      " v = \"a k = no\";\n w = b k = no;\n k = yes;\n",
      // A value that runs on, with a block's length and more without '='.
      " q = \"" + std::string(100, 'x') + "\n k = inside;\n\";\n k = after;\n",
      // A long key, and a line longer than a block.
      " " + long_key + " = \"" + std::string(90, 'v') + "\";\n " + long_key +
          "x = 2;\n",
  };
  const std::vector<std::string> keys = {"k", "K",      "x",     "q",
                                         "u", long_key, "absent"};
  for (size_t trap = 0; trap < traps.size(); ++trap) {
    for (size_t shift = 0; shift < 130; ++shift) {
      std::string body = " f = \"" + std::string(shift, 'f') + "\";\n";
      for (int line = 0; line < 6; ++line) {
        body += " p" + std::to_string(line) + " = \"v\";\n";
      }
      const std::string text = "m {\n" + body + traps[trap] + "}\n";
      const std::string file = dir.write("t.conf", text);
      for (const std::string &key : keys) {
        const auto expected = tolvane_model::lookup(text, "m", key);
        const auto got = lookup(file, "m", key);
        EXPECT_EQ(got.value, expected.value)
            << "trap " << trap << ", shift " << shift << ", key " << key;
        EXPECT_EQ(got.err, expected.message)
            << "trap " << trap << ", shift " << shift << ", key " << key;
      }
    }
  }
}

} // namespace
