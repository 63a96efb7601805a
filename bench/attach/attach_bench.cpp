// SPDX-License-Identifier: GPL-3.0-or-later
// The attach stream: bytes a frame costs on it, the rates of writing and
// reading it, and a probe's hub feeding a desktop's driver through the
// probe's relay (no ssh: the stream's own cost on this machine), counting
// what the desktop got against what the hub was handed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "capture/capture_driver.h"
#include "capture/remote/attach_hub.h"
#include "capture/remote/attach_stream.h"

namespace nv {
namespace {

std::vector<LogEntry> Entries(size_t n) {
  std::vector<LogEntry> e(n);
  std::memset(e.data(), 0, n * sizeof(LogEntry));
  for (size_t i = 0; i < n; ++i) {
    e[i].length = 60;
    e[i].family = kFamilyIPv4;
    e[i].src_ip[3] = static_cast<uint8_t>(i);
    e[i].dst_ip[3] = static_cast<uint8_t>(i >> 8);
    e[i].flags = kPtIP | kPtUDP;
  }
  return e;
}

// One second of a probe at `rate` frames/s: its polls (one every 300 ms,
// as the probe polls) and one statistics record.
void BM_StreamBytesPerFrame(benchmark::State& state) {
  const size_t rate = static_cast<size_t>(state.range(0));
  const size_t per_poll = rate * 3 / 10;
  const auto e = Entries(std::min(per_poll, kMaxLogEntries));
  std::string out;
  uint64_t frames = 0;
  for (auto _ : state) {
    out.clear();
    uint64_t first = 0;
    for (int poll = 0; poll < 3; ++poll)
      for (size_t left = per_poll; left > 0;) {
        const size_t k = std::min(left, e.size());
        attach::PutLog(&out, first, 1700000000, e.data(), k);
        first += k;
        left -= k;
      }
    attach::PutStat(&out, first, tagStat{});
    attach::PutDropped(&out, 0, 0);  // the keep-alive
    frames += first;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes/frame"] = static_cast<double>(out.size()) / static_cast<double>(3 * per_poll);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamBytesPerFrame)->Arg(1000)->Arg(100000)->Arg(500000);

void BM_DecodeLogBatches(benchmark::State& state) {
  const auto e = Entries(kMaxLogEntries);
  std::string bytes;
  attach::PutGreeting(&bytes, attach::Role::kProbe);
  for (int i = 0; i < 16; ++i) attach::PutLog(&bytes, i * kMaxLogEntries, 1, e.data(), e.size());
  uint64_t frames = 0;
  for (auto _ : state) {
    attach::Decoder d(attach::Role::kProbe);
    // In the pieces a pipe hands over.
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      d.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, std::min<size_t>(65536, bytes.size() - at));
      attach::Record r;
      while (d.Next(&r) == attach::Decoder::Result::kRecord) frames += attach::ReadLog(r).count;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeLogBatches);

// The hub handed 8192 entries at a time, with at most ARG polls in flight
// (0: as fast as the hub takes them, which is far faster than any link);
// the desktop's driver drains its log as the program does. Counted: what
// the desktop got of what the hub was handed (the rest its queue dropped).
void BM_HubToDesktopThroughTheRelay(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nv-attach-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string sock = (dir / "a.sock").string();
  AttachHub hub;
  AttachHubOptions opt;
  opt.socket_path = sock;
  std::string why;
  if (!hub.Start(opt, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  setenv("NETVANE_SSH", (std::string(NV_BINARY_DIR) + "/tests/capture/attach_relay_tool '" + sock + "'").c_str(), 1);
  DriverHandle h;
  SetProbeAdapter(h, "ssh://bench");
  MediumType m = kMediumEthernet;
  int promisc = 1;
  if (!OpenDevice(h, &why) || (GetAdapterList(h), !StartLog(h)) || !OpenDriver(h, m, 0, promisc, "ssh://bench", &why)) {
    state.SkipWithError(("cannot bind the probe: " + why).c_str());
    return;
  }
  const auto e = Entries(kMaxLogEntries);
  std::vector<uint8_t> buf(kLogBufferSize);
  uint64_t handed = 0, got = 0;
  auto drain = [&] {
    for (;;) {
      int32_t stamp;
      PollLogStamped(h, buf.data(), static_cast<uint32_t>(buf.size()), &stamp);
      uint32_t n;
      std::memcpy(&n, buf.data(), 4);
      if (!n) return;
      got += n;
    }
  };
  const uint64_t in_flight = static_cast<uint64_t>(state.range(0)) * kMaxLogEntries;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      hub.OnLog(1700000000, e.data(), e.size());
      handed += e.size();
      // At most `in_flight` entries between the hub and the desktop (0: the
      // hub is never waited for, and the desktop's queue drops what it must).
      drain();
      while (in_flight && handed - got - GetProbeLinkStatus(h).dropped > in_flight) drain();
    }
  }
  // What is still on its way comes in before the count is taken.
  for (int i = 0; i < 5000 && got + GetProbeLinkStatus(h).dropped < handed; ++i) {
    drain();
    usleep(1000);
  }
  const ProbeLinkStatus ps = GetProbeLinkStatus(h);
  state.counters["handed/s"] = benchmark::Counter(static_cast<double>(handed), benchmark::Counter::kIsRate);
  state.counters["got/s"] = benchmark::Counter(static_cast<double>(got), benchmark::Counter::kIsRate);
  state.counters["got/handed"] = static_cast<double>(got) / static_cast<double>(handed);
  state.counters["dropped"] = static_cast<double>(ps.dropped);
  CloseDevice(h);
  hub.Stop();
  fs::remove_all(dir);
}
BENCHMARK(BM_HubToDesktopThroughTheRelay)->Arg(4)->Arg(16)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
}  // namespace nv
BENCHMARK_MAIN();
