// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <tuple>

#include "history/history_rows.h"
#include "tests/base/test_home.h"

namespace nv::history {
namespace {

constexpr int64_t kHour = 3600;

// A period of some traffic among `hosts` addresses, different per seed.
HistoryPeriod MakePeriod(int64_t start, uint32_t seed, int pairs = 20, const std::string& probe = "p1") {
  std::mt19937 rng(seed);
  HistoryPeriod p;
  p.probe = probe;
  p.start = start;
  p.seconds = 60;
  for (int i = 0; i < pairs; ++i) {
    MatrixRow m;
    m.family = 4;
    m.dst_ip[0] = 10, m.dst_ip[3] = static_cast<uint8_t>(1 + rng() % 30);
    m.src_ip[0] = 10, m.src_ip[3] = static_cast<uint8_t>(1 + rng() % 30);
    m.dst_mac[0] = 2, m.dst_mac[5] = m.dst_ip[3];
    m.src_mac[0] = 2, m.src_mac[5] = m.src_ip[3];
    m.segment = static_cast<uint16_t>(rng() % 2);
    bool dup = false;
    for (const MatrixRow& o : p.matrix)
      dup = dup || (o.dst_ip[3] == m.dst_ip[3] && o.src_ip[3] == m.src_ip[3] && o.segment == m.segment);
    if (dup) continue;
    m.packets = 1 + rng() % 1000;
    m.octets = m.packets * (60 + rng() % 1400);
    m.activity = 1 + rng() % 60;
    m.flags = static_cast<uint16_t>(1 << (rng() % 8));
    m.first = start + rng() % 30;
    m.last = m.first + rng() % 30;
    p.matrix.push_back(m);
    ServiceRow s;
    s.dst_port = static_cast<uint16_t>(rng() % 4 == 0 ? 443 : 53);
    s.src_port = static_cast<uint16_t>(40000 + rng() % 3);
    s.segment = m.segment;
    s.packets = m.packets;
    s.octets = m.octets;
    s.activity = 1;
    s.first = m.first;
    s.last = m.last;
    bool sdup = false;
    for (const ServiceRow& o : p.services)
      sdup = sdup || (o.dst_port == s.dst_port && o.src_port == s.src_port && o.segment == s.segment);
    if (!sdup) p.services.push_back(s);
  }
  p.hosts = HostsOfMatrix(p.matrix, 0);
  for (const MatrixRow& m : p.matrix) {
    p.console.total_packets += m.packets;
    p.console.total_octets += m.octets;
    p.console.size_packets[m.packets % 6] += m.packets;
  }
  p.alarms.push_back(AlarmRow{start + 7, 3, "alarm at " + std::to_string(start)});
  return p;
}

using PairKey = std::tuple<uint16_t, uint8_t, uint8_t>;  // segment, dst, src

// What the test itself sums of the periods starting in [from, to).
struct Expected {
  std::map<PairKey, MatrixRow> matrix;
  uint64_t console_packets = 0, console_octets = 0;
  uint64_t host_octets = 0;
  size_t alarms = 0;
};
Expected Sum(const std::vector<HistoryPeriod>& periods, int64_t from, int64_t to) {
  Expected e;
  for (const HistoryPeriod& p : periods) {
    if (p.start < from || p.start >= to) continue;
    for (const MatrixRow& m : p.matrix) {
      auto [it, fresh] = e.matrix.try_emplace(PairKey{m.segment, m.dst_ip[3], m.src_ip[3]}, m);
      if (!fresh) {
        it->second.packets += m.packets;
        it->second.octets += m.octets;
        it->second.activity += m.activity;
        it->second.flags |= m.flags;
        it->second.first = std::min(it->second.first, m.first);
        it->second.last = std::max(it->second.last, m.last);
      }
    }
    for (const HostRow& h : p.hosts) e.host_octets += h.octets_in + h.octets_out;
    e.console_packets += p.console.total_packets;
    e.console_octets += p.console.total_octets;
    e.alarms += p.alarms.size();
  }
  return e;
}

void ExpectMatrix(SqliteHistoryStore& store, const HistoryRange& r, const Expected& e) {
  std::vector<MatrixRow> rows;
  std::string why;
  ASSERT_TRUE(store.ReadMatrix(r, &rows, &why)) << why;
  ASSERT_EQ(rows.size(), e.matrix.size());
  for (const MatrixRow& m : rows) {
    auto it = e.matrix.find(PairKey{m.segment, m.dst_ip[3], m.src_ip[3]});
    ASSERT_NE(it, e.matrix.end());
    EXPECT_EQ(m.packets, it->second.packets);
    EXPECT_EQ(m.octets, it->second.octets);
    EXPECT_EQ(m.activity, it->second.activity);
    EXPECT_EQ(m.flags, it->second.flags);
    EXPECT_EQ(m.first, it->second.first);
    EXPECT_EQ(m.last, it->second.last);
    EXPECT_EQ(0, std::memcmp(m.dst_mac, it->second.dst_mac, 6));
  }
}

uint64_t HostOctets(SqliteHistoryStore& store, const HistoryRange& r) {
  std::vector<HostRow> hosts;
  std::string why;
  EXPECT_TRUE(store.ReadHosts(r, 0, &hosts, &why)) << why;
  uint64_t n = 0;
  for (const HostRow& h : hosts) n += h.octets_in + h.octets_out;
  return n;
}

class SqliteStore : public ::testing::Test {
 protected:
  std::unique_ptr<SqliteHistoryStore> Open(const SqliteStoreOptions& o = {}) {
    std::string notice, why;
    auto s = SqliteHistoryStore::Open(home_.file("history.db"), o, &notice, &why);
    EXPECT_NE(s, nullptr) << why;
    EXPECT_EQ(notice, "");
    return s;
  }
  // Three hours of minutes from a local midnight's hour on.
  std::vector<HistoryPeriod> WriteHours(SqliteHistoryStore& store, int64_t t0, int hours) {
    std::vector<HistoryPeriod> periods;
    for (int i = 0; i < hours * 60; ++i) {
      periods.push_back(MakePeriod(t0 + i * 60, static_cast<uint32_t>(i)));
      std::string why;
      EXPECT_TRUE(store.Write(periods.back(), &why)) << why;
    }
    return periods;
  }
  nv::testing::TempHome home_;
  const int64_t t0_ = SqliteHistoryStore::DayStart(1798761600) + 23 * kHour;  // an hour before a local midnight
};

TEST_F(SqliteStore, RangesReadBackTheSumsOfTheirPeriodsWhereverTheyStartAndEnd) {
  auto store = Open();
  const auto periods = WriteHours(*store, t0_, 3);
  struct Case {
    const char* name;
    int64_t from, to;
  } cases[] = {
      {"everything", t0_ - kHour, t0_ + 5 * kHour},
      {"one period", t0_ + 600, t0_ + 660},
      {"minutes of two hours across midnight", t0_ + 50 * 60, t0_ + 70 * 60},
      {"a whole hour and minutes both sides", t0_ + 10 * 60, t0_ + 130 * 60},
      {"the day after midnight", t0_ + kHour, t0_ + 25 * kHour},
      {"nothing", t0_ + 10 * kHour, t0_ + 11 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryRange r{c.from, c.to, ""};
    const Expected e = Sum(periods, c.from, c.to);
    ExpectMatrix(*store, r, e);
    EXPECT_EQ(HostOctets(*store, r), e.host_octets);
    ConsoleTotals totals;
    uint8_t medium = 9;
    std::string why;
    ASSERT_TRUE(store->ReadConsole(r, &totals, &medium, &why)) << why;
    EXPECT_EQ(totals.total_packets, e.console_packets);
    EXPECT_EQ(totals.total_octets, e.console_octets);
    std::vector<AlarmRow> alarms;
    ASSERT_TRUE(store->ReadAlarms(r, &alarms, &why)) << why;
    EXPECT_EQ(alarms.size(), e.alarms);
    std::vector<TimelinePoint> points;
    ASSERT_TRUE(store->ReadTimeline(r, 600, &points, &why)) << why;
    uint64_t timeline_octets = 0;
    for (const TimelinePoint& pt : points) {
      EXPECT_EQ((pt.start - c.from) % 600, 0);
      timeline_octets += pt.octets;
    }
    EXPECT_EQ(timeline_octets, e.console_octets);
  }
}

TEST_F(SqliteStore, HoursAndDaysEqualTheSumsOfTheirPeriods) {
  auto store = Open();
  WriteHours(*store, t0_, 3);
  auto same = [](const HistoryPeriod& a, const HistoryPeriod& b) {
    ASSERT_EQ(a.matrix.size(), b.matrix.size());
    for (size_t i = 0; i < a.matrix.size(); ++i) {
      EXPECT_EQ(0, std::memcmp(a.matrix[i].dst_ip, b.matrix[i].dst_ip, 16));
      EXPECT_EQ(a.matrix[i].packets, b.matrix[i].packets);
      EXPECT_EQ(a.matrix[i].octets, b.matrix[i].octets);
      EXPECT_EQ(a.matrix[i].activity, b.matrix[i].activity);
    }
    ASSERT_EQ(a.hosts.size(), b.hosts.size());
    for (size_t i = 0; i < a.hosts.size(); ++i) {
      EXPECT_EQ(a.hosts[i].octets_in, b.hosts[i].octets_in);
      EXPECT_EQ(a.hosts[i].packets_out, b.hosts[i].packets_out);
    }
    ASSERT_EQ(a.services.size(), b.services.size());
    for (size_t i = 0; i < a.services.size(); ++i) EXPECT_EQ(a.services[i].octets, b.services[i].octets);
    EXPECT_EQ(0, std::memcmp(&a.console, &b.console, sizeof a.console));
  };
  std::string why;
  for (int h = 0; h < 3; ++h) {
    SCOPED_TRACE(h);
    HistoryPeriod minutes, hour;
    const HistoryRange r{t0_ + h * kHour, t0_ + (h + 1) * kHour, ""};
    ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kPeriods, r, &minutes, &why)) << why;
    ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kHours, r, &hour, &why)) << why;
    ASSERT_FALSE(minutes.matrix.empty());
    same(minutes, hour);
  }
  // The day after midnight holds the last two hours.
  const int64_t day = t0_ + kHour;
  HistoryPeriod minutes, days;
  ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kPeriods, {day, day + 24 * kHour, ""}, &minutes, &why)) << why;
  ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kDays, {day, day + 24 * kHour, ""}, &days, &why)) << why;
  same(minutes, days);
}

