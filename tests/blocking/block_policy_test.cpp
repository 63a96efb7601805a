// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/ini_store.h"
#include "blocking/block_match.h"
#include "blocking/block_policy.h"
#include "test_home.h"

namespace {

using nv::BlockProfileList;
using nv::testing::TempHome;

void Ip(const char* s, uint8_t out[4]) { ASSERT_EQ(inet_pton(AF_INET, s, out), 1) << s; }
void Ip6(const char* s, uint8_t out[16]) { ASSERT_EQ(inet_pton(AF_INET6, s, out), 1) << s; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BlockProfiles, EmptyFileGivesNoneAndDefault) {
  TempHome home;
  BlockProfileList list;
  list.Load(home.file("block.ini"));
  ASSERT_EQ(list.profiles.size(), 2u);
  EXPECT_EQ(list.profiles[0].name, "None");
  EXPECT_EQ(list.profiles[1].name, "Default");
  EXPECT_EQ(list.next, 1u);
  int idx;
  ASSERT_EQ(list.New(&idx), BlockProfileList::Result::kOk);
  EXPECT_EQ(list.profiles[idx].name, "New1");
  EXPECT_EQ(list.Rename(0, "Mine"), BlockProfileList::Result::kNotModifiable);
  EXPECT_EQ(list.Delete(0, &idx), BlockProfileList::Result::kNotDeletable);
  while (list.profiles.size() < 20) ASSERT_EQ(list.New(&idx), BlockProfileList::Result::kOk);
  EXPECT_EQ(list.New(&idx), BlockProfileList::Result::kLimit);
}

TEST(BlockProfiles, DeleteKeepsLaterRulesAndTheFileRoundTrips) {
  TempHome home;
  const std::string path = home.file("block.ini");
  BlockProfileList list;
  list.Load(path);
  int a, b;
  list.New(&a);
  list.New(&b);
  list.Rename(a, "A");
  list.Rename(b, "B");
  Ip("10.0.0.5", list.profiles[b].rules.rules[0].address);
  list.profiles[b].rules.rules[0].Port = 80;
  list.profiles[b].rules.rules[0].direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
  list.profiles[b].rules.rules[0].ScheduleId = 2;
  int sel;
  ASSERT_EQ(list.Delete(2, &sel), BlockProfileList::Result::kOk);
  ASSERT_TRUE(list.Save(path));

  BlockProfileList back;
  back.Load(path);
  ASSERT_EQ(back.profiles.size(), 3u);
  EXPECT_EQ(back.profiles[2].name, "B");
  EXPECT_EQ(back.profiles[2].rules.rules[0].Port, 80);
  EXPECT_EQ(back.profiles[2].rules.rules[0].ScheduleId, 2u);
  EXPECT_EQ(back.profiles[2].rules.rules[0].direction, 1);
  EXPECT_EQ(back.next, 3u);
  nv::IniFile ini(path);
  ASSERT_TRUE(ini.Load());
  EXPECT_FALSE(ini.HasSection("Block3"));  // the whole file was rewritten
  nv::BlockRuleSet active;
  EXPECT_TRUE(nv::LoadActiveRules(path, 2, &active));
  EXPECT_EQ(active.rules[0].Port, 80);
  EXPECT_FALSE(nv::LoadActiveRules(path, 0, &active));
  EXPECT_FALSE(nv::LoadActiveRules(path, 3, &active));
}

TEST(BlockProfiles, AddressCellText) {
  uint8_t a[4];
  EXPECT_TRUE(nv::ParseAddressCell("10.0.0.5, Printer", a));
  EXPECT_EQ(a[0], 10);
  EXPECT_EQ(a[3], 5);
  EXPECT_TRUE(nv::ParseAddressCell(" 192.168.1.1 ", a));
  EXPECT_FALSE(nv::ParseAddressCell("Printer", a));
  EXPECT_FALSE(nv::ParseAddressCell("", a));
  EXPECT_FALSE(nv::ParseAddressCell("300.1.1.1", a));
}

TEST(BlockProfiles, AddressCellTextOfEitherFamily) {
  struct Case {
    const char* text;
    bool ok;
    uint8_t family;
    const char* shown;  // RuleAddressText of the result
  } cases[] = {
      {"10.0.0.5, Printer", true, 4, "10.0.0.5"},
      {"2001:db8::5, Printer", true, 6, "2001:db8::5"},
      {" 2001:0DB8:0000:0000:0000:0000:0000:0005 ", true, 6, "2001:db8::5"},
      {"fe80::1:2", true, 6, "fe80::1:2"},
      {"::ffff:10.0.0.7", true, 4, "10.0.0.7"},  // IPv4-mapped: the IPv4 address
      {"::", true, 0, ""},                       // any address, as 0.0.0.0 is
      {"0.0.0.0", true, 0, ""},
      {"2001:db8::/64", false, 0, ""},  // a rule names one address
      {"fe80::1%eth0", false, 0, ""},
      {"2001:db8:::1", false, 0, ""},
      {"printer.example", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    nv::BlockRuleAddress a;
    EXPECT_EQ(nv::ParseAddressCell(c.text, &a), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(a.family, c.family) << c.text;
    EXPECT_EQ(nv::RuleAddressText(a), c.shown) << c.text;
  }
  // The IPv4-only form refuses IPv6 text.
  uint8_t v4[4];
  EXPECT_FALSE(nv::ParseAddressCell("2001:db8::5", v4));
}

// A block.ini as the program has always written it (IPv4 rules only, one
// row from before addresses were kept) reads as it always did and is
// written back byte for byte.
TEST(BlockProfiles, AnOldFileLoadsUnchangedAndIsWrittenBackByteForByte) {
  TempHome home;
  const std::string fixture = std::string(NV_SOURCE_DIR) + "/tests/blocking/data/block_ipv4_only.ini";
  const std::string old_bytes = ReadFile(fixture);
  ASSERT_FALSE(old_bytes.empty()) << fixture;
  const std::string path = home.file("block.ini");
  {
    std::ofstream(path, std::ios::binary) << old_bytes;
  }
  BlockProfileList list;
  list.Load(path);
  ASSERT_EQ(list.profiles.size(), 3u);
  EXPECT_EQ(list.next, 2u);
  const nv::BlockRuleSet& r = list.profiles[1].rules;
  uint8_t want[4];
  Ip("10.77.0.9", want);
  EXPECT_EQ(std::memcmp(r.rules[0].address, want, 4), 0);
  EXPECT_EQ(r.rules[0].Port, 80);
  EXPECT_EQ(r.rules[0].direction, 1);
  EXPECT_EQ(r.rules[1].Port, 25);
  EXPECT_EQ(r.rules[1].direction, 2);
  EXPECT_EQ(r.rules[2].direction, 3);
  EXPECT_EQ(r.rules[2].ScheduleId, 3u);
  EXPECT_EQ(r.rules[40].Port, 21);
  EXPECT_EQ(r.rules[40].direction, 0) << "a row without a direction stays out of use";
  for (int i = 0; i < 64; ++i) EXPECT_FALSE(list.profiles[1].address6.Names(i)) << i;
  EXPECT_EQ(nv::RuleAddressOf(r, list.profiles[1].address6, 0).family, 4);
  EXPECT_EQ(nv::RuleAddressOf(r, list.profiles[1].address6, 1).family, 0) << "any address";

  ASSERT_TRUE(list.Save(path));
  EXPECT_EQ(ReadFile(path), old_bytes);
}

TEST(BlockProfiles, IPv6RulesRoundTripBesideTheIPv4Bytes) {
  TempHome home;
  const std::string path = home.file("block.ini");
  BlockProfileList list;
  list.Load(path);
  nv::BlockProfile& p = list.profiles[1];
  auto set = [&](int row, const char* text, uint16_t port, nv::BlockDirection d, uint32_t sched) {
    nv::BlockRuleAddress a;  // "": any address
    if (*text) {
      ASSERT_TRUE(nv::ParseAddressCell(text, &a)) << text;
    }
    nv::SetRuleAddress(p.rules, p.address6, row, a);
    p.rules.rules[row].Port = port;
    p.rules.rules[row].direction = static_cast<uint16_t>(d);
    p.rules.rules[row].ScheduleId = sched;
  };
  set(0, "10.77.0.9", 80, nv::BlockDirection::kToAddress, 0);
  set(1, "2001:db8::9", 443, nv::BlockDirection::kBoth, 2);
  set(2, "", 53, nv::BlockDirection::kToAddress, 0);
  set(63, "fe80::77:1", 0, nv::BlockDirection::kFromAddress, 3);
  // Setting an IPv4 address over an IPv6 one drops the IPv6 one.
  set(5, "2001:db8::5", 21, nv::BlockDirection::kToAddress, 0);
  set(5, "10.77.0.5", 21, nv::BlockDirection::kToAddress, 0);
  ASSERT_TRUE(list.Save(path));

  // In Content, the IPv6 rows are out of use with their port and schedule;
  // the IPv4 rows are as they always were.
  nv::IniFile ini(path);
  ASSERT_TRUE(ini.Load());
  nv::BlockRuleSet content;
  ASSERT_TRUE(ini.GetStruct("Block1", "Content", &content, sizeof content));
  EXPECT_EQ(std::memcmp(&content.rules[0], &p.rules.rules[0], sizeof(nv::BlockRule)), 0);
  EXPECT_EQ(std::memcmp(&content.rules[2], &p.rules.rules[2], sizeof(nv::BlockRule)), 0);
  EXPECT_EQ(std::memcmp(&content.rules[5], &p.rules.rules[5], sizeof(nv::BlockRule)), 0);
  EXPECT_EQ(content.rules[1].direction, 0);
  EXPECT_EQ(std::memcmp(content.rules[1].address, "\0\0\0\0", 4), 0);
  EXPECT_EQ(content.rules[1].Port, 443);
  EXPECT_EQ(content.rules[1].ScheduleId, 2u);
  EXPECT_EQ(content.rules[63].direction, 0);
  nv::BlockRuleSet6 six;
  ASSERT_TRUE(ini.GetStruct("Block1", "Content6", &six, sizeof six));
  uint8_t want6[16];
  Ip6("2001:db8::9", want6);
  EXPECT_EQ(std::memcmp(six.rules[1].address, want6, 16), 0);
  EXPECT_EQ(six.rules[1].direction, 2);
  EXPECT_EQ(six.rules[0].direction, 0);
  EXPECT_EQ(six.rules[5].direction, 0);
  // Profiles without IPv6 rows get no Content6.
  EXPECT_FALSE(ini.Get("Block0", "Content6").has_value());

  BlockProfileList back;
  back.Load(path);
  const nv::BlockProfile& b = back.profiles[1];
  struct Want {
    int row;
    uint8_t family;
    const char* text;
    uint16_t port, direction;
    uint32_t sched;
  } wants[] = {{0, 4, "10.77.0.9", 80, 1, 0},      {1, 6, "2001:db8::9", 443, 2, 2}, {2, 0, "", 53, 1, 0},
               {5, 4, "10.77.0.5", 21, 1, 0},      {63, 6, "fe80::77:1", 0, 3, 3},    {7, 0, "", 0, 0, 0}};
  for (const Want& w : wants) {
    nv::BlockRuleAddress a = nv::RuleAddressOf(b.rules, b.address6, w.row);
    EXPECT_EQ(a.family, w.family) << w.row;
    EXPECT_EQ(nv::RuleAddressText(a), w.text) << w.row;
    EXPECT_EQ(b.rules.rules[w.row].Port, w.port) << w.row;
    EXPECT_EQ(b.rules.rules[w.row].direction, w.direction) << w.row;
    EXPECT_EQ(b.rules.rules[w.row].ScheduleId, w.sched) << w.row;
  }
  // The driver's reading of the same file.
  nv::BlockRuleSet active;
  nv::BlockAddress6Set active6;
  ASSERT_TRUE(nv::LoadActiveRules(path, 1, &active, &active6));
  EXPECT_EQ(std::memcmp(&active, &b.rules, sizeof active), 0);
  EXPECT_EQ(std::memcmp(&active6, &b.address6, sizeof active6), 0);
  // Saved again, the file is the same.
  const std::string first = ReadFile(path);
  ASSERT_TRUE(back.Save(path));
  EXPECT_EQ(ReadFile(path), first);
}

TEST(BlockProfiles, AContent6EntryThatIsNotInUseOrDamagedLeavesTheRowAsContentHasIt) {
  TempHome home;
  const std::string path = home.file("block.ini");
  BlockProfileList list;
  list.Load(path);
  nv::BlockRule& r = list.profiles[1].rules.rules[3];
  Ip("10.77.0.3", r.address);
  r.Port = 80;
  r.direction = 1;
  ASSERT_TRUE(list.Save(path));
  nv::IniFile ini(path);
  ASSERT_TRUE(ini.Load());
  nv::BlockRuleSet6 six{};
  Ip6("2001:db8::3", six.rules[3].address);  // direction 0: not in use
  six.rules[4].direction = 2;                // in use, but no address
  ini.SetStruct("Block1", "Content6", &six, sizeof six);
  ASSERT_TRUE(ini.Save());
  BlockProfileList back;
  back.Load(path);
  EXPECT_EQ(nv::RuleAddressText(nv::RuleAddressOf(back.profiles[1].rules, back.profiles[1].address6, 3)),
            "10.77.0.3");
  EXPECT_EQ(back.profiles[1].rules.rules[3].direction, 1);
  EXPECT_EQ(back.profiles[1].rules.rules[4].direction, 0);
  // A Content6 of the wrong length is no Content6 at all.
  ini.Set("Block1", "Content6", "00FF");
  ASSERT_TRUE(ini.Save());
  back.Load(path);
  EXPECT_EQ(back.profiles[1].rules.rules[3].direction, 1);
}

class BlockMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    timers.Load(home.file("weektime.ini"));  // the four built-ins
    std::memset(&rules, 0, sizeof rules);
  }
  // 2026-12-23 is a Wednesday.
  static int64_t At(int mday, int hour) {
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = mday;
    t.tm_hour = hour;
    return static_cast<int64_t>(timegm(&t));
  }
  nv::ConnectionAttempt Attempt(const char* client, const char* server, uint16_t port, int64_t t) {
    nv::ConnectionAttempt a{};
    if (std::strchr(client, ':')) {
      a.family = 6;
      Ip6(client, a.client_ip);
      Ip6(server, a.server_ip);
    } else {
      Ip(client, a.client_ip);
      Ip(server, a.server_ip);
    }
    a.server_port = port;
    a.time = t;
    return a;
  }
  void Rule(int i, const char* addr, uint16_t port, nv::BlockDirection dir, uint32_t schedule) {
    Ip(addr, rules.rules[i].address);
    rules.rules[i].Port = port;
    rules.rules[i].direction = static_cast<uint16_t>(dir);
    rules.rules[i].ScheduleId = schedule;
  }
  // A rule whose address is any text the Address/Site/Group cell takes.
  void RuleText(int i, const char* addr, uint16_t port, nv::BlockDirection dir) {
    nv::BlockRuleAddress a;
    ASSERT_TRUE(nv::ParseAddressCell(addr, &a)) << addr;
    nv::SetRuleAddress(rules, address6, i, a);
    rules.rules[i].Port = port;
    rules.rules[i].direction = static_cast<uint16_t>(dir);
  }
  TempHome home;
  nv::WeekTimerList timers;
  nv::BlockRuleSet rules;
  nv::BlockAddress6Set address6{};
};

TEST_F(BlockMatch, RuleTable) {
  using D = nv::BlockDirection;
  struct Case {
    const char* what;
    const char* rule_addr;
    uint16_t rule_port;
    D dir;
    uint32_t schedule;
    const char* client;
    const char* server;
    uint16_t port;
    int64_t time;
    bool blocked;
  };
  const int64_t wed_noon = At(23, 12), wed_8am = At(23, 8), sat_noon = At(26, 12);
  const Case cases[] = {
      {"to the server's address", "10.0.0.9", 80, D::kToAddress, 0, "10.0.0.1", "10.0.0.9", 80, wed_noon, true},
      {"other port", "10.0.0.9", 80, D::kToAddress, 0, "10.0.0.1", "10.0.0.9", 443, wed_noon, false},
      {"All ports", "10.0.0.9", 0, D::kToAddress, 0, "10.0.0.1", "10.0.0.9", 443, wed_noon, true},
      {"to-address rule does not cover the client", "10.0.0.1", 0, D::kToAddress, 0, "10.0.0.1", "10.0.0.9",
       80, wed_noon, false},
      {"from-address rule covers the client", "10.0.0.1", 0, D::kFromAddress, 0, "10.0.0.1", "10.0.0.9", 80,
       wed_noon, true},
      {"from-address rule does not cover the server", "10.0.0.9", 0, D::kFromAddress, 0, "10.0.0.1",
       "10.0.0.9", 80, wed_noon, false},
      {"both ways, client", "10.0.0.1", 0, D::kBoth, 0, "10.0.0.1", "10.0.0.9", 80, wed_noon, true},
      {"both ways, server", "10.0.0.9", 0, D::kBoth, 0, "10.0.0.1", "10.0.0.9", 80, wed_noon, true},
      {"any address", "0.0.0.0", 25, D::kToAddress, 0, "10.0.0.1", "10.0.0.9", 25, wed_noon, true},
      {"unused row blocks nothing", "0.0.0.0", 0, D::kUnused, 0, "10.0.0.1", "10.0.0.9", 80, wed_noon, false},
      {"weekdays 9-5 at noon", "10.0.0.9", 80, D::kToAddress, 2, "10.0.0.1", "10.0.0.9", 80, wed_noon, true},
      {"weekdays 9-5 at 8 AM", "10.0.0.9", 80, D::kToAddress, 2, "10.0.0.1", "10.0.0.9", 80, wed_8am, false},
      {"weekends on a Saturday", "10.0.0.9", 80, D::kToAddress, 3, "10.0.0.1", "10.0.0.9", 80, sat_noon, true},
      {"weekends on a Wednesday", "10.0.0.9", 80, D::kToAddress, 3, "10.0.0.1", "10.0.0.9", 80, wed_noon,
       false},
      {"unknown schedule follows the first (Always)", "10.0.0.9", 80, D::kToAddress, 777, "10.0.0.1",
       "10.0.0.9", 80, wed_8am, true},
  };
  for (const Case& c : cases) {
    std::memset(&rules, 0, sizeof rules);
    Rule(5, c.rule_addr, c.rule_port, c.dir, c.schedule);
    int got = nv::MatchBlockRules(rules, timers, Attempt(c.client, c.server, c.port, c.time));
    EXPECT_EQ(got == 5, c.blocked) << c.what;
    if (!c.blocked) EXPECT_EQ(got, -1) << c.what;
  }
}

TEST_F(BlockMatch, FamiliesTable) {
  using D = nv::BlockDirection;
  struct Case {
    const char* what;
    const char* rule_addr;
    uint16_t rule_port;
    D dir;
    const char* client;
    const char* server;
    uint16_t port;
    bool blocked;
  };
  const Case cases[] = {
      {"v6 rule, v6 server", "2001:db8::9", 80, D::kToAddress, "2001:db8::1", "2001:db8::9", 80, true},
      {"v6 rule, other v6 server", "2001:db8::9", 80, D::kToAddress, "2001:db8::1", "2001:db8::8", 80, false},
      {"v6 rule, differs in the last bit", "2001:db8::9", 0, D::kBoth, "2001:db8::1", "2001:db8::8", 80,
       false},
      {"v6 rule, other port", "2001:db8::9", 80, D::kToAddress, "2001:db8::1", "2001:db8::9", 443, false},
      {"v6 rule, All ports", "2001:db8::9", 0, D::kToAddress, "2001:db8::1", "2001:db8::9", 443, true},
      {"v6 from-address covers the client", "fe80::1", 0, D::kFromAddress, "fe80::1", "fe80::2", 22, true},
      {"v6 from-address, not the server", "fe80::2", 0, D::kFromAddress, "fe80::1", "fe80::2", 22, false},
      {"v6 to-address, not the client", "fe80::1", 0, D::kToAddress, "fe80::1", "fe80::2", 22, false},
      {"v6 both ways, client", "fe80::1", 0, D::kBoth, "fe80::1", "fe80::2", 22, true},
      {"v6 both ways, server", "fe80::2", 0, D::kBoth, "fe80::1", "fe80::2", 22, true},
      // One family's rule never reaches the other's traffic, even where the
      // bytes would agree.
      {"v4 rule, v6 attempt", "10.0.0.9", 80, D::kBoth, "2001:db8::1", "2001:db8::9", 80, false},
      {"v4 rule vs a v6 address starting with its bytes", "10.0.0.9", 0, D::kToAddress, "2001:db8::1",
       "a00:9::", 80, false},
      {"v6 rule, v4 attempt", "2001:db8::9", 80, D::kBoth, "10.0.0.1", "10.0.0.9", 80, false},
      {"v4-mapped rule is the v4 address", "::ffff:10.0.0.9", 80, D::kToAddress, "10.0.0.1", "10.0.0.9", 80,
       true},
      {"v4-mapped rule, v6 attempt", "::ffff:10.0.0.9", 80, D::kToAddress, "2001:db8::1", "::ffff:10.0.0.9",
       80, false},
      // No address: any address of either family.
      {"any, v4", "", 25, D::kToAddress, "10.0.0.1", "10.0.0.9", 25, true},
      {"any, v6", "", 25, D::kToAddress, "2001:db8::1", "2001:db8::9", 25, true},
      {":: is any", "::", 25, D::kToAddress, "2001:db8::1", "2001:db8::9", 25, true},
      {"any, v6, other port", "", 25, D::kToAddress, "2001:db8::1", "2001:db8::9", 26, false},
      {"v4 rule, v4 attempt (as before)", "10.0.0.9", 80, D::kToAddress, "10.0.0.1", "10.0.0.9", 80, true},
  };
  for (const Case& c : cases) {
    std::memset(&rules, 0, sizeof rules);
    std::memset(&address6, 0, sizeof address6);
    if (*c.rule_addr) {
      RuleText(9, c.rule_addr, c.rule_port, c.dir);
    } else {
      rules.rules[9].Port = c.rule_port;
      rules.rules[9].direction = static_cast<uint16_t>(c.dir);
    }
    int got = nv::MatchBlockRules(rules, timers, Attempt(c.client, c.server, c.port, At(23, 12)), &address6);
    EXPECT_EQ(got, c.blocked ? 9 : -1) << c.what;
  }
  // Several rows: the first that blocks wins, whatever its family.
  std::memset(&rules, 0, sizeof rules);
  std::memset(&address6, 0, sizeof address6);
  RuleText(2, "10.0.0.9", 0, D::kToAddress);
  RuleText(4, "2001:db8::9", 0, D::kToAddress);
  rules.rules[6].direction = static_cast<uint16_t>(D::kToAddress);
  EXPECT_EQ(nv::MatchBlockRules(rules, timers, Attempt("2001:db8::1", "2001:db8::9", 80, At(23, 12)), &address6), 4);
  EXPECT_EQ(nv::MatchBlockRules(rules, timers, Attempt("10.0.0.1", "10.0.0.9", 80, At(23, 12)), &address6), 2);
  EXPECT_EQ(nv::MatchBlockRules(rules, timers, Attempt("2001:db8::1", "2001:db8::7", 80, At(23, 12)), &address6), 6);
}

TEST_F(BlockMatch, ActivePolicyAppliesIPv6Rows) {
  BlockProfileList list;
  list.Load(home.file("block.ini"));
  RuleText(3, "2001:db8::9", 8080, nv::BlockDirection::kToAddress);
  list.profiles[1].rules = rules;
  list.profiles[1].address6 = address6;
  ASSERT_TRUE(list.Save(home.file("block.ini")));
  ASSERT_TRUE(timers.Save(home.file("weektime.ini")));
  ASSERT_TRUE(nv::ProfileWriteInt(home.file("settings.ini"), "Block", "CurSel", 1));
  nv::ActivePolicy policy(home.str());
  policy.Refresh();
  EXPECT_EQ(policy.Match(Attempt("2001:db8::1", "2001:db8::9", 8080, At(23, 12))), 3);
  EXPECT_EQ(policy.Match(Attempt("2001:db8::1", "2001:db8::8", 8080, At(23, 12))), -1);
  EXPECT_EQ(policy.Match(Attempt("10.0.0.1", "10.0.0.9", 8080, At(23, 12))), -1);
}

TEST_F(BlockMatch, UnknownScheduleFollowsWhateverProfileIsFirst) {
  // With "Always" renamed to an empty schedule, an unknown ID blocks nothing.
  timers.ClearAll(0);
  Rule(0, "10.0.0.9", 80, nv::BlockDirection::kToAddress, 777);
  EXPECT_EQ(nv::MatchBlockRules(rules, timers, Attempt("10.0.0.1", "10.0.0.9", 80, At(23, 12))), -1);
}

TEST_F(BlockMatch, ActivePolicyFollowsTheFiles) {
  const std::string block = home.file("block.ini");
  BlockProfileList list;
  list.Load(block);
  Rule(0, "10.0.0.9", 80, nv::BlockDirection::kToAddress, 0);
  list.profiles[1].rules = rules;
  ASSERT_TRUE(list.Save(block));
  ASSERT_TRUE(timers.Save(home.file("weektime.ini")));

  nv::ActivePolicy policy(home.str());
  policy.Refresh();
  auto a = Attempt("10.0.0.1", "10.0.0.9", 80, At(23, 12));
  EXPECT_FALSE(policy.active());  // no CurSel yet: policy "None"
  EXPECT_EQ(policy.Match(a), -1);
  ASSERT_TRUE(nv::ProfileWriteInt(home.file("settings.ini"), "Block", "CurSel", 1));
  policy.Refresh();
  EXPECT_TRUE(policy.active());
  EXPECT_EQ(policy.Match(a), 0);
}

}  // namespace

