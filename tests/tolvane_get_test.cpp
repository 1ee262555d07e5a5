// tolvane-get run as a process: {name, file, arguments, standard output,
// standard error, exit status}. The file, when there is one, is written as
// "case.conf" (or the name given) in the directory that the tool runs in.

#include "support.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

using namespace std::string_literals;
using tolvane_test::process_result;
using tolvane_test::run_process;
using tolvane_test::temp_dir;

namespace {

// The wrong-usage cases expect standard error to be one message line followed by exactly this
// text, so a change in the tool's usage line, even in its line feed, has to be made here too.
const std::string usage = "usage: tolvane-get [-0] FILE MODULE KEY\n";

// The C++ literal doubles the backslash, so the file holds a backslash and an n inside the quotes,
// and the tool is expected to turn them into a real line feed. The key "-0" is spelled like the
// option on purpose. The cases for absent names rely on there being no module "http" and no key
// "absent" or "x" here.
const std::string conf = "global {\n"
                         " IP_SEGMENT = 10.0.0.0/8;\n"
                         " empty = ;\n"
                         " motd = \"two\\nlines\";\n"
                         " -0 = minus zero;\n"
                         "}\n";

// The tables fill this aggregate by position, so a new member or a changed order affects every
// row. file_name stands last because it has a default, which lets rows leave it out.
struct get_case {
  // Becomes part of the GoogleTest name, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  const char *name;
  std::optional<std::string> file; // none: no file is written
  std::vector<std::string> args;
  std::string out;
  std::string err;
  // 0 when a value was printed, 1 when there is none to print, which includes a file that cannot
  // be opened, and 2 for wrong usage.
  int status;
  std::string file_name = "case.conf";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// get_case. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const get_case &c, std::ostream *os) { *os << c.name; }

process_result run_get(const std::vector<std::string> &args,
                       const std::string &dir,
                       const std::string &out_path = "") {
  std::vector<std::string> argv{TOLVANE_GET};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, dir, out_path);
}

class TolvaneGet : public ::testing::TestWithParam<get_case> {};

TEST_P(TolvaneGet, PrintsValueAndExitStatus) {
  const get_case &c = GetParam();
  const temp_dir dir;
  // No file and an empty file are different cases: an empty string would still create the file,
  // while std::nullopt leaves the directory without it, as "missing_file" needs.
  if (c.file) {
    dir.write(c.file_name, *c.file);
  }
  const process_result got = run_get(c.args, dir.path());
  // EXPECT rather than ASSERT, so that one run reports output, message and status together when
  // several differ.
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.status, c.status);
}

// Replaces GoogleTest's default numbering, giving names such as
// Values/TolvaneGet.PrintsValueAndExitStatus/empty_value_is_a_value that can be used in a filter.
std::string case_name(const ::testing::TestParamInfo<get_case> &info) {
  return info.param.name;
}

// "two\nlines\0"s needs its s suffix: it keeps all 10 characters, whereas a plain literal would be
// cut at the NUL and lose the terminator under test. In "options_only_before_operands" the "-0"
// comes after FILE, so it is the key and the output still ends in a line feed.
INSTANTIATE_TEST_SUITE_P(Values, TolvaneGet,
                         ::testing::ValuesIn(std::vector<get_case>{
                             {"value_and_line_feed",
                              conf,
                              {"case.conf", "global", "IP_SEGMENT"},
                              "10.0.0.0/8\n",
                              "",
                              0},
                             {"empty_value_is_a_value",
                              conf,
                              {"case.conf", "global", "empty"},
                              "\n",
                              "",
                              0},
                             {"value_holding_a_line_feed",
                              conf,
                              {"case.conf", "global", "motd"},
                              "two\nlines\n",
                              "",
                              0},
                             {"nul_ends_the_value",
                              conf,
                              {"-0", "case.conf", "global", "motd"},
                              "two\nlines\0"s,
                              "",
                              0},
                             {"options_only_before_operands",
                              conf,
                              {"case.conf", "global", "-0"},
                              "minus zero\n",
                              "",
                              0},
                             {"double_dash_ends_options",
                              conf,
                              {"--", "-dash.conf", "global", "IP_SEGMENT"},
                              "10.0.0.0/8\n",
                              "",
                              0,
                              "-dash.conf"}}),
                         case_name);

