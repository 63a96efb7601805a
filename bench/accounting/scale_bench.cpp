// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report on one TCP transfer of 4,542,000,000 octets (3,000,000
// frames of 1514 octets, made by netvane-demo-capture --transfer): the
// Traffic Matrix row, the sender's Host row and the console's Total must
// all read 4542000000. The capture is written once (its time is reported
// as gen_s) and removed at the end.
//
// The lookups and passes at 8192 and at 1,048,576 entries, side by side:
// time per entry of a merge (known pairs, and filling from empty) and of one
// Traffic Matrix and one Host pass, with the memory each holds per entry
// (tables measured from the allocator, mallinfo2; the lookup as it
// reckons its records and indexes).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "accounting/lookup_tables.h"
#include "accounting/refresh_pass.h"
#include "report/report.h"

namespace {

// Bytes the allocator has handed out, heap and mapped blocks together.
size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void Put24(uint8_t* out, uint8_t first, uint32_t v) {
  out[0] = first;
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// Station h: IP 10.h (24 bits) and a MAC that carries h too.
nv::LogEntry PairEntry(uint32_t d, uint32_t s) {
  nv::LogEntry e{};
  e.length = 60 + (d * 7 + s) % 1400;
  Put24(e.dst_ip, 10, d);
  Put24(e.src_ip, 10, s);
  const uint8_t dm[6] = {0x02, 0x1B, 0x21, static_cast<uint8_t>(d >> 16), static_cast<uint8_t>(d >> 8),
                         static_cast<uint8_t>(d)};
  const uint8_t sm[6] = {0x02, 0x1B, 0x21, static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8),
                         static_cast<uint8_t>(s)};
  std::memcpy(e.dst_mac, dm, 6);
  std::memcpy(e.src_mac, sm, 6);
  e.flags = nv::kPtIP | nv::kPtTCP | nv::kPtHTTP;
  e.dst_port = 80;
  e.src_port = static_cast<uint16_t>(1024 + s % 60000);
  return e;
}

// n distinct pairs among n / 2 stations (each station two pairs as sender),
// so a full Host table (capacity n / 2) holds every station.
std::vector<nv::LogEntry> Pairs(uint32_t n) {
  const uint32_t hosts = n / 2;
  std::vector<nv::LogEntry> v;
  v.reserve(n);
  for (uint32_t i = 0; i < n; ++i) v.push_back(PairEntry(i % hosts, (i + 1 + i / hosts) % hosts));
  return v;
}

// Poll buffers of at most 8192 entries, as the driver delivers them.
std::vector<std::vector<uint8_t>> Polls(const std::vector<nv::LogEntry>& v) {
  std::vector<std::vector<uint8_t>> polls;
  for (size_t at = 0; at < v.size(); at += nv::kMaxLogEntries) {
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(nv::kMaxLogEntries, v.size() - at));
    std::vector<uint8_t> b(4 + k * sizeof(nv::LogEntry));
    std::memcpy(b.data(), &k, 4);
    std::memcpy(b.data() + 4, v.data() + at, k * sizeof(nv::LogEntry));
    polls.push_back(std::move(b));
  }
  return polls;
}

struct Filled {
  std::unique_ptr<nv::TrafficState> state;
  size_t lookup_bytes = 0;
  std::vector<nv::LogEntry> pairs;
};

Filled MakeFilled(uint32_t n) {
  Filled f;
  f.pairs = Pairs(n);
  f.state = std::make_unique<nv::TrafficState>(n, 512);
  f.state->StartTrafficLookup();
  f.state->AddTrafficUser();
  for (const auto& b : Polls(f.pairs)) f.state->MergeLogEntries(b.data(), b.size(), 1000);
  // Records and indexes as the lookup reckons them (its records are mapped
  // memory, not the allocator's).
  f.lookup_bytes = f.state->Traffic()->Bytes();
  return f;
}

