// SPDX-License-Identifier: GPL-3.0-or-later
// Alarm texts of the three sources and the password-alarm poll tick.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <cstring>
#include <vector>

#include "alarms/alarm_polling.h"
#include "alarms/alarm_sources.h"
#include "../base/test_home.h"
#include "capture/password/login_detector.h"

namespace {

using nv::AlarmRecord;
using nv::DescriptionText;
using nv::PasswordRecord;

PasswordRecord Pw(uint16_t port, const std::string& user, bool failed, uint8_t a = 1, uint8_t b = 2,
                  uint32_t seen = 0) {
  PasswordRecord r;
  std::memset(&r, 0, sizeof r);
  r.failed = failed ? 7 : 0;
  r.seen = seen;
  const uint8_t first[4] = {10, 0, 0, a}, second[4] = {10, 0, 0, b};
  std::memcpy(r.first_ip, first, 4);
  std::memcpy(r.second_ip, second, 4);
  r.port = port;
  std::memcpy(r.user, user.data(), std::min(user.size(), sizeof r.user));
  return r;
}

TEST(PasswordAlarmTexts, ByPortAndVerdict) {
  struct Row {
    uint16_t port;
    bool failed;
    const char* text;
    uint8_t severity;
  };
  const Row rows[] = {
      {21, false, "FTP  password transaction between 10.0.0.1 and 10.0.0.2 is not encrypted (USER:bob)", 5},
      {110, true, "POP3  password authentication between 10.0.0.1 and 10.0.0.2 failed (USER:bob)", 2},
      {143, false, "IMAP4  password transaction between 10.0.0.1 and 10.0.0.2 is not encrypted (USER:bob)", 5},
      {25, true, "SMTP  password authentication between 10.0.0.1 and 10.0.0.2 failed (USER:bob)", 2},
      {587, false, "SMTP  password transaction between 10.0.0.1 and 10.0.0.2 is not encrypted (USER:bob)", 5},
      {23, false, "Telnet  password transaction between 10.0.0.1 and 10.0.0.2 is not encrypted (USER:bob)", 5},
      {80, true, "HTTP  password authentication between 10.0.0.1 and 10.0.0.2 failed (USER:bob)", 2},
      {8080, false, "HTTP  password transaction between 10.0.0.1 and 10.0.0.2 is not encrypted (USER:bob)", 5},
      // A port no detector watches (a record from elsewhere) keeps the empty name.
      {9999, false, " password transaction between 10.0.0.1 and 10.0.0.2 is not encrypted (USER:bob)", 5},
  };
  for (const Row& r : rows) {
    AlarmRecord a = nv::PasswordAlarm(Pw(r.port, "bob", r.failed), 4242);
    EXPECT_EQ(DescriptionText(a), r.text);
    EXPECT_EQ(a.Severity, r.severity);
    EXPECT_EQ(a.TimeStamp, 4242);
    EXPECT_EQ(a.MinuteOnly, 1);
  }
}

TEST(PasswordAlarmTexts, EveryDetectorHasItsProtocolName) {
  // The names users read, written out here rather than taken from the
  // detector table under test; a detector added without a row fails below.
  const std::map<uint16_t, std::string> expected = {
      {21, "FTP"},     {23, "Telnet"},   {25, "SMTP"},    {80, "HTTP"},        {110, "POP3"},
      {119, "NNTP"},   {143, "IMAP4"},   {161, "SNMP"},   {194, "IRC"},        {389, "LDAP"},
      {513, "rlogin"}, {587, "SMTP"},    {1080, "SOCKS5"}, {1883, "MQTT"},     {5432, "PostgreSQL"},
      {6379, "Redis"}, {6667, "IRC"},    {8080, "HTTP"},
  };
  std::map<uint16_t, std::string> watched;
  for (const nv::pw::DetectorEntry& d : nv::pw::DetectorTable()) watched[d.port] = d.protocol;
  std::vector<uint16_t> ports, expected_ports;
  for (const auto& [port, name] : watched) ports.push_back(port);
  for (const auto& [port, name] : expected) expected_ports.push_back(port);
  EXPECT_EQ(ports, expected_ports) << "the detectors watch other ports than this table names";
  for (const auto& [port, name] : expected) {
    const std::string text = DescriptionText(nv::PasswordAlarm(Pw(port, "bob", false), 0));
    EXPECT_EQ(text.rfind(name + "  password transaction", 0), 0u) << port << ": " << text;
  }
}

TEST(PasswordAlarmTexts, UserOfExactly32BytesAndControlCharacters) {
  std::string u32(32, 'k');
  AlarmRecord a = nv::PasswordAlarm(Pw(21, u32, false), 0);
  EXPECT_NE(DescriptionText(a).find("(USER:" + u32 + ")"), std::string::npos);
  AlarmRecord b = nv::PasswordAlarm(Pw(21, "b\x1b[2Jo\nb", false), 0);
  EXPECT_NE(DescriptionText(b).find("(USER:b[2Job)"), std::string::npos);
}

TEST(PasswordAlarmTexts, NamesComeFromTheNamer) {
  nv::AddressNamer namer = [](uint8_t, const uint8_t* ip) { return ip[3] == 1 ? std::string("alpha") : std::string(); };
  AlarmRecord a = nv::PasswordAlarm(Pw(21, "bob", false), 0, namer);
  EXPECT_EQ(DescriptionText(a), "FTP  password transaction between alpha and  is not encrypted (USER:bob)");
  PasswordRecord bc = Pw(21, "bob", false);
  std::memset(bc.second_ip, 255, 4);
  EXPECT_NE(DescriptionText(nv::PasswordAlarm(bc, 0)).find("and Broadcast is"), std::string::npos);
}

TEST(PasswordAlarmTexts, Ipv6AddressesAsRfc5952Text) {
  PasswordRecord r = Pw(110, "eve", true);
  const uint8_t client[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a};
  const uint8_t server[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
  r.family = 6;
  std::memcpy(r.first_ip, client, 16);
  std::memcpy(r.second_ip, server, 16);
  EXPECT_EQ(DescriptionText(nv::PasswordAlarm(r, 0)),
            "POP3  password authentication between 2001:db8::a and fe80::211:22ff:fe33:4455 failed (USER:eve)");
  // The namer is told the family.
  uint8_t told = 0;
  nv::AddressNamer namer = [&](uint8_t family, const uint8_t*) {
    told = family;
    return std::string("n");
  };
  nv::PasswordAlarm(r, 0, namer);
  EXPECT_EQ(told, 6);
  nv::PasswordAlarm(Pw(21, "bob", false), 0, namer);
  EXPECT_EQ(told, 4);  // a record of family 0 is IPv4
}

TEST(PasswordAlarmTexts, LongTextIsCutTo127) {
  nv::AddressNamer namer = [](uint8_t, const uint8_t*) { return std::string(60, 'n'); };
  AlarmRecord a = nv::PasswordAlarm(Pw(21, std::string(32, 'u'), false), 0, namer);
  EXPECT_EQ(DescriptionText(a).size(), 127u);
}

std::vector<uint8_t> Buffer(const std::vector<PasswordRecord>& recs, uint16_t count) {
  std::vector<uint8_t> b(nv::kAlarmBufferSize, 0);
  std::memcpy(b.data(), &count, 2);
  for (size_t i = 0; i < recs.size(); ++i) std::memcpy(b.data() + 4 + i * sizeof(PasswordRecord), &recs[i], sizeof(PasswordRecord));
  return b;
}

TEST(PasswordAlarmTimes, TheFramesTimeWinsOverThePollsAndShowsSeconds) {
  // Three logins of a replayed hour, collected by one poll.
  auto buf = Buffer({Pw(21, "a", false, 1, 2, 1700000000), Pw(25, "b", true, 1, 2, 1700001234),
                     Pw(23, "c", false, 1, 2, 0)},
                    3);
  nv::PasswordAlarmBatch b = nv::PasswordAlarmsFromBuffer(buf.data(), buf.size(), 1700003600);
  ASSERT_EQ(b.alarms.size(), 3u);
  EXPECT_EQ(b.alarms[0].TimeStamp, 1700000000);
  EXPECT_EQ(b.alarms[0].MinuteOnly, 0);
  EXPECT_EQ(b.alarms[1].TimeStamp, 1700001234);
  EXPECT_EQ(b.alarms[1].MinuteOnly, 0);
  // Without a time of its own: the poll's, to the minute.
  EXPECT_EQ(b.alarms[2].TimeStamp, 1700003600);
  EXPECT_EQ(b.alarms[2].MinuteOnly, 1);
  // A time beyond the 32-bit stamps is no time.
  EXPECT_EQ(nv::PasswordAlarm(Pw(21, "a", false, 1, 2, 0x90000000u), 5).TimeStamp, 5);
}

TEST(PasswordAlarmBatch, ThreeRecordsOneTimeOneBeep) {
  auto buf = Buffer({Pw(21, "a", false), Pw(110, "b", true), Pw(21, "c", false)}, 3);
  nv::PasswordAlarmBatch b = nv::PasswordAlarmsFromBuffer(buf.data(), buf.size(), 777);
  ASSERT_EQ(b.alarms.size(), 3u);
  for (const AlarmRecord& a : b.alarms) EXPECT_EQ(a.TimeStamp, 777);
  EXPECT_EQ(b.alarms[1].Severity, 2);
  EXPECT_TRUE(b.beep);
  nv::PasswordAlarmBatch none = nv::PasswordAlarmsFromBuffer(buf.data(), buf.size(), 1);
  (void)none;
  auto empty = Buffer({}, 0);
  EXPECT_FALSE(nv::PasswordAlarmsFromBuffer(empty.data(), empty.size(), 1).beep);
}

TEST(PasswordAlarmBatch, CountNeverReadsPastTheBuffer) {
  auto buf = Buffer({}, 300);
  EXPECT_EQ(nv::PasswordAlarmsFromBuffer(buf.data(), buf.size(), 0).alarms.size(), 256u);
  EXPECT_EQ(nv::PasswordAlarmsFromBuffer(buf.data(), 4 + 2 * sizeof(PasswordRecord) + 51, 0).alarms.size(), 2u);
  EXPECT_TRUE(nv::PasswordAlarmsFromBuffer(buf.data(), 3, 0).alarms.empty());
}

TEST(DuplicateAddressAlarm, TextAndFields) {
  const uint8_t mac[6] = {0x00, 0xA0, 0x24, 0x11, 0x22, 0x33};
  const uint8_t ip[4] = {192, 168, 1, 5};
  nv::Host existing;
  std::memset(&existing, 0, sizeof existing);
  const uint8_t emac[6] = {0x00, 0x60, 0x08, 0xAA, 0xBB, 0xCC};
  std::memcpy(existing.mac, emac, 6);
  auto a = nv::DuplicateAddressAlarm(mac, ip, "PC1", &existing, 99);
  ASSERT_TRUE(a);
  EXPECT_EQ(DescriptionText(*a), "Duplicate IP address 192.168.1.5 from nodes 00A024112233 (PC1) and 006008AABBCC");
  EXPECT_EQ(a->Severity, 5);
  EXPECT_EQ(a->MinuteOnly, 0);
  EXPECT_EQ(a->TimeStamp, 99);

  std::memcpy(existing.name, "SRV\x07", 4);
  auto b = nv::DuplicateAddressAlarm(mac, ip, "", &existing, 0);
  EXPECT_EQ(DescriptionText(*b), "Duplicate IP address 192.168.1.5 from nodes 00A024112233 and 006008AABBCC (SRV)");

  EXPECT_FALSE(nv::DuplicateAddressAlarm(mac, ip, "PC1", nullptr, 0));
  EXPECT_FALSE(nv::DuplicateAddressAlarm(nullptr, ip, "PC1", &existing, 0));
}

// The station watch of a real address book, and the alarm texts of what it
// saw: a MAC never seen before (with or without an address), an address
// that moves to another MAC, for both IP versions. The first claim of a
// second MAC is the duplicate-address alarm (-96), not a move.
TEST(StationAlarm, TextsOfWhatTheAddressBookWatchSaw) {
  nv::testing::TempHome home;
  nv::CPeerlist book(home.str());
  ASSERT_NE(book.Open(nullptr, 0), 0);
  book.SetStationWatch(true);
  const uint8_t pc[6] = {0x00, 0xA0, 0x24, 0x11, 0x22, 0x33};
  const uint8_t laptop[6] = {0x00, 0x60, 0x08, 0xAA, 0xBB, 0xCC};
  const uint8_t phone[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, 0x07};
  uint8_t v6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
  auto texts = [&] {
    std::vector<std::string> out;
    for (const nv::StationEvent& ev : book.TakeStationEvents()) {
      AlarmRecord a = nv::StationAlarm(ev, 1234);
      EXPECT_EQ(a.Severity, 5);
      EXPECT_EQ(a.MinuteOnly, 0);
      EXPECT_EQ(a.TimeStamp, 1234);
      out.push_back(DescriptionText(a));
    }
    return out;
  };
  std::string name = "PC1";
  uint32_t ip = nv::MakeIp(192, 168, 1, 5);
  book.SyncHost(pc, ip, name, nullptr, nullptr);
  EXPECT_EQ(texts(), (std::vector<std::string>{"New station 00A024112233 (PC1) with IP address 192.168.1.5"}));
  uint32_t none = 0;
  name.clear();
  book.SyncHost(laptop, none, name, nullptr, nullptr);
  EXPECT_EQ(texts(), (std::vector<std::string>{"New station 006008AABBCC"}));
  name = "PC1";
  book.SyncHost(pc, ip, name, nullptr, nullptr);
  EXPECT_TRUE(texts().empty()) << "a known pair raises nothing";

  // The laptop takes the PC's address: the first claim is the duplicate case...
  uint32_t same = ip;
  name = "LAPTOP";
  EXPECT_EQ(book.SyncHost(laptop, same, name, nullptr, nullptr), nv::kRdmIpConflict);
  EXPECT_TRUE(texts().empty());
  // ...then the address moves back to the PC, and again to the laptop.
  same = ip;
  name.clear();
  book.SyncHost(pc, same, name, nullptr, nullptr);
  EXPECT_EQ(texts(), (std::vector<std::string>{"IP address 192.168.1.5 moved from node 006008AABBCC (LAPTOP) to "
                                               "00A024112233 (PC1)"}));

  // IPv6: a new station by its first IPv6 address, and that address moving.
  name = "phone";
  book.SyncHost6(phone, v6, name, nullptr, nv::kNameMdns);
  EXPECT_EQ(texts(), (std::vector<std::string>{"New station 001B21000007 (phone) with IP address 2001:db8::7"}));
  name.clear();
  book.SyncHost6(laptop, v6, name, nullptr);
  EXPECT_EQ(texts(), (std::vector<std::string>{"IP address 2001:db8::7 moved from node 001B21000007 (phone) to "
                                               "006008AABBCC"}));
  // Switched off: nothing is noted.
  book.SetStationWatch(false);
  const uint8_t other[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, 0x08};
  uint32_t ip8 = nv::MakeIp(192, 168, 1, 8);
  book.SyncHost(other, ip8, name, nullptr, nullptr);
  EXPECT_TRUE(texts().empty());
}

TEST(ThresholdAlarm, TextAndSound) {
  AlarmRecord a = nv::ThresholdAlarm("Total Packets   ", 12.345f, 10, 5000);
  EXPECT_EQ(DescriptionText(a), "Total Packets threshold value exceeded. Value = 12.35, Threshold = 10.00.");
  EXPECT_EQ(a.Severity, 4);
  EXPECT_EQ(a.MinuteOnly, 0);
  EXPECT_EQ(a.TimeStamp, 5000);

  uint8_t once = nv::kSoundOnceOnly, always = nv::kSoundContinuously, off = nv::kSoundOff;
  EXPECT_TRUE(nv::ThresholdAlarmBeeps(&once));
  EXPECT_FALSE(nv::ThresholdAlarmBeeps(&once));
  EXPECT_EQ(once, nv::kSoundOff);
  EXPECT_TRUE(nv::ThresholdAlarmBeeps(&always));
  EXPECT_TRUE(nv::ThresholdAlarmBeeps(&always));
  EXPECT_FALSE(nv::ThresholdAlarmBeeps(&off));
}

// A flow risk as an alarm: the protocol, the risk, both addresses (the
// client first), the asked name after them, the flow's time to the second.
TEST(RiskAlarm, TextsSeveritiesAndTheLoginDetectorsOwnPorts) {
  struct Case {
    uint32_t kind;
    const char* application;
    uint16_t port;
    const char* server_name;
    const char* text;  // nullptr: no alarm
    uint8_t severity;
  };
  const Case cases[] = {
      {nv::apps::kRiskCertificate, "TLS", 8443, "shop.example.test",
       "TLS  self-signed or expired certificate between 10.77.1.1 and 10.77.1.2 (shop.example.test)", 3},
      {nv::apps::kRiskBadTls, "TLS", 443, "", "TLS  obsolete or known-bad TLS between 10.77.1.1 and 10.77.1.2", 3},
      {nv::apps::kRiskNonStandardPort, "HTTP", 8081, "",
       "HTTP  on port 8081, not its own, between 10.77.1.1 and 10.77.1.2", 5},
      {nv::apps::kRiskDnsOverHttps, "DoH_DoT", 443, "cloudflare-dns.com",
       "DoH_DoT  DNS over HTTPS past the LAN's resolver between 10.77.1.1 and 10.77.1.2 (cloudflare-dns.com)", 4},
      {nv::apps::kRiskDgaDomain, "DNS", 53, "xkq7v2zp9wj4hbt6mcrf.com",
       "DNS  possible machine-made (DGA) name between 10.77.1.1 and 10.77.1.2 (xkq7v2zp9wj4hbt6mcrf.com)", 2},
      {nv::apps::kRiskClearTextCredentials, "HTTP", 8081, "nas.example.lan",
       "HTTP  clear-text credentials between 10.77.1.1 and 10.77.1.2 (nas.example.lan)", 3},
      // The login detectors watch these ports and raise their own alarms.
      {nv::apps::kRiskClearTextCredentials, "FTP", 21, "", nullptr, 0},
      {nv::apps::kRiskClearTextCredentials, "HTTP", 80, "", nullptr, 0},
      {0, "TLS", 443, "", nullptr, 0},  // no kind
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.application) + " " + std::to_string(c.kind));
    nv::apps::FlowRisk r;
    r.kind = c.kind;
    r.family = 4;
    const uint8_t client[4] = {10, 77, 1, 1}, server[4] = {10, 77, 1, 2};
    std::memcpy(r.client, client, 4);
    std::memcpy(r.server, server, 4);
    r.server_port = c.port;
    r.application = c.application;
    r.server_name = c.server_name;
    r.usec = 1772442000ll * 1000000 + 999999;
    std::optional<AlarmRecord> a = nv::RiskAlarm(r);
    if (!c.text) {
      EXPECT_FALSE(a.has_value()) << DescriptionText(*a);
      continue;
    }
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(DescriptionText(*a), c.text);
    EXPECT_EQ(a->Severity, c.severity);
    EXPECT_EQ(a->TimeStamp, 1772442000);
    EXPECT_EQ(a->MinuteOnly, 0);
  }
}

