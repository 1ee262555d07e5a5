// Replacing a file whole, for tolvane-set: the lock, the temporary file and
// the rename, each step checked, and the temporary file removed on every
// way out but a kill -9.

#include "replace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane_replace {

namespace {

// The temporary file being written, for the signal handler: its path, or an
// empty string. Written only with the signals blocked.
char temporary_path[PATH_MAX + 1];

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_path[0] != '\0') {
    unlink(temporary_path);
  }
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

const int cleanup_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

// Blocks the signals above while it lives, so that the handler never sees
// `temporary_path` half written.
class signals_held {
public:
  signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : cleanup_signals) {
      sigaddset(&set, s);
    }
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~signals_held() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;

private:
  sigset_t saved_{};
};

void set_temporary(const std::string &path) {
  const signals_held held;
  const size_t n = std::min(path.size(), sizeof temporary_path - 1);
  std::memcpy(temporary_path, path.data(), n);
  temporary_path[n] = '\0';
}

void clear_temporary() {
  const signals_held held;
  temporary_path[0] = '\0';
}

std::string failed(const std::string &what, int error) {
  return what + ": " + std::strerror(error);
}

// Writes `pieces` to `fd` one after the other, so that a new file made of
// slices of the old one and a few new bytes is never built whole; false
// with errno set when it cannot.
bool write_all(int fd, const std::vector<std::string_view> &pieces) {
  for (const std::string_view piece : pieces) {
    size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = write(fd, piece.data() + done, piece.size() - done);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      if (n == 0) {
        errno = EIO;
        return false;
      }
      done += size_t(n);
    }
  }
  return true;
}

// Starts writing the file's dirty pages to the disk without waiting; a
// later fsync waits for them and flushes the rest. Only a hint: where it
// fails, or the system has no such call, fsync does it all.
void begin_flush(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

// Asks for the buffer of `bytes` in huge pages where it spans some, so that
// a large file costs a few page faults, not one every 4 KiB.
void huge_pages(std::string &bytes) {
#ifdef MADV_HUGEPAGE
  const size_t huge = size_t(2) << 20;
  const auto at = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t first = (at + huge - 1) & ~uintptr_t(huge - 1);
  const uintptr_t last = (at + bytes.capacity()) & ~uintptr_t(huge - 1);
  if (last > first) {
    madvise(bytes.data() + (first - at), last - first, MADV_HUGEPAGE);
  }
#else
  (void)bytes;
#endif
}

// Reads `fd` to its end into `bytes`; `size_hint` is what fstat said, so
// that a file is read straight into one buffer of its size (and one byte
// more, to see its end without growing it).
bool read_all(int fd, std::string &bytes, off_t size_hint) {
  size_t done = 0;
  const size_t size = size_hint > 0 ? size_t(size_hint) + 1 : 1 << 16;
  bytes.reserve(size);
  huge_pages(bytes);
  bytes.resize(size);
  for (;;) {
    if (done == bytes.size()) {
      bytes.resize(bytes.size() * 2);
    }
    const ssize_t n = read(fd, &bytes[done], bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      bytes.resize(done);
      return true;
    }
    done += size_t(n);
  }
}

std::string directory_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file from the mkstemp pattern `pattern` (changed in place to its
// name), registered for removal on a signal; -1 with errno set on failure.
int make_temporary(std::string &pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const signals_held held;
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    pattern.assign(name.data());
    set_temporary(pattern);
  }
  return fd;
}

// Removes the temporary file `path` and closes `fd`, keeping errno.
void discard(int fd, const std::string &path) {
  const int saved = errno;
  unlink(path.c_str());
  clear_temporary();
  if (fd >= 0) {
    close(fd);
  }
  errno = saved;
}

// Removes the temporary file `path`, closes `fd` (when not -1) and returns
// `what` with the system's text for the current error.
std::string given_up(int fd, const std::string &path, const std::string &what) {
  std::string why = failed(what, errno);
  discard(fd, path);
  return why;
}

// Removes the files of `directory` named `prefix` and six characters, as
// mkostemp names them; what cannot be removed stays.
void remove_leftovers(const std::string &directory, const std::string &prefix) {
  DIR *dir = opendir(directory.c_str());
  if (dir == nullptr) {
    return;
  }
  while (const dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() == prefix.size() + 6 &&
        name.compare(0, prefix.size(), prefix) == 0) {
      unlinkat(dirfd(dir), name.c_str(), 0);
    }
  }
  closedir(dir);
}

} // namespace

