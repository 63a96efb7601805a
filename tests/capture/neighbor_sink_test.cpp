// SPDX-License-Identifier: GPL-3.0-or-later
// The station watch: which Neighbor Discovery messages claim an address for
// which MAC, and the moves, flip flops and duplicates that ARP, Neighbor
// Discovery and IP frames make, each once and at its frame's time.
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

constexpr Mac kMacD{{0x02, 0x00, 0x00, 0x00, 0x00, 0x0D}};  // the one asking
constexpr Mac kMacP{{0x02, 0x00, 0x00, 0x00, 0x00, 0x0F}};  // a prober
constexpr Ip4 kX{{192, 168, 7, 77}};
constexpr Ip4 kAsker{{192, 168, 7, 1}};
constexpr Ip4 kZero{{0, 0, 0, 0}};

Bytes Arp(uint16_t op, const Mac& sha, const Ip4& spa, const Ip4& tpa) {
  Bytes b = EthHeader(op == 1 ? kBroadcast : kMacD, sha, 0x0806);
  Append(b, {0, 1, 0x08, 0x00, 6, 4});
  AppendBe16(b, op);
  AppendMac(b, sha);
  b.insert(b.end(), spa.b, spa.b + 4);
  AppendMac(b, op == 1 ? Mac{} : kMacD);
  b.insert(b.end(), tpa.b, tpa.b + 4);
  return Pad(b, 60);
}
Bytes Gratuitous(const Mac& m) { return Arp(1, m, kX, kX); }
Bytes Reply(const Mac& m) { return Arp(2, m, kX, kAsker); }
Bytes Udp4From(const Mac& m, const Ip4& src) { return Pad(Cat(EthHeader(kMacD, m, 0x0800), Ipv4(src, kAsker, 17, Udp(5000, 53))), 60); }
Bytes SolicitedNa(const Mac& m) {
  Bytes na{136, 0, 0, 0, 0x60, 0, 0, 0};  // solicited, override
  na.insert(na.end(), kTarget, kTarget + 16);
  return Frame(m, V6(kTarget, kAllNodes, Cat(na, LinkOption(2, m))));
}
Bytes UnsolicitedNa(const Mac& m) { return Frame(m, V6(kTarget, kAllNodes, Na(LinkOption(2, m)))); }
Bytes DadProbe(const Mac& m) { return Frame(m, V6(kUnspecified, kAllNodes, Ns({}))); }

