// SPDX-License-Identifier: GPL-3.0-or-later
// The ClickHouse store against Debian's clickhouse-server, started by the
// test on 127.0.0.1 with a data folder and a user of its own: what it reads
// back equals what the SQLite store reads back of the same periods, probes
// are read alone or together, a server that goes away loses nothing and
// gets nothing twice (a lost answer and a restart included), retention
// drops whole days, and outside text stays text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <tuple>

#include "base/segments.h"
#include "history/clickhouse_store.h"
#include "history/history_rows.h"
#include "history/sqlite_store.h"
#include "tests/base/test_home.h"
#include "tests/base/wait_until.h"
#include "tests/history/clickhouse_server.h"

namespace nv::history {
namespace {

namespace fs = std::filesystem;
using nv::testing::WaitUntil;
using testing::ClickHouseServer;

constexpr int64_t kHour = 3600;
constexpr int64_t kT0 = 1798761600 + 22 * kHour;  // 2027-01-01 22:00 UTC: two hours before a midnight

// A period of traffic among a few hosts: IPv4 pairs on two segments (none
// and a flow exporter's interface), an IPv6 pair and a pair of MACs
// without IP; alarms with text that must stay text.
HistoryPeriod MakePeriod(int64_t start, uint32_t seed, const std::string& probe = "alpha") {
  std::mt19937 rng(seed);
  HistoryPeriod p;
  p.probe = probe;
  p.start = start;
  p.seconds = 60;
  p.medium = 0;
  std::array<uint8_t, 16> exporter{};
  exporter[10] = exporter[11] = 0xFF, exporter[12] = 192, exporter[13] = 0, exporter[14] = 2, exporter[15] = 9;
  const uint16_t flow_segment = SegmentNumber(exporter, 3);
  const auto add = [&](MatrixRow m) {
    for (const MatrixRow& o : p.matrix)
      if (o.family == m.family && !std::memcmp(o.src_ip, m.src_ip, 16) && !std::memcmp(o.dst_ip, m.dst_ip, 16) &&
          !std::memcmp(o.src_mac, m.src_mac, 6) && !std::memcmp(o.dst_mac, m.dst_mac, 6) && o.segment == m.segment)
        return;
    m.packets = 1 + rng() % 1000;
    m.octets = m.packets * (60 + rng() % 1400);
    m.activity = 1 + rng() % 60;
    m.flags = static_cast<uint16_t>(1 << (rng() % 8));
    m.first = start + rng() % 30;
    m.last = m.first + rng() % 30;
    p.matrix.push_back(m);
  };
  for (int i = 0; i < 12; ++i) {
    MatrixRow m;
    m.family = 4;
    m.dst_ip[0] = 10, m.dst_ip[3] = static_cast<uint8_t>(1 + rng() % 20);
    m.src_ip[0] = 10, m.src_ip[3] = static_cast<uint8_t>(1 + rng() % 20);
    m.dst_mac[0] = 2, m.dst_mac[5] = m.dst_ip[3];
    m.src_mac[0] = 2, m.src_mac[5] = m.src_ip[3];
    m.segment = rng() % 3 == 0 ? flow_segment : kNoSegment;
    add(m);
  }
  MatrixRow v6;
  v6.family = 6;
  v6.dst_ip[0] = 0x20, v6.dst_ip[1] = 0x01, v6.dst_ip[15] = 1;
  v6.src_ip[0] = 0xfe, v6.src_ip[1] = 0x80, v6.src_ip[15] = static_cast<uint8_t>(rng() % 3);
  v6.dst_mac[0] = 2, v6.src_mac[0] = 4;
  add(v6);
  MatrixRow mac;
  mac.family = 0;
  mac.dst_mac[0] = 0x01, mac.dst_mac[1] = 0x80, mac.dst_mac[2] = 0xC2;
  mac.src_mac[0] = 2, mac.src_mac[5] = static_cast<uint8_t>(rng() % 2);
  add(mac);
  for (const MatrixRow& m : p.matrix) {
    ServiceRow s;
    s.dst_port = static_cast<uint16_t>(rng() % 4 == 0 ? 443 : 53);
    s.src_port = static_cast<uint16_t>(40000 + rng() % 3);
    s.segment = m.segment;
    bool dup = false;
    for (const ServiceRow& o : p.services)
      dup = dup || (o.dst_port == s.dst_port && o.src_port == s.src_port && o.segment == s.segment);
    if (dup) continue;
    s.packets = m.packets;
    s.octets = m.octets;
    s.activity = 1 + rng() % 5;
    s.first = m.first;
    s.last = m.last;
    p.services.push_back(s);
    p.console.total_packets += m.packets;
    p.console.total_octets += m.octets;
    p.console.size_packets[m.packets % 6] += m.packets;
    p.console.service_octets[7] += m.octets;
  }
  p.hosts = HostsOfMatrix(p.matrix, 0);
  if (seed % 3 == 0)
    p.alarms.push_back(AlarmRow{start + 7, 5, probe + ": it's a \"test\" \\ caf\xC3\xA9\n" + std::to_string(seed)});
  return p;
}

// Rows in one order, so two stores' answers compare as wholes.
template <class Row>
std::string Key(const Row& r);
template <>
std::string Key(const MatrixRow& m) {
  // Field by field: the struct's padding is no part of the key.
  auto bytes = [](const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); };
  return bytes(m.dst_ip, 16) + bytes(m.src_ip, 16) + char(m.family) + bytes(m.dst_mac, 6) + bytes(m.src_mac, 6) +
         std::to_string(m.segment);
}
template <>
std::string Key(const HostRow& h) {
  return std::string(reinterpret_cast<const char*>(h.addr), 16) + char(h.family) + std::to_string(h.segment);
}
template <>
std::string Key(const ServiceRow& s) {
  return std::to_string(s.dst_port) + "/" + std::to_string(s.src_port) + "/" + std::to_string(s.segment);
}
template <class Row>
void Sort(std::vector<Row>& rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return Key(a) < Key(b); });
}

