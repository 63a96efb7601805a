// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/statistics/bar_wnd.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QSpinBox>
#include <QToolTip>
#include <algorithm>

#include "base/strings.h"
#include "gui/app/child_frame.h"
#include "gui/app/grid_command_bridge.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "gui/statistics/launch_button.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

const QColor kGreyText(128, 128, 128);
constexpr int kThresholdMin = 1, kThresholdMax = 9000000;
constexpr int kIntervalMin = 10, kIntervalMax = 65534;

}  // namespace

HistoryLauncher AppHistoryLauncher() {
  return [](StatisticsKind n) {
    CNetvaneApp* app = CNetvaneApp::Get();
    if (!app || n < 0 || n >= kHistorySlots) return;
    const HistoryChartKind k = n >= 4 && n <= 6 ? HistoryChartKind::kDistribution : HistoryChartKind::kRate;
    if (QWidget* f = app->OpenHistoryChart(n, k, true, false)) app->HistoryWindowSlot[size_t(n)] = f;
  };
}

void NotifyHistoryWindow(StatisticsKind n) {
  CNetvaneApp* app = CNetvaneApp::Get();
  if (!app || n < 0 || n >= kHistorySlots) return;
  auto* frame = qobject_cast<CChildFrame*>(app->HistoryWindowSlot[size_t(n)].data());
  if (!frame || !frame->GetDocument()) return;
  std::vector<CWindowView*> views = frame->GetDocument()->Views();
  for (CWindowView* v : views) SendNotifyMsg(v->widget(), Msg::LaunchCommand, 0, 0);
}

// ---------------------------------------------------------------- CBarWnd

CBarWnd::CBarWnd(const StatSource& source, QWidget* parent) : CGridWnd(parent), source_(source) {
  RegisterLaunchButtons();
  QFont f = CNetvaneApp::Get() ? CNetvaneApp::Get()->Font() : QApplication::font();
  f.setPointSize(7);
  setBaseFont(f);
  setHeadersAllowed(true, false);
  horizontalHeader()->setSectionsMovable(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  launcher_ = AppHistoryLauncher();
  ForwardSelectChange(this, this);
  connect(gridModel(), &GridModel::cellEdited, this, [this](int row, int col) {
    if (!filling_) OnCellEdited(row, col);
  });
}

int CBarWnd::GridRowOfKind(StatisticsKind kind) const {
  for (int r = 0; r < gridModel()->rowCount(); ++r)
    if (KindOfRow(r) == kind) return r + 1;
  return -1;
}

HistoryRecord& CBarWnd::Record(StatisticsKind kind) const { return source_.settings->History[size_t(kind)]; }

void CBarWnd::Launch(StatisticsKind kind) {
  if (launcher_) launcher_(kind);
}

bool CBarWnd::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  const bool editing = CGridWnd::edit(index, trigger, event);
  // A number below the cell's minimum goes to the minimum when the edit
  // ends (5 typed into an interval becomes 10), not back to the old value.
  if (editing)
    if (auto* spin = qobject_cast<QSpinBox*>(indexWidget(index)))
      spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  return editing;
}

void CBarWnd::CommitEditing() {
  if (state() != QAbstractItemView::EditingState) return;
  if (QWidget* editor = indexWidget(currentIndex())) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

bool CBarWnd::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* h = static_cast<QHelpEvent*>(e);
    const QModelIndex idx = indexAt(h->pos());
    if (idx.isValid() && idx.column() == 0) {
      QToolTip::showText(h->globalPos(), S(64073), viewport(), visualRect(idx));
      return true;
    }
    QToolTip::hideText();
  }
  return CGridWnd::viewportEvent(e);
}

bool CBarWnd::event(QEvent* e) {
  if (RegisteredEvent* m = AsMsg(e, Msg::SelectChange)) {
    const int model_row = int(m->lParam() & 0xFFFF) - 1;
    const int model_col = logicalColumnAt(int((m->lParam() >> 16) & 0xFFFF));
    if (model_row >= 0 && model_row < gridModel()->rowCount()) OnSelectChange(model_row, model_col, int(m->wParam()));
    m->accept();
    return true;
  }
  if (RegisteredEvent* m = AsMsg(e, Msg::LaunchCommand)) {
    const int model_row = int(m->wParam()) - 1;
    if (model_row >= 0 && model_row < gridModel()->rowCount()) {
      CommitEditing();
      OnLaunch(model_row);
    }
    m->accept();
    return true;
  }
  return RouteBaseEvent(static_cast<CGridWnd*>(this), e) || CGridWnd::event(e);
}