struct Timed {
  double at;  // seconds
  Bytes frame;
};
struct Expect {
  uint8_t kind;
  Mac now, before;
  uint32_t second;  // the record's time
};
struct WatchCase {
  const char* name;
  std::vector<Timed> frames;
  std::vector<Expect> expected;
  bool ipv6 = false;
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

const uint32_t kT0 = 1700000000;
std::vector<WatchCase> WatchCases() {
  using nv::kNeighborDuplicate;
  using nv::kNeighborFlipFlop;
  using nv::kNeighborMoved;
  return {
      {"AMoveAfterTheOldMacWentQuiet", {{0, Gratuitous(kMacA)}, {5, Reply(kMacA)}, {30, Gratuitous(kMacB)}},
       {{kNeighborMoved, kMacB, kMacA, kT0 + 30}}},
      {"AMoveRightAfterTheOldMacSpokeIsDecidedASecondLater",
       {{0, Gratuitous(kMacA)}, {2, Gratuitous(kMacB)}, {2.5, Reply(kMacB)}, {4, Reply(kMacB)}},
       {{kNeighborMoved, kMacB, kMacA, kT0 + 2}}},
      {"BackToTheMacBeforeIsAFlipFlop", {{0, Gratuitous(kMacA)}, {30, Gratuitous(kMacB)}, {60, Gratuitous(kMacA)}},
       {{kNeighborMoved, kMacB, kMacA, kT0 + 30}, {kNeighborFlipFlop, kMacA, kMacB, kT0 + 60}}},
      {"AQuickFlipFlopIsDecidedASecondLater",
       {{0, Gratuitous(kMacA)}, {30, Gratuitous(kMacB)}, {31, Reply(kMacB)}, {32, Gratuitous(kMacA)}, {33, Reply(kMacA)}},
       {{kNeighborMoved, kMacB, kMacA, kT0 + 30}, {kNeighborFlipFlop, kMacA, kMacB, kT0 + 32}}},
      {"TwoMacsAnsweringOneRequest", {{0, Reply(kMacA)}, {40, Reply(kMacA)}, {40.0002, Reply(kMacB)}},
       {{kNeighborDuplicate, kMacB, kMacA, kT0 + 40}}},
      {"TheOldMacGoingOnIsADuplicateNotAMove",
       {{0, Gratuitous(kMacA)}, {1, Gratuitous(kMacB)}, {1.5, Reply(kMacA)}, {9, Reply(kMacB)}},
       {{kNeighborDuplicate, kMacB, kMacA, kT0 + 1}}},
      {"TurnsOfASharedAddressAreReportedOnce",
       {{0, Gratuitous(kMacA)}, {1, Gratuitous(kMacB)}, {1.5, Reply(kMacA)}, {20, Reply(kMacB)}, {40, Reply(kMacA)},
        {60, Reply(kMacB)}},
       {{kNeighborDuplicate, kMacB, kMacA, kT0 + 1}}},
      {"AProbeAnsweredByTheHolder", {{0, Gratuitous(kMacA)}, {5, Arp(1, kMacP, kZero, kX)}, {5.01, Reply(kMacA)}},
       {{kNeighborDuplicate, kMacP, kMacA, kT0 + 5}}},
      {"AProbeNobodyAnswersTakesTheAddress",
       {{0, Gratuitous(kMacA)}, {50, Arp(1, kMacP, kZero, kX)}, {53, Gratuitous(kMacP)}},
       {{kNeighborMoved, kMacP, kMacA, kT0 + 53}}},
      {"IpFramesKeepAStationAlive",
       {{0, Gratuitous(kMacA)}, {11, Udp4From(kMacA, kX)}, {12, Gratuitous(kMacB)}, {12.5, Udp4From(kMacA, kX)}},
       {{kNeighborDuplicate, kMacB, kMacA, kT0 + 12}}},
      {"AddressesNeverSeenInArpAreNotWatched",
       {{0, Udp4From(kMacA, Ip4{{8, 8, 8, 8}})}, {1, Udp4From(kMacB, Ip4{{8, 8, 8, 8}})}}, {}},
      {"Ipv6MoveAfterTheOldMacWentQuiet", {{0, UnsolicitedNa(kMacA)}, {30, UnsolicitedNa(kMacB)}},
       {{kNeighborMoved, kMacB, kMacA, kT0 + 30}}, true},
      {"Ipv6BothAnswer", {{0, SolicitedNa(kMacA)}, {20, SolicitedNa(kMacA)}, {20.001, SolicitedNa(kMacB)}},
       {{kNeighborDuplicate, kMacB, kMacA, kT0 + 20}}, true},
      {"Ipv6DadProbeAnswered", {{0, UnsolicitedNa(kMacA)}, {3, DadProbe(kMacP)}, {3.001, UnsolicitedNa(kMacA)}},
       {{kNeighborDuplicate, kMacP, kMacA, kT0 + 3}}, true},
      {"Ipv6DadProbeOfAFreeAddress", {{0, DadProbe(kMacP)}, {1.5, UnsolicitedNa(kMacP)}}, {}, true},
  };
}

class StationWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(StationWatch, EachOnceAtItsFramesTime) {
  nv::NeighborSink s;
  for (const Timed& t : GetParam().frames) {
    nv::ParsedFrame f;
    const int64_t usec = int64_t(kT0) * 1000000 + int64_t(t.at * 1e6 + 0.5);
    nv::ParseFrame(nv::kMediumEthernet, t.frame.data(), static_cast<uint32_t>(t.frame.size()),
                   static_cast<uint32_t>(t.frame.size()), usec, &f);
    s.OnFrame(f.view);
  }
  // A later frame moves the clock on, so what waits for a decision is decided.
  Bytes tick = Udp4From(kMacD, kAsker);
  nv::ParsedFrame f;
  nv::ParseFrame(nv::kMediumEthernet, tick.data(), uint32_t(tick.size()), uint32_t(tick.size()),
                 int64_t(kT0 + 200) * 1000000, &f);
  s.OnFrame(f.view);
  auto recs = Drain(s);
  ASSERT_EQ(recs.size(), GetParam().expected.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    const Expect& e = GetParam().expected[i];
    EXPECT_EQ(recs[i].kind, e.kind) << i;
    EXPECT_EQ(0, std::memcmp(recs[i].claiming_mac, e.now.b, 6)) << i;
    EXPECT_EQ(0, std::memcmp(recs[i].holding_mac, e.before.b, 6)) << i;
    EXPECT_EQ(recs[i].seen, e.second) << i;
    EXPECT_EQ(recs[i].family, GetParam().ipv6 ? nv::kFamilyIPv6 : nv::kFamilyIPv4);
    EXPECT_EQ(0, std::memcmp(recs[i].ip, GetParam().ipv6 ? kTarget : kX.b, GetParam().ipv6 ? 16 : 4));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StationWatch, ::testing::ValuesIn(WatchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StationWatch, PollFillsOnlyWhatFits) {
  nv::NeighborSink s;
  const Ip4 a{{10, 0, 0, 1}}, b{{10, 0, 0, 2}};
  for (const Bytes& fr : {Arp(2, kMacA, a, kAsker), Arp(2, kMacB, a, kAsker), Arp(2, kMacA, b, kAsker),
                          Arp(2, kMacB, b, kAsker)}) {
    nv::ParsedFrame f;
    nv::ParseFrame(nv::kMediumEthernet, fr.data(), uint32_t(fr.size()), uint32_t(fr.size()), 1000000, &f);
    s.OnFrame(f.view);
  }
  std::vector<uint8_t> small(4 + sizeof(nv::NeighborRecord));
  ASSERT_TRUE(s.Poll(small.data(), static_cast<uint32_t>(small.size())));
  uint32_t n;
  std::memcpy(&n, small.data(), 4);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(Drain(s).size(), 1u);  // the other waits for the next poll
  uint8_t tiny[3];
  EXPECT_FALSE(s.Poll(tiny, sizeof tiny));
}

// Many stations at once: each keeps its own MAC through the table's growth,
// and each one's move is its own, reported once.
TEST(StationWatch, ThousandsOfStationsEachMoveOnce) {
  nv::NeighborSink s;
  constexpr int kStations = 3000;
  auto ip_of = [](int i) { return Ip4{{10, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}}; };
  auto mac_of = [](int i, uint8_t gen) {
    return Mac{{0x02, gen, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}};
  };
  auto feed = [&](const Bytes& fr, double at) {
    nv::ParsedFrame f;
    const int64_t usec = int64_t(kT0) * 1000000 + int64_t(at * 1e6);
    nv::ParseFrame(nv::kMediumEthernet, fr.data(), uint32_t(fr.size()), uint32_t(fr.size()), usec, &f);
    s.OnFrame(f.view);
  };
  for (int i = 0; i < kStations; ++i) feed(Arp(1, mac_of(i, 1), ip_of(i), ip_of(i)), 0);
  // IP frames of the same MACs are no moves.
  for (int i = 0; i < kStations; ++i) feed(Udp4From(mac_of(i, 1), ip_of(i)), 1);
  std::vector<nv::NeighborRecord> recs;
  for (int i = 0; i < kStations; i += 2) {
    feed(Arp(1, mac_of(i, 2), ip_of(i), ip_of(i)), 30);
    for (const auto& r : Drain(s)) recs.push_back(r);
  }
  ASSERT_EQ(recs.size(), size_t{kStations / 2});
  for (size_t k = 0; k < recs.size(); ++k) {
    const int i = int(k) * 2;
    EXPECT_EQ(recs[k].kind, nv::kNeighborMoved) << i;
    EXPECT_EQ(0, std::memcmp(recs[k].ip, ip_of(i).b, 4)) << i;
    EXPECT_EQ(0, std::memcmp(recs[k].claiming_mac, mac_of(i, 2).b, 6)) << i;
    EXPECT_EQ(0, std::memcmp(recs[k].holding_mac, mac_of(i, 1).b, 6)) << i;
  }
}

}  // namespace
