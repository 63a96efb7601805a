#pragma once
// Addresses waiting for a DNS name: filled by MacName and IpName while they
// name table entries, emptied when a DNS sweep starts from it. Every call is
// made with AddrBookMutex held (the naming code holds it already; the sweep
// takes it to empty the queue).
#include <cstdint>
#include <vector>

#include "external/rdm/rdm_records.h"

namespace nv {

class LookupQueue {
 public:
  static constexpr uint32_t kCapacity = 40;  // records; at most 39 are used

  // Appends a record that is all zero but the MAC and IP address (network
  // order as stored in memory), when the count plus one stays below the
  // capacity and the address is not queued yet. True when appended.
  bool QueueLookup(const uint8_t mac[6], uint32_t ip);

  uint32_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  const Host& At(uint32_t i) const { return records_[i]; }

  // Moves the queued records out; the queue is left untouched when the copy
  // cannot be made.
  std::vector<Host> Take();

 private:
  Host records_[kCapacity] = {};
  uint32_t count_ = 0;
};

}  // namespace nv
