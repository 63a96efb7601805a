// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The cap on how many capture helpers one user runs at once. Each running
// helper holds a listening socket of an abstract name made of a prefix, its
// user's id and a slot number; binding a name is atomic, so two helpers
// never hold one slot, and a slot is free again the moment its helper ends
// (however it ends: nothing is left behind to clean up). Names held by
// another user's socket are not counted, so no one can use up someone
// else's slots by squatting on their names. Abstract names belong to the
// network namespace, as do the interfaces a helper may open.
#include <sys/types.h>

#include <string>

namespace nv::helper {

class HelperSlot {
 public:
  HelperSlot() = default;
  ~HelperSlot() { Release(); }
  HelperSlot(const HelperSlot&) = delete;
  HelperSlot& operator=(const HelperSlot&) = delete;

  // Takes a slot for `uid` when fewer than `max` helpers of that user run
  // (0: no cap, nothing is held). False with the message for the user.
  bool Take(const std::string& prefix, uid_t uid, unsigned max, std::string* why);
  void Release();

  // The listening socket (-1 when none is held): its pending connections
  // (other helpers counting) are to be accepted and closed.
  int fd() const { return fd_; }
  void AcceptPending();

 private:
  int fd_ = -1;
};

}  // namespace nv::helper
