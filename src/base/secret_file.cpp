// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"

namespace nv {

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* problem) {
  // Opened first and checked on what was opened, so the file cannot be
  // swapped between the check and the read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *problem = Format(Str(63107).c_str(), path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  std::string secret;
  bool ok = false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *problem = Format(Str(63107).c_str(), path.c_str(), Str(63120).c_str());
  } else if (st.st_uid != geteuid()) {
    *problem = Format(Str(63109).c_str(), path.c_str());
  } else if ((st.st_mode & 077) != 0) {
    *problem = Format(Str(63106).c_str(), path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
  } else {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && secret.size() < 65536) secret.append(buf, n);
    const size_t eol = secret.find_first_of("\r\n");
    if (eol != std::string::npos) secret.resize(eol);
    if (n < 0) {
      *problem = Format(Str(63107).c_str(), path.c_str(), std::strerror(errno));
    } else if (secret.empty()) {
      *problem = Format(Str(63108).c_str(), path.c_str());
    } else {
      ok = true;
    }
  }
  close(fd);
  if (!ok) return std::nullopt;
  return secret;
}

}  // namespace nv
