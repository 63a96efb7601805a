// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one writer of history: ended periods go into a queue and a thread of
// its own writes them to the store, so the capture never waits on a disk.
// A period the store refuses (a full disk, a locked file) stays queued and
// is tried again before the next one; the queue is bounded, and what falls
// off its end is counted. Each kind of failure is reported once, until a
// write succeeds again.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "history/history_store.h"

namespace nv::history {

class HistoryWriter {
 public:
  // `report` gets a message on the writer's thread (the first failure of a
  // kind, the return to normal); it must not block for long.
  using Report = std::function<void(const std::string& message)>;
  // At most `max_queued` periods and `max_rows` rows wait (two hours of
  // minutes; about 160 MB of rows): past either the oldest are dropped.
  HistoryWriter(std::unique_ptr<HistoryStore> store, Report report, size_t max_queued = 120,
                size_t max_rows = 2'000'000);
  // Writes what is queued (each period tried once more), then stops.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Never waits on the store.
  void Submit(HistoryPeriod period);
  // Waits until every period submitted so far has been written or refused.
  void Flush();

  uint64_t written() const;
  uint64_t dropped() const;   // fell off the full queue, never written
  size_t queued() const;

 private:
  void Run();

  std::unique_ptr<HistoryStore> store_;
  Report report_;
  size_t max_queued_;
  size_t max_rows_;
  size_t queued_rows_ = 0;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  struct Queued {
    uint64_t seq;
    HistoryPeriod period;
  };
  std::deque<Queued> queue_;
  bool stop_ = false;
  uint64_t submitted_ = 0;  // the last period's number
  uint64_t tried_ = 0;      // every period up to this number was written, refused or dropped
  uint64_t written_ = 0;
  uint64_t dropped_ = 0;
  std::string failing_;  // the failure reported last; empty while writes succeed
  std::thread thread_;
};

}  // namespace nv::history
