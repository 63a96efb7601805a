// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small tmpfs for tests of a full or read-only home: mounted (as root) in
// a mount namespace of the test process's own, so it goes away with the
// process whatever happens to the test. Without root, Mount() says why not
// and the test skips.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace nv::testing {

class SmallTmpfs {
 public:
  // Mounts a tmpfs of `kib` KiB at a new folder; "" on success, else why not.
  std::string Mount(size_t kib) {
    if (::geteuid() != 0) return "needs root to mount a tmpfs";
    if (!private_ns_) {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
      private_ns_ = true;
    }
    path_ = std::filesystem::temp_directory_path() / ("nv_tmpfs_" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    const std::string opts = "size=" + std::to_string(kib) + "k,mode=0700";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, opts.c_str()) != 0)
      return std::string("mount tmpfs: ") + std::strerror(errno);
    mounted_ = true;
    return "";
  }
  bool RemountReadOnly() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool RemountReadWrite() { return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT, nullptr) == 0; }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  bool private_ns_ = false;
  bool mounted_ = false;
};

// Fills the file system holding `folder` with one file until no byte more fits.
inline bool FillUp(const std::string& folder) {
  const std::string path = folder + "/filler";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static char block[4096] = {};
  for (size_t size = sizeof block; size > 0; size /= 2)
    while (::write(fd, block, size) == static_cast<ssize_t>(size)) {
    }
  ::close(fd);
  return true;
}

}  // namespace nv::testing
