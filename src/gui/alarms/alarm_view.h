// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Alarm Log's grid view: one row per alarm, oldest first, in three
// columns (Severity as a bell picture, Time Stamp, Description). The view
// loads event.log when it starts, takes each new alarm by "DataChange",
// and when it is destroyed its rows replace the file.
//
// "DataChange": wParam k (1-based) is the record just appended to the file,
// read from there. An alarm that could not be written comes with wParam 0
// and lParam pointing to its AlarmRecord (valid for the call only).
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

#include "alarms/alarm_record.h"
#include "gui/app/window_doc.h"
#include "gui/widgets/grid_view.h"

class QMenu;

namespace nv {

class AlarmLog;

// Commands of the view's context menu.
namespace alarmcmd {
constexpr int kShowAll = 33001;
constexpr int kClearCurrent = 33010;
constexpr int kClearSelected = 33011;
constexpr int kClearAll = 33012;
}  // namespace alarmcmd

class CAlarmView : public CGridView, public CWindowView {
  Q_OBJECT
 public:
  enum Column { kSeverity = 0, kTimeStamp, kDescription, kColumns };

  explicit CAlarmView(QWidget* parent = nullptr);
  // The view is destroyed: its rows replace event.log.
  ~CAlarmView() override;

  // The alarm log the view shows and rewrites. Default: the main window's
  // (the one AddAlarm writes), else one of its own on the home's event.log.
  // `owner`, when given, is watched: once it is gone the log is not used.
  void SetLog(AlarmLog* log, QObject* owner = nullptr);
  AlarmLog* Log();

  // Initial update: columns at their places (key Alarm), every record of
  // the file, then the alarms kept for want of a writable file.
  void OnInitialUpdate() override;
  // "DataChange" (see above).
  void OnDataChange(uint32_t k, const AlarmRecord* unwritten);
  // Context menu commands (33001, 33010-33012).
  bool OnCommand(int id);
  QMenu* BuildContextMenu(QWidget* parent);

  // The rows as the close writes them.
  std::vector<AlarmRecord> Records() const;
  // Writes the rows to the file now; later calls (and the close) do nothing.
  bool SaveLog();
  bool SizeWarningGiven() const { return warned_; }
  // The text of a cell by field, whatever order the columns show.
  QString Text(int row, Column c) const { return model()->cellText(row, c); }

 protected:
  bool event(QEvent* e) override;
  void OnContextMenu(const GridHit& hit, const QPoint& globalPos) override;
  void OnColumnsMoved(const std::vector<int>& positions) override;

 private:
  void FillRow(int row, const AlarmRecord& r);
  void Fit();

  AlarmLog* log_ = nullptr;
  QPointer<QObject> log_owner_;
  bool owner_watched_ = false;
  std::unique_ptr<AlarmLog> own_log_;
  bool warned_ = false;  // the size warning, once per window
  bool saved_ = false;
};

}  // namespace nv