void ExpectSame(const std::vector<MatrixRow>& a, const std::vector<MatrixRow>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(Key(a[i]), Key(b[i])) << i;
    EXPECT_EQ(a[i].packets, b[i].packets);
    EXPECT_EQ(a[i].octets, b[i].octets);
    EXPECT_EQ(a[i].activity, b[i].activity);
    EXPECT_EQ(a[i].flags, b[i].flags);
    EXPECT_EQ(a[i].first, b[i].first);
    EXPECT_EQ(a[i].last, b[i].last);
  }
}
void ExpectSame(const std::vector<HostRow>& a, const std::vector<HostRow>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(Key(a[i]), Key(b[i])) << i;
    EXPECT_EQ(a[i].packets_in, b[i].packets_in);
    EXPECT_EQ(a[i].packets_out, b[i].packets_out);
    EXPECT_EQ(a[i].octets_in, b[i].octets_in);
    EXPECT_EQ(a[i].octets_out, b[i].octets_out);
    EXPECT_EQ(a[i].broadcast, b[i].broadcast);
    EXPECT_EQ(a[i].multicast, b[i].multicast);
  }
}
void ExpectSame(const std::vector<ServiceRow>& a, const std::vector<ServiceRow>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(Key(a[i]), Key(b[i])) << i;
    EXPECT_EQ(a[i].packets, b[i].packets);
    EXPECT_EQ(a[i].octets, b[i].octets);
    EXPECT_EQ(a[i].activity, b[i].activity);
    EXPECT_EQ(a[i].first, b[i].first);
    EXPECT_EQ(a[i].last, b[i].last);
  }
}

