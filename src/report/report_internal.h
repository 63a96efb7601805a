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
#include "monitor/capture_session.h"
#include "report/report.h"

namespace nv {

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

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

class ReportHistory;
namespace history {
class HistoryStore;
struct HistoryRange;
}  // namespace history

// What every kind is given.
struct ReportContext {
  const ReportOptions& o;
  Settings& settings;
  std::string home;
  CaptureSession& capture;
  DisplayNames& names;
  std::ostream& err;  // warnings that do not fail the report
  // With --store: takes every drained second of the log before it is
  // merged (report_history.cpp).
  ReportHistory* history = nullptr;
  // With --history: no capture; the kind's lookups are filled from the store.
  bool from_history = false;
};

// The history a run writes (--store): lookups of its own, fed with every
// second the log gives, cut into periods by the frames' time and handed to
// the store's writer thread.
class ReportHistory {
 public:
  explicit ReportHistory(ReportContext& c);
  ~ReportHistory();
  bool Begin(std::string* why);
  // Every tick, before the kind's: the statistics of the frames' seconds;
  // the log too when the kind does not drain it.
  void OnTick(int32_t stamp, bool kind_drains_log);
  // A second of log entries (a poll buffer), before anyone merges it.
  void OnEntries(const uint8_t* buffer, size_t size, int32_t second);
  // The last, partial period; waits until the store has everything.
  void Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --history: fills the kind's lookups with the range read from the store
// the options name; the medium of its latest period goes to the capture
// session before the kind begins. False with *why when the store or the
// range cannot be read.
bool OpenHistoryRange(ReportContext& c, std::unique_ptr<history::HistoryStore>* store,
                      history::HistoryRange* range, std::string* why);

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
  // --history: the rows of a range from the store instead of the capture,
  // after Begin. Kinds without history say so.
  virtual bool LoadHistory(history::HistoryStore& store, const history::HistoryRange& range, std::string* why);
};

struct ReportKind {
  const char* name;
  unsigned options;  // the options this kind takes
  // Puts the options into the settings; sort_by is the parsed --sort.
  void (*apply)(const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort);
  std::unique_ptr<ReportWriter> (*make)(ReportContext& c);
  bool drains_log = false;  // its OnTick polls the traffic log
  bool has_history = false; // --history can read it
};

const ReportKind* FindKind(const std::string& name);
// The kinds' names for messages: "matrix|host|...".
std::string KindList();

}  // namespace nv