TEST(RiskAlarm, NamesComeFromTheNamerAndIpv6IsRfc5952Text) {
  nv::apps::FlowRisk r;
  r.kind = nv::apps::kRiskCertificate;
  r.family = 6;
  r.client[0] = 0xfd, r.client[15] = 1;
  r.server[0] = 0xfd, r.server[15] = 2;
  r.server_port = 443;
  r.application = "TLS";
  r.usec = 5000000;
  EXPECT_EQ(DescriptionText(*nv::RiskAlarm(r)), "TLS  self-signed or expired certificate between fd00::1 and fd00::2");
  auto namer = [](uint8_t family, const uint8_t* ip) {
    return std::string(family == 6 ? "v6-" : "v4-") + std::to_string(ip[15]);
  };
  EXPECT_EQ(DescriptionText(*nv::RiskAlarm(r, namer)), "TLS  self-signed or expired certificate between v6-1 and v6-2");
}

// ---- timer 6 -------------------------------------------------------------

struct FakeDriver {
  int starts = 0, stops = 0, polls = 0;
  bool start_ok = true, poll_ok = true;
  std::vector<PasswordRecord> next;
  nv::AlarmDriverOps Ops() {
    return {[this] {
              ++starts;
              return start_ok;
            },
            [this](uint8_t* buf, uint32_t size) {
              ++polls;
              EXPECT_EQ(size, nv::kAlarmBufferSize);
              if (!poll_ok) return false;
              uint32_t n = static_cast<uint32_t>(next.size());
              std::memcpy(buf, &n, 4);
              for (size_t i = 0; i < next.size(); ++i) std::memcpy(buf + 4 + i * sizeof(nv::PasswordRecord), &next[i], sizeof(nv::PasswordRecord));
              next.clear();
              return true;
            },
            [this] {
              ++stops;
              return true;
            }};
  }
};

