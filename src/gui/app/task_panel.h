// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Task Panel: outlook-style folders of report windows (Traffic,
// Blocking, Alarm), below them the History Panel with its Distribution and
// Rate lists, and the Statistics pane.
#include <QDockWidget>
#include <vector>

class QLabel;
class QListWidget;
class QTabWidget;
class QToolBox;

namespace nv {

class TaskPanel : public QDockWidget {
  Q_OBJECT
 public:
  explicit TaskPanel(QWidget* parent = nullptr);

  QToolBox* folders() const { return folders_; }
  QListWidget* folder(int index) const;
  QTabWidget* history() const { return history_; }
  QWidget* statistics() const { return statistics_; }
  // Refreshes the default Statistics pane from the statistics record.
  void RefreshStatistics();

  // The task icons: bitmap 153 (32 x 32) and 154 (16 x 16), icon i for item i.
  static QIcon TaskIcon(int item);

 signals:
  void TaskClicked(int folder, int item);
  // A line of the placeholder history lists was activated.
  void HistoryActivated(int n);

 private:
  QListWidget* AddFolder(unsigned title_id, const std::vector<std::pair<unsigned, QIcon>>& items);
  QWidget* MakeHistoryList(bool distribution);

  QToolBox* folders_ = nullptr;
  std::vector<QListWidget*> lists_;
  QTabWidget* history_ = nullptr;
  QWidget* statistics_ = nullptr;
  QLabel* stat_label_ = nullptr;
};

}  // namespace nv
