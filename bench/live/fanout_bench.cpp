// SPDX-License-Identifier: GPL-3.0-or-later
// Capture spread over cores with PACKET_FANOUT: N capture threads, each with
// its own libpcap handle on the interface joined to one fanout group (frames
// spread by flow hash), each parsing, counting and logging every frame as the
// capture thread does. Prints frames per second taken and the kernel's drops.
//
//   bench_fanout IF SECONDS THREADS...    (root; live_loss.sh --fanout runs it under a flood)
#include <linux/if_packet.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame_parser.h"
#include "capture/stat_counters.h"
#include "capture/traffic_log_ring.h"

namespace {

struct Worker {
  pcap_t* p = nullptr;
  nv::ParsedFrame frame;
  nv::StatCounters stats;
  std::unique_ptr<nv::TrafficLogRing> ring = std::make_unique<nv::TrafficLogRing>(1 << 16);
  std::vector<nv::LogEntry> drain = std::vector<nv::LogEntry>(1 << 16);
  uint64_t frames = 0;
};

void OnFrame(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes) {
  auto* w = reinterpret_cast<Worker*>(user);
  nv::ParseFrame(nv::kMediumEthernet, bytes, h->caplen, h->len, 0, &w->frame);
  w->stats.Count(w->frame);
  if (!w->ring->Push(w->frame.log)) {
    w->ring->Drain(w->drain.data(), w->drain.size());
    w->ring->Push(w->frame.log);
  }
  ++w->frames;
}

pcap_t* Open(const char* ifname, int group) {
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_create(ifname, err);
  if (!p) {
    std::fprintf(stderr, "%s\n", err);
    return nullptr;
  }
  pcap_set_snaplen(p, 262144);
  pcap_set_promisc(p, 1);
  pcap_set_timeout(p, 100);
  pcap_set_buffer_size(p, 256 << 20);
  if (pcap_activate(p) < 0) {
    std::fprintf(stderr, "%s: %s\n", ifname, pcap_geterr(p));
    pcap_close(p);
    return nullptr;
  }
  // One group per run; frames of one flow stay on one handle.
  int arg = (group & 0xFFFF) | (PACKET_FANOUT_HASH << 16);
  if (setsockopt(pcap_fileno(p), SOL_PACKET, PACKET_FANOUT, &arg, sizeof arg) != 0) {
    std::perror("PACKET_FANOUT");
    pcap_close(p);
    return nullptr;
  }
  pcap_setnonblock(p, 0, err);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s IF SECONDS THREADS...\n", argv[0]);
    return 2;
  }
  const char* ifname = argv[1];
  const double seconds = std::atof(argv[2]);
  std::printf("%-8s %14s %14s %12s\n", "threads", "frames", "frames/s", "kernel drops");
  for (int a = 3; a < argc; ++a) {
    const int n = std::atoi(argv[a]);
    std::vector<std::unique_ptr<Worker>> workers;
    const int group = (::getpid() + a) & 0xFFFF;
    for (int i = 0; i < n; ++i) {
      auto w = std::make_unique<Worker>();
      w->p = Open(ifname, group);
      if (!w->p) return 1;
      workers.push_back(std::move(w));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (auto& w : workers)
      threads.emplace_back([&stop, w = w.get()] {
        while (!stop.load(std::memory_order_relaxed)) pcap_dispatch(w->p, -1, OnFrame, reinterpret_cast<u_char*>(w));
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& w : workers) pcap_breakloop(w->p);
    for (auto& t : threads) t.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t frames = 0, drops = 0;
    for (auto& w : workers) {
      frames += w->frames;
      struct pcap_stat st {};
      if (pcap_stats(w->p, &st) == 0) drops += st.ps_drop;
      pcap_close(w->p);
    }
    std::printf("%-8d %14llu %14.0f %12llu\n", n, static_cast<unsigned long long>(frames), frames / took,
                static_cast<unsigned long long>(drops));
    std::fflush(stdout);
  }
  return 0;
}
