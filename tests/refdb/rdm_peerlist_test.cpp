// SPDX-License-Identifier: GPL-3.0-or-later
// The address book: the duplicate-IP rule, kind codes, list reads, naming
// rules, look-ups that do not depend on insertion order, persistence.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "base/strings.h"

#include "../base/test_home.h"
#include "rdm_test_util.h"
#include "refdb/peerlist.h"

namespace nv {
namespace {

using nvtest::Ip;
using nvtest::IpN;
using nvtest::Mac;
using nvtest::MacN;

class PeerlistTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(book.Open(nullptr, 0), 0); }
  void Reopen() {
    book.Close();
    ASSERT_NE(book.Open(nullptr, 0), 0);
  }
  std::vector<Host> All() {
    unsigned n = 0;
    EXPECT_EQ(book.GetHost(nullptr, n, nullptr), kRdmOk);
    std::vector<Host> v(n);
    EXPECT_EQ(book.GetHost(v.data(), n, nullptr), kRdmOk);
    v.resize(n);
    return v;
  }
  std::string NameOfIp(uint32_t ip) {
    std::string n;
    return book.GetHost(ip, nullptr, n) == kRdmOk ? n : "<none>";
  }

  testing::TempHome home;
  CPeerlist book{home.str()};
  const Mac a = MacN(1), b = MacN(2), c = MacN(3);
};

TEST_F(PeerlistTest, AddHostReportsAnIpHeldByAnotherMacAndKeepsBoth) {
  const uint32_t ip = Ip(192, 168, 1, 10);
  ASSERT_EQ(book.AddHost(a.data(), ip, "alpha"), kRdmOk);
  Host other;
  std::memset(&other, 0xEE, sizeof other);
  EXPECT_EQ(book.AddHost(b.data(), ip, "beta", &other), kRdmIpConflict);
  EXPECT_EQ(nvtest::MacOf(other), a);
  EXPECT_EQ(IpFromBytes(other.ip), ip);
  EXPECT_STREQ(other.name, "alpha");
  // The new entry is stored too (the dialog shows the repeated IP in bold),
  // and the IP now names the MAC that claimed it last.
  EXPECT_EQ(All().size(), 2u);
  EXPECT_EQ(NameOfIp(ip), "beta");
  // Without a record to copy into, the result is the same.
  EXPECT_EQ(book.AddHost(c.data(), ip, "gamma", nullptr), kRdmIpConflict);
  // The same MAC again is no conflict.
  EXPECT_EQ(book.AddHost(a.data(), ip, "alpha", &other), kRdmOk);
}

TEST_F(PeerlistTest, SyncHostReportsASecondMacOnceWithTheHolderCopiedOut) {
  const uint32_t ip = Ip(10, 0, 0, 7);
  std::string n;
  uint8_t kind = 99;
  uint32_t in = ip;
  ASSERT_EQ(book.SyncHost(a.data(), in, n, nullptr, &kind), kRdmOk);
  EXPECT_EQ(kind, kHostAdded);
  Host named = nvtest::HostRecord(a, ip, "Alpha");
  ASSERT_EQ(book.DNSUpdateHost(&named), kRdmOk);

  Host other{};
  in = ip;
  EXPECT_EQ(book.SyncHost(b.data(), in, n, &other, &kind), kRdmIpConflict);
  EXPECT_EQ(nvtest::MacOf(other), a);
  EXPECT_STREQ(other.name, "Alpha");
  EXPECT_EQ(kind, kHostAdded);

  // Seen again, the stored pairing answers 0 and says the IP is shared.
  for (const Mac* m : {&b, &a}) {
    in = ip;
    EXPECT_EQ(book.SyncHost(m->data(), in, n, &other, &kind), kRdmOk);
    EXPECT_EQ(kind, kHostShared);
  }
  // AddHost conflicts with a pair that SyncHost learned.
  EXPECT_EQ(book.AddHost(c.data(), ip, "", &other), kRdmIpConflict);
}

