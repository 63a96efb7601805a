// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/task_panel.h"

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBox>
#include <QVBoxLayout>

#include "base/strings.h"
#include "gui/app/app_extensions.h"
#include "gui/app/netvane_app.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

const char* const kTaskIconFiles[] = {
    ":/res/153/0", ":/res/153/1", ":/res/153/2", ":/res/153/3", ":/res/153/4",
    ":/res/153/5", ":/res/153/6", ":/res/153/7", ":/res/153/8",
};

}  // namespace

QIcon TaskPanel::TaskIcon(int item) {
  if (item < 0 || item >= static_cast<int>(std::size(kTaskIconFiles))) return {};
  // Scalable pictures: the same drawing serves the 32 x 32 and the 16 x 16 list.
  return QIcon(QString::fromLatin1(kTaskIconFiles[item]));
}

TaskPanel::TaskPanel(QWidget* parent) : QDockWidget(S(62684), parent) {
  setObjectName(QStringLiteral("TaskPanel"));
  auto* splitter = new QSplitter(Qt::Vertical, this);

  folders_ = new QToolBox(splitter);
  folders_->setObjectName(QStringLiteral("TaskFolders"));
  AddFolder(62686, {{132, TaskIcon(0)}, {133, TaskIcon(1)}, {134, TaskIcon(2)}, {135, TaskIcon(3)},
                    {136, TaskIcon(4)}, {137, TaskIcon(5)}, {138, TaskIcon(6)}, {142, TaskIcon(2)}});
  AddFolder(62695, {{62696, TaskIcon(7)}, {62697, TaskIcon(8)}});
  // The third folder: the alarm settings and the Alarm Log (its second item).
  AddFolder(62020, {{62682, QIcon(QStringLiteral(":/res/icon"))}, {62612, TaskIcon(6)}});

  auto* history_box = new QGroupBox(S(62703), splitter);
  auto* hl = new QVBoxLayout(history_box);
  hl->setContentsMargins(2, 2, 2, 2);
  history_ = new QTabWidget(history_box);
  history_->setObjectName(QStringLiteral("HistoryPanel"));
  history_->addTab(MakeHistoryList(true), S(64023));
  history_->addTab(MakeHistoryList(false), S(64024));
  hl->addWidget(history_);

  auto* stat_box = new QGroupBox(S(62694), splitter);
  auto* sl = new QVBoxLayout(stat_box);
  sl->setContentsMargins(4, 2, 4, 2);
  if (const PanelFactory& make = FindPanel(PanelId::kStatistics)) statistics_ = make(stat_box);
  if (!statistics_) {
    stat_label_ = new QLabel(stat_box);
    stat_label_->setObjectName(QStringLiteral("StatisticsSummary"));
    statistics_ = stat_label_;
  }
  sl->addWidget(statistics_);

  splitter->setStretchFactor(0, 5);
  splitter->setStretchFactor(1, 3);
  splitter->setStretchFactor(2, 0);
  splitter->setChildrenCollapsible(false);
  setWidget(splitter);
}

QListWidget* TaskPanel::folder(int index) const {
  return index >= 0 && index < static_cast<int>(lists_.size()) ? lists_[index] : nullptr;
}

QListWidget* TaskPanel::AddFolder(unsigned title_id, const std::vector<std::pair<unsigned, QIcon>>& items) {
  const int folder_index = static_cast<int>(lists_.size());
  auto* list = new QListWidget(folders_);
  // Large icons with their names beside them, one item a line.
  list->setViewMode(QListView::ListMode);
  list->setIconSize(QSize(32, 32));
  list->setMovement(QListView::Static);
  list->setSpacing(2);
  list->setWordWrap(true);
  list->setUniformItemSizes(true);
  list->setFrameShape(QFrame::NoFrame);
  list->setObjectName(QStringLiteral("TaskFolder%1").arg(folder_index));
  for (const auto& [text_id, icon] : items) new QListWidgetItem(icon, S(text_id), list);
  // One click opens, as on an outlook bar.
  connect(list, &QListWidget::itemClicked, this,
          [this, list, folder_index](QListWidgetItem* it) { emit TaskClicked(folder_index, list->row(it)); });
  folders_->addItem(list, S(title_id));
  lists_.push_back(list);
  return list;
}

QWidget* TaskPanel::MakeHistoryList(bool distribution) {
  const PanelId id = distribution ? PanelId::kDistributionList : PanelId::kRateList;
  if (const PanelFactory& make = FindPanel(id)) {
    if (QWidget* w = make(nullptr)) return w;
  }
  // Until the history lists are built in: the items by name; activating one
  // opens its chart.
  auto* list = new QListWidget;
  list->setObjectName(distribution ? QStringLiteral("DistributionItems") : QStringLiteral("RateItems"));
  const int first = distribution ? 0 : 7, last = distribution ? 6 : 25;
  for (int n = first; n <= last; ++n) {
    auto* it = new QListWidgetItem(S(62704 + n), list);
    it->setData(Qt::UserRole, n);
  }
  connect(list, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* it) { emit HistoryActivated(it->data(Qt::UserRole).toInt()); });
  return list;
}

void TaskPanel::RefreshStatistics() {
  if (!stat_label_) return;
  CNetvaneApp* app = CNetvaneApp::Get();
  if (!app) return;
  QLocale loc;
  stat_label_->setText(QStringLiteral("%1: %2\n%3: %4")
                           .arg(S(62749), loc.toString(qulonglong(app->stat.TotalPackets)))
                           .arg(S(62750), loc.toString(qulonglong(app->stat.TotalOctets))));
}

}  // namespace nv
