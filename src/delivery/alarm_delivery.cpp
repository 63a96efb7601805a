// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/alarm_delivery.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "base/strings.h"

namespace nv {

namespace {

using Clock = std::chrono::steady_clock;

std::string ThisHost() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

uint8_t Level(uint8_t own, uint8_t all) { return own ? own : all; }

}  // namespace

class AlarmDelivery::Queue {
 public:
  struct Item {
    AlarmRecord alarm;
    uint64_t sequence;
  };

  Queue(std::unique_ptr<AlarmReceiver> r, const DeliveryConfig& c, uint8_t min_severity, const DeliveryLog& log,
        const std::string& run)
      : receiver_(std::move(r)),
        log_(log),
        min_severity_(min_severity),
        bound_(c.queue_length),
        retry_first_(c.retry_first),
        retry_max_(c.retry_max) {
    context_.identifier = c.identifier;
    context_.probe_name = c.probe_name;
    context_.host_name = c.host_name.empty() ? ThisHost() : c.host_name;
    context_.pid = static_cast<int>(getpid());
    context_.run = run;
    counters_.kind = receiver_->Kind();
    counters_.name = receiver_->Name();
  }
  ~Queue() { Halt(); }

  void Run() {
    thread_ = std::thread([this] { Work(); });
  }

  // The alarms and counts of a predecessor of the same kind, taken over
  // before this queue's worker starts.
  void TakeOver(Queue& old) {
    std::lock_guard lk(mu_);
    std::lock_guard lk2(old.mu_);
    q_ = std::move(old.q_);
    old.q_.clear();
    next_sequence_ = old.next_sequence_;
    const std::string name = counters_.name;
    counters_ = old.counters_;
    counters_.name = name;
    failing_ = old.failing_;
    tries_ = old.tries_;
    full_ = old.full_;
    dropped_run_ = old.dropped_run_;
    while (q_.size() > bound_) {  // a smaller bound: the newest go, as they would have on Post
      q_.pop_back();
      ++counters_.dropped;
      ++dropped_run_;
    }
  }

  void Post(const AlarmRecord& alarm) {
    if (alarm.Severity < min_severity_) return;
    std::string line;
    {
      std::lock_guard lk(mu_);
      if (stopping_ || halt_) return;
      if (q_.size() >= bound_) {
        ++counters_.dropped;
        ++dropped_run_;
        if (!full_) {
          full_ = true;
          line = Format(Str(63102).c_str(), counters_.name.c_str(), bound_);
        }
      } else {
        q_.push_back({alarm, next_sequence_++});
        ++counters_.accepted;
        cv_.notify_all();
      }
    }
    if (!line.empty()) log_(line);
  }

  // Begins the stop: the worker sends until the deadline. The program's
  // end (`ending`) does not wait on a receiver never reached; a reload that
  // retires one gives it the bound, on its own thread.
  void BeginStop(Clock::time_point deadline, bool ending) {
    std::lock_guard lk(mu_);
    stopping_ = true;
    ending_ = ending_ || ending;
    deadline_ = std::min(deadline_, deadline);
    cv_.notify_all();
  }

  // Waits for the worker to end; a send still running at the deadline is
  // told to give up.
  void FinishStop() {
    {
      std::unique_lock lk(mu_);
      if (!done_cv_.wait_until(lk, deadline_, [&] { return finished_; })) abort_ = true;
    }
    Join();
    size_t left;
    {
      std::lock_guard lk(mu_);
      left = q_.size();
      counters_.unsent += left;
    }
    if (left > 0) log_(Format(Str(63105).c_str(), counters_.name.c_str(), left));
  }

  // Ends the worker now, keeping the queue for a successor; the alarm being
  // sent stays first in it unless the receiver took it.
  void Halt() {
    {
      std::lock_guard lk(mu_);
      halt_ = true;
      abort_ = true;
      cv_.notify_all();
    }
    Join();
  }

