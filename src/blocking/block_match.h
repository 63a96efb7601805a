// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Deciding whether a connection attempt falls under the active policy.
#include <cstdint>
#include <string>

#include "blocking/block_policy.h"
#include "blocking/week_timer.h"

namespace nv {

struct ConnectionAttempt {
  uint8_t family = kIpFamilyV4;  // of both addresses
  uint8_t client_ip[16];  // the side that opens (TCP SYN) or sends (UDP); IPv4 in bytes 0-3
  uint8_t server_ip[16];
  uint16_t server_port;  // the service asked for
  int64_t time;          // seconds since 1970, judged in local time
};

// Index of the first rule that blocks the attempt, or -1.
// A rule in use matches when
//   - it names no address (any, of either family), or an address of the
//     attempt's family that equals the server (direction "to the address"
//     or both) or the client ("from the address" or both);
//   - its Port is 0 (All) or the server port;
//   - its schedule covers the hour of `time`; a ScheduleId that names no
//     week timer profile follows the first profile, as the dialog shows it.
// address6: the rows' IPv6 addresses; null when no row names one.
int MatchBlockRules(const BlockRuleSet& rules, const WeekTimerList& timers, const ConnectionAttempt& a,
                    const BlockAddress6Set* address6 = nullptr);

// The policy the driver enforces, re-read from the files the program writes
// (settings.ini [Block] CurSel, block.ini, weektime.ini) when they change.
class ActivePolicy {
 public:
  explicit ActivePolicy(std::string home) : home_(std::move(home)) {}
  // Re-reads the files when any of them changed since the last call.
  void Refresh();
  int Match(const ConnectionAttempt& a) const;
  bool active() const { return active_; }

 private:
  std::string home_;
  int64_t stamps_[3] = {-1, -1, -1};  // modification times of the three files
  bool active_ = false;
  BlockRuleSet rules_{};
  BlockAddress6Set address6_{};
  bool any6_ = false;  // a row names an IPv6 address
  WeekTimerList timers_;
};

}  // namespace nv
