// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded into the program (LD_PRELOAD) to walk through it once as a new
// user would and take a picture of the screen at every step (a looking aid,
// not a test):
//
//   NV_WALK_OUT=DIR LD_PRELOAD=libnv_walk_probe.so netvane --home H --replay demo.pcapng
//
// Under Xvfb with a window manager. It opens every task window, a few
// history charts and every dialog of the menus, one after the other, saves
// DIR/NN-name.png of the whole screen with each up, closes each dialog with
// Cancel (or Escape) and at last quits through File > Exit. It prints one
// line per picture.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("MainFrame")) return w;
  return nullptr;
}

QAction* CommandAction(QWidget* main, int id) {
  for (QAction* a : main->findChildren<QAction*>())
    if (a->data().toInt() == id && !a->isSeparator()) return a;
  return nullptr;
}

QDockWidget* TaskPanel(QWidget* main) {
  for (QDockWidget* d : main->findChildren<QDockWidget*>())
    if (QLatin1String(d->metaObject()->className()) == QLatin1String("nv::TaskPanel")) return d;
  return nullptr;
}

struct Step {
  QString name;
  std::function<void(QWidget* main)> act;
  bool modal = false;   // the step opens a modal window, closed after its picture
  int settle_ms = 1500;
  // Further pictures with the modal window up (pages of a sheet).
  std::function<void(QWidget* modal)> inside;
};

struct Walk {
  QString out;
  std::vector<Step> steps;
  size_t next = 0;
  int state = 0;  // 0 start a step, 1 wait for its window, 2 wait for the window to close
  QElapsedTimer clock;
  int shots = 0;
};

Walk& W() {
  static Walk w;
  return w;
}

void Shoot(const QString& name) {
  Walk& w = W();
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  const QString path = QString("%1/%2-%3.png").arg(w.out).arg(++w.shots, 2, 10, QChar('0')).arg(name);
  const bool ok = s->grabWindow(0).save(path);
  std::printf("%s %s\n", ok ? "picture" : "FAILED", qPrintable(path));
  std::fflush(stdout);
}

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Command(QWidget* main, int id) {
  if (QAction* a = CommandAction(main, id)) {
    if (!a->isEnabled()) std::printf("command %d is disabled\n", id);
    a->trigger();
  } else {
    std::printf("no command %d\n", id);
  }
  std::fflush(stdout);
}

void Task(QWidget* main, int folder, int item) {
  if (QDockWidget* p = TaskPanel(main))
    QMetaObject::invokeMethod(p, "TaskClicked", Qt::DirectConnection, Q_ARG(int, folder), Q_ARG(int, item));
}

void History(QWidget* main, int n) {
  if (QDockWidget* p = TaskPanel(main))
    QMetaObject::invokeMethod(p, "HistoryActivated", Qt::DirectConnection, Q_ARG(int, n));
}

void Activate(QWidget* main, const QString& title_start) {
  auto* mdi = main->findChild<QMdiArea*>(QStringLiteral("Workspace"));
  for (QMdiSubWindow* sub : mdi ? mdi->subWindowList() : QList<QMdiSubWindow*>())
    if (sub->widget() && sub->widget()->windowTitle().startsWith(title_start)) mdi->setActiveSubWindow(sub);
}

// Every page of a tabbed or stacked sheet.
void EveryPage(QWidget* modal) {
  if (auto* tabs = modal->findChild<QTabWidget*>()) {
    for (int i = 1; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      Settle(400);
      Shoot(QString("%1-page%2").arg(modal->objectName().isEmpty() ? QString("sheet") : modal->objectName()).arg(i + 1));
    }
  }
}

