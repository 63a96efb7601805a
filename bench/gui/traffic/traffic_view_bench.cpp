// SPDX-License-Identifier: GPL-3.0-or-later
// From the end of a refresh pass to the first paint that shows its rows, and
// to the last row handed over: Host Tables of 4096 and 100,000 rows, fed
// by its row thread in chunks into a model that makes cells only for the
// rows on screen, in a whole application on the offscreen platform (target
// for 100,000 rows: first paint in under a second), and of 524,288 rows, the
// largest a lookup of 1,048,576 entries gives. Also rows per second.
#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "accounting/lookup_tables.h"
#include "accounting/traffic_fixtures.h"
#include "gui/app/registered_messages.h"
#include "gui/support/app_harness.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/traffic/traffic_view.h"

namespace {

using nv::testing::AppHarness;

// hosts / 2 pairs between `hosts` different stations: `hosts` Host rows.
std::vector<nv::LogEntry> Stations(int hosts) {
  std::vector<nv::LogEntry> e;
  for (int i = 0; i < hosts / 2; ++i) {
    const uint8_t top = uint8_t(i >> 16), hi = uint8_t(i >> 8), lo = uint8_t(i);
    e.push_back(nvtest::Entry({0x02, 0x10, 0, top, hi, lo}, {0x02, 0x20, 0, top, hi, lo},
                              nvtest::Ip(10, uint8_t(0x10 | top), hi, lo), nvtest::Ip(10, uint8_t(0x20 | top), hi, lo),
                              60 + i % 1400, nv::kPtIP | nv::kPtTCP | nv::kPtHTTP));
  }
  return e;
}

// Notes the first paint of the grid after rows of the new feed reached its
// model (a paint that only redraws the old rows does not count).
class PaintWatch : public QObject {
 public:
  void Arm() {
    rows_seen_ = false;
    painted_ = false;
  }
  void RowsArrived() { rows_seen_ = true; }
  bool painted() const { return painted_; }
  std::chrono::steady_clock::time_point at() const { return at_; }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && rows_seen_ && !painted_) {
      painted_ = true;
      at_ = std::chrono::steady_clock::now();
    }
    return false;
  }

 private:
  bool rows_seen_ = true;
  bool painted_ = true;
  std::chrono::steady_clock::time_point at_;
};

void BM_HostTablePassToLastRow(benchmark::State& state) {
  const int rows = int(state.range(0));
  AppHarness h;
  h.home.Write("settings.ini", "[Preference]\nDNSLookup=0\nMaxLogLookup=" + std::to_string(2 * rows) + "\n");
  if (!h.Start()) {
    state.SkipWithError("start-up failed");
    return;
  }
  h.frame().resize(1200, 800);
  h.frame().show();
  h.app->TaskClick(nv::TaskFolder::kTraffic, 1);
  nv::testing::Flush();
  auto* f = qobject_cast<nv::CTrafficFrame*>(h.app->TaskWindowSlot[1].data());
  auto* v = f ? qobject_cast<nv::CTrafficView*>(f->centralWidget()) : nullptr;
  if (!v) {
    state.SkipWithError("no Host Table");
    return;
  }
  f->KillTimer(1);
  f->KillTimer(2);
  const std::vector<nv::LogEntry> all = Stations(rows);
  for (size_t at = 0; at < all.size(); at += nv::kMaxLogEntries) {
    auto b = nvtest::Buffer(std::vector<nv::LogEntry>(
        all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(std::min(all.size(), at + nv::kMaxLogEntries))));
    h.app->Traffic()->MergeLogEntries(b.data(), b.size(), 1700000000);
  }
  QSignalSpy last(v, &nv::CTrafficView::lastRowShown);
  PaintWatch paint;
  v->viewport()->installEventFilter(&paint);
  QObject::connect(v->gridModel(), &QAbstractItemModel::dataChanged, &paint, [&paint] { paint.RowsArrived(); });

  double first_paint = 0, last_row = 0, worst_paint = 0;
  for (auto _ : state) {
    const int before = last.count();
    if (!f->StartPassNow()) {
      state.SkipWithError("no pass");
      break;
    }
    // The pass runs alone; the clock starts when it has ended.
    while (f->Worker()->PassRunning()) QThread::usleep(50);
    paint.Arm();
    const auto t0 = std::chrono::steady_clock::now();
    while (last.count() == before || !paint.painted()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const auto t1 = std::chrono::steady_clock::now();
    const double p = std::chrono::duration<double>(paint.at() - t0).count();
    first_paint += p;
    worst_paint = std::max(worst_paint, p);
    last_row += std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(p);
    while (f->Worker()->Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
  }
  if (v->gridModel()->rowCount() != rows) state.SkipWithError("the grid does not hold every row");
  const double n = static_cast<double>(state.iterations());
  state.counters["first_paint_ms"] = 1000 * first_paint / n;
  state.counters["worst_first_paint_ms"] = 1000 * worst_paint;
  state.counters["last_row_ms"] = 1000 * last_row / n;
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetLabel("manual time: pass end to first paint");
}
BENCHMARK(BM_HostTablePassToLastRow)->Arg(4096)->Arg(100000)->Arg(524288)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  nv::RegisterMessages();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
