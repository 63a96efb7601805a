// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The blocking policy files as the program writes them, for the tests that
// block on the wire: profile 1 blocks TCP/UDP to one address (IPv4 or IPv6)
// and port, and to the same address on `more_ports`, on week timer 0, whose
// marks `marks` sets; settings.ini makes profile 1 the active one. And what
// one connection attempt came to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/ini_store.h"
#include "blocking/block_policy.h"
#include "blocking/week_timer.h"

namespace nv::netns {

inline void WriteBlockPolicy(const std::string& home, const char* server_ip, uint16_t port,
                             const std::function<void(nv::WeekSchedule&)>& marks,
                             const std::vector<uint16_t>& more_ports = {}) {
  auto file = [&](const char* n) { return home + "/" + n; };
  nv::WeekTimerList timers;
  timers.Load(file("weektime.ini"));  // the built-ins first
  marks(timers.profiles[0].schedule);
  ASSERT_TRUE(timers.Save(file("weektime.ini")));
  nv::BlockProfileList profiles;
  profiles.Load(file("block.ini"));
  nv::BlockProfile& p = profiles.profiles[1];
  nv::BlockRuleAddress a;
  ASSERT_TRUE(nv::ParseAddressCell(server_ip, &a)) << server_ip;
  std::vector<uint16_t> ports{port};
  ports.insert(ports.end(), more_ports.begin(), more_ports.end());
  for (size_t i = 0; i < ports.size(); ++i) {
    const int row = static_cast<int>(i);
    nv::SetRuleAddress(p.rules, p.address6, row, a);
    nv::BlockRule& r = p.rules.rules[row];
    r.Port = ports[i];
    r.direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
    r.ScheduleId = timers.profiles[0].id;
  }
  ASSERT_TRUE(profiles.Save(file("block.ini")));
  nv::IniFile settings(file("settings.ini"));
  settings.Load();
  settings.SetInt("Block", "CurSel", 1);
  settings.Set("Block", "Name", "Default");
  ASSERT_TRUE(settings.Save());
}

// What one connection attempt from the client came to.
struct Attempt {
  bool connected = false;
  int connect_errno = 0;
  bool reset = false;   // ECONNRESET / EPIPE / ECONNREFUSED at some point
  bool echoed = false;  // the server's answer arrived
  uint16_t local_port = 0;  // the client's port, as a blocking record names it
};

// Connects to `to` (IPv4 or IPv6) and waits a while before using the
// connection. A monitor on the segment cannot answer faster than the hosts
// do, so the handshake usually completes first; the resets then land within
// the driver's read timeout (and every later segment of the connection is
// reset too).
inline Attempt TryConnection(const sockaddr* to, socklen_t len) {
  Attempt at;
  int c = socket(to->sa_family, SOCK_STREAM, 0);
  if (c < 0) return at;
  timeval tv{3, 0};
  setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const int rc = connect(c, to, len);
  const int connect_errno = errno;
  sockaddr_storage me{};
  socklen_t me_len = sizeof me;
  if (getsockname(c, reinterpret_cast<sockaddr*>(&me), &me_len) == 0)
    at.local_port = ntohs(me.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&me)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&me)->sin_port);
  if (rc != 0) {
    at.connect_errno = connect_errno;
    errno = connect_errno;
    at.reset = errno == ECONNREFUSED || errno == ECONNRESET;
    close(c);
    return at;
  }
  at.connected = true;
  char buf[16];
  timeval wait{1, 500000};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ssize_t n = recv(c, buf, sizeof buf, 0);  // the server says nothing first
  if (n < 0 && errno == ECONNRESET) at.reset = true;
  if (n == 0) {
    close(c);
    return at;
  }
  timeval rtv{0, 500000};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &rtv, sizeof rtv);
  for (int i = 0; i < 4 && !at.reset && !at.echoed; ++i) {
    if (send(c, "ping", 4, MSG_NOSIGNAL) < 0) {
      at.reset = errno == ECONNRESET || errno == EPIPE;
      break;
    }
    n = recv(c, buf, sizeof buf, 0);
    if (n > 0) at.echoed = true;
    if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) at.reset = true;
    if (n == 0) break;
  }
  close(c);
  return at;
}

}  // namespace nv::netns
