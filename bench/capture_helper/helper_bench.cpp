// SPDX-License-Identifier: GPL-3.0-or-later
// Live capture through the capture helper against capture in this process,
// on the same traffic in one run: a sender of our own pushes minimum-size
// frames (60 octets) over a veth pair between two network namespaces at the
// rate of a saturated gigabit link (1.488 Mpps, or NV_BENCH_PPS), and the
// driver counts them on the far end, once with each path alone, once with
// both bound together (each sees every frame), and once with the sender
// unpaced. Counters: frames sent, counted, lost, the kernel's drop count,
// and both rates.
//
//   bench_capture_helper [--benchmark_filter=...]
//   (root; NV_BENCH_SECONDS per case, default 5; NV_BENCH_SENDERS threads, default 8)
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_driver.h"
#include "capture/stat_counters.h"
#include "../../tests/e2e/netns_util.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kTag = std::to_string(getpid() % 100000);
const std::string kNsTx = "nvcapbt" + kTag;
const std::string kNsRx = "nvcapbr" + kTag;
const std::string kIfTx = "nvcapbt" + kTag;
const std::string kIfRx = "nvcapbr" + kTag;
constexpr uint8_t kRxMac[6] = {0x02, 0x79, 0x0b, 0, 0, 2};
// Frames go to another station, as a monitor on a mirrored port sees them:
// the receiving kernel drops them at once and the sender is not held up.
constexpr uint8_t kOtherMac[6] = {0x02, 0x79, 0x0b, 0, 0, 9};
constexpr uint8_t kTxMac[6] = {0x02, 0x79, 0x0b, 0, 0, 1};

using nv::netns::Sh;

double Seconds() {
  const char* e = std::getenv("NV_BENCH_SECONDS");
  double s = e ? std::atof(e) : 0;
  return s > 0 ? s : 5;
}

double OfferedPps() {
  const char* e = std::getenv("NV_BENCH_PPS");
  double r = e ? std::atof(e) : 0;
  return r > 0 ? r : 1488095;
}

bool EnterNs(const std::string& ns) {
  int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

// The two namespaces and their veth pair, made once for the whole run.
struct Link {
  bool ok = false;
  Link() {
    if (geteuid() != 0) return;
    ok = Sh("ip netns add " + kNsTx) && Sh("ip netns add " + kNsRx);
    for (const auto& ns : {kNsTx, kNsRx})
      ok = ok && Sh("ip netns exec " + ns +
                    " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    ok = ok && Sh("ip link add " + kIfTx + " address 02:79:0b:00:00:01 netns " + kNsTx + " type veth peer name " +
                  kIfRx + " address 02:79:0b:00:00:02 netns " + kNsRx);
    ok = ok && Sh("ip -n " + kNsTx + " link set " + kIfTx + " up") && Sh("ip -n " + kNsRx + " link set " + kIfRx + " up");
  }
  ~Link() {
    Sh("ip netns del " + kNsTx);
    Sh("ip netns del " + kNsRx);
  }
};

Link& TheLink() {
  // The helper of this build tree, unless one is named.
  setenv("NETVANE_CAPTURE_HELPER", NV_CAPTURE_HELPER_PATH, 0);
  static Link link;
  return link;
}

// 60-octet Ethernet/IPv4/UDP frames, ports varying.
void Frame(uint64_t i, uint8_t f[60]) {
  std::memset(f, 0, 60);
  std::memcpy(f, kOtherMac, 6);
  std::memcpy(f + 6, kTxMac, 6);
  f[12] = 0x08;
  uint8_t* ip = f + 14;
  ip[0] = 0x45;
  ip[3] = 28;
  ip[8] = 64;
  ip[9] = 17;
  const uint8_t a[4] = {10, 79, 11, static_cast<uint8_t>(1 + i % 7)};
  const uint8_t b[4] = {10, 79, 12, static_cast<uint8_t>(1 + i % 5)};
  std::memcpy(ip + 12, a, 4);
  std::memcpy(ip + 16, b, 4);
  uint16_t sport = static_cast<uint16_t>(32768 + i % 20000), dport = static_cast<uint16_t>(5000 + i % 10);
  ip[20] = uint8_t(sport >> 8);
  ip[21] = uint8_t(sport);
  ip[22] = uint8_t(dport >> 8);
  ip[23] = uint8_t(dport);
  ip[25] = 8;
}

uint64_t SendOne(uint64_t first, double pps, double seconds) {
  uint64_t sent = 0;
  std::thread t([&] {
    if (!EnterNs(kNsTx)) return;
    int s = socket(AF_PACKET, SOCK_RAW, 0);
    if (s < 0) return;
    int one = 1;
    setsockopt(s, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(kIfTx.c_str()));
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, kRxMac, 6);
    constexpr int kBatch = 64;
    uint8_t frames[kBatch][60];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch]{};
    for (int k = 0; k < kBatch; ++k) {
      iov[k] = {frames[k], 60};
      msgs[k].msg_hdr.msg_name = &to;
      msgs[k].msg_hdr.msg_namelen = sizeof to;
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    for (;;) {
      auto now = Clock::now();
      if (now >= end) break;
      if (pps > 0) {
        // Stay on the schedule: never ahead of pps * elapsed.
        double due = std::chrono::duration<double>(now - t0).count() * pps;
        if (static_cast<double>(sent) + kBatch > due) continue;
      }
      for (int k = 0; k < kBatch; ++k) Frame(first + sent + k, frames[k]);
      int n = sendmmsg(s, msgs, kBatch, 0);
      if (n > 0) sent += static_cast<uint64_t>(n);
    }
    close(s);
  });
  t.join();
  return sent;
}

