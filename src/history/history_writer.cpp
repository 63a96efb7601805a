// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_writer.h"

namespace nv::history {

namespace {
size_t RowsOf(const HistoryPeriod& p) { return p.matrix.size() + p.hosts.size() + p.services.size() + p.alarms.size(); }
}  // namespace

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store, Report report, size_t max_queued, size_t max_rows)
    : store_(std::move(store)),
      report_(std::move(report)),
      max_queued_(max_queued ? max_queued : 1),
      max_rows_(max_rows ? max_rows : 1) {
  thread_ = std::thread([this] { Run(); });
}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HistoryWriter::Submit(HistoryPeriod period) {
  {
    std::lock_guard lock(mu_);
    // The oldest waited longest: it goes first. The newest always stays.
    const size_t rows = RowsOf(period);
    while (!queue_.empty() && (queue_.size() >= max_queued_ || queued_rows_ + rows > max_rows_)) {
      queued_rows_ -= RowsOf(queue_.front().period);
      queue_.pop_front();
      ++dropped_;
    }
    queued_rows_ += rows;
    queue_.push_back(Queued{++submitted_, std::move(period)});
  }
  wake_.notify_all();
}

void HistoryWriter::Flush() {
  std::unique_lock lock(mu_);
  const uint64_t target = submitted_;
  idle_.wait(lock, [&] { return tried_ >= target; });
}

uint64_t HistoryWriter::written() const {
  std::lock_guard lock(mu_);
  return written_;
}
uint64_t HistoryWriter::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}
size_t HistoryWriter::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void HistoryWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    // A refused period waits for the next one (or the end) to be tried again.
    wake_.wait(lock, [&] { return stop_ || submitted_ > tried_; });
    const bool stopping = stop_;
    // Oldest first, so the store sees its periods in order; a refused
    // period goes back to the front for the next attempt.
    while (!queue_.empty()) {
      Queued q = std::move(queue_.front());
      queue_.pop_front();
      const size_t rows = RowsOf(q.period);
      queued_rows_ -= rows;
      lock.unlock();
      std::string why;
      const bool ok = store_->Write(q.period, &why);
      const std::string notice = store_->TakeNotice();
      if (!notice.empty() && report_) report_(notice);
      std::string message;
      lock.lock();
      if (ok) {
        ++written_;
        if (q.seq > tried_) tried_ = q.seq;
        if (!failing_.empty()) {
          failing_.clear();
          message = "history is written again";
        }
      } else {
        if (queue_.size() < max_queued_ && queued_rows_ + rows <= max_rows_) {
          queued_rows_ += rows;
          queue_.push_front(std::move(q));
        } else {
          ++dropped_;
        }
        tried_ = submitted_;  // everything queued behind it waits with it
        if (why != failing_) {
          failing_ = why;
          message = why;
        }
      }
      if (!message.empty() && report_) {
        lock.unlock();
        report_(message);
        lock.lock();
      }
      idle_.notify_all();
      if (!ok) break;
    }
    if (queue_.empty()) {
      tried_ = submitted_;
      idle_.notify_all();
    }
    if (stopping) return;
  }
}

}  // namespace nv::history