TEST_F(PeerlistTest, SyncHostKindCodes) {
  std::string n;
  uint8_t kind;
  uint32_t ip;
  // MAC only first (typed by the user), then seen with an address.
  ASSERT_EQ(book.AddHost(c.data(), 0, ""), kRdmOk);
  ip = Ip(10, 1, 1, 3);
  ASSERT_EQ(book.SyncHost(c.data(), ip, n, nullptr, &kind), kRdmOk);
  EXPECT_EQ(kind, kHostIpLearned);
  EXPECT_EQ(All().size(), 1u) << "the MAC-only entry takes the address";

  struct Case {
    const char* what;
    Mac mac;
    uint32_t ip;
    uint8_t kind;
  } cases[] = {
      {"new pair", a, Ip(10, 1, 1, 1), kHostAdded},
      {"same pair again", a, Ip(10, 1, 1, 1), kHostKnown},
      {"known MAC, new IP", a, Ip(10, 1, 1, 2), kHostAdded},
      {"group MAC", Mac{0x01, 0x00, 0x5E, 0, 0, 1}, Ip(10, 1, 1, 9), kHostNotStored},
      {"zero MAC", Mac{}, Ip(10, 1, 1, 9), kHostNotStored},
      {"multicast IP", b, Ip(224, 0, 0, 9), kHostNotStored},
      {"loopback IP", b, Ip(127, 0, 0, 1), kHostNotStored},
      {"limited broadcast", b, Ip(255, 255, 255, 255), kHostNotStored},
      {"zero network", b, Ip(0, 1, 2, 3), kHostNotStored},
  };
  for (const auto& t : cases) {
    ip = t.ip;
    kind = 99;
    EXPECT_EQ(book.SyncHost(t.mac.data(), ip, n, nullptr, &kind), kRdmOk) << t.what;
    EXPECT_EQ(kind, t.kind) << t.what;
  }
  EXPECT_EQ(All().size(), 3u) << "pairs that are not a host's are not stored";

  // The station's own entries answer kHostStation: no lookup is queued for them.
  StationAddress st{"eth0", {0x00, 0x1B, 0x00, 0x00, 0x01, 0x01}, Ip(10, 1, 1, 1)};
  ASSERT_EQ(book.SyncStation("monitor", {st}), kRdmOk);
  ip = Ip(10, 1, 1, 1);
  ASSERT_EQ(book.SyncHost(a.data(), ip, n, nullptr, &kind), kRdmOk);
  EXPECT_EQ(kind, kHostStation);
  EXPECT_EQ(n, "monitor");
  EXPECT_GT(kind, kHostLookupWorthy);
}

TEST_F(PeerlistTest, SyncHostWithoutIpReturnsTheMacsAddress) {
  ASSERT_EQ(book.AddHost(a.data(), Ip(10, 2, 0, 1), "printer"), kRdmOk);
  uint32_t ip = 0;
  std::string n;
  uint8_t kind;
  ASSERT_EQ(book.SyncHost(a.data(), ip, n, nullptr, &kind), kRdmOk);
  EXPECT_EQ(ip, Ip(10, 2, 0, 1));
  EXPECT_EQ(n, "printer");
  EXPECT_EQ(kind, kHostKnown);
}

TEST_F(PeerlistTest, NamesKeepTheirOriginsRank) {
  const uint32_t ip = Ip(10, 3, 0, 1);
  auto sync = [&](const Mac& m, const std::string& seen) {
    std::string n = seen;
    uint32_t i = ip;
    EXPECT_EQ(book.SyncHost(m.data(), i, n, nullptr, nullptr), kRdmOk);
    return n;
  };
  EXPECT_EQ(sync(a, "Desk Pc"), "Desk Pc");  // a NetBIOS name fills the entry
  Host dns = nvtest::HostRecord(a, ip, "desk.example.org");
  EXPECT_EQ(book.DNSUpdateHost(&dns), kRdmOk);
  EXPECT_EQ(NameOfIp(ip), "Desk Pc") << "DNS does not replace a NetBIOS name";
  EXPECT_EQ(sync(a, "Desk Pc2"), "Desk Pc2") << "a newer NetBIOS name does";
  ASSERT_EQ(book.AddHost(a.data(), ip, "Anna's desk"), kRdmOk);
  EXPECT_EQ(sync(a, "DESK"), "Anna's desk") << "the user's name stays";
  EXPECT_EQ(book.DNSUpdateHost(&dns), kRdmOk);
  EXPECT_EQ(NameOfIp(ip), "Anna's desk");
}

