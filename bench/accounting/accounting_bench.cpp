// SPDX-License-Identifier: GPL-3.0-or-later
// The merge against a plain linear-search merge, one Traffic Matrix pass over
// a full lookup, and netvane-report end to end on a large generated capture.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <streambuf>
#include <vector>

#include "accounting/lookup_tables.h"
#include "accounting/refresh_pass.h"
#include "report/report.h"

namespace {

constexpr uint32_t kRecords = 8192;

uint32_t Ip(uint32_t host) {
  uint8_t b[4] = {10, static_cast<uint8_t>(host >> 16), static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

nv::LogEntry Entry(uint32_t d, uint32_t s, bool ip, bool v6 = false) {
  nv::LogEntry e{};
  e.length = 60 + (d * 7 + s) % 1400;
  uint32_t dip = ip ? Ip(d + 1) : 0, sip = ip ? Ip(s + 1) : 0;
  if (v6) {
    // 2001:db8::<host>
    const uint8_t prefix[4] = {0x20, 0x01, 0x0d, 0xb8};
    std::memcpy(e.dst_ip, prefix, 4);
    std::memcpy(e.src_ip, prefix, 4);
    std::memcpy(e.dst_ip + 12, &dip, 4);
    std::memcpy(e.src_ip + 12, &sip, 4);
    e.family = nv::kFamilyIPv6;
  } else {
    std::memcpy(e.dst_ip, &dip, 4);
    std::memcpy(e.src_ip, &sip, 4);
    e.family = ip ? nv::kFamilyIPv4 : nv::kFamilyNone;
  }
  uint8_t dm[6] = {0x00, 0x1B, 0x21, 0, static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d)};
  uint8_t sm[6] = {0x00, 0x1B, 0x21, 0, static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
  std::memcpy(e.dst_mac, dm, 6);
  std::memcpy(e.src_mac, sm, 6);
  e.flags = nv::kPtIP | nv::kPtTCP | nv::kPtHTTP;
  e.dst_port = 80;
  e.src_port = static_cast<uint16_t>(1024 + s);
  return e;
}

// 8192 distinct pairs among 1000 hosts, then the poll: 8192 entries of known
// pairs (one in eight without IP, matching by MAC pair) and a few new ones
// that a full lookup drops.
// With `ipv6_mix`, every other pair is IPv6 instead.
struct Traffic {
  std::vector<nv::LogEntry> fill;
  std::vector<uint8_t> poll;
  explicit Traffic(bool ipv6_mix = false) {
    for (uint32_t i = 0; fill.size() < kRecords; ++i)
      fill.push_back(Entry(i % 1000, (i / 1000 + i * 31) % 1000, true, ipv6_mix && i % 2 == 1));
    std::mt19937 rng(1);
    std::vector<nv::LogEntry> p;
    for (uint32_t k = 0; k < nv::kMaxLogEntries; ++k) {
      if (k % 64 == 63) {
        p.push_back(Entry(2000 + k, 3000 + k, true, ipv6_mix && k % 128 == 127));  // a new pair: dropped
        continue;
      }
      const nv::LogEntry& known = fill[rng() % kRecords];
      nv::LogEntry e = known;
      if (k % 8 == 0) std::memset(e.dst_ip, 0, sizeof e.dst_ip);  // no IP: matched by MAC pair
      p.push_back(e);
    }
    poll.resize(4 + p.size() * sizeof(nv::LogEntry));
    uint32_t n = static_cast<uint32_t>(p.size());
    std::memcpy(poll.data(), &n, 4);
    std::memcpy(poll.data() + 4, p.data(), p.size() * sizeof(nv::LogEntry));
  }
};
const Traffic& Data() {
  static Traffic t;
  return t;
}
const Traffic& MixData() {
  static Traffic t(true);
  return t;
}

std::vector<uint8_t> Buffer(const std::vector<nv::LogEntry>& v) {
  std::vector<uint8_t> b(4 + v.size() * sizeof(nv::LogEntry));
  uint32_t n = static_cast<uint32_t>(v.size());
  std::memcpy(b.data(), &n, 4);
  std::memcpy(b.data() + 4, v.data(), v.size() * sizeof(nv::LogEntry));
  return b;
}

void FullState(nv::TrafficState& s, const Traffic& data) {
  s.StartTrafficLookup();
  s.AddTrafficUser();
  auto b = Buffer(data.fill);
  s.MergeLogEntries(b.data(), b.size(), 1000);
}

void Merge(benchmark::State& st, const Traffic& data) {
  nv::TrafficState s(kRecords, 512);
  FullState(s, data);
  int32_t stamp = 2000;
  for (auto _ : st) s.MergeLogEntries(data.poll.data(), data.poll.size(), stamp++);
  st.SetItemsProcessed(st.iterations() * nv::kMaxLogEntries);
}
void BM_MergeLogEntries(benchmark::State& st) { Merge(st, Data()); }
BENCHMARK(BM_MergeLogEntries)->Unit(benchmark::kMillisecond);
// Half the pairs IPv6.
void BM_MergeLogEntries_Ipv6Mix(benchmark::State& st) { Merge(st, MixData()); }
BENCHMARK(BM_MergeLogEntries_Ipv6Mix)->Unit(benchmark::kMillisecond);

// The same merge by a linear search from index 0 for every entry.
void BM_MergeLinearSearch(benchmark::State& st) {
  struct Rec {
    uint8_t ips[32];  // dst_ip and src_ip as the entry has them
    uint8_t macs[12];
    uint32_t packets, octets, activity;
    uint16_t flags;
    int32_t first, last;
  };
  std::vector<Rec> recs;
  recs.reserve(kRecords);
  auto merge = [&](const nv::LogEntry& e, int32_t stamp) {
    const bool by_ip = std::memcmp(e.dst_ip, "\0\0\0\0", 4) != 0 && std::memcmp(e.src_ip, "\0\0\0\0", 4) != 0;
    for (Rec& r : recs) {
      if (by_ip ? std::memcmp(r.ips, e.dst_ip, 32) != 0 : std::memcmp(r.macs, e.dst_mac, 12) != 0) continue;
      r.packets += 1;
      r.octets += e.length;
      r.flags |= e.flags;
      if (stamp > r.last) {
        r.last = stamp;
        ++r.activity;
      }
      return;
    }
    if (recs.size() >= kRecords) return;
    Rec r{};
    std::memcpy(r.ips, e.dst_ip, 32);
    std::memcpy(r.macs, e.dst_mac, 12);
    r.packets = 1;
    r.octets = e.length;
    r.flags = e.flags;
    r.activity = 1;
    r.first = r.last = stamp;
    recs.push_back(r);
  };
  for (const nv::LogEntry& e : Data().fill) merge(e, 1000);
  int32_t stamp = 2000;
  for (auto _ : st) {
    const uint8_t* p = Data().poll.data();
    uint32_t n;
    std::memcpy(&n, p, 4);
    for (uint32_t i = 0; i < n; ++i) {
      nv::LogEntry e;
      std::memcpy(&e, p + 4 + i * sizeof e, sizeof e);
      merge(e, stamp);
    }
    ++stamp;
    benchmark::DoNotOptimize(recs.data());
  }
  st.SetItemsProcessed(st.iterations() * nv::kMaxLogEntries);
}
BENCHMARK(BM_MergeLinearSearch)->Unit(benchmark::kMillisecond);

// One one-way Traffic Matrix pass over 8192 records into a table of 8192
// rows; names as plain addresses (no database), as --numeric does.
void BM_MatrixPassOneWay(benchmark::State& st) {
  nv::TrafficState s(kRecords, 512);
  FullState(s, Data());
  nv::DisplayNames names(nullptr, nullptr);
  names.SetNumeric(st.range(0) == 1);
  nv::MatrixTable t;
  nv::MatrixPassOptions o;
  std::atomic<bool> stop{false};
  for (auto _ : st) {
    nv::MatrixRefreshPass(*s.Traffic(), o, nv::kMediumEthernet, names, t, stop);
    benchmark::DoNotOptimize(t.count);
  }
  st.SetItemsProcessed(st.iterations() * kRecords);
  st.SetLabel(st.range(0) == 1 ? "numeric" : "names without databases");
}
BENCHMARK(BM_MatrixPassOneWay)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// netvane-report end to end: read, parse, log, merge every 300 ms, one pass,
// write. The capture is made once by netvane-demo-capture --large.
void BM_ReportEndToEnd(benchmark::State& st) {
  namespace fs = std::filesystem;
  const uint64_t frames = static_cast<uint64_t>(st.range(0));
  static std::string capture;
  static fs::path dir;
  if (capture.empty()) {
    dir = fs::temp_directory_path() / ("nv-report-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "home");
    capture = (dir / "large.pcapng").string();
    std::string cmd = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture --large " +
                      std::to_string(frames) + " -o " + capture + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      st.SkipWithError("netvane-demo-capture --large failed");
      return;
    }
  }
  nv::ReportOptions o;
  o.replay = capture;
  o.home = (dir / "home").string();
  o.table = st.range(1) == 0 ? "matrix" : "host";
  o.numeric = true;
  o.max_lookup = 8192;
  NullBuffer nb;
  std::ostream out(&nb), err(&nb);
  for (auto _ : st) {
    if (nv::RunReport(o, out, err) != nv::kReportOk) st.SkipWithError("report failed");
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(frames));
  st.SetLabel("frames/s, --table " + o.table + " --numeric");
}
BENCHMARK(BM_ReportEndToEnd)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
