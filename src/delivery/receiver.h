// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One receiver of alarms: sends one alarm and says how it went. Called from
// the receiver's own worker thread only, one alarm at a time, so an
// implementation keeps its connection without locks.
#include <atomic>
#include <memory>
#include <string>

#include "alarms/alarm_record.h"
#include "delivery/alarm_formats.h"
#include "delivery/delivery_config.h"

namespace nv {

struct SendOutcome {
  enum class Kind {
    kDelivered,  // the receiver has it
    kRetry,      // not now (down, unreachable, busy): the same alarm again later
    kRejected,   // the receiver refuses this alarm for good: the next one
  };
  Kind kind = Kind::kDelivered;
  std::string reason;  // kRetry, kRejected: why, for the log
};

class AlarmReceiver {
 public:
  virtual ~AlarmReceiver() = default;
  // "syslog", "journal", "webhook", "mail": the counters' label.
  virtual std::string Kind() const = 0;
  // What it is for the log: "syslog tcp:127.0.0.1:514".
  virtual std::string Name() const = 0;
  // `abort` turns true when the program stops: a send in progress gives up.
  virtual SendOutcome Send(const AlarmRecord& alarm, const AlarmContext& context, const std::atomic<bool>& abort) = 0;
};

// The system log by the target's kind (the journal, /dev/log, UDP, TCP).
std::unique_ptr<AlarmReceiver> MakeSyslogReceiver(const SyslogTarget& target);
// An HTTP POST of AlarmJson to the URL.
std::unique_ptr<AlarmReceiver> MakeWebhookReceiver(const DeliveryConfig& config);
// One message per alarm to config.mail_to; nothing and *problem when the
// configuration cannot be sent safely (plain SMTP to another machine, a
// password file others can read).
std::unique_ptr<AlarmReceiver> MakeMailReceiver(const DeliveryConfig& config, std::string* problem);

}  // namespace nv
