// SPDX-License-Identifier: GPL-3.0-or-later
// The main frame's timers: the polls of the traffic log, the alarms, the
// blocking log and the neighbours, and what they hand on.
#include "gui/app/main_frame.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>

#include "accounting/display_names.h"
#include "applications/app_flows.h"
#include "accounting/lookup_tables.h"
#include "history/history_recorder.h"
#include "accounting/rdm_name_source.h"
#include "accounting/refresh_worker.h"
#include "alarms/alarm_sources.h"
#include "base/clock.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "base/strings.h"
#include "capture/capture_driver.h"
#include "capture/neighbor_sink.h"
#include "capture/stat_counters.h"
#include "gui/app/app_extensions.h"
#include "gui/app/capture_ticks.h"
#include "gui/app/child_frame.h"
#include "gui/app/out_bar.h"
#include "gui/app/registered_messages.h"
#include "gui/app/task_panel.h"
#include "gui/app/window_kinds.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "base/grid_text.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/modal_run.h"
#include "gui/widgets/pane_bar.h"
#include "names/dns_sweep.h"
#include "names/lookup_queue.h"
#include "accounting/refresh_pass.h"
#include "accounting/refresh_worker.h"
#include "alarms/alarm_polling.h"
#include "names/netbios_lookup.h"
#include "names/peerlist_name_book.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "refdb/rdm_mutexes.h"
#include "statistics/console_model.h"


namespace nv {

namespace {
constexpr unsigned kStrProbeDropped = 63200;  // "The probe sent %llu traffic-log entries and %llu ..."
constexpr unsigned kStrLogDropped = 63701;  // "%llu frames ... in no traffic table ..."
constexpr unsigned kStrKernelDropped = 63702;  // "%llu frames were dropped by the kernel ..."
}  // namespace

// ------------------------------------------------------------------ timers

void CMainFrame::SetTimer(int id, int ms) {
  QTimer*& t = timers_[id];
  if (!t) {
    t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this, id] { OnTimer(id); });
  }
  t->start(ms);
}

void CMainFrame::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  delete it->second;
  timers_.erase(it);
}

bool CMainFrame::HasTimer(int id) const { return timers_.count(id) != 0; }

int CMainFrame::TimerInterval(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second->interval();
}

void CMainFrame::OnTimer(int id) {
  switch (id) {
    case 2:
      // A file's record follows its ticks (timer 3), on the file's clock.
      if (!(CaptureTicksActive() && app_.Driver().BoundToFile())) app_.Driver().GetStatistics(&app_.stat);
      CheckAdapterLost();
      if (task_panel_) task_panel_->RefreshStatistics();
      PollNeighbor();
      TakeServerNames();
      ShowReplayWarning();
      TakeStationEvents();
      break;
    case 3: PollLog(); break;
    case 4:
      if (netbios_) netbios_->OnTimer();
      break;
    case 5:
      KillTimer(5);
      app_.LaunchAtStartup();
      // Every consumer is attached now (the station watch too, which must
      // see a file's first claims): a replayed file starts flowing.
      PollNeighbor();
      app_.Driver().ReleaseReplay();
      break;
    case 6: PollAlarm(); break;
    case 7: PollBlock(); break;
    default: break;
  }
}

void CMainFrame::PollNeighbor() {
  // Started once, on the first tick with a bound adapter; a driver without
  // it answers 0 and is asked again on the next tick.
  if (!neighbor_started_) {
    if (!app_.Driver().Bound() || !app_.Driver().StartNeighbor()) return;
    neighbor_started_ = true;
    neighbor_buffer_.assign(kNeighborBufferSize, 0);
  }
  for (;;) {
    if (!app_.Driver().PollNeighbor(neighbor_buffer_.data(), neighbor_buffer_.size())) return;
    uint32_t n;
    std::memcpy(&n, neighbor_buffer_.data(), 4);
    if (n == 0) return;
    if (const AlarmRecordsFn& sink = NeighborRecordSink()) sink(app_, neighbor_buffer_.data(), neighbor_buffer_.size());
    if (n < kMaxNeighborRecords) return;
  }
}

// The address book notes new stations and moved addresses wherever it learns
// pairs (naming workers too); they become alarms here, on this thread.
void CMainFrame::TakeStationEvents() {
  if (!peerlist_) return;
  peerlist_->SetStationWatch(app_.settings.StationAlarm != 0);
  // Moves seen on the wire come from the station watch, at their frames' time.
  peerlist_->SetMovesOnTheWire(neighbor_started_);
  for (const StationEvent& ev : peerlist_->TakeStationEvents())
    AddAlarm(app_, StationAlarm(ev, ev.seen != 0 ? ev.seen : StampNow()));
}

