// SPDX-License-Identifier: GPL-3.0-or-later
// Blocking on the wire: a client and a server in network namespaces of
// their own, joined by a bridge that floods every frame (ageing time 0), and
// the capture driver bound to a third port of that bridge, in a monitor
// namespace, as a monitoring station on a shared segment would be. The
// active policy blocks TCP to the server's port: the client's connection
// attempt is reset and one blocked record is polled. With a schedule that
// leaves out the current hour the same connection goes through. Blocking
// puts the capture in immediate mode: the reset follows the SYN on the
// client's wire (the time between them is printed; bench/live/reset_latency
// measures it), and the switches in and out of it lose and repeat no frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/wait_until.h"
#include "base/home.h"
#include "base/ini_store.h"
#include "blocking/block_log.h"
#include "blocking/block_policy.h"
#include "blocking/week_timer.h"
#include "capture/capture_driver.h"
#include "block_policy_util.h"
#include "netns_util.h"
#include "test_home.h"

namespace {

using nv::netns::InNs;
using nv::netns::Sh;

constexpr uint16_t kServerPort = 8080;
constexpr const char* kClientIp = "10.77.0.1";
constexpr const char* kServerIp = "10.77.0.2";

sockaddr_in Addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

using nv::netns::Attempt;

Attempt TryConnection() {
  sockaddr_in a = Addr(kServerIp, kServerPort);
  return nv::netns::TryConnection(reinterpret_cast<sockaddr*>(&a), sizeof a);
}

class BlockNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    const std::string tag = std::to_string(getpid() % 100000);
    client_ = "nvbkc" + tag;
    server_ = "nvbks" + tag;
    monitor_ = "nvbkm" + tag;
    for (std::string* ns : {&client_, &server_, &monitor_}) {
      if (!Sh("ip netns add " + *ns)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
      made_.push_back(*ns);
    }
    bool ok = true;
    for (const auto& ns : made_)
      ok = ok && nv::netns::NoIpv6(ns);
    const std::string m = "ip -n " + monitor_ + " ";
    // A bridge that learns nothing floods every frame to every port.
    if (!Sh(m + "link add br0 type bridge ageing_time 0") &&
        !(Sh(m + "link add br0 type bridge") && Sh(m + "link set br0 type bridge ageing_time 0")))
      GTEST_SKIP() << "cannot create a bridge with ageing time 0 in a namespace";
    ok = ok && Sh(m + "link set br0 up");
    // client c0 and server s0 in their namespaces; the monitor's port m0.
    ok = ok && Sh("ip link add c0 address 02:77:00:00:00:01 netns " + client_ + " type veth peer name bc" + tag +
                  " netns " + monitor_);
    ok = ok && Sh("ip link add s0 address 02:77:00:00:00:02 netns " + server_ + " type veth peer name bs" + tag +
                  " netns " + monitor_);
    ok = ok && Sh(m + "link add m0 address 02:77:00:00:00:03 type veth peer name bm" + tag);
    for (const char* p : {"bc", "bs", "bm"})
      ok = ok && Sh(m + "link set " + p + tag + " master br0") && Sh(m + "link set " + p + tag + " up");
    ok = ok && Sh(m + "link set m0 up");
    ok = ok && Sh("ip -n " + client_ + " addr add " + kClientIp + "/24 dev c0");
    ok = ok && Sh("ip -n " + server_ + " addr add " + kServerIp + "/24 dev s0");
    ok = ok && Sh("ip -n " + client_ + " neigh add " + kServerIp + " lladdr 02:77:00:00:00:02 nud permanent dev c0");
    ok = ok && Sh("ip -n " + server_ + " neigh add " + kClientIp + " lladdr 02:77:00:00:00:01 nud permanent dev s0");
    ok = ok && Sh("ip -n " + client_ + " link set c0 up") && Sh("ip -n " + server_ + " link set s0 up");
    if (!ok) GTEST_SKIP() << "cannot join the namespaces to the bridge";

    nv::SetHome(home_.str());
    StartServer();
  }

  void TearDown() override {
    stop_ = true;
    if (server_thread_.joinable()) server_thread_.join();
    if (listener_ >= 0) close(listener_);
    if (h_) nv::CloseDevice(h_);
    for (const auto& ns : made_) Sh("ip netns del " + ns);
  }

