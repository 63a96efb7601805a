// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/helper/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nv::helper {

SystemLog::~SystemLog() {
  if (fd_ >= 0) close(fd_);
}

void SystemLog::Open(const std::string& socket_path, const std::string& ident) {
  path_ = socket_path;
  ident_ = ident;
  tzset();  // the zone is read now, while files may still be opened
  Connect();
}

bool SystemLog::Connect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  sockaddr_un a{};
  if (path_.empty() || path_.size() >= sizeof a.sun_path) return false;
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return false;
  }
  fd_ = s;
  return true;
}

bool SystemLog::Send(int severity, const std::string& text) {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &t);
  char head[96];
  std::snprintf(head, sizeof head, "<%d>%s %s[%d]: ", LOG_AUTHPRIV | (severity & LOG_PRIMASK), stamp, ident_.c_str(),
                static_cast<int>(getpid()));
  std::string msg = head;
  for (char c : text) msg += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !Connect()) return false;
    if (send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(msg.size()))
      return true;
    if (errno == EAGAIN) return false;  // a log daemon that lags behind is not waited for
    Connect();                          // restarted: its socket is a new one
  }
  return false;
}

}  // namespace nv::helper
