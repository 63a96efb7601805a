// From the end of a refresh pass to the last row shown: a Host Table of 4096
// rows, fed by its row thread one blocking call per row, in a whole
// application on the offscreen platform. Also reported as rows per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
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

// 2048 pairs between 4096 different stations: 4096 Host rows.
std::vector<nv::LogEntry> Stations(int hosts) {
  std::vector<nv::LogEntry> e;
  for (int i = 0; i < hosts / 2; ++i) {
    const uint8_t hi = uint8_t(i >> 8), lo = uint8_t(i);
    e.push_back(nvtest::Entry({0x02, 0x10, 0, 0, hi, lo}, {0x02, 0x20, 0, 0, hi, lo}, nvtest::Ip(10, 1, hi, lo),
                              nvtest::Ip(10, 2, hi, lo), 60 + i % 1400, nv::kPtIP | nv::kPtTCP | nv::kPtHTTP));
  }
  return e;
}

void BM_HostTablePassToLastRow(benchmark::State& state) {
  const int rows = int(state.range(0));
  AppHarness h;
  h.home.Write("settings.ini", "[Preference]\nDNSLookup=0\nMaxLogLookup=" + std::to_string(2 * rows) + "\n");
  if (!h.Start()) {
    state.SkipWithError("start-up failed");
    return;
  }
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
  auto b = nvtest::Buffer(Stations(rows));
  h.app->Traffic()->MergeLogEntries(b.data(), b.size(), 1700000000);
  QSignalSpy last(v, &nv::CTrafficView::lastRowShown);

  for (auto _ : state) {
    const int before = last.count();
    if (!f->StartPassNow()) {
      state.SkipWithError("no pass");
      break;
    }
    // The pass runs alone; the clock starts when it has ended.
    while (f->Worker()->PassRunning()) QThread::usleep(50);
    const auto t0 = std::chrono::steady_clock::now();
    while (last.count() == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    while (f->Worker()->Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
  }
  if (v->gridModel()->rowCount() != rows) state.SkipWithError("the grid does not hold every row");
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_HostTablePassToLastRow)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