int Senders() {
  const char* e = std::getenv("NV_BENCH_SENDERS");
  int n = e ? std::atoi(e) : 0;
  return n > 0 ? n : 8;
}

// Sends frames for `seconds` at `pps` in all (0: as fast as they can) from
// the sending namespace, on Senders() threads; returns how many were sent.
uint64_t Send(double pps, double seconds) {
  const int threads = Senders();
  std::vector<uint64_t> counts(static_cast<size_t>(threads), 0);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&counts, i, threads, pps, seconds] {
      counts[static_cast<size_t>(i)] = SendOne(static_cast<uint64_t>(i) << 40, pps / threads, seconds);
    });
  uint64_t sent = 0;
  for (int i = 0; i < threads; ++i) {
    pool[static_cast<size_t>(i)].join();
    sent += counts[static_cast<size_t>(i)];
  }
  return sent;
}

struct Capture {
  nv::DriverHandle h;
  bool Open(bool in_process, std::string* why) {
    nv::SetLiveInProcess(h, in_process);
    bool ok = false;
    std::thread t([&] {
      if (!EnterNs(kNsRx)) {
        *why = "cannot enter the receiving namespace";
        return;
      }
      nv::MediumType medium = 0;
      int promisc = 0;
      ok = nv::OpenDevice(h, why) && nv::OpenDriver(h, medium, 0, promisc, kIfRx, why) && nv::ClearStatistics(h);
    });
    t.join();
    return ok;
  }
  nv::tagStat Stats() {
    nv::tagStat s{};
    std::thread t([&] {
      if (EnterNs(kNsRx)) nv::GetStatistics(h, &s);
    });
    t.join();
    return s;
  }
};

enum Mode { kInProcess = 0, kHelper = 1, kBoth = 2 };

void BM_LiveCapture(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  const bool paced = state.range(1) != 0;
  if (!TheLink().ok) {
    state.SkipWithError("needs root and network namespaces (ip netns add)");
    return;
  }
  const double seconds = Seconds();
  for (auto _ : state) {
    Capture inproc, helper;
    std::string why;
    if ((mode != kHelper && !inproc.Open(true, &why)) || (mode != kInProcess && !helper.Open(false, &why))) {
      state.SkipWithError(why.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    nv::tagStat before_in = mode != kHelper ? inproc.Stats() : nv::tagStat{};
    nv::tagStat before_h = mode != kInProcess ? helper.Stats() : nv::tagStat{};
    auto t0 = Clock::now();
    uint64_t sent = Send(paced ? OfferedPps() : 0, seconds);
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    // Let the captures drain what is still in their buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    state.SetIterationTime(took);
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["sent_Mpps"] = static_cast<double>(sent) / took / 1e6;
    auto report = [&](const char* name, Capture& c, const nv::tagStat& before) {
      nv::tagStat after = c.Stats();
      uint64_t got = after.TotalPackets - before.TotalPackets;
      uint32_t drops = after.Unused[nv::kDiagKernelDropped] - before.Unused[nv::kDiagKernelDropped];
      std::string n(name);
      state.counters[n + "_counted"] = static_cast<double>(got);
      state.counters[n + "_lost"] = static_cast<double>(sent > got ? sent - got : 0);
      state.counters[n + "_kdrop"] = drops;
      state.counters[n + "_Mpps"] = static_cast<double>(got) / took / 1e6;
    };
    if (mode != kHelper) report("inproc", inproc, before_in);
    if (mode != kInProcess) report("helper", helper, before_h);
  }
}

BENCHMARK(BM_LiveCapture)
    ->ArgNames({"path", "paced"})
    ->Args({kInProcess, 1})
    ->Args({kHelper, 1})
    ->Args({kBoth, 1})
    ->Args({kInProcess, 0})
    ->Args({kHelper, 0})
    ->Args({kBoth, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
