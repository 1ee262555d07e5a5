// The shapes of a value as large as the file, shared by the benchmark and
// the kernels' timing: a module "m" whose entry "want" holds a quoted value
// over many lines, or one with many escape sequences, and what a lookup of
// it gives.
#ifndef TOLVANE_BENCH_SHAPES_H
#define TOLVANE_BENCH_SHAPES_H

#include <cstddef>
#include <string>

namespace tolvane_bench {

struct shape_file {
  std::string text;
  std::string expected;
};

inline constexpr int shape_lines = 100000;

// Text of `width` bytes, cut from a repeated sentence.
inline std::string filler(size_t width) {
  static const std::string words = "the quick brown fox jumps over a dog ";
  std::string text;
  while (text.size() < width) {
    text += words;
  }
  text.resize(width);
  return text;
}

// The wanted value quoted over many lines, each indented and joined.
inline shape_file quoted_over_lines(size_t target) {
  const std::string indent = "    ";
  const size_t per_line = target / shape_lines;
  const std::string line =
      filler(per_line > indent.size() + 2 ? per_line - indent.size() - 1 : 1);
  shape_file f{"m {\n want = \"" + line, line};
  for (int i = 1; i < shape_lines; ++i) {
    f.text += "\n" + indent + line;
    f.expected += line;
  }
  f.text += "\";\n}\n";
  return f;
}

// The wanted value holds many escape sequences, each behind a little text.
inline shape_file many_escapes(size_t target) {
  const size_t per_sequence = target / shape_lines;
  const std::string text = filler(per_sequence > 3 ? per_sequence - 2 : 1);
  static const char letters[] = "rnbvfta";
  static const char bytes[] = "\r\n\b\v\f\t\a";
  shape_file f{"m {\n want = \"", ""};
  for (int i = 0; i < shape_lines; ++i) {
    f.text += text + "\\" + letters[i % 7];
    f.expected += text + bytes[i % 7];
  }
  f.text += "\";\n}\n";
  return f;
}

// The value of a shape as it stands in the file, between `want = "` and its
// closing pair.
inline std::string shape_value(const shape_file &shape) {
  const std::string open = "want = \"";
  const size_t begin = shape.text.find(open) + open.size();
  return shape.text.substr(begin, shape.text.rfind("\";") - begin);
}

} // namespace tolvane_bench

#endif
