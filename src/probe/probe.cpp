// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe/probe.h"

#include <signal.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "alarms/event_log.h"
#include "base/clock.h"
#include "base/home.h"
#include "base/home_lock.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "base/strings.h"
#include "capture/replay_reader.h"
#include "capture/stat_counters.h"
#include "monitor/alarm_watch.h"
#include "monitor/capture_session.h"
#include "monitor/name_watch.h"
#include "refdb/peerlist.h"
#include "blocking/block_log.h"
#include "blocking/block_match.h"
#include "probe/probe_services.h"

namespace nv {

namespace {

std::atomic<bool> g_terminate{false};  // SIGTERM, SIGINT
std::atomic<bool> g_hangup{false};     // SIGHUP
std::atomic<bool> g_run_stop{false};   // ends the running capture: a signal or a rebinding

extern "C" void OnTerminate(int) {
  g_terminate.store(true, std::memory_order_relaxed);
  g_run_stop.store(true, std::memory_order_relaxed);
  CancelReplayReads();  // a replay waiting on a silent pipe stops waiting
}

extern "C" void OnHangup(int) { g_hangup.store(true, std::memory_order_relaxed); }

class SignalScope {
 public:
  SignalScope() {
    g_terminate = false;
    g_hangup = false;
    g_run_stop = false;
    ResetReplayReads();
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnTerminate;
    sigaction(SIGTERM, &sa, &old_term_);
    sigaction(SIGINT, &sa, &old_int_);
    sa.sa_handler = OnHangup;
    sigaction(SIGHUP, &sa, &old_hup_);
    // A receiver that goes away mid-write is a failed write, not our end.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, &old_pipe_);
  }
  ~SignalScope() {
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }

 private:
  struct sigaction old_term_ {
  }, old_int_{}, old_hup_{}, old_pipe_{};
};

// What the capture binds to; a change of any of these on SIGHUP rebinds.
struct Binding {
  std::string interface, flows, replay, home;
  double speed = 1;
  bool loop = false;
  bool operator==(const Binding&) const = default;
};

Binding BindingOf(const ProbeConfig& c) {
  Binding b;
  b.interface = c.GetString("Probe", "Interface");
  b.flows = c.GetString("Probe", "Flows");
  b.replay = c.GetString("Probe", "Replay");
  b.home = c.home;
  b.loop = c.GetBool("Probe", "Loop", false);
  const std::string speed = c.GetString("Probe", "Speed", "1");
  try {
    size_t used = 0;
    b.speed = std::stod(speed, &used);
    if (used != speed.size() || !(b.speed >= 0)) b.speed = -1;
  } catch (...) {
    b.speed = -1;
  }
  return b;
}

// Why the probe cannot run with this binding, or "".
std::string BindingProblem(const Binding& b) {
  const int sources = !b.interface.empty() + !b.flows.empty() + !b.replay.empty();
  if (sources == 0)
    return "nothing to capture: give [Probe] Interface, Flows or Replay (--interface, --flows, --replay)";
  if (sources > 1) return "give one of [Probe] Interface, Flows and Replay, not several";
  if (b.speed < 0) return "[Probe] Speed: not a number of 0 or more";
  return "";
}

class Probe {
 public:
  Probe(const ProbeArgs& args, std::ostream& log) : args_(args), log_(log) {}

  int Run() {
    std::string error;
    std::vector<std::string> warnings;
    if (!LoadProbeConfig(args_, &config_, &error, &warnings)) {
      Say(error);
      return kProbeFailed;
    }
    for (const std::string& w : warnings) Say("warning: " + w);
    binding_ = BindingOf(config_);
    if (std::string why = BindingProblem(binding_); !why.empty()) {
      Say(why);
      return kProbeUsage;
    }
    if (!OpenHome(&error)) {
      Say(error);
      return kProbeFailed;
    }
    for (const ProbeServiceLine& line : ProbeServiceTable()) {
      std::string why;
      services_.push_back(line.make(config_, &why));
      if (!why.empty()) {
        Say(std::string(line.name) + ": " + why);
        return kProbeFailed;
      }
    }
    int status = kProbeOk;
    while (!g_terminate.load()) {
      bool rebind = false;
      const int r = Capture(&rebind);
      if (r != kProbeOk) {
        status = r;
        break;
      }
      if (rebind) continue;
      if (g_terminate.load()) break;
      if (!binding_.replay.empty() && binding_.loop) continue;
      if (config_.GetBool("Probe", "ExitAtEnd", false)) break;
      // A replay that has ended: the services still serve what it counted.
      if (!Idle()) break;
    }
    Shutdown();
    return status;
  }

