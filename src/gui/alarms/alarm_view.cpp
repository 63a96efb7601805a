// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/alarms/alarm_view.h"

#include "gui/widgets/date_text.h"

#include <QMenu>
#include <algorithm>
#include <cstring>

#include "alarms/alarm_record.h"
#include "alarms/alarm_rules.h"
#include "alarms/event_log.h"
#include "base/home.h"
#include "base/strings.h"
#include "gui/alarms/alarm_center.h"
#include "gui/alarms/alarm_frame.h"
#include "gui/app/commands.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/widgets/message_box.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

GridCellStyle TextStyle(uint8_t severity) {
  const Rgb c = SeverityTextColour(severity);
  GridCellStyle s;
  s.foreground = QColor(c.r, c.g, c.b);
  return s;
}

}  // namespace

CAlarmView::CAlarmView(QWidget* parent) : CGridView(parent), CWindowView(this) {
  setObjectName(QStringLiteral("AlarmView"));
  model()->setHeaders({S(62786), S(62787), S(62788)});
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A bell is drawn in the middle of its cell.
  GridCellStyle bell;
  bell.hAlign = Qt::AlignHCenter;
  model()->setColumnStyle(kSeverity, bell);
}

CAlarmView::~CAlarmView() { SaveLog(); }

void CAlarmView::SetLog(AlarmLog* log, QObject* owner) {
  log_ = log;
  log_owner_ = owner;
  owner_watched_ = owner != nullptr;
}

AlarmLog* CAlarmView::Log() {
  if (log_) {
    // A log whose owner has gone (the main window at the very end) is not used.
    if (owner_watched_ && !log_owner_) return nullptr;
    return log_;
  }
  if (CNetvaneApp* app = CNetvaneApp::Get()) {
    if (AlarmCenter* c = MainAlarmCenter(*app)) {
      SetLog(&c->log(), c);
      return log_;
    }
  }
  if (!own_log_) own_log_ = std::make_unique<AlarmLog>(HomeFile(kEventLogName));
  SetLog(own_log_.get());
  return log_;
}

void CAlarmView::FillRow(int row, const AlarmRecord& r) {
  const uint8_t level = ShownSeverity(r.Severity);
  model()->setRow(row, {QString::fromStdString(SeverityCellText(r.Severity)),
                        QString::fromStdString(TimeStampText(r.TimeStamp, r.MinuteOnly != 0)),
                        QString::fromStdString(DescriptionDisplayText(r))});
  model()->setCellData(row, kTimeStamp, qint64(r.TimeStamp));
  model()->setStampColumn(kTimeStamp, static_cast<int>(r.MinuteOnly ? StampKind::kDateTimeMinutes : StampKind::kDateTimeSeconds));
  // The text's own bytes go back to the file at close: an 8-bit text of an
  // older log is decoded for the cell only.
  model()->setCellData(row, kDescription, QByteArray(r.Description, sizeof r.Description));
  // Outside 1 to 5 the row reads as level 5 everywhere: bell and colour.
  const GridCellStyle text = TextStyle(level);
  model()->setCellStyle(row, kTimeStamp, text);
  model()->setCellStyle(row, kDescription, text);
}

void CAlarmView::Fit() {
  fitColumns();
  fitRows();
}

void CAlarmView::OnInitialUpdate() {
  restoreColOrder("Alarm");
  AlarmLog* log = Log();
  EventLogContents file;
  if (log) file = ReadEventLog(log->path());
  // A file shorter than its count shows the records it holds.
  std::vector<AlarmRecord> rows = std::move(file.records);
  if (log) rows.insert(rows.end(), log->kept().begin(), log->kept().end());
  model()->setRowCount(static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) FillRow(static_cast<int>(i), rows[i]);
  Fit();
  if (!rows.empty()) {
    scrollTo(model()->index(static_cast<int>(rows.size()) - 1, 0));
    if (auto* frame = qobject_cast<CAlarmFrame*>(GetDocument() ? GetDocument()->Frame() : nullptr)) frame->FitToGrid();
  }
}

