// SPDX-License-Identifier: GPL-3.0-or-later
// Duplicate IPv6 addresses from Neighbor Discovery: which messages claim an
// address for which MAC, and when two claims make a conflict record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/frame_parser.h"
#include "capture/neighbor_sink.h"
#include "pcap_writer.h"

using namespace nvtest;

namespace {

constexpr uint8_t kTarget[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
constexpr uint8_t kAllNodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t kUnspecified[16] = {};
constexpr Mac kMacC{{0x02, 0x00, 0x00, 0x00, 0x00, 0x0C}};

Bytes V6(const uint8_t* src, const uint8_t* dst, const Bytes& icmp, uint8_t hop_limit = 255) {
  Bytes b{0x60, 0, 0, 0};
  AppendBe16(b, static_cast<uint16_t>(icmp.size()));
  Append(b, {58, hop_limit});
  b.insert(b.end(), src, src + 16);
  b.insert(b.end(), dst, dst + 16);
  Append(b, icmp);
  return b;
}
Bytes LinkOption(uint8_t type, const Mac& m) {
  Bytes b{type, 1};
  AppendMac(b, m);
  return b;
}
Bytes Na(const Bytes& options) {
  Bytes b{136, 0, 0, 0, 0x20, 0, 0, 0};
  b.insert(b.end(), kTarget, kTarget + 16);
  return Cat(b, options);
}
Bytes Ns(const Bytes& options) {
  Bytes b{135, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), kTarget, kTarget + 16);
  return Cat(b, options);
}
Bytes Frame(const Mac& src_mac, const Bytes& l3) { return Cat(EthHeader(kMacB, src_mac, 0x86DD), l3); }

struct ClaimCase {
  const char* name;
  Bytes frame;
  bool claims;
  Mac mac;  // the MAC claimed
};
void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class NeighborClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(NeighborClaims, AsExpected) {
  const ClaimCase& c = GetParam();
  nv::ParsedFrame f;
  nv::ParseFrame(nv::kMediumEthernet, c.frame.data(), static_cast<uint32_t>(c.frame.size()),
                 static_cast<uint32_t>(c.frame.size()), 0, &f);
  nv::NeighborClaim claim;
  ASSERT_EQ(nv::NeighborClaimOf(f.view, &claim), c.claims);
  if (!c.claims) return;
  EXPECT_EQ(0, std::memcmp(claim.ip, kTarget, 16));
  EXPECT_EQ(0, std::memcmp(claim.mac, c.mac.b, 6));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NeighborClaims,
    ::testing::Values(
        ClaimCase{"na_with_target_option", Frame(kMacA, V6(kTarget, kAllNodes, Na(LinkOption(2, kMacC)))), true, kMacC},
        ClaimCase{"na_without_option_uses_frame_source", Frame(kMacA, V6(kTarget, kAllNodes, Na({}))), true, kMacA},
        ClaimCase{"na_source_option_is_not_target", Frame(kMacA, V6(kTarget, kAllNodes, Na(LinkOption(1, kMacC)))), true, kMacA},
        ClaimCase{"ns_with_source_option", Frame(kMacA, V6(kTarget, kAllNodes, Ns(LinkOption(1, kMacC)))), true, kMacC},
        ClaimCase{"ns_without_option", Frame(kMacA, V6(kTarget, kAllNodes, Ns({}))), false, kMacA},
        ClaimCase{"ns_dad_probe_from_unspecified", Frame(kMacA, V6(kUnspecified, kAllNodes, Ns(LinkOption(1, kMacA)))), false, kMacA},
        ClaimCase{"na_hop_limit_not_255", Frame(kMacA, V6(kTarget, kAllNodes, Na({}), 64)), false, kMacA},
        ClaimCase{"na_zero_length_option", Frame(kMacA, V6(kTarget, kAllNodes, Na(Bytes{2, 0, 1, 2, 3, 4, 5, 6}))), true, kMacA},
        ClaimCase{"na_cut_short", Frame(kMacA, V6(kTarget, kAllNodes, Bytes{136, 0, 0, 0, 0x20, 0, 0, 0, 0x20, 0x01})), false, kMacA},
        ClaimCase{"echo_request", Frame(kMacA, V6(kTarget, kAllNodes, Bytes{128, 0, 0, 0, 0, 1, 0, 1})), false, kMacA}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<nv::NeighborRecord> Drain(nv::NeighborSink& s) {
  std::vector<uint8_t> buf(nv::kNeighborBufferSize);
  EXPECT_TRUE(s.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
  uint32_t n;
  std::memcpy(&n, buf.data(), 4);
  std::vector<nv::NeighborRecord> out(n);
  if (n) std::memcpy(out.data(), buf.data() + 4, n * sizeof(nv::NeighborRecord));
  return out;
}

void Feed(nv::NeighborSink& s, const Bytes& frame) {
  nv::ParsedFrame f;
  nv::ParseFrame(nv::kMediumEthernet, frame.data(), static_cast<uint32_t>(frame.size()),
                 static_cast<uint32_t>(frame.size()), 0, &f);
  s.OnFrame(f.view);
}

TEST(NeighborSink, SecondMacClaimingAnAddressIsReportedOnce) {
  nv::NeighborSink s;
  Bytes from_a = Frame(kMacA, V6(kTarget, kAllNodes, Na(LinkOption(2, kMacA))));
  Bytes from_c = Frame(kMacC, V6(kTarget, kAllNodes, Na(LinkOption(2, kMacC))));
  Feed(s, from_a);
  Feed(s, from_a);
  EXPECT_TRUE(Drain(s).empty());
  Feed(s, from_c);
  Feed(s, from_c);  // the same conflict again: no second record
  Feed(s, from_a);  // the holder answering again is no new claim
  auto recs = Drain(s);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(0, std::memcmp(recs[0].ip, kTarget, 16));
  EXPECT_EQ(0, std::memcmp(recs[0].claiming_mac, kMacC.b, 6));
  EXPECT_EQ(0, std::memcmp(recs[0].holding_mac, kMacA.b, 6));
  EXPECT_TRUE(Drain(s).empty());
}

TEST(NeighborSink, SolicitationWithSourceOptionClaimsToo) {
  nv::NeighborSink s;
  Feed(s, Frame(kMacA, V6(kTarget, kAllNodes, Na({}))));
  Feed(s, Frame(kMacC, V6(kTarget, kAllNodes, Ns(LinkOption(1, kMacC)))));
  auto recs = Drain(s);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(0, std::memcmp(recs[0].claiming_mac, kMacC.b, 6));
}

TEST(NeighborSink, PollFillsOnlyWhatFits) {
  nv::NeighborSink s;
  Feed(s, Frame(kMacA, V6(kTarget, kAllNodes, Na({}))));
  Feed(s, Frame(kMacC, V6(kTarget, kAllNodes, Na({}))));
  Feed(s, Frame(kMacB, V6(kTarget, kAllNodes, Na({}))));
  std::vector<uint8_t> small(4 + sizeof(nv::NeighborRecord));
  ASSERT_TRUE(s.Poll(small.data(), static_cast<uint32_t>(small.size())));
  uint32_t n;
  std::memcpy(&n, small.data(), 4);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(Drain(s).size(), 1u);  // the other waits for the next poll
  uint8_t tiny[3];
  EXPECT_FALSE(s.Poll(tiny, sizeof tiny));
}

}  // namespace
