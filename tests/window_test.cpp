// The file arrives in windows (a small one first, then twice as much each
// time, up to the largest), and the module search goes on across their
// edges: headers, their white space, bodies and values placed on the edges
// of read_conf's own windows, and long names and bodies at the tests' tiny
// window sizes.

#include "support.h"

#include "tolvane/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tolvane_test::lookup;
using tolvane_test::temp_dir;

namespace {

constexpr size_t kib = 1024;

// Where read_conf's windows end, up to the end of the second largest one.
std::vector<size_t> window_edges() {
  using tolvane_window::largest_window;
  std::vector<size_t> edges;
  size_t window = tolvane_window::first_window;
  size_t edge = 0;
  for (int largest = 0; largest < 2; largest += window == largest_window) {
    edge += window;
    edges.push_back(edge);
    window = tolvane_window::next_window(window, largest_window);
  }
  return edges;
}

// Filler lines of `size` bytes in all, none of them a header.
std::string filler(size_t size) {
  std::string text;
  while (text.size() + 40 <= size) {
    text += "x = a filler line that is no header;\n";
  }
  text += std::string(size - text.size() - 1, 'x') + "\n";
  return text;
}

// Text behind a module that makes its file longer than the largest window,
// which a shorter file is read in at once.
std::string past_one_window() { return filler(tolvane_window::largest_window); }

TEST(WindowEdges, HeaderCutAnywhereByAnEdge) {
  const temp_dir dir;
  for (const size_t edge : window_edges()) {
    // The name, its white space, its '{' and the body's start each meet
    // the edge in turn.
    for (size_t before = 1; before <= 14; ++before) {
      const std::string text =
          filler(edge - before) + "global \n\t{ a = 1; }\n" + past_one_window();
      const std::string file = dir.write("edge.conf", text);
      SCOPED_TRACE("edge " + std::to_string(edge) + ", header " +
                   std::to_string(before) + " bytes before it");
      const auto got = lookup(file, "global", "a");
      EXPECT_EQ(got.value, "1");
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(lookup(file, "glob", "a").value, std::nullopt);
    }
  }
}

TEST(WindowEdges, LineOfTheNameAloneHidesTheNextAcrossAnEdge) {
  const temp_dir dir;
  for (const size_t edge : window_edges()) {
    for (size_t before = 1; before <= 8; ++before) {
      const std::string hidden = filler(edge - before) +
                                 "global\n\nglobal {\n a = 1;\n}\n" +
                                 past_one_window();
      SCOPED_TRACE("edge " + std::to_string(edge) + ", " +
                   std::to_string(before));
      const auto got = lookup(dir.write("hidden.conf", hidden), "global", "a");
      EXPECT_EQ(got.value, std::nullopt);
      EXPECT_EQ(got.err, "read module error: Success\n");
      const std::string shown = filler(edge - before) +
                                "global\nx\nglobal {\n a = 1;\n}\n" +
                                past_one_window();
      EXPECT_EQ(lookup(dir.write("shown.conf", shown), "global", "a").value,
                "1");
    }
  }
}

TEST(WindowEdges, NulAtAnEdgeEndsTheText) {
  const temp_dir dir;
  for (const size_t edge : window_edges()) {
    for (size_t before = 0; before <= 2; ++before) {
      std::string text = filler(edge - before);
      text += '\0';
      text += "global {\n a = 1;\n}\n" + past_one_window();
      const auto got = lookup(dir.write("nul.conf", text), "global", "a");
      EXPECT_EQ(got.value, std::nullopt);
      EXPECT_EQ(got.err, "read module error: Success\n");
    }
  }
}

// A body of about `size` bytes of entries, then "last = end;".
std::string large_body(size_t size) {
  std::string body = "\n";
  for (int i = 0; body.size() < size; ++i) {
    body += " key" + std::to_string(i) + " = \"value " + std::to_string(i) +
            "\";\n";
  }
  return body + " last = end;\n";
}

TEST(WindowEdges, BodyOverManyWindows) {
  const temp_dir dir;
  const std::string text = filler(10 * kib) + "m {" + large_body(600 * kib) +
                           "}\nn {\n last = other;\n}\n";
  const std::string file = dir.write("large.conf", text);
  EXPECT_EQ(lookup(file, "m", "last").value, "end");
  EXPECT_EQ(lookup(file, "m", "key0").value, "value 0");
  EXPECT_EQ(lookup(file, "n", "last").value, "other");
  // Without its '}' the body runs to the file's end.
  const std::string open_body =
      filler(10 * kib) + "m {" + large_body(600 * kib);
  const auto got = lookup(dir.write("open.conf", open_body), "m", "last");
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.err, "read module error: Success\n");
}

