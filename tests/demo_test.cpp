// The demonstration program run as a process in a directory of its own.

#include "support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using tolvane_test::process_result;
using tolvane_test::read_file;
using tolvane_test::run_process;
using tolvane_test::temp_dir;

namespace {

// Runs the demonstration program with `dir` as its working directory.
process_result run_demo(const std::string &dir) {
  return run_process({TOLVANE_DEMO}, dir);
}

// One run: what test.conf holds, and the exact output, error text and exit status it must give.
struct demo_case {
  const char *name;
  std::optional<std::string> conf; // none: no test.conf at all
  std::string out;
  std::string err;
  int status;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// struct's raw bytes.
void PrintTo(const demo_case &c, std::ostream *os) { *os << c.name; }

// The missing_file case expects this three times, once for each lookup, so the program must carry
// on after a failed one.
const std::string no_file =
    "cannot open config file.: No such file or directory\n";

class Demo : public ::testing::TestWithParam<demo_case> {};

TEST_P(Demo, PrintsThreeLines) {
  const demo_case &c = GetParam();
  const temp_dir dir;
  // Without a conf the fresh directory stays empty, so the program finds no file to open.
  if (c.conf) {
    dir.write("test.conf", *c.conf);
  }
  const process_result got = run_demo(dir.path());
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.status, c.status);
}

// An empty value and a missing key both print an empty line; only the status tells them apart.
// With "a = ;" the run ends in 0, with no "a" in 1, and neither writes a message, while a missing
// module does.
INSTANTIATE_TEST_SUITE_P(
    Runs, Demo,
    ::testing::ValuesIn(std::vector<demo_case>{
        {"sample",
         "global {\n IP_SEGMENT = 10.0.0.0/8;\n a = 1;\n}\nhttp {\n port = "
         "80;\n}\n",
         "10.0.0.0/8\n1\n80\n", "", 0},
        {"modules_reordered_and_cased",
         "HTTP {\n port = 80;\n}\nGlobal {\n IP_SEGMENT = 10.0.0.0/8;\n a = "
         "1;\n}\n",
         "10.0.0.0/8\n1\n80\n", "", 0},
        {"empty_value_prints_empty_line",
         "global {\n IP_SEGMENT = 10.0.0.0/8;\n a = ;\n}\nhttp {\n port = "
         "80;\n}\n",
         "10.0.0.0/8\n\n80\n", "", 0},
        {"missing_module_prints_empty_line_and_fails",
         "global {\n IP_SEGMENT = 10.0.0.0/8;\n a = 1;\n}\n",
         "10.0.0.0/8\n1\n\n", "read module error: Success\n", 1},
        {"missing_key_prints_empty_line_and_fails",
         "global {\n IP_SEGMENT = 10.0.0.0/8;\n}\nhttp {\n port = 80;\n}\n",
         "10.0.0.0/8\n\n80\n", "", 1},
        {"missing_file", std::nullopt, "\n\n\n", no_file + no_file + no_file,
         1}}),
    [](const ::testing::TestParamInfo<demo_case> &info) {
      // GoogleTest accepts only letters, digits and underscores here, and each name must be unique
      // within the suite.
      return std::string(info.param.name);
    });

// Ties the sample file to the program: a change to its three values must be made here too.
TEST(DemoSample, ShippedTestConf) {
  const temp_dir dir;
  dir.write("test.conf", read_file(TOLVANE_SAMPLE_CONF));
  const process_result got = run_demo(dir.path());
  EXPECT_EQ(got.out, "10.0.0.0/8\n1\n80\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

} // namespace
