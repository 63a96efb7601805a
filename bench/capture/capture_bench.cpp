// SPDX-License-Identifier: GPL-3.0-or-later
// Capture driver throughput: frames parsed, counted and logged per second
// from a capture file of minimum-size frames, side by side with
// `tcpdump -r FILE -w /dev/null` on the same file, in one run.
//
//   bench_capture [--benchmark_filter=...]    (NV_BENCH_FRAMES sets the file's frame count)
//
// The file is written once into the temporary folder; both readers then find
// it in the page cache, so neither pays for the disk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture_driver.h"
#include "capture/frame_parser.h"
#include "capture/stat_counters.h"
#include "capture/traffic_log_ring.h"

namespace {

constexpr int64_t kT0 = 1700000000LL * 1000000;

uint64_t FrameCount() {
  const char* env = std::getenv("NV_BENCH_FRAMES");
  uint64_t n = env ? std::strtoull(env, nullptr, 10) : 0;
  return n ? n : 4000000;
}

// A 60-octet Ethernet II / IPv4 frame: TCP or UDP between a handful of
// stations, ports varying so the classifier sees every kind of case.
void MinimumFrame(uint64_t i, uint8_t f[60]) {
  std::memset(f, 0, 60);
  const uint8_t dst[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(i % 7)};
  const uint8_t src[6] = {0x02, 0, 0, 0, 1, static_cast<uint8_t>(i % 5)};
  std::memcpy(f, dst, 6);
  std::memcpy(f + 6, src, 6);
  f[12] = 0x08;
  bool tcp = i % 3 != 0;
  uint8_t* ip = f + 14;
  ip[0] = 0x45;
  ip[3] = tcp ? 40 : 28;
  ip[8] = 64;
  ip[9] = tcp ? 6 : 17;
  const uint8_t a[4] = {10, 0, 0, static_cast<uint8_t>(1 + i % 7)};
  const uint8_t b[4] = {10, 0, 1, static_cast<uint8_t>(1 + i % 5)};
  std::memcpy(ip + 12, a, 4);
  std::memcpy(ip + 16, b, 4);
  static const uint16_t kPorts[] = {80, 443, 25, 53, 139, 161, 5000, 8080, 21, 123};
  uint16_t sport = static_cast<uint16_t>(32768 + i % 20000);
  uint16_t dport = kPorts[i % 10];
  uint8_t* l4 = ip + 20;
  l4[0] = uint8_t(sport >> 8);
  l4[1] = uint8_t(sport);
  l4[2] = uint8_t(dport >> 8);
  l4[3] = uint8_t(dport);
  if (tcp) {
    l4[12] = 0x50;
    l4[13] = 0x10;
  } else {
    l4[5] = 8;
  }
}

// The IPv6 mix: every other frame IPv6 between the same stations (TCP or
// UDP after a hop-by-hop header on one in four of them); all frames 78
// octets, the smallest that holds IPv6, an option header and TCP.
constexpr uint32_t kMixFrameSize = 78;
void MixFrame(uint64_t i, uint8_t f[kMixFrameSize]) {
  std::memset(f, 0, kMixFrameSize);
  if (i % 2 == 0) {
    MinimumFrame(i / 2, f);
    return;
  }
  const uint8_t dst[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(i % 7)};
  const uint8_t src[6] = {0x02, 0, 0, 0, 1, static_cast<uint8_t>(i % 5)};
  std::memcpy(f, dst, 6);
  std::memcpy(f + 6, src, 6);
  f[12] = 0x86;
  f[13] = 0xDD;
  uint8_t* ip = f + 14;
  const bool tcp = i % 3 != 0, hop = i % 4 == 1;
  const uint8_t l4_proto = tcp ? 6 : 17;
  const uint16_t l4_len = tcp ? 20 : 8;
  ip[0] = 0x60;
  const uint16_t payload = static_cast<uint16_t>(l4_len + (hop ? 8 : 0));
  ip[4] = uint8_t(payload >> 8);
  ip[5] = uint8_t(payload);
  ip[6] = hop ? 0 : l4_proto;
  ip[7] = 64;
  ip[8] = 0x20, ip[9] = 0x01, ip[10] = 0x0d, ip[11] = 0xb8, ip[23] = static_cast<uint8_t>(1 + i % 7);
  ip[24] = 0x20, ip[25] = 0x01, ip[26] = 0x0d, ip[27] = 0xb8, ip[38] = 1, ip[39] = static_cast<uint8_t>(1 + i % 5);
  uint8_t* l4 = ip + 40;
  if (hop) {
    l4[0] = l4_proto;
    l4 += 8;
  }
  static const uint16_t kPorts[] = {80, 443, 25, 53, 139, 161, 5000, 8080, 21, 123};
  uint16_t sport = static_cast<uint16_t>(32768 + i % 20000);
  uint16_t dport = kPorts[i % 10];
  l4[0] = uint8_t(sport >> 8);
  l4[1] = uint8_t(sport);
  l4[2] = uint8_t(dport >> 8);
  l4[3] = uint8_t(dport);
  if (tcp) {
    l4[12] = 0x50;
    l4[13] = 0x10;
  } else {
    l4[5] = 8;
  }
}

// A capture file of `size`-octet frames made by `make`, written once.
template <class Make>
std::string WriteBenchFile(const std::string& stem, uint32_t size, Make make) {
  uint64_t n = FrameCount();
  auto p = std::filesystem::temp_directory_path() / (stem + std::to_string(n) + ".pcap");
  if (std::filesystem::exists(p) && std::filesystem::file_size(p) == 24 + n * (16 + size)) return p.string();
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return std::string();
  const uint32_t hdr[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 262144, 1};
  std::fwrite(hdr, sizeof hdr, 1, f);
  std::vector<uint8_t> rec(16 + size);
  for (uint64_t i = 0; i < n; ++i) {
    int64_t ts = kT0 + static_cast<int64_t>(i);  // one frame per microsecond
    uint32_t h[4] = {static_cast<uint32_t>(ts / 1000000), static_cast<uint32_t>(ts % 1000000), size, size};
    std::memcpy(rec.data(), h, 16);
    make(i, rec.data() + 16);
    std::fwrite(rec.data(), rec.size(), 1, f);
  }
  std::fclose(f);
  return p.string();
}

const std::string& BenchFile() {
  static const std::string path = WriteBenchFile("nv_bench_min_frames_", 60, MinimumFrame);
  return path;
}
const std::string& MixBenchFile() {
  static const std::string path = WriteBenchFile("nv_bench_ipv6_mix_", kMixFrameSize, MixFrame);
  return path;
}

double g_driver_rate = 0;

// Replays the whole file through the driver on this thread: parse, count,
// log, and drain the log into a poll buffer every 8192 µs of capture time.
void DriverReplay(benchmark::State& state, const std::string& path, bool keep_rate) {
  if (path.empty()) {
    state.SkipWithError("cannot write the capture file");
    return;
  }
  std::vector<uint8_t> buf(nv::kLogBufferSize);
  uint64_t frames = 0, logged = 0;
  double seconds = 0;
  for (auto _ : state) {
    nv::DriverHandle h;
    nv::SetReplayFile(h, path, 0, false);
    nv::SetReplayManual(h, true);
    std::string why;
    nv::MediumType medium;
    int promisc = 0;
    if (!nv::OpenDevice(h, &why) || !nv::OpenDriver(h, medium, 0, promisc, path, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    nv::StartLog(h);
    int64_t t = 0;
    nv::ReplayFirstTimestamp(h, &t);
    auto start = std::chrono::steady_clock::now();
    for (bool eof = false; !eof; t += 8192) {
      nv::ReplayAdvance(h, t, &eof);
      nv::PollLog(h, buf.data(), static_cast<uint32_t>(buf.size()));
      uint32_t n;
      std::memcpy(&n, buf.data(), 4);
      logged += n;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    nv::tagStat s;
    nv::GetStatistics(h, &s);
    frames += s.TotalPackets;
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames) / seconds);
  state.counters["logged"] = benchmark::Counter(static_cast<double>(logged), benchmark::Counter::kAvgIterations);
  if (keep_rate) g_driver_rate = static_cast<double>(frames) / seconds;
}
void BM_DriverReplay(benchmark::State& state) { DriverReplay(state, BenchFile(), true); }
BENCHMARK(BM_DriverReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Half the frames IPv6: the walk past the fixed and option headers.
void BM_DriverReplay_Ipv6Mix(benchmark::State& state) { DriverReplay(state, MixBenchFile(), false); }
BENCHMARK(BM_DriverReplay_Ipv6Mix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// tcpdump reading and rewriting the same file, timed from outside.
void BM_Tcpdump(benchmark::State& state) {
  const std::string& path = BenchFile();
  if (std::system("command -v tcpdump >/dev/null 2>&1") != 0) {
    state.SkipWithError("tcpdump is not installed (apt-get install tcpdump)");
    return;
  }
  std::string cmd = "tcpdump -r '" + path + "' -w /dev/null 2>/dev/null";
  double seconds = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
      state.SkipWithError("tcpdump failed");
      return;
    }
    frames += FrameCount();
  }
  double rate = static_cast<double>(frames) / seconds;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = benchmark::Counter(rate);
  if (g_driver_rate > 0) state.counters["driver_to_tcpdump"] = benchmark::Counter(g_driver_rate / rate);
}
BENCHMARK(BM_Tcpdump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The parse and count alone, on frames already in memory.
template <uint32_t kSize>
void ParseAndCount(benchmark::State& state, void (*make)(uint64_t, uint8_t*)) {
  std::vector<uint8_t> frames(4096 * kSize);
  for (uint64_t i = 0; i < 4096; ++i) make(i, frames.data() + i * kSize);
  nv::ParsedFrame pf;
  nv::StatCounters stats;
  nv::TrafficLogRing ring(1 << 16);
  std::vector<nv::LogEntry> out(1 << 16);
  uint64_t n = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 4096; ++i) {
      nv::ParseFrame(nv::kMediumEthernet, frames.data() + i * kSize, kSize, kSize, 0, &pf);
      stats.Count(pf);
      ring.Push(pf.log);
    }
    ring.Drain(out.data(), out.size());
    n += 4096;
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
void BM_ParseAndCount(benchmark::State& state) { ParseAndCount<60>(state, MinimumFrame); }
BENCHMARK(BM_ParseAndCount);
void BM_ParseAndCount_Ipv6Mix(benchmark::State& state) { ParseAndCount<kMixFrameSize>(state, MixFrame); }
BENCHMARK(BM_ParseAndCount_Ipv6Mix);

}  // namespace

BENCHMARK_MAIN();
