// SPDX-License-Identifier: GPL-3.0-or-later
// IPv6 in the address book: entries per IPv6 address with the same naming
// ranks as IPv4, and books (working copy and backup) written before the
// book kept IPv6 opened, restored and migrated with every row.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sqlite3.h>

#include <filesystem>

#include "../base/test_home.h"
#include "base/host_name_source.h"
#include "rdm_test_util.h"
#include "refdb/peerlist.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using nvtest::Ip;
using nvtest::Mac;

Ip6Bytes V6(const char* text) {
  Ip6Bytes a{};
  EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
  return a;
}

// The book as the IPv4-only version made it: its schema, word for word.
constexpr const char* kVersion1Schema =
    "CREATE TABLE IF NOT EXISTS host("
    " id INTEGER PRIMARY KEY,"
    " mac INTEGER NOT NULL,"
    " ip INTEGER NOT NULL,"
    " name TEXT NOT NULL DEFAULT '',"
    " flag INTEGER NOT NULL DEFAULT 0,"
    " source INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS host_mac ON host(mac, ip);"
    "CREATE INDEX IF NOT EXISTS host_ip ON host(ip);"
    "PRAGMA user_version=1;";

void WriteVersion1Book(const std::string& path, const std::string& rows) {
  fs::create_directories(fs::path(path).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, kVersion1Schema, nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

int64_t Scalar(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

std::vector<Host> All(const CPeerlist& book) {
  unsigned n = 0;
  book.GetHost(nullptr, n, nullptr);
  std::vector<Host> v(n);
  book.GetHost(v.data(), n, nullptr);
  v.resize(n);
  return v;
}

std::vector<std::string> NamesOf(const std::vector<Host>& hosts) {
  std::vector<std::string> out;
  for (const Host& h : hosts) out.push_back(h.name);
  return out;
}

TEST(PeerlistIpv6Migration, OldBookAndOldBackupOpenMigrateAndKeepEveryRow) {
  testing::TempHome home;
  const std::string db = HostDatabasePath(home.str()), sav = HostDatabaseBackupPath(home.str());
  // The backup of the IPv4-only version (its last orderly exit), restored
  // where no working copy is left.
  WriteVersion1Book(sav,
                    "INSERT INTO host VALUES(1, 1, 167772161, 'Typed', 0, 4);"  // 10.0.0.1
                    "INSERT INTO host VALUES(2, 2, 167772162, 'Wire Pc', 0, 2);"
                    "INSERT INTO host VALUES(3, 3, 0, 'Mac only', 0, 2);"
                    "INSERT INTO host VALUES(4, 3, 167772164, '', 0, 0);");
  std::vector<std::string> msgs;
  EXPECT_TRUE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  EXPECT_EQ(Scalar(db, "PRAGMA user_version"), 1) << "restoring copies; it does not migrate";

  {
    CPeerlist book(home.str());
    ASSERT_NE(book.Open(nullptr, 0), 0);
    EXPECT_TRUE(book.Messages().empty());
    auto rows = All(book);
    EXPECT_EQ(NamesOf(rows), (std::vector<std::string>{"Typed", "Wire Pc", "Mac only", ""}));
    EXPECT_EQ(rows[0].source, kNameManual);
    EXPECT_EQ(rows[1].source, kNameNetBios);
    for (const Host& h : rows) EXPECT_FALSE(HasIp6(h));
    // The migrated book takes several IPv6 addresses for one MAC beside its
    // IPv4 and MAC-only entries.
    const Mac m3{0, 0, 0, 0, 0, 3};
    std::string n1 = "laptop", n2;
    uint8_t kind = 0xFF;
    EXPECT_EQ(book.SyncHost6(m3.data(), V6("fe80::3").data(), n1, &kind, kNameMdns), kRdmOk);
    EXPECT_EQ(kind, kHostAdded);
    EXPECT_EQ(book.SyncHost6(m3.data(), V6("2001:db8::3").data(), n2, &kind), kRdmOk);
    EXPECT_EQ(kind, kHostAdded);
    EXPECT_EQ(book.Size(), 6u);
  }
  EXPECT_EQ(Scalar(db, "PRAGMA user_version"), 2);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_master WHERE name='host_mac'"), 0);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM sqlite_master WHERE name='host_pair'"), 1);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM host WHERE length(ip6) = 16"), 2);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM host WHERE ip6 = x''"), 4);

  // The new book becomes the backup, and that backup is restored in turn.
  ASSERT_TRUE(BackupHostDatabase(home.str(), &msgs));
  EXPECT_EQ(Scalar(sav, "PRAGMA user_version"), 2);
  fs::remove(db);
  EXPECT_TRUE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  CPeerlist again(home.str());
  ASSERT_NE(again.Open(nullptr, 0), 0);
  std::string name;
  EXPECT_EQ(again.GetHost6(V6("fe80::3").data(), nullptr, name), kRdmOk);
  EXPECT_EQ(name, "laptop");
  EXPECT_EQ(again.Size(), 6u);
}

