// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded into the program (LD_PRELOAD) by the close-with-a-dialog test. It
// waits for the main window and for the child window whose title starts
// with NV_PROBE_WINDOW (opened by the Startup LaunchTask setting), flips the
// Grid Bar once (a setting changed in this run), runs the command numbers of
// NV_PROBE_COMMANDS one after the other (each once the previous one's modal
// window shows), and writes "modal <class>" to standard output when the
// last one's window is up. It touches nothing else.
#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <cstdio>

namespace {

QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("MainFrame")) return w;
  return nullptr;
}

QAction* CommandAction(QWidget* main, int id) {
  for (QAction* a : main->findChildren<QAction*>())
    if (a->data().toInt() == id) return a;
  return nullptr;
}

struct Probe {
  QStringList commands;
  int next = 0;
  bool window_ready = false;
  bool flipped = false;
  QWidget* last_modal = nullptr;
  bool reported = false;
};

Probe& P() {
  static Probe p;
  return p;
}

void Tick() {
  Probe& p = P();
  QWidget* main = MainWindow();
  if (main && !p.window_ready) {
    const QString want = qEnvironmentVariable("NV_PROBE_WINDOW");
    auto* mdi = main->findChild<QMdiArea*>(QStringLiteral("Workspace"));
    for (QMdiSubWindow* sub : mdi ? mdi->subWindowList() : QList<QMdiSubWindow*>()) {
      if (sub->widget() && sub->widget()->windowTitle().startsWith(want)) {
        mdi->setActiveSubWindow(sub);
        p.window_ready = true;
      }
    }
  }
  if (p.window_ready && !p.flipped) {
    p.flipped = true;
    if (QAction* a = CommandAction(main, 32783)) a->trigger();
  }
  QWidget* modal = QApplication::activeModalWidget();
  // The first command once the window is up; each next one once the
  // previous command's modal window shows.
  const bool previous_up = p.next == 0 || (modal && modal != p.last_modal);
  if (p.window_ready && previous_up && !p.reported) {
    if (p.next < p.commands.size()) {
      p.last_modal = modal;
      const int id = p.commands[p.next++].toInt();
      // From a timer of its own: the command's dialog runs a nested loop.
      QTimer::singleShot(0, main, [main, id] {
        if (QAction* a = CommandAction(main, id)) a->trigger();
        else std::printf("no command %d\n", id), std::fflush(stdout);
      });
    } else {
      p.reported = true;
      std::printf("modal %s\n", modal->metaObject()->className());
      std::fflush(stdout);
    }
  }
  QTimer::singleShot(50, qApp, &Tick);
}

void StartProbe() {
  P().commands = qEnvironmentVariable("NV_PROBE_COMMANDS").split(',', Qt::SkipEmptyParts);
  QTimer::singleShot(50, qApp, &Tick);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