TEST_F(SqliteStore, PruningKeepsTheTotalsOfWhatRemains) {
  SqliteStoreOptions o;
  o.keep_periods = kHour;  // periods of the last hour only
  o.prune_rows = 200;      // a little at a time
  auto store = Open(o);
  const auto periods = WriteHours(*store, t0_, 3);
  EXPECT_GT(store->expired_rows(), 0u);
  std::string why;
  HistoryPeriod kept;
  ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kPeriods, {0, INT64_MAX, ""}, &kept, &why)) << why;
  // Pruned a little at a time, the oldest first: what is left is the newest.
  const int64_t newest = periods.back().start;
  HistoryPeriod recent;
  ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kPeriods, {newest - kHour, INT64_MAX, ""}, &recent, &why));
  EXPECT_EQ(kept.console.total_octets, recent.console.total_octets);
  EXPECT_LT(kept.console.total_octets, Sum(periods, 0, INT64_MAX).console_octets);
  // The whole range still adds up: the hours answer where the periods are gone.
  const HistoryRange all{t0_, t0_ + 3 * kHour, ""};
  ExpectMatrix(*store, all, Sum(periods, t0_, t0_ + 3 * kHour));
  EXPECT_EQ(HostOctets(*store, all), Sum(periods, t0_, t0_ + 3 * kHour).host_octets);
  // Whole hours, then kept periods at the end: exact.
  const HistoryRange hours_then_periods{t0_, t0_ + 2 * kHour + 1800, ""};
  ExpectMatrix(*store, hours_then_periods, Sum(periods, t0_, t0_ + 2 * kHour + 1800));
  // An edge where the periods are gone and no hour starts: that part is
  // no longer known, the rest is exact.
  const HistoryRange pruned_edge{t0_ + 1800, t0_ + 3 * kHour, ""};
  ExpectMatrix(*store, pruned_edge, Sum(periods, t0_ + kHour, t0_ + 3 * kHour));
}

