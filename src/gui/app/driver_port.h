// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The calls the application and its main window make on the capture driver
// library, behind one small interface so the start-up, re-binding and poll
// logic can be exercised with a scripted driver. The program's own
// implementation (MakeCaptureDriver) forwards every call to the library of
// src/capture; results keep the library's rule: non-zero is success.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "capture/capture_records.h"
#include "capture/capture_driver.h"

namespace nv {

struct DriverHandle;

class DriverPort {
 public:
  virtual ~DriverPort() = default;

  // Start-up step 2: open the capture device. On failure *why says why.
  virtual bool OpenDevice(std::string* why) = 0;
  virtual bool DeviceOpen() const = 0;
  // A capture file offered as an adapter (--replay); before GetAdapterList.
  virtual void SetReplayFile(const std::string& path, double speed, bool loop) = 0;
  // A flow collector port offered as an adapter (--flows), and our own view
  // sent on as IPFIX (--export-ipfix); before GetAdapterList.
  virtual void SetFlowAdapter(const std::string&) {}
  virtual void SetFlowExport(const std::string&) {}
  // A probe watched over ssh (--probe, Adapter Bindings), and its link's state.
  virtual void SetProbeAdapter(const std::string&) {}
  virtual ProbeLinkStatus ProbeStatus() const { return ProbeLinkStatus{}; }
  // Capture sockets of a live adapter (--capture-sockets); before OpenDriver.
  virtual void SetCaptureSockets(unsigned) {}
  virtual bool IsFlowBinding() const { return false; }

  // The adapter names in the library's order (the list is freed inside).
  virtual std::vector<std::string> GetAdapterList() = 0;
  virtual int IsLanAdapter(const std::string& name) = 0;
  // Why live adapters cannot be captured here, with the fix; empty when they
  // look capturable (capture_driver.h). A scripted driver can capture.
  virtual std::string LiveCaptureRefusal() const { return std::string(); }
  // On failure *why (may be null) says why.
  virtual int OpenDriver(MediumType& medium, uint16_t index, int& promiscuous, const std::string& name,
                         std::string* why) = 0;
  virtual int GetMACAddress(MediumType medium, AdapterRecord& adapter) = 0;
  virtual int SetLookAhead() = 0;
  virtual int SetFilter(const tagFilter* filter) = 0;
  virtual int ClearStatistics() = 0;
  virtual int GetNdis(tagNdis* ndis) = 0;
  virtual int EnablePromiscuous(MediumType medium, int on) = 0;
  virtual int GetStatistics(tagStat* stat) = 0;
  virtual int StartLog() = 0;
  virtual int PollLog(void* buffer, size_t size) = 0;
  // PollLog with the entries' own second (capture time on a replay) as
  // *stamp; the library hands out one second per call. A driver without it
  // stamps with the clock of the moment.
  virtual int PollLogStamped(void* buffer, size_t size, int32_t* stamp) {
    *stamp = StampNow();
    return PollLog(buffer, size);
  }
  // The log's wake (SetLogWake in capture_driver.h) and the entries it
  // dropped on a full log since the driver opened.
  virtual void SetLogWake(std::function<void()>) {}
  virtual uint64_t LogDropCount() { return 0; }
  virtual int StopLog() = 0;
  // A replayed file's statistics at whole seconds of its own time
  // (capture_driver.h); a driver without them answers 0.
  virtual int StartStatisticsTicks() { return 0; }
  virtual int PollStatisticsTick(StatisticsTick*) { return 0; }
  virtual int StartAlarm() = 0;
  virtual int PollAlarm(void* buffer, size_t size) = 0;
  virtual int StopAlarm() = 0;
  virtual int StartBlock() = 0;
  virtual int PollBlock(void* buffer, size_t size) = 0;
  virtual int StopBlock() = 0;
  virtual int StartBiosName() = 0;
  virtual int PollBiosName(void* buffer, size_t size) = 0;
  virtual int StopBiosName() = 0;
  // Duplicate IPv6 addresses from Neighbor Discovery; drivers without them return 0.
  virtual int StartNeighbor() { return 0; }
  virtual int PollNeighbor(void* buffer, size_t size) { return 0; }
  virtual int StopNeighbor() { return 0; }
  // The host-name collectors (DHCP, mDNS, LLMNR, DNS answers); a port
  // without them answers 0, and names come from NetBIOS alone.
  virtual int StartHostName(uint32_t sources) { return 0; }
  virtual int PollHostName(void* buffer, size_t size) { return 0; }
  virtual int StopHostName() { return 0; }
  // Releases the adapter (the device stays open for a later OpenDriver).
  virtual void CloseDriver() = 0;
  // True between a successful OpenDriver and CloseDriver.
  virtual bool Bound() const = 0;
  // True while the bound adapter is a capture file.
  virtual bool BoundToFile() const { return false; }
  // The bound file's replay progress; false when no file is bound.
  virtual bool GetReplayProgress(ReplayProgress*) const { return false; }
  // Ends the bound file's replay where it is (what was read stays counted);
  // false when no replay was running.
  virtual bool CancelReplay() { return false; }
  // Closes the device too (end of the run).
  virtual void CloseDevice() = 0;
  // The bound interface went down or away (capture resumes by itself when
  // it is back): true with *reason (may be null).
  virtual bool AdapterLost(std::string* reason) {
    (void)reason;
    return false;
  }
  // A replayed file's frames wait until the main window's consumers are all
  // attached (alarms, names, the windows of the last run); this lets them flow.
  virtual void ReleaseReplay() {}
  // Once, after a replayed file ended at damage: what and where.
  virtual std::string TakeReplayWarning() { return std::string(); }
  // Once, after blocking could not reset (the capture helper may not here).
  virtual std::string TakeBlockNotice() { return std::string(); }
  // The library's handle, for code that calls the library itself (the
  // NetBIOS and wire-consumer pieces); null for a scripted driver.
  virtual DriverHandle* Handle() { return nullptr; }
};

// The real driver (src/capture).
std::unique_ptr<DriverPort> MakeCaptureDriver();

}  // namespace nv
