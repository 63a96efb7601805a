// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of File > Open History...'s dialog, its timeline with a dragged
// range, and the windows of that range, on a home whose history.db is
// already written (netvane-report --replay FILE --store sqlite:HOME/history.db):
//
//   history_screens HOME FROM TO OUTDIR [CAPTURE]   (FROM, TO: seconds since 1970)
//
// With CAPTURE, the program first reads it with its traffic records on,
// writing HOME's history.db itself.
//
// Not a test: it is run by hand to look at the windows.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/app/registered_messages.h"
#include "gui/app/window_kinds.h"
#include "gui/traffic/history_dialog.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/timeline_chart.h"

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
  if (argc < 5) {
    std::fprintf(stderr, "usage: history_screens HOME FROM TO OUTDIR\n");
    return 2;
  }
  const int64_t from = std::atoll(argv[2]), to = std::atoll(argv[3]);
  const QString out = QString::fromLocal8Bit(argv[4]);
  QDir().mkpath(out);
  // A message box would wait for a click nobody makes: printed instead.
  nv::SetMessageHandler([](const QString& text, nv::MsgIcon, QMessageBox::StandardButtons) {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return QMessageBox::Ok;
  });
  if (argc > 5) {
    nv::AppOptions w;
    w.home = argv[1];
    w.replay = argv[5];
    w.speed = 0;
    w.splash = false;
    auto writer = std::make_unique<nv::CNetvaneApp>(std::move(w));
    if (!writer->InitInstance()) return 1;
    // The main window drains the log (timer 3) and hands each second to the recorder.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 8000) {
      writer->MainFrame()->OnTimer(3);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    writer.reset();  // writes the open period
    Spin(200);
  }
  nv::AppOptions o;
  o.home = argv[1];
  o.splash = false;
  nv::CNetvaneApp app(std::move(o));
  if (!app.InitInstance()) return 1;
  app.MainFrame()->KillTimer(5);
  app.MainFrame()->resize(1200, 800);
  app.MainFrame()->show();

  nv::CHistoryDlg dlg(app, app.MainFrame());
  dlg.show();
  Spin(300);
  dlg.SetRange(from, to);
  dlg.ShowTimeline();
  Spin(200);
  Save(&dlg, out + "/history_picker.png");
  // A drag over the middle third of the timeline.
  nv::CTimelineChart* t = dlg.Timeline();
  const QRect r = t->PlotRect();
  const QPoint a(r.left() + r.width() / 3, r.center().y()), b(r.left() + r.width() * 2 / 3, r.center().y());
  QTest::mousePress(t, Qt::LeftButton, {}, a);
  QTest::mouseMove(t, b);
  QTest::mouseRelease(t, Qt::LeftButton, {}, b);
  Spin(200);
  Save(t, out + "/history_timeline.png");
  for (int kind = nv::kKindMatrixTable; kind <= nv::kKindServiceChart; ++kind) dlg.SetKindChosen(kind, true);
  if (!dlg.OpenChosen()) std::fprintf(stderr, "not opened: %s\n", qPrintable(dlg.Status()));
  dlg.hide();
  Spin(1500);
  int n = 0;
  for (QWidget* w : app.AllFrames())
    if (auto* f = qobject_cast<nv::CTrafficFrame*>(w)) {
      if (auto* sub = qobject_cast<QMdiSubWindow*>(f->parentWidget())) sub->showMaximized();
      Spin(500);
      Save(f, out + QStringLiteral("/history_window_%1.png").arg(++n));
    }
  Save(app.MainFrame(), out + "/history_main.png");
  return 0;
}
