// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/alarm_rules.h"

#include "base/clock.h"
#include "base/strings.h"

namespace nv {

DataChangeActions DataChangeRule(uint32_t rows, bool warned) {
  DataChangeActions a;
  if (rows <= kAlarmFitRows) {
    a.fit = true;
    return a;
  }
  if (rows > kAlarmWarnRows && !warned) {
    a.warn = true;  // and nothing more for this row
    return a;
  }
  if (rows > kAlarmMaxRows) a.age_out = rows - kAlarmMaxRows;
  return a;
}

bool AddAlarmWarns(bool auto_alarm, uint32_t file_count) { return !auto_alarm && file_count > kAlarmMaxRows; }

uint32_t FrameFitRows(uint32_t n) {
  if (n == 0) return 0;
  return n <= 5 ? 5 : n;
}

uint8_t ShownSeverity(uint8_t severity) { return severity >= 1 && severity <= 5 ? severity : 5; }

int BellBitmap(uint8_t severity) { return kFirstBellBitmap - 1 + ShownSeverity(severity); }

std::string SeverityCellText(uint8_t severity) { return Format("#BMP(%d)", BellBitmap(severity)); }

uint8_t SeverityFromCellText(std::string_view text) {
  for (uint8_t level = 1; level <= 5; ++level)
    if (text == SeverityCellText(level)) return level;
  return 5;
}

Rgb SeverityTextColour(uint8_t severity) {
  switch (severity) {
    case 1:
    case 2:
      return {64, 0, 0};
    case 3:
      return {64, 64, 0};
    case 4:
      return {0, 0, 64};
    default:
      return {0, 64, 0};
  }
}

std::string TimeStampText(int32_t time_stamp, bool minute_only) {
  return FormatTime(time_stamp, minute_only ? "%m/%d/%y %I:%M %p" : "%m/%d/%y %I:%M:%S %p");
}

uint8_t MinuteOnlyFromText(std::string_view text) { return text.find(':') == text.rfind(':') ? 1 : 0; }

AlarmRecord RecordFromRow(std::string_view severity_cell, int32_t time_stamp, std::string_view time_text,
                          std::string_view description) {
  return MakeAlarmRecord(SeverityFromCellText(severity_cell), time_stamp, description,
                         MinuteOnlyFromText(time_text) == 1);
}

}  // namespace nv
