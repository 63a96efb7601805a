// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's side of the attach stream: a probe named
// ssh://[USER@]HOST[:PORT], reached through OpenSSH running
//
//   ssh -T -o BatchMode=yes ... [-p PORT] -- [USER@]HOST netvane-probe --attach
//
// with the user's keys, agent and known_hosts ($NETVANE_SSH, split into words
// as a shell would but never given to one, replaces "ssh" and may add
// options). BatchMode and a session of its own (no terminal) make an unknown
// host key or a password prompt fail at once with ssh's own words. A link
// that is cut is taken up again with a growing pause; the stream resumes
// where it stopped, so nothing is counted twice and the alarms raised
// meanwhile arrive.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_driver.h"
#include "capture/remote/attach_stream.h"
#include "capture/stat_counters.h"
#include "capture/traffic_log_ring.h"

namespace nv {

struct ProbeUrl {
  std::string user;  // empty: ssh's default
  std::string host;
  uint16_t port = 0;  // 0: ssh's default
};
bool IsProbeAdapterName(const std::string& name);
// Refuses what ssh would read as an option or what is no host name.
bool ParseProbeUrl(const std::string& url, ProbeUrl* out, std::string* why);
// Words as a POSIX shell splits them (quotes and backslashes; no expansion).
bool SplitCommandWords(const std::string& text, std::vector<std::string>* words, std::string* why);
// The command that reaches the probe: $NETVANE_SSH (or "ssh") and the options above.
bool ProbeCommand(const ProbeUrl& url, const char* ssh_env, std::vector<std::string>* argv, std::string* why);

// Kinds of records a probe sends beside the log, for PollRecords.
enum class ProbeRecords { kAlarm = 0, kBiosName = 1, kHostName = 2, kNeighbor = 3, kCount = 4 };

class ProbeLink {
 public:
  // Where the log entries go (the driver's ring, while the log is on) and
  // which kinds of records someone polls for (others are not kept).
  struct Wiring {
    std::atomic<TrafficLogRing*>* ring = nullptr;
    std::atomic<bool>* log_on = nullptr;
    std::function<bool(ProbeRecords)> wanted;
  };

  ProbeLink() = default;
  ~ProbeLink();
  ProbeLink(const ProbeLink&) = delete;
  ProbeLink& operator=(const ProbeLink&) = delete;

  // Connects and waits for the probe's adapter record; false with ssh's or
  // the probe's reason when it does not come. The link then runs (and
  // reconnects) on a thread of its own until Close.
  bool Open(const std::string& url, const Wiring& wiring, std::string* why);
  void Close();

  attach::Adapter adapter() const;
  // The probe's counters (carried across a restart of the probe) and the
  // adapter counters of its last statistics record.
  void Counters(StatCounters::Words* words, uint32_t adapter[16]) const;
  // A poll buffer of kind's records: a 32-bit count, then the records.
  bool PollRecords(ProbeRecords kind, uint8_t* buffer, uint32_t size);
  ProbeLinkStatus Status() const;
  // Every log entry the probe's last statistics count has arrived.
  bool CaughtUp() const;
  // Cut since the last call (the adapter-lost report), with the reason.
  bool Lost(std::string* reason, uint32_t* cuts) const;

  // For tests: how long the pause after a cut starts (it doubles up to 30 s).
  void SetFirstPause(std::chrono::milliseconds ms) { first_pause_ = ms; }

 private:
  struct Session {
    pid_t pid = -1;
    int to = -1, from = -1, err = -1;
    std::string err_text;  // ssh's standard error, its last lines
  };
  bool Connect(Session* s, std::string* why);
  void Finish(Session* s);
  // Reads records until the session ends; its reason in *why.
  void Run(Session* s, attach::Decoder* dec, std::string* why);
  // One record; false to end the session (*why says why).
  bool Handle(const attach::Record& r, std::string* why);
  void Loop();
  void DrainErr(Session* s);

  ProbeUrl url_;
  std::string url_text_;
  std::vector<std::string> argv_;
  Wiring wiring_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};
  Session session_;
  std::chrono::milliseconds first_pause_{1000};

  mutable std::mutex mu_;
  attach::Adapter adapter_;
  bool have_adapter_ = false;
  bool connected_ = false;
  uint32_t cuts_ = 0;
  std::string message_;
  uint64_t instance_ = 0;
  bool have_next_log_ = false;
  uint64_t next_log_ = 0, next_alarm_ = 0;
  uint64_t gaps_ = 0;
  uint64_t probe_made_ = 0;  // log entries the probe had made at its last statistics
  uint64_t dropped_records_before_ = 0, dropped_records_now_ = 0, kept_overflow_ = 0;
  StatCounters::Words carry_{}, last_{};
  uint32_t adapter_counters_[16];
  std::array<std::deque<std::string>, static_cast<size_t>(ProbeRecords::kCount)> queues_;
};

}  // namespace nv
