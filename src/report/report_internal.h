// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the parts of netvane-report share: the capture it reads
// (report_capture.cpp), the report kinds and their table writers
// (report_tables.cpp), the command line (report_options.cpp) and the run
// (report.cpp). Nothing outside src/report includes it.
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "accounting/display_names.h"
#include "accounting/table_text.h"
#include "base/settings.h"
#include "capture/capture_driver.h"
#include "report/report.h"

namespace nv {

constexpr int64_t kPollUsec = 300000;  // the main window's log poll period

// Options that only some kinds take.
enum OptionBit : unsigned {
  kOptLayer = 1u << 0,
  kOptTwoWay = 1u << 1,
  kOptNoCast = 1u << 2,
  kOptFilter = 1u << 3,
  kOptSort = 1u << 4,
  kOptChart = 1u << 5,
  kOptAddrMode = 1u << 6,
  kOptSegments = 1u << 7,
  kOptClientPorts = 1u << 8,
};

// Set by SIGINT or SIGTERM while a capture runs: the run ends at its next
// tick and the table of what was seen is still written (and the scratch
// folder removed), as a user who presses Ctrl+C expects.
extern std::atomic<bool> g_interrupted;

// Catches SIGINT and SIGTERM for its lifetime, then puts back what was there.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

// The capture a report reads: a manually replayed file or a live interface.
 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

class CaptureSession {
 public:
  ~CaptureSession();

  // The file is read once, by the replay itself: damage is reported when
  // the replay reaches it, with the frames before it counted.
  bool OpenReplay(const std::string& path, std::string* why);

  // Before opening: our own view sent on as IPFIX.
  void ExportTo(const std::string& target) { SetFlowExport(handle_, target); }
  // Before opening: capture sockets of a live interface.
  void UseCaptureSockets(unsigned n) { SetCaptureSockets(handle_, n); }

  bool OpenLive(const std::string& ifname, uint32_t seconds, int promiscuous, std::string* why);

  DriverHandle& handle() { return handle_; }
  MediumType medium() const { return medium_; }

  enum class RunResult { kDone, kPartial, kFailed };

  // Calls `tick` with the poll time stamp every 300 ms of capture time until
  // the file ends or the seconds have passed; empty capture time costs one
  // tick, then the clock jumps to the next frame's tick. kPartial with *why
  // when a damaged record ended the file (the frames before it were ticked),
  // kFailed when the capture broke off.
  RunResult Run(const std::function<void(int32_t stamp)>& tick, std::string* why);

  uint64_t LogDrops() const { return GetLogDropCount(handle_); }
  // How often the live interface went down or away during the run, and why.
  uint32_t AdapterLosses(std::string* reason);

 private:
  bool Bind(const std::string& name, std::string* why);

  DriverHandle handle_;
  MediumType medium_ = kMediumEthernet;
  bool replay_ = false;
  uint64_t stalled_at_ = UINT64_MAX;
  uint32_t seconds_ = 0;
  int promiscuous_ = 1;
};

// What every kind is given.
struct ReportContext {
  const ReportOptions& o;
  Settings& settings;
  std::string home;
  CaptureSession& capture;
  DisplayNames& names;
  std::ostream& err;  // warnings that do not fail the report
};

// One report kind: prepares before the capture runs, takes each poll tick,
// and gives the rows at the end.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual bool Begin(std::string* why) = 0;
  virtual void OnTick(int32_t stamp) = 0;
  virtual TextRows Finish() = 0;
  // The rows of Finish() handed to `out`; the traffic tables stream theirs
  // as they walk the table instead.
  virtual void Write(RowSink& out) {
    for (const auto& row : Finish()) out.Row(row);
  }
};

struct ReportKind {
  const char* name;
  unsigned options;  // the options this kind takes
  // Puts the options into the settings; sort_by is the parsed --sort.
  void (*apply)(const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort);
  std::unique_ptr<ReportWriter> (*make)(ReportContext& c);
};

const ReportKind* FindKind(const std::string& name);
// The kinds' names for messages: "matrix|host|...".
std::string KindList();

}  // namespace nv
