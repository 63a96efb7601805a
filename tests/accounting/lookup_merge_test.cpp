// SPDX-License-Identifier: GPL-3.0-or-later
// The merge into the traffic and service lookups, and their life cycle.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "accounting/lookup_tables.h"
#include "traffic_fixtures.h"

using namespace nvtest;
using nv::LogEntry;
using nv::TrafficRecord;
using nv::TrafficState;

namespace {

const uint32_t kA = Ip(10, 0, 0, 1), kB = Ip(10, 0, 0, 2), kC = Ip(10, 0, 0, 3);
const Mac kMacA = M(1), kMacB = M(2), kRouter = M(9), kRouter2 = M(10);

LogEntry Seg(LogEntry e, uint16_t segment) {
  e.segment = segment;
  return e;
}

// A state with one traffic user (and a service user), as with a window open.
struct Open {
  TrafficState s{1024, 512};
  Open(uint32_t traffic = 1024, uint32_t service = 512, uint64_t budget = 0) : s(traffic, service, budget) {
    s.StartTrafficLookup();
    s.AddTrafficUser();
    EXPECT_TRUE(s.StartServiceLookup());
    s.AddServiceUser();
  }
  TrafficRecord R(uint32_t i) const { return s.Traffic()->Read(i); }
  uint32_t N() const { return s.Traffic()->Count(); }
};

struct Expect {
  uint32_t dst_ip, src_ip;
  Mac dst_mac, src_mac;
  uint32_t packets, octets;
};

struct MergeCase {
  const char* name;
  std::vector<std::vector<LogEntry>> merges;  // one vector per merge call, stamps 100, 101, ...
  std::vector<Expect> records;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeRules : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeRules, RecordsAsExpected) {
  const MergeCase& c = GetParam();
  Open o;
  int32_t stamp = 100;
  for (const auto& m : c.merges) Merge(o.s, m, stamp++);
  ASSERT_EQ(o.N(), c.records.size());
  for (size_t i = 0; i < c.records.size(); ++i) {
    SCOPED_TRACE(i);
    TrafficRecord r = o.R(static_cast<uint32_t>(i));
    const Expect& x = c.records[i];
    EXPECT_EQ(RecIp(r.dst_ip), x.dst_ip);
    EXPECT_EQ(RecIp(r.src_ip), x.src_ip);
    EXPECT_EQ(FakeNames::ToMac(r.dst_mac), x.dst_mac);
    EXPECT_EQ(FakeNames::ToMac(r.src_mac), x.src_mac);
    EXPECT_EQ(r.packets, x.packets);
    EXPECT_EQ(r.octets, x.octets);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRules,
    ::testing::Values(
        // Traffic through a router: one IP pair seen with two MAC pairs is one
        // record keeping the MACs of the frame that created it.
        MergeCase{"router",
                  {{Entry(kRouter, kMacA, kC, kA, 100), Entry(kRouter2, kMacA, kC, kA, 50)}},
                  {{kC, kA, kRouter, kMacA, 2, 150}}},
        // A frame without an IP pair (ARP, or an unset address) never counts
        // into an IP conversation: it joins the first record of its MAC pair
        // that has no IP pair either.
        MergeCase{"non-IP apart from IP record",
                  {{Entry(kMacB, kMacA, kB, kA, 100), Entry(kMacB, kMacA, 0, 0, 60), Entry(kMacB, kMacA, kB, 0, 7)}},
                  {{kB, kA, kMacB, kMacA, 1, 100}, {0, 0, kMacB, kMacA, 2, 67}}},
        // An IP pair without a record creates one even when its MAC pair has
        // a non-IP record; later non-IP frames still find the first record.
        MergeCase{"IP after non-IP",
                  {{Entry(kMacB, kMacA, 0, 0, 60), Entry(kMacB, kMacA, kB, kA, 100), Entry(kMacB, kMacA, 0, 0, 40)}},
                  {{0, 0, kMacB, kMacA, 2, 100}, {kB, kA, kMacB, kMacA, 1, 100}}},
        // Flow records (they carry a segment) keep their IP pair even with an
        // unset address: their MACs are made up per exporter interface.
        MergeCase{"flow record from 0.0.0.0",
                  {{Seg(Entry(kMacB, kMacA, kB, kA, 100), 1), Seg(Entry(kMacB, kMacA, kB, 0, 40), 1),
                    Seg(Entry(kMacB, kMacA, kB, 0, 2), 1), Seg(Entry(kMacB, kMacA, 0, 0, 60), 1)}},
                  {{kB, kA, kMacB, kMacA, 1, 100}, {kB, 0, kMacB, kMacA, 2, 42}, {0, 0, kMacB, kMacA, 1, 60}}},
        MergeCase{"both directions",
                  {{Entry(kMacB, kMacA, kB, kA, 10), Entry(kMacA, kMacB, kA, kB, 20)}},
                  {{kB, kA, kMacB, kMacA, 1, 10}, {kA, kB, kMacA, kMacB, 1, 20}}},
        MergeCase{"across merges",
                  {{Entry(kMacB, kMacA, kB, kA, 10)}, {Entry(kMacB, kMacA, kB, kA, 10)}, {}},
                  {{kB, kA, kMacB, kMacA, 2, 20}}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Merge, FlagsOrAndFirstStays) {
  Open o;
  Merge(o.s, {Entry(kMacB, kMacA, kB, kA, 10, nv::kPtIP | nv::kPtTCP)}, 100);
  Merge(o.s, {Entry(kMacB, kMacA, kB, kA, 10, nv::kPtIP | nv::kPtUDP | nv::kPtDNS)}, 105);
  TrafficRecord r = o.R(0);
  EXPECT_EQ(r.flags, nv::kPtIP | nv::kPtTCP | nv::kPtUDP | nv::kPtDNS);
  EXPECT_EQ(r.first, 100);
  EXPECT_EQ(r.last, 105);
}

TEST(Merge, ActivityRisesOncePerLaterStamp) {
  struct Step {
    int entries;
    int32_t stamp;
    uint32_t activity;  // after the step
  };
  const std::vector<Step> steps = {
      {50, 100, 1},  // a new record starts with 1, however many entries the merge brings
      {30, 100, 1},  // another merge in the same second
      {1, 101, 2},
      {1, 99, 2},  // an earlier stamp never counts
      {10, 160, 3},
  };
  Open o;
  for (const Step& st : steps) {
    Merge(o.s, Times(Entry(kMacB, kMacA, kB, kA), st.entries), st.stamp);
    EXPECT_EQ(o.R(0).activity, st.activity) << "stamp " << st.stamp;
  }
  EXPECT_EQ(o.R(0).packets, 92u);
  EXPECT_EQ(o.R(0).last, 160);
}

TEST(Merge, FullLookupDropsNewPairsButKnownOnesCount) {
  Open o(2, 512);
  Merge(o.s, {Entry(kMacB, kMacA, kB, kA), Entry(kMacA, kMacB, kA, kB), Entry(kMacB, kMacA, kC, kA)}, 100);
  ASSERT_EQ(o.N(), 2u);
  Merge(o.s, {Entry(kMacB, kMacA, kC, kA), Entry(kMacB, kMacA, kB, kA, 5)}, 101);
  EXPECT_EQ(o.N(), 2u);
  EXPECT_EQ(o.R(0).packets, 2u);
  EXPECT_EQ(o.R(0).octets, 105u);
  EXPECT_EQ(o.R(1).packets, 1u);
  // Both entries of the new pair were dropped, and the lookup says so.
  EXPECT_TRUE(o.s.Traffic()->Full());
  EXPECT_EQ(o.s.Traffic()->Dropped(), 2u);
  o.s.ResetLookups();
  EXPECT_FALSE(o.s.Traffic()->Full());
  EXPECT_EQ(o.s.Traffic()->Dropped(), 0u);
}

// Distinct IPv4 pairs 10.1.x.y -> 10.2.x.y, `frames` frames each entry.
std::vector<LogEntry> DistinctPairs(uint32_t from, uint32_t n, uint32_t frames = 1) {
  std::vector<LogEntry> v;
  for (uint32_t i = from; i < from + n; ++i) {
    LogEntry e = Entry(kMacB, kMacA, Ip(10, 2, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)),
                       Ip(10, 1, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8)), 100,
                       nv::kPtIP | nv::kPtTCP, static_cast<uint16_t>(i), static_cast<uint16_t>(i >> 16));
    e.packets = frames;
    v.push_back(e);
  }
  return v;
}

TEST(Growth, LookupsGrowPastTheMinimumUntilTheBudgetIsSpent) {
  constexpr uint64_t kBudget = 2u << 20;
  Open o(256, 256, kBudget);
  // 60,000 pairs of three frames each: more than 2 MiB holds.
  for (uint32_t from = 0; from < 60000; from += 6000) Merge(o.s, DistinctPairs(from, 6000, 3), 100);
  auto t = o.s.Traffic();
  const uint32_t held = t->Count();
  EXPECT_GT(held, 20000u);  // far past the minimum of 256
  EXPECT_LT(held, 60000u);
  EXPECT_TRUE(t->Full());
  EXPECT_LE(o.s.BudgetUsed(), kBudget);
  // Frames, not entries, are what was not counted.
  EXPECT_EQ(t->Dropped(), 3ull * (60000 - held));
  // Every record held is whole, and known pairs still count.
  for (uint32_t i = 0; i < held; i += 997) EXPECT_EQ(o.R(i).packets, 3u) << i;
  Merge(o.s, DistinctPairs(0, 10, 1), 101);
  EXPECT_EQ(o.R(0).packets, 4u);
  EXPECT_EQ(t->Count(), held);
  // A larger budget, at once: the lookup grows again.
  o.s.SetBudget(64u << 20);
  Merge(o.s, DistinctPairs(held, 60000 - held, 3), 102);
  EXPECT_EQ(t->Count(), 60000u);
  for (uint32_t i = 0; i < 60000; i += 4999) {
    TrafficRecord r = o.R(i);
    LogEntry want = DistinctPairs(i, 1)[0];
    EXPECT_EQ(RecIp(r.dst_ip), RecIp(want.dst_ip)) << i;
    EXPECT_EQ(RecIp(r.src_ip), RecIp(want.src_ip)) << i;
  }
  // A reset gives every byte back.
  o.s.ResetLookups();
  EXPECT_EQ(o.s.BudgetUsed(), 0u);
  EXPECT_FALSE(t->Full());
  EXPECT_EQ(t->Dropped(), 0u);
  EXPECT_EQ(o.R(30000).packets, 0u);
  Merge(o.s, DistinctPairs(5, 1), 103);
  EXPECT_EQ(t->Count(), 1u);
  EXPECT_EQ(RecIp(o.R(0).dst_ip), RecIp(DistinctPairs(5, 1)[0].dst_ip));
}

TEST(Growth, ServiceLookupGrowsAndGivesItsMemoryBackWhenFreed) {
  Open o(256, 256, 64u << 20);
  Merge(o.s, DistinctPairs(0, 50000), 100);
  ASSERT_EQ(o.s.Service()->Count(), 50000u);
  EXPECT_FALSE(o.s.Service()->Full());
  nv::ServiceRecord r = o.s.Service()->Read(40000);
  EXPECT_EQ(r.dst_port, static_cast<uint16_t>(40000));
  EXPECT_EQ(r.src_port, 0);
  Merge(o.s, DistinctPairs(40000, 1), 101);
  EXPECT_EQ(o.s.Service()->Read(40000).packets, 2u);
  const uint64_t with_service = o.s.BudgetUsed();
  o.s.ReleaseServiceLookup();
  EXPECT_LT(o.s.BudgetUsed(), with_service);
  // What is left is the traffic lookup's, and the budget's steps of 16 KiB.
  const uint64_t traffic = o.s.Traffic()->Bytes() - sizeof(nv::TrafficLookup);
  EXPECT_GE(o.s.BudgetUsed(), traffic);
  EXPECT_LE(o.s.BudgetUsed(), traffic + (16u << 10));
}

TEST(Growth, TheMinimumHoldsWhateverTheBudget) {
  Open o(4096, 256, 1);  // a budget of one byte
  Merge(o.s, DistinctPairs(0, 5000), 100);
  EXPECT_EQ(o.N(), 4096u);
  EXPECT_EQ(o.s.Traffic()->Dropped(), 5000u - 4096u);
}

TEST(Merge, FullServiceLookupCountsItsDrops) {
  Open o(1024, 1);
  Merge(o.s,
        {Entry(kMacB, kMacA, kB, kA, 100, nv::kPtIP | nv::kPtTCP, 80, 1025),
         Entry(kMacB, kMacA, kB, kA, 100, nv::kPtIP | nv::kPtTCP, 443, 1026),
         Entry(kMacB, kMacA, kB, kA, 100, nv::kPtIP | nv::kPtTCP, 80, 1025)},
        100);
  EXPECT_EQ(o.s.Service()->Count(), 1u);
  EXPECT_EQ(o.s.Service()->Read(0).packets, 2u);
  EXPECT_TRUE(o.s.Service()->Full());
  EXPECT_EQ(o.s.Service()->Dropped(), 1u);
}

// The position index against a first-position map, with real hashes and
// with every key on one hash (each probe must then ask the array).
TEST(PositionIndex, FirstPositionOfEveryKeyWhateverTheHashes) {
  for (bool one_hash : {false, true}) {
    SCOPED_TRACE(one_hash);
    std::mt19937 rng(7);
    std::vector<uint64_t> keys;
    for (int i = 0; i < 3000; ++i) keys.push_back(rng() % 900);  // many repeats
    auto hash = [&](uint64_t k) { return one_hash ? 0x123456789ABCDEFull : nv::MixHash(k); };
    nv::PositionIndex index(keys.size());
    std::map<uint64_t, int32_t> first;
    for (size_t i = 0; i < keys.size(); ++i) {
      const uint64_t k = keys[i];
      ASSERT_TRUE(index.InsertFirst(hash(k), static_cast<int32_t>(i), [&](int32_t p) { return keys[p] == k; }));
      first.emplace(k, static_cast<int32_t>(i));
    }
    EXPECT_EQ(index.size(), first.size());
    for (uint64_t k = 0; k < 1000; ++k) {
      auto it = first.find(k);
      const int32_t want = it == first.end() ? -1 : it->second;
      ASSERT_EQ(index.Find(hash(k), [&](int32_t p) { return keys[p] == k; }), want) << k;
    }
    index.Clear();
    EXPECT_EQ(index.Find(hash(keys[0]), [&](int32_t p) { return keys[p] == keys[0]; }), -1);
  }
}

// The table rows' index likewise, growing from empty as rows come (its
// cells placed again from the hash bits they keep).
TEST(RowIndex, FirstRowOfEveryKeyWhileItGrows) {
  for (bool one_hash : {false, true}) {
    SCOPED_TRACE(one_hash);
    std::mt19937 rng(11);
    std::vector<uint64_t> rows;
    nv::RowIndex index;
    std::map<uint64_t, int32_t> first;
    auto hash = [&](uint64_t k) { return one_hash ? 0xFEDCBA9876543210ull : nv::MixHash(k); };
    for (int i = 0; i < 5000; ++i) {
      const uint64_t k = rng() % 3000;
      rows.push_back(k);
      index.InsertFirst(hash(k), i, [&](int32_t r) { return rows[static_cast<size_t>(r)] == k; });
      first.emplace(k, i);
      if (i % 997 == 0) {
        for (const auto& [key, row] : first)
          ASSERT_EQ(index.Find(hash(key), [&](int32_t r) { return rows[static_cast<size_t>(r)] == key; }), row) << key;
      }
    }
    EXPECT_EQ(index.size(), first.size());
    EXPECT_LE(index.bytes(), 4 * 8 * first.size());  // 8-byte cells, at most a quarter used after doubling
    EXPECT_EQ(index.Find(hash(5000), [&](int32_t r) { return rows[static_cast<size_t>(r)] == 5000; }), -1);
    index.Clear();
    EXPECT_EQ(index.Find(hash(rows[0]), [&](int32_t r) { return rows[static_cast<size_t>(r)] == rows[0]; }), -1);
  }
}

TEST(PositionIndex, HoldsWhatItWasReservedForAndNoMore) {
  nv::PositionIndex index(3);
  auto never = [](int32_t) { return false; };
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(index.InsertFirst(nv::MixHash(i), i, never));
  EXPECT_FALSE(index.InsertFirst(nv::MixHash(3), 3, never));
  EXPECT_EQ(index.size(), 3u);
  // A position beyond what was reserved for cannot be stored either.
  nv::PositionIndex small(4);
  EXPECT_FALSE(small.InsertFirst(1, 1 << 20, never));
  // Eight bytes an item: two 4-byte cells.
  EXPECT_EQ(nv::PositionIndex(1 << 20).bytes(), 8u << 20);
}

TEST(Merge, CountersCarryPastThirtyTwoBits) {
  Open o;
  Merge(o.s, {Entry(kMacB, kMacA, kB, kA, 0xFFFFFFF0u), Entry(kMacB, kMacA, kB, kA, 0x20)}, 100);
  EXPECT_EQ(o.R(0).octets, 0x100000010ull);
  EXPECT_EQ(o.R(0).packets, 2u);
}

TEST(Merge, ServiceLookupTakesOnlyTcpAndUdpByPortPair) {
  Open o;
  Merge(o.s,
        {Entry(kMacB, kMacA, kB, kA, 100, nv::kPtIP | nv::kPtTCP, 80, 1025),
         Entry(kMacA, kMacB, kA, kB, 200, nv::kPtIP | nv::kPtTCP, 1025, 80),
         Entry(kMacB, kMacA, kB, kA, 50, nv::kPtIP | nv::kPtUDP, 80, 1025),  // UDP joins the TCP pair
         Entry(kMacB, kMacA, kB, kA, 999, nv::kPtIP, 80, 1025)},             // no TCP/UDP flag: not a service frame
        100);
  auto svc = o.s.Service();
  ASSERT_EQ(svc->Count(), 2u);
  nv::ServiceRecord r0 = svc->Read(0), r1 = svc->Read(1);
  EXPECT_EQ(r0.dst_port, 80);
  EXPECT_EQ(r0.src_port, 1025);
  EXPECT_EQ(r0.packets, 2u);
  EXPECT_EQ(r0.octets, 150u);
  EXPECT_EQ(r1.dst_port, 1025);
  EXPECT_EQ(r1.octets, 200u);
}

TEST(Merge, LookupWithoutUsersIsSkipped) {
  TrafficState s(64, 64);
  s.StartTrafficLookup();  // started, but no user raised
  Merge(s, {Entry(kMacB, kMacA, kB, kA)}, 100);
  EXPECT_EQ(s.Traffic()->Count(), 0u);
  s.AddTrafficUser();
  Merge(s, {Entry(kMacB, kMacA, kB, kA, 10, nv::kPtIP | nv::kPtTCP, 80, 1)}, 100);
  EXPECT_EQ(s.Traffic()->Count(), 1u);
  EXPECT_EQ(s.Service(), nullptr);
}

TEST(Merge, CountBeyondTheBufferIsCut) {
  Open o;
  auto b = Buffer({Entry(kMacB, kMacA, kB, kA), Entry(kMacA, kMacB, kA, kB)});
  uint32_t lie = 100000;
  std::memcpy(b.data(), &lie, 4);
  o.s.MergeLogEntries(b.data(), b.size(), 100);
  EXPECT_EQ(o.N(), 2u);
}

// ---------------------------------------------------------------- equivalence

// The merge exactly as a linear search from index 0 does it.
// An entry with an IP pair (or a flow record with an IP family) matches the
// first record of its IP pair; any other the first record of its MAC pair
// that was made the same way.
struct LinearMerge {
  std::vector<TrafficRecord> recs;
  std::vector<bool> by_ip_rec;
  size_t cap;
  explicit LinearMerge(size_t c) : cap(c) {}
  void Add(const LogEntry& e, int32_t stamp) {
    static const uint8_t kZero[16] = {};
    const size_t width = e.family == nv::kFamilyIPv6 ? 16 : 4;
    const bool by_ip = e.family != nv::kFamilyNone && ((std::memcmp(e.dst_ip, kZero, width) != 0 &&
                                                        std::memcmp(e.src_ip, kZero, width) != 0) ||
                                                       e.segment != 0);
    for (size_t i = 0; i < recs.size(); ++i) {
      TrafficRecord& r = recs[i];
      if (r.segment != e.segment || by_ip_rec[i] != by_ip) continue;
      bool match = by_ip ? r.family == e.family && std::memcmp(r.dst_ip, e.dst_ip, 16) == 0 &&
                               std::memcmp(r.src_ip, e.src_ip, 16) == 0
                         : std::memcmp(r.dst_mac, e.dst_mac, 12) == 0;
      if (!match) continue;
      r.packets += 1;
      r.octets += e.length;
      r.flags |= e.flags;
      if (stamp > r.last) {
        r.last = stamp;
        r.activity += 1;
      }
      return;
    }
    if (recs.size() >= cap) return;
    TrafficRecord r{};
    std::memcpy(r.dst_ip, e.dst_ip, 16);
    std::memcpy(r.src_ip, e.src_ip, 16);
    r.family = e.family;
    std::memcpy(r.dst_mac, e.dst_mac, 6);
    std::memcpy(r.src_mac, e.src_mac, 6);
    r.packets = 1;
    r.octets = e.length;
    r.flags = e.flags;
    r.activity = 1;
    r.first = r.last = stamp;
    r.segment = e.segment;
    recs.push_back(r);
    by_ip_rec.push_back(by_ip);
  }
};

TEST(MergeEquivalence, RandomTrafficMatchesLinearSearchRecordForRecord) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Few stations, so MAC pairs and IP pairs repeat and collide: each
    // station has a MAC and one or two IPs, routers carry several IPs.
    const int stations = 12;
    std::vector<Mac> macs;
    for (int i = 0; i < stations; ++i) macs.push_back(M(static_cast<uint8_t>(i), static_cast<uint8_t>(i & 1)));
    auto ip_of = [&](int st, int alt) { return Ip(10, 0, static_cast<uint8_t>(alt), static_cast<uint8_t>(st + 1)); };
    // One run with a lookup that fills up, one that starts at 16 records
    // and grows within its budget (its indexes are rebuilt on the way).
    const uint32_t cap = seed == 4 ? 60 : 400;
    Open o(seed == 5 ? 16 : cap, 64, seed == 5 ? 64u << 20 : 0);
    LinearMerge ref(seed == 5 ? SIZE_MAX : cap);
    int32_t stamp = 1000;
    for (int round = 0; round < 40; ++round) {
      std::vector<LogEntry> batch;
      int n = static_cast<int>(rng() % 300);
      for (int k = 0; k < n; ++k) {
        int d = static_cast<int>(rng() % stations), s = static_cast<int>(rng() % stations);
        uint32_t dip = ip_of(d, static_cast<int>(rng() % 3)), sip = ip_of(s, static_cast<int>(rng() % 3));
        switch (rng() % 5) {
          case 0: dip = sip = 0; break;  // non-IP frame between stations that also talk IP
          case 1: dip = 0; break;
          case 2: sip = 0; break;
          default: break;
        }
        // Routed traffic: the same IP pair behind another MAC.
        Mac dm = rng() % 4 == 0 ? macs[rng() % stations] : macs[d];
        LogEntry e = Entry(dm, macs[s], dip, sip, 60 + rng() % 1400, static_cast<uint16_t>(rng() & 0x7FFF));
        if (rng() % 3 == 0) {
          // The same stations over IPv6, one in three of them with addresses
          // whose first four bytes equal an IPv4 address of theirs (the family
          // alone tells them apart), some with the unspecified address.
          uint32_t pick = rng() % 3;
          auto v6 = [&](uint32_t ip) {
            Ip6 a{};
            if (ip == 0) return a;
            if (pick == 0) std::memcpy(a.data(), &ip, 4);
            else a = V6(static_cast<uint16_t>(ip >> 16), static_cast<uint16_t>(ip >> 24));
            return a;
          };
          e = Entry6(dm, macs[s], v6(dip), v6(sip), e.length, e.flags);
        }
        if (rng() % 6 == 0) e.segment = static_cast<uint16_t>(1 + rng() % 2);  // a flow record
        batch.push_back(e);
      }
      stamp += static_cast<int32_t>(rng() % 3);  // some merges share a second
      Merge(o.s, batch, stamp);
      for (const LogEntry& e : batch) ref.Add(e, stamp);
      ASSERT_EQ(o.N(), ref.recs.size());
      for (uint32_t i = 0; i < o.N(); ++i) {
        TrafficRecord a = o.R(i), b = ref.recs[i];
        ASSERT_EQ(std::memcmp(a.dst_ip, b.dst_ip, 45), 0) << "record " << i;
        ASSERT_EQ(a.family, b.family) << "record " << i;
        ASSERT_EQ(a.packets, b.packets) << "record " << i;
        ASSERT_EQ(a.octets, b.octets) << "record " << i;
        ASSERT_EQ(a.flags, b.flags) << "record " << i;
        ASSERT_EQ(a.activity, b.activity) << "record " << i;
        ASSERT_EQ(a.first, b.first) << "record " << i;
        ASSERT_EQ(a.last, b.last) << "record " << i;
      }
    }
    if (seed == 4) {
      EXPECT_EQ(o.N(), cap);
    }
    if (seed == 5) {
      EXPECT_GT(o.N(), 400u);
      EXPECT_FALSE(o.s.Traffic()->Full());
    }
  }
}

