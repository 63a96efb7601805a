#pragma once
#include <QMainWindow>

namespace nv {

// The program's main window (a multiple-document frame).
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace nv
