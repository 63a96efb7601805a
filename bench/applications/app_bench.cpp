// SPDX-License-Identifier: GPL-3.0-or-later
// The application table's cost: frames per second of a replay's parsing
// alone (applications off) and of parsing plus the table (on), on the demo
// capture and on a file of minimum frames nearly one flow each
// (netvane-demo-capture --large N, N from NV_BENCH_FRAMES, default 1000000);
// the ratio on/off is the figure. The frames are read into memory first, so
// neither pays for the disk. Also the heap a flow holds, undecided (nDPI's
// state still with it) and decided, and the peak of 1 M flows in one table.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <pcap/pcap.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "applications/app_flows.h"
#include "capture/capture_driver.h"
#include "capture/frame_parser.h"

namespace {

struct Frame {
  std::vector<uint8_t> bytes;
  uint32_t wirelen;
  int64_t ts;
};

std::vector<Frame> Load(const std::string& path) {
  std::vector<Frame> out;
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(path.c_str(), err);
  if (!p) return out;
  pcap_pkthdr* h;
  const u_char* d;
  while (pcap_next_ex(p, &h, &d) == 1)
    out.push_back({std::vector<uint8_t>(d, d + h->caplen), h->len,
                   int64_t(h->ts.tv_sec) * 1000000 + h->ts.tv_usec});
  pcap_close(p);
  return out;
}

// The capture file, written once per run of the benchmarks (removed at exit).
const std::string& Path(bool large) {
  static std::string paths[2];
  std::string& path = paths[large];
  if (path.empty()) {
    const char* env = std::getenv("NV_BENCH_FRAMES");
    const std::string n = env && *env ? env : "1000000";
    const std::string p = (std::filesystem::temp_directory_path() /
                           (std::string("nv_app_bench_") + std::to_string(getpid()) + (large ? "_large_" + n : "_demo") +
                            ".pcapng")).string();
    const std::string tool = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";
    const std::string cmd = tool + (large ? " --large " + n : std::string(" --seed 1")) + " -o " + p + " >/dev/null";
    if (std::system(cmd.c_str()) == 0) {
      path = p;
      std::atexit([] {
        for (const std::string& q : paths)
          if (!q.empty()) std::filesystem::remove(q);
      });
    }
  }
  return path;
}

const std::vector<Frame>& File(bool large) {
  static std::vector<Frame> demo, minimum;
  std::vector<Frame>& f = large ? minimum : demo;
  if (f.empty() && !Path(large).empty()) f = Load(Path(large));
  return f;
}

void Replay(benchmark::State& state, bool large, bool apps) {
  const std::vector<Frame>& frames = File(large);
  if (frames.empty()) {
    state.SkipWithError("no capture file");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<nv::apps::AppFlowTable> table;
    if (apps) {
      state.PauseTiming();  // nDPI's set-up is once per run of the program
      table = std::make_unique<nv::apps::AppFlowTable>();
      state.ResumeTiming();
    }
    for (const Frame& f : frames) {
      nv::ParsedFrame p;
      nv::ParseFrame(nv::kMediumEthernet, f.bytes.data(), uint32_t(f.bytes.size()), f.wirelen, f.ts, &p);
      if (table) table->OnFrame(p.view);
      benchmark::DoNotOptimize(p.view.ip_proto);
    }
    if (table) {
      benchmark::DoNotOptimize(table->Rows().size());
      state.PauseTiming();
      table.reset();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames.size()));
}

void BM_DemoAppsOff(benchmark::State& s) { Replay(s, false, false); }
void BM_DemoAppsOn(benchmark::State& s) { Replay(s, false, true); }
void BM_MinimumFramesAppsOff(benchmark::State& s) { Replay(s, true, false); }
void BM_MinimumFramesAppsOn(benchmark::State& s) { Replay(s, true, true); }
BENCHMARK(BM_DemoAppsOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoAppsOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimumFramesAppsOff)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MinimumFramesAppsOn)->Unit(benchmark::kMillisecond)->Iterations(3);

// The table's own cost a frame, nDPI's left out: the demo capture fed once
// so that its flows are known and nearly all decided, then fed again as
// the timing, frames parsed beforehand: what remains is the way in
// (locking), the key, its hash, the index probe and the counting.
void BM_KnownFlowFrames(benchmark::State& state) {
  const std::vector<Frame>& frames = File(false);
  if (frames.empty()) {
    state.SkipWithError("no capture file");
    return;
  }
  std::vector<nv::ParsedFrame> parsed(frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    nv::ParseFrame(nv::kMediumEthernet, frames[i].bytes.data(), uint32_t(frames[i].bytes.size()), frames[i].wirelen,
                   frames[i].ts, &parsed[i]);
  nv::apps::AppFlowTable table;
  for (const nv::ParsedFrame& p : parsed) table.OnFrame(p.view);
  for (auto _ : state)
    for (const nv::ParsedFrame& p : parsed) table.OnFrame(p.view);
  benchmark::DoNotOptimize(table.Rows().size());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(parsed.size()));
}
BENCHMARK(BM_KnownFlowFrames)->Unit(benchmark::kMillisecond);

