// SPDX-License-Identifier: GPL-3.0-or-later
// Where address-book names come from: the source kept with each name, the
// order in which sources replace each other, books written before sources
// other than NetBIOS existed, the table of DNS-answer names, and the watch
// for new stations and moved addresses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>

#include <string>
#include <vector>

#include "../base/test_home.h"
#include "rdm_test_util.h"
#include "refdb/peerlist.h"

namespace nv {
namespace {

using nvtest::Ip;
using nvtest::Mac;
using nvtest::MacN;

class NameSources : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(book.Open(nullptr, 0), 0); }
  // Name and source of the pair's entry.
  std::pair<std::string, int> Of(const Mac& m, uint32_t ip) {
    Host key{}, out{};
    std::memcpy(key.mac, m.data(), 6);
    IpToBytes(ip, key.ip);
    if (book.FindHost(&key, &out, kFindByMac | kFindByIp) != kRdmOk) return {"<none>", -1};
    return {out.name, out.source};
  }
  int Learn(const Mac& m, uint32_t ip, const std::string& name, uint8_t source, Host* other = nullptr) {
    std::string n = name;
    return book.SyncHost(m.data(), ip, n, other, nullptr, source);
  }

  testing::TempHome home;
  CPeerlist book{home.str()};
  const Mac a = MacN(1), b = MacN(2);
  const uint32_t ip = Ip(10, 4, 0, 7);
};

TEST_F(NameSources, PrecedenceOfSources) {
  struct Step {
    const char* what;
    int action;  // 0 station name, 1 reverse DNS, 2 DNS answer, 3 user
    uint8_t source;
    std::string name;
    std::string want;
    int want_source;
  };
  enum { kLearn = 0, kReverse = 1, kAnswer = 2, kUser = 3 };
  std::vector<Step> steps = {
      {"a DNS answer names an unnamed address", kAnswer, 0, "media.example.com", "media.example.com", kNameDnsAnswer},
      {"reverse DNS replaces a DNS answer", kReverse, 0, "srv7.example.com", "srv7.example.com", kNameReverseDns},
      {"a DNS answer does not replace reverse DNS", kAnswer, 0, "other.example.com", "srv7.example.com", kNameReverseDns},
      {"the station's DHCP name replaces reverse DNS", kLearn, kNameDhcp, "tablet", "tablet", kNameDhcp},
      {"reverse DNS does not replace it", kReverse, 0, "srv8.example.com", "tablet", kNameDhcp},
      {"a newer mDNS name replaces the DHCP name", kLearn, kNameMdns, "tablet-2", "tablet-2", kNameMdns},
      {"a newer NetBIOS name replaces the mDNS name", kLearn, kNameNetBios, "Tablet", "Tablet", kNameNetBios},
      {"the same name from LLMNR records the newer source", kLearn, kNameLlmnr, "Tablet", "Tablet", kNameLlmnr},
      {"the user's name wins", kUser, 0, "Anna's tablet", "Anna's tablet", kNameManual},
      {"nothing from the wire replaces it", kLearn, kNameDhcp, "tablet", "Anna's tablet", kNameManual},
      {"nor a DNS answer", kAnswer, 0, "x.example.com", "Anna's tablet", kNameManual},
  };
  // The entry exists before the first step (the pair was seen on the wire).
  ASSERT_EQ(Learn(a, ip, "", kNameNetBios), kRdmOk);
  for (const Step& s : steps) {
    switch (s.action) {
      case kLearn: ASSERT_EQ(Learn(a, ip, s.name, s.source), kRdmOk) << s.what; break;
      case kReverse: {
        Host h = nvtest::HostRecord(a, ip, s.name);
        ASSERT_EQ(book.DNSUpdateHost(&h), kRdmOk) << s.what;
        break;
      }
      case kAnswer: book.LearnAddressName(ip, s.name); break;
      case kUser: ASSERT_EQ(book.AddHost(a.data(), ip, s.name), kRdmOk) << s.what; break;
    }
    EXPECT_EQ(Of(a, ip), (std::pair<std::string, int>{s.want, s.want_source})) << s.what;
  }
}

TEST_F(NameSources, SourcesSurviveReopening) {
  ASSERT_EQ(Learn(a, ip, "printer", kNameMdns), kRdmOk);
  ASSERT_EQ(Learn(b, Ip(10, 4, 0, 8), "phone", kNameDhcp), kRdmOk);
  book.Close();
  ASSERT_NE(book.Open(nullptr, 0), 0);
  EXPECT_EQ(Of(a, ip), (std::pair<std::string, int>{"printer", kNameMdns}));
  EXPECT_EQ(Of(b, Ip(10, 4, 0, 8)), (std::pair<std::string, int>{"phone", kNameDhcp}));
}

