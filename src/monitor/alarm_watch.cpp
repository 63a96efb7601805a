// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/alarm_watch.h"

#include "applications/app_flows.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "accounting/rdm_name_source.h"
#include "alarms/alarm_rules.h"
#include "alarms/alarm_sources.h"
#include "alarms/event_log.h"
#include "base/home.h"
#include "base/strings.h"
#include "capture/password/password_record.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"
#include "refdb/sqlite_util.h"

namespace nv {

AlarmWatch::AlarmWatch(DriverHandle& handle, const Settings& settings, std::string home, bool numeric, Book book)
    : handle_(handle), settings_(settings), home_(std::move(home)), numeric_(numeric), book_mode_(book) {
  // The pass sees every address pair: IP layer, one way, all traffic.
  settings_.Matrix.ProtocolLayer = 1;
  settings_.Matrix.TwoWay = 0;
  settings_.Matrix.NoCast = 0;
  settings_.Matrix.Filter = 0;
}

AlarmWatch::~AlarmWatch() {
  window_.reset();  // its worker stops before the names it uses go
  state_.reset();
  names_.reset();
  source_.reset();
  if (peerlist_) peerlist_->Close();
  peerlist_.reset();
  if (alarm_started_) StopAlarm(handle_);
  if (neighbor_started_) StopNeighbor(handle_);
  if (risks_) StopConsumer(handle_);
}

bool AlarmWatch::Begin(MediumType medium, std::string* why) {
  if (!StartAlarm(handle_)) {
    *why = "cannot start the password alarms: " + GetLastDriverError(handle_);
    return false;
  }
  alarm_started_ = true;
  alarm_buffer_.assign(kAlarmBufferSize, 0);
  neighbor_started_ = StartNeighbor(handle_) != 0;
  neighbor_buffer_.assign(kNeighborBufferSize, 0);

  // The address book the pass may write: a copy of the home's in memory
  // (the program's inserts cost no disk writes, and nothing is left behind).
  peerlist_ = std::make_unique<CPeerlist>(home_);
  if (book_mode_ == Book::kHome) {
    if (!peerlist_->Open(nullptr, kRdmOpenDefault)) {
      *why = "cannot open the address book " + HostDatabasePath(home_);
      return false;
    }
  } else if (!peerlist_->OpenInMemory(numeric_ ? std::string() : HostDatabasePath(home_))) {
    *why = "cannot open a scratch address book in memory";
    return false;
  }
  // New stations and moved addresses, as the program raises them when the
  // Preferences ask (StationAlarm of settings.ini).
  peerlist_->SetStationWatch(settings_.StationAlarm != 0);
  // With frames, moves within the run come from the driver's station watch.
  peerlist_->SetMovesOnTheWire(neighbor_started_);
  if (!numeric_) {
    nicvend_ = std::make_unique<CNicvend>();
    nicvend_->Open(nullptr, kRdmOpenReadOnly);
  }
  source_ = std::make_unique<RdmNameSource>(nicvend_.get(), peerlist_.get(), nullptr);
  names_ = std::make_unique<DisplayNames>(source_.get(), &queue_);
  names_->SetMedium(medium);
  names_->SetDuplicateReport([this](const DuplicateAddressReport& r) {
    std::lock_guard lk(reports_mutex_);
    reports_.push_back(r);
  });

  state_ = std::make_unique<TrafficState>(settings_.MaxLogLookup, settings_.MaxServiceLookup,
                                          LookupBudgetBytes(settings_.LookupBudget));
  if (!state_->ok()) {
    *why = Str(64125);
    return false;
  }
  state_->SetMedium(medium);
  DriverHandle* h = &handle_;
  state_->SetLogStarter([h] { StartLog(*h); });
  AccountingEnv env{state_.get(), names_.get(), &settings_, home_};
  window_ = std::make_unique<MatrixWindow>(env, false);
  if (!window_->ok()) {
    *why = Str(64125);
    return false;
  }
  log_buffer_.assign(kLogBufferSize, 0);
  // Risk alarms are chosen kind by kind; without any, nDPI costs nothing here.
  if (settings_.RiskAlarms && settings_.Applications) {
    auto table = std::make_shared<apps::AppFlowTable>();
    table->SetRiskKinds(settings_.RiskAlarms);
    if (table->ok() && StartConsumer(handle_, apps::MakeAppFlowSink(table))) risks_ = std::move(table);
  }
  return true;
}

bool AlarmWatch::KeepServices() {
  if (!state_) return false;
  if (state_->ServiceUsers() > 0) return true;
  if (!state_->StartServiceLookup()) return false;
  state_->AddServiceUser();
  return true;
}

void AlarmWatch::OnTick(int32_t stamp) {
  for (;;) {
    int32_t second = 0;
    if (!PollLogStamped(handle_, log_buffer_.data(), static_cast<uint32_t>(log_buffer_.size()), &second)) break;
    uint32_t n;
    std::memcpy(&n, log_buffer_.data(), 4);
    if (n == 0) break;
    state_->MergeLogEntries(log_buffer_.data(), log_buffer_.size(), second);
  }
  const int32_t pass_period =
      static_cast<int32_t>(std::max<uint32_t>(1, std::min<uint32_t>(settings_.MatrixPoll, 86400)));
  if (!ticked_) {
    ticked_ = true;
    next_poll_ = static_cast<int32_t>(std::min<int64_t>(int64_t{stamp} + kAlarmReportPollSeconds, INT32_MAX));
    next_pass_ = static_cast<int32_t>(std::min<int64_t>(int64_t{stamp} + pass_period, INT32_MAX));
  }
  last_stamp_ = stamp;
  // A jump over empty capture time polls and passes once.
  auto after = [stamp](int32_t due, int32_t period) {
    int64_t d = due, p = period;
    int64_t next = d + ((static_cast<int64_t>(stamp) - d) / p + 1) * p;
    return static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
  };
  if (stamp >= next_poll_) {
    PollAlarms(stamp);
    next_poll_ = after(next_poll_, kAlarmReportPollSeconds);
  }
  if (stamp >= next_pass_) {
    NamingPass(stamp);
    next_pass_ = after(next_pass_, pass_period);
  }
}

void AlarmWatch::Finish() {
  if (!ticked_) return;
  // Flows still open at the end are decided now, as ndpiReader decides them.
  if (risks_) risks_->EndAll();
  PollAlarms(last_stamp_);
  NamingPass(last_stamp_);
  // Every watch stamps its alarms with their frames' time, but each is
  // polled on its own: the table and event.log list them in time order.
  std::stable_sort(alarms_.begin(), alarms_.end(),
                   [](const AlarmRecord& a, const AlarmRecord& b) { return a.TimeStamp < b.TimeStamp; });
}

std::vector<AlarmRecord> AlarmWatch::TakeAlarms() {
  // Handed out, not kept: a probe runs for months.
  std::vector<AlarmRecord> out;
  out.swap(alarms_);
  std::stable_sort(out.begin(), out.end(),
                   [](const AlarmRecord& a, const AlarmRecord& b) { return a.TimeStamp < b.TimeStamp; });
  return out;
}

std::string AlarmWatch::NameAddress(uint8_t family, const uint8_t* ip) {
  std::string plain = PlainAddressName(family, ip);
  if (numeric_ || !names_) return plain;
  char out[128];
  std::snprintf(out, sizeof out, "%s", plain.c_str());
  std::lock_guard n(NameMutex);
  std::lock_guard b(AddrBookMutex);
  names_->IpName(family, ip, out, sizeof out, kAddrNetwork | kAddrHostName, nullptr);
  return out;
}

void AlarmWatch::PollAlarms(int32_t stamp) {
  if (risks_) {
    auto namer = [this](uint8_t family, const uint8_t* ip) { return NameAddress(family, ip); };
    for (const apps::FlowRisk& r : risks_->TakeRisks())
      if (auto a = RiskAlarm(r, namer)) alarms_.push_back(*a);
  }
  // Records beyond a full buffer come with the next poll; at the end of a
  // replay there is no next poll, so a full buffer is polled again at once.
  for (;;) {
    if (!PollAlarm(handle_, alarm_buffer_.data(), static_cast<uint32_t>(alarm_buffer_.size()))) return;
    uint16_t n;
    std::memcpy(&n, alarm_buffer_.data(), 2);
    if (n == 0) return;
    PasswordAlarmBatch batch =
        PasswordAlarmsFromBuffer(alarm_buffer_.data(), alarm_buffer_.size(), stamp,
                                 [this](uint8_t family, const uint8_t* ip) { return NameAddress(family, ip); });
    alarms_.insert(alarms_.end(), batch.alarms.begin(), batch.alarms.end());
    if (n < kMaxPasswordRecords) return;
  }
}

void AlarmWatch::NamingPass(int32_t stamp) {
  std::promise<void> updated;
  auto done = updated.get_future();
  if (window_->StartPass([&] { updated.set_value(); })) done.wait();
  // The pass thread ends right after its update.
  while (window_->worker().Busy()) std::this_thread::yield();
  std::vector<DuplicateAddressReport> reports;
  {
    std::lock_guard lk(reports_mutex_);
    reports.swap(reports_);
  }
  // With frames, duplicates and moves of stations heard in this run come from
  // the driver's station watch at their frames' time; the book speaks for
  // flow records and for addresses held since an earlier run.
  for (const DuplicateAddressReport& r : reports) {
    if (neighbor_started_ && peerlist_->HeardThisRun(r.existing.mac)) continue;
    uint8_t ip[4];
    std::memcpy(ip, &r.ip, 4);
    // At the time of the frames that showed it, as the program raises it.
    if (auto a = DuplicateAddressAlarm(r.mac, ip, r.name, &r.existing, r.seen != 0 ? r.seen : stamp))
      alarms_.push_back(*a);
  }
  for (const StationEvent& ev : peerlist_->TakeStationEvents())
    alarms_.push_back(StationAlarm(ev, ev.seen != 0 ? ev.seen : stamp));
  while (neighbor_started_ &&
         PollNeighbor(handle_, neighbor_buffer_.data(), static_cast<uint32_t>(neighbor_buffer_.size()))) {
    uint32_t n;
    std::memcpy(&n, neighbor_buffer_.data(), 4);
    auto mac_name = [this](const uint8_t* mac) {
      uint32_t ip = 0;
      std::string name;
      std::lock_guard b(AddrBookMutex);
      return peerlist_->GetHost(mac, ip, name) == 0 ? name : std::string();
    };
    for (const AlarmRecord& a : NeighborAlarmsFromBuffer(neighbor_buffer_.data(), neighbor_buffer_.size(), stamp,
                                                         settings_.StationAlarm != 0, mac_name))
      alarms_.push_back(a);
    if (n < kMaxNeighborRecords) break;
  }
}

bool AlarmWatch::AppendToEventLog(std::string* why) const {
  // The file exists from the first alarm on.
  if (alarms_.empty()) return true;
  std::string err;
  if (!EnsureHome(home_, &err)) {
    *why = home_ + ": " + err;
    return false;
  }
  const std::string path = home_ + "/" + kEventLogName;
  int error = 0;
  if (!AppendEventLog(path, alarms_, &error)) {
    *why = "the alarms could not be appended to " + path + " (" + std::strerror(error) + ")";
    return false;
  }
  return true;
}

}  // namespace nv