 private:
  void Say(const std::string& text) {
    log_ << "netvane-probe: " << text << "\n";
    log_.flush();
  }

  bool OpenHome(std::string* error) {
    std::vector<std::string> notes;
    if (!EnsureHome(config_.home, error, &notes)) {
      *error = config_.home + ": " + *error;
      return false;
    }
    for (const std::string& n : notes) Say(n);
    if (!LockHome(error)) return false;
    SetHome(config_.home);
    settings_ = Settings{};
    LoadSettings(settings_, config_.home);
    settings_text_ = SettingsText(config_.home);
    for (const std::string& w : settings_.warnings) Say("warning: settings: " + w);
    const std::string log_path = config_.home + "/" + kEventLogName;
    std::vector<std::string> messages;
    SetAsideDamagedEventLog(log_path, &messages);
    for (const std::string& m : messages) Say(m);
    alarm_log_ = std::make_unique<AlarmLog>(log_path);
    return true;
  }

  // One running copy to a home, the desktop program's lock: a second copy
  // would append the same alarms twice and rewrite blocklog.ini under the
  // first. The kernel drops it however the probe ends (SIGKILL too).
  bool LockHome(std::string* error) {
    auto lock = std::make_unique<HomeLock>(config_.home + "/netvane.lock");
    const HomeLockResult r = lock->Acquire();
    if (r == HomeLockResult::kRunning) {
      *error = Format(Str(63000).c_str(), config_.home.c_str(), lock->holder_pid().c_str());
      return false;
    }
    if (r != HomeLockResult::kHeld) {
      *error = HomeLockMessage(*lock, r, config_.home);
      return false;
    }
    if (!lock->took_over().empty()) Say(lock->took_over());
    home_lock_ = std::move(lock);
    return true;
  }

  // One binding's capture, until the file ends, a signal or a rebinding.
  int Capture(bool* rebind) {
    g_run_stop = g_terminate.load();
    CloseCapture();
    snapshot_ = ProbeSnapshot{};
    session_ = std::make_unique<CaptureSession>();
    session_->SetStopFlag(&g_run_stop);
    std::string why;
    bool opened;
    if (!binding_.replay.empty()) {
      session_->SetSpeed(binding_.speed);
      opened = session_->OpenReplay(binding_.replay, &why);
      snapshot_.adapter = binding_.replay;
    } else {
      const std::string live = binding_.flows.empty() ? binding_.interface : binding_.flows;
      session_->SetUntilStopped();
      opened = session_->OpenLive(live, 0, static_cast<int>(settings_.PromiscuousMode), &why);
      snapshot_.adapter = live;
    }
    if (!opened) {
      if (g_terminate.load()) return kProbeOk;
      Say(why);
      return kProbeFailed;
    }
    snapshot_.medium = session_->medium();
    for (auto& s : services_)
      if (s) s->OnBind(session_->handle(), snapshot_.adapter, snapshot_.medium);
    watch_ = std::make_unique<AlarmWatch>(session_->handle(), settings_, config_.home, false, AlarmWatch::Book::kHome);
    if (!watch_->Begin(session_->medium(), &why)) {
      Say(why);
      return kProbeFailed;
    }
    // A damaged book was moved aside and a new one begun: said, as the program says it.
    for (const std::string& m : watch_->book()->Messages()) Say(m);
    // History keeps the Service table's records as well as the pairs.
    const bool history = !config_.GetString("History", "Store").empty() ||
                         !config_.GetString("History", "ClickHouse").empty();
    if (history && !watch_->KeepServices())
      Say("warning: no memory for the Service lookup: history keeps no Service records");
    NameWatchOptions nopt;
    nopt.live = !session_->replay() && binding_.flows.empty();
    nopt.dns_servers = config_.GetString("Probe", "DnsServers");
    nopt.applications = watch_->applications();  // one consumer a capture: the risk alarms' table, if any
    nopt.table_thread = true;  // nDPI beside the capture thread, on a core of its own
    names_ = std::make_unique<NameWatch>(session_->handle(), *watch_->book(), settings_, nopt);
    if (!names_->Begin(&why)) Say("warning: " + why);
    SyncBlocking();
    if (!session_->replay()) Say("capturing on " + snapshot_.adapter);
    int32_t second = INT32_MIN;
    const CaptureSession::RunResult run = session_->Run(
        [&](int32_t stamp) {
          names_->BeforeTick(stamp);
          watch_->OnTick(stamp);
          names_->OnTick(stamp, &watch_->queue());
          HandOnAlarms();
          if (stamp != second) {
            second = stamp;
            PollBlocking();
            Second(stamp);
          }
          if (g_terminate.load(std::memory_order_relaxed)) g_run_stop = true;
          if (g_hangup.exchange(false) && Reload()) {
            *rebind = true;
            g_run_stop = true;
          }
        },
        &why);
    watch_->Finish();
    names_->Finish();
    HandOnAlarms();
    PollBlocking();
    if (run == CaptureSession::RunResult::kFailed) {
      Say(why);
      return kProbeFailed;
    }
    if (run == CaptureSession::RunResult::kPartial && !g_run_stop.load()) Say("warning: " + why);
    if (session_->replay() && !g_run_stop.load()) {
      snapshot_.replay_done = true;
      Second(snapshot_.stamp);
      const uint64_t n = GetReplayFramesRead(session_->handle());
      Say(binding_.replay + ": replay ended after " + std::to_string(n) + (n == 1 ? " frame" : " frames"));
    }
    if (uint64_t drops = session_->LogDrops())
      Say("warning: " + std::to_string(drops) + " traffic-log entries were dropped on a full log");
    return kProbeOk;
  }

