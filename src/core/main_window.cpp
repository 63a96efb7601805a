#include "core/main_window.h"

#include <QMdiArea>
#include <QStatusBar>

#include "core/strings.h"

namespace nv {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromStdString(Str(57344)));
  auto* mdi = new QMdiArea(this);
  mdi->setViewMode(QMdiArea::TabbedView);
  setCentralWidget(mdi);
  statusBar()->showMessage(QString::fromStdString(Str(57345)));
  resize(1024, 700);
}

}  // namespace nv
