// SPDX-License-Identifier: GPL-3.0-or-later
// Blocking over IPv6 on the wire, as the IPv4 test does it: a client and a
// server with IPv6 addresses in network namespaces of their own, joined by a
// bridge that floods every frame (ageing time 0), and the capture driver
// bound to a third port of that bridge, in a monitor namespace without IPv6.
// The active policy names the server's IPv6 address: a TCP connection to
// the blocked port is reset (by the capture helper's resets over IPv6) and
// reported once; a UDP datagram to the other blocked port is answered with
// an ICMPv6 port unreachable, which the client's kernel turns into
// ECONNREFUSED (the server listens there, so only the monitor can have sent
// it); a port the policy leaves alone goes through.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/wait_until.h"
#include "base/home.h"
#include "blocking/block_log.h"
#include "capture/capture_driver.h"
#include "block_policy_util.h"
#include "netns_util.h"
#include "test_home.h"

namespace {

using nv::netns::InNs;
using nv::netns::Sh;

constexpr uint16_t kTcpPort = 8080;   // blocked
constexpr uint16_t kOpenPort = 8081;  // not blocked
constexpr uint16_t kUdpPort = 9053;   // blocked
constexpr const char* kClientIp = "2001:db8:76::1";
constexpr const char* kServerIp = "2001:db8:76::2";
constexpr const char* kClientMac = "02:76:00:00:00:01";
constexpr const char* kServerMac = "02:76:00:00:00:02";

sockaddr_in6 Addr6(const char* ip, uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, ip, &a.sin6_addr);
  return a;
}

int Bound6(int type, const char* ip, uint16_t port) {
  int s = socket(AF_INET6, type, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 a = Addr6(ip, port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(s, 8) != 0)) {
    close(s);
    return -1;
  }
  return s;
}

