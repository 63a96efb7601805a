// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted capture driver: adapters, failures and poll contents chosen by
// the test, every call recorded.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/stat_counters.h"
#include "gui/app/driver_port.h"

namespace nv::testing {

struct FakeDriverScript {
  bool device_ok = true;
  std::string device_error = "no capture device";
  // name -> accepted by IsLanAdapter
  std::vector<std::pair<std::string, bool>> adapters = {{"eth0", true}};
  std::set<uint16_t> open_fails;  // OpenDriver fails for these indexes
  bool lookahead_ok = true;
  bool filter_ok = true;
  MediumType medium = kMediumEthernet;
  uint64_t line_speed = 100000000;  // bit/s
  bool alarm_ok = true;
  bool block_ok = true;
  // Each PollLog takes the next count from here (0 when empty).
  std::deque<uint32_t> log_counts;
  uint64_t log_dropped = 0;  // LogDropCount
  uint64_t kernel_dropped = 0;  // GetStatistics' kernel drops
  ProbeLinkStatus probe;     // ProbeStatus: a probe bound over ssh
  std::deque<uint32_t> block_counts;
  std::deque<uint32_t> alarm_counts;
  // The bound interface is gone (AdapterLost), with this reason.
  bool lost = false;
  std::string lost_reason = "The interface disappeared";
  // Taken once by TakeBlockNotice (blocking could not reset).
  std::string block_notice;
  // LiveCaptureRefusal: why live adapters cannot be captured (empty: they can).
  std::string live_refusal;
};

class FakeDriver : public DriverPort {
 public:
  explicit FakeDriver(FakeDriverScript* script, std::vector<std::string>* calls)
      : s_(script), calls_(calls) {}

