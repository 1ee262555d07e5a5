// The demonstration program run as a process in a directory of its own.

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <vector>

using tolvane_test::read_file;
using tolvane_test::temp_dir;

namespace {

struct run_result {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the demonstration program with `dir` as its working directory.
run_result run_demo(const std::string &dir) {
  const std::string out = dir + "/.stdout";
  const std::string err = dir + "/.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execl(TOLVANE_DEMO, TOLVANE_DEMO, static_cast<char *>(nullptr));
    _exit(127);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run_result result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

struct demo_case {
  const char *name;
  std::optional<std::string> conf; // none: no test.conf at all
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const demo_case &c, std::ostream *os) { *os << c.name; }

const std::string no_file =
    "cannot open config file.: No such file or directory\n";

class Demo : public ::testing::TestWithParam<demo_case> {};

TEST_P(Demo, PrintsThreeLines) {
  const demo_case &c = GetParam();
  const temp_dir dir;
  if (c.conf) {
    dir.write("test.conf", *c.conf);
  }
  const run_result got = run_demo(dir.path());
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.status, c.status);
}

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
      return std::string(info.param.name);
    });

TEST(DemoSample, ShippedTestConf) {
  const temp_dir dir;
  dir.write("test.conf", read_file(TOLVANE_SAMPLE_CONF));
  const run_result got = run_demo(dir.path());
  EXPECT_EQ(got.out, "10.0.0.0/8\n1\n80\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

} // namespace
