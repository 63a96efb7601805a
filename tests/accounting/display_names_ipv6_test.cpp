// SPDX-License-Identifier: GPL-3.0-or-later
// IPv6 names of the Host and Matrix rows, through the real address book and
// the IEEE registry: the book's name of the address, the pair kept in step
// with the wire and queued for reverse DNS, and a link-local EUI-64 address
// named after its embedded MAC.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <filesystem>

#include "../base/test_home.h"
#include "accounting/display_names.h"
#include "accounting/rdm_name_source.h"
#include "names/lookup_queue.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"

namespace {

using nv::Ip6Bytes;

Ip6Bytes V6(const char* t) {
  Ip6Bytes a{};
  EXPECT_EQ(inet_pton(AF_INET6, t, a.data()), 1) << t;
  return a;
}

class Ipv6Names : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(nv::kDefaultOuiCsv)) GTEST_SKIP() << "package ieee-data not installed";
    ASSERT_NE(nic.Open(nullptr, 0), 0);
    ASSERT_NE(book.Open(nullptr, 0), 0);
  }
  std::string Name(const Ip6Bytes& ip, uint16_t bits, const uint8_t* mac = nullptr) {
    char out[44] = "old";
    names.IpName(nv::kFamilyIPv6, ip.data(), out, bits, mac);
    return out;
  }

  nv::testing::TempHome home;
  nv::CNicvend nic;
  nv::CPeerlist book{home.str()};
  nv::RdmNameSource source{&nic, &book, nullptr};
  nv::LookupQueue queue;
  nv::DisplayNames names{&source, &queue};
  // An Intel MAC (00-1B-21 in the IEEE registry) and its EUI-64 link-local address.
  const uint8_t intel[6] = {0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5C};
  const Ip6Bytes ll = V6("fe80::21b:21ff:fe3a:4b5c");
};

TEST_F(Ipv6Names, EntryCreationSyncsQueuesAndNamesFromTheBook) {
  const Ip6Bytes gua = V6("2001:db8::5c");
  // First sight with its MAC: stored, still unnamed, queued for ip6.arpa.
  EXPECT_EQ(Name(gua, 7, intel), "2001:db8::5c");
  EXPECT_EQ(book.Size(), 1u);
  auto queued = queue.TakeAll();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(nv::Ip6Of(queued[0]), gua);
  EXPECT_EQ(std::memcmp(queued[0].mac, intel, 6), 0);
  // Once the book has a name, entry creation and renaming both show it,
  // and only with the Host Name bit.
  std::string n = "nas";
  book.SyncHost6(intel, gua.data(), n, nullptr, nv::kNameMdns);
  EXPECT_EQ(Name(gua, 7, intel), "nas");
  EXPECT_EQ(Name(gua, 5), "nas");
  EXPECT_EQ(Name(gua, 3), "2001:db8::5c");
  EXPECT_TRUE(queue.Empty()) << "a named pair is not queued";
  // Multicast and the unspecified address are never stored or named.
  EXPECT_EQ(Name(V6("ff02::fb"), 7, intel), "ff02::fb");
  EXPECT_EQ(Name(V6("::"), 7, intel), "old");
  EXPECT_EQ(book.Size(), 1u);
  // Numeric asks nothing.
  names.SetNumeric(true);
  EXPECT_EQ(Name(gua, 7), "2001:db8::5c");
}

TEST_F(Ipv6Names, LinkLocalEui64TakesItsMacsNameOrVendor) {
  // Vendor Code without Network Address: the MAC's vendor form, as MAC names are written.
  EXPECT_EQ(Name(ll, 2), "Intel Corporate 3A4B5C");
  EXPECT_EQ(Name(ll, 6), "Intel Corporate 3A4B5C") << "no host name known yet";
  // Network Address wins over the vendor form, as it does for MACs.
  EXPECT_EQ(Name(ll, 3), "fe80::21b:21ff:fe3a:4b5c");
  // Not EUI-64 (no ff:fe), or not link-local: no vendor.
  EXPECT_EQ(Name(V6("fe80::21b:21aa:fe3a:4b5c"), 2), "fe80::21b:21aa:fe3a:4b5c");
  EXPECT_EQ(Name(V6("2001:db8::21b:21ff:fe3a:4b5c"), 2), "2001:db8::21b:21ff:fe3a:4b5c");
  // The MAC named over IPv4 names its link-local address.
  uint32_t ip = nv::MakeIp(192, 168, 1, 5);
  std::string n = "DESK-PC";
  book.SyncHost(intel, ip, n, nullptr, nullptr, nv::kNameNetBios);
  EXPECT_EQ(Name(ll, 7), "DESK-PC");
  EXPECT_EQ(Name(ll, 2), "Intel Corporate 3A4B5C") << "without Host Name the vendor form";
  // A name of the address itself goes first.
  n = "desk-v6";
  book.SyncHost6(intel, ll.data(), n, nullptr, nv::kNameMdns);
  EXPECT_EQ(Name(ll, 7), "desk-v6");
}

}  // namespace
