// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host-name sink behind StartHostName / PollHostName: the collectors
// switched on by the start's mask feed it HostNameRecords; between two polls
// a record is kept once, at most one buffer's worth.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "capture/frame_view.h"
#include "capture/hostnames/host_name_collector.h"

namespace nv {

class HostNameSink : public PollingSink {
 public:
  static constexpr size_t kMaxPending = (kHostNameBufferSize - 4) / sizeof(HostNameRecord);

  // mask: HostNameSourceBit of each collector to run.
  explicit HostNameSink(uint32_t mask);

  void OnFrame(const FrameView& frame) override;
  bool Poll(uint8_t* buffer, uint32_t size) override;

  // Records a frame yields with the collectors of the mask (tests, fuzzing).
  void Collect(const FrameView& frame, std::vector<HostNameRecord>& out);

 private:
  static std::string Key(const HostNameRecord& r);

  std::vector<std::unique_ptr<HostNameCollector>> collectors_;  // capture thread only
  std::vector<HostNameRecord> scratch_;                         // capture thread only
  std::mutex mutex_;
  std::vector<HostNameRecord> pending_;
  std::unordered_set<std::string> seen_;
};

}  // namespace nv