class BlockIpv6Netns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    tag_ = std::to_string(getpid() % 100000);
    client_ = "v6bc" + tag_;
    server_ = "v6bs" + tag_;
    monitor_ = "v6bm" + tag_;
    for (std::string* ns : {&client_, &server_, &monitor_}) {
      if (!Sh("ip netns add " + *ns)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
      made_.push_back(*ns);
    }
    // The monitor only listens; the hosts take their addresses at once (no
    // duplicate address detection) and ask for no routers.
    bool ok = nv::netns::NoIpv6(monitor_);
    for (const std::string& ns : {client_, server_})
      ok = ok && Sh("ip netns exec " + ns +
                    " sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0"
                    " net.ipv6.conf.all.router_solicitations=0 net.ipv6.conf.default.router_solicitations=0");
    if (!ok) GTEST_SKIP() << "cannot set up IPv6 in the namespaces";
    const std::string m = "ip -n " + monitor_ + " ";
    const std::string br = "v6bbr" + tag_;
    if (!Sh(m + "link add " + br + " type bridge ageing_time 0") &&
        !(Sh(m + "link add " + br + " type bridge") && Sh(m + "link set " + br + " type bridge ageing_time 0")))
      GTEST_SKIP() << "cannot create a bridge with ageing time 0 in a namespace";
    ok = Sh(m + "link set " + br + " up");
    ok = ok && Sh("ip link add v6bc0 address " + std::string(kClientMac) + " netns " + client_ +
                  " type veth peer name v6bpc" + tag_ + " netns " + monitor_);
    ok = ok && Sh("ip link add v6bs0 address " + std::string(kServerMac) + " netns " + server_ +
                  " type veth peer name v6bps" + tag_ + " netns " + monitor_);
    ok = ok && Sh(m + "link add v6bm0 address 02:76:00:00:00:03 type veth peer name v6bpm" + tag_);
    for (const char* p : {"v6bpc", "v6bps", "v6bpm"})
      ok = ok && Sh(m + "link set " + p + tag_ + " master " + br) && Sh(m + "link set " + p + tag_ + " up");
    ok = ok && Sh(m + "link set v6bm0 up");
    ok = ok && Sh("ip -n " + client_ + " addr add " + kClientIp + "/64 dev v6bc0 nodad");
    ok = ok && Sh("ip -n " + server_ + " addr add " + kServerIp + "/64 dev v6bs0 nodad");
    ok = ok && Sh("ip -n " + client_ + " link set v6bc0 up") && Sh("ip -n " + server_ + " link set v6bs0 up");
    ok = ok && Sh("ip -n " + client_ + " -6 neigh replace " + kServerIp + " lladdr " + kServerMac +
                  " nud permanent dev v6bc0");
    ok = ok && Sh("ip -n " + server_ + " -6 neigh replace " + kClientIp + " lladdr " + kClientMac +
                  " nud permanent dev v6bs0");
    if (!ok) GTEST_SKIP() << "cannot join the namespaces to the bridge";

    nv::SetHome(home_.str());
    StartServer();
  }

  void TearDown() override {
    stop_ = true;
    if (server_thread_.joinable()) server_thread_.join();
    for (int fd : {tcp_, open_, udp_})
      if (fd >= 0) close(fd);
    if (h_) nv::CloseDevice(h_);
    for (const auto& ns : made_) Sh("ip netns del " + ns);
  }

  // Listeners on the two TCP ports that answer whatever they are sent, and
  // a UDP socket on the blocked UDP port that takes datagrams and says
  // nothing (so the server's kernel sends no port unreachable of its own).
  void StartServer() {
    InNs(server_, [&] {
      tcp_ = Bound6(SOCK_STREAM, kServerIp, kTcpPort);
      open_ = Bound6(SOCK_STREAM, kServerIp, kOpenPort);
      udp_ = Bound6(SOCK_DGRAM, kServerIp, kUdpPort);
    });
    ASSERT_GE(tcp_, 0);
    ASSERT_GE(open_, 0);
    ASSERT_GE(udp_, 0);
    server_thread_ = std::thread([this] {
      std::vector<int> conns;
      while (!stop_) {
        std::vector<pollfd> fds{{tcp_, POLLIN, 0}, {open_, POLLIN, 0}, {udp_, POLLIN, 0}};
        for (int c : conns) fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (size_t i = 0; i < 2; ++i)
          if (fds[i].revents & POLLIN) {
            int c = accept(fds[i].fd, nullptr, nullptr);
            if (c >= 0) conns.push_back(c);
          }
        char buf[64];
        if (fds[2].revents & POLLIN) (void)!recv(udp_, buf, sizeof buf, MSG_DONTWAIT);
        for (size_t i = 3; i < fds.size(); ++i) {
          if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
          ssize_t n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) send(fds[i].fd, "pong", 4, MSG_NOSIGNAL);
        }
      }
      for (int c : conns) close(c);
    });
  }

  void BindMonitor() {
    nv::netns::WriteBlockPolicy(home_.str(), kServerIp, kTcpPort,
                                [](nv::WeekSchedule& s) { std::memset(s.marks, 1, sizeof s.marks); }, {kUdpPort});
    std::string why;
    ASSERT_TRUE(nv::OpenDevice(h_, &why)) << why;
    nv::MediumType medium = 0;
    int promisc = 1, opened = 0;
    ASSERT_TRUE(InNs(monitor_, [&] { opened = nv::OpenDriver(h_, medium, 0, promisc, "v6bm0", &why); }));
    ASSERT_TRUE(opened) << why;
    ASSERT_EQ(promisc, 1) << "the monitor must see the other ports' frames";
    ASSERT_TRUE(nv::StartBlock(h_));
  }

  // Sends UDP datagrams from the client to an unblocked port until the
  // driver counts frames, so the capture is running before the real test.
  void WaitForCapture() {
    int u = -1;
    InNs(client_, [&] { u = socket(AF_INET6, SOCK_DGRAM, 0); });
    ASSERT_GE(u, 0);
    sockaddr_in6 a = Addr6(kServerIp, 9);
    nv::tagStat s{};
    nv::testing::WaitUntil([&] {
      sendto(u, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      nv::GetStatistics(h_, &s);
      return s.TotalPackets > 0;
    });
    close(u);
    ASSERT_GT(s.TotalPackets, 0u) << "the driver sees nothing on the bridge";
  }

  std::vector<nv::BlockRecord> Poll() {
    std::vector<uint8_t> buf(nv::kBlockBufferSize, 0);
    EXPECT_TRUE(nv::PollBlock(h_, buf.data(), static_cast<uint32_t>(buf.size())));
    return nv::TakeBlockPoll(buf.data(), static_cast<uint32_t>(buf.size()), 0);
  }

  // Polls until `want` records have come, or a generous deadline passes.
  std::vector<nv::BlockRecord> PollFor(size_t want) {
    std::vector<nv::BlockRecord> all;
    nv::testing::WaitUntil([&] {
      std::vector<nv::BlockRecord> got = Poll();
      all.insert(all.end(), got.begin(), got.end());
      return all.size() >= want;
    });
    return all;
  }

  nv::netns::Attempt Connect(uint16_t port) {
    nv::netns::Attempt at;
    sockaddr_in6 a = Addr6(kServerIp, port);
    InNs(client_, [&] { at = nv::netns::TryConnection(reinterpret_cast<sockaddr*>(&a), sizeof a); });
    return at;
  }

  void ExpectRecord(const nv::BlockRecord& r, uint16_t port) {
    uint8_t client[16], server[16];
    inet_pton(AF_INET6, kClientIp, client);
    inet_pton(AF_INET6, kServerIp, server);
    EXPECT_EQ(r.family, 6);
    EXPECT_EQ(std::memcmp(r.src_ip, client, 16), 0);
    EXPECT_EQ(std::memcmp(r.dst_ip, server, 16), 0);
    EXPECT_EQ(r.dst_port, port);
    EXPECT_NE(r.src_port, 0);
  }

  nv::testing::TempHome home_;
  std::string tag_, client_, server_, monitor_;
  std::vector<std::string> made_;
  int tcp_ = -1, open_ = -1, udp_ = -1;
  std::atomic<bool> stop_{false};
  std::thread server_thread_;
  nv::DriverHandle h_;
};

