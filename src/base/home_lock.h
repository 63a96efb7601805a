// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running copy per home: the lock file netvane.lock, held with flock for
// as long as the copy runs and naming its process and computer
// ("PID\nPROGRAM\nHOST\n"). The kernel drops the flock when a process ends,
// however it ends, so on this computer a lock nobody holds is a dead copy's
// and is taken over, whatever the file says (even nothing, or garbage). A
// file naming another computer is refused: over a network file system the
// copy there may still run, and only the user can tell.
//
// A refused copy changes nothing: it only reads the file.
#include <sys/types.h>

#include <string>

namespace nv {

enum class HomeLockResult {
  kHeld,       // this copy holds the lock
  kRunning,    // another copy on this computer holds it
  kOtherHost,  // the file names another computer (holder())
  kReadOnly,   // the home cannot be written (detail(): why)
  kFull,       // no space left for the lock (detail(): why)
  kFailed,     // anything else (detail(): why)
};

class HomeLock {
 public:
  explicit HomeLock(std::string path) : path_(std::move(path)) {}
  ~HomeLock() { Release(); }
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

  HomeLockResult Acquire();
  // Removes the file and drops the lock.
  void Release();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // After kRunning or kOtherHost: what the file says of its holder (may be
  // empty while the holder is still writing it).
  const std::string& holder_pid() const { return holder_pid_; }
  const std::string& holder_host() const { return holder_host_; }
  // After kReadOnly, kFull or kFailed: the system's reason.
  const std::string& detail() const { return detail_; }
  // After kHeld: why the lock that was there could be taken over (a dead
  // copy's, an empty or damaged file), for the log; empty for a fresh lock.
  const std::string& took_over() const { return took_over_; }

  // The text of the lock file this process writes.
  static std::string Contents();
  static std::string HostName();

 private:
  std::string path_;
  int fd_ = -1;
  std::string holder_pid_, holder_host_, detail_, took_over_;
};

// What to tell the user for a result other than kHeld (from the string
// table); `home` is the home folder.
std::string HomeLockMessage(const HomeLock& lock, HomeLockResult result, const std::string& home);

}  // namespace nv
