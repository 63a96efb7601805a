// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's contract beyond single frames: replay pacing, loops and the
// clock, damaged and foreign files, the log's draining and dropping, the
// statistics snapshot and the wire consumers' start and stop.
#include <gtest/gtest.h>
#include <mutex>
#include <condition_variable>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/wait_until.h"
#include "base/clock.h"
#include "capture/capture_driver.h"
#include "capture/frame_classes.h"
#include "capture/traffic_log_ring.h"
#include "pcap_writer.h"

using namespace nvtest;

namespace {

constexpr int64_t kT0 = 1700000000LL * 1000000;  // 2023-11-14, in microseconds
constexpr Ip4 kIpA{{192, 168, 1, 1}};
constexpr Ip4 kIpB{{192, 168, 1, 2}};

// This program's folder goes when the program ends (each test is a run of its own).
const struct RemoveTempDir {
  ~RemoveTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("nv_driver_test_" + std::to_string(::getpid())), ec);
  }
} kRemoveTempDir;

std::string TempPath(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("nv_driver_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return (d / name).string();
}

Bytes Frame(uint16_t dport, size_t size = 60, const Mac& dst = kMacB) {
  return Pad(Cat(EthHeader(dst, kMacA, 0x0800), Ipv4(kIpA, kIpB, 17, Udp(40000, dport))), size);
}

// Frames 0..n-1 at kT0 + i * step.
std::vector<PcapRecord> Evenly(int n, int64_t step, size_t size = 60) {
  std::vector<PcapRecord> v;
  for (int i = 0; i < n; ++i) v.push_back({kT0 + i * step, Frame(static_cast<uint16_t>(1000 + i), size), 0});
  return v;
}

struct Bound {
  nv::DriverHandle h;
  nv::MediumType medium = 0;
  std::string reason;
  bool ok = false;
};

void Bind(Bound& b, const std::string& path, double speed, bool loop, bool manual) {
  nv::SetReplayFile(b.h, path, speed, loop);
  nv::SetReplayManual(b.h, manual);
  ASSERT_TRUE(nv::OpenDevice(b.h, &b.reason)) << b.reason;
  nv::GetAdapterList(b.h);
  int promisc = 1;
  b.ok = nv::OpenDriver(b.h, b.medium, 0, promisc, path, &b.reason) != 0;
  // As the program's driver set-up does; a replay thread starts with it.
  if (b.ok) nv::ClearStatistics(b.h);
}

std::vector<nv::LogEntry> PollOnce(nv::DriverHandle& h, uint32_t size, int* result = nullptr) {
  std::vector<uint8_t> buf(size, 0xEE);
  int rc = nv::PollLog(h, buf.data(), size);
  if (result) *result = rc;
  std::vector<nv::LogEntry> out;
  if (!rc) return out;
  uint32_t n;
  std::memcpy(&n, buf.data(), 4);
  out.resize(n);
  if (n) std::memcpy(out.data(), buf.data() + 4, n * sizeof(nv::LogEntry));
  return out;
}

nv::tagStat Stats(nv::DriverHandle& h) {
  nv::tagStat s{};
  EXPECT_TRUE(nv::GetStatistics(h, &s));
  return s;
}

TEST(CaptureDriver, ManualReplayFollowsTheCaptureClock) {
  std::string path = TempPath("clock.pcap");
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, Evenly(5, 1500000)));  // 0, 1.5, 3, 4.5, 6 s
  Bound b;
  Bind(b, path, 0, false, true);
  ASSERT_TRUE(b.ok) << b.reason;
  int64_t first = 0;
  ASSERT_TRUE(nv::ReplayFirstTimestamp(b.h, &first));
  EXPECT_EQ(first, kT0);
  // Bound: the clock already shows the capture's start.
  EXPECT_TRUE(nv::ReplayClockActive());
  EXPECT_EQ(nv::NowSeconds(), kT0 / 1000000);

  bool eof = true;
  ASSERT_TRUE(nv::ReplayAdvance(b.h, kT0 + 2000000, &eof));
  EXPECT_FALSE(eof);
  EXPECT_EQ(Stats(b.h).TotalPackets, 2u);
  EXPECT_EQ(nv::NowSeconds(), kT0 / 1000000 + 2);
  // A frame exactly at the limit belongs to the step.
  ASSERT_TRUE(nv::ReplayAdvance(b.h, kT0 + 4500000, &eof));
  EXPECT_EQ(Stats(b.h).TotalPackets, 4u);
  EXPECT_FALSE(eof);
  ASSERT_TRUE(nv::ReplayAdvance(b.h, kT0 + 60000000, &eof));
  EXPECT_TRUE(eof);
  EXPECT_EQ(Stats(b.h).TotalPackets, 5u);
  EXPECT_EQ(nv::NowSeconds(), kT0 / 1000000 + 6);  // the last frame, not the asked limit
  EXPECT_TRUE(nv::ReplayFinished(b.h));
  nv::CloseDriver(b.h);
  EXPECT_FALSE(nv::ReplayClockActive());
}

