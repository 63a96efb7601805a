// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded into the program (LD_PRELOAD) by the open-a-file process test. It watches the table
// models of the main window's child windows and writes "rows N found" to standard output, once,
// when one holds at least NV_PROBE_ROWS rows and a cell that reads NV_PROBE_TEXT; after
// NV_PROBE_TICKS ticks of 50 ms without, "rows N" with the most rows it saw. It touches nothing.
#include <QAbstractItemModel>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <cstdio>

namespace {

int ticks = 0;

void Tick() {
  const int want = qEnvironmentVariableIntValue("NV_PROBE_ROWS");
  const QString text = qEnvironmentVariable("NV_PROBE_TEXT");
  int most = 0;
  bool found = false;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != QLatin1String("MainFrame")) continue;
    auto* mdi = w->findChild<QMdiArea*>(QStringLiteral("Workspace"));
    for (QMdiSubWindow* sub : mdi ? mdi->subWindowList() : QList<QMdiSubWindow*>()) {
      for (QAbstractItemModel* m : sub->findChildren<QAbstractItemModel*>()) {
        most = std::max(most, m->rowCount());
        if (m->rowCount() < want) continue;
        for (int r = 0; r < m->rowCount() && !found; ++r)
          for (int c = 0; c < m->columnCount() && !found; ++c) found = m->index(r, c).data().toString() == text;
      }
    }
  }
  if (found || ++ticks >= qEnvironmentVariableIntValue("NV_PROBE_TICKS")) {
    std::printf(found ? "rows %d found\n" : "rows %d\n", most);
    std::fflush(stdout);
    return;
  }
  QTimer::singleShot(50, qApp, &Tick);
}

void StartProbe() { QTimer::singleShot(50, qApp, &Tick); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
