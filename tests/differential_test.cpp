// read_conf against the plain model: a few thousand generated config-like
// files, the same every run, each looked up through a real file, with the
// file read in windows of every size the tests use. And the
// model against worked examples, value lengths included, since nothing else
// shows those.

#include "support.h"

#include "differential.h"
#include "model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <vector>

using namespace std::string_literals;

namespace {

// A small deterministic generator (the standard distributions differ
// between libraries, so they are not used).
class generator {
public:
  explicit generator(uint64_t seed) : state_(seed) {}

  // A number in [0, n).
  size_t below(size_t n) { return size_t(next() % n); }

  bool chance(int percent) { return below(100) < size_t(percent); }

  const std::string &pick(const std::vector<std::string> &from) {
    return from[below(from.size())];
  }

  std::string pick(std::initializer_list<const char *> from) {
    return from.begin()[below(from.size())];
  }

private:
  uint64_t next() { // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

const std::vector<std::string> names = {"m",       "global", "glob",
                                        "globalx", "a",      ""};
const std::vector<std::string> keys = {"a",      "k", "key", "key2",
                                       "my key", "",  "b",   "m"};
const std::vector<std::string> plain_parts = {"1",      "x",   "ab", "x y",
                                              "10.0/8", "a=b", "  ", "\t"};
const std::vector<std::string> tricky_parts = {
    "\\t", "\\n", "\\0",   "\\\\",    "\\",     "\\q",     "\"",  "\";", ";",
    "=",   "\n",  "\n ",   "\r\n",    "{",      "}",       "\\r", "\\a", "\\b",
    "\\v", "\\f", "\\\\t", "\\\\\\t", "\\\n t", "\"x\" ;", "\r"};

// `text` with each ASCII letter in upper or lower case at random.
std::string random_case(generator &g, std::string text) {
  for (char &c : text) {
    if (c >= 'a' && c <= 'z' && g.chance(20)) {
      c = char(c - 'a' + 'A');
    }
  }
  return text;
}

std::string value(generator &g) {
  std::string text;
  const size_t parts = g.below(4);
  for (size_t i = 0; i < parts; ++i) {
    text += g.pick(g.chance(70) ? plain_parts : tricky_parts);
  }
  return text;
}

// A value long enough to cross several blocks of 64 bytes, dense with line
// feeds, white space and backslashes, so that runs of white space and
// sequences straddle the blocks' edges. "\\0" is rare, as it hides the rest.
std::string long_value(generator &g) {
  const std::vector<std::string> parts = {
      "\n",  " ", "\t",  "\r",   "\\",    "\\t",  "\\\\", "\\n",
      "\\q", "x", "abc", "\\\n", "\n\t ", "\r\n", " \n"};
  std::string text;
  const size_t length = 64 + g.below(600);
  while (text.size() < length) {
    if (g.chance(5)) {
      text += std::string(g.below(150), g.chance(50) ? ' ' : '\\');
    } else if (g.chance(10)) {
      text += std::string(g.below(80), 'y');
    } else {
      text += g.chance(1) ? "\\0" : g.pick(parts);
    }
  }
  return text;
}

std::string line_end(generator &g) {
  return g.chance(85) ? "\n" : g.pick({"\r\n", " \n", "\n\n", ""});
}

std::string entry(generator &g, std::vector<std::string> &used_keys) {
  std::string text = g.chance(40) ? "" : g.pick({" ", "\t", "    "});
  used_keys.push_back(g.pick(keys));
  text += random_case(g, used_keys.back());
  text += g.pick({" ", " ", "", "\t", "  "});
  if (!g.chance(5)) {
    text += "=";
  }
  text += g.pick({" ", " ", "", "\t "});
  const bool long_one = g.chance(8);
  const bool quoted = long_one || g.chance(30);
  if (quoted) {
    text += "\"";
  }
  text += long_one ? long_value(g) : value(g);
  if (quoted && g.chance(85)) {
    text += "\"";
  }
  if (!g.chance(10)) {
    text += ";";
  }
  if (g.chance(8)) {
    text += g.pick({" b = 2;", " junk", " \"", ";"});
  }
  return text + line_end(g);
}

std::string header(generator &g, std::vector<std::string> &used_names) {
  std::string text = g.chance(90) ? "" : g.pick({" ", "\t", "x "});
  used_names.push_back(g.pick(names));
  text += random_case(g, used_names.back());
  if (g.chance(85)) {
    text += g.pick({" ", " ", "", "\t", "\n", "\r\n", "\n\n  "});
  } else {
    text += g.pick({"\nx\n", "\n", "=1;\n", "x "});
  }
  if (!g.chance(5)) {
    text += "{";
  }
  return text + g.pick({"\n", "\n", "\r\n", " ", ""});
}

// Noise that may stand between modules.
std::string noise(generator &g) {
  if (g.chance(15)) {
    return std::string(1, '\0');
  }
  return g.pick(
      {"\n", "junk\n", "remark;\n", "  \t\n", "{\n", "}\n", "k = v;\n"});
}

struct generated {
  std::string text;
  std::vector<std::string> names; // as the headers name them, case aside
  std::vector<std::string> keys;  // as the entries name them, case aside
};

// A file of modules, mostly well formed, with noise between them and now
// and then a NUL byte.
generated config_file(generator &g) {
  generated file;
  const size_t modules = 1 + g.below(4);
  for (size_t m = 0; m < modules; ++m) {
    if (g.chance(15)) {
      file.text += noise(g);
    }
    file.text += header(g, file.names);
    const size_t entries = g.below(7);
    for (size_t e = 0; e < entries; ++e) {
      file.text += entry(g, file.keys);
    }
    if (!g.chance(5)) {
      file.text += g.pick({"}\n", "}\n", "}", "}\r\n", " }\n"});
    }
  }
  return file;
}

// Looks up the generated files through read_conf and the model: each file
// at the windows that `windows(file)` gives.
void generated_files_agree(
    const std::function<std::vector<size_t>(int)> &windows) {
  const tolvane_test::temp_dir dir;
  const std::string path = dir.path() + "/generated.conf";
  generator g(20240601);
  for (int file = 0; file < 3000; ++file) {
    const generated made = config_file(g);
    const std::string &text = made.text;
    dir.write("generated.conf", text);
    for (int lookup = 0; lookup < 4; ++lookup) {
      const std::string module =
          random_case(g, g.pick(g.chance(85) ? made.names : names));
      const std::string key = random_case(
          g, g.pick(g.chance(85) && !made.keys.empty() ? made.keys : keys));
      const tolvane_fuzz::lookup_input in{module, key, text};
      const auto want = tolvane_model::lookup(in.file, in.module, in.key);
      for (const size_t window : windows(file)) {
        const auto got = tolvane_test::lookup(path, in.module, in.key, window);
        const std::string difference =
            tolvane_fuzz::difference({got.value, got.err}, want);
        if (!difference.empty()) {
          // Kept as a fuzzer input, for tolvane_fuzz_replay and the seeds.
          const std::string kept = "differential-failure.input";
          std::ofstream(kept, std::ios::binary) << tolvane_fuzz::join(in);
          FAIL() << "file " << file << ", window " << window << ", module '"
                 << in.module << "', key '" << in.key << "'\n  file bytes '"
                 << tolvane_fuzz::escaped(text) << "'\n  " << difference
                 << "\n  input written to " << kept;
        }
      }
    }
  }
}

// Each file with read_conf's own windows and with one of the tiny sizes in
// turn, so that every size meets 600 files.
TEST(Differential, GeneratedFilesAgreeWithModel) {
  const std::vector<size_t> &sizes = tolvane_test::window_sizes();
  generated_files_agree([&](int file) {
    return std::vector<size_t>{0, sizes[1 + size_t(file) % (sizes.size() - 1)]};
  });
}

// Every file at every window size; six times as long, so run on demand:
// tolvane_tests --gtest_also_run_disabled_tests --gtest_filter='*EveryWindow'
TEST(Differential, DISABLED_GeneratedFilesAtEveryWindow) {
  generated_files_agree([](int) { return tolvane_test::window_sizes(); });
}

struct model_case {
  const char *name;
  std::string body; // the module body, between "m {" and "}"
  std::string key;
  std::optional<std::string> value;
  long long value_length; // after pretreatment
};

void PrintTo(const model_case &c, std::ostream *os) { *os << c.name; }

class Model : public ::testing::TestWithParam<model_case> {};

TEST_P(Model, GivesValueAndLength) {
  const model_case &c = GetParam();
  const auto got = tolvane_model::lookup("m {" + c.body + "}", "m", c.key);
  EXPECT_EQ(got.value, c.value);
  EXPECT_EQ(got.message, "");
  if (c.value) {
    EXPECT_EQ(got.value_length, c.value_length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Model,
    ::testing::ValuesIn(std::vector<model_case>{
        {"quoted_joined", "k = \"x\n     y\";\n", "k", "xy", 2},
        {"no_semicolon_runs_on", "a = 1\nb = 2\n", "a", "1b = 2", 6},
        {"last_without_semicolon", "a = 1;\nb = 2\n", "b", "2", 1},
        {"equals_last", "k =\n", "k", "", 0},
        {"unclosed_quote_runs_to_pair", "a = \"x\" ;\nb = \"y\";\n", "a",
         "x\" ;b = \"y", 10},
        {"tab", "k = a\\tb;", "k", "a\tb", 3},
        {"seven_letters", "k = \\r\\n\\b\\v\\f\\t\\a;", "k", "\r\n\b\v\f\t\a",
         7},
        {"unknown_letter", "k = \\q\\\\;", "k", "\\q\\\\", 4},
        {"escaped", "k = a\\\\tb;", "k", "a\\tb", 4},
        {"escaped_then_converted", "k = \\\\t\\t;", "k", "\\t\t", 3},
        {"nul_counts_what_follows", "k = ab\\0cd;", "k", "ab", 5},
        {"nul_after_tab_row", "k = a\\0b\\tc;", "k", "a", 5},
        {"second_nul_stays", "k = a\\0b\\0c;", "k", "a", 6},
        {"backslash_joins_letter", "k = \"a\\\n   tb\";", "k", "a\tb", 3},
        {"escaped_backslash_joins", "k = \"\\\\\n  t\";", "k", "\\t", 2}}),
    [](const ::testing::TestParamInfo<model_case> &info) {
      return std::string(info.param.name);
    });

TEST(Model, MissingModuleMessage) {
  const auto got = tolvane_model::lookup("\0m {\n a = 1;\n}\n"s, "m", "a");
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.message, "read module error: Success\n");
}

} // namespace