TEST(CaptureDriver, LoopShiftsEveryPassPastThePreviousOne) {
  std::string path = TempPath("loop.pcap");
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, Evenly(3, 1000000)));  // 0, 1, 2 s: span 2 s, gap 1 s
  Bound b;
  Bind(b, path, 0, true, true);
  ASSERT_TRUE(b.ok) << b.reason;
  nv::StartLog(b.h);
  bool eof = false;
  ASSERT_TRUE(nv::ReplayAdvance(b.h, kT0 + 8000000, &eof));
  EXPECT_FALSE(eof);
  EXPECT_EQ(Stats(b.h).TotalPackets, 9u);  // passes at 0, 3 and 6 s
  EXPECT_EQ(nv::NowSeconds(), kT0 / 1000000 + 8);
  ASSERT_TRUE(nv::ReplayAdvance(b.h, kT0 + 9000000, &eof));
  EXPECT_EQ(Stats(b.h).TotalPackets, 10u);
  EXPECT_EQ(PollOnce(b.h, nv::kLogBufferSize).size(), 10u);
  EXPECT_FALSE(nv::ReplayFinished(b.h));
}

TEST(CaptureDriver, PollLogDrainsUpToTheBufferAndKeepsTheRest) {
  std::string path = TempPath("drain.pcap");
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, Evenly(10, 1000)));
  Bound b;
  Bind(b, path, 0, false, true);
  ASSERT_TRUE(b.ok) << b.reason;
  int rc = 1;
  PollOnce(b.h, nv::kLogBufferSize, &rc);
  EXPECT_EQ(rc, 0) << "PollLog before StartLog";
  ASSERT_TRUE(nv::StartLog(b.h));
  bool eof;
  nv::ReplayAdvance(b.h, INT64_MAX, &eof);
  const uint32_t three = 4 + 3 * sizeof(nv::LogEntry) + sizeof(nv::LogEntry) - 1;  // room for three entries and a bit
  std::vector<uint16_t> ports;
  for (size_t expect : {3u, 3u, 3u, 1u, 0u}) {
    auto got = PollOnce(b.h, three, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(got.size(), expect);
    for (auto& e : got) ports.push_back(e.dst_port);
  }
  ASSERT_EQ(ports.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ports[i], 1000 + i) << "log order";
  PollOnce(b.h, 3, &rc);
  EXPECT_EQ(rc, 0) << "a buffer without room for the count";
  // Stopped, nothing is logged; started again, it starts empty.
  nv::StopLog(b.h);
  PollOnce(b.h, nv::kLogBufferSize, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(nv::GetLogDropCount(b.h), 0u);
}

TEST(CaptureDriver, ClearStatisticsRestartsCountersButNotAdapterCounters) {
  std::string path = TempPath("clear.pcap");
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, Evenly(6, 1000, 100)));
  Bound b;
  Bind(b, path, 0, false, true);
  ASSERT_TRUE(b.ok) << b.reason;
  bool eof;
  nv::ReplayAdvance(b.h, kT0 + 2500, &eof);  // three frames
  EXPECT_EQ(Stats(b.h).TotalOctets, 300u);
  ASSERT_TRUE(nv::ClearStatistics(b.h));
  nv::tagStat s = Stats(b.h);
  EXPECT_EQ(s.TotalPackets, 0u);
  EXPECT_EQ(s.SizePackets[1], 0u);
  EXPECT_EQ(s.AdapterCounters[10], 3u);
  nv::ReplayAdvance(b.h, INT64_MAX, &eof);
  s = Stats(b.h);
  EXPECT_EQ(s.TotalPackets, 3u);
  EXPECT_EQ(s.UnicastOctets, 300u);
  EXPECT_EQ(s.SizePackets[1], 3u);
  EXPECT_EQ(s.AdapterCounters[10], 6u);
  EXPECT_EQ(s.AdapterCounters[0], 0xFFFFFFFFu);
}

