// SPDX-License-Identifier: GPL-3.0-or-later
// The growing traffic lookup against the fixed arrays it replaced
// (fixed_lookup.h), at 8 K, 1 M and 4 M pairs: the merge rate of known pairs
// picked at random over the whole lookup (8,192 an iteration, as one poll),
// the time to fill from empty, and the memory each holds per pair, as it
// reckons it (bytes/entry) and as the process's resident memory grew while
// it filled (rss/entry).
//
// The office hour (tests/report/office_hour.h: 2,050 hosts, 14,055
// conversations, 3,000,000 frames) read by netvane-report with a new home's
// settings: frames/s and the peak resident memory of the report process.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accounting/lookup_tables.h"
#include "fixed_lookup.h"
#include "tests/report/office_hour.h"

namespace {

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void Put24(uint8_t* out, uint8_t first, uint32_t v) {
  out[0] = first;
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// n distinct IPv4 pairs among n / 2 stations.
std::vector<nv::LogEntry> Pairs(uint32_t n) {
  const uint32_t hosts = n / 2;
  std::vector<nv::LogEntry> v;
  v.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t d = i % hosts, s = (i + 1 + i / hosts) % hosts;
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
    e.family = nv::kFamilyIPv4;
    e.flags = nv::kPtIP | nv::kPtTCP;
    v.push_back(e);
  }
  return v;
}

const std::vector<nv::LogEntry>& PairsOf(uint32_t n) {
  static std::vector<std::pair<uint32_t, std::vector<nv::LogEntry>>> cache;
  for (auto& c : cache)
    if (c.first == n) return c.second;
  cache.emplace_back(n, Pairs(n));
  return cache.back().second;
}

std::vector<nv::LogEntry> KnownPoll(const std::vector<nv::LogEntry>& pairs) {
  std::mt19937 rng(1);
  std::vector<nv::LogEntry> poll;
  for (uint32_t k = 0; k < nv::kMaxLogEntries; ++k) poll.push_back(pairs[rng() % pairs.size()]);
  return poll;
}

// The growing lookup starts at the default 1,024 records and grows within
// a budget large enough for every pair; the fixed one is made for them all.
struct Growing {
  std::shared_ptr<nv::LookupBudget> budget = std::make_shared<nv::LookupBudget>(uint64_t{8} << 30);
  nv::TrafficLookup lookup{1024, budget};
  explicit Growing(uint32_t) {}
  size_t Bytes() const { return lookup.Bytes(); }
};
struct Fixed {
  nvbench::fixed::TrafficLookup lookup;
  explicit Fixed(uint32_t n) : lookup(n) {}
  size_t Bytes() const { return lookup.Bytes(); }
};

template <class L>
void MergeKnown(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  const auto& pairs = PairsOf(n);
  const size_t before = ResidentBytes();
  auto l = std::make_unique<L>(n);
  for (const nv::LogEntry& e : pairs) l->lookup.Merge(e, 1000);
  const size_t rss = ResidentBytes() - before;
  if (l->lookup.Count() != n) st.SkipWithError("the lookup did not take every pair");
  const std::vector<nv::LogEntry> poll = KnownPoll(pairs);
  int32_t stamp = 2000;
  for (auto _ : st) {
    for (const nv::LogEntry& e : poll) l->lookup.Merge(e, stamp);
    ++stamp;
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(poll.size()));
  st.counters["bytes/entry"] = static_cast<double>(l->Bytes()) / n;
  st.counters["rss/entry"] = static_cast<double>(rss) / n;
}
// Half the pairs IPv6 (2001:db8::/96 with the IPv4 pair's hosts).
template <class L>
void MergeKnownMix(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  std::vector<nv::LogEntry> pairs = PairsOf(n);
  for (size_t i = 1; i < pairs.size(); i += 2) {
    nv::LogEntry& e = pairs[i];
    uint8_t d[4], s4[4];
    std::memcpy(d, e.dst_ip, 4);
    std::memcpy(s4, e.src_ip, 4);
    std::memset(e.dst_ip, 0, 32);
    const uint8_t prefix[4] = {0x20, 0x01, 0x0d, 0xb8};
    std::memcpy(e.dst_ip, prefix, 4);
    std::memcpy(e.src_ip, prefix, 4);
    std::memcpy(e.dst_ip + 12, d, 4);
    std::memcpy(e.src_ip + 12, s4, 4);
    e.family = nv::kFamilyIPv6;
  }
  auto l = std::make_unique<L>(n);
  for (const nv::LogEntry& e : pairs) l->lookup.Merge(e, 1000);
  if (l->lookup.Count() != n) st.SkipWithError("the lookup did not take every pair");
  const std::vector<nv::LogEntry> poll = KnownPoll(pairs);
  int32_t stamp = 2000;
  for (auto _ : st) {
    for (const nv::LogEntry& e : poll) l->lookup.Merge(e, stamp);
    ++stamp;
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(poll.size()));
}
void BM_MergeKnownIpv6Mix_Growing(benchmark::State& st) { MergeKnownMix<Growing>(st); }
void BM_MergeKnownIpv6Mix_Fixed(benchmark::State& st) { MergeKnownMix<Fixed>(st); }
BENCHMARK(BM_MergeKnownIpv6Mix_Growing)->Arg(8192)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeKnownIpv6Mix_Fixed)->Arg(8192)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_MergeKnown_Growing(benchmark::State& st) { MergeKnown<Growing>(st); }
void BM_MergeKnown_Fixed(benchmark::State& st) { MergeKnown<Fixed>(st); }
BENCHMARK(BM_MergeKnown_Growing)->Arg(8192)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeKnown_Fixed)->Arg(8192)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

