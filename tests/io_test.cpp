// Loading: the three messages whole, files that are no plain file, and fresh
// reading of a file that changes between lookups.

#include "support.h"

#include "tolvane/tolvane.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tolvane_test::lookup;
using tolvane_test::temp_dir;

namespace {

const std::string module_text = "global {\n a = 1;\n}\n";

// Filler lines that push the module past the first 64 KiB chunk of a stream.
std::string long_prefix() {
  std::string text;
  while (text.size() < 200 * 1024) {
    text += "filler line without a module\n";
  }
  return text;
}

void write_all(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      return;
    }
    done += size_t(n);
  }
}

TEST(Messages, MissingFile) {
  const temp_dir dir;
  const auto got = lookup(dir.path() + "/absent.conf", "global", "a");
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.err, "cannot open config file.: No such file or directory\n");
}

TEST(Messages, DirectoryIsNoConfigFile) {
  const temp_dir dir;
  const auto got = lookup(dir.path(), "global", "a");
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.err, "cannot open config file.: Is a directory\n");
}

TEST(Messages, ModuleErrorNamesCurrentErrorCode) {
  const temp_dir dir;
  const std::string file = dir.write("t.conf", module_text);
  std::string err = tolvane_test::capture_stderr([&] {
    errno = ERANGE; // left over from the caller; the search sets none
    EXPECT_EQ(read_conf(file.c_str(), "http", "a"), nullptr);
  });
  EXPECT_EQ(err, "read module error: Numerical result out of range\n");
}

TEST(Messages, MissingKeyIsSilent) {
  const temp_dir dir;
  const auto got = lookup(dir.write("t.conf", module_text), "global", "b");
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.err, "");
}

TEST(Streams, FifoReadToItsEnd) {
  const temp_dir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = long_prefix() + module_text;
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    write_all(fd, text);
    close(fd);
  });
  const auto got = lookup(fifo, "global", "a");
  writer.join();
  EXPECT_EQ(got.value, "1");
  EXPECT_EQ(got.err, "");
}

TEST(Streams, PipeThroughDevFd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = long_prefix() + module_text;
  std::thread writer([&] {
    write_all(fds[1], text);
    close(fds[1]);
  });
  const auto got = lookup("/dev/fd/" + std::to_string(fds[0]), "global", "a");
  writer.join();
  close(fds[0]);
  EXPECT_EQ(got.value, "1");
  EXPECT_EQ(got.err, "");
}

TEST(Streams, DevNullIsAnEmptyText) {
  const auto got = lookup("/dev/null", "global", "a");
  EXPECT_EQ(got.value, std::nullopt);
  EXPECT_EQ(got.err, "read module error: Success\n");
}

TEST(FreshReading, RewrittenFileShowsAndOldValueKeepsItsText) {
  const temp_dir dir;
  const std::string file = dir.write("t.conf", "global {\n a = 1;\n}\n");
  const char *first = read_conf(file.c_str(), "global", "a");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "1");

  dir.write("t.conf", "global {\n a = 2;\n}\n");
  const char *second = read_conf(file.c_str(), "global", "a");
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second, "2");
  EXPECT_STREQ(first, "1");

  ASSERT_EQ(std::remove(file.c_str()), 0);
  const auto gone = lookup(file, "global", "a");
  EXPECT_EQ(gone.value, std::nullopt);
  EXPECT_EQ(gone.err, "cannot open config file.: No such file or directory\n");
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second, "2");
}

TEST(FreshReading, EveryValueHasItsOwnStorage) {
  const temp_dir dir;
  const std::string file = dir.write("t.conf", module_text);
  const char *one = read_conf(file.c_str(), "global", "a");
  const char *two = read_conf(file.c_str(), "global", "a");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  EXPECT_STREQ(one, two);
}

TEST(Arguments, StringLiteralsFromCxx) {
  // Compiles only because the parameters are const char *.
  const std::string err = tolvane_test::capture_stderr([] {
    EXPECT_EQ(read_conf("/nonexistent/tolvane/file", "m", "k"), nullptr);
  });
  EXPECT_EQ(err, "cannot open config file.: No such file or directory\n");
}

} // namespace
