// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the application object on the demo capture, from the first
// step of start-up to the first paint of the main window, on a fresh home
// every time (as a new user starts it). The real capture driver replays the
// demo capture; the splash is shown as in the program.
//
//   bench_startup [--benchmark_...]    (QT_QPA_PLATFORM=offscreen, or under xvfb-run)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <random>

#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"

namespace {

std::string g_capture;

// Watches the main window for its first paint.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && !painted) painted = true;
    return QObject::eventFilter(o, e);
  }
  bool painted = false;
};

std::string FreshHome() {
  std::random_device rd;
  auto p = std::filesystem::temp_directory_path() / ("nv_bench_home_" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(p);
  return p.string();
}

void BM_StartupToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    const std::string home = FreshHome();
    nv::AppOptions o;
    o.home = home;
    o.replay = g_capture;
    o.loop = true;
    auto t0 = std::chrono::steady_clock::now();
    nv::CNetvaneApp app(std::move(o));
    if (!app.InitInstance()) {
      state.SkipWithError("start-up failed");
      break;
    }
    FirstPaint watch;
    app.MainFrame()->installEventFilter(&watch);
    app.MainFrame()->update();
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    app.MainFrame()->removeEventFilter(&watch);
    app.MainFrame()->close();
    app.ExitInstance();
    QCoreApplication::processEvents();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
}
BENCHMARK(BM_StartupToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  nv::RegisterMessages();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QElapsedTimer qt_start;
  qt_start.start();
  QApplication qapp(argc, argv);
  const qint64 qapp_ms = qt_start.elapsed();
  // The demo capture of the README's run command.
  g_capture = (std::filesystem::temp_directory_path() / "nv_bench_demo.pcapng").string();
  if (!std::filesystem::exists(g_capture)) {
    QProcess gen;
    gen.start(QStringLiteral(NV_DEMO_CAPTURE_EXE),
              {QStringLiteral("--seed"), QStringLiteral("1"), QStringLiteral("-o"), QString::fromStdString(g_capture)});
    gen.waitForFinished(120000);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("qapplication_ms", std::to_string(qapp_ms));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
