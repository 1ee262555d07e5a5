/*
 * Gives the tests scratch directories, lookups whose value and error text come back together, and
 * child processes whose output is collected. A lookup runs inside capture_stderr, which points
 * descriptor 2 at a file meanwhile, and its result is copied into a lookup_result. lookup_in_child
 * makes that same lookup behind a fork and sends the result through a pipe as one string, which
 * the parent takes apart again.
 */
#include "support.h"

#include "tolvane/tolvane.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>

// Present in sanitizer builds only.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace tolvane_test {

namespace {

// Sanitizer reports keep going to the standard error the process started
// with, also while a test takes standard error for the library's messages.
const bool reports_kept = [] {
  // A weak function that nothing defines has a null address, so it must be tested before the call.
  if (__sanitizer_set_report_fd == nullptr) {
    return false;
  }
  // This runs before main, while descriptor 2 is still the original; the duplicate is untouched
  // when capture_stderr later replaces 2.
  const int fd = dup(2);
  __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(fd)));
  return true;
}();

} // namespace

temp_dir::temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/tolvane-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

temp_dir::~temp_dir() {
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::write(const std::string &name,
                            const std::string &bytes) const {
  const std::string file = path_ + "/" + name;
  // An existing file is emptied first, so a loop can reuse one name.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + file);
  }
  return file;
}

const std::vector<size_t> &window_sizes() {
  static const std::vector<size_t> sizes = {0, 1, 2, 3, 7, 64};
  return sizes;
}

lookup_result lookup(const std::string &file, const std::string &module,
                     const std::string &key, size_t window) {
  lookup_result result;
  result.err = capture_stderr([&] {
    // Set inside the capture, whose own calls may change errno; tests expect the text for 0,
    // "Success", in the message.
    errno = 0;
    const char *value =
        window == 0 ? read_conf(file.c_str(), module.c_str(), key.c_str())
                    : tolvane_internal::read_conf_in_windows(
                          file.c_str(), module.c_str(), key.c_str(), window);
    // Null leaves `value` unset, which keeps "no entry" apart from an empty value.
    if (value != nullptr) {
      result.value = value;
    }
  });
  return result;
}

// A file that cannot be opened gives "", just as an empty one does.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<corpus_input> corpus_inputs(const std::string &dir) {
  std::vector<corpus_input> inputs;
  for (const auto &file : std::filesystem::directory_iterator(dir)) {
    const std::string bytes = read_file(file.path());
    const size_t module_end = bytes.find('\0');
    // Without this test npos + 1 would wrap to 0 and search from the start.
    const size_t key_end = module_end == std::string::npos
                               ? std::string::npos
                               : bytes.find('\0', module_end + 1);
    if (key_end == std::string::npos) {
      throw std::runtime_error("not a corpus input: " + file.path().string());
    }
    // For "m\0k\0text" the NULs are at 1 and 3: the key is one byte from 2, the text starts at 4
    // and may hold further NULs.
    inputs.push_back({file.path().string(), bytes.substr(0, module_end),
                      bytes.substr(module_end + 1, key_end - module_end - 1),
                      bytes.substr(key_end + 1)});
  }
  return inputs;
}

process_result run_process(const std::vector<std::string> &argv,
                           const std::string &dir,
                           const std::string &out_path) {
  const temp_dir capture;
  const std::string out = out_path.empty() ? capture.path() + "/out" : out_path;
  const std::string err = capture.path() + "/err";
  std::vector<char *> args;
  for (const std::string &arg : argv) {
    // The pointers reach into `argv`, which outlives the fork; execv needs the null entry behind
    // them.
    args.push_back(const_cast<char *>(arg.c_str()));
  }
  args.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The outputs are opened before chdir, so a relative `out_path` counts from the caller's
    // directory, but a relative argv[0] from `dir`.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit leaves at once, so the child never runs the destructor
    // of `capture`, which would delete files the parent reads.
    _exit(127);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  process_result result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (out_path.empty()) {
    result.out = read_file(out);
  }
  result.err = read_file(err);
  return result;
}

namespace {

void write_all(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on behind `done`.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      return;
    }
    done += size_t(n);
  }
}

std::string read_all(int fd) {
  std::string bytes;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, size_t(n));
  }
  return bytes;
}

} // namespace

// The child reports through a pipe: 'P' and what failed, or 'R', then
// 'V' and the value's length and bytes or 'N', then standard error's text.
child_lookup lookup_in_child(const std::function<std::string()> &prepare,
                             const std::string &file, const std::string &module,
                             const std::string &key) {
  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string failed = prepare();
    if (!failed.empty()) {
      write_all(fds[1], "P" + failed);
      _exit(0);
    }
    const lookup_result got = lookup(file, module, key);
    std::string report = "R";
    if (got.value) {
      report += "V" + std::to_string(got.value->size()) + ":" + *got.value;
    } else {
      report += "N";
    }
    write_all(fds[1], report + got.err);
    _exit(0);
  }
  // read_all ends only when no write end is open, the parent's own included.
  close(fds[1]);
  // Read before waiting: a child with a report larger than the pipe holds would block in write and
  // never exit.
  const std::string report = read_all(fds[0]);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);

  child_lookup out;
  // Stricter than a normal exit: the status must be 0, which a failed `prepare` also gives.
  out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (report.empty()) {
    out.why = "the child reported nothing";
  } else if (report[0] == 'P') {
    out.why = report.substr(1);
  } else if (report.size() >= 2 && report[1] == 'N') {
    out.ran = true;
    out.result.err = report.substr(2);
  } else {
    // For "RV2:abE" the colon is at 3 and the size is 2: the value is "ab", the error text "E".
    // The length lets the value hold colons itself.
    const size_t colon = report.find(':');
    const size_t size = std::stoul(report.substr(2, colon - 2));
    out.ran = true;
    out.result.value = report.substr(colon + 1, size);
    out.result.err = report.substr(colon + 1 + size);
  }
  return out;
}

} // namespace tolvane_test
