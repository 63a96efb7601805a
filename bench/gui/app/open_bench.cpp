// SPDX-License-Identifier: GPL-3.0-or-later
// File > Open of the 3,000,000-frame office hour (tests/report/office_hour.h)
// in the program, against netvane-report on the same file in the same run,
// and how long the File menu takes to open while the file is being read.
//
// Each iteration runs netvane-report --table host on the file (a process of
// its own, as a user runs it), then the application object with the real
// capture driver on a new home, the Host Table open (as a first start opens
// it) and nDPI's application table on or off (the argument), opens
// the file as File > Open does, as fast as it can be read: the time to the
// end of the file ("100%") and to every frame in the console's statistics.
// Meanwhile, every 100 ms, the File menu is popped up and the time from the
// moment it was due to its being on screen is taken.
//
//   bench_open [--benchmark_...]    (QT_QPA_PLATFORM=offscreen, or under xvfb-run)
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/app/registered_messages.h"
#include "gui/widgets/message_box.h"
#include "tests/report/office_hour.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_dir;
std::string g_file;
uint64_t g_frames = 0;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// netvane-report --table TABLE on the file; its wall time, or a negative number.
double ReportSeconds(const char* table) {
  const std::string report = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(report.c_str(), report.c_str(), "--replay", g_file.c_str(), "--home", (g_dir / "report-home").c_str(),
          "--table", table, "--numeric", "--output", "/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(t0, Clock::now()) : -1;
}

struct OpenFigures {
  double to_end = -1;      // File > Open to the end of the file
  double to_counted = -1;  // ... to every frame in the statistics
  std::vector<double> menu_ms;
};

OpenFigures OpenInTheProgram(bool applications) {
  OpenFigures f;
  std::random_device rd;
  const fs::path home = g_dir / ("home-" + std::to_string(rd()));
  fs::create_directories(home);
  // A new home's settings but for nDPI's application table (Preferences, Applications).
  std::ofstream(home / "settings.ini") << "[Preference]\nApplications=" << (applications ? 1 : 0) << "\n";
  {
    // A capture without frames to start on, replaced at once by the open.
    std::ofstream first(home / "first.pcap", std::ios::binary);
    const uint32_t header[6] = {0xa1b2c3d4u, 0x00040002u, 0, 0, 65535, 1};
    first.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  {
    nv::AppOptions o;
    o.home = home.string();
    o.replay = (home / "first.pcap").string();
    o.speed = 0;
    o.splash = false;
    nv::CNetvaneApp app(std::move(o));
    if (!app.InitInstance()) return f;
    nv::CMainFrame& mf = *app.MainFrame();
    mf.KillTimer(5);
    app.TaskClick(nv::TaskFolder::kTraffic, 1);  // the Host Table, as a first start opens it
    QMenu* file_menu = mf.menuBar()->actions().value(0) ? mf.menuBar()->actions().value(0)->menu() : nullptr;
    // Settle the start before the clock runs.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const auto t0 = Clock::now();
    auto due = t0 + std::chrono::milliseconds(100);
    QTimer probe;
    probe.setInterval(100);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (!file_menu) return;
      file_menu->popup(mf.mapToGlobal(QPoint(10, 10)));
      while (!file_menu->isVisible()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      f.menu_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      file_menu->hide();
      due = Clock::now() + std::chrono::milliseconds(100);
    });
    probe.start();
    if (!app.OpenCaptureFile(g_file, 0)) return f;
    // The program's own event loop runs meanwhile, idle between its events
    // as it is for a user; a look every 5 ms ends the wait.
    auto run_until = [](const std::function<bool()>& done) {
      QEventLoop loop;
      QTimer look;
      QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
      });
      look.start(5);
      if (!done()) loop.exec();
    };
    run_until([&] {
      nv::ReplayProgress p;
      return app.Driver().GetReplayProgress(&p) && p.finished;
    });
    f.to_end = Seconds(t0, Clock::now());
    run_until([&] { return app.stat.TotalPackets >= g_frames; });
    f.to_counted = Seconds(t0, Clock::now());
    probe.stop();
    mf.close();
    app.ExitInstance();
    QCoreApplication::processEvents();
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return f;
}

void BM_OpenAgainstReport(benchmark::State& st) {
  std::vector<double> report_s, alarms_s, end_s, counted_s, menu_ms;
  for (auto _ : st) {
    const double r = ReportSeconds("host");
    // The alarm table runs the wire consumers the program runs beside the lookups.
    const double a = ReportSeconds("alarms");
    if (r < 0 || a < 0) {
      st.SkipWithError("netvane-report failed");
      return;
    }
    const OpenFigures o = OpenInTheProgram(st.range(0) != 0);
    if (o.to_counted < 0) {
      st.SkipWithError("the program could not open the file");
      return;
    }
    report_s.push_back(r);
    alarms_s.push_back(a);
    end_s.push_back(o.to_end);
    counted_s.push_back(o.to_counted);
    menu_ms.insert(menu_ms.end(), o.menu_ms.begin(), o.menu_ms.end());
    st.SetIterationTime(o.to_counted);
  }
  const double report = Quantile(report_s, 0.5), end = Quantile(end_s, 0.5), counted = Quantile(counted_s, 0.5);
  const double frames = static_cast<double>(g_frames);
  st.counters["frames"] = frames;
  st.counters["report_Mfps"] = frames / report / 1e6;
  st.counters["open_to_end_Mfps"] = frames / end / 1e6;
  st.counters["open_counted_Mfps"] = frames / counted / 1e6;
  st.counters["rate_vs_report"] = report / counted;
  const double alarms = Quantile(alarms_s, 0.5);
  st.counters["report_alarms_Mfps"] = frames / alarms / 1e6;
  st.counters["rate_vs_report_alarms"] = alarms / counted;
  st.counters["menu_p50_ms"] = Quantile(menu_ms, 0.5);
  st.counters["menu_p99_ms"] = Quantile(menu_ms, 0.99);
  st.counters["menu_max_ms"] = Quantile(menu_ms, 1.0);
  st.counters["menu_samples"] = static_cast<double>(menu_ms.size());
  st.SetLabel(std::string("office hour, medians, applications ") + (st.range(0) ? "on" : "off") +
              "; rate_vs_report = report time / program time to every frame counted");
}
// Arg: nDPI's application table in the program on (the default) or off.
BENCHMARK(BM_OpenAgainstReport)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  nv::RegisterMessages();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  // A start-up message (none is expected) must not wait for a click.
  nv::SetMessageHandler([](const QString&, nv::MsgIcon, QMessageBox::StandardButtons) { return QMessageBox::Ok; });
  g_dir = fs::temp_directory_path() / ("nv-open-bench-" + std::to_string(getpid()));
  fs::create_directories(g_dir / "report-home");
  g_file = (g_dir / "office-hour.pcap").string();
  nvtest::OfficeHour made;
  if (!nvtest::WriteOfficeHour(g_file, 106, &made)) {
    std::fprintf(stderr, "bench_open: could not write %s\n", g_file.c_str());
    return 1;
  }
  g_frames = made.frames;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