TEST_F(SqliteStore, ASizeCapDropsTheOldestPeriodsFirstAndTheHoursKeepTheirTotals) {
  std::vector<HistoryPeriod> periods;
  uint64_t uncapped = 0;
  {
    auto store = Open();
    periods = WriteHours(*store, t0_, 3);
    uncapped = store->UsedBytes();
  }
  std::filesystem::remove(home_.file("history.db"));
  std::filesystem::remove(home_.file("history.db-wal"));
  std::filesystem::remove(home_.file("history.db-shm"));
  SqliteStoreOptions o;
  o.max_bytes = uncapped * 4 / 5;  // within reach: the periods are most of the file
  auto store = Open(o);
  WriteHours(*store, t0_, 3);
  EXPECT_GT(store->capped_rows(), 0u);
  EXPECT_LE(store->UsedBytes(), o.max_bytes);
  std::string why;
  HistoryPeriod first_minute, last_minute;
  ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kPeriods, {t0_, t0_ + 60, ""}, &first_minute, &why));
  ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kPeriods, {periods.back().start, INT64_MAX, ""}, &last_minute, &why));
  EXPECT_EQ(first_minute.console.total_octets, 0u);
  EXPECT_EQ(last_minute.console.total_octets, periods.back().console.total_octets);
  HistoryPeriod hours;
  ASSERT_TRUE(store->ReadTier(SqliteHistoryStore::kHours, {0, INT64_MAX, ""}, &hours, &why));
  EXPECT_EQ(hours.console.total_octets, Sum(periods, 0, INT64_MAX).console_octets);
}