// New address pairs go through the address book within a second of their
// frames, whatever table is open (its pass names them again later, which
// raises nothing twice): duplicate addresses and new stations come as
// alarms within seconds, at their frames' time. The book's writes take
// time, so a thread of its own does it, a bounded batch at a time.
void CMainFrame::WatchNewPairs() {
  TakeStationEvents();
  TrafficState* t = app_.Traffic();
  if (!t || !app_.names_ || pair_watch_busy_.load(std::memory_order_acquire)) return;
  // While a Traffic Matrix or Host window is open its passes name (and so
  // synchronise) the same pairs: the watch leaves the book to them rather
  // than compete with their row feeds.
  if (t->TrafficUsers() > (app_.HoldsLookupsForBinding() ? 1 : 0) || RefreshWorker::LiveThreads() > 0) return;
  if (pair_watch_.joinable()) pair_watch_.join();
  // What the last batch reached, unless a reset came since.
  if (pair_watch_gen_done_ == pairs_gen_) pairs_synced_ = std::max(pairs_synced_, pair_watch_done_);
  std::shared_ptr<const TrafficLookup> lookup = t->Traffic();
  if (!lookup) return;
  const uint32_t n = lookup->Count();
  // A reset or a new lookup starts over.
  if (lookup.get() != pairs_lookup_ || n < pairs_synced_) {
    pairs_lookup_ = lookup.get();
    pairs_synced_ = 0;
    ++pairs_gen_;
  }
  if (pairs_synced_ >= n) return;
  constexpr uint32_t kBatch = 1024;
  const uint32_t from = pairs_synced_, to = std::min(n, from + kBatch);
  const uint64_t gen = pairs_gen_;
  DisplayNames* names = app_.names_.get();
  const MediumType medium = t->Medium();
  pair_watch_busy_.store(true, std::memory_order_release);
  pair_watch_ = std::thread([this, lookup, from, to, gen, names, medium] {
    pair_watch_done_ = SyncNewPairs(*lookup, from, to, medium, *names);
    pair_watch_gen_done_ = gen;
    pair_watch_busy_.store(false, std::memory_order_release);
  });
}

void CMainFrame::StopPairWatch() {
  if (pair_watch_.joinable()) pair_watch_.join();
  pair_watch_busy_.store(false, std::memory_order_release);
}

void CMainFrame::StartApplications() {
  DriverHandle* h = app_.Driver().Handle();
  if (!h || !app_.Driver().Bound() || app_.applications_ || !app_.settings.Applications) return;
  auto table = std::make_shared<apps::AppFlowTable>();
  table->SetRiskKinds(app_.settings.RiskAlarms);
  if (!table->ok() || !StartConsumer(*h, apps::MakeAppFlowSink(table))) return;
  app_.applications_ = std::move(table);
}

void CMainFrame::StopApplications() {
  if (!app_.applications_) return;
  // The capture stops: flows still open are decided, their names and risks taken.
  app_.applications_->EndAll();
  TakeServerNames();
  if (DriverHandle* h = app_.Driver().Handle()) StopConsumer(*h);
  app_.applications_.reset();
}

// Names clients asked servers by (TLS SNI, HTTP Host) go to the book below
// DNS answers; the windows name their rows again when any came.
void CMainFrame::TakeServerNames() {
  TakeRiskAlarms();
  if (!app_.applications_ || !name_book_) return;
  bool any = false;
  for (const apps::ServerName& s : app_.applications_->TakeServerNames()) {
    if (s.family == 6) {
      name_book_->LearnAddressName6(s.ip, s.name, s.source);
    } else {
      uint32_t ip;
      std::memcpy(&ip, s.ip, 4);
      name_book_->LearnAddressName(ip, s.name, s.source);
    }
    any = true;
  }
  if (any) PostAddrBookChange(app_);
}

// The flow risks of the kinds the Preferences chose become alarms, the
// addresses named as the password alarms name theirs; a change of the
// choice holds from the next second on.
void CMainFrame::TakeRiskAlarms() {
  if (!app_.applications_) return;
  app_.applications_->SetRiskKinds(app_.settings.RiskAlarms);
  std::vector<apps::FlowRisk> risks = app_.applications_->TakeRisks();
  if (risks.empty()) return;
  DisplayNames* names = app_.Names();
  AddressNamer namer;
  if (names)
    namer = [names](uint8_t family, const uint8_t* ip) {
      std::string plain = PlainAddressName(family, ip);
      char out[128];
      std::snprintf(out, sizeof out, "%s", plain.c_str());
      std::lock_guard n(NameMutex);
      std::lock_guard b(AddrBookMutex);
      names->IpName(family, ip, out, sizeof out, kAddrNetwork | kAddrHostName, nullptr);
      return std::string(out);
    };
  for (const apps::FlowRisk& r : risks)
    if (auto a = RiskAlarm(r, namer)) AddAlarm(app_, *a);
}