  // What the capture feeds goes before the capture: each stops its
  // consumers on the driver it was given.
  void CloseCapture() {
    if (session_ && blocking_) StopBlock(session_->handle());
    blocking_ = false;
    names_.reset();
    watch_.reset();  // closes the address book
    session_.reset();
  }

  // Connections the home's active blocking policy (settings.ini [Block]
  // CurSel, block.ini) names are broken on a live adapter and logged in
  // blocklog.ini, as the program's Blocking Log keeps them; the policy's
  // rules are followed by the driver as the files change, its being
  // switched on or off is looked at with each binding and on SIGHUP.
  void SyncBlocking() {
    if (!session_) return;
    ActivePolicy policy(config_.home);
    policy.Refresh();
    if (policy.active() && !blocking_) {
      blocking_ = StartBlock(session_->handle()) != 0;
      if (blocking_) {
        block_buffer_.assign(kBlockBufferSize, 0);
        Say("blocking by the active policy");
      } else {
        Say("warning: the blocking policy cannot be enforced: " + GetLastDriverError(session_->handle()));
      }
    } else if (!policy.active() && blocking_) {
      PollBlocking();
      StopBlock(session_->handle());
      blocking_ = false;
      Say("no blocking policy is active any more");
    }
  }

  void PollBlocking() {
    if (!blocking_ || !session_) return;
    for (;;) {
      if (!PollBlock(session_->handle(), block_buffer_.data(), static_cast<uint32_t>(block_buffer_.size()))) return;
      std::vector<BlockRecord> recs =
          TakeBlockPoll(block_buffer_.data(), static_cast<uint32_t>(block_buffer_.size()), StampNow());
      if (recs.empty()) return;
      const std::string path = config_.home + "/blocklog.ini";
      std::vector<BlockRecord> rows = LoadBlockLog(path);
      rows.insert(rows.end(), recs.begin(), recs.end());
      // The window's limit; unattended nobody is asked first (no warning).
      bool warned = true;
      const size_t drop = ApplyBlockLogLimit(rows.size(), &warned).remove_first;
      rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(drop, rows.size())));
      if (!SaveBlockLog(path, rows)) Say("warning: " + path + ": the blocked connections could not be written");
      if (recs.size() < kMaxBlockPollRecords) return;
    }
  }

  // Alarms go to event.log first (the record), then to each service.
  void HandOnAlarms() {
    for (const AlarmRecord& a : watch_->TakeAlarms()) {
      const AlarmLog::AddResult r = alarm_log_->Add(a);
      if (r.tell_user) Say(AlarmWriteFailureText(alarm_log_->path(), r.error));
      ++snapshot_.alarms;
      for (auto& s : services_)
        if (s) s->OnAlarm(a);
    }
  }

  void Second(int32_t stamp) {
    snapshot_.stamp = stamp;
    GetStatistics(session_->handle(), &stat_);
    snapshot_.stat = &stat_;
    snapshot_.traffic = watch_ ? watch_->traffic() : nullptr;
    snapshot_.log_drops = session_->LogDrops();
    snapshot_.kernel_drops = stat_.Unused[kDiagKernelDropped];
    for (auto& s : services_)
      if (s) s->OnSecond(snapshot_);
  }

