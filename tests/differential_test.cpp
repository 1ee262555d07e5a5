// read_conf against the plain model: a few thousand generated config-like
// files, the same every run, each looked up through a real file, with the
// file read in windows of every size the tests use. And the
// model against worked examples, value lengths included, since nothing else
// shows those.

#include "support.h"

#include "differential.h"
#include "generated.h"
#include "model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <vector>

using namespace std::string_literals;

namespace {

using tolvane_test::config_file;
using tolvane_test::generated;
using tolvane_test::generator;
using tolvane_test::keys;
using tolvane_test::names;
using tolvane_test::random_case;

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
