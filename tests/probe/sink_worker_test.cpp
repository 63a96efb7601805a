// SPDX-License-Identifier: GPL-3.0-or-later
// A consumer fed on a thread of its own sees what it would have seen on the
// capture thread: every frame's bytes and parsed pointers, in order, and at
// each mark exactly the frames pushed before it, on a quiet link (frames
// fed at once) and a busy one (batches for the worker) alike.
#include "monitor/sink_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace nv {
namespace {

struct Seen {
  int64_t ts = 0;
  std::string bytes, dst, src, ip, payload;  // what each pointer shows
  uint32_t wirelen = 0;
  bool record = false;
  bool operator==(const Seen&) const = default;
};

std::string At(const uint8_t* p, size_t n) { return p ? std::string(reinterpret_cast<const char*>(p), n) : "(none)"; }

class Recorder final : public PollingSink {
 public:
  void OnFrame(const FrameView& f) override {
    Seen s;
    s.ts = f.ts_usec;
    s.bytes = At(f.data, f.caplen);
    s.dst = At(f.dst_mac, 6);
    s.src = At(f.src_mac, 6);
    s.ip = At(f.ip_header, f.ip_header_len);
    s.payload = At(f.payload, f.payload_len);
    s.wirelen = f.wirelen;
    seen.push_back(s);
  }
  void OnFlowRecord(const flows::FlowRecord& r) override {
    Seen s;
    s.record = true;
    s.ts = static_cast<int64_t>(r.src[0]);
    seen.push_back(s);
  }
  bool Poll(uint8_t* buffer, uint32_t size) override {
    if (size < 4) return false;
    std::memset(buffer, 0, 4);
    return true;
  }
  std::vector<Seen> seen;
};

// Frames of varied sizes; every seventh has its addresses outside the
// frame's bytes (as a Token Ring frame's canonical ones are), every
// thirteenth has no payload pointer, every 29th is a flow record.
struct Traffic {
  std::vector<std::vector<uint8_t>> frames;
  uint8_t outside[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  void Push(int i, PollingSink& to) {
    if (i % 29 == 28) {
      flows::FlowRecord r;
      r.src[0] = static_cast<uint8_t>(i);
      to.OnFlowRecord(r);
      return;
    }
    const std::vector<uint8_t>& d = frames[static_cast<size_t>(i) % frames.size()];
    FrameView v;
    v.ts_usec = i;
    v.data = d.data();
    v.caplen = static_cast<uint32_t>(d.size());
    v.wirelen = v.caplen + 4;
    v.dst_mac = i % 7 == 3 ? outside : d.data();
    v.src_mac = i % 7 == 3 ? outside + 6 : d.data() + 6;
    v.ip_header = d.data() + 14;
    v.ip_header_len = 20;
    if (i % 13 != 5) {
      v.payload = d.data() + 34;
      v.payload_len = v.caplen - 34;
    }
    to.OnFrame(v);
  }
  Traffic() {
    for (int n = 0; n < 17; ++n) {
      std::vector<uint8_t> d(34 + static_cast<size_t>(n) * 37);
      for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>(n * 31 + k);
      frames.push_back(std::move(d));
    }
  }
};

TEST(SinkWorker, FeedsWhatTheCaptureThreadWouldHaveFedAndMarksSplitItAlike) {
  struct Case {
    const char* name;
    int frames_per_mark;  // below the batch: fed at once; above: by the worker
  };
  for (const Case c : {Case{"quiet", 3}, Case{"busy", 1000}, Case{"mixed", 63}}) {
    SCOPED_TRACE(c.name);
    Traffic t;
    Recorder direct;
    std::vector<size_t> direct_marks;
    auto rec = std::make_unique<Recorder>();
    Recorder* fed = rec.get();
    std::vector<size_t> fed_marks;
    auto worker = std::make_shared<SinkWorker>(std::move(rec), [&] { fed_marks.push_back(fed->seen.size()); });
    auto sink = MakeWorkerSink(worker);
    const int total = 20000;
    for (int i = 0; i < total; ++i) {
      t.Push(i, direct);
      t.Push(i, *sink);
      if (i % c.frames_per_mark == c.frames_per_mark - 1) {
        direct_marks.push_back(direct.seen.size());
        const uint64_t m = worker->Mark();
        if (m % 5 == 0) {  // read now and then, as a new second does
          worker->WaitMark(m);
          ASSERT_EQ(fed_marks.size(), m);
          EXPECT_EQ(fed_marks.back(), direct_marks.back());
        }
      }
    }
    uint8_t poll[16];
    ASSERT_TRUE(sink->Poll(poll, sizeof poll));  // drains first
    ASSERT_EQ(fed->seen.size(), direct.seen.size());
    for (size_t i = 0; i < direct.seen.size(); ++i) ASSERT_EQ(fed->seen[i], direct.seen[i]) << "item " << i;
    worker->WaitMark(direct_marks.size());
    EXPECT_EQ(fed_marks, direct_marks);
  }
}

TEST(SinkWorker, FramesPushedFromAnotherThreadReachTheConsumerInOrderAndOnce) {
  Traffic t;
  Recorder direct;
  auto rec = std::make_unique<Recorder>();
  Recorder* fed = rec.get();
  std::vector<size_t> at_marks;
  auto worker = std::make_shared<SinkWorker>(std::move(rec), [&] { at_marks.push_back(fed->seen.size()); });
  auto sink = MakeWorkerSink(worker);
  const int total = 50000;
  for (int i = 0; i < total; ++i) t.Push(i, direct);
  std::atomic<int> pushed{0};
  std::thread capture([&] {
    for (int i = 0; i < total; ++i) {
      t.Push(i, *sink);
      pushed = i + 1;
    }
  });
  // A reader waiting on its marks meanwhile (the probe's main thread).
  while (pushed.load() < total) {
    const uint64_t m = worker->Mark();
    worker->WaitMark(m);
    ASSERT_EQ(at_marks.size(), m);
  }
  capture.join();
  worker->Drain();
  ASSERT_EQ(fed->seen.size(), direct.seen.size());
  for (size_t i = 0; i < direct.seen.size(); ++i) ASSERT_EQ(fed->seen[i], direct.seen[i]) << "item " << i;
}

}  // namespace
}  // namespace nv
