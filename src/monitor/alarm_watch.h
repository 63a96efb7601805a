// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarms the program raises while a capture runs, without its windows
// (netvane-report --table alarms, netvane-probe). Two sources run on the
// capture's clock:
//   - the alarm poll (timer 6, every second of capture time, and once more at
//     the end): the driver's password records become alarms, one time per
//     batch;
//   - the Traffic Matrix pass (IP layer, every MatrixPoll seconds and at the
//     end): naming new entries synchronises their address pairs with the
//     address book, and an IP address claimed by a second MAC becomes a
//     duplicate-address alarm; with StationAlarm set in settings.ini, a MAC
//     the book never saw and an address that moved to another MAC raise
//     the new-station alarms;
//   - with RiskAlarms (and Applications) set in settings.ini, an application
//     table of its own on the capture: the flow risks of the chosen kinds
//     become alarms at the alarm poll, at their flows' time.
// The address book the pass learns into is a scratch copy of the home's in
// memory (an empty one with --numeric), so a report never changes the home's
// book; a probe learns into the home's book itself (Book::kHome). The alarms
// themselves are appended to the home's event.log, as the program would
// append them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "accounting/table_window.h"
#include "alarms/alarm_record.h"
#include "base/settings.h"
#include "capture/capture_driver.h"
#include "names/lookup_queue.h"

namespace nv {

namespace apps {
class AppFlowTable;
}
class CNicvend;
class CPeerlist;
class RdmNameSource;

constexpr int32_t kAlarmReportPollSeconds = 1;  // timer 6

class AlarmWatch {
 public:
  // `settings` gives the lookup sizes and MatrixPoll; the pass's own
  // options are fixed (IP layer, one way, no filter).
  // Where the pass learns addresses: a scratch copy in memory (a report), or
  // the home's address book itself (a probe: names and stations carry on
  // from one run to the next).
  enum class Book { kScratch, kHome };
  AlarmWatch(DriverHandle& handle, const Settings& settings, std::string home, bool numeric,
             Book book = Book::kScratch);
  ~AlarmWatch();

  // Before the replay: StartAlarm, the scratch address book, the lookup and
  // the Traffic Matrix window. False with *why on failure.
  bool Begin(MediumType medium, std::string* why);
  // Every poll tick of the replay: the log merged, then the alarm poll and
  // the pass when their time has come.
  void OnTick(int32_t stamp);
  // End of the replay: a last poll and a last pass.
  void Finish();

  const std::vector<AlarmRecord>& alarms() const { return alarms_; }
  // The alarms raised since the last call, in time order, for a caller that
  // hands them on while the capture runs (alarms() then holds only the rest).
  std::vector<AlarmRecord> TakeAlarms();
  // The lookups the pass fills (read-only for the caller); null before Begin.
  const TrafficState* traffic() const { return state_.get(); }
  // After Begin: the Service lookup filled too (a probe that keeps history
  // records it). False when it cannot be had.
  bool KeepServices();
  CPeerlist* book() { return peerlist_.get(); }
  // Addresses the pass met without a name, for a reverse-DNS sweep.
  LookupQueue& queue() { return queue_; }
  // The application table on the capture for the risk alarms (null without
  // them), for the other parts that need one: the capture has one consumer.
  std::shared_ptr<apps::AppFlowTable> applications() const { return risks_; }
  // Appends the alarms to the home's event.log; false with *why.
  bool AppendToEventLog(std::string* why) const;

 private:
  void PollAlarms(int32_t stamp);
  void NamingPass(int32_t stamp);
  std::string NameAddress(uint8_t family, const uint8_t* ip);

  DriverHandle& handle_;
  Settings settings_;
  std::string home_;
  bool numeric_;
  Book book_mode_;
  std::unique_ptr<CNicvend> nicvend_;
  std::unique_ptr<CPeerlist> peerlist_;
  std::unique_ptr<RdmNameSource> source_;
  LookupQueue queue_;
  std::unique_ptr<DisplayNames> names_;
  std::unique_ptr<TrafficState> state_;
  std::unique_ptr<MatrixWindow> window_;
  std::vector<uint8_t> log_buffer_;
  std::vector<uint8_t> alarm_buffer_;
  bool neighbor_started_ = false;
  std::vector<uint8_t> neighbor_buffer_;
  bool alarm_started_ = false;
  bool ticked_ = false;
  int32_t last_stamp_ = 0;
  int32_t next_poll_ = 0;
  int32_t next_pass_ = 0;
  std::mutex reports_mutex_;
  std::vector<DuplicateAddressReport> reports_;  // from the pass's thread
  std::vector<AlarmRecord> alarms_;
  std::shared_ptr<apps::AppFlowTable> risks_;  // attached as the capture's consumer
};

}  // namespace nv