// ---------------------------------------------------------------- life cycle

TEST(LookupLifeCycle, SecondWindowKeepsCountsAndSince) {
  TrafficState s(64, 64);
  int log_starts = 0;
  s.SetLogStarter([&] { ++log_starts; });
  s.StartTrafficLookup();  // a Traffic Matrix window opens
  s.AddTrafficUser();
  EXPECT_EQ(log_starts, 1);
  std::string since = s.TrafficSince();
  EXPECT_FALSE(since.empty());
  Merge(s, {Entry(kMacB, kMacA, kB, kA)}, 100);
  s.StartTrafficLookup();  // a Host window opens
  s.AddTrafficUser();
  EXPECT_EQ(s.Traffic()->Count(), 1u);
  EXPECT_EQ(s.TrafficSince(), since);
  EXPECT_EQ(log_starts, 1);
  // A Service window joins the running log.
  ASSERT_TRUE(s.StartServiceLookup());
  s.AddServiceUser();
  EXPECT_EQ(log_starts, 1);
}

TEST(LookupLifeCycle, ClosingTheServiceWindowLeavesTrafficMerging) {
  TrafficState s(64, 64);
  s.StartTrafficLookup();
  s.AddTrafficUser();
  ASSERT_TRUE(s.StartServiceLookup());
  s.AddServiceUser();
  auto held = s.Service();  // as a pass still running would hold it
  s.ReleaseServiceLookup();
  EXPECT_EQ(s.Service(), nullptr);
  EXPECT_TRUE(s.LogNeeded());
  Merge(s, {Entry(kMacB, kMacA, kB, kA, 10, nv::kPtIP | nv::kPtTCP, 80, 1)}, 100);
  EXPECT_EQ(s.Traffic()->Count(), 1u);
  EXPECT_EQ(held->Count(), 0u);  // the freed lookup is no longer merged into
  s.ReleaseTrafficLookup();
  EXPECT_FALSE(s.LogNeeded());
  EXPECT_NE(s.Traffic(), nullptr);  // the traffic lookup keeps its memory
}

