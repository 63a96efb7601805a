// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The probe's side of the attach stream: a Unix socket that desktops (through
// the relay ssh runs, netvane-probe --attach) connect to, each fed by a
// thread of its own from a shared, bounded journal of what the probe's
// capture driver handed out. The probe only appends under a short lock and
// never waits for a desktop: a desktop that falls further behind than the
// journal holds loses the oldest part, counted and told to it. The journal
// is also the backlog a returning desktop resumes from; alarms have a
// backlog of their own, kept longer.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/capture_driver.h"
#include "capture/remote/attach_stream.h"

namespace nv {

struct AttachHubOptions {
  std::string socket_path;
  // Log entries a desktop may lag behind (and a returning one may catch up on).
  size_t queue_entries = size_t{1} << 18;
  size_t alarm_backlog = 4096;
  // The socket's group (-1: the process's) and mode.
  gid_t group = static_cast<gid_t>(-1);
  mode_t mode = 0660;
  // Told, from the desktops' threads, when one attaches, goes, is refused
  // (its stream damaged or of another version) or first loses entries.
  std::function<void(const std::string&)> note;
};

class AttachHub : public DriverTap {
 public:
  AttachHub();
  ~AttachHub() override;
  AttachHub(const AttachHub&) = delete;
  AttachHub& operator=(const AttachHub&) = delete;

  // Listens on the socket (a stale socket of an ended probe is replaced; a
  // live one is not). False with the reason when it cannot.
  bool Start(const AttachHubOptions& options, std::string* why);
  // Closes every desktop's connection and the socket, and removes it.
  void Stop();

  void SetAdapter(MediumType medium, const uint8_t mac[6], uint32_t ip, const std::string& name,
                  const std::string& description);

  // What the driver handed out (DriverTap), from the probe's thread.
  void OnLog(int64_t second, const LogEntry* entries, size_t n) override;
  void OnStatistics(const tagStat& stat) override;
  void OnAlarms(const PasswordRecord* records, size_t n) override;
  void OnBiosNames(const BiosNameRecord* records, size_t n) override;
  void OnHostNames(const HostNameRecord* records, size_t n) override;
  void OnNeighbors(const NeighborRecord* records, size_t n) override;

  // Cuts every desktop's connection (they come back on their own).
  void DropDesktops();

  struct Counts {
    size_t desktops = 0;          // attached now
    uint64_t attached = 0;        // connections since Start
    uint64_t refused = 0;         // connections refused (greeting, version, damaged records)
    uint64_t dropped_log = 0;     // log entries some desktop's queue lost, summed over desktops
    uint64_t dropped_records = 0; // alarms and names lost the same way
    uint64_t log_made = 0;        // log entries published
    uint64_t alarms = 0;          // alarms published
  };
  Counts GetCounts() const;
  uint64_t instance() const { return instance_; }
  const std::string& socket_path() const { return opt_.socket_path; }
  // The last refusal of a desktop's stream (empty when none).
  std::string LastRefusal() const;

 private:
  struct Message {
    uint64_t log_first;  // log entries published before it
    uint32_t log_count;
    uint64_t rec_first;  // name records published before it
    uint32_t rec_count;
    std::shared_ptr<const std::string> bytes;
  };
  struct Client;

  void AcceptLoop();
  void Serve(Client* c);
  void Append(Message m);  // under mu_
  void Reap();

  AttachHubOptions opt_;
  uint64_t instance_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> journal_;
  uint64_t journal_base_ = 0;  // index of journal_.front()
  size_t journal_entries_ = 0;
  size_t journal_bytes_ = 0;
  uint64_t log_made_ = 0, rec_made_ = 0;
  std::deque<std::pair<uint64_t, PasswordRecord>> alarms_;
  uint64_t alarm_next_ = 0;
  std::string adapter_;  // the encoded kAdapter record
  std::string stat_;     // the latest kStat record
  uint64_t stat_gen_ = 0;
  std::list<std::unique_ptr<Client>> clients_;
  uint64_t attached_ = 0, refused_ = 0, dropped_log_ = 0, dropped_records_ = 0;
  std::string last_refusal_;
};

// netvane-probe --attach: joins the standard input and output to the
// probe's attach socket, byte for byte, until either side ends. Returns the
// exit status; a connection that fails is said on standard error.
int RunAttachRelay(const std::string& socket_path);

}  // namespace nv