// Every question of the store interface asked of both stores over `r`.
void ExpectSameAnswers(HistoryStore& ch, HistoryStore& ref, const HistoryRange& r) {
  std::string why;
  std::vector<MatrixRow> ma, mb;
  ASSERT_TRUE(ch.ReadMatrix(r, &ma, &why)) << why;
  ASSERT_TRUE(ref.ReadMatrix(r, &mb, &why)) << why;
  Sort(ma), Sort(mb);
  ExpectSame(ma, mb);
  std::vector<HostRow> ha, hb;
  ASSERT_TRUE(ch.ReadHosts(r, 0, &ha, &why)) << why;
  ASSERT_TRUE(ref.ReadHosts(r, 0, &hb, &why)) << why;
  Sort(ha), Sort(hb);
  ExpectSame(ha, hb);
  ASSERT_TRUE(ch.ReadHosts(r, 5, &ha, &why)) << why;
  ASSERT_TRUE(ref.ReadHosts(r, 5, &hb, &why)) << why;
  ASSERT_EQ(ha.size(), hb.size());
  for (size_t i = 0; i < ha.size(); ++i)
    EXPECT_EQ(ha[i].octets_in + ha[i].octets_out, hb[i].octets_in + hb[i].octets_out) << "top host " << i;
  std::vector<ServiceRow> sa, sb;
  ASSERT_TRUE(ch.ReadServices(r, &sa, &why)) << why;
  ASSERT_TRUE(ref.ReadServices(r, &sb, &why)) << why;
  Sort(sa), Sort(sb);
  ExpectSame(sa, sb);
  ConsoleTotals ca, cb;
  uint8_t meda = 9, medb = 9;
  ASSERT_TRUE(ch.ReadConsole(r, &ca, &meda, &why)) << why;
  ASSERT_TRUE(ref.ReadConsole(r, &cb, &medb, &why)) << why;
  EXPECT_EQ(0, std::memcmp(&ca, &cb, sizeof ca));
  EXPECT_EQ(meda, medb);
  std::vector<AlarmRow> aa, ab;
  ASSERT_TRUE(ch.ReadAlarms(r, &aa, &why)) << why;
  ASSERT_TRUE(ref.ReadAlarms(r, &ab, &why)) << why;
  ASSERT_EQ(aa.size(), ab.size());
  // In time order; alarms of the same second (of two probes) in any.
  const auto by_time = [](const AlarmRow& x, const AlarmRow& y) { return std::tie(x.time, x.text) < std::tie(y.time, y.text); };
  const auto earlier = [](const AlarmRow& x, const AlarmRow& y) { return x.time < y.time; };
  EXPECT_TRUE(std::is_sorted(aa.begin(), aa.end(), earlier));
  std::sort(aa.begin(), aa.end(), by_time);
  std::sort(ab.begin(), ab.end(), by_time);
  for (size_t i = 0; i < aa.size(); ++i) {
    EXPECT_EQ(aa[i].time, ab[i].time);
    EXPECT_EQ(aa[i].severity, ab[i].severity);
    EXPECT_EQ(aa[i].text, ab[i].text);
  }
  std::vector<TimelinePoint> ta, tb;
  ASSERT_TRUE(ch.ReadTimeline(r, 600, &ta, &why)) << why;
  ASSERT_TRUE(ref.ReadTimeline(r, 600, &tb, &why)) << why;
  ASSERT_EQ(ta.size(), tb.size());
  for (size_t i = 0; i < ta.size(); ++i) {
    EXPECT_EQ(ta[i].start, tb[i].start);
    EXPECT_EQ(ta[i].octets, tb[i].octets);
    EXPECT_EQ(ta[i].packets, tb[i].packets);
  }
  if (!mb.empty()) {
    const uint8_t* host = mb.front().src_ip;
    const uint8_t family = mb.front().family;
    for (int64_t step : {int64_t(600), kHour}) {
      ASSERT_TRUE(ch.ReadHostTimeline(r, host, family, step, &ta, &why)) << why;
      ASSERT_TRUE(ref.ReadHostTimeline(r, host, family, step, &tb, &why)) << why;
      ASSERT_EQ(ta.size(), tb.size()) << step;
      for (size_t i = 0; i < ta.size(); ++i) {
        EXPECT_EQ(ta[i].start, tb[i].start);
        EXPECT_EQ(ta[i].octets, tb[i].octets);
      }
    }
  }
}

class ClickHouse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
  }
  ClickHouseConfig Config(const std::string& url = "") {
    ClickHouseConfig c;
    c.login = server_.Login();
    if (!url.empty()) c.login.url = url;
    c.spool_dir = home_.file("spool");
    c.retry_first = std::chrono::milliseconds(20);
    c.retry_max = std::chrono::milliseconds(200);
    return c;
  }
  std::unique_ptr<ClickHouseStore> Open(ClickHouseConfig c) {
    auto s = std::make_unique<ClickHouseStore>(std::move(c));
    std::string why;
    EXPECT_TRUE(s->Open(&why)) << why;
    s->SetLog([this](const std::string& m) { messages_.push_back(m); });
    return s;
  }
  std::unique_ptr<SqliteHistoryStore> Reference() {
    std::string notice, why;
    auto s = SqliteHistoryStore::Open(home_.file("ref.db"), {}, &notice, &why);
    EXPECT_NE(s, nullptr) << why;
    return s;
  }
  uint64_t Rows(const std::string& table) {
    return std::stoull("0" + server_.Ask("SELECT count() FROM netvane." + table));
  }
  ClickHouseServer server_;
  nv::testing::TempHome home_;
  std::vector<std::string> messages_;
};