TEST(CaptureDriver, BadFilesFailToBindWithAReason) {
  std::string text = TempPath("notes.txt");
  { std::ofstream(text) << "this is not a capture file, just some words\n"; }
  std::string raw = TempPath("rawip.pcap");
  ASSERT_TRUE(WritePcap(raw, kLinkRaw, {{kT0, Bytes(40, 0x45), 0}}));
  std::string empty = TempPath("empty.pcap");
  { std::ofstream(empty) << ""; }
  struct Case {
    std::string path;
    const char* expect;  // part of the reason
  } cases[] = {
      {TempPath("missing.pcap"), "missing.pcap"},
      {text, "notes.txt"},
      {empty, "empty.pcap"},
      {raw, "only Ethernet and Token Ring"},
  };
  for (const auto& c : cases) {
    Bound b;
    Bind(b, c.path, 0, false, true);
    EXPECT_FALSE(b.ok) << c.path;
    EXPECT_NE(b.reason.find(c.expect), std::string::npos) << b.reason;
    // The file is named once, whether libpcap named it or not.
    const size_t at = b.reason.find(c.path);
    if (at != std::string::npos) EXPECT_EQ(b.reason.find(c.path, at + 1), std::string::npos) << b.reason;
    EXPECT_FALSE(nv::GetStatistics(b.h, nullptr));
    nv::tagStat s;
    EXPECT_FALSE(nv::GetStatistics(b.h, &s)) << "nothing is bound";
  }
}

TEST(CaptureDriver, FileCutMidRecordKeepsWhatCameBefore) {
  std::string path = TempPath("cut.pcap");
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, Evenly(4, 1000, 80)));
  auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size - 30);  // half of the last frame is gone
  Bound b;
  Bind(b, path, 0, false, true);
  ASSERT_TRUE(b.ok) << b.reason;
  bool eof = false;
  ASSERT_TRUE(nv::ReplayAdvance(b.h, INT64_MAX, &eof));
  EXPECT_TRUE(eof);
  EXPECT_EQ(Stats(b.h).TotalPackets, 3u);
  EXPECT_NE(nv::GetLastDriverError(b.h).find("cut.pcap"), std::string::npos) << nv::GetLastDriverError(b.h);

  nv::CaptureFileInfo info;
  std::string why;
  ASSERT_TRUE(nv::DescribeCaptureFile(path, &info, &why)) << why;
  EXPECT_EQ(info.frames, 3u);
  EXPECT_TRUE(info.damaged);
  EXPECT_EQ(info.format, "pcap");
  EXPECT_TRUE(info.supported);
  EXPECT_EQ(info.first_usec, kT0);
  EXPECT_EQ(info.last_usec, kT0 + 2000);
}

