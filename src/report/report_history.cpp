// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report and history: --store writes the run's periods, --history
// reads a range back into the kind's lookups.
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <deque>

#include "accounting/lookup_tables.h"
#include "base/strings.h"
#include "capture/capture_driver.h"
#include "history/history_range.h"
#include "history/history_tables.h"
#include "history/history_writer.h"
#include "history/period_collector.h"
#include "history/store_location.h"
#include "report/report_internal.h"

namespace nv {

namespace {

std::string ComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
  return buf;
}

}  // namespace

struct ReportHistory::Impl {
  ReportContext& c;
  std::unique_ptr<TrafficState> state;
  std::unique_ptr<history::HistoryWriter> writer;
  std::unique_ptr<history::PeriodCollector> collector;
  // The statistics at whole seconds of a replayed file's time, oldest
  // first, until a period's end has taken what it needs.
  std::deque<StatisticsTick> ticks;
  tagStat last_tick{};
  bool replay = false;
  std::vector<uint8_t> buffer;

  explicit Impl(ReportContext& ctx) : c(ctx) {}

  // The console counters as they were at second `end`: the latest tick at
  // or before it (no tick after it means no frame since).
  history::ConsoleTotals ConsoleAt(int64_t end) {
    if (!replay) {
      tagStat st{};
      GetStatistics(c.capture.handle(), &st);
      return history::ConsoleOf(st);
    }
    StatisticsTick t;
    while (PollStatisticsTick(c.capture.handle(), &t)) ticks.push_back(t);
    while (!ticks.empty() && ticks.front().stamp <= end) {
      last_tick = ticks.front().stat;
      ticks.pop_front();
    }
    return history::ConsoleOf(last_tick);
  }
};

ReportHistory::ReportHistory(ReportContext& c) : impl_(std::make_unique<Impl>(c)) {}
ReportHistory::~ReportHistory() = default;

bool ReportHistory::Begin(std::string* why) {
  Impl& m = *impl_;
  const Settings& s = m.c.settings;
  const uint32_t period = m.c.o.period ? *m.c.o.period : s.RecordPeriod;
  if (!history::ValidPeriod(period)) {
    *why = "the history period must divide an hour, from 10 to 600 seconds (" + std::to_string(period) + ")";
    return false;
  }
  std::string notice;
  auto store = history::OpenHistoryStore(m.c.o.store, s, &notice, why);
  if (!store) return false;
  if (!notice.empty()) m.c.err << "netvane-report: warning: " << notice << "\n";
  m.state = std::make_unique<TrafficState>(s.MaxLogLookup, s.MaxServiceLookup, LookupBudgetBytes(s.LookupBudget));
  if (!m.state->ok()) {
    *why = Str(64125);
    return false;
  }
  DriverHandle* h = &m.c.capture.handle();
  m.state->SetMedium(m.c.capture.medium());
  m.state->SetLogStarter([h] { StartLog(*h); });
  m.state->StartTrafficLookup();
  m.state->AddTrafficUser();
  if (!m.state->StartServiceLookup()) {
    *why = Str(64125);
    return false;
  }
  m.state->AddServiceUser();
  m.replay = m.c.capture.replay();
  if (m.replay) StartStatisticsTicks(*h);
  std::ostream& err = m.c.err;
  m.writer = std::make_unique<history::HistoryWriter>(
      std::move(store), [&err](const std::string& message) { err << "netvane-report: warning: " << message << "\n"; });
  m.collector = std::make_unique<history::PeriodCollector>(m.c.o.name.empty() ? ComputerName() : m.c.o.name, period);
  m.buffer.assign(kLogBufferSize, 0);
  return true;
}