void CAlarmView::OnDataChange(uint32_t k, const AlarmRecord* unwritten) {
  const int r = model()->rowCount();  // the new row, 0-based
  model()->setRowCount(r + 1);
  std::optional<AlarmRecord> rec;
  if (unwritten) {
    rec = *unwritten;
  } else if (AlarmLog* log = Log(); log && k > 0) {
    rec = ReadEventLogRecord(log->path(), k);
  }
  if (!rec) {
    model()->setRowCount(r);
    return;
  }
  FillRow(r, *rec);
  scrollTo(model()->index(r, 0));
  const DataChangeActions a = DataChangeRule(static_cast<uint32_t>(r + 1), warned_);
  if (a.fit) Fit();
  if (a.warn) {
    warned_ = true;
    ShowMessageId(this, 64088, MsgIcon::kExclamation);
    return;
  }
  if (a.age_out) model()->removeDataRows(0, static_cast<int>(a.age_out));
}

std::vector<AlarmRecord> CAlarmView::Records() const {
  std::vector<AlarmRecord> out;
  out.reserve(static_cast<size_t>(model()->rowCount()));
  for (int r = 0; r < model()->rowCount(); ++r) {
    const std::string time = Text(r, kTimeStamp).toStdString();
    AlarmRecord rec = RecordFromRow(Text(r, kSeverity).toStdString(),
                                    static_cast<int32_t>(model()->cellData(r, kTimeStamp).toLongLong()), time,
                                    Text(r, kDescription).toStdString());
    const QVariant bytes = model()->cellData(r, kDescription);
    if (bytes.typeId() == QMetaType::QByteArray && bytes.toByteArray().size() == sizeof rec.Description)
      std::memcpy(rec.Description, bytes.toByteArray().constData(), sizeof rec.Description);
    out.push_back(rec);
  }
  return out;
}

bool CAlarmView::SaveLog() {
  if (saved_) return false;
  saved_ = true;
  AlarmLog* log = Log();
  // Through a temporary file and a rename: a failed write leaves the old file.
  return log && log->Rewrite(Records());
}

QMenu* CAlarmView::BuildContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  auto add = [this](QMenu* m, unsigned text, int id) {
    QAction* a = m->addAction(S(text));
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    return a;
  };
  QMenu* clear = menu->addMenu(S(64060));
  add(clear, 64061, alarmcmd::kClearCurrent);
  add(clear, 64062, alarmcmd::kClearSelected);
  add(clear, 64063, alarmcmd::kClearAll);
  menu->addSeparator();
  add(menu, 64053, alarmcmd::kShowAll);
  return menu;
}

void CAlarmView::OnContextMenu(const GridHit&, const QPoint& globalPos) {
  QMenu* menu = BuildContextMenu(this);
  menu->exec(globalPos);
  delete menu;
}

bool CAlarmView::OnCommand(int id) {
  switch (id) {
    case alarmcmd::kClearCurrent: clearCurrentRow(); return true;
    case alarmcmd::kClearSelected: clearSelectedRows(); return true;
    case alarmcmd::kClearAll: model()->clearRows(); return true;
    case alarmcmd::kShowAll: showAll(); return true;
    default: return false;
  }
}

void CAlarmView::OnColumnsMoved(const std::vector<int>&) {
  // The three places at once (when SaveSettings is on).
  storeColOrder("Alarm");
}

bool CAlarmView::event(QEvent* e) {
  if (RegisteredEvent* m = AsMsg(e, Msg::DataChange)) {
    OnDataChange(static_cast<uint32_t>(m->wParam()), reinterpret_cast<const AlarmRecord*>(m->lParam()));
    return true;
  }
  if (CommandEvent* c = AsCommand(e)) {
    if (OnCommand(c->id()) || doCommand(c->id())) c->accept();
    return true;
  }
  if (CommandUiEvent* u = AsCommandUi(e)) {
    bool enabled = true, checked = false;
    if (commandState(u->id(), &enabled, &checked)) {
      u->Enable(enabled);
      if (checked) u->SetCheck(true);
    }
    return true;
  }
  return CGridView::event(e);
}

}  // namespace nv
