// SPDX-License-Identifier: GPL-3.0-or-later
// Traffic history: what a period's end costs the merge thread (the
// collector's walk of the lookups), what writing it costs the writer thread,
// whether merging slows while a large period is written, the size of a day
// of 10,000 hosts, and the two usual questions on a week of them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "accounting/lookup_tables.h"
#include "history/history_rows.h"
#include "history/period_collector.h"
#include "history/sqlite_store.h"

namespace {

namespace fs = std::filesystem;
using nv::history::HistoryPeriod;
using nv::history::HostRow;
using nv::history::MatrixRow;
using nv::history::SqliteHistoryStore;

constexpr int64_t kT0 = 1798761600;  // a whole hour

void Ip(uint32_t host, uint8_t* out) {
  out[0] = 10;
  out[1] = static_cast<uint8_t>(host >> 16);
  out[2] = static_cast<uint8_t>(host >> 8);
  out[3] = static_cast<uint8_t>(host);
}

// Pair i of `pairs` among `hosts` addresses: every host talks to a few peers.
nv::LogEntry PairEntry(uint32_t i, uint32_t hosts) {
  nv::LogEntry e{};
  const uint32_t src = i % hosts, dst = (i / hosts * 7919 + i * 31 + 1) % hosts;
  e.length = 60 + i % 1400;
  e.family = nv::kFamilyIPv4;
  Ip(dst + 1, e.dst_ip);
  Ip(src + 1, e.src_ip);
  const uint8_t dm[6] = {2, 0, 0, static_cast<uint8_t>(dst >> 16), static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst)};
  const uint8_t sm[6] = {2, 0, 0, static_cast<uint8_t>(src >> 16), static_cast<uint8_t>(src >> 8), static_cast<uint8_t>(src)};
  std::memcpy(e.dst_mac, dm, 6);
  std::memcpy(e.src_mac, sm, 6);
  e.flags = nv::kPtIP | nv::kPtTCP;
  e.dst_port = 443;
  e.src_port = static_cast<uint16_t>(1024 + i % 60000);
  return e;
}