TEST(CaptureDriver, ThreadedReplayKeepsPaceWithTheSpeedFactor) {
  std::string path = TempPath("pace.pcap");
  // Two frames five seconds apart.
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, {{kT0, Frame(1), 0}, {kT0 + 5000000, Frame(2), 0}}));
  {
    // At speed 1 the replay clock moves along while the second frame waits
    // for its moment: one frame counted with the clock past the first second
    // (and short of the second frame's, 1000 s on) shows the wait.
    std::string slow = TempPath("pace_slow.pcap");
    ASSERT_TRUE(WritePcap(slow, kLinkEthernet, {{kT0, Frame(1), 0}, {kT0 + 1000000000, Frame(2), 0}}));
    Bound b;
    Bind(b, slow, 1.0, false, false);
    ASSERT_TRUE(b.ok) << b.reason;
    const int64_t t0 = kT0 / 1000000;
    bool waiting_seen = false;
    ASSERT_TRUE(nv::testing::WaitUntil([&] {
      const uint64_t packets = Stats(b.h).TotalPackets;
      const int64_t now = nv::NowSeconds();
      waiting_seen = packets == 1 && now >= t0 + 1 && now < t0 + 1000;
      return waiting_seen || nv::ReplayFinished(b.h);
    }));
    EXPECT_TRUE(waiting_seen) << "the second frame came before its time";
    EXPECT_FALSE(nv::ReplayFinished(b.h));
    nv::CloseDriver(b.h);  // stops a waiting replay at once
  }
  for (double speed : {0.0, 50.0}) {
    Bound b;
    Bind(b, path, speed, false, false);
    ASSERT_TRUE(b.ok) << b.reason;
    ASSERT_TRUE(nv::testing::WaitUntil([&] { return nv::ReplayFinished(b.h); })) << "speed " << speed;
    EXPECT_EQ(Stats(b.h).TotalPackets, 2u);
    EXPECT_EQ(nv::NowSeconds(), kT0 / 1000000 + 5);
  }
}

// A paced replay that waits out a gap in the file ticks the seconds the
// clock passes meanwhile: the statistics show the frames before the gap
// (the console read 0 until the frame after it, here 1000 s on).
TEST(CaptureDriver, APacedReplayTicksTheSecondsOfAGap) {
  std::string path = TempPath("gap.pcap");
  std::vector<PcapRecord> frames = Evenly(5, 1000);
  frames.push_back({kT0 + 1000000000LL, Frame(9), 0});
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, frames));
  Bound b;
  nv::SetReplayFile(b.h, path, 1.0, false);
  ASSERT_TRUE(nv::OpenDevice(b.h, &b.reason)) << b.reason;
  ASSERT_TRUE(nv::StartStatisticsTicks(b.h));
  nv::GetAdapterList(b.h);
  int promisc = 0;
  ASSERT_TRUE(nv::OpenDriver(b.h, b.medium, 0, promisc, path, &b.reason)) << b.reason;
  ASSERT_TRUE(nv::ClearStatistics(b.h));
  // The tick of the second after the first five frames, while the sixth waits.
  nv::StatisticsTick last;
  ASSERT_TRUE(nv::testing::WaitUntil([&] {
    nv::StatisticsTick t;
    while (nv::PollStatisticsTick(b.h, &t)) last = t;
    return last.stat.TotalPackets == 5 && last.stamp >= kT0 / 1000000 + 1;
  })) << last.stat.TotalPackets << " packets at " << last.stamp;
  EXPECT_FALSE(nv::ReplayFinished(b.h));
  EXPECT_FALSE(last.end);
  EXPECT_LT(last.stamp, kT0 / 1000000 + 1000) << "no tick past the replay's clock";
  nv::CloseDriver(b.h);
}

