// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Alarms to their receivers, each behind a bounded queue and a worker thread
// of its own: Post never waits for a receiver, a receiver that is down gets
// its alarms in order, each once, when it is back, and a slow one never holds
// up another. event.log is written before Post and stays the record: what a
// full queue cannot take is counted and logged, not lost.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "alarms/alarm_record.h"
#include "delivery/delivery_config.h"
#include "delivery/receiver.h"

namespace nv {

struct ReceiverCounters {
  std::string kind;       // journal, syslog, webhook, mail
  std::string name;       // with its target, for people
  uint64_t queued = 0;    // waiting now
  uint64_t accepted = 0;  // taken into the queue since the start
  uint64_t delivered = 0;
  uint64_t retried = 0;   // tries that failed and are tried again
  uint64_t rejected = 0;  // refused by the receiver for good (an HTTP 400, an SMTP 550)
  uint64_t dropped = 0;   // not taken: the queue was full
  uint64_t unsent = 0;    // still queued when the program stopped
  bool failing = false;   // the last try failed
};

// One line for the program's log (the probe's standard error, the journal
// under systemd).
using DeliveryLog = std::function<void(const std::string& line)>;

class AlarmDelivery {
 public:
  // The receivers the configuration names. What cannot be set up (an unsafe
  // password file, plain SMTP to another machine) is left out with a message
  // in *problems; the others run.
  AlarmDelivery(const DeliveryConfig& config, DeliveryLog log, std::vector<std::string>* problems);
  // The given receivers (tests).
  AlarmDelivery(const DeliveryConfig& config, std::vector<std::unique_ptr<AlarmReceiver>> receivers, DeliveryLog log);
  ~AlarmDelivery();
  AlarmDelivery(const AlarmDelivery&) = delete;
  AlarmDelivery& operator=(const AlarmDelivery&) = delete;

  // Queues the alarm for every receiver whose severity it reaches.
  void Post(const AlarmRecord& alarm);

  // A new configuration: a receiver of the same kind takes over the alarms
  // its predecessor still had queued, in order; a receiver no longer
  // configured has stop_bound to send what it holds, on its own thread
  // (Reload does not wait for it). When a receiver of the
  // new configuration cannot be set up, nothing changes: false, and
  // *problems says why.
  bool Reload(const DeliveryConfig& config, std::vector<std::string>* problems);

  // Sends what is queued for at most the configuration's stop_bound, then
  // ends the workers; what is still queued is counted and logged. Posting
  // after Stop does nothing.
  void Stop();

  std::vector<ReceiverCounters> Counters() const;

  // The receivers a configuration gives (problems as above).
  static std::vector<std::unique_ptr<AlarmReceiver>> MakeReceivers(const DeliveryConfig& config,
                                                                   std::vector<std::string>* problems);

  class Queue;

 private:
  void Start(const DeliveryConfig& config, std::vector<std::unique_ptr<AlarmReceiver>> receivers,
             std::vector<std::unique_ptr<Queue>>* old);
  DeliveryLog log_;
  mutable std::shared_mutex mu_;  // Post shares it; Reload and Stop change the queues
  std::vector<std::unique_ptr<Queue>> queues_;
  std::vector<std::unique_ptr<Queue>> retiring_;  // no longer configured, sending what they hold
  std::chrono::milliseconds stop_bound_{5000};
  std::string run_;  // AlarmContext::run
  bool stopped_ = false;
};

// The counters of the delivery the program runs (its metrics page reads
// them), empty when it runs none. The program sets and clears it.
void SetProcessAlarmDelivery(const AlarmDelivery* delivery);
std::vector<ReceiverCounters> ProcessDeliveryCounters();

}  // namespace nv
