// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/applications/app_frame.h"

#include <QCoreApplication>
#include <QSplitter>

#include "applications/app_table.h"
#include "base/strings.h"
#include "gui/widgets/chart_view.h"

#include "gui/app/commands.h"
#include "gui/app/window_doc.h"
#include "gui/app/window_kinds.h"
#include "gui/applications/app_view.h"

namespace nv {

CAppFrame::CAppFrame(CWindowDoc& doc, QWidget* parent) : CChildFrame(doc, parent) {
  setObjectName(QStringLiteral("AppFrame"));
  auto* split = new QSplitter(Qt::Vertical, this);
  view_ = new CAppView(split);
  doc.AddView(view_);
  chart_ = new CChartView(CChartView::Gallery::Bar, CChartView::kNoLegend, split);
  chart_->setObjectName(QStringLiteral("AppChart"));
  chart_->setSeriesCount(1);
  chart_->setTitle(QString::fromStdString(Str(65521)));
  // Fifteen bars need room to be read.
  chart_->setMinimumHeight(280);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  setCentralWidget(split);
  connect(view_, &CAppView::rowsShown, this, &CAppFrame::FillChart);
}

void CAppFrame::FillChart() {
  QStringList labels;
  QVector<double> values;
  for (const apps::AppRow& r : apps::TopApplications(view_->Rows(), kChartTop)) {
    labels << QString::fromStdString(r.application);
    values << double(r.octets_from_client + r.octets_to_client);
  }
  chart_->setLabels(labels);
  chart_->setValues(0, values);
}

CAppFrame::~CAppFrame() = default;

bool CAppFrame::event(QEvent* e) {
  // The frame hears Refresh when its view does not have the focus.
  if (CommandEvent* c = AsCommand(e); c && c->id() == cmd::kRefresh) {
    view_->Refresh();
    c->accept();
    return true;
  }
  return CChildFrame::event(e);
}

void RegisterApplicationTable() {
  RegisterWindowKind(kKindApplicationTable, [](CWindowDoc& doc) -> QWidget* { return new CAppFrame(doc); });
}

}  // namespace nv