  // A listener on the server's port that answers whatever it is sent.
  void StartServer() {
    InNs(server_, [&] { listener_ = nv::netns::ListenTcp(kServerIp, kServerPort); });
    ASSERT_GE(listener_, 0);
    server_thread_ = std::thread([this] {
      std::vector<int> conns;
      while (!stop_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (int c : conns) fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 50) <= 0) continue;
        if (fds[0].revents & POLLIN) {
          int c = accept(listener_, nullptr, nullptr);
          if (c >= 0) conns.push_back(c);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
          if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
          char buf[64];
          ssize_t n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) send(fds[i].fd, "pong", 4, MSG_NOSIGNAL);
        }
      }
      for (int c : conns) close(c);
    });
  }

  void WritePolicy(const std::function<void(nv::WeekSchedule&)>& marks) {
    nv::netns::WriteBlockPolicy(home_.str(), kServerIp, kServerPort, marks);
  }

  void BindMonitor() {
    std::string why;
    ASSERT_TRUE(nv::OpenDevice(h_, &why)) << why;
    nv::MediumType medium = 0;
    int promisc = 1, opened = 0;
    ASSERT_TRUE(InNs(monitor_, [&] { opened = nv::OpenDriver(h_, medium, 0, promisc, "m0", &why); }));
    ASSERT_TRUE(opened) << why;
    ASSERT_EQ(promisc, 1) << "the monitor must see the other ports' frames";
  }

  // Sends UDP datagrams from the client to an unblocked port until the
  // driver counts frames, so the capture is running before the real test.
  void WaitForCapture() {
    int u = -1;
    InNs(client_, [&] { u = socket(AF_INET, SOCK_DGRAM, 0); });
    ASSERT_GE(u, 0);
    sockaddr_in a = Addr(kServerIp, 9);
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

  // Polls until `n` records have come (or the generous deadline passed).
  std::vector<nv::BlockRecord> PollUntil(size_t n) {
    std::vector<nv::BlockRecord> all;
    nv::testing::WaitUntil([&] {
      for (const nv::BlockRecord& r : Poll()) all.push_back(r);
      return all.size() >= n;
    });
    return all;
  }

  Attempt Connect() {
    Attempt at;
    InNs(client_, [&] { at = TryConnection(); });
    return at;
  }

  nv::testing::TempHome home_;
  std::string client_, server_, monitor_;
  std::vector<std::string> made_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread server_thread_;
  nv::DriverHandle h_;
};

TEST_F(BlockNetns, ABlockedConnectionIsResetAndReportedOnce) {
  WritePolicy([](nv::WeekSchedule& s) { std::memset(s.marks, 1, sizeof s.marks); });
  BindMonitor();
  ASSERT_TRUE(nv::StartBlock(h_));
  WaitForCapture();

  Attempt at = Connect();
  EXPECT_TRUE(at.reset) << "connected=" << at.connected << " errno=" << at.connect_errno;
  EXPECT_FALSE(at.echoed) << "the server's answer must not reach the client";
  std::vector<nv::BlockRecord> recs = PollUntil(1);
  ASSERT_EQ(recs.size(), 1u);
  const nv::BlockRecord& r = recs[0];
  uint8_t client[4], server[4];
  inet_pton(AF_INET, kClientIp, client);
  inet_pton(AF_INET, kServerIp, server);
  EXPECT_EQ(std::memcmp(r.src_ip, client, 4), 0);
  EXPECT_EQ(std::memcmp(r.dst_ip, server, 4), 0);
  EXPECT_EQ(r.dst_port, kServerPort);
  EXPECT_EQ(r.src_port, at.local_port);
  // Delivered once: the next record to come is the next connection's.
  Attempt second = Connect();
  EXPECT_TRUE(second.reset);
  std::vector<nv::BlockRecord> next = PollUntil(1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].src_port, second.local_port) << "the first connection's record came again";
  nv::StopBlock(h_);
}