// Cancel ends a replay where it is, as the file's end would: the frames read
// stay counted, the progress says cancelled and short of the file's size, and
// a replay never started (held) or already ended is not cancelled again.
TEST(CaptureDriver, CancelEndsAReplayAndKeepsWhatWasCounted) {
  std::string path = TempPath("cancel.pcap");
  // Three frames, then one 1000 s later: at speed 1 the replay waits there.
  std::vector<PcapRecord> frames = Evenly(3, 1000);
  frames.push_back({kT0 + 1000000000LL, Frame(9), 0});
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, frames));
  Bound b;
  Bind(b, path, 1.0, false, false);
  ASSERT_TRUE(b.ok) << b.reason;
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return Stats(b.h).TotalPackets == 3; }));
  EXPECT_FALSE(nv::ReplayFinished(b.h));
  EXPECT_EQ(nv::CancelReplay(b.h), 1);
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return nv::ReplayFinished(b.h); }));
  nv::ReplayProgress p;
  ASSERT_TRUE(nv::GetReplayProgress(b.h, &p));
  EXPECT_TRUE(p.finished);
  EXPECT_TRUE(p.cancelled);
  EXPECT_EQ(p.frames, 3u);
  EXPECT_LT(p.bytes, p.size);
  EXPECT_EQ(Stats(b.h).TotalPackets, 3u);
  EXPECT_EQ(nv::CancelReplay(b.h), 0) << "an ended replay is not cancelled again";

  // Read to its end, nothing is cancelled.
  Bound whole;
  Bind(whole, path, 0, false, false);
  ASSERT_TRUE(whole.ok) << whole.reason;
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return nv::ReplayFinished(whole.h); }));
  ASSERT_TRUE(nv::GetReplayProgress(whole.h, &p));
  EXPECT_FALSE(p.cancelled);
  EXPECT_EQ(p.bytes, p.size);
  EXPECT_EQ(Stats(whole.h).TotalPackets, 4u);
  EXPECT_EQ(nv::CancelReplay(whole.h), 0);

  // Held before the set-up: cancelled before its first frame.
  nv::DriverHandle h;
  nv::SetReplayFile(h, path, 0, false);
  nv::SetReplayHeld(h, true);
  std::string why;
  ASSERT_TRUE(nv::OpenDevice(h, &why));
  nv::GetAdapterList(h);
  nv::MediumType m;
  int promisc = 0;
  ASSERT_TRUE(nv::OpenDriver(h, m, 0, promisc, path, &why)) << why;
  ASSERT_TRUE(nv::ClearStatistics(h));
  EXPECT_EQ(nv::CancelReplay(h), 1);
  EXPECT_TRUE(nv::ReplayFinished(h));
  nv::ReleaseReplay(h);
  ASSERT_TRUE(nv::GetReplayProgress(h, &p));
  EXPECT_TRUE(p.cancelled);
  EXPECT_EQ(Stats(h).TotalPackets, 0u);
}

// The program's set-up clears the statistics right after binding; a file
// replayed as fast as it can be read must not be gone by then.
TEST(CaptureDriver, ReplayWaitsForTheDriverSetUp) {
  std::string path = TempPath("setup.pcap");
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, Evenly(50, 10)));
  nv::DriverHandle h;
  nv::SetReplayFile(h, path, 0, false);
  std::string why;
  ASSERT_TRUE(nv::OpenDevice(h, &why));
  nv::GetAdapterList(h);
  nv::MediumType m;
  int promisc = 0;
  ASSERT_TRUE(nv::OpenDriver(h, m, 0, promisc, path, &why)) << why;
  // Nothing is to happen here, so there is no event to wait for: the pause
  // only gives a replay that starts too early the time to run ahead (it can
  // miss one on a slow machine, never fail a right one). The count of 50
  // below holds whatever the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(nv::ReplayFinished(h));
  nv::AdapterRecord rec;
  EXPECT_TRUE(nv::GetMACAddress(h, m, rec));
  EXPECT_TRUE(nv::SetLookAhead(h));
  ASSERT_TRUE(nv::ClearStatistics(h));
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return nv::ReplayFinished(h); }));
  EXPECT_EQ(Stats(h).TotalPackets, 50u);
}

