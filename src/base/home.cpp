// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool EnsureHome(const std::string& home, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (ec || !std::filesystem::is_directory(home, ec)) {
    if (error) *error = home + ": " + (ec ? ec.message() : std::string("not a folder"));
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
