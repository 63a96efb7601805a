// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the six traffic windows and of the Display Filter and Sorting
// dialogs, on a replayed capture (normally the demo capture):
//
//   traffic_screens CAPTURE OUTDIR
//
// Runs the whole program on the offscreen platform with a fresh home,
// replays CAPTURE at a hundred times its pace, refreshes every window and writes one
// PNG per window into OUTDIR. Not a test: it is run by hand to look at the
// windows.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <fstream>

#include "accounting/lookup_tables.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/filters/filter_dialog.h"
#include "gui/filters/sort_dialog.h"
#include "gui/traffic/traffic_frame.h"

namespace {

void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

bool Save(QWidget* w, const QString& path) {
  QPixmap pm = w->grab();
  bool ok = pm.save(path);
  std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), pm.width(), pm.height());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  nv::RegisterMessages();
  QApplication qapp(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: traffic_screens CAPTURE OUTDIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);
  QTemporaryDir home;
  {
    std::ofstream ini((home.path() + "/settings.ini").toStdString());
    // No DNS from a picture run; separate windows, each shown whole.
    ini << "[Preference]\nDNSLookup=0\nPasswordAlarm=0\n[View]\nWorkBook=0\nConsole=0\nTask=0\n"
        << "[Matrix]\nProtocolLayer=1\n[Log]\nProtocolLayer=1\n";
  }
  nv::AppOptions o;
  o.home = home.path().toStdString();
  o.replay = argv[1];
  o.speed = 100;  // twelve minutes of capture in about seven seconds
  o.splash = false;
  nv::CNetvaneApp app(std::move(o));
  if (!app.InitInstance()) return 1;
  app.MainFrame()->KillTimer(5);
  app.MainFrame()->resize(1200, 800);

  for (int slot = 0; slot < 6; ++slot) app.TaskClick(nv::TaskFolder::kTraffic, slot);
  // Frames flow from the driver set-up on; the log is polled every 300 ms.
  Spin(8500);

  const char* names[6] = {"matrix_table", "host_table", "service_table", "matrix_chart", "host_chart", "service_chart"};
  for (int slot = 0; slot < 6; ++slot) {
    auto* f = qobject_cast<nv::CTrafficFrame*>(app.TaskWindowSlot[slot].data());
    if (!f) {
      std::fprintf(stderr, "window %d did not open\n", slot);
      return 1;
    }
    QMdiSubWindow* sub = app.MainFrame()->SubWindowOf(f);
    sub->showNormal();
    sub->resize(slot < 3 ? 1100 : 900, slot < 3 ? 520 : 560);
    QElapsedTimer t;
    t.start();
    while (!f->StartPassNow() && t.elapsed() < 10000) Spin(20);
    Spin(100);
    while (f->Worker()->Busy() && t.elapsed() < 20000) Spin(20);
    Spin(600);
    Save(sub, out + "/" + names[slot] + ".png");
  }

  // The dialogs, as the Host Table opens them.
  auto* host = qobject_cast<nv::CTrafficFrame*>(app.TaskWindowSlot[1].data());
  {
    nv::CFilterDlg dlg(app.home() + "/filter.ini", 1, nv::DatabaseAddressSource(), host);
    dlg.show();
    Spin(200);
    Save(&dlg, out + "/filter_protocol.png");
    dlg.SetActivePage(1);
    Spin(200);
    Save(&dlg, out + "/filter_address.png");
  }
  {
    nv::CSortDlg dlg(nv::HostSortParams(false, &app.settings.Log.SortBy, &app.settings.LogChart.SortBy), host);
    dlg.show();
    Spin(200);
    Save(&dlg, out + "/sort_table.png");
  }
  {
    nv::CSortDlg dlg(nv::HostSortParams(true, &app.settings.Log.SortBy, &app.settings.LogChart.SortBy), host);
    dlg.show();
    Spin(200);
    Save(&dlg, out + "/sort_chart.png");
  }
  app.MainFrame()->close();
  Spin(200);
  app.ExitInstance();
  return 0;
}