// While the capture thread counts, every snapshot is whole: the totals
// always equal the sums of their parts.
TEST(CaptureDriver, StatisticsSnapshotsAreNeverTorn) {
  std::string path = TempPath("torn.pcap");
  std::vector<PcapRecord> recs;
  for (int i = 0; i < 300; ++i) {
    const Mac& dst = i % 3 == 0 ? kBroadcast : (i % 3 == 1 ? Mac{{0x01, 0, 0x5E, 0, 0, 1}} : kMacB);
    recs.push_back({kT0 + i, Frame(80, 60 + (i % 7) * 150, dst), 0});
  }
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, recs));
  Bound b;
  Bind(b, path, 0, true, false);
  ASSERT_TRUE(b.ok) << b.reason;
  uint32_t last_total = 0;
  int moving = 0;
  // Read for a while (the capture thread may take a moment to get going).
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  for (int i = 0; (i < 20000 || moving <= 10) && elapsed() < std::chrono::seconds(10); ++i) {
    nv::tagStat s = Stats(b.h);
    ASSERT_EQ(s.TotalPackets, s.BroadcastPackets + s.MulticastPackets + s.UnicastPackets);
    ASSERT_EQ(s.TotalOctets, s.BroadcastOctets + s.MulticastOctets + s.UnicastOctets);
    ASSERT_EQ(s.TotalPackets, s.ServicePackets[nv::kSvcHTTP]);
    ASSERT_EQ(s.TotalOctets, s.ProtocolOctets[nv::kProtoIP]);
    uint32_t sizes = 0;
    for (auto v : s.SizePackets) sizes += v;
    ASSERT_EQ(sizes, s.TotalPackets);
    ASSERT_GE(s.TotalPackets, last_total);
    if (s.TotalPackets != last_total) ++moving;
    last_total = s.TotalPackets;
  }
  EXPECT_GT(moving, 10) << "the counters should move while they are read";
}

// A producer thread pushing into a small ring while the consumer drains:
// nothing is lost or reordered unless the ring is full, and what a full ring
// refuses is counted.
TEST(TrafficLogRing, OrderAndDropCountUnderConcurrency) {
  nv::TrafficLogRing ring(1000);
  constexpr uint32_t kCount = 2000000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    nv::LogEntry e{};
    for (uint32_t i = 0; i < kCount; ++i) {
      e.length = i;
      ring.Push(e);
    }
    done = true;
  });
  std::vector<nv::LogEntry> buf(300);
  uint64_t got = 0;
  int64_t last = -1;
  bool ordered = true;
  for (;;) {
    bool finished = done.load();
    size_t n = ring.Drain(buf.data(), buf.size());
    for (size_t i = 0; i < n; ++i) {
      if (static_cast<int64_t>(buf[i].length) <= last) ordered = false;
      last = buf[i].length;
    }
    got += n;
    if (finished && n == 0) break;
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(got + ring.Dropped(), kCount);
  EXPECT_EQ(ring.Pending(), 0u);
}

TEST(TrafficLogRing, FullRingDropsNewEntriesAndKeepsOldOnes) {
  nv::TrafficLogRing ring(4);
  nv::LogEntry e{};
  for (uint32_t i = 0; i < 6; ++i) {
    e.length = i;
    EXPECT_EQ(ring.Push(e), i < 4);
  }
  EXPECT_EQ(ring.Dropped(), 2u);
  nv::LogEntry out[8];
  ASSERT_EQ(ring.Drain(out, 3), 3u);
  EXPECT_EQ(out[0].length, 0u);
  EXPECT_EQ(out[2].length, 2u);
  // Wrap around the end of the slots.
  for (uint32_t i = 10; i < 13; ++i) {
    e.length = i;
    EXPECT_TRUE(ring.Push(e));
  }
  ASSERT_EQ(ring.Drain(out, 8), 4u);
  EXPECT_EQ(out[0].length, 3u);
  EXPECT_EQ(out[1].length, 10u);
  EXPECT_EQ(out[3].length, 12u);
  ring.Push(e);
  ring.Discard();
  EXPECT_EQ(ring.Drain(out, 8), 0u);
}

