#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/ini_store.h"
#include "blocking/block_match.h"
#include "blocking/block_policy.h"
#include "test_home.h"

namespace {

using nv::BlockProfileList;
using nv::testing::TempHome;

void Ip(const char* s, uint8_t out[4]) { ASSERT_EQ(inet_pton(AF_INET, s, out), 1) << s; }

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
    Ip(client, a.client_ip);
    Ip(server, a.server_ip);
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
  TempHome home;
  nv::WeekTimerList timers;
  nv::BlockRuleSet rules;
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
