// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/grid_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>
#include <vector>

#include "base/home.h"
#include "base/settings.h"
#include "gui/widgets/grid_shared.h"

namespace nv {

CGridView::CGridView(QWidget* parent, GridModel* model) : CGridWnd(parent, model) {
  GridCellStyle s = gridModel()->defaultStyle();
  s.readOnly = true;
  gridModel()->setDefaultStyle(s);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (QHeaderView* h : {horizontalHeader(), verticalHeader()}) {
    h->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(h, &QWidget::customContextMenuRequested, this,
            [this, h](const QPoint& p) { OnContextMenu(hitAt(h->mapToGlobal(p)), h->mapToGlobal(p)); });
  }
  connect(horizontalHeader(), &QHeaderView::sectionDoubleClicked, this, [this](int logical) {
    OnCellDoubleClick(GridHit{0, gridColumnOf(logical), logical});
  });
}

GridHit CGridView::hitAt(const QPoint& globalPos) const {
  GridHit h;
  QPoint vp = viewport()->mapFromGlobal(globalPos);
  QHeaderView* hh = horizontalHeader();
  QHeaderView* vh = verticalHeader();
  bool in_hh = hh->isVisible() && hh->rect().contains(hh->mapFromGlobal(globalPos));
  bool in_vh = vh->isVisible() && vh->rect().contains(vh->mapFromGlobal(globalPos));
  bool in_vp = viewport()->rect().contains(vp);
  if (!in_hh && !in_vh && !in_vp) return h;
  // Row: the header row, or the data row under the point.
  if (in_hh) {
    h.row = 0;
  } else {
    int r = rowAt(in_vh ? vh->mapFromGlobal(globalPos).y() : vp.y());
    h.row = r < 0 ? -1 : r + 1;
  }
  if (in_vh) {
    h.col = 0;
  } else {
    int c = columnAt(in_hh ? hh->mapFromGlobal(globalPos).x() : vp.x());
    if (c >= 0) {
      h.logical = c;
      h.col = gridColumnOf(c);
    }
  }
  return h;
}

GridHit CGridView::currentHit() const {
  QModelIndex i = currentIndex();
  if (!i.isValid()) return {};
  return GridHit{i.row() + 1, gridColumnOf(i.column()), i.column()};
}

bool CGridView::restoreColOrder(const char* section) {
  int n = gridModel()->columnCount();
  if (!section || n <= 0 || n > 255) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (!LoadColOrder(Home(), section, bytes.data(), bytes.size())) return false;
  return setColumnPositions(std::vector<int>(bytes.begin(), bytes.end()));
}

bool CGridView::storeColOrder(const char* section) const {
  if (!section || !GridShared::instance().settings().SaveSettings) return false;
  std::vector<int> pos = columnPositions();
  if (pos.empty() || pos.size() > 255) return false;
  std::vector<uint8_t> bytes(pos.begin(), pos.end());
  return SaveColOrder(Home(), section, bytes.data(), bytes.size());
}

void CGridView::fitColumnsIfWanted(const QList<int>& columns) {
  if (GridShared::instance().settings().FitSize) fitColumns(columns);
}

void CGridView::OnContextMenu(const GridHit& hit, const QPoint& globalPos) { emit contextMenuAt(hit, globalPos); }

void CGridView::OnCellDoubleClick(const GridHit& hit) { emit cellDoubleClicked(hit); }

void CGridView::contextMenuEvent(QContextMenuEvent* e) {
  GridHit hit = hitAt(e->globalPos());
  if (hit.row >= 1 && hit.logical >= 0) {
    QModelIndex i = gridModel()->index(hit.row - 1, hit.logical);
    // The right button also makes the cell current, so "sort by the current
    // cell's column" sorts by the column clicked.
    if (!selectionModel()->isSelected(i)) setCurrentIndex(i);
    else selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
  }
  OnContextMenu(hit, e->globalPos());
  e->accept();
}

void CGridView::mouseDoubleClickEvent(QMouseEvent* e) {
  CGridWnd::mouseDoubleClickEvent(e);
  if (e->button() != Qt::LeftButton) return;
  GridHit hit = hitAt(e->globalPosition().toPoint());
  if (hit.row >= 1) OnCellDoubleClick(hit);
}

void CGridView::clearCurrentRow() {
  const QModelIndex c = currentIndex();
  if (c.isValid()) model()->removeDataRows(c.row(), 1);
}

void CGridView::clearSelectedRows() {
  std::vector<int> rows;
  for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the last to the first, so the earlier row numbers stay right.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) model()->removeDataRows(*it, 1);
}

}  // namespace nv
