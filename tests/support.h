// Fixtures shared by the tests: a temporary directory, and a lookup that
// captures what the library writes on standard error.
#ifndef TOLVANE_TESTS_SUPPORT_H
#define TOLVANE_TESTS_SUPPORT_H

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace tolvane_internal {
// read_conf reading windows of at most `max_window` bytes (read_conf's own
// is 128 KiB); defined in the library built for the tests alone.
__attribute__((visibility("hidden"))) char *
read_conf_in_windows(const char *filename, const char *module, const char *key,
                     size_t max_window);
} // namespace tolvane_internal

namespace tolvane_test {

// The window sizes that lookups are tested at, so that every state of the
// module search meets a window's edge: 0 stands for read_conf itself.
const std::vector<size_t> &window_sizes();

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class temp_dir {
public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;

  const std::string &path() const { return path_; }
  // Writes `bytes` as the file `name` in the directory; returns its path.
  std::string write(const std::string &name, const std::string &bytes) const;

private:
  std::string path_;
};

struct lookup_result {
  std::optional<std::string> value;
  std::string err; // everything written on standard error during the call
};

// Calls read_conf with errno 0 beforehand, capturing standard error; with a
// `window` other than 0, read_conf_in_windows with that window size.
lookup_result lookup(const std::string &file, const std::string &module,
                     const std::string &key, size_t window = 0);

std::string read_file(const std::string &path);

// An input of the fuzz corpus: module NUL key NUL file bytes.
struct corpus_input {
  std::string path;
  std::string module;
  std::string key;
  std::string text;
};

// Every input in the corpus directory `dir`; throws on one without its two
// NULs, which no fuzz target writes.
std::vector<corpus_input> corpus_inputs(const std::string &dir);

struct child_lookup {
  bool ran = false;    // false: `prepare` failed; `why` says how
  bool exited = false; // the child ended through exit, not by a signal
  std::string why;
  lookup_result result;
};

// Runs `prepare` and then `lookup` in a forked child, so that what `prepare`
// changes (user, limits) stays there. `prepare` returns "" or what failed.
child_lookup lookup_in_child(const std::function<std::string()> &prepare,
                             const std::string &file, const std::string &module,
                             const std::string &key);

struct process_result {
  std::string out; // standard output, byte for byte
  std::string err;
  int status = -1; // the exit status, or -1 when the process did not exit
};

// Runs the program `argv[0]` with arguments `argv` in the working directory
// `dir`, standard input from /dev/null. Standard output goes to `out_path`
// when one is given (then `out` stays empty), else it is captured.
process_result run_process(const std::vector<std::string> &argv,
                           const std::string &dir,
                           const std::string &out_path = "");

// Runs `f` with standard error sent to a file; returns what it wrote. The
// file is made once and emptied after each call that wrote to it, since some
// tests capture hundreds of thousands of lookups (a file each would cost
// minutes under an emulator); a call inside `f` gets a file of its own.
template <typename F> std::string capture_stderr(F &&f) {
  static FILE *shared = nullptr;
  static bool in_use = false;
  std::fflush(stderr);
  const bool own = in_use;
  if (!own && shared == nullptr) {
    shared = std::tmpfile();
  }
  FILE *sink = own ? std::tmpfile() : shared;
  if (sink == nullptr) {
    throw std::runtime_error("no file for standard error");
  }
  std::rewind(sink);
  in_use = true;
  const int saved = dup(2);
  dup2(fileno(sink), 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  in_use = own;
  std::string text;
  std::rewind(sink);
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0) {
    text.append(chunk, n);
  }
  if (own) {
    std::fclose(sink);
  } else if (!text.empty() && ftruncate(fileno(sink), 0) != 0) {
    throw std::runtime_error("cannot empty the file for standard error");
  }
  return text;
}

} // namespace tolvane_test

#endif
