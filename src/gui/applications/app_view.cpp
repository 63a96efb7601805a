// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/applications/app_view.h"

#include <QHeaderView>
#include <QTimer>

#include "applications/app_table.h"
#include "base/strings.h"
#include "gui/app/commands.h"
#include "gui/app/grid_command_bridge.h"
#include "gui/app/netvane_app.h"

namespace nv {

CAppView::CAppView(QWidget* parent) : CGridView(parent), CWindowView(this) {
  setObjectName(QStringLiteral("AppView"));
  QStringList headings;
  for (const std::string& h : apps::AppHeadings()) headings << QString::fromStdString(h);
  model()->setHeaders(headings);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) { SortBy(logical); });
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CAppView::Refresh);
}

CAppView::~CAppView() = default;

// The application object's table is asked for each time: a new binding
// brings a new table.
std::shared_ptr<apps::AppFlowTable> CAppView::Table() {
  if (table_) return table_;
  CNetvaneApp* app = CNetvaneApp::Get();
  return app ? app->Applications() : nullptr;
}

void CAppView::OnInitialUpdate() {
  Refresh();
  timer_->start(kRefreshMs);
}

void CAppView::Refresh() {
  std::shared_ptr<apps::AppFlowTable> t = Table();
  rows_ = t ? t->Rows() : std::vector<apps::AppRow>{};
  Fill();
}

void CAppView::SortBy(int column) {
  if (column < 0 || column >= apps::kAppColumns) return;
  if (column == sort_column_) {
    ascending_ = !ascending_;
  } else {
    sort_column_ = column;
    ascending_ = apps::AppColumnIsText(column);
  }
  Fill();
}

void CAppView::Fill() {
  if (sort_column_ >= 0) apps::SortAppRows(rows_, sort_column_, ascending_);
  model()->setRowCount(static_cast<int>(rows_.size()));
  for (size_t i = 0; i < rows_.size(); ++i) {
    const apps::AppRow& r = rows_[i];
    auto time = [](int64_t usec) { return QString::fromStdString(apps::AppTimeText(usec)); };
    model()->setRow(static_cast<int>(i),
                    {QString::fromStdString(r.application), QString::fromStdString(r.category),
                     quint64(r.packets_from_client), quint64(r.octets_from_client), quint64(r.packets_to_client),
                     quint64(r.octets_to_client), quint64(r.flows), quint64(r.hosts), time(r.first_usec),
                     time(r.last_usec)});
  }
  // The columns fit the first rows once; later the user's widths stay.
  if (!fitted_ && !rows_.empty()) {
    fitColumns();
    fitted_ = true;
  }
  emit rowsShown();
}

bool CAppView::event(QEvent* e) {
  if (CommandEvent* c = AsCommand(e); c && c->id() == cmd::kRefresh) {
    Refresh();
    c->accept();
    return true;
  }
  if (CommandUiEvent* u = AsCommandUi(e); u && u->id() == cmd::kRefresh) {
    u->Enable(true);
    return true;
  }
  return RouteBaseEvent(this, e) || CGridView::event(e);
}

}  // namespace nv
