// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/sink_worker.h"

#include <cstring>

namespace nv {

namespace {

// A frame's pointer as an offset into the copied bytes: null is none, else
// offset + 1. Bytes outside the frame (a Token Ring frame's canonical
// addresses) are copied after it.
const uint8_t* Encode(std::vector<uint8_t>& bytes, size_t base, const FrameView& f, const uint8_t* p, size_t len) {
  if (!p) return nullptr;
  size_t at;
  if (f.data && p >= f.data && p <= f.data + f.caplen) {
    at = base + static_cast<size_t>(p - f.data);
  } else {
    at = bytes.size();
    bytes.insert(bytes.end(), p, p + len);
  }
  return reinterpret_cast<const uint8_t*>(at + 1);
}

const uint8_t* Decode(const uint8_t* encoded, const uint8_t* bytes) {
  const auto v = reinterpret_cast<uintptr_t>(encoded);
  return v ? bytes + (v - 1) : nullptr;
}

class WorkerSink final : public PollingSink {
 public:
  explicit WorkerSink(std::shared_ptr<SinkWorker> w) : worker_(std::move(w)) {}
  void OnFrame(const FrameView& frame) override { worker_->Push(frame); }
  void OnFlowRecord(const flows::FlowRecord& record) override { worker_->Push(record); }
  bool Poll(uint8_t* buffer, uint32_t size) override {
    worker_->Drain();
    return worker_->consumer().Poll(buffer, size);
  }

 private:
  std::shared_ptr<SinkWorker> worker_;
};

}  // namespace

SinkWorker::SinkWorker(std::unique_ptr<PollingSink> consumer, std::function<void()> at_mark)
    : consumer_(std::move(consumer)), at_mark_(std::move(at_mark)) {
  thread_ = std::thread([this] { Run(); });
}

SinkWorker::~SinkWorker() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    stopping_.store(true, std::memory_order_release);
  }
  work_cv_.notify_one();
  thread_.join();
}

void SinkWorker::WaitRoom(std::unique_lock<std::mutex>& lock) {
  while (waiting_.items.size() >= kMaxWaiting) {
    ready_.store(true, std::memory_order_release);
    if (sleeping_) work_cv_.notify_one();
    done_cv_.wait(lock);
  }
}

// A quiet link (few frames a tick) gains nothing from the worker: while it
// sleeps with nothing queued, a frame is fed at once on the pushing thread,
// uncopied, in order all the same.
bool SinkWorker::FeedHere(std::unique_lock<std::mutex>& lock) {
  if (since_mark_ >= kBatch || !sleeping_ || feeding_ || !waiting_.items.empty()) return false;
  feeding_ = true;
  lock.unlock();
  return true;
}

void SinkWorker::FedHere(std::unique_lock<std::mutex>& lock, bool mark) {
  lock.lock();
  feeding_ = false;
  ++pushed_;
  if (mark) passed_.fetch_add(1, std::memory_order_release);
  fed_.fetch_add(1, std::memory_order_release);
  const bool wake = ready_.load(std::memory_order_relaxed) && sleeping_;
  lock.unlock();
  if (wake) work_cv_.notify_one();
  done_cv_.notify_all();
}

void SinkWorker::Push(const FrameView& frame) {
  std::unique_lock lock(mu_);
  ++since_mark_;
  if (FeedHere(lock)) {
    consumer_->OnFrame(frame);
    FedHere(lock, false);
    return;
  }
  WaitRoom(lock);
  Batch& b = waiting_;
  Item item;
  item.view = frame;
  const size_t base = b.bytes.size();
  if (frame.data) b.bytes.insert(b.bytes.end(), frame.data, frame.data + frame.caplen);
  item.view.data = Encode(b.bytes, base, frame, frame.data, frame.caplen);
  item.view.dst_mac = Encode(b.bytes, base, frame, frame.dst_mac, 6);
  item.view.src_mac = Encode(b.bytes, base, frame, frame.src_mac, 6);
  item.view.ip_header = Encode(b.bytes, base, frame, frame.ip_header, frame.ip_header_len);
  item.view.payload = Encode(b.bytes, base, frame, frame.payload, frame.payload_len);
  b.items.push_back(item);
  Handed(lock);
}

void SinkWorker::Push(const flows::FlowRecord& record) {
  std::unique_lock lock(mu_);
  WaitRoom(lock);
  Item item;
  item.kind = kRecord;
  item.record = static_cast<uint32_t>(waiting_.records.size());
  waiting_.records.push_back(record);
  waiting_.items.push_back(item);
  Handed(lock);
}

