// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Duplicate IPv6 addresses from Neighbor Discovery. A station claims an
// address when it sends a Neighbor Advertisement for it (its target
// link-layer option, else the frame's source MAC) or a Neighbor Solicitation
// from it with a source link-layer option. A second MAC claiming an address
// that another MAC claimed before is a conflict, reported once per pair of
// MACs and address. Solicitations from the unspecified address (duplicate
// address detection probes) claim nothing; messages with a hop limit other
// than 255 are not Neighbor Discovery (RFC 4861, 7.1.1 and 7.1.2).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "capture/frame_view.h"

namespace nv {

#pragma pack(push, 1)
struct NeighborRecord {
  uint8_t ip[16];          // the IPv6 address claimed twice
  uint8_t claiming_mac[6]; // the station that claims it now
  uint8_t holding_mac[6];  // the station that claimed it first
};
#pragma pack(pop)
static_assert(sizeof(NeighborRecord) == 28);

constexpr size_t kMaxNeighborRecords = 256;
constexpr size_t kNeighborBufferSize = 4 + kMaxNeighborRecords * sizeof(NeighborRecord);

// The claim a frame makes, if any: address and MAC.
struct NeighborClaim {
  uint8_t ip[16];
  uint8_t mac[6];
};
bool NeighborClaimOf(const FrameView& f, NeighborClaim* out);

class NeighborSink : public PollingSink {
 public:
  static constexpr size_t kMaxAddresses = 16384;

  void OnFrame(const FrameView& frame) override;
  // A 32-bit count, then NeighborRecords (as many as fit, at most 256).
  bool Poll(uint8_t* buffer, uint32_t size) override;

 private:
  using Ip = std::array<uint8_t, 16>;
  using Mac = std::array<uint8_t, 6>;
  struct IpHash {
    size_t operator()(const Ip& a) const;
  };
  // Capture thread only.
  std::unordered_map<Ip, Mac, IpHash> holders_;
  std::set<std::array<uint8_t, 28>> reported_;
  // Shared with Poll.
  std::mutex mutex_;
  std::deque<NeighborRecord> queue_;
};

}  // namespace nv