std::vector<Step> Steps() {
  std::vector<Step> s;
  auto plain = [&s](const char* name, std::function<void(QWidget*)> act, int settle_ms) {
    s.push_back({name, std::move(act), false, settle_ms, {}});
  };
  auto task = [&plain](const char* name, int folder, int item) {
    plain(name, [folder, item](QWidget* m) { Task(m, folder, item); }, 3500);
  };
  auto modal = [&s](const char* name, int id, std::function<void(QWidget*)> inside = {}) {
    s.push_back({name, [id](QWidget* m) { Command(m, id); }, true, 1200, std::move(inside)});
  };
  plain("start", [](QWidget*) {}, 500);
  task("matrix-table", 0, 0);
  task("host-table", 0, 1);
  task("service-table", 0, 2);
  task("matrix-chart", 0, 3);
  task("host-chart", 0, 4);
  task("service-chart", 0, 5);
  task("alarm-log", 2, 1);
  task("block-log", 1, 1);
  plain("history-utilization", [](QWidget* m) { History(m, 7); }, 2500);
  plain("history-total-rate", [](QWidget* m) { History(m, 8); }, 2500);
  plain("distribution-protocol", [](QWidget* m) { History(m, 5); }, 2500);
  plain("tile-horizontal", [](QWidget* m) { Command(m, 57651); }, 1500);
  plain("cascade", [](QWidget* m) { Command(m, 57650); }, 1500);
  plain("workbook", [](QWidget* m) { Command(m, 32785); }, 1500);
  plain("host-table-active", [](QWidget* m) { Activate(m, "Host Table"); }, 1500);
  modal("preferences", 32772, EveryPage);
  modal("adapter-bindings", 32801);
  modal("address-book", 32800);
  modal("service-port", 32788);
  modal("week-timer", 32789);
  modal("block-policy", 32804);
  modal("site-groups", 32787);
  modal("display-filter", 32777);
  modal("sort", 32778);
  modal("page-setup", 57605);
  modal("print-setup", 57606);
  modal("header-footer", 32773);
  modal("grid-properties", 32774);
  modal("find", 57636);
  modal("save", 57603);
  modal("print-preview", 57609);
  modal("open-capture", 32805);
  modal("about", 57664);
  plain("host-chart-active", [](QWidget* m) { Activate(m, "Host Chart"); }, 1000);
  modal("chart-properties", 32774);
  modal("chart-save", 57603);
  modal("chart-print-preview", 57609);
  plain("replay-end", [](QWidget*) {}, 1000);
  return s;
}

void Tick() {
  Walk& w = W();
  QWidget* main = MainWindow();
  if (!main || !main->isVisible()) {
    QTimer::singleShot(200, qApp, &Tick);
    return;
  }
  if (w.next >= w.steps.size()) {
    std::printf("walk done\n");
    std::fflush(stdout);
    QTimer::singleShot(0, main, [main] { Command(main, 57665); });
    return;
  }
  Step& st = w.steps[w.next];
  QWidget* modal = QApplication::activeModalWidget();
  switch (w.state) {
    case 0:
      if (st.name == "replay-end") {
        // Until the status bar says the replay ended (at most three minutes).
        static QElapsedTimer wait;
        if (!wait.isValid()) wait.start();
        bool ended = false;
        for (QWidget* l : main->findChildren<QWidget*>(QStringLiteral("ReplayStatus")))
          ended |= l->property("text").toString().contains(QStringLiteral("ended"));
        if (!ended && wait.elapsed() < 180000) break;
      }
      w.clock.start();
      w.state = 1;
      QTimer::singleShot(0, main, [main, act = st.act] { act(main); });
      break;
    case 1:
      if (st.modal && !modal && w.clock.elapsed() < 8000) break;
      if (w.clock.elapsed() < st.settle_ms) break;
      if (st.modal && !modal) std::printf("%s: no window came up\n", qPrintable(st.name));
      Shoot(st.name);
      if (modal && st.modal) {
        if (st.inside) st.inside(modal);
        if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        else modal->close();
      }
      w.clock.start();
      w.state = 2;
      break;
    case 2:
      if (modal && w.clock.elapsed() < 5000) break;
      if (modal) {
        std::printf("%s: still up after closing, %s\n", qPrintable(st.name), modal->metaObject()->className());
        modal->close();
      }
      w.state = 0;
      ++w.next;
      break;
  }
  std::fflush(stdout);
  QTimer::singleShot(100, qApp, &Tick);
}

void StartWalk() {
  Walk& w = W();
  w.out = qEnvironmentVariable("NV_WALK_OUT", QStringLiteral("."));
  QDir().mkpath(w.out);
  w.steps = Steps();
  // Two and a half seconds: start-up timer 5 has let the file flow.
  QTimer::singleShot(2500, qApp, &Tick);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartWalk)