TEST(NameSourcesOldBook, RowsOfAnOlderBookReadAsTheyWere) {
  // A book as the program wrote it before names had more sources: the user's
  // and the NetBIOS names with their codes, one unnamed pair, and a row with
  // a code from a newer program.
  testing::TempHome home;
  const std::string path = home.str() + "/db/host.dbd";
  std::filesystem::create_directories(home.str() + "/db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE host(id INTEGER PRIMARY KEY, mac INTEGER NOT NULL, ip INTEGER NOT NULL,"
      " name TEXT NOT NULL DEFAULT '', flag INTEGER NOT NULL DEFAULT 0, source INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX host_mac ON host(mac, ip); CREATE INDEX host_ip ON host(ip);"
      "INSERT INTO host VALUES(1, 1, 167772161, 'Typed', 0, 4);"    // 10.0.0.1
      "INSERT INTO host VALUES(2, 2, 167772162, 'Wire Pc', 0, 2);"  // 10.0.0.2
      "INSERT INTO host VALUES(3, 3, 167772163, '', 0, 0);"
      "INSERT INTO host VALUES(4, 4, 167772164, 'Future', 0, 200);"
      "PRAGMA user_version=1;";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  CPeerlist book(home.str());
  ASSERT_NE(book.Open(nullptr, 0), 0);
  EXPECT_TRUE(book.Messages().empty());
  unsigned n = 0;
  book.GetHost(nullptr, n, nullptr);
  std::vector<Host> all(n);
  book.GetHost(all.data(), n, nullptr);
  ASSERT_EQ(n, 4u);
  EXPECT_STREQ(all[0].name, "Typed");
  EXPECT_EQ(all[0].source, kNameManual);
  EXPECT_STREQ(all[1].name, "Wire Pc");
  EXPECT_EQ(all[1].source, kNameNetBios);
  EXPECT_EQ(all[2].source, kNameNone);
  // An unknown code is guarded like a typed name.
  EXPECT_EQ(all[3].source, kNameManual);
  std::string name = "Replaced";
  uint32_t ip4 = Ip(10, 0, 0, 4);
  Mac m4{0, 0, 0, 0, 0, 4};
  book.SyncHost(m4.data(), ip4, name, nullptr, nullptr, kNameDhcp);
  EXPECT_EQ(name, "Future");
}

TEST_F(NameSources, DnsAnswerTableNamesLaterEntriesAndKeepsTheMostRecent) {
  const uint32_t server = Ip(93, 184, 216, 34);
  book.LearnAddressName(server, "www.example.com");
  book.LearnAddressName(server, "cdn.example.com");  // the newer answer
  EXPECT_EQ(book.AddressName(server), "cdn.example.com");
  // The server's address seen later behind the router gets the name.
  std::string n;
  uint32_t i = server;
  ASSERT_EQ(book.SyncHost(b.data(), i, n, nullptr, nullptr), kRdmOk);
  EXPECT_EQ(n, "cdn.example.com");
  EXPECT_EQ(Of(b, server).second, kNameDnsAnswer);
  // Loopback and multicast addresses are not kept.
  book.LearnAddressName(Ip(127, 0, 0, 1), "localhost");
  book.LearnAddressName(Ip(224, 0, 0, 251), "mdns");
  EXPECT_EQ(book.AddressName(Ip(127, 0, 0, 1)), "");
  EXPECT_EQ(book.AddressName(Ip(224, 0, 0, 251)), "");
}

TEST_F(NameSources, ServerNamesFromTheWireStayBelowDnsAnswers) {
  // A server behind the router: its entry exists, and names reach it through
  // the address-name table, in the book and in the table alike.
  const uint32_t server = Ip(198, 51, 100, 20);
  struct Step {
    const char* what;
    uint8_t source;  // kNameReverseDns: DNSUpdateHost; else LearnAddressName
    std::string name;
    std::string want;
    int want_source;
    std::string want_table;
  };
  const std::vector<Step> steps = {
      {"a TLS name names an unnamed server", kNameTls, "video.example.org", "video.example.org", kNameTls,
       "video.example.org"},
      {"a newer HTTP name replaces it (equal rank)", kNameHttp, "dl.example.org", "dl.example.org", kNameHttp,
       "dl.example.org"},
      {"a DNS answer replaces the HTTP name", kNameDnsAnswer, "edge1.example.net", "edge1.example.net",
       kNameDnsAnswer, "edge1.example.net"},
      {"a TLS name replaces no DNS answer, in the entry or the table", kNameTls, "other.example.org",
       "edge1.example.net", kNameDnsAnswer, "edge1.example.net"},
      {"a newer DNS answer still replaces the DNS answer", kNameDnsAnswer, "edge2.example.net", "edge2.example.net",
       kNameDnsAnswer, "edge2.example.net"},
      {"reverse DNS replaces it", kNameReverseDns, "r20.example.net", "r20.example.net", kNameReverseDns,
       "edge2.example.net"},
      {"a TLS name does not replace reverse DNS", kNameTls, "video.example.org", "r20.example.net", kNameReverseDns,
       "edge2.example.net"},
  };
  ASSERT_EQ(Learn(b, server, "", kNameNetBios), kRdmOk);
  for (const Step& s : steps) {
    if (s.source == kNameReverseDns) {
      Host h = nvtest::HostRecord(b, server, s.name);
      ASSERT_EQ(book.DNSUpdateHost(&h), kRdmOk) << s.what;
    } else {
      book.LearnAddressName(server, s.name, s.source);
    }
    EXPECT_EQ(Of(b, server), (std::pair<std::string, int>{s.want, s.want_source})) << s.what;
    EXPECT_EQ(book.AddressName(server), s.want_table) << s.what;
  }

  // An address first named by a client gets an entry's name with that source
  // once it is seen, and the table says where the name came from.
  const uint32_t other = Ip(203, 0, 113, 5);
  book.LearnAddressName(other, "api.example.com", kNameHttp);
  std::string n;
  uint32_t i = other;
  ASSERT_EQ(book.SyncHost(b.data(), i, n, nullptr, nullptr), kRdmOk);
  EXPECT_EQ(n, "api.example.com");
  EXPECT_EQ(Of(b, other).second, kNameHttp);
  auto all = book.AddressNames();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().name, "api.example.com");
  EXPECT_EQ(all.front().source, kNameHttp);
  // A station's own name is no address name: the table takes none.
  book.LearnAddressName(other, "pc", kNameDhcp);
  EXPECT_EQ(book.AddressName(other), "api.example.com");
}