TEST_F(BlockNetns, OutsideTheScheduleTheConnectionGoesThrough) {
  // Every hour but this one and the next (so the hour cannot turn under us).
  WritePolicy([](nv::WeekSchedule& s) {
    std::memset(s.marks, 1, sizeof s.marks);
    for (int ahead : {0, 3600}) {
      time_t t = time(nullptr) + ahead;
      tm lt{};
      localtime_r(&t, &lt);
      s.marks[nv::WeekHourIndex(lt.tm_wday, lt.tm_hour)] = 0;
    }
  });
  BindMonitor();
  ASSERT_TRUE(nv::StartBlock(h_));
  WaitForCapture();
  Attempt at = Connect();
  EXPECT_TRUE(at.connected) << "errno=" << at.connect_errno;
  EXPECT_TRUE(at.echoed);
  EXPECT_FALSE(at.reset);

  // The same files with the hour marked again: the running driver takes the
  // change up by itself (the program only rewrites the files) and blocks.
  // It goes by the files' modification times, so the files are rewritten
  // until their time has moved on.
  const auto stamp = [&] { return std::filesystem::last_write_time(home_.file("weektime.ini")); };
  const auto before = stamp();
  ASSERT_TRUE(nv::testing::WaitUntil([&] {
    WritePolicy([](nv::WeekSchedule& s) { std::memset(s.marks, 1, sizeof s.marks); });
    return stamp() != before;
  }));
  Attempt again;
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return (again = Connect()).reset; }))
      << "connected=" << again.connected << " errno=" << again.connect_errno;
  // One record, the blocked connection's: the one that went through has none.
  std::vector<nv::BlockRecord> recs = PollUntil(1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].src_port, again.local_port);
  EXPECT_NE(recs[0].src_port, at.local_port);
  nv::StopBlock(h_);
}

// TCP frames on the client's interface, with libpcap's time stamps, from
// a capture opened in the client's namespace before the connection.
class ClientWire {
 public:
  struct Segment {
    int64_t usec;
    bool from_client;
    uint8_t flags;
  };
  bool Open(const std::string& ns) {
    std::string why;
    nv::netns::InNs(ns, [&] {
      char err[PCAP_ERRBUF_SIZE] = {};
      p_ = pcap_create("c0", err);
      if (!p_) return;
      pcap_set_snaplen(p_, 128);
      pcap_set_immediate_mode(p_, 1);
      pcap_set_tstamp_precision(p_, PCAP_TSTAMP_PRECISION_MICRO);
      if (pcap_activate(p_) < 0) {
        pcap_close(p_);
        p_ = nullptr;
        return;
      }
      bpf_program prog{};
      if (pcap_compile(p_, &prog, "tcp port 8080", 1, PCAP_NETMASK_UNKNOWN) == 0) {
        pcap_setfilter(p_, &prog);
        pcap_freecode(&prog);
      }
      pcap_setnonblock(p_, 1, err);
    });
    if (!p_) return false;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd pf{pcap_get_selectable_fd(p_), POLLIN, 0};
        poll(&pf, 1, 20);
        pcap_dispatch(p_, -1, &ClientWire::OnFrame, reinterpret_cast<u_char*>(this));
      }
    });
    return true;
  }
  ~ClientWire() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (p_) pcap_close(p_);
  }
  std::vector<Segment> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return segments_;
  }

 private:
  static void OnFrame(u_char* user, const pcap_pkthdr* h, const u_char* b) {
    auto* self = reinterpret_cast<ClientWire*>(user);
    if (h->caplen < 14 + 20 + 14 || b[12] != 0x08 || b[13] != 0x00 || b[23] != 6) return;
    const size_t tcp = 14 + static_cast<size_t>(b[14] & 0x0F) * 4;
    if (h->caplen < tcp + 14) return;
    uint8_t client[4];
    inet_pton(AF_INET, kClientIp, client);
    Segment s{static_cast<int64_t>(h->ts.tv_sec) * 1000000 + h->ts.tv_usec, std::memcmp(b + 26, client, 4) == 0,
              b[tcp + 13]};
    std::lock_guard<std::mutex> lock(self->mu_);
    self->segments_.push_back(s);
  }
  pcap_t* p_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Segment> segments_;
};