TEST_F(ClickHouse, ReadsEqualTheSqliteStoresOfTheSamePeriods) {
  auto ch = Open(Config());
  auto ref = Reference();
  std::string why;
  for (int i = 0; i < 4 * 60; i += 3) {  // four hours across a midnight, a period every three minutes
    const HistoryPeriod p = MakePeriod(kT0 + i * 60, static_cast<uint32_t>(i));
    ASSERT_TRUE(ch->Write(p, &why)) << why;
    ASSERT_TRUE(ref->Write(p, &why)) << why;
  }
  EXPECT_EQ(ch->Status().waiting, 0u) << ch->Status().last_error;
  struct Case {
    const char* name;
    int64_t from, to;
  } cases[] = {
      {"everything", kT0 - kHour, kT0 + 6 * kHour},
      {"one period", kT0 + 9 * 60, kT0 + 10 * 60},
      {"minutes across midnight", kT0 + 110 * 60, kT0 + 130 * 60},
      {"whole hours", kT0 + kHour, kT0 + 3 * kHour},
      {"hours and minutes", kT0 + 17 * 60, kT0 + 200 * 60},
      {"nothing", kT0 + 10 * kHour, kT0 + 11 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAnswers(*ch, *ref, {c.from, c.to, ""});
    ExpectSameAnswers(*ch, *ref, {c.from, c.to, "alpha"});
  }
  // Partitioned by day: the four hours lie in two.
  EXPECT_EQ(server_.Ask("SELECT count(DISTINCT partition) FROM system.parts WHERE database = 'netvane' AND "
                        "table = 'console' AND active"),
            "2\n");
}

TEST_F(ClickHouse, TwoProbesReadTogetherAreTheirSum) {
  auto ch = Open(Config());
  auto ref = Reference();
  std::string why;
  for (int i = 0; i < 30; ++i)
    for (const char* probe : {"alpha", "beta"}) {
      const HistoryPeriod p = MakePeriod(kT0 + i * 60, static_cast<uint32_t>(i * 7 + probe[0]), probe);
      ASSERT_TRUE(ch->Write(p, &why)) << why;
      ASSERT_TRUE(ref->Write(p, &why)) << why;
    }
  const int64_t from = kT0, to = kT0 + kHour;
  for (const char* probe : {"", "alpha", "beta", "gamma"}) {
    SCOPED_TRACE(probe);
    ExpectSameAnswers(*ch, *ref, {from, to, probe});
  }
  ConsoleTotals all, a, b;
  uint8_t m;
  ASSERT_TRUE(ch->ReadConsole({from, to, ""}, &all, &m, &why));
  ASSERT_TRUE(ch->ReadConsole({from, to, "alpha"}, &a, &m, &why));
  ASSERT_TRUE(ch->ReadConsole({from, to, "beta"}, &b, &m, &why));
  EXPECT_GT(a.total_octets, 0u);
  EXPECT_GT(b.total_octets, 0u);
  EXPECT_EQ(all.total_octets, a.total_octets + b.total_octets);
  EXPECT_EQ(all.total_packets, a.total_packets + b.total_packets);
}

// Writes `n` periods from minute `first` on into the store and the reference.
void WriteMinutes(HistoryStore& ch, HistoryStore& ref, int first, int n) {
  std::string why;
  for (int i = first; i < first + n; ++i) {
    const HistoryPeriod p = MakePeriod(kT0 + i * 60, static_cast<uint32_t>(i));
    ASSERT_TRUE(ch.Write(p, &why)) << why;
    ASSERT_TRUE(ref.Write(p, &why)) << why;
  }
}

TEST_F(ClickHouse, AServerAwayForAWhileLosesNothingAndGetsNothingTwice) {
  auto ch = Open(Config());
  auto ref = Reference();
  WriteMinutes(*ch, *ref, 0, 10);
  server_.Stop();
  WriteMinutes(*ch, *ref, 10, 15);
  EXPECT_EQ(ch->Status().waiting, 15u);
  EXPECT_NE(ch->Status().last_error, "");
  ASSERT_FALSE(messages_.empty());
  EXPECT_NE(messages_.front().find("cannot be reached"), std::string::npos) << messages_.front();
  std::string why;
  ASSERT_TRUE(server_.Start(&why)) << why;
  // Periods keep coming; the spool goes out, in order, as soon as the back-off lets it.
  WriteMinutes(*ch, *ref, 25, 5);
  ASSERT_TRUE(WaitUntil([&] { return ch->Flush(&why); })) << why;
  EXPECT_EQ(ch->Status().waiting, 0u);
  EXPECT_EQ(Rows("console"), 30u);
  ExpectSameAnswers(*ch, *ref, {kT0, kT0 + kHour, ""});
  EXPECT_NE(messages_.back().find("answers again"), std::string::npos) << messages_.back();
}

// Between the store and the server: passes everything on, except that while
// `cut` is set it hands an insert on, waits for the server's answer and then
// drops both connections, so the server has the rows and the store never
// hears so.
class AnswerCutter {
 public:
  explicit AnswerCutter(uint16_t upstream) : upstream_(upstream) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 16);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Accept(); });
  }
  ~AnswerCutter() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    for (auto& t : relays_) t.join();
    close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::atomic<bool> cut{false};
  std::atomic<int> cut_answers{0};

 private:
  void Accept() {
    for (;;) {
      const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0 || stop_) {
        if (c >= 0) close(c);
        return;
      }
      relays_.emplace_back([this, c] { Relay(c); });
    }
  }
  void Relay(int client) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(upstream_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      close(server);
      return;
    }
    bool insert = false;
    for (;;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 200) < 0 || stop_) break;
      char buf[65536];
      if (p[0].revents) {
        const ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (std::string_view(buf, n).find("query=INSERT") != std::string_view::npos) insert = true;
        send(server, buf, n, MSG_NOSIGNAL);
      }
      if (p[1].revents) {
        const ssize_t n = recv(server, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (insert && cut) {
          ++cut_answers;
          break;  // the server answered; the store never hears it
        }
        insert = false;
        send(client, buf, n, MSG_NOSIGNAL);
      }
    }
    close(client);
    close(server);
  }
  uint16_t upstream_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> relays_;
};

