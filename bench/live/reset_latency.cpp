// SPDX-License-Identifier: GPL-3.0-or-later
// How soon a blocked connection is reset: a client and a server in network
// namespaces of their own, a bridge that floods every frame, and the capture
// driver (through the capture helper) on a third port of it, blocking TCP to
// the server's port. The time from the client's SYN to the reset reaching
// the client, both from libpcap's time stamps on the client's interface,
// over many attempts, with the capture in immediate mode while blocking (as
// the program runs) and without it (the kernel's blocks, as before).
//
//   bench_reset_latency [--benchmark_filter=...]   (root; NV_BENCH_ATTEMPTS, default 40)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/home.h"
#include "base/ini_store.h"
#include "blocking/block_policy.h"
#include "blocking/week_timer.h"
#include "capture/capture_driver.h"
#include "../../tests/e2e/netns_util.h"

namespace {

const std::string kTag = std::to_string(getpid() % 100000);
const std::string kClient = "spdrlc" + kTag, kServer = "spdrls" + kTag, kMonitor = "spdrlm" + kTag;
constexpr const char* kClientIp = "10.94.0.1";
constexpr const char* kServerIp = "10.94.0.2";
constexpr uint16_t kPort = 8080;

using nv::netns::InNs;
using nv::netns::Sh;


int Attempts() {
  const char* e = std::getenv("NV_BENCH_ATTEMPTS");
  int n = e ? std::atoi(e) : 0;
  return n > 0 ? n : 40;
}

// The namespaces, the bridge, the home with the blocking policy, and a
// listening server: made once for the whole run.
struct Segment {
  bool ok = false;
  std::string home = (std::filesystem::temp_directory_path() / ("spd_rl_" + kTag)).string();
  int listener = -1;
  Segment() {
    if (geteuid() != 0) return;
    ok = true;
    for (const auto& ns : {kClient, kServer, kMonitor}) ok = ok && Sh("ip netns add " + ns) && nv::netns::NoIpv6(ns);
    const std::string m = "ip -n " + kMonitor + " ";
    ok = ok && (Sh(m + "link add br0 type bridge ageing_time 0") ||
                (Sh(m + "link add br0 type bridge") && Sh(m + "link set br0 type bridge ageing_time 0")));
    ok = ok && Sh(m + "link set br0 up");
    ok = ok && Sh("ip link add c0 address 02:94:00:00:00:01 netns " + kClient + " type veth peer name bc" + kTag +
                  " netns " + kMonitor);
    ok = ok && Sh("ip link add s0 address 02:94:00:00:00:02 netns " + kServer + " type veth peer name bs" + kTag +
                  " netns " + kMonitor);
    ok = ok && Sh(m + "link add m0 type veth peer name bm" + kTag);
    for (const char* p : {"bc", "bs", "bm"})
      ok = ok && Sh(m + "link set " + p + kTag + " master br0") && Sh(m + "link set " + p + kTag + " up");
    ok = ok && Sh(m + "link set m0 up");
    ok = ok && Sh("ip -n " + kClient + " addr add " + kClientIp + "/24 dev c0") &&
         Sh("ip -n " + kServer + " addr add " + kServerIp + "/24 dev s0");
    ok = ok && Sh("ip -n " + kClient + " neigh add " + kServerIp + " lladdr 02:94:00:00:00:02 nud permanent dev c0") &&
         Sh("ip -n " + kServer + " neigh add " + kClientIp + " lladdr 02:94:00:00:00:01 nud permanent dev s0");
    ok = ok && Sh("ip -n " + kClient + " link set c0 up") && Sh("ip -n " + kServer + " link set s0 up");
    ok = ok && WritePolicy();
    ok = ok && InNs(kServer, [&] {
      listener = socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kPort);
      inet_pton(AF_INET, kServerIp, &a.sin_addr);
      if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 128) != 0) {
        close(listener);
        listener = -1;
      }
    });
    ok = ok && listener >= 0;
  }
  ~Segment() {
    if (listener >= 0) close(listener);
    for (const auto& ns : {kClient, kServer, kMonitor}) Sh("ip netns del " + ns);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  // Profile 1 blocks TCP to the server's port at every hour of the week.
  bool WritePolicy() {
    std::filesystem::create_directories(home);
    nv::WeekTimerList timers;
    timers.Load(home + "/weektime.ini");
    std::memset(timers.profiles[0].schedule.marks, 1, sizeof timers.profiles[0].schedule.marks);
    nv::BlockProfileList profiles;
    profiles.Load(home + "/block.ini");
    nv::BlockRule& r = profiles.profiles[1].rules.rules[0];
    inet_pton(AF_INET, kServerIp, r.address);
    r.Port = kPort;
    r.direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
    r.ScheduleId = timers.profiles[0].id;
    nv::IniFile settings(home + "/settings.ini");
    settings.Load();
    settings.SetInt("Block", "CurSel", 1);
    settings.Set("Block", "Name", "Default");
    return timers.Save(home + "/weektime.ini") && profiles.Save(home + "/block.ini") && settings.Save();
  }
};