TEST(PeerlistIpv6Migration, ReadOnlyOpenOfAnOldBookReadsItUnchanged) {
  testing::TempHome home;
  const std::string db = HostDatabasePath(home.str());
  WriteVersion1Book(db, "INSERT INTO host VALUES(7, 9, 167772169, 'Old', 0, 2);");
  CPeerlist book(home.str());
  ASSERT_NE(book.Open(nullptr, kRdmOpenReadOnly), 0);
  EXPECT_EQ(NamesOf(All(book)), (std::vector<std::string>{"Old"}));
  book.Close();
  EXPECT_EQ(Scalar(db, "PRAGMA user_version"), 1);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM pragma_table_info('host') WHERE name='ip6'"), 0);
}

TEST(PeerlistIpv6Migration, AnInMemoryCopyOfAnOldBookIsMigratedInMemoryOnly) {
  testing::TempHome home;
  const std::string db = HostDatabasePath(home.str());
  WriteVersion1Book(db, "INSERT INTO host VALUES(1, 5, 167772165, 'Copied', 0, 2);");
  CPeerlist book(home.str());
  ASSERT_NE(book.OpenInMemory(db), 0);
  EXPECT_EQ(NamesOf(All(book)), (std::vector<std::string>{"Copied"}));
  const Mac m{0, 0, 0, 0, 0, 5};
  std::string n = "six";
  EXPECT_EQ(book.SyncHost6(m.data(), V6("2001:db8::5").data(), n, nullptr, kNameDhcp), kRdmOk);
  EXPECT_EQ(book.Size(), 2u);
  EXPECT_EQ(Scalar(db, "PRAGMA user_version"), 1) << "the file itself is untouched";
}

class PeerlistIpv6 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(book.Open(nullptr, 0), 0); }
  std::string NameOf6(const char* ip) {
    std::string n;
    book.GetHost6(V6(ip).data(), nullptr, n);
    return n;
  }
  testing::TempHome home;
  CPeerlist book{home.str()};
  const Mac a{0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5C};
  const Mac b{0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5D};
};

TEST_F(PeerlistIpv6, NamesFollowTheRanksOfIpv4) {
  const Ip6Bytes gua = V6("2001:db8::5c"), ll = V6("fe80::21b:21ff:fe3a:4b5c");
  std::string n;
  ASSERT_EQ(book.SyncHost6(a.data(), gua.data(), n, nullptr), kRdmOk);
  EXPECT_EQ(n, "");
  // Reverse DNS fills the empty name; the station's own announcement
  // replaces it; a later reverse DNS answer does not; the user beats all.
  Host h{};
  std::memcpy(h.ip6, gua.data(), 16);
  std::strcpy(h.name, "host-5c.example.net");
  EXPECT_EQ(book.DNSUpdateHost(&h), kRdmOk);
  EXPECT_EQ(NameOf6("2001:db8::5c"), "host-5c.example.net");
  n = "tablet";
  book.SyncHost6(a.data(), gua.data(), n, nullptr, kNameDhcp);
  EXPECT_EQ(n, "tablet");
  std::strcpy(h.name, "other.example.net");
  book.DNSUpdateHost(&h);
  EXPECT_EQ(NameOf6("2001:db8::5c"), "tablet");
  EXPECT_EQ(book.AddHost6(a.data(), gua.data(), "Front desk"), kRdmOk);
  n = "renamed-by-wire";
  book.SyncHost6(a.data(), gua.data(), n, nullptr, kNameMdns);
  EXPECT_EQ(n, "Front desk");

  // A DNS answer names an address without a name, now and when it appears.
  const Ip6Bytes server = V6("2001:db8:1::80");
  book.LearnAddressName6(server.data(), "www.example.com");
  EXPECT_EQ(book.AddressName6(server.data()), "www.example.com");
  n.clear();
  book.SyncHost6(b.data(), server.data(), n, nullptr);
  EXPECT_EQ(n, "www.example.com");
  Host key{};
  std::memcpy(key.ip6, server.data(), 16);
  Host got{};
  ASSERT_EQ(book.FindHost(&key, &got, kFindByIp), kRdmOk);
  EXPECT_EQ(got.source, kNameDnsAnswer);
  auto answers = book.AddressNames();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].family, 6);
  EXPECT_EQ(answers[0].ip, server);

  // The link-local address is another entry of the same MAC.
  n = "tablet-ll";
  book.SyncHost6(a.data(), ll.data(), n, nullptr, kNameMdns);
  EXPECT_EQ(NameOf6("fe80::21b:21ff:fe3a:4b5c"), "tablet-ll");
  EXPECT_EQ(NameOf6("2001:db8::5c"), "Front desk");

  // Everything survives a reopen.
  book.Close();
  ASSERT_NE(book.Open(nullptr, 0), 0);
  EXPECT_EQ(NameOf6("2001:db8::5c"), "Front desk");
  EXPECT_EQ(NameOf6("fe80::21b:21ff:fe3a:4b5c"), "tablet-ll");
  EXPECT_EQ(NameOf6("2001:db8:1::80"), "www.example.com");
}