TEST(AlarmPolling, StartTickStop) {
  FakeDriver d;
  nv::AlarmPolling p(d.Ops());
  EXPECT_FALSE(p.running());
  EXPECT_TRUE(p.Start());
  EXPECT_TRUE(p.running());
  EXPECT_TRUE(p.Start());  // again while running: StartAlarm again, one buffer
  EXPECT_EQ(d.starts, 2);

  int clock_reads = 0;
  auto now = [&] {
    ++clock_reads;
    return 123456;
  };
  nv::AlarmPolling::Tick t = p.OnTick(true, now);
  EXPECT_TRUE(t.alarms.empty());
  EXPECT_FALSE(t.beep);
  EXPECT_EQ(clock_reads, 0);

  d.next = {Pw(21, "a", false), Pw(21, "b", true), Pw(110, "c", false)};
  t = p.OnTick(true, now);
  ASSERT_EQ(t.alarms.size(), 3u);
  EXPECT_TRUE(t.beep);
  EXPECT_EQ(clock_reads, 1);
  for (const AlarmRecord& a : t.alarms) EXPECT_EQ(a.TimeStamp, 123456);

  d.poll_ok = false;
  d.next = {Pw(21, "a", false)};
  EXPECT_TRUE(p.OnTick(true, now).alarms.empty());

  t = p.OnTick(false, now);  // PasswordAlarm switched off
  EXPECT_TRUE(t.stopped);
  EXPECT_FALSE(p.running());
  EXPECT_EQ(d.stops, 1);
  int polls = d.polls;
  EXPECT_TRUE(p.OnTick(true, now).alarms.empty());  // no buffer: nothing polled
  EXPECT_EQ(d.polls, polls);
}

TEST(AlarmPolling, FailedStartLeavesPollingStopped) {
  FakeDriver d;
  d.start_ok = false;
  nv::AlarmPolling p(d.Ops());
  EXPECT_FALSE(p.Start());
  EXPECT_FALSE(p.running());
  EXPECT_EQ(d.stops, 0);
}

}  // namespace