// An absent key is silent, while an absent module leaves a message, though both exit with 1. The
// words after the colon are the C library's errno texts as glibc has them, "Success" being the one
// for 0. "directory_as_file" needs no file, since "." is the test's own directory.
INSTANTIATE_TEST_SUITE_P(
    NoValue, TolvaneGet,
    ::testing::ValuesIn(std::vector<get_case>{
        {"no_such_key", conf, {"case.conf", "global", "absent"}, "", "", 1},
        {"no_such_module",
         conf,
         {"case.conf", "http", "port"},
         "",
         "read module error: Success\n",
         1},
        {"missing_file",
         std::nullopt,
         {"case.conf", "global", "IP_SEGMENT"},
         "",
         "cannot open config file.: No such file or directory\n",
         1},
        {"directory_as_file",
         std::nullopt,
         {".", "global", "IP_SEGMENT"},
         "",
         "cannot open config file.: Is a directory\n",
         1},
        {"nul_option_and_no_value",
         conf,
         {"-0", "case.conf", "global", "x"},
         "",
         "",
         1}}),
    case_name);

// The configuration is written even here, so a missing file cannot be the reason for the failure.
// "-0 case.conf global" is three arguments but only two operands, hence "missing operand".
INSTANTIATE_TEST_SUITE_P(WrongUsage, TolvaneGet,
                         ::testing::ValuesIn(std::vector<get_case>{
                             {"no_arguments",
                              conf,
                              {},
                              "",
                              "tolvane-get: missing operand\n" + usage,
                              2},
                             {"two_operands",
                              conf,
                              {"case.conf", "global"},
                              "",
                              "tolvane-get: missing operand\n" + usage,
                              2},
                             {"option_does_not_count_as_operand",
                              conf,
                              {"-0", "case.conf", "global"},
                              "",
                              "tolvane-get: missing operand\n" + usage,
                              2},
                             {"four_operands",
                              conf,
                              {"case.conf", "global", "IP_SEGMENT", "x"},
                              "",
                              "tolvane-get: extra operand 'x'\n" + usage,
                              2},
                             {"unknown_short_option",
                              conf,
                              {"-x", "case.conf", "global", "a"},
                              "",
                              "tolvane-get: unknown option '-x'\n" + usage,
                              2},
                             {"unknown_long_option",
                              conf,
                              {"--null", "case.conf", "global", "a"},
                              "",
                              "tolvane-get: unknown option '--null'\n" + usage,
                              2}}),
                         case_name);

// "-" is standard input, from a pipe or a file.
TEST(TolvaneGetInfo, DashIsStandardInput) {
  const temp_dir dir;
  dir.write("case.conf", conf);
  // Each text goes in front of the command: the first makes a pipeline, whose exit status is that
  // of its last command, the tool; the second is a redirection, which the shell also accepts
  // before the command name. A pipe cannot seek and a regular file can, so both are tried.
  for (const char *feed : {"cat case.conf | ", "< case.conf "}) {
    const process_result got = run_process(
        {"/bin/sh", "-c",
         std::string(feed) + "'" TOLVANE_GET "' - global IP_SEGMENT"},
        dir.path());
    EXPECT_EQ(got.out, "10.0.0.0/8\n") << feed;
    EXPECT_EQ(got.err, "") << feed;
    EXPECT_EQ(got.status, 0) << feed;
  }
}

TEST(TolvaneGetInfo, HelpGoesToStandardOutput) {
  const temp_dir dir;
  const process_result got = run_get({"--help"}, dir.path());
  // Only the start is compared, leaving the rest of the help free to change. substr shortens
  // itself to the output's length, so output that is too short fails the comparison instead of
  // throwing.
  EXPECT_EQ(got.out.substr(0, usage.size()), usage);
  // The space matters: in the usage line "-0" is followed by "]", so only a mention after that
  // line can match.
  EXPECT_NE(got.out.find("-0 "), std::string::npos);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

TEST(TolvaneGetInfo, VersionFromTheProject) {
  const temp_dir dir;
  const process_result got = run_get({"--version"}, dir.path());
  // TOLVANE_VERSION is a string literal macro joined in at compile time, so a new version needs no
  // edit here.
  EXPECT_EQ(got.out, "tolvane-get " TOLVANE_VERSION "\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

// A value that never reaches standard output is no success, and no "no
// value" either.
TEST(TolvaneGetInfo, WriteFailureIsTrouble) {
  const temp_dir dir;
  dir.write("case.conf", conf);
  // On Linux /dev/full fails every write with ENOSPC, which gives a full disk without filling one.
  // The key exists, so the write is the only step left to fail.
  const process_result got =
      run_get({"case.conf", "global", "IP_SEGMENT"}, dir.path(), "/dev/full");
  EXPECT_EQ(got.err,
            "tolvane-get: cannot write standard output: No space left on "
            "device\n");
  EXPECT_EQ(got.status, 2);
}

} // namespace