// The replay as the program makes it: the capture driver reads the file,
// parses, counts and logs every frame (the log drained every 8192 us of
// capture time), with the application table attached as its consumer (on)
// or not (off). nDPI's set-up is outside the timing.
void DriverReplay(benchmark::State& state, bool large, bool apps) {
  const std::string& path = Path(large);
  if (path.empty()) {
    state.SkipWithError("no capture file");
    return;
  }
  std::vector<uint8_t> buf(nv::kLogBufferSize);
  uint64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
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
    std::shared_ptr<nv::apps::AppFlowTable> table;
    if (apps) {
      table = std::make_shared<nv::apps::AppFlowTable>();
      nv::StartConsumer(h, nv::apps::MakeAppFlowSink(table));
    }
    nv::StartLog(h);
    int64_t t = 0;
    nv::ReplayFirstTimestamp(h, &t);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    for (bool eof = false; !eof; t += 8192) {
      nv::ReplayAdvance(h, t, &eof);
      nv::PollLog(h, buf.data(), static_cast<uint32_t>(buf.size()));
    }
    if (table) benchmark::DoNotOptimize(table->Rows().size());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    nv::tagStat s;
    nv::GetStatistics(h, &s);
    frames += s.TotalPackets;
    if (apps) nv::StopConsumer(h);
    nv::CloseDriver(h);
    nv::CloseDevice(h);
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames) / seconds);
}
void BM_DemoDriverReplayAppsOff(benchmark::State& s) { DriverReplay(s, false, false); }
void BM_DemoDriverReplayAppsOn(benchmark::State& s) { DriverReplay(s, false, true); }
void BM_MinimumFramesDriverReplayAppsOff(benchmark::State& s) { DriverReplay(s, true, false); }
void BM_MinimumFramesDriverReplayAppsOn(benchmark::State& s) { DriverReplay(s, true, true); }
BENCHMARK(BM_DemoDriverReplayAppsOff)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DemoDriverReplayAppsOn)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MinimumFramesDriverReplayAppsOff)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MinimumFramesDriverReplayAppsOn)->Unit(benchmark::kMillisecond)->Iterations(3);

// A TCP SYN of flow i (distinct 5-tuples), 60 octets.
void Syn(uint64_t i, uint8_t f[60]) {
  std::memset(f, 0, 60);
  f[0] = 2, f[6] = 2, f[11] = 1, f[12] = 0x08;
  uint8_t* ip = f + 14;
  ip[0] = 0x45, ip[3] = 40, ip[8] = 64, ip[9] = 6;
  ip[12] = 10, ip[13] = uint8_t(i >> 16), ip[14] = uint8_t(i >> 8), ip[15] = uint8_t(i);
  ip[16] = 198, ip[17] = 51, ip[18] = 100, ip[19] = 1;
  uint8_t* t = ip + 20;
  t[0] = 0xC0, t[1] = uint8_t(i % 200), t[2] = 0x01, t[3] = 0xBB;
  t[12] = 0x50, t[13] = 0x02;
}

// In use from the heap, large blocks (mmap) included.
size_t Heap() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// `flows` SYNs into one table of that many flows: heap per flow, undecided
// (each still holds nDPI's flow state) and, after EndAll, none left.
void FlowMemory(benchmark::State& state) {
  const uint64_t flows = uint64_t(state.range(0));
  double per_flow = 0, peak_mb = 0, after_mb = 0, setup_mb = 0;
  for (auto _ : state) {
    const size_t empty = Heap();
    auto table = std::make_unique<nv::apps::AppFlowTable>(flows);
    const size_t before = Heap();
    setup_mb = double(before - empty) / 1048576.0;
    uint8_t f[60];
    for (uint64_t i = 0; i < flows; ++i) {
      Syn(i, f);
      nv::ParsedFrame p;
      nv::ParseFrame(nv::kMediumEthernet, f, 60, 60, 1700000000ll * 1000000 + int64_t(i), &p);
      table->OnFrame(p.view);
    }
    const size_t peak = Heap();
    per_flow = double(peak - before) / double(flows);
    peak_mb = double(peak - empty) / 1048576.0;
    table->EndAll();
    after_mb = double(Heap() - empty) / 1048576.0;
  }
  // The table's own heap, nDPI's set-up included (the frames the other
  // benchmarks read into memory are not).
  state.counters["ndpi_setup_MB"] = setup_mb;
  state.counters["bytes_per_flow"] = per_flow;
  state.counters["heap_peak_MB"] = peak_mb;
  state.counters["heap_after_end_MB"] = after_mb;
}
BENCHMARK(FlowMemory)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