  ReceiverCounters Counters() const {
    std::lock_guard lk(mu_);
    ReceiverCounters c = counters_;
    c.queued = q_.size();
    c.failing = failing_;
    return c;
  }
  std::string Kind() const { return counters_.kind; }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  void Work() {
    std::unique_lock lk(mu_);
    auto backoff = retry_first_;
    // A receiver not reached once in this run (no system log on this
    // machine, a wrong address) is not waited for at the program's end: the
    // bound is there for one that was up and may be back in a moment.
    auto never_reached = [&] { return ending_ && failing_ && counters_.delivered == 0 && counters_.rejected == 0; };
    auto stop_due = [&] { return halt_ || (stopping_ && (Clock::now() >= deadline_ || never_reached())); };
    for (;;) {
      cv_.wait(lk, [&] { return halt_ || stopping_ || !q_.empty(); });
      if (stop_due() || q_.empty()) break;
      const Item item = q_.front();
      lk.unlock();
      AlarmContext context = context_;
      context.sequence = item.sequence;
      const SendOutcome out = receiver_->Send(item.alarm, context, abort_);
      std::vector<std::string> lines;
      lk.lock();
      if (out.kind == SendOutcome::Kind::kRetry) {
        ++counters_.retried;
        ++tries_;
        if (!failing_) {
          failing_ = true;
          lines.push_back(Format(Str(63100).c_str(), counters_.name.c_str(), out.reason.c_str()));
        }
      } else {
        q_.pop_front();
        if (out.kind == SendOutcome::Kind::kDelivered) {
          ++counters_.delivered;
        } else {
          ++counters_.rejected;
          lines.push_back(Format(Str(63104).c_str(), counters_.name.c_str(), out.reason.c_str()));
        }
        if (failing_) {
          failing_ = false;
          lines.push_back(Format(Str(63101).c_str(), counters_.name.c_str(), static_cast<unsigned long long>(tries_)));
        }
        tries_ = 0;
        backoff = retry_first_;
        if (full_ && q_.size() < bound_) {
          full_ = false;
          lines.push_back(
              Format(Str(63103).c_str(), counters_.name.c_str(), static_cast<unsigned long long>(dropped_run_)));
          dropped_run_ = 0;
        }
      }
      if (!lines.empty()) {
        lk.unlock();
        for (const auto& l : lines) log_(l);
        lk.lock();
      }
      if (out.kind == SendOutcome::Kind::kRetry) {
        // A stop begun meanwhile shortens the wait to its deadline.
        const auto until = Clock::now() + backoff;
        for (;;) {
          const auto end = stopping_ ? std::min(until, deadline_) : until;
          if (halt_ || Clock::now() >= end || (stopping_ && never_reached())) break;
          cv_.wait_until(lk, end);
        }
        backoff = std::min(backoff * 2, retry_max_);
      }
    }
    finished_ = true;
    done_cv_.notify_all();
  }

  std::unique_ptr<AlarmReceiver> receiver_;
  DeliveryLog log_;
  AlarmContext context_;
  const uint8_t min_severity_;
  const size_t bound_;
  const std::chrono::milliseconds retry_first_, retry_max_;

