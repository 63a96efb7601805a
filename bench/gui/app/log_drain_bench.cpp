// SPDX-License-Identifier: GPL-3.0-or-later
// The program's traffic-log drain under a live flood: the application
// object with the real capture driver (through the capture helper), bound
// to the first LAN adapter of the network namespace it runs in, a Traffic
// Matrix window open (so timer 3 polls the log and merges it every 300 ms),
// for SECONDS while something else floods the adapter. Prints the frames
// the driver counted, the log entries dropped on a full traffic log, the
// kernel's drops, the packets the Traffic Matrix lookup holds and what the
// status bar says.
//
//   log_drain_bench SECONDS [SOCKETS]   (root, in the capturing namespace;
//   program_drain.sh and program_sockets.sh run it; SOCKETS: --capture-sockets)
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "accounting/lookup_tables.h"
#include "capture/stat_counters.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/widgets/pane_bar.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::atof(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: %s SECONDS [SOCKETS]\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  nv::RegisterMessages();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  std::random_device rd;
  const auto home = std::filesystem::temp_directory_path() / ("nv_drain_home_" + std::to_string(rd()));
  std::filesystem::create_directories(home);
  int status = 0;
  {
    nv::AppOptions o;
    o.home = home.string();
    o.splash = false;
    if (argc > 2) o.capture_sockets = static_cast<unsigned>(std::atoi(argv[2]));
    nv::CNetvaneApp app(std::move(o));
    if (!app.InitInstance()) {
      std::fprintf(stderr, "log_drain_bench: start-up failed\n");
      return 1;
    }
    app.MainFrame()->KillTimer(5);  // no windows of an earlier run
    app.TaskClick(nv::TaskFolder::kTraffic, 0);  // the Traffic Matrix
    nv::tagStat s0{};
    app.Driver().GetStatistics(&s0);
    std::printf("ready: bound to %s\n", app.BoundAdapter().name.c_str());
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The last tick's entries: one more poll after the flood is over.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    nv::tagStat s{};
    app.Driver().GetStatistics(&s);
    uint64_t merged = 0;
    if (nv::TrafficState* ts = app.Traffic())
      if (auto lookup = ts->Traffic())
        for (uint32_t i = 0, n = lookup->Count(); i < n; ++i) merged += lookup->Read(i).packets;
    std::printf("counted %llu frames; log dropped %llu; kernel dropped %llu; matrix holds %llu packets\n",
                static_cast<unsigned long long>(s.TotalPackets - s0.TotalPackets),
                static_cast<unsigned long long>(s.Unused[nv::kDiagLogDropped] - s0.Unused[nv::kDiagLogDropped]),
                static_cast<unsigned long long>(s.Unused[nv::kDiagKernelDropped] - s0.Unused[nv::kDiagKernelDropped]),
                static_cast<unsigned long long>(merged));
    const auto status = app.MainFrame()->PaneBar()->PaneText(0);
    std::printf("status bar: %s\n", status ? status->toStdString().c_str() : "");
    std::fflush(stdout);
    app.MainFrame()->close();
    app.ExitInstance();
    QCoreApplication::processEvents();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