TEST_F(PeerlistIpv6, OnlyAddressesAHostCanHoldAreStored) {
  struct Case {
    const char* ip;
    bool stored;
  } cases[] = {{"2001:db8::1", true}, {"fd00::1", true}, {"fe80::1", true}, {"::", false}, {"::1", false},
               {"ff02::fb", false},   {"::ffff:10.0.0.1", false}};
  for (const Case& c : cases) {
    std::string n = "x";
    uint8_t kind = 0;
    EXPECT_EQ(book.SyncHost6(a.data(), V6(c.ip).data(), n, &kind), kRdmOk) << c.ip;
    EXPECT_EQ(kind != kHostNotStored, c.stored) << c.ip;
  }
  EXPECT_EQ(book.Size(), 3u);
  EXPECT_EQ(book.AddHost6(a.data(), V6("ff02::1").data(), "group"), kRdmInvalid);
}

TEST_F(PeerlistIpv6, ReverseLookupListsIpv6ButNotLinkLocal) {
  std::string n;
  book.SyncHost6(a.data(), V6("2001:db8::7").data(), n, nullptr);
  book.SyncHost6(a.data(), V6("fe80::7").data(), n, nullptr);
  uint32_t ip = Ip(10, 0, 0, 7);
  n.clear();
  book.SyncHost(b.data(), ip, n, nullptr, nullptr);
  std::vector<Host> list(4);
  int got = book.GetIPWithoutName(list.data(), 4);
  ASSERT_EQ(got, 2);
  EXPECT_EQ(book.GetIPWithoutName(nullptr), 2);
  int v6 = 0;
  for (int i = 0; i < got; ++i)
    if (HasIp6(list[i])) {
      ++v6;
      EXPECT_EQ(Ip6Of(list[i]), V6("2001:db8::7"));
    }
  EXPECT_EQ(v6, 1);
}

TEST_F(PeerlistIpv6, EditsAndDeletesByRecordCarryTheIpv6Address) {
  const Ip6Bytes x = V6("2001:db8::aa"), y = V6("2001:db8::bb");
  ASSERT_EQ(book.AddHost6(a.data(), x.data(), "first"), kRdmOk);
  ASSERT_EQ(book.AddHost6(a.data(), y.data(), "second"), kRdmOk);
  auto rows = All(book);
  ASSERT_EQ(rows.size(), 2u);
  // An edit moves the entry to another IPv6 address; onto a pair that
  // exists it is refused.
  Host edit = rows[0];
  std::memcpy(edit.ip6, V6("2001:db8::cc").data(), 16);
  EXPECT_EQ(book.UpdateHost(&edit), kRdmOk);
  EXPECT_EQ(NameOf6("2001:db8::cc"), "first");
  EXPECT_EQ(NameOf6("2001:db8::aa"), "");
  std::memcpy(edit.ip6, y.data(), 16);
  EXPECT_EQ(book.UpdateHost(&edit), kRdmExists);
  Host filter{};
  std::memcpy(filter.ip6, y.data(), 16);
  unsigned n = 0;
  book.GetHost(nullptr, n, &filter);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(book.DeleteHost(&rows[1]), kRdmOk);
  EXPECT_EQ(NameOf6("2001:db8::bb"), "");
  EXPECT_EQ(book.Size(), 1u);
}