locked_file::~locked_file() {
  if (fd_ >= 0) {
    close(fd_); // releases the lock
  }
}

bool locked_file::open(const char *path, std::string &error) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) {
    error = failed(path, errno);
    return false;
  }
  target_ = resolved;
  off_t size_hint = 0;
  for (int attempt = 0;; ++attempt) {
    // O_NONBLOCK: a FIFO must not hold the open up; it is refused below.
    const int fd =
        ::open(target_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = failed(path, errno);
      return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      error = failed(path, errno);
      close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = std::string(path) + ": not a regular file";
      close(fd);
      return false;
    }
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error = failed(std::string("cannot lock ") + path, errno);
        close(fd);
        return false;
      }
    }
    // Another run may have renamed its new file over the path while this
    // one waited for the lock: then the lock is on a file nobody reads.
    struct stat now {};
    if (stat(target_.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino) {
      fstat(fd, &st); // its mode or owner may have changed meanwhile
      fd_ = fd;
      size_hint = st.st_size;
      mode_ = st.st_mode & 07777;
      uid_ = st.st_uid;
      gid_ = st.st_gid;
      break;
    }
    close(fd);
    if (attempt == 1000) {
      error = std::string(path) + ": replaced again and again while waiting "
                                  "for its lock";
      return false;
    }
  }
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) {
    fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (!read_all(fd_, bytes_, size_hint)) {
    error = failed(std::string("cannot read ") + path, errno);
    return false;
  }
  return true;
}

std::string
locked_file::replace(const std::string &bytes,
                     const std::function<std::string(const char *)> &check,
                     bool &refused, bool rehearse) {
  return replace(std::vector<std::string_view>{bytes}, check, refused,
                 rehearse);
}

std::string
locked_file::replace(const std::vector<std::string_view> &pieces,
                     const std::function<std::string(const char *)> &check,
                     bool &refused, bool rehearse) {
  refused = false;
  // The directory's permission would let a rename replace a file that the
  // caller may not write; an editor's save would fail there, and so does
  // this.
  if (access(target_.c_str(), W_OK) != 0) {
    return failed("cannot write " + target_, errno);
  }
  const std::string directory = directory_of(target_);
  const std::string prefix = "." + base_of(target_) + ".tolvane-set-";
  if (!rehearse) {
    remove_leftovers(directory, prefix);
  }
  std::string temporary = directory + "/" + prefix + "XXXXXX";
  const int fd = make_temporary(temporary);
  if (fd < 0) {
    return failed("cannot create a temporary file in " + directory, errno);
  }
  // The owner first: changing it may clear the set-user-ID and set-group-ID
  // bits, which the mode then restores. Where the caller may not give the
  // file away, the group alone, else neither.
  if (fchown(fd, uid_, gid_) != 0 && fchown(fd, uid_t(-1), gid_) != 0 &&
      errno != EPERM) {
    return given_up(fd, temporary, "cannot set the owner of " + temporary);
  }
  if (fchmod(fd, mode_) != 0) {
    return given_up(fd, temporary,
                    "cannot set the permissions of " + temporary);
  }
  if (!write_all(fd, pieces)) {
    return given_up(fd, temporary, "cannot write " + temporary);
  }
  // The disk writes the new text while the check reads it: the flush is
  // begun here and waited for behind the check. A failed flush or close
  // still speaks before the check's word, as when they came first.
  if (!rehearse) {
    begin_flush(fd);
  }
  std::string said = check(temporary.c_str());
  if (!rehearse && fsync(fd) != 0) {
    return given_up(fd, temporary, "cannot flush " + temporary);
  }
  if (close(fd) != 0) {
    return given_up(-1, temporary, "cannot write " + temporary);
  }
  if (!said.empty() || rehearse) {
    refused = !said.empty();
    discard(-1, temporary);
    return said;
  }
  if (rename(temporary.c_str(), target_.c_str()) != 0) {
    return given_up(-1, temporary,
                    "cannot rename " + temporary + " to " + target_);
  }
  clear_temporary();
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) {
    std::string why = failed(
        target_ + " is replaced, but its directory cannot be flushed", errno);
    if (dir >= 0) {
      close(dir);
    }
    return why;
  }
  close(dir);
  return "";
}

void remove_temporary_on_signals() {
  for (const int s : cleanup_signals) {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    for (const int other : cleanup_signals) {
      sigaddset(&action.sa_mask, other);
    }
    sigaction(s, &action, nullptr);
  }
}

} // namespace tolvane_replace
