// What the three tools share on their command lines (tools/cli.h), held in
// the process where running them as processes cannot reach it.

#include "cli.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

const tolvane_cli::program tool{"tolvane-any", "usage: tolvane-any\n", ""};

int runs_out(int, char **) { throw std::bad_alloc(); }

// Every tool says so alike when memory runs out, and stops with status 2.
TEST(Cli, OutOfMemoryIsOneMessage) {
  char name[] = "tolvane-any";
  char *argv[] = {name, nullptr};
  testing::internal::CaptureStderr();
  const int status = tolvane_cli::run_guarded(tool, runs_out, 1, argv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tolvane-any: out of memory\n");
  EXPECT_EQ(status, 2);
}

} // namespace