TEST_F(SqliteStore, ProbesAreReadAloneOrTogether) {
  auto store = Open();
  std::string why;
  const HistoryPeriod a = MakePeriod(t0_, 1, 20, "north"), b = MakePeriod(t0_, 2, 20, "south");
  ASSERT_TRUE(store->Write(a, &why)) << why;
  ASSERT_TRUE(store->Write(b, &why)) << why;
  auto octets = [&](const std::string& probe) {
    ConsoleTotals t;
    uint8_t medium;
    EXPECT_TRUE(store->ReadConsole({t0_, t0_ + 60, probe}, &t, &medium, &why)) << why;
    return t.total_octets;
  };
  EXPECT_EQ(octets("north"), a.console.total_octets);
  EXPECT_EQ(octets("south"), b.console.total_octets);
  EXPECT_EQ(octets(""), a.console.total_octets + b.console.total_octets);
  EXPECT_EQ(octets("west"), 0u);
}

TEST_F(SqliteStore, TopHostsAndOneHostsHours) {
  auto store = Open();
  const auto periods = WriteHours(*store, t0_, 3);
  std::vector<HostRow> top;
  std::string why;
  const HistoryRange all{t0_, t0_ + 3 * kHour, ""};
  ASSERT_TRUE(store->ReadHosts(all, 5, &top, &why)) << why;
  ASSERT_EQ(top.size(), 5u);
  std::vector<HostRow> every;
  ASSERT_TRUE(store->ReadHosts(all, 0, &every, &why)) << why;
  ASSERT_GT(every.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(0, std::memcmp(top[i].addr, every[i].addr, 16));
  for (size_t i = 1; i < every.size(); ++i)
    EXPECT_GE(every[i - 1].octets_in + every[i - 1].octets_out, every[i].octets_in + every[i].octets_out);

  std::vector<TimelinePoint> hours;
  ASSERT_TRUE(store->ReadHostTimeline(all, top[0].addr, 4, kHour, &hours, &why)) << why;
  ASSERT_EQ(hours.size(), 3u);
  uint64_t sum = 0;
  for (const TimelinePoint& p : hours) sum += p.octets;
  uint64_t expected = 0;
  for (const HostRow& h : every)
    if (std::memcmp(h.addr, top[0].addr, 16) == 0) expected += h.octets_in + h.octets_out;
  EXPECT_EQ(sum, expected);
  EXPECT_FALSE(store->ReadHostTimeline(all, top[0].addr, 4, 0, &hours, &why));
}

TEST_F(SqliteStore, ADamagedFileIsMovedAsideAndANewOneStarted) {
  home_.Write("history.db", std::string("SQLite format 3") + std::string(1, '\0') + std::string(4000, 'x'));
  std::string notice, why;
  auto store = SqliteHistoryStore::Open(home_.file("history.db"), {}, &notice, &why);
  ASSERT_NE(store, nullptr) << why;
  EXPECT_NE(notice.find("moved aside"), std::string::npos) << notice;
  int aside = 0;
  for (const auto& f : std::filesystem::directory_iterator(home_.str()))
    if (f.path().filename().string().rfind("history.db.damaged-", 0) == 0) {
      ++aside;
      EXPECT_EQ(std::filesystem::file_size(f.path()), 4016u);
    }
  EXPECT_EQ(aside, 1);
  ASSERT_TRUE(store->Write(MakePeriod(t0_, 1), &why)) << why;
}

}  // namespace
}  // namespace nv::history