namespace {

// block.ini as the original writes it (tests/blocking/data/block_original.ini,
// made from the byte layout): profile Office has FTP on "Weekdays 9AM-5PM"
// in row 1, Telnet "Always" in row 2, row 3 untouched, "All" on "Weekends"
// in row 4; address and direction bytes zero in every row.
TEST_F(BlockMatch, TheOriginalsRulesBlockTheirServiceForEveryAddressBothWays) {
  const std::string fixture = std::string(NV_SOURCE_DIR) + "/tests/blocking/data/block_original.ini";
  const std::string original = ReadFile(fixture);
  ASSERT_FALSE(original.empty()) << fixture;
  const std::string block = home.file("block.ini");
  std::ofstream(block, std::ios::binary) << original;
  // The fixture is what it says: its rows' bytes 0-3 and 6-7 are zero.
  {
    nv::IniFile ini(block);
    ASSERT_TRUE(ini.Load());
    uint8_t raw[772];
    ASSERT_TRUE(ini.GetStruct("Block1", "Content", raw, sizeof raw));
    for (int r = 0; r < 64; ++r) {
      const uint8_t* row = raw + 4 + 12 * r;
      EXPECT_EQ(row[0] | row[1] | row[2] | row[3] | row[6] | row[7], 0) << r;
    }
    EXPECT_EQ(raw[4 + 4] | raw[4 + 5] << 8, 21);
  }

  BlockProfileList list;
  list.Load(block);
  ASSERT_EQ(list.profiles.size(), 3u);
  const nv::BlockRuleSet& r = list.profiles[1].rules;
  using D = nv::BlockDirection;
  const struct {
    int row;
    uint16_t port;
    uint32_t schedule;
    D dir;
  } want[] = {{0, 21, 2, D::kBoth}, {1, 23, 0, D::kBoth}, {2, 0, 0, D::kUnused}, {3, 0, 3, D::kBoth}};
  for (const auto& w : want) {
    EXPECT_EQ(r.rules[w.row].Port, w.port) << w.row;
    EXPECT_EQ(r.rules[w.row].ScheduleId, w.schedule) << w.row;
    EXPECT_EQ(r.rules[w.row].direction, static_cast<uint16_t>(w.dir)) << w.row;
    EXPECT_EQ(nv::RuleAddressOf(r, list.profiles[1].address6, w.row).family, 0) << w.row;
  }
  for (int i = 4; i < 64; ++i) EXPECT_EQ(r.rules[i].direction, 0) << i;

  // What the driver blocks by it, both ways and for any address.
  ASSERT_TRUE(timers.Save(home.file("weektime.ini")));
  ASSERT_TRUE(nv::ProfileWriteInt(home.file("settings.ini"), "Block", "CurSel", 1));
  const int64_t wed_noon = At(23, 12), wed_8pm = At(23, 20), sat_noon = At(26, 12);
  const struct {
    const char* what;
    const char* client;
    const char* server;
    uint16_t port;
    int64_t time;
    int row;  // -1: not blocked
  } cases[] = {
      {"FTP out, weekday noon", "10.0.0.1", "198.51.100.7", 21, wed_noon, 0},
      {"FTP in, weekday noon", "198.51.100.7", "10.0.0.1", 21, wed_noon, 0},
      {"FTP, weekday evening", "10.0.0.1", "198.51.100.7", 21, wed_8pm, -1},
      {"Telnet at any time", "10.9.9.9", "10.0.0.2", 23, wed_8pm, 1},
      {"HTTP on a Wednesday", "10.0.0.1", "198.51.100.7", 80, wed_noon, -1},
      {"HTTP on a Saturday: All on Weekends", "10.0.0.1", "198.51.100.7", 80, sat_noon, 3},
  };
  nv::ActivePolicy policy(home.str());
  policy.Refresh();
  ASSERT_TRUE(policy.active());
  for (const auto& c : cases) {
    EXPECT_EQ(policy.Match(Attempt(c.client, c.server, c.port, c.time)), c.row) << c.what;
    EXPECT_EQ(nv::MatchBlockRules(r, timers, Attempt(c.client, c.server, c.port, c.time)), c.row) << c.what;
  }

  // Saved by this program the rules keep their meaning.
  ASSERT_TRUE(list.Save(block));
  BlockProfileList back;
  back.Load(block);
  EXPECT_EQ(std::memcmp(&back.profiles[1].rules, &r, sizeof r), 0);
  nv::ActivePolicy again(home.str());
  again.Refresh();
  for (const auto& c : cases) EXPECT_EQ(again.Match(Attempt(c.client, c.server, c.port, c.time)), c.row) << c.what;
}

// A file of this program whose one kept service sits in a row not in use
// would read as an original rule: it is marked, and reads back unused.
TEST(BlockProfiles, ARowOutOfUseWithAServiceStaysOutOfUse) {
  TempHome home;
  const std::string path = home.file("block.ini");
  BlockProfileList list;
  list.Load(path);
  list.profiles[1].rules.rules[5].Port = 80;  // a service chosen, no address given
  ASSERT_TRUE(list.Save(path));
  BlockProfileList back;
  back.Load(path);
  EXPECT_EQ(back.profiles[1].rules.rules[5].Port, 80);
  EXPECT_EQ(back.profiles[1].rules.rules[5].direction, 0);
  uint32_t cursel = 1;
  nv::BlockRuleSet active;
  ASSERT_TRUE(nv::LoadActiveRules(path, cursel, &active));
  EXPECT_EQ(active.rules[5].direction, 0);

  // The same rows without the mark are the original's: a rule.
  nv::IniFile ini(path);
  ASSERT_TRUE(ini.Load());
  ASSERT_TRUE(ini.Get("General", "Directions").has_value());
  ini.DeleteKey("General", "Directions");
  ASSERT_TRUE(ini.Save());
  back.Load(path);
  EXPECT_EQ(back.profiles[1].rules.rules[5].direction, 2);

  // A row in use anywhere tells the file is this program's: no mark needed.
  list.profiles[1].rules.rules[0].direction = 1;
  ASSERT_TRUE(list.Save(path));
  ASSERT_TRUE(ini.Load());
  EXPECT_FALSE(ini.Get("General", "Directions").has_value());
  back.Load(path);
  EXPECT_EQ(back.profiles[1].rules.rules[5].direction, 0);
}

}  // namespace
