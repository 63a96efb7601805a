// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Addresses waiting for a DNS name: appended by the address naming of new
// table entries (on the refresh threads), taken whole by the DNS sweep. It
// keeps its own small lock, so callers need not hold AddrBookMutex for it.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "refdb/rdm_records.h"

namespace nv {

class LookupQueue {
 public:
  static constexpr uint32_t kSlots = 40;  // at most 39 are used

  // Appends a zeroed record with the MAC and the IP (network order, as the 4
  // bytes load) when there is room and no queued record has the same IP.
  // Returns true when it was queued.
  bool Queue(const uint8_t mac[6], uint32_t ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ + 1 >= kSlots) return false;
    for (uint32_t i = 0; i < count_; ++i)
      if (std::memcmp(records_[i].ip, &ip, 4) == 0) return false;
    Host& h = records_[count_++];
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.mac, mac, 6);
    std::memcpy(h.ip, &ip, 4);
    return true;
  }

  // The same for an IPv6 address (16 bytes), asked under ip6.arpa.
  bool Queue6(const uint8_t mac[6], const uint8_t ip6[16]) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ + 1 >= kSlots) return false;
    for (uint32_t i = 0; i < count_; ++i)
      if (std::memcmp(records_[i].ip6, ip6, 16) == 0) return false;
    Host& h = records_[count_++];
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.mac, mac, 6);
    std::memcpy(h.ip6, ip6, 16);
    return true;
  }

  // Copies every queued record out and empties the queue.
  std::vector<Host> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Host> out(records_, records_ + count_);
    count_ = 0;
    return out;
  }

  uint32_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool Empty() const { return Count() == 0; }

 private:
  mutable std::mutex mutex_;
  Host records_[kSlots] = {};
  uint32_t count_ = 0;
};

}  // namespace nv