TEST_F(NameSources, DnsAnswerTableIsBoundedOldestOut) {
  const size_t n = CPeerlist::kAddressNameMax + 10;
  for (size_t k = 0; k < n; ++k)
    book.LearnAddressName(Ip(100, 64, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)), "h" + std::to_string(k));
  auto all = book.AddressNames();
  ASSERT_EQ(all.size(), CPeerlist::kAddressNameMax);
  EXPECT_EQ(all.front().name, "h" + std::to_string(n - 1));  // most recent first
  EXPECT_EQ(book.AddressName(Ip(100, 64, 0, 9)), "");             // among the ten oldest, dropped
  EXPECT_EQ(book.AddressName(Ip(100, 64, 0, 10)), "h10");
}

TEST_F(NameSources, StationWatch) {
  // Off: nothing is noted.
  ASSERT_EQ(Learn(a, ip, "", kNameNetBios), kRdmOk);
  EXPECT_TRUE(book.TakeStationEvents().empty());

  book.SetStationWatch(true);
  // A MAC the book knows is no new station, not even with a new address.
  ASSERT_EQ(Learn(a, Ip(10, 4, 0, 9), "", kNameNetBios), kRdmOk);
  EXPECT_TRUE(book.TakeStationEvents().empty());
  // A new MAC is.
  ASSERT_EQ(Learn(b, Ip(10, 4, 0, 20), "phone", kNameDhcp), kRdmOk);
  auto ev = book.TakeStationEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, StationEvent::kNewStation);
  EXPECT_EQ(nvtest::MacOf(ev[0].station), b);
  EXPECT_EQ(IpFromBytes(ev[0].station.ip), Ip(10, 4, 0, 20));
  EXPECT_STREQ(ev[0].station.name, "phone");
  EXPECT_TRUE(book.TakeStationEvents().empty()) << "taken once";

  // b claims a's first address: the duplicate case (-96), no move noted.
  Host other{};
  EXPECT_EQ(Learn(b, ip, "", kNameNetBios, &other), kRdmIpConflict);
  EXPECT_TRUE(book.TakeStationEvents().empty());
  // a takes it back: the address moved from b to a.
  ASSERT_EQ(Learn(a, ip, "", kNameNetBios), kRdmOk);
  ev = book.TakeStationEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, StationEvent::kAddressMoved);
  EXPECT_EQ(nvtest::MacOf(ev[0].station), a);
  EXPECT_EQ(nvtest::MacOf(ev[0].previous), b);
  EXPECT_EQ(IpFromBytes(ev[0].station.ip), ip);
  // Seen again at a: no move.
  ASSERT_EQ(Learn(a, ip, "", kNameNetBios), kRdmOk);
  EXPECT_TRUE(book.TakeStationEvents().empty());
}

}  // namespace
}  // namespace nv