uint64_t SinkWorker::Mark() {
  std::unique_lock lock(mu_);
  const bool quiet = since_mark_ < kBatch;
  since_mark_ = 0;
  if (quiet && FeedHere(lock)) {
    if (at_mark_) at_mark_();
    lock.lock();
    const uint64_t n = ++marks_;
    lock.unlock();
    FedHere(lock, true);
    return n;
  }
  WaitRoom(lock);
  Item item;
  item.kind = kMark;
  waiting_.items.push_back(item);
  const uint64_t n = ++marks_;
  Handed(lock);
  return n;
}

// Called with mu_ held: a full batch goes to the worker.
void SinkWorker::Handed(std::unique_lock<std::mutex>& lock) {
  ++pushed_;
  bool wake = false;
  if (waiting_.items.size() >= kBatch && !ready_.load(std::memory_order_relaxed)) {
    ready_.store(true, std::memory_order_release);
    wake = sleeping_;
    sleeping_ = false;
  }
  lock.unlock();
  if (wake) work_cv_.notify_one();
}

void SinkWorker::WaitFor(const std::atomic<uint64_t>& counter, uint64_t target) {
  if (counter.load(std::memory_order_acquire) >= target) return;
  {
    std::unique_lock lock(mu_);
    if (sleeping_ && !feeding_) {
      // A worker asleep has nothing of its own left: the few frames of a
      // quiet link are fed here, cheaper than waking it and waiting.
      feeding_ = true;
      ready_.store(false, std::memory_order_relaxed);
      std::swap(waiting_, inline_);
      lock.unlock();
      done_cv_.notify_all();  // room again for a full backlog
      Feed(inline_);
      inline_.clear();
      lock.lock();
      feeding_ = false;
      if (ready_.load(std::memory_order_relaxed) && sleeping_) work_cv_.notify_one();
      lock.unlock();
      done_cv_.notify_all();
      if (counter.load(std::memory_order_acquire) >= target) return;
      lock.lock();
    }
    if (!waiting_.items.empty() && !ready_.load(std::memory_order_relaxed)) {
      ready_.store(true, std::memory_order_release);
      if (sleeping_) work_cv_.notify_one();
    }
  }
  // The worker is at it: mostly a matter of microseconds, not worth a sleep.
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (counter.load(std::memory_order_acquire) < target)
    if (std::chrono::steady_clock::now() >= until) {
      std::unique_lock lock(mu_);
      done_cv_.wait(lock, [&] { return counter.load(std::memory_order_acquire) >= target; });
      return;
    }
}

void SinkWorker::WaitMark(uint64_t n) { WaitFor(passed_, n); }

void SinkWorker::Drain() {
  uint64_t target;
  {
    std::lock_guard lock(mu_);
    target = pushed_;
  }
  WaitFor(fed_, target);
}

void SinkWorker::Run() {
  for (;;) {
    // Frames of a busy capture come every few microseconds: spinning a
    // while costs this core, where sleeping would cost the capture thread a
    // wake-up a batch.
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!ready_.load(std::memory_order_acquire) && !stopping_.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < until) {
    }
    std::unique_lock lock(mu_);
    while (feeding_ || (!stop_ && !ready_.load(std::memory_order_relaxed))) {
      sleeping_ = true;
      work_cv_.wait(lock);
    }
    sleeping_ = false;
    ready_.store(false, std::memory_order_relaxed);
    if (waiting_.items.empty()) {
      if (stop_) return;  // everything fed
      continue;
    }
    std::swap(waiting_, working_);
    feeding_ = true;
    lock.unlock();
    done_cv_.notify_all();  // a capture thread waiting on a full backlog goes on
    Feed(working_);
    working_.clear();
    // Through the lock: a waiter that has just seen the old count is then
    // asleep on done_cv_ and gets the notice.
    lock.lock();
    feeding_ = false;
    lock.unlock();
    done_cv_.notify_all();
  }
}

void SinkWorker::Feed(Batch& batch) {
  const uint8_t* bytes = batch.bytes.data();
  uint64_t fed = 0;
  for (const Item& item : batch.items) {
    ++fed;
    switch (item.kind) {
      case kRecord:
        consumer_->OnFlowRecord(batch.records[item.record]);
        break;
      case kMark:
        if (at_mark_) at_mark_();
        fed_.fetch_add(fed, std::memory_order_release);
        fed = 0;
        passed_.fetch_add(1, std::memory_order_release);
        break;
      case kFrame: {
        FrameView v = item.view;
        v.data = Decode(v.data, bytes);
        v.dst_mac = Decode(v.dst_mac, bytes);
        v.src_mac = Decode(v.src_mac, bytes);
        v.ip_header = Decode(v.ip_header, bytes);
        v.payload = Decode(v.payload, bytes);
        consumer_->OnFrame(v);
        break;
      }
    }
  }
  fed_.fetch_add(fed, std::memory_order_release);
}

std::unique_ptr<PollingSink> MakeWorkerSink(std::shared_ptr<SinkWorker> worker) {
  return std::make_unique<WorkerSink>(std::move(worker));
}

}  // namespace nv