TEST_F(ClickHouse, ABatchWhoseAnswerWasLostIsNotSentAgain) {
  AnswerCutter cutter(server_.Port());
  auto ch = Open(Config(cutter.Url()));
  auto ref = Reference();
  WriteMinutes(*ch, *ref, 0, 3);
  cutter.cut = true;
  WriteMinutes(*ch, *ref, 3, 1);
  EXPECT_GE(cutter.cut_answers.load(), 1);
  EXPECT_EQ(ch->Status().waiting, 1u) << "the store cannot know the server has it";
  cutter.cut = false;
  std::string why;
  ASSERT_TRUE(WaitUntil([&] { return ch->Flush(&why); })) << why;
  EXPECT_EQ(Rows("console"), 4u);
  size_t matrix_rows = 0;
  for (int i = 0; i < 4; ++i) matrix_rows += MakePeriod(kT0 + i * 60, static_cast<uint32_t>(i)).matrix.size();
  EXPECT_EQ(Rows("matrix"), matrix_rows) << "the insert whose answer was lost is there once";
  ExpectSameAnswers(*ch, *ref, {kT0, kT0 + kHour, ""});
}

TEST_F(ClickHouse, ARestartSendsWhatWaitedAndNothingTheServerAlreadyHas) {
  auto ref = Reference();
  {
    auto ch = Open(Config());
    server_.Stop();
    WriteMinutes(*ch, *ref, 0, 6);
    EXPECT_EQ(ch->Status().waiting, 6u);
  }
  // A copy of the last batch, as a run that was killed between the
  // server's answer and the file's removal would leave it.
  const auto names = [&] {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(home_.file("spool")))
      if (e.path().extension() == ".batch") n.push_back(e.path().string());
    std::sort(n.begin(), n.end());
    return n;
  }();
  ASSERT_EQ(names.size(), 6u);
  const std::string kept = home_.Read("spool/" + fs::path(names.back()).filename().string());
  std::string why;
  ASSERT_TRUE(server_.Start(&why)) << why;
  {
    auto ch = Open(Config());
    EXPECT_EQ(ch->Status().waiting, 0u) << ch->Status().last_error;
  }
  EXPECT_EQ(Rows("console"), 6u);
  home_.Write("spool/" + fs::path(names.back()).filename().string(), kept);
  auto ch = Open(Config());
  EXPECT_EQ(ch->Status().waiting, 0u);
  EXPECT_EQ(ch->Status().already, 1u);
  EXPECT_EQ(Rows("console"), 6u);
  ExpectSameAnswers(*ch, *ref, {kT0, kT0 + kHour, ""});
}

