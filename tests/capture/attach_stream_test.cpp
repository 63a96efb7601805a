// SPDX-License-Identifier: GPL-3.0-or-later
// The attach stream: records written and read back, refusals of damaged
// streams, probe names and the ssh command made of them.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/remote/attach_stream.h"
#include "capture/remote/probe_link.h"

namespace nv::attach {
namespace {

std::string Greeting(Role r) {
  std::string s;
  PutGreeting(&s, r);
  return s;
}

Decoder::Result FeedAll(Decoder* d, const std::string& bytes, std::vector<Record>* got) {
  d->Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (;;) {
    Record r;
    auto res = d->Next(&r);
    if (res != Decoder::Result::kRecord) return res;
    got->push_back(r);
  }
}

TEST(AttachStream, RecordsComeBackAsWritten) {
  std::string s = Greeting(Role::kProbe);
  Adapter a;
  a.instance = 77;
  a.medium = kMediumTokenRing;
  std::memcpy(a.mac, "\x02\x00\x5e\x10\x20\x30", 6);
  a.ip = 0x0100000a;
  a.name = "eth1";
  a.description = "mirror port of the core switch";
  PutAdapter(&s, a);
  std::vector<LogEntry> entries(3);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memset(&entries[i], 0, sizeof(LogEntry));
    entries[i].length = 60 + static_cast<uint32_t>(i);
    entries[i].src_port = static_cast<uint16_t>(1000 + i);
  }
  PutLog(&s, 41, 1700000000, entries.data(), entries.size());
  tagStat st{};
  st.TotalPackets = 123456789012ull;
  st.AdapterCounters[10] = 99;
  PutStat(&s, 44, st);
  PasswordRecord pw{};
  pw.port = 21;
  std::strcpy(pw.user, "anna");
  PutAlarm(&s, 5, pw);
  BiosNameRecord bios[2]{};
  std::memcpy(bios[1].name, "FILESERVER      ", 16);
  PutBiosNames(&s, bios, 2);
  PutDropped(&s, 7, 1);
  PutNotice(&s, "going away");

