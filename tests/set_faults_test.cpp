// The replacement of a file with faults injected: each write, fsync, fchmod
// and rename fails in turn (the calls are wrapped at link time, and writes
// are cut short at 4 KiB so that there are several). Whatever fails, the
// file holds what it held and no temporary file is left; without a fault,
// the new text is in place.

#include "edit.h"
#include "replace.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum call { write_call, fsync_call, fchmod_call, rename_call, calls };
const char *const call_names[] = {"write", "fsync", "fchmod", "rename"};

int failing = -1; // the call that fails, or -1
int fail_at = 0;  // which of its calls, from 1
int seen[calls];  // its calls so far

// True when this call of `c` is the one to fail.
bool fails(call c) { return c == failing && ++seen[c] == fail_at; }

} // namespace

extern "C" {
ssize_t __real_write(int fd, const void *bytes, size_t n);
int __real_fsync(int fd);
int __real_fchmod(int fd, mode_t mode);
int __real_rename(const char *from, const char *to);

ssize_t __wrap_write(int fd, const void *bytes, size_t n) {
  if (fails(write_call)) {
    errno = ENOSPC;
    return -1;
  }
  return __real_write(fd, bytes, n < 4096 ? n : 4096);
}

int __wrap_fsync(int fd) {
  if (fails(fsync_call)) {
    errno = EIO;
    return -1;
  }
  return __real_fsync(fd);
}

int __wrap_fchmod(int fd, mode_t mode) {
  if (fails(fchmod_call)) {
    errno = EPERM;
    return -1;
  }
  return __real_fchmod(fd, mode);
}

int __wrap_rename(const char *from, const char *to) {
  if (fails(rename_call)) {
    errno = EXDEV;
    return -1;
  }
  return __real_rename(from, to);
}
}

namespace {

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(SetFaults, EachCallFailsInTurn) {
  const tolvane_test::temp_dir dir;
  std::string old_text = "global {\n";
  while (old_text.size() < 20000) {
    old_text += "    k" + std::to_string(old_text.size()) + " = value;\n";
  }
  old_text += "}\n";
  tolvane_edit::request asked;
  asked.module = "global";
  asked.key = "new";
  asked.value = "1";
  const tolvane_edit::edit change = tolvane_edit::plan(old_text, asked);
  ASSERT_EQ(change.result, tolvane_edit::outcome::changed);

  for (int c = 0; c < calls; ++c) {
    for (fail_at = 1;; ++fail_at) {
      SCOPED_TRACE(std::string(call_names[c]) + " number " +
                   std::to_string(fail_at));
      const std::string path = dir.write("f.conf", old_text);
      tolvane_replace::locked_file file;
      std::string error;
      ASSERT_TRUE(file.open(path.c_str(), error)) << error;
      std::fill(std::begin(seen), std::end(seen), 0);
      failing = c;
      bool refused = false;
      const std::string why = file.replace(
          change.bytes, [](const char *) { return std::string(); }, refused);
      failing = -1;
      EXPECT_FALSE(refused);
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.conf"});
      if (seen[c] < fail_at) { // no fault met: done with this call
        EXPECT_EQ(why, "");
        EXPECT_EQ(tolvane_test::read_file(path), change.bytes);
        break;
      }
      if (why.find("is replaced, but its directory cannot be flushed") !=
          std::string::npos) {
        // Behind the rename only the directory's flush is left.
        EXPECT_EQ(c, fsync_call);
        EXPECT_EQ(tolvane_test::read_file(path), change.bytes);
        continue;
      }
      EXPECT_NE(why, "");
      EXPECT_EQ(tolvane_test::read_file(path), old_text) << why;
    }
    EXPECT_GT(fail_at, 1) << call_names[c] << " never failed";
  }
}

TEST(SetFaults, RefusedByTheCheck) {
  const tolvane_test::temp_dir dir;
  const std::string path = dir.write("f.conf", "g {\n}\n");
  tolvane_replace::locked_file file;
  std::string error;
  ASSERT_TRUE(file.open(path.c_str(), error)) << error;
  bool refused = false;
  const std::string why = file.replace(
      "g {\n a = 1;\n}\n", [](const char *) { return std::string("no"); },
      refused);
  EXPECT_TRUE(refused);
  EXPECT_EQ(why, "no");
  EXPECT_EQ(tolvane_test::read_file(path), "g {\n}\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.conf"});
}

} // namespace
