// SPDX-License-Identifier: GPL-3.0-or-later
// Live capture: two network namespaces joined by a veth pair, the driver
// bound to one end, and a known exchange between them (three pings and one
// TCP connection opened and reset) counted exactly. IPv6 is off and the
// neighbours are static, so nothing else crosses the link.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/wait_until.h"
#include "capture/capture_driver.h"
#include "capture/frame_classes.h"
#include "capture/stat_counters.h"
#include "netns_util.h"

namespace {

using nv::netns::InNs;
using nv::netns::Sh;

uint16_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
  if (n & 1) sum += uint32_t(p[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Echo requests to `dst`, each waiting for its reply; returns the replies seen.
int Ping(const char* dst, int count, uint16_t id) {
  int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (s < 0) return -1;
  timeval tv{2, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, dst, &to.sin_addr);
  int replies = 0;
  for (int seq = 1; seq <= count; ++seq) {
    uint8_t pkt[64] = {8, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), 0, uint8_t(seq)};
    for (int i = 8; i < 64; ++i) pkt[i] = static_cast<uint8_t>(i);
    uint16_t c = Checksum(pkt, sizeof pkt);
    pkt[2] = uint8_t(c >> 8);
    pkt[3] = uint8_t(c);
    if (sendto(s, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != sizeof pkt) break;
    uint8_t in[256];
    for (;;) {
      ssize_t n = recv(s, in, sizeof in, 0);
      if (n <= 0) break;
      size_t ihl = (in[0] & 0x0F) * 4u;
      if (static_cast<size_t>(n) >= ihl + 8 && in[ihl] == 0 && in[ihl + 4] == uint8_t(id >> 8) &&
          in[ihl + 5] == uint8_t(id) && in[ihl + 7] == seq) {
        ++replies;
        break;
      }
    }
  }
  close(s);
  return replies;
}

class CaptureNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    std::string tag = std::to_string(getpid() % 100000);
    ns_a_ = "nvcapa" + tag;
    ns_b_ = "nvcapb" + tag;
    if_a_ = "nvca" + tag;
    if_b_ = "nvcb" + tag;
    if (!Sh("ip netns add " + ns_a_)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
    made_a_ = true;
    if (!Sh("ip netns add " + ns_b_)) GTEST_SKIP() << "cannot create a second network namespace";
    made_b_ = true;
    bool ok = true;
    for (const auto& ns : {ns_a_, ns_b_})
      ok = ok && nv::netns::NoIpv6(ns);
    ok = ok && Sh("ip link add " + if_a_ + " address 02:77:00:00:00:01 netns " + ns_a_ + " type veth peer name " +
                  if_b_ + " address 02:77:00:00:00:02 netns " + ns_b_);
    ok = ok && Sh("ip -n " + ns_a_ + " addr add 10.77.0.1/24 dev " + if_a_);
    ok = ok && Sh("ip -n " + ns_b_ + " addr add 10.77.0.2/24 dev " + if_b_);
    ok = ok && Sh("ip -n " + ns_a_ + " neigh add 10.77.0.2 lladdr 02:77:00:00:00:02 nud permanent dev " + if_a_);
    ok = ok && Sh("ip -n " + ns_b_ + " neigh add 10.77.0.1 lladdr 02:77:00:00:00:01 nud permanent dev " + if_b_);
    ok = ok && Sh("ip -n " + ns_a_ + " link set " + if_a_ + " up");
    ok = ok && Sh("ip -n " + ns_b_ + " link set " + if_b_ + " up");
    if (!ok) GTEST_SKIP() << "cannot set up a veth pair between the namespaces";
  }
  void TearDown() override {
    if (made_a_) Sh("ip netns del " + ns_a_);
    if (made_b_) Sh("ip netns del " + ns_b_);
  }

  // Statistics read from inside A, so the adapter counters are A's.
  nv::tagStat StatsInA() {
    nv::tagStat s{};
    InNs(ns_a_, [&] { nv::GetStatistics(h_, &s); });
    return s;
  }
  // Waits until `want` frames are counted, then a little longer for strays.
  nv::tagStat Settle(uint32_t want) {
    nv::testing::WaitUntil([&] { return StatsInA().TotalPackets >= want; });
    // Frames that must not come (a stray retransmission, an extra reply)
    // would come from the same exchange: a short look for them, since no
    // later frame can be sent without changing the counts under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return StatsInA();
  }

  std::string ns_a_, ns_b_, if_a_, if_b_;
  bool made_a_ = false, made_b_ = false;
  nv::DriverHandle h_;
};

TEST_F(CaptureNetns, PingAndTcpConnectionCountedExactly) {
  std::string why;
  ASSERT_TRUE(nv::OpenDevice(h_, &why)) << why;
  nv::MediumType medium = 0;
  int promisc = 1, opened = 0, lan = 0, mac_ok = 0;
  nv::AdapterRecord rec;
  ASSERT_TRUE(InNs(ns_a_, [&] {
    lan = nv::IsLanAdapter(h_, if_a_);
    opened = nv::OpenDriver(h_, medium, 0, promisc, if_a_, &why);
    if (opened) mac_ok = nv::GetMACAddress(h_, medium, rec);
  }));
  ASSERT_TRUE(opened) << why;
  EXPECT_TRUE(lan);
  EXPECT_EQ(medium, nv::kMediumEthernet);
  EXPECT_EQ(promisc, 1);
  ASSERT_TRUE(mac_ok);
  const uint8_t mac_a[6] = {0x02, 0x77, 0, 0, 0, 0x01};
  EXPECT_EQ(0, std::memcmp(rec.mac, mac_a, 6));
  const uint8_t ip_a[4] = {10, 77, 0, 1};
  EXPECT_EQ(0, std::memcmp(&rec.ip, ip_a, 4));
  EXPECT_NE(rec.card, 0u);
  ASSERT_TRUE(nv::SetLookAhead(h_));
  nv::tagFilter filter{};
  std::memcpy(filter.bytes + 4, rec.mac, 6);
  ASSERT_TRUE(nv::SetFilter(h_, &filter));
  ASSERT_TRUE(nv::ClearStatistics(h_));
  ASSERT_TRUE(nv::StartLog(h_));
  nv::tagStat before = StatsInA();
  ASSERT_EQ(before.TotalPackets, 0u);

  // A listens on the HTTP port; B connects and resets the connection, which
  // makes exactly SYN, SYN-ACK, ACK, RST.
  int listener = -1;
  InNs(ns_a_, [&] {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    inet_pton(AF_INET, "10.77.0.1", &a.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0) {
      close(listener);
      listener = -1;
    }
  });
  ASSERT_GE(listener, 0);
  int replies = 0;
  bool connected = false;
  uint16_t client_port = 0;
  InNs(ns_b_, [&] {
    replies = Ping("10.77.0.1", 3, 0x4E56);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    inet_pton(AF_INET, "10.77.0.1", &a.sin_addr);
    connected = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    sockaddr_in me{};
    socklen_t len = sizeof me;
    getsockname(c, reinterpret_cast<sockaddr*>(&me), &len);
    client_port = ntohs(me.sin_port);
    linger lg{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(c);
  });
  ASSERT_EQ(replies, 3);
  ASSERT_TRUE(connected);

  nv::tagStat s = Settle(10);
  close(listener);
  EXPECT_EQ(s.TotalPackets, 10u);
  EXPECT_EQ(s.UnicastPackets, 10u);
  EXPECT_EQ(s.BroadcastPackets + s.MulticastPackets, 0u);
  EXPECT_EQ(s.FrameTypePackets[nv::kFrameEthernetII], 10u);
  EXPECT_EQ(s.ProtocolPackets[nv::kProtoIP], 10u);
  EXPECT_EQ(s.ServicePackets[nv::kSvcHTTP], 4u);
  EXPECT_EQ(s.SizePackets[0] + s.SizePackets[1], 10u);  // all between 54 and 98 octets
  EXPECT_EQ(s.Unused[nv::kDiagMalformed], 0u);
  // The interface's own counters moved by the same frames: A sent three echo
  // replies and the SYN-ACK, and received the rest.
  if (before.AdapterCounters[0] != 0xFFFFFFFFu) {
    EXPECT_EQ(s.AdapterCounters[0] - before.AdapterCounters[0], 4u) << "transmitted by A";
    EXPECT_EQ(s.AdapterCounters[10] - before.AdapterCounters[10], 6u) << "received by A";
  }

  std::vector<uint8_t> buf(nv::kLogBufferSize);
  ASSERT_TRUE(nv::PollLog(h_, buf.data(), static_cast<uint32_t>(buf.size())));
  uint32_t n;
  std::memcpy(&n, buf.data(), 4);
  ASSERT_EQ(n, 10u);
  int icmp = 0, tcp = 0;
  uint32_t octets = 0;
  for (uint32_t i = 0; i < n; ++i) {
    nv::LogEntry e;
    std::memcpy(&e, buf.data() + 4 + sizeof(nv::LogEntry) * i, sizeof(nv::LogEntry));
    octets += e.length;
    bool a_to_b = e.src_ip[3] == 1;
    EXPECT_EQ(e.src_ip[0], 10);
    EXPECT_EQ(e.dst_ip[3], a_to_b ? 2 : 1);
    EXPECT_EQ(e.src_mac[5], a_to_b ? 1 : 2);
    if (e.flags == nv::kPtIP) {
      ++icmp;
      EXPECT_EQ(e.length, 98u);
    } else {
      ++tcp;
      EXPECT_EQ(e.flags, nv::kPtIP | nv::kPtTCP | nv::kPtHTTP);
      EXPECT_EQ(a_to_b ? e.src_port : e.dst_port, 80);
      EXPECT_EQ(a_to_b ? e.dst_port : e.src_port, client_port);
    }
  }
  EXPECT_EQ(icmp, 6);
  EXPECT_EQ(tcp, 4);
  EXPECT_EQ(octets, s.TotalOctets);

  // Leaving promiscuous mode re-activates the handle; capture goes on.
  int promisc_ok = 0;
  InNs(ns_a_, [&] { promisc_ok = nv::EnablePromiscuous(h_, medium, 0, &why); });
  ASSERT_TRUE(promisc_ok) << why;
  InNs(ns_b_, [&] { replies = Ping("10.77.0.1", 1, 0x4E57); });
  ASSERT_EQ(replies, 1);
  s = Settle(12);
  EXPECT_EQ(s.TotalPackets, 12u);
  nv::CloseDriver(h_);
}

}  // namespace