TEST_F(BlockNetns, TheResetFollowsTheSynOnTheClientsWire) {
  WritePolicy([](nv::WeekSchedule& s) { std::memset(s.marks, 1, sizeof s.marks); });
  BindMonitor();
  ASSERT_TRUE(nv::StartBlock(h_));
  WaitForCapture();
  ClientWire wire;
  ASSERT_TRUE(wire.Open(client_)) << "cannot capture on the client's interface";
  Attempt at = Connect();
  EXPECT_TRUE(at.reset) << "connected=" << at.connected << " errno=" << at.connect_errno;
  // The client's own RST (after ours) ends the exchange; wait for ours.
  std::vector<ClientWire::Segment> seen;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    seen = wire.Take();
    if (std::any_of(seen.begin(), seen.end(), [](const auto& s) { return !s.from_client && (s.flags & 0x04); }))
      break;
  }
  constexpr uint8_t kSyn = 0x02, kRst = 0x04, kAck = 0x10;
  auto syn = std::find_if(seen.begin(), seen.end(),
                          [](const auto& s) { return s.from_client && (s.flags & (kSyn | kAck)) == kSyn; });
  ASSERT_NE(syn, seen.end()) << "the client's SYN was not on its wire";
  auto rst = std::find_if(syn, seen.end(), [](const auto& s) { return !s.from_client && (s.flags & kRst); });
  ASSERT_NE(rst, seen.end()) << "no reset reached the client";
  EXPECT_GE(rst->usec, syn->usec);
  const int64_t took = rst->usec - syn->usec;
  std::printf("SYN to RST on the client's wire: %.3f ms\n", static_cast<double>(took) / 1000.0);
  RecordProperty("syn_to_rst_usec", std::to_string(took));
  nv::StopBlock(h_);
}

// Datagrams flow while blocking starts and stops (the capture going in and
// out of immediate mode): the driver counts every one of them, once.
TEST_F(BlockNetns, StartingAndStoppingBlockingLosesAndRepeatsNoFrame) {
  WritePolicy([](nv::WeekSchedule& s) { std::memset(s.marks, 1, sizeof s.marks); });
  BindMonitor();
  WaitForCapture();
  // A receiver on the server, so that no port unreachable joins the datagrams.
  int rx = -1;
  InNs(server_, [&] {
    rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Addr(kServerIp, 9999);
    bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int big = 8 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  });
  ASSERT_GE(rx, 0);
  int tx = -1;
  InNs(client_, [&] { tx = socket(AF_INET, SOCK_DGRAM, 0); });
  ASSERT_GE(tx, 0);
  // Counted from the traffic log, by port: frames of the set-up still in
  // flight on a busy machine do not count.
  ASSERT_TRUE(nv::StartLog(h_));
  const sockaddr_in to = Addr(kServerIp, 9999);
  constexpr int kRounds = 6, kPerRound = 500;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0)
      ASSERT_TRUE(nv::StartBlock(h_));
    else
      ASSERT_TRUE(nv::StopBlock(h_));
    for (int i = 0; i < kPerRound; ++i) {
      sendto(tx, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  nv::StopBlock(h_);
  constexpr uint64_t kSent = kRounds * kPerRound;
  std::vector<uint8_t> buf(nv::kLogBufferSize);
  uint64_t ours = 0, marker = 0;
  auto drain = [&] {
    for (;;) {
      if (!nv::PollLog(h_, buf.data(), static_cast<uint32_t>(buf.size()))) return false;
      uint32_t n;
      std::memcpy(&n, buf.data(), 4);
      for (uint32_t i = 0; i < n; ++i) {
        nv::LogEntry e;
        std::memcpy(&e, buf.data() + 4 + i * sizeof e, sizeof e);
        if ((e.flags & nv::kPtUDP) && e.dst_port == 9999) ours += nv::FramesOf(e);
        if ((e.flags & nv::kPtUDP) && e.dst_port == 9998) marker += nv::FramesOf(e);
      }
      if (n < nv::kMaxLogEntries) return true;
    }
  };
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return !drain() || ours >= kSent; }));
  // Settled: nothing more of ours arrives late. A last datagram to another
  // port, sent now, is logged after anything of ours still on its way.
  sockaddr_in last = to;
  last.sin_port = htons(9998);
  sendto(tx, "last", 4, 0, reinterpret_cast<const sockaddr*>(&last), sizeof last);
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return !drain() || marker >= 1; })) << "the last datagram was not logged";
  close(tx);
  close(rx);
  EXPECT_EQ(ours, kSent) << "GetLastDriverError: " << nv::GetLastDriverError(h_);
  EXPECT_EQ(nv::GetLogDropCount(h_), 0u);
}

}  // namespace