void Report(benchmark::State& st, uint32_t n, size_t bytes) {
  st.counters["entries"] = n;
  st.counters["bytes/entry"] = static_cast<double>(bytes) / n;
  st.counters["time/entry"] = benchmark::Counter(static_cast<double>(st.iterations()) * n,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One poll of 8192 entries of known pairs, picked at random over the whole
// lookup (the cache sees the lookup's full size).
void BM_MergeKnownPairs(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  Filled f = MakeFilled(n);
  if (f.state->Traffic()->Count() != n) st.SkipWithError("the lookup did not fill");
  std::mt19937 rng(1);
  std::vector<nv::LogEntry> known;
  for (uint32_t k = 0; k < nv::kMaxLogEntries; ++k) known.push_back(f.pairs[rng() % n]);
  const auto poll = Polls(known).front();
  int32_t stamp = 2000;
  for (auto _ : st) f.state->MergeLogEntries(poll.data(), poll.size(), stamp++);
  st.counters["bytes/entry"] = static_cast<double>(f.lookup_bytes) / n;
  st.counters["time/entry"] = benchmark::Counter(static_cast<double>(st.iterations()) * nv::kMaxLogEntries,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergeKnownPairs)->Arg(8192)->Arg(1048576)->Unit(benchmark::kMicrosecond);

// From an empty lookup to n pairs: n new records, each an index miss and two inserts.
void BM_MergeFillFromEmpty(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  nv::TrafficState s(n, 512);
  s.StartTrafficLookup();
  s.AddTrafficUser();
  const auto polls = Polls(Pairs(n));
  for (auto _ : st) {
    st.PauseTiming();
    s.ResetLookups();
    st.ResumeTiming();
    for (const auto& b : polls) s.MergeLogEntries(b.data(), b.size(), 1000);
  }
  if (s.Traffic()->Count() != n) st.SkipWithError("the lookup did not fill");
  Report(st, n, s.Traffic()->Bytes());
}
BENCHMARK(BM_MergeFillFromEmpty)->Arg(8192)->Arg(1048576)->Unit(benchmark::kMillisecond);

// One pass over a full lookup into a table of the window's capacity; names
// as plain addresses. bytes/entry: the table (rows and its index) per row.
template <class Table, class Options, class PassFn>
void PassBench(benchmark::State& st, Options o, PassFn pass) {
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  Filled f = MakeFilled(n);
  nv::DisplayNames names(nullptr, nullptr);
  names.SetNumeric(true);
  std::atomic<bool> stop{false};
  // The table grows with its rows: measured after a first pass.
  const size_t before = HeapInUse();
  Table t;
  pass(*f.state->Traffic(), o, names, t, stop);
  const size_t table_bytes = HeapInUse() - before;
  for (auto _ : st) {
    pass(*f.state->Traffic(), o, names, t, stop);
    benchmark::DoNotOptimize(t.count);
  }
  st.counters["rows"] = t.count;
  st.counters["lookup bytes/entry"] = static_cast<double>(f.lookup_bytes) / n;
  st.counters["table bytes/row"] = static_cast<double>(table_bytes) / std::max<uint32_t>(t.count, 1);
  st.counters["time/entry"] = benchmark::Counter(static_cast<double>(st.iterations()) * n,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MatrixPassScale(benchmark::State& st) {
  nv::MatrixPassOptions o;  // one-way, sorted by octets
  PassBench<nv::MatrixTable>(st, o,
                             [](const nv::TrafficLookup& l, const nv::MatrixPassOptions& o, nv::DisplayNames& names,
                                nv::MatrixTable& t, const std::atomic<bool>& stop) {
                               nv::MatrixRefreshPass(l, o, nv::kMediumEthernet, names, t, stop);
                             });
}
BENCHMARK(BM_MatrixPassScale)->Arg(8192)->Arg(1048576)->Unit(benchmark::kMillisecond);

void BM_HostPassScale(benchmark::State& st) {
  nv::HostPassOptions o;  // sorted by octets out
  PassBench<nv::HostTable>(st, o,
                           [](const nv::TrafficLookup& l, const nv::HostPassOptions& o, nv::DisplayNames& names,
                              nv::HostTable& t, const std::atomic<bool>& stop) {
                             nv::HostRefreshPass(l, o, nv::kMediumEthernet, names, t, stop);
                           });
}
BENCHMARK(BM_HostPassScale)->Arg(8192)->Arg(1048576)->Unit(benchmark::kMillisecond);

// The octets column of the first data row whose first cell is `key`
// (matrix: the source; host: the address; console: the tab), or "".
std::string Field(const std::string& tsv, const std::string& key, const std::string& second, size_t col) {
  std::istringstream in(tsv);
  std::string line;
  std::getline(in, line);  // header row
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, '\t');) f.push_back(x);
    if (f.size() > col && f[0] == key && (second.empty() || f[1] == second)) return f[col];
  }
  return std::string();
}

void BM_ReportBulkTransfer(benchmark::State& st) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nv-transfer-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  const std::string capture = (dir / "transfer.pcap").string();
  const auto g0 = std::chrono::steady_clock::now();
  const std::string cmd = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture --transfer 3000000 -o " +
                          capture + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    st.SkipWithError("netvane-demo-capture --transfer failed");
    fs::remove_all(dir);
    return;
  }
  const double gen_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();
  struct View {
    const char* table;
    const char* key;
    const char* second;
    size_t col;
  };
  const View views[] = {{"matrix", "10.9.0.1", "", 3}, {"host", "10.9.0.1", "", 7}, {"console", "Packets", "Total", 4}};
  std::string figures[3];
  for (auto _ : st) {
    for (int v = 0; v < 3; ++v) {
      nv::ReportOptions o;
      o.replay = capture;
      o.home = (dir / "home").string();
      o.table = views[v].table;
      o.numeric = true;
      std::ostringstream out, err;
      if (nv::RunReport(o, out, err) != nv::kReportOk) {
        st.SkipWithError(("report failed: " + err.str()).c_str());
        break;
      }
      figures[v] = Field(out.str(), views[v].key, views[v].second, views[v].col);
    }
  }
  fs::remove_all(dir);
  for (int v = 0; v < 3; ++v) {
    st.counters[std::string(views[v].table) + "_octets"] = std::strtod(figures[v].c_str(), nullptr);
    if (figures[v] != "4542000000")
      st.SkipWithError((std::string(views[v].table) + " shows " + figures[v] + ", not 4542000000").c_str());
  }
  st.counters["gen_s"] = gen_s;
  st.counters["frames/s"] = benchmark::Counter(3.0 * 3000000 * static_cast<double>(st.iterations()),
                                               benchmark::Counter::kIsRate);
  st.SetLabel("matrix, host and console reports of one 4.54 GB transfer");
}
BENCHMARK(BM_ReportBulkTransfer)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