  // Fed a byte at a time: records come out whole and only then.
  Decoder d(Role::kProbe);
  std::vector<Record> got;
  std::vector<std::string> copies;
  for (char c : s) {
    d.Feed(reinterpret_cast<const uint8_t*>(&c), 1);
    Record r;
    auto res = d.Next(&r);
    ASSERT_NE(res, Decoder::Result::kRefused) << d.error();
    if (res == Decoder::Result::kRecord) {
      got.push_back(r);
      copies.emplace_back(r.payload);  // the view lasts until the next Feed
      got.back().payload = copies.back();
    }
  }
  EXPECT_EQ(d.pending(), 0u);
  ASSERT_EQ(got.size(), 7u);
  for (size_t i = 0; i < got.size(); ++i) got[i].payload = copies[i];
  Adapter b = ReadAdapter(got[0]);
  EXPECT_EQ(b.instance, 77u);
  EXPECT_EQ(b.medium, kMediumTokenRing);
  EXPECT_EQ(std::memcmp(b.mac, a.mac, 6), 0);
  EXPECT_EQ(b.ip, a.ip);
  EXPECT_EQ(b.name, "eth1");
  EXPECT_EQ(b.description, a.description);
  LogBatch lb = ReadLog(got[1]);
  EXPECT_EQ(lb.first, 41u);
  EXPECT_EQ(lb.second, 1700000000);
  ASSERT_EQ(lb.count, 3u);
  EXPECT_EQ(std::memcmp(lb.entries, entries.data(), 3 * sizeof(LogEntry)), 0);
  uint64_t made = 0;
  tagStat st2{};
  ReadStat(got[2], &made, &st2);
  EXPECT_EQ(made, 44u);
  EXPECT_EQ(st2.TotalPackets, st.TotalPackets);
  EXPECT_EQ(st2.AdapterCounters[10], 99u);
  uint64_t n = 0;
  PasswordRecord pw2{};
  ReadAlarm(got[3], &n, &pw2);
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(pw2.user, "anna");
  const uint8_t* recs = nullptr;
  ASSERT_EQ(ReadNames(got[4], &recs), 2u);
  EXPECT_EQ(std::memcmp(recs + sizeof(BiosNameRecord) + 12, "FILESERVER", 10), 0);
  uint64_t dl = 0, dr = 0;
  ReadDropped(got[5], &dl, &dr);
  EXPECT_EQ(dl, 7u);
  EXPECT_EQ(dr, 1u);
  EXPECT_EQ(ReadNotice(got[6]), "going away");
}

TEST(AttachStream, LongPollGoesOutInNumberedBatches) {
  std::vector<LogEntry> entries(kMaxLogBatch + 5);
  std::memset(entries.data(), 0, entries.size() * sizeof(LogEntry));
  std::string s = Greeting(Role::kProbe);
  PutLog(&s, 100, 9, entries.data(), entries.size());
  Decoder d(Role::kProbe);
  std::vector<Record> got;
  ASSERT_EQ(FeedAll(&d, s, &got), Decoder::Result::kNeedMore) << d.error();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(ReadLog(got[0]).count, kMaxLogBatch);
  EXPECT_EQ(ReadLog(got[1]).first, 100 + kMaxLogBatch);
  EXPECT_EQ(ReadLog(got[1]).count, 5u);
}

struct Damage {
  const char* name;
  std::string bytes;      // after a good greeting unless `greeting` is set
  bool greeting;          // the bytes replace the greeting
  const char* message;    // part of the refusal
};

std::string Header(uint32_t len, uint16_t type, uint16_t zero = 0) {
  std::string s(8, '\0');
  std::memcpy(&s[0], &len, 4);
  std::memcpy(&s[4], &type, 2);
  std::memcpy(&s[6], &zero, 2);
  return s;
}

std::vector<Damage> Damages() {
  std::string other_version = Greeting(Role::kProbe);
  other_version[8] = 9;
  std::string wrong_role = Greeting(Role::kDesktop);
  std::string log_short = Header(20 + 64, 17) + std::string(8, '\0') + std::string(8, '\0');
  log_short += std::string("\x02\0\0\0", 4) + std::string(64, 'x');  // says 2 entries, holds 1
  std::string log_many = Header(20, 17) + std::string(16, '\0') + std::string("\xff\xff\0\0", 4);
  std::string text_long = Header(2 + 5000, 24) + std::string("\x88\x13", 2) + std::string(5000, 'a');
  std::string entry(64, '\0');
  entry[50] = 9;  // LogEntry::family
  std::string bad_family = Header(20 + 64, 17) + std::string(16, '\0') + std::string("\x01\0\0\0", 4) + entry;
  std::string alarm(8 + 76, '\0');
  alarm[8 + 42] = 5;  // PasswordRecord::family
  std::string bad_alarm = Header(8 + 76, 19) + alarm;
  return {
      {"NotTheProtocol", "SSH-2.0-OpenSSH_9.2\r\n", true, "does not speak the attach protocol"},
      {"OtherVersion", other_version, true, "speaks attach version 9, this program version 1"},
      {"WrongRole", wrong_role, true, "greets as role 1"},
      {"Oversized", Header(64u << 20, 17), false, "more than"},
      {"UnknownType", Header(4, 99) + "abcd", false, "unknown record type 99"},
      {"DamagedHeader", Header(4, 24, 1) + "abcd", false, "damaged record header"},
      {"StatTooShort", Header(100, 18) + std::string(100, '\0'), false, "statistics record of 100 bytes"},
      {"CountBeyondPayload", log_short, false, "log record of 84 bytes, not 148"},
      {"CountAboveMaximum", log_many, false, "more than 8192"},
      {"TextTooLong", text_long, false, "text of 5000 bytes"},
      {"LogEntryOfNoFamily", bad_family, false, "log entry of address family 9"},
      {"AlarmOfNoFamily", bad_alarm, false, "alarm of address family 5"},
  };
}

class AttachDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(AttachDamage, IsRefusedWithItsReason) {
  const Damage& c = GetParam();
  std::string s = c.greeting ? c.bytes : Greeting(Role::kProbe) + c.bytes;
  Decoder d(Role::kProbe);
  std::vector<Record> got;
  EXPECT_EQ(FeedAll(&d, s, &got), Decoder::Result::kRefused);
  EXPECT_TRUE(got.empty());
  EXPECT_NE(d.error().find(c.message), std::string::npos) << d.error();
  // Refused for good: later good bytes change nothing.
  std::string more;
  PutDropped(&more, 0, 0);
  EXPECT_EQ(FeedAll(&d, more, &got), Decoder::Result::kRefused);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttachDamage, ::testing::ValuesIn(Damages()),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST(AttachStream, TruncatedStreamIsToldApartFromAnEndBetweenRecords) {
  std::string s = Greeting(Role::kProbe);
  PutDropped(&s, 1, 2);
  Decoder whole(Role::kProbe);
  std::vector<Record> got;
  FeedAll(&whole, s, &got);
  EXPECT_EQ(TruncationText(whole), "");
  Decoder cut(Role::kProbe);
  got.clear();
  EXPECT_EQ(FeedAll(&cut, s.substr(0, s.size() - 3), &got), Decoder::Result::kNeedMore);
  EXPECT_TRUE(got.empty());
  EXPECT_NE(TruncationText(cut).find("ended inside a record (21 bytes left over)"), std::string::npos)
      << TruncationText(cut);
  Decoder early(Role::kProbe);
  FeedAll(&early, s.substr(0, 10), &got);
  EXPECT_NE(TruncationText(early).find("inside a greeting"), std::string::npos);
}

struct UrlCase {
  const char* name;
  const char* url;
  bool ok;
  const char* user;
  const char* host;
  uint16_t port;
};

class ProbeUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ProbeUrls, ParseOrRefuse) {
  const UrlCase& c = GetParam();
  ProbeUrl u;
  std::string why;
  ASSERT_EQ(ParseProbeUrl(c.url, &u, &why), c.ok) << why;
  if (!c.ok) {
    EXPECT_FALSE(why.empty());
    return;
  }
  EXPECT_EQ(u.user, c.user);
  EXPECT_EQ(u.host, c.host);
  EXPECT_EQ(u.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeUrls,
    ::testing::Values(UrlCase{"Host", "ssh://probe1", true, "", "probe1", 0},
                      UrlCase{"UserHostPort", "ssh://ops@probe.lan:2222", true, "ops", "probe.lan", 2222},
                      UrlCase{"Ipv4", "ssh://10.0.0.2:22/", true, "", "10.0.0.2", 22},
                      UrlCase{"Ipv6", "ssh://ops@[fd00::2]:2200", true, "ops", "fd00::2", 2200},
                      UrlCase{"OptionAsHost", "ssh://-oProxyCommand=touch%20x", false, "", "", 0},
                      UrlCase{"OptionAsUser", "ssh://-oProxyCommand=x@host", false, "", "", 0},
                      UrlCase{"ShellInHost", "ssh://host;reboot", false, "", "", 0},
                      UrlCase{"SpaceInHost", "ssh://host -p 1", false, "", "", 0},
                      UrlCase{"PortZero", "ssh://host:0", false, "", "", 0},
                      UrlCase{"PortTooBig", "ssh://host:65536", false, "", "", 0},
                      UrlCase{"PortMissing", "ssh://host:", false, "", "", 0},
                      UrlCase{"NoHost", "ssh://ops@", false, "", "", 0},
                      UrlCase{"OtherScheme", "http://host", false, "", "", 0}),
    [](const ::testing::TestParamInfo<UrlCase>& i) { return std::string(i.param.name); });

TEST(ProbeCommandLine, HostFollowsDoubleDashAndNetvaneSshIsSplitWithoutAShell) {
  ProbeUrl u;
  std::string why;
  ASSERT_TRUE(ParseProbeUrl("ssh://ops@probe:2222", &u, &why));
  std::vector<std::string> argv;
  ASSERT_TRUE(ProbeCommand(u, nullptr, &argv, &why));
  const std::vector<std::string> plain = {"ssh", "-T", "-o", "BatchMode=yes", "-o", "ConnectTimeout=15",
                                          "-o", "ServerAliveInterval=5", "-o", "ServerAliveCountMax=3", "-p",
                                          "2222", "--", "ops@probe", "netvane-probe", "--attach"};
  EXPECT_EQ(argv, plain);
  ASSERT_TRUE(ProbeCommand(u, "/usr/bin/ssh -i '/home/a b/key' -o \"UserKnownHostsFile=/x y\" $HOME\\ z", &argv, &why));
  ASSERT_GE(argv.size(), 6u);
  EXPECT_EQ(argv[0], "/usr/bin/ssh");
  EXPECT_EQ(argv[1], "-i");
  EXPECT_EQ(argv[2], "/home/a b/key");
  EXPECT_EQ(argv[4], "UserKnownHostsFile=/x y");
  EXPECT_EQ(argv[5], "$HOME z");  // no expansion: nothing is given to a shell
  EXPECT_EQ(argv[6], "-T");
  EXPECT_FALSE(ProbeCommand(u, "ssh -i 'unclosed", &argv, &why));
  EXPECT_NE(why.find("not closed"), std::string::npos);
}

}  // namespace
}  // namespace nv::attach