  // After a replay: once a wall-clock second the services see its figures,
  // until SIGTERM, or a SIGHUP that binds something else. False: stop.
  bool Idle() {
    auto next = std::chrono::steady_clock::now();
    while (!g_terminate.load()) {
      next += std::chrono::seconds(1);
      while (!g_terminate.load() && !g_hangup.load() && std::chrono::steady_clock::now() < next)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (g_terminate.load()) return false;
      if (g_hangup.exchange(false) && Reload()) return true;
      Second(snapshot_.stamp);
    }
    return false;
  }

  // settings.ini's keys but the active blocking policy ([Block], which the
  // driver follows by itself), as one text to compare.
  static std::string SettingsText(const std::string& home) {
    IniFile ini(home + "/settings.ini");
    ini.Load();
    std::string text;
    for (const std::string& section : ini.Sections()) {
      std::string lower = section;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "block") continue;
      for (const std::string& key : ini.Keys(section))
        text += lower + "/" + key + "=" + ini.Get(section, key).value_or("") + "\n";
    }
    return text;
  }

  // SIGHUP: the configuration again. True when the capture must be bound
  // anew; a configuration it cannot use is said and the running one kept.
  bool Reload() {
    ProbeConfig next;
    std::string error;
    std::vector<std::string> warnings;
    if (!LoadProbeConfig(args_, &next, &error, &warnings)) {
      Say("SIGHUP: " + error + "; the configuration in use is kept");
      return false;
    }
    for (const std::string& w : warnings) Say("warning: " + w);
    const Binding b = BindingOf(next);
    if (std::string why = BindingProblem(b); !why.empty()) {
      Say("SIGHUP: " + why + "; the configuration in use is kept");
      return false;
    }
    bool rebind = !(b == binding_);
    const bool new_home = b.home != binding_.home;
    // The preferences the capture was bound with (settings.ini): a live
    // capture is bound anew when they changed; a replay would start over, so
    // there they wait for the next binding.
    if (!rebind && SettingsText(config_.home) != settings_text_) {
      if (b.replay.empty()) {
        rebind = true;
      } else {
        Say("settings.ini changed; it is read again with the next binding");
      }
    }
    config_ = next;
    binding_ = b;
    Say(std::string("configuration read again") + (rebind ? "; the capture is bound anew" : ""));
    if (new_home) {
      std::string why;
      if (!OpenHome(&why)) Say(why);
    } else if (rebind) {
      // settings.ini is read with each binding.
      settings_ = Settings{};
      LoadSettings(settings_, config_.home);
      settings_text_ = SettingsText(config_.home);
    }
    if (!rebind) SyncBlocking();
    const auto& table = ProbeServiceTable();
    for (size_t i = 0; i < table.size(); ++i) {
      if (services_[i]) {
        services_[i]->Reload(config_);
        continue;
      }
      std::string why;
      services_[i] = table[i].make(config_, &why);
      if (!why.empty()) Say(std::string("SIGHUP: ") + table[i].name + ": " + why);
    }
    return rebind;
  }

  // SIGTERM: the capture first (no more alarms), then the services in order,
  // then the book and the log.
  void Shutdown() {
    if (watch_) HandOnAlarms();
    PollBlocking();
    // The services see the lookups once more, while they are still there.
    if (session_ && watch_) {
      snapshot_.ending = true;
      Second(snapshot_.stamp);
    }
    CloseCapture();
    for (auto& s : services_)
      if (s) s->Stop();
    services_.clear();
    if (alarm_log_ && !alarm_log_->FlushKept()) Say(AlarmWriteFailureText(alarm_log_->path(), errno));
    Say("stopped");
  }

  const ProbeArgs& args_;
  std::ostream& log_;
  ProbeConfig config_;
  Binding binding_;
  Settings settings_;
  std::unique_ptr<AlarmLog> alarm_log_;
  std::vector<std::unique_ptr<ProbeService>> services_;
  std::unique_ptr<CaptureSession> session_;
  std::unique_ptr<AlarmWatch> watch_;
  std::unique_ptr<NameWatch> names_;
  bool blocking_ = false;
  std::vector<uint8_t> block_buffer_;
  ProbeSnapshot snapshot_;
  tagStat stat_{};
  std::unique_ptr<HomeLock> home_lock_;
  std::string settings_text_;  // settings.ini as the capture was bound with it
};

}  // namespace

int RunProbe(const ProbeArgs& args, std::ostream& log) {
  SignalScope signals;
  Probe probe(args, log);
  return probe.Run();
}

}  // namespace nv