TEST_F(PeerlistTest, ListsReadInTwoCallsNeverOverrunTheBuffer) {
  for (uint32_t i = 1; i <= 9; ++i) ASSERT_EQ(book.AddHost(MacN(i).data(), IpN(i), "h" + std::to_string(i)), kRdmOk);
  ASSERT_EQ(book.AddHost(MacN(1).data(), IpN(100), "h1b"), kRdmOk);
  unsigned n = 12345;
  ASSERT_EQ(book.GetHost(nullptr, n, nullptr), kRdmOk);
  EXPECT_EQ(n, 10u);

  // A buffer smaller than the list (the list grew between the calls).
  std::vector<Host> buf(5);
  Host canary;
  std::memset(&canary, 0xA5, sizeof canary);
  buf.push_back(canary);
  unsigned cap = 5;
  ASSERT_EQ(book.GetHost(buf.data(), cap, nullptr), kRdmOk);
  EXPECT_EQ(cap, 5u);
  EXPECT_EQ(std::memcmp(&buf[5], &canary, sizeof canary), 0);
  EXPECT_STREQ(buf[0].name, "h1");

  // A filter by MAC lists that MAC's entries.
  Host f = nvtest::HostRecord(MacN(1), 0, "");
  ASSERT_EQ(book.GetHost(nullptr, n, &f), kRdmOk);
  EXPECT_EQ(n, 2u);
  std::vector<Host> mine(n);
  ASSERT_EQ(book.GetHost(mine.data(), n, &f), kRdmOk);
  EXPECT_STREQ(mine[1].name, "h1b");
}

TEST_F(PeerlistTest, GetIPWithoutNameListsUnnamedAddressesOnly) {
  std::string n;
  for (uint32_t i = 1; i <= 6; ++i) {
    uint32_t ip = IpN(i);
    ASSERT_EQ(book.SyncHost(MacN(i).data(), ip, n, nullptr, nullptr), kRdmOk);
  }
  ASSERT_EQ(book.AddHost(MacN(7).data(), IpN(7), "named"), kRdmOk);
  ASSERT_EQ(book.AddHost(MacN(8).data(), 0, ""), kRdmOk);  // no IP: nothing to ask DNS
  EXPECT_EQ(book.GetIPWithoutName(nullptr), 6);

  std::vector<Host> hosts(4);
  ASSERT_EQ(book.GetIPWithoutName(hosts.data(), 4), 4);
  for (const Host& h : hosts) {
    EXPECT_EQ(h.name[0], '\0');
    EXPECT_NE(IpFromBytes(h.ip), 0u);
  }
  // The sweep answers: names stored, and those hosts leave the list.
  std::strcpy(hosts[0].name, "one.example.org");
  std::strcpy(hosts[1].name, "two.example.org");
  ASSERT_EQ(book.DNSUpdateHost(&hosts[0]), kRdmOk);
  ASSERT_EQ(book.DNSUpdateHost(&hosts[1]), kRdmOk);
  EXPECT_EQ(book.GetIPWithoutName(nullptr), 4);
  EXPECT_EQ(NameOfIp(IpFromBytes(hosts[0].ip)), "one.example.org");
}

TEST_F(PeerlistTest, DNSUpdateHostCases) {
  const uint32_t ip = Ip(10, 4, 0, 1);
  std::string n;
  uint32_t in = ip;
  ASSERT_EQ(book.SyncHost(a.data(), in, n, nullptr, nullptr), kRdmOk);

  Host h = nvtest::HostRecord(a, Ip(10, 4, 0, 99), "nobody");
  EXPECT_EQ(book.DNSUpdateHost(&h), kRdmNotFound) << "an unknown IP is not added";
  EXPECT_EQ(All().size(), 1u);
  h = nvtest::HostRecord(a, ip, "");
  EXPECT_EQ(book.DNSUpdateHost(&h), kRdmInvalid);
  EXPECT_EQ(book.DNSUpdateHost(nullptr), kRdmInvalid);

  // Wire text: control characters dropped, cut at 40 bytes without splitting
  // a UTF-8 character (the 40th byte is the first half of "é").
  h = nvtest::HostRecord(a, ip, "");
  std::string longname = std::string(39, 'x') + "\xC3\xA9" + "tail";
  std::memcpy(h.name, "a\tb\x01" "c", 6);
  ASSERT_EQ(book.DNSUpdateHost(&h), kRdmOk);
  EXPECT_EQ(NameOfIp(ip), "abc");
  ASSERT_EQ(book.AddHost(a.data(), ip, longname), kRdmOk);
  EXPECT_EQ(NameOfIp(ip), std::string(39, 'x'));
  // A record name filling all 41 bytes without a NUL is read safely.
  Host full = nvtest::HostRecord(b, Ip(10, 4, 0, 2), "");
  std::memset(full.name, 'y', sizeof full.name);
  ASSERT_EQ(book.AddHost(b.data(), Ip(10, 4, 0, 2), ""), kRdmOk);
  ASSERT_EQ(book.DNSUpdateHost(&full), kRdmOk);
  EXPECT_EQ(NameOfIp(Ip(10, 4, 0, 2)), std::string(40, 'y'));
}