// Files go to $NV_BENCH_DIR when set (a tmpfs spares a full disk), else
// the temporary folder.
std::string Scratch(const std::string& name) {
  const char* base = std::getenv("NV_BENCH_DIR");
  const fs::path dir = (base && *base ? fs::path(base) : fs::temp_directory_path()) /
                       ("nv_bench_history_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

void RemoveDb(const std::string& path) {
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s);
}

// A period of `pairs` Matrix rows among `hosts` hosts, its hosts derived.
HistoryPeriod MinuteOf(uint32_t pairs, uint32_t hosts, int64_t start) {
  HistoryPeriod p;
  p.probe = "bench";
  p.start = start;
  p.matrix.reserve(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    const nv::LogEntry e = PairEntry(i, hosts);
    MatrixRow m;
    std::memcpy(m.dst_ip, e.dst_ip, 16);
    std::memcpy(m.src_ip, e.src_ip, 16);
    std::memcpy(m.dst_mac, e.dst_mac, 6);
    std::memcpy(m.src_mac, e.src_mac, 6);
    m.family = 4;
    m.flags = e.flags;
    m.packets = 1 + i % 50;
    m.octets = m.packets * e.length;
    m.activity = 1 + i % 60;
    m.first = start;
    m.last = start + 59;
    m.order = i;
    p.matrix.push_back(m);
  }
  p.hosts = nv::history::HostsOfMatrix(p.matrix, 0);
  p.console.total_packets = pairs;
  return p;
}

// The merge thread's cost at a period's end: every record of a lookup of
// `pairs` records gained traffic since the last end.
void BM_PeriodEndOnTheMergeThread(benchmark::State& state) {
  const uint32_t pairs = static_cast<uint32_t>(state.range(0));
  nv::TrafficLookup lookup(pairs);
  std::vector<nv::LogEntry> entries;
  for (uint32_t i = 0; i < pairs; ++i) entries.push_back(PairEntry(i, pairs / 10));
  int32_t stamp = static_cast<int32_t>(kT0);
  for (const auto& e : entries) lookup.Merge(e, stamp);
  nv::history::PeriodCollector c("bench", 60);
  c.Start(stamp, &lookup, nullptr, {}, 0);
  size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stamp += 60;
    for (const auto& e : entries) lookup.Merge(e, stamp);
    state.ResumeTiming();
    HistoryPeriod p = c.Roll(stamp, &lookup, nullptr, {});
    rows = p.matrix.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * pairs);
}
BENCHMARK(BM_PeriodEndOnTheMergeThread)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The writer thread's cost: one period of `pairs` Matrix rows (and its
// hosts) into history.db, with its hour and day.
void BM_WriteAPeriod(benchmark::State& state) {
  const uint32_t pairs = static_cast<uint32_t>(state.range(0));
  const std::string path = Scratch("write.db");
  RemoveDb(path);
  std::string notice, why;
  auto store = SqliteHistoryStore::Open(path, {}, &notice, &why);
  if (!store) {
    state.SkipWithError(why.c_str());
    return;
  }
  HistoryPeriod p = MinuteOf(pairs, pairs / 10, kT0);
  for (auto _ : state) {
    if (!store->Write(p, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    p.start += 60;
  }
  state.counters["hosts"] = static_cast<double>(p.hosts.size());
  state.counters["MiB"] = static_cast<double>(store->UsedBytes()) / (1 << 20);
  state.SetItemsProcessed(state.iterations() * pairs);
  store.reset();
  RemoveDb(path);
}
BENCHMARK(BM_WriteAPeriod)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(8);

// Merging poll buffers into a lookup of 100,000 records, alone (0) and while
// another thread writes 100,000-row periods without pause (1): a loss would
// show as merges slowed below what the capture needs.
void BM_MergeWhileAPeriodIsWritten(benchmark::State& state) {
  constexpr uint32_t kPairs = 100000;
  nv::TrafficLookup lookup(kPairs);
  std::vector<nv::LogEntry> entries;
  for (uint32_t i = 0; i < kPairs; ++i) entries.push_back(PairEntry(i, kPairs / 10));
  for (const auto& e : entries) lookup.Merge(e, static_cast<int32_t>(kT0));
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> written{0};
  std::thread writer;
  const std::string path = Scratch("merge.db");
  if (state.range(0)) {
    RemoveDb(path);
    writer = std::thread([&] {
      std::string notice, why;
      auto store = SqliteHistoryStore::Open(path, {}, &notice, &why);
      HistoryPeriod p = MinuteOf(kPairs, kPairs / 10, kT0);
      while (store && !stop.load()) {
        store->Write(p, &why);
        p.start += 60;
        written.fetch_add(1);
      }
    });
  }
  std::mt19937 rng(1);
  std::vector<uint32_t> order(8192);
  for (auto& o : order) o = rng() % kPairs;
  int32_t stamp = static_cast<int32_t>(kT0);
  for (auto _ : state) {
    ++stamp;
    for (uint32_t i : order) lookup.Merge(entries[i], stamp);
  }
  stop = true;
  if (writer.joinable()) writer.join();
  RemoveDb(path);
  state.counters["periods_written"] = static_cast<double>(written.load());
  state.SetItemsProcessed(state.iterations() * order.size());
}
BENCHMARK(BM_MergeWhileAPeriodIsWritten)->Arg(0)->Arg(1)->UseRealTime()->MinTime(3);

// ---------------------------------------------------------------- a day and a week of 10,000 hosts

constexpr uint32_t kHosts = 10000;

// A period of kHosts hosts, each with one Matrix pair (to a server), as an
// office's minute: the Host and Matrix tables both have their 10,000 rows.
HistoryPeriod HostsMinute(int64_t start, uint32_t seconds, uint32_t salt) {
  HistoryPeriod p = MinuteOf(kHosts, kHosts, start);
  p.seconds = seconds;
  for (size_t i = 0; i < p.matrix.size(); ++i) p.matrix[i].octets += (i * 2654435761u + salt) % 100000;
  p.hosts = nv::history::HostsOfMatrix(p.matrix, 0);
  return p;
}

// The size of a day of minutes of 10,000 hosts (each with one pair, every
// minute: the worst case of an office). Measured on two hours, not written
// whole (it would take about 2 GB of the disk for a while): the first hour
// holds what a day has once (its day records, the probe's row), each further
// hour adds what every hour adds (60 periods and an hour), so a day is the
// first hour and 23 more.
void BM_SizeOfADayOf10000Hosts(benchmark::State& state) {
  const std::string path = Scratch("day.db");
  for (auto _ : state) {
    RemoveDb(path);
    std::string notice, why;
    auto store = SqliteHistoryStore::Open(path, {}, &notice, &why);
    uint64_t after[2] = {};
    for (int m = 0; m < 120 && store; ++m) {
      store->Write(HostsMinute(kT0 + m * 60, 60, static_cast<uint32_t>(m)), &why);
      if (m == 59) after[0] = store->UsedBytes();
    }
    after[1] = store->UsedBytes();
    const double mib = 1 << 20;
    state.counters["first_hour_MiB"] = after[0] / mib;
    state.counters["each_hour_MiB"] = (after[1] - after[0]) / mib;
    state.counters["day_MiB"] = (after[0] + 23.0 * (after[1] - after[0])) / mib;
    // With the default keeping (48 hours of periods), the file's steady size.
    state.counters["steady_48h_MiB"] = (after[0] + 47.0 * (after[1] - after[0])) / mib;
    store.reset();
    RemoveDb(path);
  }
}
BENCHMARK(BM_SizeOfADayOf10000Hosts)->Iterations(1)->Unit(benchmark::kSecond);

// A week of 10,000 hosts, written as the probe writes it (ten-minute
// periods to keep the set-up short; hours and days are the same sums),
// periods kept an hour only (the questions below read hours and days, and
// the disk is spared), kept for the questions below and removed at exit.
SqliteHistoryStore* Week() {
  static std::unique_ptr<SqliteHistoryStore> store = [] {
    const std::string path = Scratch("week.db");
    RemoveDb(path);
    std::atexit([] {
      store.reset();
      RemoveDb(Scratch("week.db"));
      fs::remove(fs::path(Scratch("week.db")).parent_path());
    });
    std::string notice, why;
    nv::history::SqliteStoreOptions o;
    o.keep_periods = 3600;
    auto s = SqliteHistoryStore::Open(path, o, &notice, &why);
    const int64_t start = SqliteHistoryStore::DayStart(kT0) - 7 * 86400;
    for (int i = 0; i < 7 * 144 && s; ++i) s->Write(HostsMinute(start + i * 600, 600, static_cast<uint32_t>(i)), &why);
    return s;
  }();
  return store.get();
}

void BM_Top15HostsYesterday(benchmark::State& state) {
  SqliteHistoryStore* s = Week();
  const int64_t today = SqliteHistoryStore::DayStart(kT0);
  const nv::history::HistoryRange yesterday{SqliteHistoryStore::DayStart(today - 3600), today, ""};
  std::vector<HostRow> top;
  std::string why;
  for (auto _ : state) {
    if (!s->ReadHosts(yesterday, 15, &top, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(top);
  }
  state.counters["rows"] = static_cast<double>(top.size());
}
BENCHMARK(BM_Top15HostsYesterday)->Unit(benchmark::kMillisecond);

void BM_OneHostsHoursThisWeek(benchmark::State& state) {
  SqliteHistoryStore* s = Week();
  const int64_t today = SqliteHistoryStore::DayStart(kT0);
  const nv::history::HistoryRange week{today - 7 * 86400, today, ""};
  uint8_t addr[16] = {};
  Ip(4242, addr);
  std::vector<nv::history::TimelinePoint> hours;
  std::string why;
  for (auto _ : state) {
    if (!s->ReadHostTimeline(week, addr, 4, 3600, &hours, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(hours);
  }
  state.counters["points"] = static_cast<double>(hours.size());
}
BENCHMARK(BM_OneHostsHoursThisWeek)->Unit(benchmark::kMillisecond);

// The same question of a whole week's Host table (every host summed).
void BM_HostTableOfTheWeek(benchmark::State& state) {
  SqliteHistoryStore* s = Week();
  const int64_t today = SqliteHistoryStore::DayStart(kT0);
  const nv::history::HistoryRange week{today - 7 * 86400, today, ""};
  std::vector<HostRow> rows;
  std::string why;
  for (auto _ : state) {
    if (!s->ReadHosts(week, 0, &rows, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_HostTableOfTheWeek)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
