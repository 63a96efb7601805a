// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/home.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/strings.h"

namespace nv {
namespace {
std::string g_home;

std::string StripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}
}  // namespace

std::string ResolveHome(const std::string& from_command_line) {
  if (!from_command_line.empty()) return StripSlash(from_command_line);
  if (const char* e = std::getenv("NETVANE_HOME"); e && *e) return StripSlash(e);
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return StripSlash(std::string(x) + "/netvane");
  std::string user_home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    user_home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    user_home = pw->pw_dir;
  } else {
    // No home at all: fall back to the working folder rather than failing.
    user_home = ".";
  }
  return StripSlash(user_home + "/.local/share/netvane");
}

bool MakePrivateFolders(const std::string& path, std::string* error) {
  std::string p = StripSlash(path);
  if (p.empty()) return true;
  struct stat sb {};
  if (::stat(p.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return true;
    if (error) *error = p + ": " + std::strerror(ENOTDIR);
    return false;
  }
  const size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakePrivateFolders(p.substr(0, slash), error)) return false;
  if (::mkdir(p.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    if (error) *error = p + ": " + std::strerror(errno);
    return false;
  }
  // mkdir's mode passes through the umask; chmod does not.
  ::chmod(p.c_str(), kPrivateFolderMode);
  return true;
}

bool EnsureHome(const std::string& home, std::string* error, std::vector<std::string>* notes) {
  if (!MakePrivateFolders(home, error)) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(home, ec)) {
    if (error) *error = home + ": " + (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  mode_t was = 0;
  if (unsigned n = TightenHome(home, &was); n > 0 && notes)
    notes->push_back(Format(Str(65402).c_str(), home.c_str(), static_cast<unsigned>(was & 07777), n));
  return true;
}

bool PrecreatePrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return errno == EEXIST;
  ::fchmod(fd, kPrivateFileMode);
  ::close(fd);
  return true;
}

int OpenPrivateFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return -1;
  struct stat sb {};
  // Only a file of our own: chmod on someone else's would fail anyway.
  if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == ::geteuid() &&
      (sb.st_mode & 07777) != kPrivateFileMode)
    ::fchmod(fd, kPrivateFileMode);
  return fd;
}

namespace {

// The entries a home holds: its files and folders, the names they are moved
// aside under (NAME.damaged-...) and the temporary files of a rewrite
// (NAME.XXXXXX). Only these are tightened: a home given as a folder that
// holds other things too (--home ~, say) keeps those as they are.
bool IsHomeEntry(const char* entry) {
  static const char* const kFiles[] = {"settings.ini", "history.ini", "filter.ini", "block.ini",  "weektime.ini",
                                       "blocklog.ini", "event.log",   "netvane.lock", "Morvel.sav", "Morvel.taf"};
  if (std::strcmp(entry, "db") == 0 || std::strcmp(entry, "db.sav") == 0) return true;
  for (const char* n : kFiles) {
    const size_t len = std::strlen(n);
    if (std::strncmp(entry, n, len) != 0) continue;
    const char* rest = entry + len;
    if (*rest == '\0' || std::strncmp(rest, ".damaged-", 9) == 0) return true;
    if (*rest == '.' && std::strlen(rest) == 7) return true;  // a rewrite's temporary NAME.XXXXXX
  }
  return false;
}

// Tightens the entries below `dir` (an open folder; with `all`, every entry,
// else the home's own), at most `depth` levels down. Symbolic links and
// entries of other owners are left alone.
unsigned TightenBelow(int dir, int depth, bool all, bool* foreign) {
  unsigned n = 0;
  int fd = ::dup(dir);
  if (fd < 0) return 0;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return 0;
  }
  const uid_t me = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!all && !IsHomeEntry(e->d_name)) {
      if (foreign) *foreign = true;
      continue;
    }
    struct stat sb {};
    if (::fstatat(dir, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0 || sb.st_uid != me) continue;
    if (S_ISDIR(sb.st_mode)) {
      if ((sb.st_mode & 077) != 0 && ::fchmodat(dir, e->d_name, kPrivateFolderMode, 0) == 0) ++n;
      if (depth > 0) {
        int sub = ::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          n += TightenBelow(sub, depth - 1, true, nullptr);
          ::close(sub);
        }
      }
    } else if (S_ISREG(sb.st_mode)) {
      if ((sb.st_mode & 077) != 0 && ::fchmodat(dir, e->d_name, sb.st_mode & 0700, 0) == 0) ++n;
    }
  }
  ::closedir(d);
  return n;
}

}  // namespace