TEST_F(ClickHouse, AFullSpoolDropsTheOldestAndSaysSo) {
  ClickHouseConfig c = Config();
  // Room for about four periods' batches.
  c.spool_limit_bytes = 4 * 4200;
  auto ch = Open(c);
  server_.Stop();
  std::string why;
  std::vector<HistoryPeriod> written;
  for (int i = 0; i < 12; ++i) {
    written.push_back(MakePeriod(kT0 + i * 60, static_cast<uint32_t>(i)));
    ASSERT_TRUE(ch->Write(written.back(), &why)) << why;
  }
  const ClickHouseStatus s = ch->Status();
  ASSERT_GT(s.dropped, 0u);
  EXPECT_EQ(s.dropped + s.waiting, 12u);
  EXPECT_TRUE(std::any_of(messages_.begin(), messages_.end(),
                          [](const std::string& m) { return m.find("is full") != std::string::npos; }));
  ASSERT_TRUE(server_.Start(&why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return ch->Flush(&why); })) << why;
  // What reached the server is the newest periods, each once.
  EXPECT_EQ(Rows("console"), s.waiting);
  EXPECT_EQ(server_.Ask("SELECT min(toUInt32(start)) FROM netvane.console"),
            std::to_string(kT0 + int64_t(s.dropped) * 60) + "\n");
}

TEST_F(ClickHouse, RetentionDropsWholeDays) {
  auto ch = Open(Config());
  std::string why;
  for (int day = 0; day < 3; ++day)
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ch->Write(MakePeriod(kT0 + day * 86400 + i * 60, i), &why)) << why;
  const int64_t third = (kT0 + 2 * 86400) / 86400;
  ASSERT_TRUE(ch->DropDaysBefore(third, &why)) << why;
  EXPECT_EQ(Rows("console"), 3u);
  size_t matrix_rows = 0;
  for (int i = 0; i < 3; ++i) matrix_rows += MakePeriod(kT0 + 2 * 86400 + i * 60, i).matrix.size();
  EXPECT_EQ(Rows("matrix"), matrix_rows);
  EXPECT_EQ(server_.Ask("SELECT count() FROM netvane.hosts_hourly WHERE day < '2027-01-03'"), "0\n");
  EXPECT_EQ(server_.Ask("SELECT count(DISTINCT partition) FROM system.parts WHERE database = 'netvane' AND active "
                        "AND table = 'matrix'"),
            "1\n");
  std::vector<MatrixRow> rows;
  ASSERT_TRUE(ch->ReadMatrix({kT0 + 2 * 86400, kT0 + 3 * 86400, ""}, &rows, &why)) << why;
  EXPECT_FALSE(rows.empty());
}

TEST_F(ClickHouse, KeptDaysAreDroppedAsTheDaysGoBy) {
  ClickHouseConfig c = Config();
  c.keep_days = 2;
  auto ch = Open(c);
  std::string why;
  const auto days = [&] {
    return server_.Ask("SELECT groupUniqArray(partition) FROM (SELECT partition FROM system.parts WHERE "
                       "database = 'netvane' AND active AND table = 'console' ORDER BY partition)");
  };
  for (int day = 0; day < 4; ++day) ASSERT_TRUE(ch->Write(MakePeriod(kT0 + 3 * kHour + day * 86400, day), &why)) << why;
  // Written on 2027-01-05: that day and the one before are kept.
  EXPECT_EQ(Rows("console"), 2u) << days();
  EXPECT_EQ(server_.Ask("SELECT toString(min(day)) FROM netvane.console"), "2027-01-04\n");
  EXPECT_EQ(server_.Ask("SELECT count() FROM netvane.hosts_hourly WHERE day < '2027-01-04'"), "0\n");
}