// The same hosts learned in any order give the same answers, also after the
// book is read back from its file.
TEST(PeerlistOrder, LookupsDoNotDependOnInsertionOrder) {
  struct H {
    Mac mac;
    uint32_t ip;
    std::string name;
  };
  std::vector<H> hosts;
  for (uint32_t i = 0; i < 300; ++i) hosts.push_back({MacN(i * 7919 % 1000), IpN(i * 104729 % 5000 + 1), "host" + std::to_string(i)});
  std::map<uint32_t, std::string> by_ip;
  std::map<Mac, std::string> by_mac;
  for (const auto& h : hosts) {
    by_ip[h.ip] = h.name;
    by_mac[h.mac] = h.name;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    testing::TempHome home;
    CPeerlist book(home.str());
    ASSERT_NE(book.Open(nullptr, 0), 0);
    std::shuffle(hosts.begin(), hosts.end(), rng);
    for (const auto& h : hosts) ASSERT_EQ(book.AddHost(h.mac.data(), h.ip, h.name), kRdmOk);
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [ip, name] : by_ip) {
        std::string n;
        ASSERT_EQ(book.GetHost(ip, nullptr, n), kRdmOk);
        EXPECT_EQ(n, name);
        Host key = nvtest::HostRecord(Mac{}, ip, ""), out;
        ASSERT_EQ(book.FindHost(&key, &out, kFindByIp), kRdmOk);
        EXPECT_EQ(IpFromBytes(out.ip), ip);
        EXPECT_STREQ(out.name, name.c_str());
      }
      for (const auto& [mac, name] : by_mac) {
        std::string n;
        uint32_t ip = 0;
        ASSERT_EQ(book.GetHost(mac.data(), ip, n), kRdmOk);
        EXPECT_EQ(n, name);
        EXPECT_EQ(by_ip.at(ip), name);
      }
      book.Close();
      ASSERT_NE(book.Open(nullptr, 0), 0);
    }
  }
}

TEST_F(PeerlistTest, GetHostByMacPrefersANamedEntryAndFillsTheAddress) {
  uint32_t ip = Ip(10, 5, 0, 1);
  std::string n;
  ASSERT_EQ(book.SyncHost(a.data(), ip, n, nullptr, nullptr), kRdmOk);  // unnamed first
  ASSERT_EQ(book.AddHost(a.data(), Ip(10, 5, 0, 2), "named"), kRdmOk);
  ip = 0;
  ASSERT_EQ(book.GetHost(a.data(), ip, n), kRdmOk);
  EXPECT_EQ(n, "named");
  EXPECT_EQ(ip, Ip(10, 5, 0, 2));
  // With the IP given, the name of that pair.
  ip = Ip(10, 5, 0, 1);
  ASSERT_EQ(book.GetHost(a.data(), ip, n), kRdmOk);
  EXPECT_EQ(n, "");
  EXPECT_EQ(ip, Ip(10, 5, 0, 1));
  ip = 0;
  EXPECT_EQ(book.GetHost(b.data(), ip, n), kRdmNotFound);
  EXPECT_EQ(book.GetHost(Ip(10, 5, 0, 3), nullptr, n), kRdmNotFound);
}

