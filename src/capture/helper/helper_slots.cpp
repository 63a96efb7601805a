// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/helper/helper_slots.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace nv::helper {
namespace {

// Room beyond the cap for names that other users squat on.
constexpr unsigned kSpareNames = 32;
constexpr int kProbeTimeoutMs = 100;

socklen_t SlotAddress(const std::string& prefix, uid_t uid, unsigned slot, sockaddr_un* a) {
  std::string name = prefix + "/uid" + std::to_string(uid) + "/" + std::to_string(slot);
  if (name.size() > sizeof a->sun_path - 1) name.resize(sizeof a->sun_path - 1);
  *a = {};
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// True when the slot's socket is a helper's of `uid`: it accepts a
// connection and was made by that user.
bool HeldBy(const sockaddr_un& a, socklen_t len, uid_t uid) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  timeval tv{0, kProbeTimeoutMs * 1000};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool mine = false;
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), len) == 0) {
    ucred peer{};
    socklen_t plen = sizeof peer;
    mine = getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &plen) == 0 && peer.uid == uid;
  }
  close(s);
  return mine;
}

}  // namespace

bool HelperSlot::Take(const std::string& prefix, uid_t uid, unsigned max, std::string* why) {
  Release();
  if (max == 0) return true;
  unsigned others = 0;
  int held = -1;
  unsigned mine = 0;
  for (unsigned i = 0; i < max + kSpareNames; ++i) {
    sockaddr_un a;
    socklen_t len = SlotAddress(prefix, uid, i, &a);
    if (held < 0) {
      int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (s < 0) {
        if (why) *why = std::string("the capture helper cannot count its kind: ") + strerror(errno);
        return false;
      }
      if (bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(s, 16) == 0) {
        held = s;
        mine = i;
        continue;
      }
      const int err = errno;
      close(s);
      if (err != EADDRINUSE) {
        if (why) *why = std::string("the capture helper cannot count its kind: ") + strerror(err);
        return false;
      }
    }
    if (held >= 0 && i == mine) continue;
    if (HeldBy(a, len, uid)) ++others;
  }
  if (held < 0 && others < max) {
    if (why) *why = "the capture helper's slot names for you are all taken by other users' sockets";
    return false;
  }
  if (others >= max) {
    if (held >= 0) close(held);
    if (why)
      *why = "you run " + std::to_string(others) + " capture helpers already, the most this system allows (" +
             std::to_string(max) + "); stop a capture you no longer need";
    return false;
  }
  fd_ = held;
  return true;
}

void HelperSlot::AcceptPending() {
  if (fd_ < 0) return;
  for (;;) {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: none left
    }
    close(c);
  }
}

void HelperSlot::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace nv::helper
