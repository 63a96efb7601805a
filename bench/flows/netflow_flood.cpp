// SPDX-License-Identifier: GPL-3.0-or-later
// NetFlow v5 as fast as THREADS senders can push it to ADDRESS:PORT for
// SECONDS: datagrams of 30 records (one packet of 64 octets each, a pair of
// its own per record within a thread's 65,536), 64 datagrams a sendmmsg.
// Prints the records and datagrams sent, for the collector benchmarks.
//
//   nv-netflow-flood ADDRESS PORT SECONDS [THREADS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr int kRecords = 30;
constexpr int kBatch = 64;
constexpr size_t kDatagram = 24 + kRecords * 48;

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

void Send(const sockaddr_in& to, double seconds, int id, std::atomic<uint64_t>* records, std::atomic<uint64_t>* grams) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  std::vector<uint8_t> buf(kBatch * kDatagram, 0);
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    iov[i] = {buf.data() + i * kDatagram, kDatagram};
    std::memset(&msgs[i], 0, sizeof msgs[i]);
    msgs[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
    msgs[i].msg_hdr.msg_namelen = sizeof to;
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  uint32_t seq = 0, pair = 0;
  uint64_t sent_records = 0, sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    const uint32_t uptime =
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start).count()) + 1000;
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    for (int i = 0; i < kBatch; ++i) {
      uint8_t* d = buf.data() + i * kDatagram;
      Put16(d, 5);
      Put16(d + 2, kRecords);
      Put32(d + 4, uptime);
      Put32(d + 8, now);
      Put32(d + 16, seq);
      d[20] = 0, d[21] = uint8_t(id);
      seq += kRecords;
      for (int r = 0; r < kRecords; ++r, ++pair) {
        uint8_t* x = d + 24 + r * 48;
        const uint16_t p = uint16_t(pair);
        const uint8_t src[4] = {10, uint8_t(id), uint8_t(p >> 8), uint8_t(p)};
        const uint8_t dst[4] = {10, 200, uint8_t(id), uint8_t(p & 0x3F)};
        std::memcpy(x, src, 4);
        std::memcpy(x + 4, dst, 4);
        Put32(x + 16, 1);   // dPkts
        Put32(x + 20, 64);  // dOctets
        Put32(x + 24, uptime - 1);
        Put32(x + 28, uptime);
        Put16(x + 32, uint16_t(1024 + (p & 0x3FF)));
        Put16(x + 34, 443);
        x[38] = 6;
      }
    }
    const int n = sendmmsg(fd, msgs.data(), kBatch, 0);
    if (n > 0) {
      sent += static_cast<uint64_t>(n);
      sent_records += static_cast<uint64_t>(n) * kRecords;
      // Unsent datagrams keep their sequence numbers' gap: the next batch
      // restarts after what went out.
      seq -= static_cast<uint32_t>((kBatch - n) * kRecords);
      pair -= static_cast<uint32_t>((kBatch - n) * kRecords);
    }
  }
  close(fd);
  *records += sent_records;
  *grams += sent;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT SECONDS [THREADS]\n", argv[0]);
    return 2;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
    std::fprintf(stderr, "%s: not an IPv4 address: %s\n", argv[0], argv[1]);
    return 2;
  }
  const double seconds = std::atof(argv[3]);
  const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  std::atomic<uint64_t> records{0}, grams{0};
  std::vector<std::thread> t;
  for (int i = 0; i < threads; ++i) t.emplace_back(Send, std::cref(to), seconds, i + 1, &records, &grams);
  for (auto& x : t) x.join();
  std::printf("sent %llu records in %llu datagrams in %.1f s\n", static_cast<unsigned long long>(records.load()),
              static_cast<unsigned long long>(grams.load()), seconds);
  return 0;
}
