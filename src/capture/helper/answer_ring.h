// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The headers of the frames the helper streamed most recently, so that a
// reset or an unreachable is built from what was really captured, and at
// most one answer goes out per captured frame. 128 bytes hold Ethernet, two
// VLAN tags, the longest IPv4 header (or an IPv6 one) and the TCP fields a
// reset needs.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nv::helper {

class AnswerRing {
 public:
  static constexpr size_t kSlotBytes = 128;
  static constexpr uint64_t kDefaultSlots = 1u << 16;

  explicit AnswerRing(uint64_t slots = kDefaultSlots);

  // Frame `frame` (the stream's next number) was streamed: its first bytes
  // are kept, and it has not been answered.
  void Keep(uint64_t frame, const uint8_t* bytes, uint32_t caplen, uint32_t wirelen);

  enum class Check { kOk, kNotCaptured, kTooOld, kAnswered };
  // May `frame` be answered, after `streamed` frames? kOk copies out its
  // kept bytes (at most kSlotBytes) and lengths.
  Check Take(uint64_t frame, uint64_t streamed, uint8_t* bytes, uint32_t* have, uint32_t* wirelen) const;
  // The answer was built: false when the frame's slot went to a later frame
  // meanwhile (then nothing is to be sent).
  bool MarkAnswered(uint64_t frame);

 private:
  struct Slot {
    uint64_t frame = UINT64_MAX;
    uint32_t caplen = 0;
    uint32_t wirelen = 0;
    bool answered = false;
    uint8_t bytes[kSlotBytes];
  };
  uint64_t slots_;
  std::unique_ptr<Slot[]> ring_;
};

}  // namespace nv::helper
