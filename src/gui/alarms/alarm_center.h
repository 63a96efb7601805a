// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// AddAlarm and the alarm sources' way in, on the user-interface thread.
// The main window holds one AlarmLog (the file side of AddAlarm) for the
// whole run, as a child object; the Alarm Log window is told of every
// alarm, and with AutoAlarm on it is brought up at the first one.
//
// RegisterAlarmLog() joins all of this to the program: the window kind of
// the Alarm Log, AddAlarm (core/app_extensions.h), the password records of
// the alarm poll (timer 6 and Refresh) and the duplicate-address report
// (handed over from the refresh threads by the main window).
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "alarms/alarm_record.h"
#include "refdb/rdm_records.h"

namespace nv {

class AlarmLog;
class CAlarmView;
class CNetvaneApp;

// The main window's alarm log; made on first use. Null without a main window.
class AlarmCenter : public QObject {
  Q_OBJECT
 public:
  AlarmCenter(const std::string& path, QObject* parent);
  // Alarms that could not be written are tried once more at the end.
  ~AlarmCenter() override;
  AlarmLog& log() { return *log_; }

 private:
  std::unique_ptr<AlarmLog> log_;
};
AlarmCenter* MainAlarmCenter(CNetvaneApp& app);

// The view of the open Alarm Log window, or null.
CAlarmView* OpenAlarmView(CNetvaneApp& app);

// AddAlarm: the record into event.log, then to the Alarm Log window
// (activated or created with AutoAlarm on); messages 64088, 64126 and the
// write failure's as the cases need.
void AddAlarmToLog(CNetvaneApp& app, const AlarmRecord& record);

// A batch of the alarm poll buffer (count, then PasswordRecords): one
// alarm per record, all with one time, then one beep.
void TakePasswordRecords(CNetvaneApp& app, const uint8_t* buffer, size_t size);
// The duplicate-address report: one alarm and one beep.
// A batch of the neighbor poll buffer: one duplicate-address alarm (and
// beep) per record.
void TakeNeighborRecords(CNetvaneApp& app, const uint8_t* buffer, size_t size);
void TakeDuplicateAddress(CNetvaneApp& app, const uint8_t mac[6], uint32_t ip, const std::string& name,
                          const Host& holder);

// The system's default sound; tests replace it (an empty function restores it).
void SetAlarmBeeper(std::function<void()> beep);
void AlarmBeep();

// Registers the Alarm Log window kind, AddAlarm and the two sinks.
void RegisterAlarmLog();

}  // namespace nv
