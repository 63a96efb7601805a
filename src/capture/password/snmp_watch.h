// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SNMP v1 and v2c send their community, the only secret they have, in clear
// in every request. The watch pairs each request with its response by
// addresses, ports and request id: a response means the agent took the
// community; no response within the timeout, or an authenticationFailure
// trap from that agent, means it refused it. A walk sends thousands of
// requests with one community, so each client, agent, community and
// outcome is reported once an hour at most. The community itself is never
// kept: only its length (which the alarm names) and a hash to tell two
// communities apart.
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include "capture/frame_view.h"
#include "capture/password/tcp_sessions.h"

namespace nv::pw {

class SnmpWatch {
 public:
  static constexpr int64_t kTimeoutUsec = 5 * 1000000ll;
  static constexpr int64_t kFoldUsec = 3600 * 1000000ll;  // pollers ask every minute, all day
  static constexpr size_t kMaxPending = 1024;

  using Report = std::function<void(const LoginReport&)>;
  explicit SnmpWatch(Report report) : report_(std::move(report)) {}

  void OnFrame(const FrameView& frame);
  // The capture ends: what never got an answer was refused.
  void EndAll();
  size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    SessionKey key;  // client = the manager, server = the agent
    int32_t request_id;
    uint64_t community_hash;
    size_t community_len;
    int64_t sent;
  };
  void Settle(const Pending& p, bool refused, int64_t now);
  void Expire(int64_t now);

  Report report_;
  std::deque<Pending> pending_;  // in the order sent
  std::unordered_map<uint64_t, int64_t> reported_;
  int64_t now_ = 0;
};

}  // namespace nv::pw