TEST_F(PeerlistTest, EditsByIdSurviveReopenAndRefuseDuplicates) {
  ASSERT_EQ(book.AddHost(a.data(), Ip(10, 6, 0, 1), "one"), kRdmOk);
  ASSERT_EQ(book.AddHost(b.data(), Ip(10, 6, 0, 2), "two"), kRdmOk);
  Reopen();
  auto all = All();
  ASSERT_EQ(all.size(), 2u);
  Host one = all[0], two = all[1];
  ASSERT_STREQ(one.name, "one");

  // Change the MAC, the IP and the name of one entry, found by its id.
  std::memcpy(one.mac, c.data(), 6);
  IpToBytes(Ip(10, 6, 0, 3), one.ip);
  std::strcpy(one.name, "three");
  one.flag = 1;  // the library's byte: ignored
  ASSERT_EQ(book.UpdateHost(&one, 1, 1), kRdmOk);
  // Moving onto another entry's pair is refused and changes nothing.
  Host clash = two;
  IpToBytes(Ip(10, 6, 0, 3), clash.ip);
  std::memcpy(clash.mac, c.data(), 6);
  EXPECT_EQ(book.UpdateHost(&clash, 1, 1), kRdmExists);
  // Taking another MAC's IP is stored and reported.
  Host steal = two;
  IpToBytes(Ip(10, 6, 0, 3), steal.ip);
  EXPECT_EQ(book.UpdateHost(&steal, 0, 1), kRdmIpConflict);

  Reopen();
  EXPECT_EQ(NameOfIp(Ip(10, 6, 0, 2)), "<none>");
  std::string n;
  uint32_t ip = 0;
  ASSERT_EQ(book.GetHost(c.data(), ip, n), kRdmOk);
  EXPECT_EQ(n, "three");
  EXPECT_EQ(ip, Ip(10, 6, 0, 3));
  Host found;
  ASSERT_EQ(book.FindHost(&one, &found, kFindById), kRdmOk);
  EXPECT_EQ(found.flag, 0);

  ASSERT_EQ(book.DeleteHost(&one, 1), kRdmOk);
  EXPECT_EQ(book.DeleteHost(&one, 1), kRdmNotFound);
  EXPECT_EQ(All().size(), 1u);
  // Deleting by MAC takes every entry of the MAC.
  ASSERT_EQ(book.AddHost(b.data(), Ip(10, 6, 0, 9), "two too"), kRdmOk);
  ASSERT_EQ(book.DeleteHost(&two, 0), kRdmOk);
  Reopen();
  EXPECT_TRUE(All().empty());
}

TEST_F(PeerlistTest, StationFlagFollowsTheBoundAdapter) {
  ASSERT_EQ(book.AddHost(a.data(), Ip(10, 7, 0, 1), "pc-a"), kRdmOk);
  StationAddress first{"eth0", {}, Ip(10, 7, 0, 1)};
  std::memcpy(first.mac, a.data(), 6);
  StationAddress second{"eth1", {}, Ip(10, 7, 0, 2)};
  std::memcpy(second.mac, b.data(), 6);

  ASSERT_EQ(book.SyncStation("monitor", {first}), kRdmOk);
  Host out, key = nvtest::HostRecord(a, Ip(10, 7, 0, 1), "");
  ASSERT_EQ(book.FindHost(&key, &out, kFindByMac | kFindByIp), kRdmOk);
  EXPECT_EQ(out.flag, kHostFlagStation);
  EXPECT_STREQ(out.name, "pc-a") << "a name the user gave stays";

  // Re-bound to another adapter: the flag moves, the new entry is named.
  ASSERT_EQ(book.SyncStation("monitor", {second}), kRdmOk);
  ASSERT_EQ(book.FindHost(&key, &out, kFindByMac | kFindByIp), kRdmOk);
  EXPECT_EQ(out.flag, 0);
  key = nvtest::HostRecord(b, Ip(10, 7, 0, 2), "");
  ASSERT_EQ(book.FindHost(&key, &out, kFindByMac | kFindByIp), kRdmOk);
  EXPECT_EQ(out.flag, kHostFlagStation);
  EXPECT_STREQ(out.name, "monitor");
  Reopen();
  ASSERT_EQ(book.FindHost(&key, &out, kFindByMac | kFindByIp), kRdmOk);
  EXPECT_EQ(out.flag, kHostFlagStation);
}

