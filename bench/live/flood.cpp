// SPDX-License-Identifier: GPL-3.0-or-later
// A sender of minimum-size frames for the live benchmarks: THREADS threads,
// each with a PACKET_MMAP transmit ring on IF (the queueing discipline
// bypassed), push 60-octet Ethernet/IPv4/UDP frames between 800 hosts at
// RATE frames per second in all (0: as fast as they go) for SECONDS. Frames
// are addressed to a station that is not there, as on a mirrored port: the
// receiving kernel drops them at once and the sender is not held up.
// Prints the frames sent and the rate reached.
//
//   nv-flood IF RATE SECONDS [THREADS]   (root; run in the sending namespace)
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kFrameSize = 128;  // ring slot: header and a 60-octet frame
constexpr unsigned kBlockSize = 1 << 16;
constexpr unsigned kBlocks = 64;
constexpr unsigned kSlots = kBlockSize / kFrameSize * kBlocks;
constexpr unsigned kBatch = 256;  // frames per send()

void Frame(uint64_t i, uint8_t* f) {
  std::memset(f, 0, 60);
  const uint8_t dst[6] = {0x02, 0x5d, 0x00, 0x00, 0x00, 0x09}, src[6] = {0x02, 0x5d, 0x00, 0x00, 0x00, 0x01};
  std::memcpy(f, dst, 6);
  std::memcpy(f + 6, src, 6);
  f[12] = 0x08;
  uint8_t* ip = f + 14;
  ip[0] = 0x45;
  ip[3] = 28;
  ip[8] = 64;
  ip[9] = 17;
  const unsigned a = static_cast<unsigned>(i % 800), b = static_cast<unsigned>((i * 7919 + 13) % 800);
  const uint8_t sa[4] = {10, 93, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
  const uint8_t da[4] = {10, 93, static_cast<uint8_t>(4 + (b >> 8)), static_cast<uint8_t>(b)};
  std::memcpy(ip + 12, sa, 4);
  std::memcpy(ip + 16, da, 4);
  const uint16_t sport = static_cast<uint16_t>(32768 + i % 20000), dport = static_cast<uint16_t>(5000 + i % 10);
  ip[20] = static_cast<uint8_t>(sport >> 8);
  ip[21] = static_cast<uint8_t>(sport);
  ip[22] = static_cast<uint8_t>(dport >> 8);
  ip[23] = static_cast<uint8_t>(dport);
  ip[25] = 8;
}

struct Result {
  uint64_t sent = 0;
  bool ok = false;
};

// One thread: fills its ring's free slots with the frames the schedule
// allows and hands them to the kernel in batches.
void Send(int ifindex, uint64_t first, double pps, double seconds, Result* out) {
  int s = socket(AF_PACKET, SOCK_RAW, 0);
  if (s < 0) return;
  int one = 1, version = TPACKET_V2;
  setsockopt(s, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
  tpacket_req req{kBlockSize, kBlocks, kFrameSize, kSlots};
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = ifindex;
  if (setsockopt(s, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
      setsockopt(s, SOL_PACKET, PACKET_TX_RING, &req, sizeof req) != 0 ||
      bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    std::perror("nv-flood: transmit ring");
    close(s);
    return;
  }
  void* map = mmap(nullptr, size_t{kBlockSize} * kBlocks, PROT_READ | PROT_WRITE, MAP_SHARED, s, 0);
  if (map == MAP_FAILED) {
    std::perror("nv-flood: mmap");
    close(s);
    return;
  }
  auto* ring = static_cast<uint8_t*>(map);
  const size_t data_off = TPACKET2_HDRLEN - sizeof(sockaddr_ll);
  unsigned slot = 0;
  uint64_t queued = 0;
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) break;
    uint64_t allowed = kBatch;
    if (pps > 0) {
      const double due = std::chrono::duration<double>(now - t0).count() * pps;
      if (static_cast<double>(queued) >= due) continue;  // ahead of the schedule
      allowed = std::min<uint64_t>(kBatch, static_cast<uint64_t>(due - static_cast<double>(queued)) + 1);
    }
    unsigned filled = 0;
    while (filled < allowed) {
      auto* h = reinterpret_cast<tpacket2_hdr*>(ring + slot * kFrameSize);
      if (__atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE) != TP_STATUS_AVAILABLE) break;  // the kernel is behind
      Frame(first + queued + filled, ring + slot * kFrameSize + data_off);
      h->tp_len = 60;
      __atomic_store_n(&h->tp_status, TP_STATUS_SEND_REQUEST, __ATOMIC_RELEASE);
      slot = (slot + 1) % kSlots;
      ++filled;
    }
    if (filled == 0) {
      pollfd p{s, POLLOUT, 0};
      poll(&p, 1, 1);
    }
    queued += filled;
    if (send(s, nullptr, 0, 0) < 0 && errno != EAGAIN && errno != ENOBUFS) {
      std::perror("nv-flood: send");
      break;
    }
  }
  // What is still queued goes out; the kernel counts what it sent.
  send(s, nullptr, 0, 0);
  for (int i = 0; i < 1000; ++i) {
    bool pending = false;
    for (unsigned k = 0; k < kSlots && !pending; ++k) {
      auto* h = reinterpret_cast<tpacket2_hdr*>(ring + k * kFrameSize);
      pending = __atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE) & (TP_STATUS_SEND_REQUEST | TP_STATUS_SENDING);
    }
    if (!pending) break;
    usleep(1000);
  }
  uint64_t wrong = 0;
  for (unsigned k = 0; k < kSlots; ++k) {
    auto* h = reinterpret_cast<tpacket2_hdr*>(ring + k * kFrameSize);
    if (__atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_WRONG_FORMAT) ++wrong;
  }
  munmap(map, size_t{kBlockSize} * kBlocks);
  close(s);
  out->sent = queued - wrong;
  out->ok = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s IF RATE SECONDS [THREADS]\n", argv[0]);
    return 2;
  }
  const int ifindex = static_cast<int>(if_nametoindex(argv[1]));
  const double rate = std::atof(argv[2]), seconds = std::atof(argv[3]);
  const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
  if (ifindex == 0 || seconds <= 0) {
    std::fprintf(stderr, "nv-flood: %s: no such interface, or no time to send\n", argv[1]);
    return 2;
  }
  std::vector<Result> results(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  const auto t0 = Clock::now();
  for (int i = 0; i < threads; ++i)
    pool.emplace_back(Send, ifindex, static_cast<uint64_t>(i) * 1000003, rate / threads, seconds, &results[i]);
  uint64_t sent = 0;
  bool ok = true;
  for (int i = 0; i < threads; ++i) {
    pool[i].join();
    sent += results[i].sent;
    ok = ok && results[i].ok;
  }
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("sent %llu frames in %.2f s: %.0f frames/s\n", static_cast<unsigned long long>(sent), took,
              static_cast<double>(sent) / took);
  return ok ? 0 : 1;
}
