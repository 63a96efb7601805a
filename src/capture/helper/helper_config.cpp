// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/helper/helper_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nv::helper {
namespace {

constexpr size_t kMiB = 1024 * 1024;

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool ParseUnsigned(const std::string& v, unsigned limit, unsigned* out) {
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long n = std::stoul(v);
  if (n > limit) return false;
  *out = static_cast<unsigned>(n);
  return true;
}

void Note(std::vector<std::string>* notes, const std::string& text) {
  if (notes) notes->push_back(text);
}

// A file or folder that only root can have changed.
bool RootOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

HelperConfig ParseHelperConfig(const std::string& text, std::vector<std::string>* notes) {
  HelperConfig c;
  std::string section;
  size_t line_no = 0;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    ++line_no;
    const std::string where = "line " + std::to_string(line_no) + ": ";
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        Note(notes, where + "a section header without its closing bracket");
        section = "?";
        continue;
      }
      section = Trim(line.substr(1, line.size() - 2));
      if (section != "Capture") Note(notes, where + "section [" + section + "] is not read");
      continue;
    }
    if (section != "Capture") {
      if (section.empty()) Note(notes, where + "a line outside the [Capture] section");
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      Note(notes, where + "not a KEY=VALUE line");
      continue;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    unsigned n = 0;
    if (key == "AllowResets") {
      if (value == "0" || value == "1") {
        c.allow_resets = value == "1";
      } else {
        Note(notes, where + "AllowResets is neither 0 nor 1; resets stay refused");
        c.allow_resets = false;
      }
    } else if (key == "MaxHelpersPerUser") {
      if (ParseUnsigned(value, kMaxHelpersLimit, &n))
        c.max_helpers = n;
      else
        Note(notes, where + "MaxHelpersPerUser is not a number from 0 to " + std::to_string(kMaxHelpersLimit) +
                        "; it stays " + std::to_string(c.max_helpers));
    } else if (key == "RingMiB") {
      if (ParseUnsigned(value, 999999999, &n)) {
        unsigned v = n == 0 ? 0 : std::clamp(n, kMinRingMiB, kMaxRingMiB);
        if (v != n)
          Note(notes, where + "RingMiB " + value + " is outside " + std::to_string(kMinRingMiB) + ".." +
                          std::to_string(kMaxRingMiB) + "; " + std::to_string(v) + " is used");
        c.ring_mib = v;
      } else {
        Note(notes, where + "RingMiB is not a number; the ring is sized from the link speed");
      }
    } else {
      Note(notes, where + "unknown key " + key);
    }
  }
  return c;
}

HelperConfig LoadHelperConfig(const std::string& path, std::vector<std::string>* notes) {
  HelperConfig defaults;
  defaults.source = "no " + path;
  auto ignore = [&](const std::string& why) {
    Note(notes, path + ": " + why + "; it is ignored and the defaults hold (resets refused)");
    defaults.source = path + " ignored (" + why + ")";
    return defaults;
  };
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos || slash == 0 ? (slash == 0 ? "/" : ".") : path.substr(0, slash);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT) return defaults;
    return ignore(std::string("its folder cannot be opened: ") + strerror(errno));
  }
  struct stat dst {};
  if (fstat(dfd, &dst) != 0 || !RootOnly(dst)) {
    close(dfd);
    return ignore("its folder " + dir + " is not root's alone (owned by root, writable by no one else)");
  }
  // No link is followed and no FIFO waited on: only a plain file is read.
  int fd = openat(dfd, path.substr(slash + 1).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  close(dfd);
  if (fd < 0) {
    if (errno == ENOENT) return defaults;
    return ignore(errno == ELOOP ? std::string("it is a symbolic link") : std::string(strerror(errno)));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ignore("it is not a regular file");
  }
  if (!RootOnly(st)) {
    close(fd);
    return ignore("it is not owned by root, or others may write it");
  }
  if (static_cast<size_t>(st.st_size) > kMaxConfigBytes) {
    close(fd);
    return ignore("it is larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB");
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ignore(std::string("it cannot be read: ") + strerror(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxConfigBytes) {
      close(fd);
      return ignore("it is larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB");
    }
  }
  close(fd);
  std::vector<std::string> found;
  HelperConfig c = ParseHelperConfig(text, &found);
  for (const auto& f : found) Note(notes, path + ", " + f);
  c.path = path;
  c.source = path;
  return c;
}

RingPlan PlanRing(int64_t speed_mbps, unsigned sockets, unsigned ring_mib) {
  // Half a second of full-size frames at line rate for the blocks, as much
  // again for the immediate ring: 128 MiB for a gigabit link in all, within
  // 32..256 MiB; a link that tells no speed (virtual ones) counts as gigabit.
  constexpr size_t kLeast = 32 * kMiB, kMost = 256 * kMiB, kUnknown = 128 * kMiB;
  constexpr size_t kLeastPerSocket = 1 * kMiB;
  RingPlan p;
  if (ring_mib != 0) {
    p.total = static_cast<size_t>(std::clamp(ring_mib, kMinRingMiB, kMaxRingMiB)) * kMiB;
  } else if (speed_mbps <= 0) {
    p.total = kUnknown;
  } else {
    const uint64_t want = static_cast<uint64_t>(std::min<int64_t>(speed_mbps, 1000000)) * kUnknown / 1000;
    p.total = static_cast<size_t>(std::clamp<uint64_t>(want, kLeast, kMost));
  }
  const unsigned n = std::max(sockets, 1u);
  p.immediate = p.total / 2;
  p.per_socket = std::max((p.total - p.immediate) / n, kLeastPerSocket);
  return p;
}

}  // namespace nv::helper
