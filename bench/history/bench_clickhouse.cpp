// SPDX-License-Identifier: GPL-3.0-or-later
// The ClickHouse store's usual questions on a week of minute records of
// 10,000 hosts (100.8 million host rows), in a clickhouse-server of the
// benchmark's own: "top 15 hosts yesterday" and "this host's hours this
// week", each through the hourly sums (whole hours) and through the minute
// rows (a range that is not whole hours). The week is made by the server
// itself (INSERT ... SELECT FROM numbers()), about a minute and 0.5 GB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "history/clickhouse_store.h"
#include "tests/history/clickhouse_server.h"

namespace nv::history {
namespace {

constexpr int64_t kWeek0 = 1798761600;  // 2027-01-01 00:00 UTC
constexpr int kDays = 7;
constexpr int kHosts = 10000;

struct World {
  testing::ClickHouseServer server;
  nv::testing::TempHome home;
  std::unique_ptr<ClickHouseStore> store;
  bool ok = false;
  std::string why;

  World() {
    if (!server.Start(&why)) return;
    ClickHouseConfig c;
    c.login = server.Login();
    c.login.timeout_seconds = 600;
    c.spool_dir = home.file("spool");
    store = std::make_unique<ClickHouseStore>(c);
    if (!store->Open(&why)) return;
    // One empty period creates the tables.
    HistoryPeriod p;
    p.probe = "bench";
    p.start = kWeek0 - 86400;
    if (!store->Write(p, &why)) return;
    ClickHouseHttp http(c.login);
    for (int d = 0; d < kDays; ++d) {
      const std::string t0 = std::to_string(kWeek0 + d * 86400);
      const std::string sql =
          "INSERT INTO netvane.hosts SELECT toDate(toDateTime(" + t0 + " + intDiv(number, " +
          std::to_string(kHosts) + ") * 60)), toDateTime(" + t0 + " + intDiv(number, " + std::to_string(kHosts) +
          ") * 60), 60, 'bench', '', 1, 4, toFixedString(unhex(concat('0A00', substring(hex(toUInt32(number % " +
          std::to_string(kHosts) +
          " + 65536)), 3, 4), '000000000000000000000000')), 16), (number * 7) % 1000, (number * 13) % 1000, "
          "(number * 7919) % 100000, (number * 104729) % 100000, 0, 0 FROM numbers(" +
          std::to_string(int64_t(kHosts) * 1440) + ")";
      std::string body;
      if (http.Query(sql, &body, &why) != ClickHouseOutcome::kOk) return;
    }
    ok = true;
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void TopHostsYesterday(benchmark::State& state, int64_t shift) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError(w.why.c_str());
    return;
  }
  const HistoryRange r{kWeek0 + 5 * 86400 + shift, kWeek0 + 6 * 86400, ""};
  std::vector<HostRow> rows;
  for (auto _ : state) {
    std::string why;
    if (!w.store->ReadHosts(r, 15, &rows, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(rows);
  }
  state.counters["hosts"] = static_cast<double>(rows.size());
}

void HostHoursThisWeek(benchmark::State& state, int64_t shift) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError(w.why.c_str());
    return;
  }
  const HistoryRange r{kWeek0 + shift, kWeek0 + kDays * 86400, ""};
  uint8_t addr[16] = {10, 0, 0x12, 0x34};
  std::vector<TimelinePoint> points;
  for (auto _ : state) {
    std::string why;
    if (!w.store->ReadHostTimeline(r, addr, 4, 3600, &points, &why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(points);
  }
  state.counters["hours"] = static_cast<double>(points.size());
}

// Whole hours: the hourly sums answer.
void BM_TopHostsYesterday(benchmark::State& s) { TopHostsYesterday(s, 0); }
void BM_HostHoursThisWeek(benchmark::State& s) { HostHoursThisWeek(s, 0); }
// A minute off the hour: the minute rows answer.
void BM_TopHostsYesterdayFromMinutes(benchmark::State& s) { TopHostsYesterday(s, 60); }
void BM_HostHoursThisWeekFromMinutes(benchmark::State& s) { HostHoursThisWeek(s, 60); }

BENCHMARK(BM_TopHostsYesterday)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostHoursThisWeek)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TopHostsYesterdayFromMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostHoursThisWeekFromMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nv::history
BENCHMARK_MAIN();