void CMainFrame::StartTrafficLog() {
  TrafficState* t = app_.Traffic();
  if (!t) return;
  std::memset(t->LogBuffer(), 0, kLogBufferSize);
  // A file's log was started before its first frame; restarting it would
  // throw away what it already holds.
  // A log filling faster than the ticks drain it wakes this thread at once
  // (posted from the capture thread; the log wakes once until it is polled).
  app_.Driver().SetLogWake([this] {
    QMetaObject::invokeMethod(
        this, [this] { if (HasTimer(3)) PollLog(); }, Qt::QueuedConnection);
  });
  if (!app_.TakeFileLogReady()) app_.Driver().StartLog();
  log_drop_base_ = app_.Driver().LogDropCount();
  kernel_drop_base_ = app_.stat.Unused[kDiagKernelDropped];
  SetTimer(3, 300);
}

void CMainFrame::PollLog() {
  TrafficState* t = app_.Traffic();
  if (!t || !t->LogNeeded()) {
    KillTimer(3);
    app_.Driver().SetLogWake({});
    app_.Driver().StopLog();
    return;
  }
  // A poll delivers at most one buffer (8192 entries) of one second of the
  // frames' time, each merged with that second, so time stamps and activity
  // are the capture's however fast a file is read. Poll until the log is
  // empty or the tick's time is used up: the merge, not a count of buffers,
  // sets how many frames a second the windows can take.
  size_t taken = 0;
  bool drained = false;
  const auto deadline = std::chrono::steady_clock::now() + log_drain_budget_;
  // The records of a file take its counters at its own seconds, which may
  // run ahead of the log.
  if (records_ && app_.Driver().BoundToFile()) TakeStatisticsTicks();
  for (;;) {
    int32_t stamp = 0;
    if (!app_.Driver().PollLogStamped(t->LogBuffer(), kLogBufferSize, &stamp)) break;
    uint32_t count;
    std::memcpy(&count, t->LogBuffer(), 4);
    if (count == 0) {
      drained = true;
      break;
    }
    if (records_)
      records_->Before(
          stamp, *t,
          [this] {
            tagStat s{};
            app_.Driver().GetStatistics(&s);
            return s;
          },
          static_cast<uint8_t>(app_.medium));
    t->MergeLogEntries(t->LogBuffer(), kLogBufferSize, stamp);
    taken += count;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  ShowLogDrops();
  ShowProbeDrops();
  // A file's windows do not wait for their next pass: they refresh once its
  // first frames are counted and again once its last ones are.
  if (!app_.Driver().BoundToFile()) return;
  TakeStatisticsTicks();
  if (taken > 0 && !file_start_refreshed_) {
    file_start_refreshed_ = true;
    RefreshFileWindows(false);
  }
  ReplayProgress p;
  if (drained && !file_end_refreshed_ && app_.Driver().GetReplayProgress(&p) && p.finished) {
    file_end_refreshed_ = true;
    RefreshFileWindows(true);
  }
}

void CMainFrame::ShowLogDrops() {
  TrafficState* t = app_.Traffic();
  if (!t) return;
  const uint64_t dropped = app_.Driver().LogDropCount() - log_drop_base_;
  // The kernel's drops, from the last statistics record (a second old at
  // most); statistics cleared since the log started count from zero.
  const uint64_t kernel_now = app_.stat.Unused[kDiagKernelDropped];
  if (kernel_now < kernel_drop_base_) kernel_drop_base_ = 0;
  const uint64_t kernel = kernel_now - kernel_drop_base_;
  if (dropped == t->LogDropped() && kernel == t->KernelDropped()) return;
  t->SetLogDropped(dropped);
  t->SetKernelDropped(kernel);
  // Said where the user looks, instead of tables that quietly hold less
  // than the console counts (or than the link carried).
  std::string text;
  if (dropped) text = Format(Str(kStrLogDropped).c_str(), static_cast<unsigned long long>(dropped));
  if (kernel)
    text += (text.empty() ? "" : "; ") + Format(Str(kStrKernelDropped).c_str(), static_cast<unsigned long long>(kernel));
  if (text.empty()) return;
  app_.status_flag = true;
  app_.status_text = QString::fromStdString(text);
  RefreshIdlePrompt();
}

void CMainFrame::ShowProbeDrops() {
  const ProbeLinkStatus s = app_.Driver().ProbeStatus();
  if (!s.bound) {
    probe_drops_shown_ = 0;
    return;
  }
  const uint64_t lost = s.dropped + s.dropped_records;
  if (lost == probe_drops_shown_) return;
  probe_drops_shown_ = lost;
  app_.status_flag = true;
  app_.status_text = QString::fromStdString(Format(Str(kStrProbeDropped).c_str(), static_cast<unsigned long long>(s.dropped),
                                                   static_cast<unsigned long long>(s.dropped_records)));
  RefreshIdlePrompt();
}

// The statistics record at each whole second of the file's time, handed to
// the charts that sample on it: the same points at any replay speed.
void CMainFrame::TakeStatisticsTicks() {
  if (!CaptureTicksActive()) return;
  StatisticsTick t;
  for (int i = 0; i < 100000 && app_.Driver().PollStatisticsTick(&t); ++i) {
    app_.stat = t.stat;
    if (records_) records_->OnStatisticsTick(t.stamp, t.stat);
    PublishCaptureTick(t.stamp, t.end);
  }
}

void CMainFrame::RefreshFileWindows(bool at_end) {
  if (at_end) {
    // What the last frames raised, now rather than at the next poll.
    if (alarm_buffer_) PollAlarm();
    PollNeighbor();
    WatchNewPairs();
    // The file's flows end with it (as ndpiReader ends them): those nDPI was
    // still looking at name their servers and raise their risks now.
    if (app_.applications_) app_.applications_->EndAll();
    TakeServerNames();
    if (netbios_) netbios_->OnTimer();
    // The counters of the whole file for the console and the charts.
    app_.Driver().GetStatistics(&app_.stat);
    if (task_panel_) task_panel_->RefreshStatistics();
    // The Console Panel too, rather than at its next tick (StatPoll, 10 s).
    if (console_bar_ && console_bar_->OutFrame()) QMetaObject::invokeMethod(console_bar_->OutFrame(), "OnTimer");
  }
  auto refresh_all = [this, at_end] {
    for (int id = kFirstKind; id < kFirstKind + kKindCount; ++id) {
      if (id == kKindBlockLog || id == kKindRateChart) continue;
      if (!at_end && id == kKindAlarmLog) continue;
      const WindowKind* kind = app_.Kind(id);
      if (!kind) continue;
      for (const CWindowDoc* doc : kind->Documents())
        if (QWidget* f = doc->Frame()) {
          CommandEvent refresh(cmd::kRefresh);
          QCoreApplication::sendEvent(f, &refresh);
        }
    }
  };
  refresh_all();
  // A window whose pass was running just now takes the new frames with the
  // next one.
  QTimer::singleShot(1000, this, refresh_all);
}

void CMainFrame::StartAlarmPolling() {
  if (!alarm_buffer_) {
    alarm_buffer_.reset(new (std::nothrow) uint8_t[kAlarmBufferSize]);
    if (!alarm_buffer_) return;
    std::memset(alarm_buffer_.get(), 0, kAlarmBufferSize);
  }
  if (!app_.Driver().StartAlarm()) {
    alarm_buffer_.reset();
    return;
  }
  SetTimer(6, kAlarmPollMs);
}

void CMainFrame::StopAlarmPolling() {
  KillTimer(6);
  app_.Driver().StopAlarm();
  alarm_buffer_.reset();
}

void CMainFrame::PollAlarm() {
  if (!app_.settings.PasswordAlarm) {
    StopAlarmPolling();
    return;
  }
  if (!alarm_buffer_) return;
  if (!app_.Driver().PollAlarm(alarm_buffer_.get(), kAlarmBufferSize)) return;
  uint32_t count;
  std::memcpy(&count, alarm_buffer_.get(), 4);
  if (count == 0) return;
  if (const AlarmRecordsFn& sink = AlarmRecordSink()) sink(app_, alarm_buffer_.get(), kAlarmBufferSize);
}

bool CMainFrame::StartBlockPolling() {
  if (!block_buffer_) {
    block_buffer_.reset(new (std::nothrow) uint8_t[kBlockBufferSize]);
    if (!block_buffer_) return false;
    std::memset(block_buffer_.get(), 0, kBlockBufferSize);
  }
  if (!app_.Driver().StartBlock()) {
    block_buffer_.reset();
    return false;
  }
  SetTimer(7, 60000);
  return true;
}

void CMainFrame::StopBlockPolling() {
  KillTimer(7);
  app_.Driver().StopBlock();
  block_buffer_.reset();
}

QWidget* CMainFrame::BlockLogView() const {
  auto* f = qobject_cast<CChildFrame*>(app_.TaskWindowSlot[7].data());
  return f ? f->ActiveView() : nullptr;
}

void CMainFrame::PollBlock() {
  if (!block_buffer_) return;
  if (!app_.Driver().PollBlock(block_buffer_.get(), kBlockBufferSize)) return;
  uint32_t count;
  std::memcpy(&count, block_buffer_.get(), 4);
  // Records polled while the log window is closed are not kept.
  if (count != 0) SendNotifyMsg(BlockLogView(), Msg::DataChange, 0, 0);
}

}  // namespace nv
