// SPDX-License-Identifier: GPL-3.0-or-later
// Traffic records: with [Records] Enabled (Preferences, History page) the
// log the main window merges is also cut into periods, written to
// history.db in the home by the history writer's thread.
#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <cstring>

#include "accounting/lookup_tables.h"
#include "alarms/alarm_record.h"
#include "gui/app/capture_ticks.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "history/history_recorder.h"
#include "history/store_location.h"

namespace nv {

namespace {
std::string ComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
  return buf;
}
}  // namespace

void CMainFrame::ApplyRecords() {
  StopRecords();
  if (!app_.settings.RecordsEnabled || !app_.Traffic()) return;
  auto recorder = std::make_unique<history::HistoryRecorder>();
  // The writer's messages (a full disk, the return to normal) reach the
  // status bar from the writer's thread.
  QPointer<CMainFrame> self(this);
  auto tell = [self](const std::string& message) {
    QMetaObject::invokeMethod(
        self,
        [self, message] {
          if (!self) return;
          self->app_.status_flag = true;
          self->app_.status_text = QString::fromStdString(message);
          self->RefreshIdlePrompt();
        },
        Qt::QueuedConnection);
  };
  std::string why;
  if (!recorder->Start(history::DefaultStoreLocation(app_.home()), app_.settings, ComputerName(), tell, &why)) {
    tell(why);
    return;
  }
  recorder->UseStatisticsTicks(CaptureTicksActive() && app_.Driver().BoundToFile());
  records_ = std::move(recorder);
}

void CMainFrame::StopRecords() {
  if (!records_) return;
  tagStat stat{};
  app_.Driver().GetStatistics(&stat);
  records_->Stop(app_.Traffic(), stat);
  records_.reset();
}

void CMainFrame::RecordAlarm(const AlarmRecord& a) {
  if (!records_) return;
  history::AlarmRow row;
  row.time = a.TimeStamp;
  row.severity = a.Severity;
  row.text.assign(a.Description, strnlen(a.Description, sizeof a.Description));
  records_->AddAlarm(row);
}

}  // namespace nv
