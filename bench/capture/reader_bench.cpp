// SPDX-License-Identifier: GPL-3.0-or-later
// The replay reader alone: frames per second out of a classic pcap and a
// pcapng file of the same minimum frames, through the built-in readers and
// through libpcap's, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/replay_reader.h"

namespace {

uint64_t ReaderFrames() {
  const char* env = std::getenv("NV_BENCH_FRAMES");
  uint64_t n = env ? std::strtoull(env, nullptr, 10) : 0;
  return n ? n : 4000000;
}

void Frame(uint64_t i, uint8_t* f) {
  std::memset(f, 0, 60);
  f[5] = uint8_t(i % 7), f[11] = uint8_t(i % 5), f[12] = 0x08, f[14] = 0x45, f[23] = 6;
}

std::string ReaderFile(bool ng) {
  const uint64_t n = ReaderFrames();
  auto p = std::filesystem::temp_directory_path() /
           ("nv_bench_reader_" + std::to_string(n) + (ng ? ".pcapng" : ".pcap"));
  const uint64_t size = ng ? 28 + 20 + n * 92 : 24 + n * 76;
  if (std::filesystem::exists(p) && std::filesystem::file_size(p) == size) return p.string();
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return std::string();
  const uint64_t t0 = 1700000000ull * 1000000;
  if (ng) {
    const uint32_t shb[7] = {0x0A0D0D0A, 28, 0x1A2B3C4D, 1, 0xFFFFFFFF, 0xFFFFFFFF, 28};
    const uint32_t idb[5] = {1, 20, 1, 262144, 20};
    std::fwrite(shb, sizeof shb, 1, f);
    std::fwrite(idb, sizeof idb, 1, f);
  } else {
    const uint32_t hdr[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 262144, 1};
    std::fwrite(hdr, sizeof hdr, 1, f);
  }
  std::vector<uint8_t> rec(ng ? 92 : 76);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t ts = t0 + i;
    if (ng) {
      const uint32_t h[7] = {6, 92, 0, uint32_t(ts >> 32), uint32_t(ts), 60, 60};
      std::memcpy(rec.data(), h, 28);
      Frame(i, rec.data() + 28);
      const uint32_t tail = 92;
      std::memcpy(rec.data() + 88, &tail, 4);
    } else {
      const uint32_t h[4] = {uint32_t(ts / 1000000), uint32_t(ts % 1000000), 60, 60};
      std::memcpy(rec.data(), h, 16);
      Frame(i, rec.data() + 16);
    }
    std::fwrite(rec.data(), rec.size(), 1, f);
  }
  std::fclose(f);
  return p.string();
}

// state.range(0): 1 pcapng; range(1): 1 libpcap's reader.
void BM_ReplayReader(benchmark::State& state) {
  const bool ng = state.range(0) != 0, libpcap = state.range(1) != 0;
  const std::string path = ReaderFile(ng);
  uint64_t frames = 0, bytes = 0;
  for (auto _ : state) {
    nv::ReplayReader::UseLibpcapOnly(libpcap);
    nv::ReplayReader r;
    std::string why;
    const bool ok = r.Open(path, false, &why);
    nv::ReplayReader::UseLibpcapOnly(false);
    if (!ok) {
      state.SkipWithError(why.c_str());
      return;
    }
    nv::ReplayFrame f;
    while (r.Next(&f)) {
      bytes += f.data[5];
      ++frames;
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.SetLabel(std::string(ng ? "pcapng" : "pcap") + (libpcap ? " via libpcap" : " built-in"));
}
BENCHMARK(BM_ReplayReader)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