TEST_F(BlockIpv6Netns, ABlockedConnectionIsResetOverIPv6AndReportedOnce) {
  BindMonitor();
  WaitForCapture();

  // The port the policy leaves alone: the path works over IPv6.
  nv::netns::Attempt open = Connect(kOpenPort);
  EXPECT_TRUE(open.connected) << "errno=" << open.connect_errno;
  EXPECT_TRUE(open.echoed);
  EXPECT_FALSE(open.reset);

  nv::netns::Attempt at = Connect(kTcpPort);
  EXPECT_TRUE(at.reset) << "connected=" << at.connected << " errno=" << at.connect_errno;
  EXPECT_FALSE(at.echoed) << "the server's answer must not reach the client";
  std::vector<nv::BlockRecord> recs = PollFor(1);
  ASSERT_EQ(recs.size(), 1u);
  ExpectRecord(recs[0], kTcpPort);
  EXPECT_TRUE(Poll().empty()) << "a record is delivered once";
  nv::StopBlock(h_);
}

TEST_F(BlockIpv6Netns, ABlockedDatagramGetsICMPv6PortUnreachable) {
  BindMonitor();
  WaitForCapture();
  int u = -1;
  InNs(client_, [&] { u = socket(AF_INET6, SOCK_DGRAM, 0); });
  ASSERT_GE(u, 0);
  sockaddr_in6 a = Addr6(kServerIp, kUdpPort);
  ASSERT_EQ(connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval tv{5, 0};
  setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(send(u, "ping", 4, 0), 4);
  // A connected UDP socket learns of the port unreachable as ECONNREFUSED.
  char buf[16];
  ssize_t n = recv(u, buf, sizeof buf, 0);
  const int err = errno;
  close(u);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(err, ECONNREFUSED) << "no ICMPv6 port unreachable reached the client: " << strerror(err);
  std::vector<nv::BlockRecord> recs = PollFor(1);
  ASSERT_EQ(recs.size(), 1u);
  ExpectRecord(recs[0], kUdpPort);
  EXPECT_TRUE(Poll().empty());
  nv::StopBlock(h_);
}

}  // namespace