void CBarWnd::SetTypeCell(int row, int col, uint8_t type) {
  GridModel* m = gridModel();
  GridCellStyle s;
  if (type == kTypePackets || type == kTypeOctets) {
    s.control = QStringLiteral("combo");
    s.choices = QStringList{S(62749), S(62750)};
    m->setCellStyle(row, col, s);
    m->setCell(row, col, qint64(type));
    return;
  }
  s.control = QStringLiteral("static");
  s.readOnly = true;
  s.foreground = kGreyText;
  m->setCellStyle(row, col, s);
  m->setCell(row, col, type == kTypePacketsOnly ? S(62749) : S(64092));
}

uint32_t CBarWnd::ClampInterval(qint64 v) {
  return static_cast<uint32_t>(std::clamp<qint64>(v, kIntervalMin, kIntervalMax));
}

void CBarWnd::SetIntervalCell(int row, int col, uint32_t interval) {
  GridCellStyle s;
  s.control = QStringLiteral("spin");
  s.spinMin = kIntervalMin;
  s.spinMax = kIntervalMax;
  gridModel()->setCellStyle(row, col, s);
  gridModel()->setCell(row, col, qint64(ClampInterval(interval)));
}

void CBarWnd::SetButtonCell(int row, unsigned label_id, const QString& control) {
  GridCellStyle s;
  s.control = control;
  s.readOnly = true;
  gridModel()->setCellStyle(row, 0, s);
  gridModel()->setCell(row, 0, S(label_id));
}

// ---------------------------------------------------------------- CRateWnd

CRateWnd::CRateWnd(const StatSource& source, QWidget* parent) : CBarWnd(source, parent) {
  setObjectName(QStringLiteral("CRateWnd"));
  gridModel()->setHeaders({S(64068), S(62794), S(62795), S(62796)});
  Fill();
}

void CRateWnd::Fill() {
  filling_ = true;
  gridModel()->setRowCount(RateListRows(source_.medium));
  for (int r = 0; r < gridModel()->rowCount(); ++r) FillRow(r);
  filling_ = false;
  fitColumns();
}

void CRateWnd::SetThresholdCell(int row, int32_t threshold) {
  GridCellStyle s;
  if (threshold == -1) {
    // No threshold for this type: nothing to edit.
    s.readOnly = true;
    s.foreground = kGreyText;
    gridModel()->setCellStyle(row, kColThreshold, s);
    gridModel()->setCell(row, kColThreshold, QString());
    return;
  }
  s.control = QStringLiteral("spin");
  s.spinMin = kThresholdMin;
  s.spinMax = kThresholdMax;
  gridModel()->setCellStyle(row, kColThreshold, s);
  gridModel()->setCell(row, kColThreshold, qint64(static_cast<uint32_t>(threshold)));
}

void CRateWnd::FillRow(int row) {
  const StatisticsKind kind = KindOfRow(row);
  const HistoryRecord& rec = Record(kind);
  SetButtonCell(row, RateListLabelId(kind, source_.medium), RateButtonName());
  SetThresholdCell(row, rec.type == kTypeOctets ? rec.octet_threshold : rec.packet_threshold);
  SetTypeCell(row, kColType, rec.type);
  SetIntervalCell(row, kColInterval, rec.interval);
}

void CRateWnd::StoreThreshold(int row) {
  const StatisticsKind kind = KindOfRow(row);
  HistoryRecord& rec = Record(kind);
  if (rec.packet_threshold == -1) return;  // the item has no threshold
  const QVariant type_cell = gridModel()->cellValue(row, kColType);
  if ((rec.type == kTypePackets || rec.type == kTypeOctets) && type_cell.typeId() != QMetaType::QString)
    rec.type = type_cell.toInt() == 1 ? kTypeOctets : kTypePackets;
  const QVariant v = gridModel()->cellValue(row, kColThreshold);
  if (v.typeId() == QMetaType::QString && v.toString().isEmpty()) return;
  const int32_t t = static_cast<int32_t>(std::clamp<qint64>(v.toLongLong(), kThresholdMin, kThresholdMax));
  (rec.type == kTypeOctets ? rec.octet_threshold : rec.packet_threshold) = t;
}

