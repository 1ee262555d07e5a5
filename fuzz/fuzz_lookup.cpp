// Differential fuzz target: the input is split into a module name, a key and
// a file's bytes; read_conf looks the key up in a real file holding those
// bytes (and in a pipe, for the path that reads a stream of unknown length),
// and any difference from the model aborts.

#include "differential.h"
#include "model.h"

#include "tolvane/tolvane.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Present in sanitizer builds only: where reports go while standard error is
// taken for the library's messages.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace {

[[noreturn]] void fail(const char *what) {
  std::perror(what);
  std::abort();
}

int new_memfd(const char *name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    fail("memfd_create");
  }
  return fd;
}

// Replaces the whole content of the memory file `fd` with `bytes`.
void set_content(int fd, const std::string &bytes) {
  if (ftruncate(fd, 0) != 0) {
    fail("ftruncate");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                             off_t(done));
    if (n <= 0) {
      fail("pwrite");
    }
    done += size_t(n);
  }
}

std::string content(int fd) {
  std::string bytes;
  char chunk[4096];
  off_t at = 0;
  ssize_t n = 0;
  while ((n = pread(fd, chunk, sizeof chunk, at)) > 0) {
    bytes.append(chunk, size_t(n));
    at += n;
  }
  return bytes;
}

struct harness {
  int file = new_memfd("tolvane-fuzz-conf");
  int err = new_memfd("tolvane-fuzz-stderr");
  int real_stderr = dup(2);
  std::string file_path = "/proc/self/fd/" + std::to_string(file);

  harness() {
    if (real_stderr < 0) {
      fail("dup");
    }
    if (__sanitizer_set_report_fd != nullptr) {
      __sanitizer_set_report_fd(
          reinterpret_cast<void *>(static_cast<intptr_t>(real_stderr)));
    }
  }

  // read_conf on `path` with errno 0 beforehand and standard error taken.
  tolvane_model::outcome lookup(const std::string &path,
                                const tolvane_fuzz::lookup_input &in) {
    set_content(err, "");
    lseek(err, 0, SEEK_SET); // standard error shares this offset
    std::fflush(stderr);
    dup2(err, 2);
    errno = 0;
    const char *value =
        read_conf(path.c_str(), in.module.c_str(), in.key.c_str());
    std::fflush(stderr);
    dup2(real_stderr, 2);
    tolvane_model::outcome got;
    if (value != nullptr) {
      got.value = value;
    }
    got.message = content(err);
    return got;
  }

  [[noreturn]] void report(const char *through,
                           const tolvane_fuzz::lookup_input &in,
                           const std::string &difference) {
    std::fprintf(stderr,
                 "tolvane difference through %s\n  module '%s'\n  key '%s'\n"
                 "  file '%s'\n  %s\n",
                 through, tolvane_fuzz::escaped(in.module).c_str(),
                 tolvane_fuzz::escaped(in.key).c_str(),
                 tolvane_fuzz::escaped(in.file).c_str(), difference.c_str());
    std::abort();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static harness h;
  const tolvane_fuzz::lookup_input in = tolvane_fuzz::split(data, size);
  const tolvane_model::outcome want =
      tolvane_model::lookup(in.file, in.module, in.key);

  set_content(h.file, in.file);
  const std::string from_file =
      tolvane_fuzz::difference(h.lookup(h.file_path, in), want);
  if (!from_file.empty()) {
    h.report("a file", in, from_file);
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  // Only what the pipe takes without a reader: more would block the writer.
  if (in.file.size() <= size_t(fcntl(fds[1], F_GETPIPE_SZ))) {
    if (!in.file.empty() &&
        write(fds[1], in.file.data(), in.file.size()) !=
            ssize_t(in.file.size())) {
      fail("write");
    }
    close(fds[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    const std::string from_pipe =
        tolvane_fuzz::difference(h.lookup(path, in), want);
    if (!from_pipe.empty()) {
      h.report("a pipe", in, from_pipe);
    }
  } else {
    close(fds[1]);
  }
  close(fds[0]);
  return 0;
}