unsigned TightenHome(const std::string& home, mode_t* was_mode) {
  int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  // db and db.sav are the home's own: a couple of levels cover them.
  bool foreign = false;
  unsigned n = TightenBelow(dir, 2, false, &foreign);
  struct stat sb {};
  if (::fstat(dir, &sb) == 0) {
    if (was_mode) *was_mode = sb.st_mode & 07777;
    // The folder itself only when it is a home of its own: never a shared
    // or sticky folder (/tmp), nor one that holds other things.
    const bool shared = (sb.st_mode & (S_ISVTX | S_IWOTH)) != 0;
    if (!foreign && !shared && sb.st_uid == ::geteuid() && (sb.st_mode & 077) != 0 &&
        ::fchmod(dir, kPrivateFolderMode) == 0)
      ++n;
  }
  ::close(dir);
  return n;
}

std::string HomeFileProblem(const std::string& path, uint64_t max_size) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return "";  // missing (or unreachable): nothing to set aside
  if (!S_ISREG(sb.st_mode)) return Str(65400);
  if (static_cast<uint64_t>(sb.st_size) > max_size)
    return Format(Str(65401).c_str(), static_cast<unsigned>((max_size + (1u << 20) - 1) >> 20));
  return "";
}

bool ReadHomeFile(const std::string& path, std::string* data, std::string* problem, uint64_t max_size) {
  data->clear();
  if (problem) problem->clear();
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (problem && errno != ENOENT) *problem = std::strerror(errno);
    return false;
  }
  struct stat sb {};
  std::string why;
  if (::fstat(fd, &sb) != 0) why = std::strerror(errno);
  else if (!S_ISREG(sb.st_mode)) why = Str(65400);
  else if (static_cast<uint64_t>(sb.st_size) > max_size)
    why = Format(Str(65401).c_str(), static_cast<unsigned>((max_size + (1u << 20) - 1) >> 20));
  if (why.empty()) {
    // A file that grows while it is read is cut at the limit, never read on.
    data->resize(static_cast<size_t>(sb.st_size));
    size_t got = 0;
    for (;;) {
      if (got == data->size()) {
        if (data->size() >= max_size + 1) break;
        data->resize(std::min<uint64_t>(max_size + 1, data->size() + 4096));
      }
      ssize_t n = ::read(fd, data->data() + got, data->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    data->resize(got);
    if (why.empty() && got > max_size)
      why = Format(Str(65401).c_str(), static_cast<unsigned>((max_size + (1u << 20) - 1) >> 20));
  }
  ::close(fd);
  if (!why.empty()) {
    data->clear();
    if (problem) *problem = why;
    return false;
  }
  return true;
}

void SetHome(const std::string& home) { g_home = StripSlash(home); }
const std::string& Home() { return g_home; }
std::string HomeFile(const std::string& name) { return g_home.empty() ? name : g_home + "/" + name; }

std::string MoveAsideDamaged(const std::string& path, std::string* error) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = path + ".damaged-" + stamp;
  std::string target = base;
  struct stat sb {};
  for (int n = 2; ::lstat(target.c_str(), &sb) == 0; ++n) target = base + "-" + std::to_string(n);
  if (std::rename(path.c_str(), target.c_str()) != 0) {
    if (error) *error = std::strerror(errno);
    return "";
  }
  return target;
}

bool SetAsideDamagedFile(const std::string& path, const std::string& why, const std::string& then,
                         std::vector<std::string>* messages) {
  std::string err;
  const std::string moved = MoveAsideDamaged(path, &err);
  if (messages) {
    if (moved.empty()) {
      messages->push_back(Format(Str(64163).c_str(), path.c_str(), why.c_str(), err.c_str()));
    } else {
      messages->push_back(Format(Str(64160).c_str(), path.c_str(), why.c_str(), moved.c_str()));
      if (!then.empty()) messages->push_back(then);
    }
  }
  return !moved.empty();
}

}  // namespace nv
