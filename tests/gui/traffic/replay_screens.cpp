// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of a replay as the user meets it, for looking at (not a test):
//
//   replay_screens CAPTURE OUTDIR
//
// Starts the whole program on CAPTURE at ten times its pace and writes:
// replay_progress.png (the main window while the file plays, a Host Chart
// with its values open), chart_values.png (that chart alone),
// print_preview.png (a Host Table's print preview), host_table.pdf (the
// table printed to PDF) and replay_end.png once the status bar says the
// replay has ended. The start-up timer runs as in the program: its tick
// lets the held file flow.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "base/chart_export.h"
#include "base/strings.h"
#include "gui/app/commands.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/grid_wnd.h"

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

nv::CTrafficFrame* Refreshed(nv::CNetvaneApp& app, int slot) {
  auto* f = qobject_cast<nv::CTrafficFrame*>(app.TaskWindowSlot[slot].data());
  if (!f) return nullptr;
  QElapsedTimer t;
  t.start();
  while (!f->StartPassNow() && t.elapsed() < 10000) Spin(20);
  Spin(100);
  while (f->Worker()->Busy() && t.elapsed() < 20000) Spin(20);
  Spin(400);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  nv::RegisterMessages();
  QApplication qapp(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: replay_screens CAPTURE OUTDIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);
  QTemporaryDir home;
  {
    std::ofstream ini((home.path() + "/settings.ini").toStdString());
    ini << "[Preference]\nDNSLookup=0\n[View]\nWorkBook=0\nConsole=0\n[Log]\nProtocolLayer=1\n";
  }
  nv::AppOptions o;
  o.home = home.path().toStdString();
  o.replay = argv[1];
  o.speed = 10;
  o.splash = false;
  nv::CNetvaneApp app(std::move(o));
  if (!app.InitInstance()) return 1;
  nv::CMainFrame* mf = app.MainFrame();
  mf->resize(1280, 820);
  mf->show();
  // Timer 5 (two seconds) reopens the last run's windows and lets the file flow.
  Spin(3000);

  app.TaskClick(nv::TaskFolder::kTraffic, 1);  // Host Table
  app.TaskClick(nv::TaskFolder::kTraffic, 4);  // Host Chart
  nv::CTrafficFrame* table = Refreshed(app, 1);
  nv::CTrafficFrame* chart = Refreshed(app, 4);
  if (!table || !chart) return 1;
  mf->SubWindowOf(table)->setGeometry(0, 0, 540, 430);
  mf->SubWindowOf(chart)->setGeometry(540, 0, 530, 480);
  // A third of the file played, then both windows refreshed for the picture.
  {
    QElapsedTimer t;
    t.start();
    nv::ReplayProgress p;
    while (t.elapsed() < 90000 && app.Driver().GetReplayProgress(&p) && !p.finished &&
           (p.size == 0 || p.bytes * 3 < p.size))
      Spin(200);
  }
  Refreshed(app, 1);
  Refreshed(app, 4);
  Spin(300);
  mf->RefreshReplayStatus();
  Spin(200);
  Save(mf, out + "/replay_progress.png");
  // What the grid bar's buttons say when the mouse rests on them.
  if (QToolBar* bar = mf->GridBar())
    for (QToolButton* b : bar->findChildren<QToolButton*>())
      std::printf("grid bar tip: '%s'\n", qPrintable(b->toolTip()));
  Save(mf->SubWindowOf(chart), out + "/chart_values.png");

  // The print preview of the Host Table.
  mf->ActivateFrame(table);
  Spin(100);
  QTimer::singleShot(1500, [&] {
    if (auto* d = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
      d->resize(900, 760);
      Spin(800);
      Save(d, out + "/print_preview.png");
      // The page at its printed size, as the user zooms in to read it.
      if (auto* w = d->findChild<QPrintPreviewWidget*>()) {
        w->setZoomMode(QPrintPreviewWidget::CustomZoom);
        w->setZoomFactor(1.0);
        Spin(500);
        Save(d, out + "/print_preview_100.png");
      }
      d->reject();
    }
  });
  mf->RouteCommand(nv::cmd::kPrintPreview);

  // The same table printed to a PDF file, as File > Print to a PDF printer does.
  if (auto* grid = table->findChild<nv::CGridWnd*>()) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(out + "/host_table.pdf");
    printer.setPageLayout(nv::GridShared::instance().print().layout);
    printer.setDocName(QString::fromStdString(nv::PrintDocumentName(table->windowTitle().toStdString())));
    std::printf("host_table.pdf: %d page(s)\n", grid->paintPages(&printer));
  }

  // The replay to its end.
  auto* label = mf->findChild<QLabel*>(QStringLiteral("ReplayStatus"));
  QElapsedTimer t;
  t.start();
  const QString ended = QString::fromStdString(nv::Str(65103)).section(' ', 0, 1);
  while (t.elapsed() < 180000 && !(label && label->text().startsWith(ended))) Spin(200);
  Refreshed(app, 1);
  Refreshed(app, 4);
  Spin(500);
  Save(mf, out + "/replay_end.png");
  mf->close();
  Spin(200);
  app.ExitInstance();
  return 0;
}
