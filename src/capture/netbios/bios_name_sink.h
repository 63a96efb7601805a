// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The NetBIOS name collector behind StartBiosName / PollBiosName: station
// names seen on the wire, one BiosNameRecord per station (MAC and IPv4
// address) and name between two polls, at most one buffer's worth kept.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "capture/frame_view.h"

namespace nv {

class BiosNameSink : public PollingSink {
 public:
  static constexpr size_t kMaxPending = (kBiosBufferSize - 4) / sizeof(BiosNameRecord);

  void OnFrame(const FrameView& frame) override;
  bool Poll(uint8_t* buffer, uint32_t size) override;

  // The records a frame yields, without keeping them (tests, fuzzing).
  static void Collect(const FrameView& frame, std::vector<BiosNameRecord>& out);

 private:
  static std::string Key(const BiosNameRecord& r);

  std::mutex mutex_;
  std::vector<BiosNameRecord> pending_;
  std::unordered_set<std::string> seen_;
};

}  // namespace nv