void CRateWnd::OnSelectChange(int row, int col, int choice) {
  if (col != kColType) return;
  const StatisticsKind kind = KindOfRow(row);
  HistoryRecord& rec = Record(kind);
  if (rec.type != kTypePackets && rec.type != kTypeOctets) return;
  rec.type = choice == 1 ? kTypeOctets : kTypePackets;
  filling_ = true;
  SetThresholdCell(row, rec.type == kTypeOctets ? rec.octet_threshold : rec.packet_threshold);
  filling_ = false;
}

void CRateWnd::OnCellEdited(int row, int col) {
  const StatisticsKind kind = KindOfRow(row);
  if (col == kColThreshold) {
    StoreThreshold(row);
    const HistoryRecord& rec = Record(kind);
    filling_ = true;
    SetThresholdCell(row, rec.type == kTypeOctets ? rec.octet_threshold : rec.packet_threshold);
    filling_ = false;
  } else if (col == kColInterval) {
    const uint32_t iv = ClampInterval(gridModel()->cellValue(row, kColInterval).toLongLong());
    Record(kind).interval = iv;
    filling_ = true;
    gridModel()->setCell(row, kColInterval, qint64(iv));  // 5 typed shows 10
    filling_ = false;
  } else {
    return;
  }
  NotifyHistoryWindow(kind);
}

void CRateWnd::OnLaunch(int row) {
  const StatisticsKind kind = KindOfRow(row);
  StoreThreshold(row);
  Record(kind).interval = ClampInterval(gridModel()->cellValue(row, kColInterval).toLongLong());
  Launch(kind);
}

// ---------------------------------------------------------------- CDistWnd

CDistWnd::CDistWnd(const StatSource& source, QWidget* parent) : CBarWnd(source, parent) {
  setObjectName(QStringLiteral("CDistWnd"));
  gridModel()->setHeaders({S(64068), S(62795), S(62796)});
  Fill();
}

void CDistWnd::Fill() {
  filling_ = true;
  gridModel()->setRowCount(7);
  for (int r = 0; r < 7; ++r) {
    const StatisticsKind kind = KindOfRow(r);
    const HistoryRecord& rec = Record(kind);
    SetButtonCell(r, 62704u + static_cast<unsigned>(kind), kind >= 4 ? DistButtonName() : RateButtonName());
    // Packet size distributions have no choice.
    SetTypeCell(r, kColType, kind == 3 || kind == 6 ? kTypePacketsOnly : rec.type);
    SetIntervalCell(r, kColInterval, rec.interval);
  }
  filling_ = false;
  fitColumns();
}

void CDistWnd::OnSelectChange(int row, int col, int choice) {
  if (col != kColType) return;
  HistoryRecord& rec = Record(KindOfRow(row));
  if (rec.type == kTypePackets || rec.type == kTypeOctets) rec.type = choice == 1 ? kTypeOctets : kTypePackets;
}

void CDistWnd::OnCellEdited(int row, int col) {
  if (col != kColInterval) return;
  const StatisticsKind kind = KindOfRow(row);
  const uint32_t iv = ClampInterval(gridModel()->cellValue(row, kColInterval).toLongLong());
  Record(kind).interval = iv;
  filling_ = true;
  gridModel()->setCell(row, kColInterval, qint64(iv));
  filling_ = false;
  NotifyHistoryWindow(kind);
}

void CDistWnd::OnLaunch(int row) {
  const StatisticsKind kind = KindOfRow(row);
  HistoryRecord& rec = Record(kind);
  const QVariant t = gridModel()->cellValue(row, kColType);
  if ((rec.type == kTypePackets || rec.type == kTypeOctets) && t.typeId() != QMetaType::QString)
    rec.type = t.toInt() == 1 ? kTypeOctets : kTypePackets;
  rec.interval = ClampInterval(gridModel()->cellValue(row, kColInterval).toLongLong());
  Launch(kind);
}

}  // namespace nv