// From nothing to n pairs: every one a new record (the growing lookup's
// chunks and index rebuilds included).
template <class L>
void Fill(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(0));
  const auto& pairs = PairsOf(n);
  for (auto _ : st) {
    // Making the lookup is timed too: the fixed arrays take their memory
    // (and its page faults) there, the growing lookup as records arrive.
    auto l = std::make_unique<L>(n);
    for (const nv::LogEntry& e : pairs) l->lookup.Merge(e, 1000);
    benchmark::DoNotOptimize(l->lookup.Count());
    st.PauseTiming();
    l.reset();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(n));
}
void BM_Fill_Growing(benchmark::State& st) { Fill<Growing>(st); }
void BM_Fill_Fixed(benchmark::State& st) { Fill<Fixed>(st); }
BENCHMARK(BM_Fill_Growing)->Arg(8192)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill_Fixed)->Arg(8192)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// netvane-report --table matrix|host on the 3,000,000-frame office hour,
// settings of a new home; peak memory from the child's rusage.
void BM_OfficeHourReport(benchmark::State& st) {
  namespace fs = std::filesystem;
  static fs::path dir;
  static std::string file;
  static uint64_t frames = 0;
  if (file.empty()) {
    dir = fs::temp_directory_path() / ("nv-office-hour-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "home");
    file = (dir / "office-hour.pcap").string();
    nvtest::OfficeHour made;
    if (!nvtest::WriteOfficeHour(file, 106, &made)) {
      st.SkipWithError("could not write the office hour");
      return;
    }
    frames = made.frames;
  }
  const char* table = st.range(0) == 0 ? "matrix" : "host";
  const std::string report = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
  // The peak from /usr/bin/time, which starts the report from a small
  // process of its own (a child forked from this one would count the
  // benchmark's own memory in its peak).
  const fs::path peak_file = dir / "peak.txt";
  long peak_kb = 0;
  for (auto _ : st) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/usr/bin/time", "time", "-f", "%M", "-o", peak_file.c_str(), report.c_str(), "--replay", file.c_str(),
            "--home", (dir / "home").c_str(), "--table", table, "--numeric", "--output", "/dev/null",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      st.SkipWithError("netvane-report failed (or /usr/bin/time, Debian package time, is missing)");
      break;
    }
    std::ifstream in(peak_file);
    long kb = 0;
    in >> kb;
    peak_kb = std::max(peak_kb, kb);
  }
  st.counters["frames"] = static_cast<double>(frames);
  st.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames) * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  st.SetLabel(std::string("--table ") + table + ", 2,050 hosts, 14,055 conversations, default settings");
}
BENCHMARK(BM_OfficeHourReport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
