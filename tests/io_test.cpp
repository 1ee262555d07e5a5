// Loading: the three messages whole, files that are no plain file or cannot
// be read, fresh reading of a file that changes between lookups, and
// allocation failures forced by an address-space limit.

#include "support.h"

#include "tolvane/tolvane.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||     \
    __has_feature(memory_sanitizer)
#define TOLVANE_TEST_SANITIZED 1
#endif
#endif

using tolvane_test::lookup;
using tolvane_test::lookup_in_child;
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

// Root reads every file, so the child that looks up drops to "nobody".
std::function<std::string()> unprivileged() {
  const passwd *nobody = getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  return [uid, gid]() -> std::string {
    if (geteuid() != 0) {
      return ""; // permissions already apply
    }
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      return std::string("cannot become nobody: ") + std::strerror(errno);
    }
    return "";
  };
}

TEST(Messages, NoReadPermission) {
  const temp_dir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string readable = dir.write("readable.conf", module_text);
  const std::string locked = dir.write("locked.conf", module_text);
  ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0200), 0);

  // The same user reads a file beside it, so the directory is no obstacle.
  const auto control = lookup_in_child(unprivileged(), readable, "global", "a");
  ASSERT_TRUE(control.ran) << control.why;
  ASSERT_EQ(control.result.value, "1")
      << "the unprivileged user cannot reach " << dir.path() << ": "
      << control.result.err;

  const auto denied = lookup_in_child(unprivileged(), locked, "global", "a");
  ASSERT_TRUE(denied.ran) << denied.why;
  EXPECT_TRUE(denied.exited);
  EXPECT_EQ(denied.result.value, std::nullopt);
  EXPECT_EQ(denied.result.err, "cannot open config file.: Permission denied\n");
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

TEST(FreshReading, TruncatedFileEndsWhereItNowEnds) {
  const temp_dir dir;
  const std::string head = "global {\n a = 1;\n}\nhttp {\n port = 80;\n";
  const std::string file = dir.write("t.conf", head + "}\n");
  const char *a = read_conf(file.c_str(), "global", "a");
  const char *port = read_conf(file.c_str(), "http", "port");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(port, nullptr);

  ASSERT_EQ(truncate(file.c_str(), off_t(head.size())), 0); // http loses '}'
  const auto cut = lookup(file, "http", "port");
  EXPECT_EQ(cut.value, std::nullopt);
  EXPECT_EQ(cut.err, "read module error: Success\n");
  EXPECT_EQ(lookup(file, "global", "a").value, "1");

  ASSERT_EQ(truncate(file.c_str(), 0), 0);
  const auto empty = lookup(file, "global", "a");
  EXPECT_EQ(empty.value, std::nullopt);
  EXPECT_EQ(empty.err, "read module error: Success\n");
  EXPECT_STREQ(a, "1");
  EXPECT_STREQ(port, "80");
}

