// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/home_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/home.h"
#include "base/strings.h"

namespace nv {
namespace {

bool NoSpace(int e) { return e == ENOSPC || e == EDQUOT; }
bool NotWritable(int e) { return e == EROFS || e == EACCES || e == EPERM; }

std::string ReadAll(int fd) {
  std::string s;
  char buf[512];
  // A lock file is a few dozen bytes; more is garbage and need not be read.
  for (off_t at = 0; s.size() < 4096;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return s;
}

struct Parsed {
  bool valid = false;  // a process number on the first line
  std::string pid, host;
};

Parsed Parse(const std::string& text) {
  Parsed p;
  std::string lines[3];
  size_t at = 0;
  for (std::string& l : lines) {
    if (at >= text.size()) break;
    size_t nl = text.find('\n', at);
    l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  const std::string& pid = lines[0];
  p.valid = !pid.empty() && pid.size() <= 10 && pid.find_first_not_of("0123456789") == std::string::npos;
  if (p.valid) p.pid = pid;
  // Only printable text of a sane length is a host name worth repeating.
  std::string& h = lines[2];
  if (h.size() <= 255 && std::all_of(h.begin(), h.end(), [](char c) { return c > 0x20 && c < 0x7F; })) p.host = h;
  return p;
}

// Without flock: does the file's text name a holder that may still run?
bool HeldByWord(const Parsed& p) {
  if (!p.valid) return false;
  if (!p.host.empty() && p.host != HomeLock::HostName()) return true;
  const long pid = std::stol(p.pid);
  if (pid <= 0 || pid == static_cast<long>(::getpid()) || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string ProgramName() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "netvane";
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(exe.rfind('/') + 1);
}

}  // namespace

std::string HomeLock::HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string HomeLock::Contents() {
  // Laid out as Qt's lock files are, so tools that read those read this.
  return std::to_string(::getpid()) + "\n" + ProgramName() + "\n" + HostName() + "\n";
}

HomeLockResult HomeLock::Acquire() {
  if (fd_ >= 0) return HomeLockResult::kHeld;
  holder_pid_.clear();
  holder_host_.clear();
  detail_.clear();
  took_over_.clear();
  // A few rounds: the file we locked may have been removed by its holder
  // between our open and our flock.
  for (int round = 0; round < 8; ++round) {
    struct stat before {};
    const bool existed = ::lstat(path_.c_str(), &before) == 0;
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    const int open_errno = errno;
    if (fd < 0) {
      // A running copy's lock on a home that has since become read-only is
      // still a running copy: look before saying the home is read-only.
      int ro = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (ro >= 0) {
        const bool busy = ::flock(ro, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        const Parsed p = Parse(ReadAll(ro));
        ::close(ro);
        if (busy) {
          holder_pid_ = p.pid;
          holder_host_ = p.host;
          return HomeLockResult::kRunning;
        }
      }
      detail_ = std::strerror(open_errno);
      if (NotWritable(open_errno)) return HomeLockResult::kReadOnly;
      if (NoSpace(open_errno)) return HomeLockResult::kFull;
      return HomeLockResult::kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      const Parsed p = Parse(ReadAll(fd));
      // A file system without locks (a network one whose lock service is
      // away): the file's word alone decides, as lock files did before
      // flock; a live process of this computer, or another computer, holds it.
      const bool no_locks = e == ENOLCK || e == EOPNOTSUPP || e == EINVAL;
      if (!no_locks || HeldByWord(p)) {
        ::close(fd);
        if (!no_locks && e != EWOULDBLOCK) {
          detail_ = std::strerror(e);
          return HomeLockResult::kFailed;
        }
        holder_pid_ = p.pid;
        holder_host_ = p.host;
        // Held through a network file system by a copy on another computer.
        if (!p.host.empty() && p.host != HostName()) return HomeLockResult::kOtherHost;
        return HomeLockResult::kRunning;
      }
    }
    struct stat mine {}, named {};
    if (::fstat(fd, &mine) != 0 || ::lstat(path_.c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
        mine.st_dev != named.st_dev) {
      ::close(fd);  // removed or replaced meanwhile: lock what the name is now
      continue;
    }
    const std::string old = ReadAll(fd);
    const Parsed p = Parse(old);
    if (!old.empty() && p.valid && !p.host.empty() && p.host != HostName()) {
      // Nobody here holds it, but the copy on that computer may run: its
      // flock does not reach us on every network file system.
      holder_pid_ = p.pid;
      holder_host_ = p.host;
      ::close(fd);
      return HomeLockResult::kOtherHost;
    }
    if (!old.empty())
      took_over_ = p.valid ? Format(Str(65407).c_str(), p.pid.c_str()) : Str(65409);
    else if (existed)
      took_over_ = Str(65408);  // a crash between its creation and its text, or a full disk
    // Home folder must take new files: every save goes through a rename.
    const std::string home = path_.substr(0, path_.rfind('/') == std::string::npos ? 0 : path_.rfind('/'));
    if (!home.empty() && ::faccessat(AT_FDCWD, home.c_str(), W_OK, AT_EACCESS) != 0) {
      detail_ = std::strerror(errno);
      ::close(fd);
      return HomeLockResult::kReadOnly;
    }
    const std::string text = Contents();
    int werr = 0;
    if (::ftruncate(fd, 0) != 0) werr = errno;
    if (!werr) {
      ssize_t n;
      do n = ::pwrite(fd, text.data(), text.size(), 0);
      while (n < 0 && errno == EINTR);
      if (n != static_cast<ssize_t>(text.size())) werr = n < 0 ? errno : ENOSPC;
    }
    if (!werr && ::fsync(fd) != 0) werr = errno;
    if (werr) {
      // Ours to remove (we hold it): an empty lock left behind helps nobody.
      ::unlink(path_.c_str());
      ::close(fd);
      detail_ = std::strerror(werr);
      if (NoSpace(werr)) return HomeLockResult::kFull;
      if (NotWritable(werr)) return HomeLockResult::kReadOnly;
      return HomeLockResult::kFailed;
    }
    // O_CREAT's mode went through the umask, and a lock taken over keeps
    // whatever mode it had.
    ::fchmod(fd, kPrivateFileMode);
    fd_ = fd;
    return HomeLockResult::kHeld;
  }
  detail_ = std::strerror(EAGAIN);
  return HomeLockResult::kFailed;
}

void HomeLock::Release() {
  if (fd_ < 0) return;
  struct stat mine {}, named {};
  // Only the file we hold: never one another copy has made since.
  if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
      mine.st_dev == named.st_dev)
    ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::string HomeLockMessage(const HomeLock& lock, HomeLockResult result, const std::string& home) {
  switch (result) {
    case HomeLockResult::kHeld: return "";
    case HomeLockResult::kRunning: return Str(64078);
    case HomeLockResult::kOtherHost:
      return Format(Str(65405).c_str(), home.c_str(), lock.holder_host().c_str(),
                    lock.holder_pid().empty() ? "?" : lock.holder_pid().c_str(), lock.path().c_str());
    case HomeLockResult::kReadOnly: return Format(Str(65403).c_str(), home.c_str(), lock.detail().c_str());
    case HomeLockResult::kFull: return Format(Str(65404).c_str(), home.c_str(), lock.detail().c_str());
    case HomeLockResult::kFailed:
      return Format(Str(65410).c_str(), lock.path().c_str(), lock.detail().c_str());
  }
  return "";
}

}  // namespace nv