void ReportHistory::OnTick(int32_t stamp, bool kind_drains_log) {
  Impl& m = *impl_;
  if (!m.collector->started()) {
    // Periods follow the frames' time: the first one holds the first tick.
    m.collector->Start(stamp, m.state->Traffic().get(), m.state->Service().get(), history::ConsoleTotals{},
                       static_cast<uint8_t>(m.c.capture.medium()));
  }
  // The file's statistics ticks come with its frames; taking them here keeps
  // the driver's bounded queue of them from stopping the replay.
  if (m.replay) {
    StatisticsTick t;
    while (PollStatisticsTick(m.c.capture.handle(), &t)) m.ticks.push_back(t);
  }
  if (kind_drains_log) return;
  for (;;) {
    int32_t second = 0;
    if (!PollLogStamped(m.c.capture.handle(), m.buffer.data(), static_cast<uint32_t>(m.buffer.size()), &second))
      break;
    uint32_t n;
    std::memcpy(&n, m.buffer.data(), 4);
    if (n == 0) break;
    OnEntries(m.buffer.data(), m.buffer.size(), second);
  }
  // A live capture's quiet time ends its periods too.
  if (!m.replay && stamp >= m.collector->end())
    m.writer->Submit(m.collector->Roll(stamp, m.state->Traffic().get(), m.state->Service().get(),
                                       m.ConsoleAt(m.collector->end())));
}

void ReportHistory::OnEntries(const uint8_t* buffer, size_t size, int32_t second) {
  Impl& m = *impl_;
  if (!m.collector->started())
    m.collector->Start(second, m.state->Traffic().get(), m.state->Service().get(), history::ConsoleTotals{},
                       static_cast<uint8_t>(m.c.capture.medium()));
  if (second >= m.collector->end())
    m.writer->Submit(m.collector->Roll(second, m.state->Traffic().get(), m.state->Service().get(),
                                       m.ConsoleAt(m.collector->end())));
  m.state->MergeLogEntries(buffer, size, second);
}

void ReportHistory::Finish() {
  Impl& m = *impl_;
  if (!m.writer) return;
  if (m.collector->started()) {
    tagStat st{};
    GetStatistics(m.c.capture.handle(), &st);
    m.writer->Submit(
        m.collector->Finish(m.state->Traffic().get(), m.state->Service().get(), history::ConsoleOf(st)));
  }
  m.writer->Flush();
  if (const size_t left = m.writer->queued())
    m.c.err << "netvane-report: warning: " << left << (left == 1 ? " period" : " periods")
            << " of history could not be written\n";
  if (const uint64_t lost = m.writer->dropped())
    m.c.err << "netvane-report: warning: " << lost << (lost == 1 ? " period" : " periods")
            << " of history were dropped while the store refused them\n";
  m.writer.reset();
}

bool OpenHistoryRange(ReportContext& c, std::unique_ptr<history::HistoryStore>* store, history::HistoryRange* range,
                      std::string* why) {
  if (!history::ParseHistoryRange(c.o.history, &range->from, &range->to, why)) {
    *why = "--history: " + *why;
    return false;
  }
  range->probe = c.o.name;
  std::string notice;
  *store = history::OpenHistoryRangeStore(c.o.store.empty() ? history::DefaultStoreLocation(c.home) : c.o.store,
                                          c.settings, *range, &notice, why);
  if (!*store) return false;
  if (!notice.empty()) c.err << "netvane-report: warning: " << notice << "\n";
  history::ConsoleTotals totals;
  uint8_t medium = 0;
  if (!(*store)->ReadConsole(*range, &totals, &medium, why)) return false;
  c.capture.SetMedium(static_cast<MediumType>(medium));
  // What of the range the store holds: said, so a table of part of the
  // range is not taken for all of it.
  std::string held;
  if (!history::RangeHeld(**store, *range, &held, why)) return false;
  c.err << "netvane-report: history of " << history::RangeTitle(range->from, range->to) << " (local time)"
        << (c.o.name.empty() ? std::string() : ", probe " + c.o.name) << held << "\n";
  return true;
}

bool ReportWriter::LoadHistory(history::HistoryStore&, const history::HistoryRange&, std::string* why) {
  *why = "--history reads the matrix, host, service, console and alarms tables only";
  return false;
}

}  // namespace nv