Segment& TheSegment() {
  setenv("NETVANE_CAPTURE_HELPER", NV_CAPTURE_HELPER_PATH, 0);
  static Segment s;
  return s;
}

// SYN and RST time stamps on the client's interface.
class ClientWire {
 public:
  bool Open() {
    InNs(kClient, [&] {
      char err[PCAP_ERRBUF_SIZE] = {};
      p_ = pcap_create("c0", err);
      if (!p_) return;
      pcap_set_snaplen(p_, 128);
      pcap_set_immediate_mode(p_, 1);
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
  // The SYN to RST time of the attempt from client port `port`, or -1.
  int64_t Latency(uint16_t port) {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t syn = -1;
    for (const auto& s : seen_) {
      if (s.port != port) continue;
      if (s.from_client && (s.flags & 0x12) == 0x02 && syn < 0) syn = s.usec;
      if (!s.from_client && (s.flags & 0x04) && syn >= 0) return s.usec - syn;
    }
    return -1;
  }

 private:
  struct Seen {
    int64_t usec;
    bool from_client;
    uint8_t flags;
    uint16_t port;  // the client's
  };
  static void OnFrame(u_char* user, const pcap_pkthdr* h, const u_char* b) {
    auto* self = reinterpret_cast<ClientWire*>(user);
    if (h->caplen < 14 + 20 + 14 || b[23] != 6) return;
    const size_t tcp = 14 + static_cast<size_t>(b[14] & 0x0F) * 4;
    if (h->caplen < tcp + 14) return;
    uint8_t client[4];
    inet_pton(AF_INET, kClientIp, client);
    const bool from = std::memcmp(b + 26, client, 4) == 0;
    const uint16_t port = static_cast<uint16_t>(from ? b[tcp] << 8 | b[tcp + 1] : b[tcp + 2] << 8 | b[tcp + 3]);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->seen_.push_back({static_cast<int64_t>(h->ts.tv_sec) * 1000000 + h->ts.tv_usec, from, b[tcp + 13], port});
  }
  pcap_t* p_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// One blocked connection attempt; the client's port.
uint16_t Attempt() {
  uint16_t port = 0;
  InNs(kClient, [&] {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    inet_pton(AF_INET, kServerIp, &a.sin_addr);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in me{};
    socklen_t len = sizeof me;
    getsockname(c, reinterpret_cast<sockaddr*>(&me), &len);
    port = ntohs(me.sin_port);
    // The connection is reset (often after the handshake): wait for it.
    timeval tv{1, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8];
    recv(c, buf, sizeof buf, 0);
    close(c);
  });
  return port;
}

void BM_ResetLatency(benchmark::State& state) {
  const bool immediate = state.range(0) != 0;
  Segment& seg = TheSegment();
  if (!seg.ok) {
    state.SkipWithError("needs root and network namespaces (ip netns add) with a bridge");
    return;
  }
  nv::SetHome(seg.home);
  for (auto _ : state) {
    nv::DriverHandle h;
    nv::SetImmediateWhileBlocking(h, immediate);
    std::string why;
    int opened = 0;
    InNs(kMonitor, [&] {
      nv::MediumType medium = 0;
      int promisc = 1;
      opened = nv::OpenDevice(h, &why) && nv::OpenDriver(h, medium, 0, promisc, "m0", &why) && nv::StartBlock(h);
    });
    if (!opened) {
      state.SkipWithError(why.c_str());
      return;
    }
    ClientWire wire;
    if (!wire.Open()) {
      state.SkipWithError("cannot capture on the client's interface");
      return;
    }
    // The capture runs once a frame of ours is counted.
    nv::tagStat s{};
    for (int i = 0; i < 100 && s.TotalPackets == 0; ++i) {
      InNs(kClient, [] {
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9);
        inet_pton(AF_INET, kServerIp, &a.sin_addr);
        sendto(u, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(u);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      nv::GetStatistics(h, &s);
    }
    std::vector<uint16_t> ports;
    for (int i = 0; i < Attempts(); ++i) ports.push_back(Attempt());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> ms;
    int unanswered = 0;
    for (uint16_t p : ports) {
      int64_t us = wire.Latency(p);
      if (us < 0)
        ++unanswered;
      else
        ms.push_back(static_cast<double>(us) / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? -1.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    state.counters["attempts"] = static_cast<double>(ports.size());
    state.counters["unanswered"] = unanswered;
    state.counters["median_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["max_ms"] = ms.empty() ? -1.0 : ms.back();
    nv::StopBlock(h);
    nv::CloseDevice(h);
  }
}

BENCHMARK(BM_ResetLatency)->ArgName("immediate")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
