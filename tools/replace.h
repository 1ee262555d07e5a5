// Replacing a file whole, for tolvane-set: the file is locked, read, and
// replaced by a temporary file of the same directory that is written whole
// and flushed before it is renamed over it. A reader sees the old file or
// the new one; a failure at any step leaves the old one as it was and no
// temporary file behind (a kill -9 aside, see tolvane-set(1)).
#ifndef TOLVANE_TOOLS_REPLACE_H
#define TOLVANE_TOOLS_REPLACE_H

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tolvane_replace {

// A regular file, locked, and what it held when the lock was taken.
class locked_file {
public:
  locked_file() = default;
  ~locked_file();
  locked_file(const locked_file &) = delete;
  locked_file &operator=(const locked_file &) = delete;

  // Opens `path` (a symbolic link: the file it names), takes an exclusive
  // flock on it, and makes sure that the path still names the locked file
  // (another run may have renamed a new one over it meanwhile; then it is
  // opened anew). Then reads it whole. On failure returns false and sets
  // `error` to what failed and the system's text for why.
  bool open(const char *path, std::string &error);

  const std::string &target() const { return target_; } // links resolved
  // What the file held.
  std::string_view text() const { return bytes_; }
  const std::string &bytes() const { return bytes_; }
  // Hands over what the file held; bytes() is empty afterwards.
  std::string take_bytes() { return std::exchange(bytes_, std::string()); }
  // Gives the memory of what was read back; bytes() is empty afterwards.
  void release_bytes() { std::string().swap(bytes_); }

  // Writes `bytes` into a new file beside the target with its permission
  // bits, owner and group (where they may be set), calls `check` with its
  // path while the disk writes it, waits for the flush, and, when `check`
  // returns "", renames it over the target and flushes the directory. The
  // lock is held throughout.
  // `rehearse`: every step but the flush and the rename, so that what
  // would fail fails, and the new file is removed. First removes
  // what a run killed before its rename left: files named as the new file is
  // named (".NAME.tolvane-set-" and six characters), which under the lock
  // belong to no running writer. Returns "" on success; else `refused`
  // tells whether `check` said no (its reason is returned) or a step
  // failed (what and why).
  std::string replace(const std::string &bytes,
                      const std::function<std::string(const char *)> &check,
                      bool &refused, bool rehearse = false);
  // The same for a new file that is `pieces` one after the other.
  std::string replace(const std::vector<std::string_view> &pieces,
                      const std::function<std::string(const char *)> &check,
                      bool &refused, bool rehearse = false);

private:
  int fd_ = -1;
  // What the new file takes over. Not a struct stat, whose layout depends
  // on _FILE_OFFSET_BITS, which may differ between the callers.
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string target_;
  std::string bytes_;
};

// From now on SIGHUP, SIGINT, SIGQUIT, SIGPIPE and SIGTERM remove the
// temporary file being written, if any, before they end the process.
void remove_temporary_on_signals();

} // namespace tolvane_replace

#endif