TEST_F(PeerlistIpv6, StationWatchSeesNewMacsAndMovedIpv6Addresses) {
  book.SetStationWatch(true);
  std::string n;
  book.SyncHost6(a.data(), V6("2001:db8::1").data(), n, nullptr);
  auto ev = book.TakeStationEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, StationEvent::kNewStation);
  EXPECT_EQ(Ip6Of(ev[0].station), V6("2001:db8::1"));
  book.SyncHost6(a.data(), V6("2001:db8::1").data(), n, nullptr);
  EXPECT_TRUE(book.TakeStationEvents().empty()) << "a known pair is nothing new";
  uint32_t ip = Ip(10, 0, 0, 2);
  book.SyncHost(b.data(), ip, n, nullptr, nullptr);
  book.TakeStationEvents();
  book.SyncHost6(b.data(), V6("2001:db8::1").data(), n, nullptr);
  ev = book.TakeStationEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, StationEvent::kAddressMoved);
  EXPECT_EQ(MacKey(ev[0].station.mac), MacKey(b.data()));
  EXPECT_EQ(MacKey(ev[0].previous.mac), MacKey(a.data()));
}

// A station seen first by its link-local address and then by its IPv4 one
// in the same pass is new once, named by the IPv4 address.
TEST_F(PeerlistIpv6, ANewStationIsNamedByItsIpv4AddressRatherThanItsLinkLocalOne) {
  book.SetStationWatch(true);
  std::string n;
  book.SyncHost6(a.data(), V6("fe80::2").data(), n, nullptr);
  uint32_t ip = Ip(10, 0, 0, 7);
  book.SyncHost(a.data(), ip, n, nullptr, nullptr);
  auto ev = book.TakeStationEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, StationEvent::kNewStation);
  EXPECT_EQ(std::vector<uint8_t>(ev[0].station.ip, ev[0].station.ip + 4), (std::vector<uint8_t>{10, 0, 0, 7}));
  EXPECT_FALSE(HasIp6(ev[0].station));
  // With a global address and no IPv4 one, the global address names it.
  book.SyncHost6(b.data(), V6("fe80::3").data(), n, nullptr);
  book.SyncHost6(b.data(), V6("2001:db8::3").data(), n, nullptr);
  ev = book.TakeStationEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Ip6Of(ev[0].station), V6("2001:db8::3"));
}

// With frames watched, a change between two stations heard in this run is
// the station watch's to report; a change since an earlier run (the book's
// entry from before, its MAC not heard now) is still the book's.
TEST_F(PeerlistIpv6, ChangesOnTheWireAreLeftToTheStationWatch) {
  const Mac c{0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5E};
  const Ip6Bytes x = V6("2001:db8::9");
  ASSERT_EQ(book.AddHost6(a.data(), x.data(), "before"), 0);  // from an earlier run
  ASSERT_EQ(book.AddHost6(b.data(), V6("2001:db8::b").data(), "b"), 0);  // known stations, not new ones
  ASSERT_EQ(book.AddHost6(c.data(), V6("2001:db8::c").data(), "c"), 0);
  book.SetStationWatch(true);
  book.SetMovesOnTheWire(true);
  auto moves = [&] {
    size_t n = 0;
    for (const StationEvent& e : book.TakeStationEvents()) n += e.kind == StationEvent::kAddressMoved;
    return n;
  };
  std::string n;
  book.SyncHost6(b.data(), x.data(), n, nullptr);
  EXPECT_EQ(moves(), 1u) << "a change since the last run";
  EXPECT_FALSE(book.HeardThisRun(a.data()));
  EXPECT_TRUE(book.HeardThisRun(b.data()));
  book.SyncHost6(c.data(), x.data(), n, nullptr);
  EXPECT_EQ(moves(), 0u) << "b was heard in this run: the wire's watch reports it";
  // Without frames (flow records) the book reports every move.
  book.SetMovesOnTheWire(false);
  book.SyncHost6(a.data(), x.data(), n, nullptr);
  EXPECT_EQ(moves(), 1u);
  EXPECT_FALSE(book.HeardThisRun(c.data()));
}

}  // namespace
}  // namespace nv