TEST_F(PeerlistTest, SyncGatewayFlagsOnlyThisComputersAddresses) {
  // A capture file's path is no name: the station takes the computer name.
  int r = book.SyncGateway("/tmp/replay.pcapng");
  EXPECT_TRUE(r == kRdmOk || r == kRdmIpConflict) << r;
  for (const Host& h : All()) {
    EXPECT_EQ(h.flag, kHostFlagStation);
    EXPECT_EQ(std::string(h.name), CleanName(ComputerName()));
  }
  for (const auto& s : LocalStationAddresses()) {
    Host key = nvtest::HostRecord(nvtest::Mac{}, 0, ""), out;
    std::memcpy(key.mac, s.mac, 6);
    EXPECT_EQ(book.FindHost(&key, &out, kFindByMac), kRdmOk) << s.ifname;
  }
}

TEST(PeerlistClosed, CallsOnAClosedBookFailCleanly) {
  testing::TempHome home;
  CPeerlist book(home.str());
  Mac m = MacN(1);
  std::string n;
  uint32_t ip = IpN(1);
  EXPECT_FALSE(book.IsOpened());
  EXPECT_EQ(book.AddHost(m.data(), ip, "x"), kRdmFailed);
  EXPECT_EQ(book.SyncHost(m.data(), ip, n, nullptr, nullptr), kRdmFailed);
  EXPECT_EQ(book.GetHost(ip, nullptr, n), kRdmNotFound);
  EXPECT_EQ(book.AddHost(nullptr, ip, "x"), kRdmInvalid);
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

TEST(PeerlistFallback, UnusableFolderKeepsTheBookInMemoryAndSaysSo) {
  testing::TempHome home;
  home.Write("not-a-folder", "x");
  CPeerlist book(home.file("not-a-folder"));
  ASSERT_NE(book.Open(nullptr, 0), 0);
  auto msgs = book.Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_NE(msgs[0].find(HostDatabasePath(home.file("not-a-folder"))), std::string::npos);
  EXPECT_EQ(msgs[1], Str(64164));
  Mac m = MacN(1);
  ASSERT_EQ(book.AddHost(m.data(), IpN(1), "kept"), kRdmOk);
  std::string n;
  ASSERT_EQ(book.GetHost(IpN(1), nullptr, n), kRdmOk);
  EXPECT_EQ(n, "kept");
}

TEST(PeerlistReadOnly, ReadsWithoutChangingTheFile) {
  testing::TempHome home;
  {
    CPeerlist w(home.str());
    ASSERT_NE(w.Open(nullptr, 0), 0);
    ASSERT_EQ(w.AddHost(MacN(1).data(), IpN(1), "one"), kRdmOk);
  }
  CPeerlist r(home.str());
  ASSERT_NE(r.Open(nullptr, kRdmOpenReadOnly), 0);
  std::string n;
  ASSERT_EQ(r.GetHost(IpN(1), nullptr, n), kRdmOk);
  EXPECT_EQ(n, "one");
  uint32_t ip = IpN(2);
  EXPECT_EQ(r.SyncHost(MacN(2).data(), ip, n, nullptr, nullptr), kRdmFailed);
  EXPECT_EQ(r.AddHost(MacN(3).data(), IpN(3), "three"), kRdmFailed);
  EXPECT_EQ(r.Size(), 1u);
}

// Workers and the user-interface thread call the book at once; its own lock
// keeps the index and the file in step (run under ThreadSanitizer too).
TEST(PeerlistThreads, ConcurrentSyncAndLookupsStayConsistent) {
  testing::TempHome home;
  CPeerlist book(home.str());
  ASSERT_NE(book.Open(nullptr, 0), 0);
  constexpr uint32_t kPer = 300;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&book, t] {
      std::string n;
      for (uint32_t i = 0; i < kPer; ++i) {
        uint32_t k = t * kPer + i;
        uint32_t ip = IpN(k + 1);
        n.clear();  // the name is an input too: a NetBIOS name when not empty
        book.SyncHost(MacN(k).data(), ip, n, nullptr, nullptr);
        book.GetHost(IpN((k * 7) % (4 * kPer) + 1), nullptr, n);
        if (i % 10 == 0) {
          Host h = nvtest::HostRecord(MacN(k), IpN(k + 1), "name" + std::to_string(k));
          book.DNSUpdateHost(&h);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(book.Size(), 4 * kPer);
  EXPECT_EQ(book.GetIPWithoutName(nullptr), static_cast<int>(4 * kPer - 4 * kPer / 10));
  book.Close();
  ASSERT_NE(book.Open(nullptr, 0), 0);
  EXPECT_EQ(book.Size(), 4 * kPer);
}

}  // namespace
}  // namespace nv