  bool OpenDevice(std::string* why) override {
    Note("OpenDevice");
    if (!s_->device_ok && why) *why = s_->device_error;
    device_ = s_->device_ok;
    return device_;
  }
  bool AdapterLost(std::string* reason) override {
    if (s_->lost && reason) *reason = s_->lost_reason;
    return s_->lost;
  }
  std::string TakeBlockNotice() override { return std::exchange(s_->block_notice, std::string()); }
  bool DeviceOpen() const override { return device_; }
  // Offered first among the adapters, as the driver does.
  void SetReplayFile(const std::string& path, double, bool) override {
    Note("SetReplayFile " + path);
    replay_ = path;
  }
  // A flow collector port is offered after the adapters, as the driver does.
  void SetFlowAdapter(const std::string& name) override {
    Note("SetFlowAdapter " + name);
    flow_ = name;
  }
  void SetFlowExport(const std::string& target) override { Note("SetFlowExport " + target); }
  // A probe is offered after the collector port, as the driver does.
  void SetProbeAdapter(const std::string& url) override {
    Note("SetProbeAdapter " + url);
    probe_ = url;
  }
  std::vector<std::string> GetAdapterList() override {
    Note("GetAdapterList");
    std::vector<std::string> names;
    if (!replay_.empty()) names.push_back(replay_);
    for (auto& a : s_->adapters) names.push_back(a.first);
    if (!flow_.empty()) names.push_back(flow_);
    if (!probe_.empty()) names.push_back(probe_);
    return names;
  }
  std::string LiveCaptureRefusal() const override { return s_->live_refusal; }
  int IsLanAdapter(const std::string& name) override {
    if (!flow_.empty() && name == flow_) return 1;
    if (!probe_.empty() && name == probe_) return 1;
    if (!replay_.empty() && name == replay_) return 1;
    for (auto& a : s_->adapters)
      if (a.first == name) return a.second;
    return 0;
  }
  int OpenDriver(MediumType& medium, uint16_t index, int&, const std::string& name, std::string* why) override {
    Note("OpenDriver " + std::to_string(index) + " " + name);
    if (s_->open_fails.count(index)) {
      if (why) *why = "refused";
      return 0;
    }
    medium = s_->medium;
    bound_ = true;
    bound_name_ = name;
    return 1;
  }
  int GetMACAddress(MediumType, AdapterRecord& a) override {
    uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(bound_name_.size())};
    std::memcpy(a.mac, mac, 6);
    a.ip = 0x0100000A;  // 10.0.0.1
    return 1;
  }
  int SetLookAhead() override { return s_->lookahead_ok; }
  int SetFilter(const tagFilter* f) override {
    std::memcpy(&last_filter, f, sizeof last_filter);
    return s_->filter_ok;
  }
  int ClearStatistics() override {
    Note("ClearStatistics");
    return 1;
  }
  int GetNdis(tagNdis* n) override {
    // As the real driver does: bit/s up to what 32 bits hold, Mbit/s beside.
    n->LineSpeed = static_cast<uint32_t>(std::min<uint64_t>(s_->line_speed, 0xFFFFFFFFu));
    n->LineSpeedMbps = static_cast<uint32_t>(s_->line_speed / 1000000u);
    return 1;
  }
  int EnablePromiscuous(MediumType, int on) override {
    Note("EnablePromiscuous " + std::to_string(on));
    return 1;
  }
  int GetStatistics(tagStat* st) override {
    ++stat_polls;
    st->TotalPackets = 1234;
    st->Unused[kDiagKernelDropped] = s_->kernel_dropped;
    return 1;
  }
  uint64_t LogDropCount() override { return s_->log_dropped; }
  ProbeLinkStatus ProbeStatus() const override { return s_->probe; }
  int StartLog() override {
    Note("StartLog");
    return 1;
  }
  int PollLog(void* buffer, size_t size) override {
    ++log_polls;
    uint32_t n = 0;
    if (!s_->log_counts.empty()) {
      n = s_->log_counts.front();
      s_->log_counts.pop_front();
    }
    auto* b = static_cast<uint8_t*>(buffer);
    std::memcpy(b, &n, 4);
    // Every entry is one 100-octet frame between two fixed stations.
    for (uint32_t i = 0; i < n && 4 + (i + 1) * sizeof(LogEntry) <= size; ++i) {
      LogEntry e{};
      e.length = 100;
      const uint8_t d[4] = {10, 0, 0, 2}, src[4] = {10, 0, 0, 3};
      std::memcpy(e.dst_ip, d, 4);
      std::memcpy(e.src_ip, src, 4);
      e.dst_mac[5] = 2;
      e.src_mac[5] = 3;
      e.flags = kPtIP;
      e.family = kFamilyIPv4;
      std::memcpy(b + 4 + i * sizeof e, &e, sizeof e);
    }
    return 1;
  }
  int StopLog() override {
    Note("StopLog");
    return 1;
  }
  int StartAlarm() override {
    Note("StartAlarm");
    return s_->alarm_ok;
  }
  int PollAlarm(void* buffer, size_t) override { return PollCount(buffer, s_->alarm_counts); }
  int StopAlarm() override {
    Note("StopAlarm");
    return 1;
  }
  int StartBlock() override {
    Note("StartBlock");
    return s_->block_ok;
  }
  int PollBlock(void* buffer, size_t) override { return PollCount(buffer, s_->block_counts); }
  int StopBlock() override {
    Note("StopBlock");
    return 1;
  }
  int StartBiosName() override { return 1; }
  int PollBiosName(void* buffer, size_t) override {
    std::memset(buffer, 0, 4);
    return 1;
  }
  int StopBiosName() override { return 1; }
  void CloseDriver() override {
    Note("CloseDriver");
    bound_ = false;
  }
  bool Bound() const override { return bound_; }
  void CloseDevice() override {
    Note("CloseDevice");
    device_ = false;
  }

  tagFilter last_filter{};
  int log_polls = 0;
  int stat_polls = 0;

 private:
  int PollCount(void* buffer, std::deque<uint32_t>& counts) {
    uint32_t n = 0;
    if (!counts.empty()) {
      n = counts.front();
      counts.pop_front();
    }
    std::memcpy(buffer, &n, 4);
    return 1;
  }
  void Note(const std::string& c) {
    if (calls_) calls_->push_back(c);
  }
  FakeDriverScript* s_;
  std::vector<std::string>* calls_;
  bool device_ = false;
  bool bound_ = false;
  std::string bound_name_;
  std::string flow_;
  std::string probe_;
  std::string replay_;
};

}  // namespace nv::testing