// The wake comes once when the ring reaches its mark, not again until the
// consumer drains, and never after it was taken away.
TEST(TrafficLogRing, WakesOnceAtTheMarkUntilDrained) {
  nv::TrafficLogRing ring(100);
  int wakes = 0;
  ring.SetWake(50, [&] { ++wakes; });
  nv::LogEntry e{};
  nv::LogEntry out[100];
  for (int i = 0; i < 49; ++i) ring.Push(e);
  EXPECT_EQ(wakes, 0);
  ring.Push(e);
  EXPECT_EQ(wakes, 1);
  for (int i = 0; i < 40; ++i) ring.Push(e);
  EXPECT_EQ(wakes, 1);  // not drained yet
  ASSERT_EQ(ring.Drain(out, 30), 30u);  // 60 left: the next push wakes again
  ring.Push(e);
  EXPECT_EQ(wakes, 2);
  ASSERT_EQ(ring.Drain(out, 100), 61u);
  for (int i = 0; i < 49; ++i) ring.Push(e);
  EXPECT_EQ(wakes, 2);  // below the mark after the drain
  ring.SetWake(50, {});
  for (int i = 0; i < 40; ++i) ring.Push(e);
  EXPECT_EQ(wakes, 2);
}

// Under a producer on its own thread, each wake is followed by a drain that
// the consumer makes in answer to it: a burst far larger than the ring is
// taken whole though the consumer never polls on its own.
TEST(TrafficLogRing, WakeDrivenDrainTakesABurstLargerThanTheRing) {
  nv::TrafficLogRing ring(4096);
  std::mutex m;
  std::condition_variable cv;
  int pending_wakes = 0;
  ring.SetWake(1024, [&] {
    std::lock_guard<std::mutex> lock(m);
    ++pending_wakes;
    cv.notify_one();
  });
  constexpr uint32_t kCount = 1000000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    nv::LogEntry e{};
    for (uint32_t i = 0; i < kCount; ++i) {
      // Waits instead of dropping, as an offline replay does.
      while (ring.Pending() >= ring.capacity()) std::this_thread::yield();
      ring.Push(e);
    }
    done = true;
    std::lock_guard<std::mutex> lock(m);
    cv.notify_one();
  });
  std::vector<nv::LogEntry> buf(8192);
  uint64_t got = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return pending_wakes > 0 || done.load(); });
    const bool finished = done.load();
    pending_wakes = 0;
    lock.unlock();
    size_t n;
    while ((n = ring.Drain(buf.data(), buf.size())) > 0) got += n;
    if (finished) break;
  }
  producer.join();
  got += ring.Drain(buf.data(), buf.size());
  EXPECT_EQ(got, kCount);
  EXPECT_EQ(ring.Dropped(), 0u);
}

