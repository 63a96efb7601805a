// SPDX-License-Identifier: GPL-3.0-or-later
// statistics-screenshots CAPTURE OUTDIR: replays a capture file through the
// capture driver, samples it every 15 seconds of capture time into a
// utilization chart and a protocol share history, and writes PNG pictures
// of the console, those two charts and a TCP/UDP distribution chart.
// A looking aid for developers; not a test.
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/settings.h"
#include "capture/capture_driver.h"
#include "gui/app/registered_messages.h"
#include "gui/statistics/bar_wnd.h"
#include "gui/statistics/dist_frame.h"
#include "gui/statistics/out_frame.h"
#include "gui/statistics/rate_frame.h"

using namespace nv;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  RegisterMessages();
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: statistics-screenshots CAPTURE OUTDIR\n");
    return 2;
  }
  const std::string path = argv[1];
  const QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);

  DriverHandle h;
  SetReplayFile(h, path, 0, false);
  SetReplayManual(h, true);
  std::string why;
  if (!OpenDevice(h, &why)) {
    std::fprintf(stderr, "cannot open the capture device: %s\n", why.c_str());
    return 1;
  }
  std::vector<std::string> adapters = GetAdapterList(h);
  MediumType medium = kMediumEthernet;
  int promiscuous = 1;
  if (adapters.empty() || !OpenDriver(h, medium, 0, promiscuous, adapters[0], &why)) {
    std::fprintf(stderr, "cannot replay %s: %s\n", path.c_str(), why.c_str());
    return 1;
  }

  tagStat stat{};
  std::string since;
  Settings settings;
  settings.HistoryPeriod = 15;
  settings.HistoryPeriodUnit = 0;  // a quarter of an hour
  StatSource src;
  src.stat = &stat;
  src.since = &since;
  src.medium = medium;
  src.settings = &settings;
  HistoryOptions opt;
  opt.period = settings.HistoryPeriod;
  opt.unit = settings.HistoryPeriodUnit;
  opt.sound = 0;
  opt.medium = medium;
  opt.line_speed = 10000000;

  int64_t t = 0;
  ReplayFirstTimestamp(h, &t);
  SetReplayClock(t / 1000000);
  since = SinceText();
  CRateView util(7, settings.History[7], opt, src);
  CRateView proto(2, settings.History[2], opt, src);
  util.setAlarmSink([](const AlarmRecord&) {});
  for (CRateView* v : {&util, &proto}) {
    v->resize(820, 460);
    v->OnInitialUpdate();
  }
  bool eof = false;
  while (!eof) {
    t += 15 * 1000000LL;
    if (!ReplayAdvance(h, t, &eof)) break;
    SetReplayClock(t / 1000000);
    GetStatistics(h, &stat);
    util.OnTimer();
    proto.OnTimer();
  }
  GetStatistics(h, &stat);

  COutFrame console(nullptr, src);
  console.resize(900, 150);
  CDistView tcp(4, settings.History[4], src);
  tcp.resize(820, 460);
  tcp.OnInitialUpdate();
  auto save = [&](QWidget* w, const char* name) {
    w->show();
    QApplication::processEvents();
    const QString file = out + "/" + name;
    if (!w->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
  };
  for (int tab = 0; tab < 4; ++tab) {
    console.tabs()->setCurrentIndex(tab);
    save(&console, ("console_" + std::to_string(tab) + ".png").c_str());
  }
  util.refresh();
  proto.refresh();
  tcp.refresh();
  save(&util, "utilization.png");
  save(&proto, "protocol_share.png");
  save(&tcp, "tcp_udp_distribution.png");
  CRateWnd rate(src);
  rate.resize(260, 420);
  save(&rate, "rate_list.png");
  CDistWnd dist(src);
  dist.resize(260, 200);
  save(&dist, "distribution_list.png");
  CloseDriver(h);
  CloseDevice(h);
  return 0;
}