TEST(LookupLifeCycle, FirstServiceWindowStartsTheLogWhenNoTrafficUser) {
  TrafficState s(64, 64);
  int log_starts = 0;
  s.SetLogStarter([&] { ++log_starts; });
  ASSERT_TRUE(s.StartServiceLookup());
  s.AddServiceUser();
  EXPECT_EQ(log_starts, 1);
  EXPECT_FALSE(s.ServiceSince().empty());
}

TEST(LookupLifeCycle, ResetEmptiesBothAndRenewsSince) {
  Open o;
  Merge(o.s, {Entry(kMacB, kMacA, kB, kA, 10, nv::kPtIP | nv::kPtTCP, 80, 1)}, 100);
  o.s.ResetLookups();
  EXPECT_EQ(o.N(), 0u);
  EXPECT_EQ(o.s.Service()->Count(), 0u);
  EXPECT_EQ(o.R(0).packets, 0u);  // zero-filled, not only uncounted
  // The indexes were emptied too: the same pair makes a fresh record.
  Merge(o.s, {Entry(kMacB, kMacA, kB, kA, 10)}, 200);
  EXPECT_EQ(o.N(), 1u);
  EXPECT_EQ(o.R(0).first, 200);
  EXPECT_EQ(o.R(0).packets, 1u);
}

TEST(LookupLifeCycle, ResizeOnlyWithoutUsers) {
  TrafficState s(64, 64);
  s.StartTrafficLookup();
  s.AddTrafficUser();
  EXPECT_FALSE(s.ResizeTrafficLookup(128));
  s.ReleaseTrafficLookup();
  EXPECT_TRUE(s.ResizeTrafficLookup(128));
  EXPECT_EQ(s.MaxLogLookup(), 128u);
}

}  // namespace
