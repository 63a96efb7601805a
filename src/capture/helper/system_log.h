// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture helper's entries in the system log: a datagram in the
// traditional syslog form to the local log socket (/dev/log in an installed
// helper), as syslog(3) writes it. The socket is opened before the helper
// confines itself, and opened again if the log daemon was restarted.
#include <string>

namespace nv::helper {

class SystemLog {
 public:
  SystemLog() = default;
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // Where entries go and under which name; connects at once when it can.
  void Open(const std::string& socket_path, const std::string& ident);
  // One entry of facility LOG_AUTHPRIV at `severity` (LOG_NOTICE, LOG_WARNING...).
  // False when the log socket took nothing.
  bool Send(int severity, const std::string& text);

 private:
  bool Connect();
  int fd_ = -1;
  std::string path_;
  std::string ident_;
};

}  // namespace nv::helper
