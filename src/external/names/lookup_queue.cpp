#include "external/names/lookup_queue.h"

#include <cstring>
#include <new>

namespace nv {

bool LookupQueue::QueueLookup(const uint8_t mac[6], uint32_t ip) {
  if (count_ + 1 >= kCapacity) return false;
  for (uint32_t i = 0; i < count_; ++i) {
    if (std::memcmp(records_[i].ip, &ip, 4) == 0) return false;
  }
  Host& h = records_[count_];
  h = Host{};
  std::memcpy(h.mac, mac, 6);
  std::memcpy(h.ip, &ip, 4);
  ++count_;
  return true;
}

std::vector<Host> LookupQueue::Take() {
  std::vector<Host> out;
  try {
    out.assign(records_, records_ + count_);
  } catch (const std::bad_alloc&) {
    return {};
  }
  count_ = 0;
  return out;
}

}  // namespace nv
