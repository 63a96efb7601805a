// SPDX-License-Identifier: GPL-3.0-or-later
// Lock-free readers of the lookups against the merging writer. Run it in the
// ThreadSanitizer build (-DNV_TSAN=ON) as well: it must report no race.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "accounting/refresh_pass.h"
#include "traffic_fixtures.h"

using namespace nvtest;

namespace {

std::vector<nv::LogEntry> RandomBatch(std::mt19937& rng, int n) {
  std::vector<nv::LogEntry> b;
  for (int k = 0; k < n; ++k) {
    uint8_t d = static_cast<uint8_t>(rng() % 200 + 1), s = static_cast<uint8_t>(rng() % 200 + 1);
    uint32_t dip = rng() % 6 ? Ip(10, 0, d / 50, d) : 0;
    b.push_back(Entry(M(d), M(s), dip, Ip(10, 0, s / 50, s), 64 + rng() % 1000,
                      static_cast<uint16_t>(nv::kPtIP | (rng() % 2 ? nv::kPtTCP : nv::kPtUDP)),
                      static_cast<uint16_t>(rng() % 50), static_cast<uint16_t>(rng() % 50 + 1000)));
  }
  return b;
}

// The lookups start at 16 records and grow while the readers read: records
// already published never move.
TEST(LockFreeReaders, RecordsBelowTheCountAreComplete) {
  nv::TrafficState state(16, 16, 64u << 20);
  state.StartTrafficLookup();
  state.AddTrafficUser();
  ASSERT_TRUE(state.StartServiceLookup());
  state.AddServiceUser();
  auto traffic = state.Traffic();
  auto service = state.Service();
  std::atomic<bool> done{false};
  std::atomic<long> seen{0};
  std::atomic<int> bad{0};

  auto reader = [&] {
    while (!done.load(std::memory_order_acquire)) {
      uint32_t n = traffic->Count();
      for (uint32_t i = 0; i < n; ++i) {
        nv::TrafficRecord r = traffic->Read(i);
        // Created with packets 1, activity 1 and first = last > 0; counters
        // only grow (no reset in this run).
        if (r.packets == 0 || r.activity == 0 || r.first <= 0 || r.last < r.first || RecIp(r.src_ip) == 0) ++bad;
      }
      uint32_t m = service->Count();
      for (uint32_t i = 0; i < m; ++i) {
        nv::ServiceRecord r = service->Read(i);
        if (r.packets == 0 || r.first <= 0 || r.src_port < 1000) ++bad;
      }
      seen += n;
    }
  };
  // A refresh pass reading alongside, as a window's thread does.
  auto passer = [&] {
    nv::DisplayNames names(nullptr, nullptr);
    nv::MatrixTable t;
    nv::HostTable h;
    std::atomic<bool> stop{false};
    nv::MatrixPassOptions mo;
    nv::HostPassOptions ho;
    while (!done.load(std::memory_order_acquire)) {
      nv::MatrixRefreshPass(*traffic, mo, nv::kMediumEthernet, names, t, stop);
      nv::HostRefreshPass(*traffic, ho, nv::kMediumEthernet, names, h, stop);
    }
  };
  std::thread r1(reader), r2(reader), p(passer);
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) Merge(state, RandomBatch(rng, 200), 1000 + round);
  done.store(true, std::memory_order_release);
  r1.join();
  r2.join();
  p.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(traffic->Count(), 3000u);  // past the first chunks of records
  EXPECT_GT(service->Count(), 1024u);
}

TEST(LockFreeReaders, ResetAndReleaseUnderARunningPassAreSafe) {
  nv::TrafficState state(16, 16, 64u << 20);
  state.StartTrafficLookup();
  state.AddTrafficUser();
  ASSERT_TRUE(state.StartServiceLookup());
  state.AddServiceUser();
  std::atomic<bool> done{false};
  auto traffic = state.Traffic();
  auto service = state.Service();  // the pass's own reference
  std::thread pass([&, traffic, service] {
    nv::DisplayNames names(nullptr, nullptr);
    nv::MatrixTable t(2048);
    nv::ServiceTable s(512);
    std::atomic<bool> stop{false};
    while (!done.load(std::memory_order_acquire)) {
      nv::MatrixRefreshPass(*traffic, nv::MatrixPassOptions{}, nv::kMediumEthernet, names, t, stop);
      nv::ServiceRefreshPass(*service, nv::ServicePassOptions{}, names, s, stop);
    }
  });
  std::mt19937 rng(9);
  for (int round = 0; round < 200; ++round) {
    Merge(state, RandomBatch(rng, 100), 2000 + round);
    if (round % 40 == 39) state.ResetLookups();
    if (round == 150) state.ReleaseServiceLookup();  // the last Service window closes
  }
  EXPECT_EQ(state.Service(), nullptr);
  done.store(true, std::memory_order_release);
  pass.join();
}

}  // namespace