// A stamped drain hands out one second per call, across the end of the
// slots and within the caller's room.
TEST(TrafficLogRing, DrainSecondStopsWhereTheSecondChanges) {
  struct Case {
    const char* name;
    std::vector<int64_t> seconds;
    size_t room;
    std::vector<std::pair<int64_t, size_t>> batches;  // second, entries
  };
  const Case cases[] = {
      {"one_second", {7, 7, 7}, 8, {{7, 3}}},
      {"three_seconds", {5, 5, 6, 6, 6, 9}, 8, {{5, 2}, {6, 3}, {9, 1}}},
      {"room_splits_a_second", {5, 5, 6, 6, 6, 9}, 2, {{5, 2}, {6, 2}, {6, 1}, {9, 1}}},
      {"every_frame_its_own_second", {1, 2, 3}, 8, {{1, 1}, {2, 1}, {3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nv::TrafficLogRing ring(4);
    nv::LogEntry e{};
    // Three entries pushed and drained first, so the case wraps the slots.
    for (int i = 0; i < 3; ++i) ring.Push(e, 0);
    nv::LogEntry out[8];
    ASSERT_EQ(ring.Drain(out, 8), 3u);
    size_t pushed = 0, next = 0;
    std::vector<std::pair<int64_t, size_t>> got;
    uint32_t expect_len = 0;
    bool in_order = true;
    while (next < c.seconds.size() || ring.Pending() > 0) {
      while (pushed < c.seconds.size() && ring.Pending() < ring.capacity()) {
        e.length = static_cast<uint32_t>(pushed);
        ASSERT_TRUE(ring.Push(e, c.seconds[pushed]));
        ++pushed;
      }
      int64_t sec = -1;
      size_t n = ring.DrainSecond(out, c.room, &sec);
      ASSERT_GT(n, 0u);
      for (size_t i = 0; i < n; ++i) in_order &= out[i].length == expect_len++;
      got.push_back({sec, n});
      next += n;
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(got, c.batches);
    int64_t untouched = 42;
    EXPECT_EQ(ring.DrainSecond(out, 8, &untouched), 0u);
    EXPECT_EQ(untouched, 42);
  }
}

TEST(TrafficLogRing, HoldsASecondOfGigabitMinimumFrames) {
  nv::TrafficLogRing ring;
  EXPECT_GE(ring.capacity(), 1488096u);  // 10^9 / (84 octets * 8) frames per second
}

// Start/Poll/Stop of each wire consumer, repeated while the capture thread
// feeds frames, must neither crash nor hand out a destroyed consumer.
TEST(CaptureDriver, WireConsumersStartAndStopUnderTraffic) {
  std::string path = TempPath("sinks.pcap");
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, Evenly(200, 10)));
  Bound b;
  Bind(b, path, 0, true, false);
  ASSERT_TRUE(b.ok) << b.reason;
  std::vector<uint8_t> buf(nv::kBiosBufferSize);
  using Op = int (*)(nv::DriverHandle&);
  using PollOp = int (*)(nv::DriverHandle&, uint8_t*, uint32_t);
  struct Consumer {
    const char* name;
    Op start;
    PollOp poll;
    Op stop;
    uint32_t size;
  } consumers[] = {
      {"alarm", nv::StartAlarm, nv::PollAlarm, nv::StopAlarm, nv::kAlarmBufferSize},
      {"block", nv::StartBlock, nv::PollBlock, nv::StopBlock, nv::kBlockBufferSize},
      {"bios", nv::StartBiosName, nv::PollBiosName, nv::StopBiosName, nv::kBiosBufferSize},
  };
  for (const auto& c : consumers) {
    EXPECT_EQ(c.poll(b.h, buf.data(), c.size), 0) << c.name << ": polled before it started";
    if (!c.start(b.h)) {
      // Not built yet: Start fails and so does Poll.
      EXPECT_EQ(c.poll(b.h, buf.data(), c.size), 0) << c.name;
      EXPECT_EQ(c.stop(b.h), 1) << c.name;
      continue;
    }
    for (int round = 0; round < 50; ++round) {
      if (round) {
        ASSERT_TRUE(c.start(b.h)) << c.name;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      EXPECT_EQ(c.poll(b.h, buf.data(), c.size), 1) << c.name;
      EXPECT_EQ(c.stop(b.h), 1) << c.name;
      EXPECT_EQ(c.poll(b.h, buf.data(), c.size), 0) << c.name << ": polled after it stopped";
    }
  }
  EXPECT_GT(Stats(b.h).TotalPackets, 0u);
}

TEST(CaptureDriver, NothingWorksBeforeTheDeviceOpens) {
  nv::DriverHandle h;
  nv::MediumType m = 1;
  int promisc = 0;
  std::string why;
  EXPECT_FALSE(nv::OpenDriver(h, m, 0, promisc, "eth0", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(nv::GetAdapterList(h).empty());
  EXPECT_FALSE(nv::StartLog(h));
  EXPECT_FALSE(nv::ClearStatistics(h));
  nv::CloseDriver(h);  // harmless
}

TEST(CaptureDriver, LiveAdapterListSkipsLoopbackAndAny) {
  nv::DriverHandle h;
  std::string why;
  ASSERT_TRUE(nv::OpenDevice(h, &why)) << why;
  auto names = nv::GetAdapterList(h);
  for (const auto& n : names) {
    if (n == "lo" || n == "any") {
      EXPECT_FALSE(nv::IsLanAdapter(h, n)) << n;
    }
  }
  EXPECT_FALSE(nv::IsLanAdapter(h, "no-such-interface0"));
  nv::MediumType m = 1;
  int promisc = 0;
  EXPECT_FALSE(nv::OpenDriver(h, m, 0, promisc, "no-such-interface0", &why));
  EXPECT_NE(why.find("no-such-interface0"), std::string::npos) << why;
}

}  // namespace
