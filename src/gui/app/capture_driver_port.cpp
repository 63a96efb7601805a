// SPDX-License-Identifier: GPL-3.0-or-later
// The application's driver: every call forwarded to the capture driver
// library on the application's handle.
#include "capture/capture_driver.h"
#include "gui/app/driver_port.h"

namespace nv {
namespace {

class CaptureDriverPort : public DriverPort {
 public:
  bool OpenDevice(std::string* why) override { return nv::OpenDevice(h_, why) != 0; }
  bool DeviceOpen() const override { return static_cast<bool>(h_); }
  void SetFlowAdapter(const std::string& name) override { nv::SetFlowAdapter(h_, name); }
  void SetFlowExport(const std::string& target) override { nv::SetFlowExport(h_, target); }
  void SetProbeAdapter(const std::string& url) override { nv::SetProbeAdapter(h_, url); }
  ProbeLinkStatus ProbeStatus() const override { return nv::GetProbeLinkStatus(h_); }
  void SetCaptureSockets(unsigned n) override { nv::SetCaptureSockets(h_, n); }
  bool IsFlowBinding() const override { return nv::IsFlowBinding(h_); }
  void SetReplayFile(const std::string& path, double speed, bool loop) override {
    nv::SetReplayFile(h_, path, speed, loop);
    nv::SetReplayHeld(h_, true);
  }
  void ReleaseReplay() override { nv::ReleaseReplay(h_); }
  std::string TakeReplayWarning() override {
    std::string w = nv::TakeReplayWarning(h_);
    if (w.empty() || nv::GetReplayDamage(h_).empty()) return w;  // frames skipped, none lost
    const uint64_t n = nv::GetReplayFramesRead(h_);
    return w + "; the replay stopped after " + std::to_string(n) + (n == 1 ? " frame" : " frames");
  }
  std::string TakeBlockNotice() override { return nv::TakeBlockNotice(h_); }
  std::vector<std::string> GetAdapterList() override { return nv::GetAdapterList(h_); }
  int IsLanAdapter(const std::string& name) override { return nv::IsLanAdapter(h_, name); }
  std::string LiveCaptureRefusal() const override { return nv::LiveCaptureRefusal(h_); }
  int OpenDriver(MediumType& medium, uint16_t index, int& promiscuous, const std::string& name,
                 std::string* why) override {
    int ok = nv::OpenDriver(h_, medium, index, promiscuous, name, why);
    bound_ = ok != 0;
    return ok;
  }
  int GetMACAddress(MediumType medium, AdapterRecord& adapter) override {
    return nv::GetMACAddress(h_, medium, adapter);
  }
  int SetLookAhead() override { return nv::SetLookAhead(h_); }
  int SetFilter(const tagFilter* filter) override { return nv::SetFilter(h_, filter); }
  int ClearStatistics() override { return nv::ClearStatistics(h_); }
  int GetNdis(tagNdis* ndis) override { return nv::GetNdis(h_, ndis); }
  int EnablePromiscuous(MediumType medium, int on) override { return nv::EnablePromiscuous(h_, medium, on); }
  int GetStatistics(tagStat* stat) override { return nv::GetStatistics(h_, stat); }
  int StartLog() override { return nv::StartLog(h_); }
  int PollLog(void* buffer, size_t size) override {
    return nv::PollLog(h_, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
  }
  int PollLogStamped(void* buffer, size_t size, int32_t* stamp) override {
    return nv::PollLogStamped(h_, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size), stamp);
  }
  int StopLog() override { return nv::StopLog(h_); }
  void SetLogWake(std::function<void()> wake) override { nv::SetLogWake(h_, std::move(wake)); }
  uint64_t LogDropCount() override { return nv::GetLogDropCount(h_); }
  int StartStatisticsTicks() override { return nv::StartStatisticsTicks(h_); }
  int PollStatisticsTick(StatisticsTick* t) override { return nv::PollStatisticsTick(h_, t); }
  int StartAlarm() override { return nv::StartAlarm(h_); }
  int PollAlarm(void* buffer, size_t size) override {
    return nv::PollAlarm(h_, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
  }
  int StopAlarm() override { return nv::StopAlarm(h_); }
  int StartBlock() override { return nv::StartBlock(h_); }
  int PollBlock(void* buffer, size_t size) override {
    return nv::PollBlock(h_, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
  }
  int StopBlock() override { return nv::StopBlock(h_); }
  int StartBiosName() override { return nv::StartBiosName(h_); }
  int PollBiosName(void* buffer, size_t size) override {
    return nv::PollBiosName(h_, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
  }
  int StopBiosName() override { return nv::StopBiosName(h_); }
  int StartNeighbor() override { return nv::StartNeighbor(h_); }
  int PollNeighbor(void* buffer, size_t size) override {
    return nv::PollNeighbor(h_, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
  }
  int StopNeighbor() override { return nv::StopNeighbor(h_); }
  int StartHostName(uint32_t sources) override { return nv::StartHostName(h_, sources); }
  int PollHostName(void* buffer, size_t size) override {
    return nv::PollHostName(h_, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
  }
  int StopHostName() override { return nv::StopHostName(h_); }
  void CloseDriver() override {
    nv::CloseDriver(h_);
    bound_ = false;
  }
  bool Bound() const override { return bound_; }
  bool BoundToFile() const override { return bound_ && nv::BoundToReplay(h_); }
  bool GetReplayProgress(ReplayProgress* out) const override { return nv::GetReplayProgress(h_, out) != 0; }
  bool CancelReplay() override { return nv::CancelReplay(h_) != 0; }
  void CloseDevice() override {
    nv::CloseDevice(h_);
    bound_ = false;
  }
  bool AdapterLost(std::string* reason) override { return nv::AdapterLost(h_, reason); }
  DriverHandle* Handle() override { return &h_; }

 private:
  DriverHandle h_;
  bool bound_ = false;
};

}  // namespace

std::unique_ptr<DriverPort> MakeCaptureDriver() { return std::make_unique<CaptureDriverPort>(); }

}  // namespace nv