  mutable std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  std::deque<Item> q_;
  uint64_t next_sequence_ = 1;
  ReceiverCounters counters_;
  bool failing_ = false;
  uint64_t tries_ = 0;        // failed tries in this outage
  bool full_ = false;         // the overflow has been logged
  uint64_t dropped_run_ = 0;  // dropped since then
  bool stopping_ = false, halt_ = false, finished_ = false;
  bool ending_ = false;  // the program's stop, not a reload's
  Clock::time_point deadline_ = Clock::time_point::max();
  std::atomic<bool> abort_{false};
  std::thread thread_;
};

std::vector<std::unique_ptr<AlarmReceiver>> AlarmDelivery::MakeReceivers(const DeliveryConfig& config,
                                                                         std::vector<std::string>* problems) {
  std::vector<std::unique_ptr<AlarmReceiver>> out;
  if (auto target = ParseSyslogTarget(config.syslog)) {
    if (auto r = MakeSyslogReceiver(*target)) out.push_back(std::move(r));
  } else {
    problems->push_back(Format(Str(63112).c_str(), config.syslog.c_str()));
  }
  if (auto r = MakeWebhookReceiver(config)) out.push_back(std::move(r));
  std::string problem;
  if (auto r = MakeMailReceiver(config, &problem)) {
    out.push_back(std::move(r));
  } else if (!problem.empty()) {
    problems->push_back(problem);
  }
  return out;
}

AlarmDelivery::AlarmDelivery(const DeliveryConfig& config, DeliveryLog log, std::vector<std::string>* problems)
    : AlarmDelivery(config, MakeReceivers(config, problems), std::move(log)) {}

AlarmDelivery::AlarmDelivery(const DeliveryConfig& config, std::vector<std::unique_ptr<AlarmReceiver>> receivers,
                             DeliveryLog log)
    : log_(std::move(log)) {
  if (!log_) log_ = [](const std::string&) {};
  std::random_device random;
  run_ = Format("%08x%08x", random(), random());
  Start(config, std::move(receivers), nullptr);
}

AlarmDelivery::~AlarmDelivery() { Stop(); }

void AlarmDelivery::Start(const DeliveryConfig& config, std::vector<std::unique_ptr<AlarmReceiver>> receivers,
                          std::vector<std::unique_ptr<Queue>>* old) {
  stop_bound_ = config.stop_bound;
  for (auto& r : receivers) {
    uint8_t level = config.min_severity;
    if (r->Kind() == "webhook")
      level = Level(config.webhook_min_severity, level);
    else if (r->Kind() == "mail")
      level = Level(config.mail_min_severity, level);
    else
      level = Level(config.syslog_min_severity, level);
    auto q = std::make_unique<Queue>(std::move(r), config, level, log_, run_);
    if (old) {
      for (auto& o : *old) {
        if (o && o->Kind() == q->Kind()) {
          o->Halt();
          q->TakeOver(*o);
          o.reset();
          break;
        }
      }
    }
    q->Run();
    queues_.push_back(std::move(q));
  }
}

void AlarmDelivery::Post(const AlarmRecord& alarm) {
  std::shared_lock lk(mu_);
  for (auto& q : queues_) q->Post(alarm);
}

bool AlarmDelivery::Reload(const DeliveryConfig& config, std::vector<std::string>* problems) {
  const size_t known = problems->size();
  auto receivers = MakeReceivers(config, problems);
  if (problems->size() != known) return false;
  std::unique_lock lk(mu_);
  if (stopped_) return false;
  std::vector<std::unique_ptr<Queue>> old = std::move(queues_);
  queues_.clear();
  Start(config, std::move(receivers), &old);
  // Receivers no longer configured send what they hold, within the bound,
  // while the capture goes on; Stop waits for them.
  const auto deadline = Clock::now() + stop_bound_;
  for (auto& o : old) {
    if (!o) continue;
    o->BeginStop(deadline, false);
    retiring_.push_back(std::move(o));
  }
  return true;
}

void AlarmDelivery::Stop() {
  std::unique_lock lk(mu_);
  if (stopped_) return;
  stopped_ = true;
  const auto deadline = Clock::now() + stop_bound_;
  for (auto& q : queues_) q->BeginStop(deadline, true);
  for (auto& q : retiring_) q->BeginStop(deadline, true);
  for (auto& q : queues_) q->FinishStop();
  for (auto& q : retiring_) q->FinishStop();
}

std::vector<ReceiverCounters> AlarmDelivery::Counters() const {
  std::shared_lock lk(mu_);
  std::vector<ReceiverCounters> out;
  for (const auto& q : queues_) out.push_back(q->Counters());
  return out;
}

namespace {
std::mutex g_process_mu;
const AlarmDelivery* g_process = nullptr;
}  // namespace

void SetProcessAlarmDelivery(const AlarmDelivery* delivery) {
  std::lock_guard lk(g_process_mu);
  g_process = delivery;
}

std::vector<ReceiverCounters> ProcessDeliveryCounters() {
  std::lock_guard lk(g_process_mu);
  return g_process ? g_process->Counters() : std::vector<ReceiverCounters>{};
}

}  // namespace nv