TEST(FreshReading, GrownFileReadWhole) {
  const temp_dir dir;
  const std::string file = dir.write("t.conf", module_text);
  const char *a = read_conf(file.c_str(), "global", "a");
  ASSERT_NE(a, nullptr);

  dir.write("t.conf", long_prefix() + "global {\n a = 2;\n b = 3;\n}\n");
  EXPECT_EQ(lookup(file, "global", "b").value, "3");
  EXPECT_EQ(lookup(file, "global", "a").value, "2");
  EXPECT_STREQ(a, "1");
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

// Where the allocator is wrapped (sanitizers, valgrind) an address-space
// limit does not make malloc fail the way it does in a plain process.
bool allocator_is_wrapped() {
#ifdef TOLVANE_TEST_SANITIZED
  return true;
#elif defined(RUNNING_ON_VALGRIND)
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

// What the child reports when the limit is taken but does not hold: qemu-user
// accepts an address-space limit and ignores it, as it would bind the
// emulator itself.
const std::string limit_ignored =
    "an allocation past the address-space limit succeeds (an emulator)";

// The child's address space may grow by `headroom` bytes beyond what it
// uses when the limit is set, and no more; the child reports limit_ignored
// when an allocation of twice that still succeeds.
std::function<std::string()> address_space_headroom(size_t headroom) {
  return [headroom]() -> std::string {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    if (!(statm >> pages)) {
      return "cannot read /proc/self/statm";
    }
    const auto used = pages * size_t(sysconf(_SC_PAGESIZE));
    const rlimit limit{used + headroom, used + headroom};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      return std::string("setrlimit: ") + std::strerror(errno);
    }
    // Kept in a volatile so that the compiler cannot drop the pair.
    void *volatile past = std::malloc(2 * headroom);
    if (past != nullptr) {
      std::free(past);
      return limit_ignored;
    }
    return "";
  };
}

constexpr size_t mib = size_t(1) << 20;

TEST(OutOfMemory, FileLargerThanMemoryNeedsOnlyItsModule) {
  if (allocator_is_wrapped()) {
    GTEST_SKIP() << "the allocator is wrapped in this build";
  }
  // Only the windows up to the module's '}' are read, which fit in the
  // headroom, however large the file. Past 2 GiB a 32-bit build measures the
  // file only with large-file calls; past 4 GiB its length does not fit a
  // 32-bit size_t, and cut down to one it would end the text inside the
  // module.
  const off_t gib = off_t(1) << 30;
  for (const off_t size : {gib, 2 * gib + 19, 4 * gib + 19}) {
    SCOPED_TRACE("a sparse file of " + std::to_string(size) + " bytes");
    const temp_dir dir;
    const std::string file =
        dir.write("big.conf", module_text + std::string(4096, 'x'));
    ASSERT_EQ(truncate(file.c_str(), size), 0);
    const auto got =
        lookup_in_child(address_space_headroom(8 * mib), file, "global", "a");
    if (got.why == limit_ignored) {
      GTEST_SKIP() << got.why;
    }
    ASSERT_TRUE(got.ran) << got.why;
    EXPECT_TRUE(got.exited);
    EXPECT_EQ(got.result.value, "1");
    EXPECT_EQ(got.result.err, "");
  }
}

TEST(OutOfMemory, ModuleBody) {
  if (allocator_is_wrapped()) {
    GTEST_SKIP() << "the allocator is wrapped in this build";
  }
  const size_t body = 64 * mib;
  const temp_dir dir;
  const std::string file = dir.write(
      "big.conf", "global {\n a = 1;\n" + std::string(body, 'x') + "\n}\n");
  // The body does not fit: its block cannot grow.
  const auto short_of_it =
      lookup_in_child(address_space_headroom(body / 2), file, "global", "a");
  if (short_of_it.why == limit_ignored) {
    GTEST_SKIP() << short_of_it.why;
  }
  ASSERT_TRUE(short_of_it.ran) << short_of_it.why;
  EXPECT_TRUE(short_of_it.exited);
  EXPECT_EQ(short_of_it.result.value, std::nullopt);
  EXPECT_EQ(short_of_it.result.err, "out of memory.: Cannot allocate memory\n");

  // The body is held once, with no copy beside it: half as much again is
  // room enough.
  const auto enough = lookup_in_child(address_space_headroom(body + body / 2),
                                      file, "global", "a");
  ASSERT_TRUE(enough.ran) << enough.why;
  EXPECT_EQ(enough.result.value, "1");
  EXPECT_EQ(enough.result.err, "");
}

TEST(Streams, DevZeroReadOnlyToItsFirstByte) {
  // A device of NUL bytes never ends; its text ends at the first byte, so
  // reading on would only fill memory. The limit turns that into a failure.
  if (allocator_is_wrapped()) {
    GTEST_SKIP() << "the allocator is wrapped in this build";
  }
  const auto got = lookup_in_child(address_space_headroom(512 * mib),
                                   "/dev/zero", "global", "a");
  if (got.why == limit_ignored) {
    GTEST_SKIP() << got.why;
  }
  ASSERT_TRUE(got.ran) << got.why;
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.result.value, std::nullopt);
  EXPECT_EQ(got.result.err, "read module error: Success\n");
}

TEST(Streams, StreamReadOnlyToItsFirstNul) {
  // The writer offers far more than the library needs to read: it must be
  // cut off (EPIPE) soon after the NUL byte.
  const size_t offered = 256 * mib;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  size_t written = 0;
  std::thread writer([&] {
    const std::string chunk =
        std::string("global {\n a = 1;\n}\n") + '\0' + std::string(mib, 'x');
    while (written < offered) {
      const ssize_t n = write(fds[1], chunk.data(), chunk.size());
      if (n <= 0) {
        break;
      }
      written += size_t(n);
    }
    close(fds[1]);
  });
  const auto got = lookup("/dev/fd/" + std::to_string(fds[0]), "global", "a");
  close(fds[0]);
  writer.join();
  sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(got.value, "1");
  EXPECT_EQ(got.err, "");
  EXPECT_LT(written, offered);
}

} // namespace