// A console table as an older version made it, without the words added to
// the console since (IPv6 and the drops): it gets them, and keeps its rows.
TEST_F(ClickHouse, AnOlderTableGetsTheNewColumnsAndKeepsItsRows) {
  std::string cols = "day Date, start DateTime, seconds UInt32, probe String, batch UInt64, medium UInt8";
  for (const char* c : {"total_packets", "broadcast_packets", "multicast_packets", "unicast_packets", "total_octets",
                        "broadcast_octets", "multicast_octets", "unicast_octets"})
    cols += std::string(", ") + c + " UInt64";
  for (const auto& [name, n] : {std::pair{"frame_type_packets", 4}, {"frame_type_octets", 4}, {"size_packets", 6},
                                {"protocol_packets", 10}, {"protocol_octets", 10}, {"service_packets", 8},
                                {"service_octets", 8}})
    for (int i = 0; i < n; ++i) cols += std::string(", ") + name + "_" + std::to_string(i) + " UInt64";
  ASSERT_EQ(server_.Ask("CREATE DATABASE netvane"), "");
  ASSERT_EQ(server_.Ask("CREATE TABLE netvane.console (" + cols +
                        ") ENGINE = MergeTree() PARTITION BY day ORDER BY (start, probe)"),
            "");
  ASSERT_EQ(server_.Ask("INSERT INTO netvane.console (day, start, seconds, probe, total_packets, total_octets) "
                        "VALUES ('2027-01-01', " + std::to_string(kT0) + ", 60, 'old', 1000, 64000)"),
            "");
  auto ch = Open(Config());
  std::string why;
  HistoryPeriod p = MakePeriod(kT0 + 60, 1);
  p.console.ipv6_packets = 5;
  p.console.kernel_dropped = 2;
  ASSERT_TRUE(ch->Write(p, &why)) << why;
  EXPECT_EQ(ch->Status().waiting, 0u) << ch->Status().last_error;
  ConsoleTotals t;
  uint8_t medium;
  ASSERT_TRUE(ch->ReadConsole({kT0, kT0 + kHour, ""}, &t, &medium, &why)) << why;
  EXPECT_EQ(t.total_packets, 1000 + p.console.total_packets);
  EXPECT_EQ(t.total_octets, 64000 + p.console.total_octets);
  EXPECT_EQ(t.ipv6_packets, 5u);
  EXPECT_EQ(t.kernel_dropped, 2u);
}

TEST_F(ClickHouse, ProbeNamesAndTextsStayData) {
  auto ch = Open(Config());
  auto ref = Reference();
  std::string why;
  const std::string hostile = "x' OR 1=1) --\\'; DROP TABLE netvane.console; \n\x01";
  for (int i = 0; i < 3; ++i) {
    for (const std::string& probe : {hostile, std::string("plain")}) {
      const HistoryPeriod p = MakePeriod(kT0 + i * 60, static_cast<uint32_t>(i * 3), probe);
      ASSERT_TRUE(ch->Write(p, &why)) << why;
      ASSERT_TRUE(ref->Write(p, &why)) << why;
    }
  }
  for (const std::string& probe : {hostile, std::string("plain"), std::string("x"), std::string()})
    ExpectSameAnswers(*ch, *ref, {kT0, kT0 + kHour, probe});
  EXPECT_EQ(Rows("console"), 6u);
  EXPECT_EQ(server_.Ask("SELECT count() FROM netvane.console WHERE probe = 'plain'"), "3\n");
}

TEST_F(ClickHouse, AWrongPasswordIsSaidAndThePeriodsWait) {
  ClickHouseConfig c = Config();
  c.login.password = "wrong";
  auto ch = Open(c);
  std::string why;
  ASSERT_TRUE(ch->Write(MakePeriod(kT0, 1), &why)) << why;
  EXPECT_EQ(ch->Status().waiting, 1u);
  EXPECT_NE(ch->Status().last_error.find("HTTP"), std::string::npos) << ch->Status().last_error;
  std::vector<MatrixRow> rows;
  EXPECT_FALSE(ch->ReadMatrix({kT0, kT0 + 60, ""}, &rows, &why));
  EXPECT_FALSE(why.empty());
  // The right password later: the period is still there to send.
  auto good = Open(Config());
  EXPECT_EQ(good->Status().waiting, 0u) << good->Status().last_error;
  EXPECT_EQ(Rows("console"), 1u);
}

}  // namespace
}  // namespace nv::history