TEST(WindowEdges, LargeValuesComeWhole) {
  const temp_dir dir;
  // Values of 32 KiB and less are copied; longer ones keep the body's block,
  // cut to the value's length.
  for (const size_t length : {32 * kib, 32 * kib + 1, 200 * kib, 700 * kib}) {
    // The written text, escapes and joined lines, gives `given`.
    std::string cut;
    std::string given;
    for (size_t i = 0; given.size() < length; ++i) {
      const std::string word = "w" + std::to_string(i % 1000);
      for (const char c : word + "\t") {
        if (given.size() < length) {
          given += c;
          cut += c == '\t' ? std::string("\\t") : std::string(1, c);
        }
      }
      if (i % 10 == 9) {
        cut += "\n    ";
      }
    }
    for (const std::string &prefix : {std::string(), filler(100 * kib)}) {
      const std::string text =
          prefix + "m {\n a = 1;\n want = \"" + cut + "\";\n b = 2;\n}\n";
      SCOPED_TRACE("value of " + std::to_string(length) + " bytes, " +
                   std::to_string(prefix.size()) + " bytes before");
      const auto got = lookup(dir.write("value.conf", text), "m", "want");
      ASSERT_TRUE(got.value.has_value());
      EXPECT_EQ(*got.value, given);
      // A converted "\0" ends the value where it stands.
      const std::string ended =
          prefix + "m {\n want = \"" + cut + "\\0b\\tc\n   d\";\n b = 2;\n}\n";
      const auto cut_off = lookup(dir.write("nul.conf", ended), "m", "want");
      ASSERT_TRUE(cut_off.value.has_value());
      EXPECT_EQ(*cut_off.value, given);
    }
  }
}

// Loading notes where the walk's first search for the key stops (the key's
// first byte or a double quote) while it searches the body for its '}'; that
// place, or the '}' with none before it, meets each edge in turn.
TEST(WindowEdges, FirstPlaceOfTheKeyOnAnEdge) {
  const temp_dir dir;
  for (const size_t edge : window_edges()) {
    for (size_t before = 0; before <= 3; ++before) {
      const std::string body = filler(edge - before - 4);
      const std::string file =
          dir.write("key.conf", "m {\n" + body + "want = 1;\n \"x\" = 2;\n}\n" +
                                    past_one_window());
      SCOPED_TRACE("edge " + std::to_string(edge) + ", " +
                   std::to_string(before));
      EXPECT_EQ(lookup(file, "m", "want").value, "1");
      EXPECT_EQ(lookup(file, "m", "WANT").value, "1");
      EXPECT_EQ(lookup(file, "m", "wan").value, std::nullopt);
      EXPECT_EQ(lookup(file, "m", "\"x\"").value, "2");
      const std::string closed = dir.write(
          "close.conf", "m {\n" + body + "}\nwant = 1;\n" + past_one_window());
      EXPECT_EQ(lookup(closed, "m", "want").value, std::nullopt);
    }
  }
}

TEST(WindowEdges, LongNamesAtTinyWindows) {
  const temp_dir dir;
  const std::string name(300, 'n');
  const std::string near = name.substr(0, 299) + "m";
  const std::string text =
      near + " {\n a = 0;\n}\n" + name + "\n {\n a = 1;\n}\n";
  const std::string file = dir.write("names.conf", text);
  for (const size_t window : tolvane_test::window_sizes()) {
    SCOPED_TRACE("window " + std::to_string(window));
    EXPECT_EQ(lookup(file, name, "a", window).value, "1");
    EXPECT_EQ(lookup(file, near, "a", window).value, "0");
    EXPECT_EQ(lookup(file, name + "n", "a", window).value, std::nullopt);
  }
}

} // namespace
