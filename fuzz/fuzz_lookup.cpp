// Differential fuzz target: the input is split into a module name, a key and
// a file's bytes; read_conf looks the key up in a real file holding those
// bytes (and in a pipe, for the path that reads a stream of unknown length),
// and any difference from the model aborts. The input also chooses the size
// of the windows the file is read in (tolvane_lookup_at_window, which the
// replay program runs at every size), so that the search meets windows'
// edges everywhere.
//
// In a sanitizer build the harness also watches the heap during each call:
// a lookup may keep one block, holding its value (the module body copy), and
// nothing when it fails with a message. It frees that block afterwards, so
// that a long run does not grow.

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

namespace tolvane_internal {
// read_conf reading windows of at most `max_window` bytes.
__attribute__((visibility("hidden"))) char *
read_conf_in_windows(const char *filename, const char *module, const char *key,
                     size_t max_window);
} // namespace tolvane_internal

// Present in sanitizer builds only.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t),
    void (*free_hook)(const volatile void *)) __attribute__((weak));

namespace {

[[noreturn]] void fail(const char *what) {
  std::perror(what);
  std::abort();
}

// Blocks allocated by this thread while `recording` and not freed since;
// other threads (libFuzzer's) are never counted.
thread_local bool recording = false;
struct live_blocks {
  static constexpr size_t room = 32;
  bool overflow = false;
  size_t count = 0;
  const volatile void *block[room];
  size_t size[room];
};
live_blocks live;

void on_malloc(const volatile void *p, size_t size) {
  if (!recording) {
    return;
  }
  if (live.count == live_blocks::room) {
    live.overflow = true;
    return;
  }
  live.block[live.count] = p;
  live.size[live.count] = size;
  ++live.count;
}

void on_free(const volatile void *p) {
  if (!recording) {
    return;
  }
  for (size_t i = 0; i < live.count; ++i) {
    if (live.block[i] == p) {
      --live.count;
      live.block[i] = live.block[live.count];
      live.size[i] = live.size[live.count];
      return;
    }
  }
}

const bool watching_heap =
    __sanitizer_install_malloc_and_free_hooks != nullptr &&
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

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
    const ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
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

// "" when the blocks that the call kept fit its outcome: with a value, one
// block holding it; after a message, none; else at most one.
std::string kept_blocks_problem(const char *value, bool message) {
  if (live.overflow) {
    return "more blocks than the harness can follow";
  }
  if (value != nullptr) {
    if (live.count != 1) {
      return std::to_string(live.count) + " blocks kept with a value";
    }
    const auto begin = reinterpret_cast<uintptr_t>(live.block[0]);
    const auto at = reinterpret_cast<uintptr_t>(value);
    if (at < begin || at >= begin + live.size[0]) {
      return "the value is not inside the block kept";
    }
    return "";
  }
  if (live.count > (message ? 0 : 1)) {
    return std::to_string(live.count) + " blocks kept without a value";
  }
  return "";
}

struct harness {
  size_t window_now = 0;
  int file = new_memfd("tolvane-fuzz-conf");
  int err = new_memfd("tolvane-fuzz-stderr");
  int real_stderr = dup(2);
  std::string file_path = "/proc/self/fd/" + std::to_string(file);

  harness() {
    if (real_stderr < 0) {
      fail("dup");
    }
    // Sanitizer reports must not vanish into the taken standard error.
    if (__sanitizer_set_report_fd != nullptr) {
      __sanitizer_set_report_fd(
          reinterpret_cast<void *>(static_cast<intptr_t>(real_stderr)));
    }
  }

  // read_conf on `path` (with windows of `window` bytes unless 0) with errno
  // 0 beforehand and standard error taken; aborts when the blocks it kept do
  // not fit, and frees them.
  tolvane_model::outcome lookup(const char *through, const std::string &path,
                                const tolvane_fuzz::lookup_input &in,
                                size_t window) {
    set_content(err, "");
    lseek(err, 0, SEEK_SET); // standard error shares this offset
    std::fflush(stderr);
    dup2(err, 2);
    live.count = 0;
    live.overflow = false;
    recording = true;
    errno = 0;
    const char *value =
        window == 0
            ? read_conf(path.c_str(), in.module.c_str(), in.key.c_str())
            : tolvane_internal::read_conf_in_windows(
                  path.c_str(), in.module.c_str(), in.key.c_str(), window);
    recording = false;
    std::fflush(stderr);
    dup2(real_stderr, 2);

    tolvane_model::outcome got;
    if (value != nullptr) {
      got.value = value;
    }
    got.message = content(err);
    if (watching_heap) {
      const std::string problem =
          kept_blocks_problem(value, !got.message.empty());
      if (!problem.empty()) {
        report(through, in, problem);
      }
      for (size_t i = 0; i < live.count; ++i) {
        std::free(const_cast<void *>(live.block[i]));
      }
    }
    return got;
  }

  [[noreturn]] void report(const char *through,
                           const tolvane_fuzz::lookup_input &in,
                           const std::string &problem) {
    std::fprintf(stderr,
                 "tolvane: lookup through %s, windows of %zu bytes (0: "
                 "read_conf's)\n  module '%s'\n  key '%s'\n  file '%s'\n  %s\n",
                 through, window_now, tolvane_fuzz::escaped(in.module).c_str(),
                 tolvane_fuzz::escaped(in.key).c_str(),
                 tolvane_fuzz::escaped(in.file).c_str(), problem.c_str());
    std::abort();
  }
};
// The window sizes that the fuzzer chooses among: 0 is read_conf's own.
const size_t fuzz_windows[] = {0, 1, 2, 3, 7, 64, 0, 5, 16, 100};

// The window size an input chooses: a hash of all its bytes picks one, so
// that every mutation may move the windows' edges.
size_t window_of(const uint8_t *data, size_t size) {
  uint32_t hash = 2166136261u; // FNV-1a
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 16777619u;
  }
  return fuzz_windows[hash % (sizeof fuzz_windows / sizeof fuzz_windows[0])];
}

} // namespace

// One input looked up in a file and in a pipe, reading windows of `window`
// bytes (0: read_conf's own); a difference from the model aborts.
void tolvane_lookup_at_window(const uint8_t *data, size_t size, size_t window) {
  static harness h;
  h.window_now = window;
  const tolvane_fuzz::lookup_input in = tolvane_fuzz::split(data, size);
  const tolvane_model::outcome want =
      tolvane_model::lookup(in.file, in.module, in.key);

  set_content(h.file, in.file);
  const std::string from_file = tolvane_fuzz::difference(
      h.lookup("a file", h.file_path, in, window), want);
  if (!from_file.empty()) {
    h.report("a file", in, from_file);
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  // Only what the pipe takes without a reader: more would block the writer.
  if (in.file.size() <= size_t(fcntl(fds[1], F_GETPIPE_SZ))) {
    if (!in.file.empty() && write(fds[1], in.file.data(), in.file.size()) !=
                                ssize_t(in.file.size())) {
      fail("write");
    }
    close(fds[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    const std::string from_pipe =
        tolvane_fuzz::difference(h.lookup("a pipe", path, in, window), want);
    if (!from_pipe.empty()) {
      h.report("a pipe", in, from_pipe);
    }
  } else {
    close(fds[1]);
  }
  close(fds[0]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tolvane_lookup_at_window(data, size, window_of(data, size));
  return 0;
}
