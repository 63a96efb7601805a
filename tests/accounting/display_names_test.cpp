// SPDX-License-Identifier: GPL-3.0-or-later
// Display names of addresses and ports, the lookup queue and the duplicate
// report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "accounting/display_names.h"
#include "accounting/table_entries.h"
#include "traffic_fixtures.h"

using namespace nvtest;

namespace {

const Mac kPc{0x00, 0xA0, 0x24, 0x11, 0x22, 0x33};
const Mac kGroup{0x01, 0x00, 0x5E, 0x00, 0x00, 0x09};
const Mac kUnknownGroup{0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
const Mac kTrFunctional{0xC0, 0x00, 0x00, 0x00, 0x00, 0x08};
const Mac kTrBroadcast{0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
const uint32_t kPcIp = Ip(192, 168, 1, 5);

struct NameCase {
  const char* name;
  Mac mac;
  uint16_t bits;
  uint32_t ip;           // passed to MacName
  bool known_host;       // the address book names kPc "PC1" with kPcIp
  nv::MediumType medium;
  std::string expect;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class MacNames : public ::testing::TestWithParam<NameCase> {};

// The precedence: "Broadcast" > Token Ring "Multicast" > multicast name or hex
// + " Multicast" (Vendor Code) > host name (Host Name) > dotted IP (Network
// Address) > vendor form (Vendor Code) > 12 hex digits.
TEST_P(MacNames, Precedence) {
  const NameCase& c = GetParam();
  FakeNames db;
  db.vendors[{0x00, 0xA0, 0x24}] = "3Com";
  db.mac_casts[kGroup] = "OSPF-All-Routers";
  if (c.known_host) {
    db.by_mac[kPc] = {kPcIp, "PC1"};
    db.syncs[kPc] = {0, "PC1", 2, {}};
  }
  nv::DisplayNames names(&db, nullptr);
  names.SetMedium(c.medium);
  char out[41] = "old";
  names.MacName(c.mac.data(), out, c.bits, c.ip);
  EXPECT_EQ(std::string(out), c.expect);
}

constexpr nv::MediumType E = nv::kMediumEthernet, TR = nv::kMediumTokenRing;

INSTANTIATE_TEST_SUITE_P(
    Table, MacNames,
    ::testing::Values(
        NameCase{"broadcast_any_bits", kBroadcastMac, 7, 0, false, E, "Broadcast"},
        NameCase{"broadcast_no_bits", kBroadcastMac, 0, 0, false, E, "Broadcast"},
        NameCase{"tr_broadcast", kTrBroadcast, 0, 0, false, TR, "Broadcast"},
        NameCase{"tr_broadcast_is_plain_on_ethernet", kTrBroadcast, 0, 0, false, E, "C000FFFFFFFF"},
        NameCase{"tr_multicast", kTrFunctional, 2, 0, false, TR, "Multicast"},
        NameCase{"tr_multicast_needs_vendor_bit", kTrFunctional, 5, 0, false, TR, "C00000000008"},
        NameCase{"known_group", kGroup, 7, 0, false, E, "OSPF-All-Routers"},
        NameCase{"unknown_group_vendor", kUnknownGroup, 2, 0, false, E, "030000000001 Multicast"},
        NameCase{"unknown_group_no_vendor", kUnknownGroup, 4, 0, false, E, "030000000001"},
        NameCase{"host_name_beats_ip_and_vendor", kPc, 7, kPcIp, true, E, "PC1"},
        NameCase{"host_name_found_without_ip", kPc, 7, 0, true, E, "PC1"},
        NameCase{"ip_beats_vendor", kPc, 3, kPcIp, true, E, "192.168.1.5"},
        NameCase{"ip_filled_in_by_book", kPc, 1, 0, true, E, "192.168.1.5"},
        NameCase{"vendor_form", kPc, 2, 0, false, E, "3Com 112233"},
        NameCase{"no_bits_hex", kPc, 0, kPcIp, true, E, "00A024112233"},
        NameCase{"unknown_host_no_vendor_bit_hex", kPc, 5, 0, false, E, "00A024112233"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IpNames, PrecedenceAndMulticast) {
  FakeNames db;
  db.ip_casts[Ip(224, 0, 0, 9)] = "RIP2-Routers";
  db.by_ip[kPcIp] = "PC1";
  nv::DisplayNames names(&db, nullptr);
  struct Case {
    uint32_t ip;
    uint16_t bits;
    std::string expect;
  };
  for (const Case& c : std::vector<Case>{
           {0xFFFFFFFFu, 0, "Broadcast"},
           {Ip(224, 0, 0, 9), 0, "RIP2-Routers"},
           {Ip(224, 0, 0, 77), 7, "224.0.0.77"},  // unknown 224 group with no host name: dotted
           {Ip(225, 0, 0, 9), 7, "225.0.0.9"},    // 225 is not treated as multicast
           {kPcIp, 4, "PC1"},
           {kPcIp, 3, "192.168.1.5"},             // bits 1 and 2 do nothing for IP names
           {Ip(10, 1, 2, 3), 7, "10.1.2.3"}}) {
    char out[41] = "";
    names.IpName(c.ip, out, c.bits, nullptr);
    EXPECT_EQ(std::string(out), c.expect) << c.expect;
  }
  char keep[41] = "previous";
  names.IpName(0, keep, 7, nullptr);
  EXPECT_STREQ(keep, "previous");
}

TEST(IpNames, SyncedNameIsUsedOnlyWithHostNameBit) {
  FakeNames db;
  db.syncs[kPc] = {0, "Wire-Name", 2, {}};
  nv::DisplayNames names(&db, nullptr);
  char out[41];
  names.IpName(kPcIp, out, 4, kPc.data());
  EXPECT_STREQ(out, "Wire-Name");
  names.IpName(kPcIp, out, 3, kPc.data());
  EXPECT_STREQ(out, "192.168.1.5");
  EXPECT_EQ(db.sync_calls.size(), 2u);
  // Renaming passes no MAC: the address book is not synchronised.
  names.IpName(kPcIp, out, 4, nullptr);
  EXPECT_EQ(db.sync_calls.size(), 2u);
}

TEST(Names, ServiceNames) {
  FakeNames db;
  db.services[80] = "http";
  nv::DisplayNames names(&db, nullptr);
  char out[50];
  names.ServiceName(80, out);
  EXPECT_STREQ(out, "http (80)");
  names.ServiceName(31337, out);
  EXPECT_STREQ(out, "31337");
  names.SetNumeric(true);
  names.ServiceName(80, out);
  EXPECT_STREQ(out, "80");
}

TEST(Names, NumericAsksNothing) {
  FakeNames db;
  db.by_ip[kPcIp] = "PC1";
  db.by_mac[kPc] = {kPcIp, "PC1"};
  nv::DisplayNames names(&db, nullptr);
  names.SetNumeric(true);
  char out[41];
  names.IpName(0xFFFFFFFFu, out, 7, kBroadcastMac.data());
  EXPECT_STREQ(out, "255.255.255.255");
  names.MacName(kBroadcastMac.data(), out, 7, 0);
  EXPECT_STREQ(out, "FFFFFFFFFFFF");
  names.MacName(kPc.data(), out, 7, kPcIp);
  EXPECT_STREQ(out, "00A024112233");
  EXPECT_TRUE(db.sync_calls.empty());
  EXPECT_EQ(db.get_by_mac_calls, 0);
}

TEST(Names, LongNamesAreCutToTheField) {
  const std::string long_name(60, 'x');
  FakeNames db;
  db.by_ip[kPcIp] = long_name;
  db.services[80] = std::string(60, 's');
  nv::DisplayNames names(&db, nullptr);
  char matrix[nv::kMatrixNameSize], host[nv::kHostNameSize], service[nv::kServiceNameSize];
  names.IpName(kPcIp, matrix, 4, nullptr);
  names.IpName(kPcIp, host, 4, nullptr);
  names.ServiceName(80, service);
  EXPECT_EQ(std::string(matrix), std::string(40, 'x'));
  EXPECT_EQ(std::string(host), std::string(43, 'x'));
  EXPECT_EQ(std::string(service), std::string(49, 's'));
  // A cut never splits a UTF-8 character.
  db.by_ip[kPcIp] = std::string(39, 'a') + "\xC3\xA9";
  names.IpName(kPcIp, matrix, 4, nullptr);
  EXPECT_EQ(std::string(matrix), std::string(39, 'a'));
}

// ---------------------------------------------------------------- sync, queue, duplicates

TEST(Sync, UnnamedPairsAreQueuedByKind) {
  struct Case {
    int result;
    std::string name;
    uint8_t kind;
    bool queued;
  };
  for (const Case& c : std::vector<Case>{{0, "", 0, true},
                                         {0, "", 3, true},
                                         {0, "", 4, false},
                                         {0, "Named", 0, false},
                                         {-1, "", 0, false}}) {
    for (bool ip_layer : {true, false}) {
      FakeNames db;
      db.syncs[kPc] = {c.result, c.name, c.kind, {}};
      nv::LookupQueue q;
      nv::DisplayNames names(&db, &q);
      char out[41];
      if (ip_layer)
        names.IpName(kPcIp, out, 7, kPc.data());
      else
        names.MacName(kPc.data(), out, 7, kPcIp);
      EXPECT_EQ(q.Count(), c.queued ? 1u : 0u) << "kind " << int(c.kind) << " ip " << ip_layer;
      if (c.queued) {
        nv::Host h = q.TakeAll().at(0);
        EXPECT_EQ(std::memcmp(h.mac, kPc.data(), 6), 0);
        EXPECT_EQ(RecIp(h.ip), kPcIp);
        EXPECT_EQ(h.name[0], 0);
      }
    }
  }
}

TEST(Sync, MacNameWithoutIpOnlyLooksUp) {
  FakeNames db;
  db.by_mac[kPc] = {kPcIp, "PC1"};
  nv::DisplayNames names(&db, nullptr);
  char out[41];
  names.MacName(kPc.data(), out, 4, 0);
  EXPECT_STREQ(out, "PC1");
  EXPECT_TRUE(db.sync_calls.empty());
  EXPECT_EQ(db.get_by_mac_calls, 1);
}

TEST(LookupQueueRules, ThirtyNineDistinctAddressesAtMost) {
  nv::LookupQueue q;
  for (int i = 0; i < 45; ++i) q.Queue(kPc.data(), Ip(10, 0, 0, static_cast<uint8_t>(i + 1)));
  EXPECT_EQ(q.Count(), 39u);
  EXPECT_FALSE(q.Queue(kPc.data(), Ip(10, 0, 0, 200)));
  auto all = q.TakeAll();
  EXPECT_EQ(all.size(), 39u);
  EXPECT_EQ(q.Count(), 0u);
  EXPECT_TRUE(q.Queue(kPc.data(), Ip(10, 0, 0, 1)));
  EXPECT_FALSE(q.Queue(kGroup.data(), Ip(10, 0, 0, 1)));  // the same IP is not queued twice
  EXPECT_EQ(q.Count(), 1u);
}

TEST(Duplicates, ReportedFromBothNamingsWithTheHolder) {
  const Mac kHolder{0x00, 0x60, 0x08, 0xAA, 0xBB, 0xCC};
  for (bool ip_layer : {true, false}) {
    FakeNames db;
    FakeNames::Sync s;
    s.result = nv::kRdmIpConflict;
    s.name = "PC1";
    std::memcpy(s.other.mac, kHolder.data(), 6);
    std::memcpy(s.other.ip, &kPcIp, 4);
    db.syncs[kPc] = s;
    nv::LookupQueue q;
    nv::DisplayNames names(&db, &q);
    std::vector<nv::DuplicateAddressReport> reports;
    names.SetDuplicateReport([&](const nv::DuplicateAddressReport& r) { reports.push_back(r); });
    char out[41];
    if (ip_layer)
      names.IpName(kPcIp, out, 7, kPc.data());
    else
      names.MacName(kPc.data(), out, 7, kPcIp);
    ASSERT_EQ(reports.size(), 1u) << ip_layer;
    EXPECT_EQ(std::memcmp(reports[0].mac, kPc.data(), 6), 0);
    EXPECT_EQ(reports[0].ip, kPcIp);
    EXPECT_EQ(reports[0].name, "PC1");
    EXPECT_EQ(std::memcmp(reports[0].existing.mac, kHolder.data(), 6), 0);
    EXPECT_EQ(q.Count(), 0u);
  }
}

}  // namespace

// Dotted addresses are written by hand: every octet value in every place
// reads as printf writes it.
TEST(DottedIp, EveryOctetInEveryPlaceAsPrintfWritesIt) {
  for (int place = 0; place < 4; ++place)
    for (unsigned v = 0; v < 256; ++v) {
      uint8_t b[4] = {1, 20, 203, 9};
      b[place] = static_cast<uint8_t>(v);
      uint32_t ip;
      std::memcpy(&ip, b, 4);
      char want[16];
      std::snprintf(want, sizeof want, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      EXPECT_EQ(nv::DottedIp(ip), want) << place << " " << v;
    }
}
