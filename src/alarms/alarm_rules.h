// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarm window's rules that need no window: row limits and ageing, the
// cell texts of a row and how a row turns back into a record at close.
#include <cstdint>
#include <string>
#include <string_view>

#include "alarms/alarm_record.h"

namespace nv {

constexpr uint32_t kAlarmFitRows = 200;    // rows and columns are fitted only up to this many rows
constexpr uint32_t kAlarmWarnRows = 990;   // the size warning comes at the first new row beyond this
constexpr uint32_t kAlarmMaxRows = 1000;   // the newest rows kept once ageing starts
constexpr int kFirstBellBitmap = 163;      // bitmap of level 1; level L is 162 + L

// What the window does after "DataChange" made the grid `rows` long.
struct DataChangeActions {
  bool fit = false;       // fit column widths and row heights
  bool warn = false;      // show message 64088 (and set the window's flag)
  uint32_t age_out = 0;   // delete rows 1 ... age_out
};
DataChangeActions DataChangeRule(uint32_t rows, bool warned);

// AddAlarm with AutoAlarm off shows message 64088 at every alarm while the
// file holds more than 1000 records.
bool AddAlarmWarns(bool auto_alarm, uint32_t file_count);

// Rows the frame is fitted to when the view starts with n rows (0: no fit).
uint32_t FrameFitRows(uint32_t n);

// A level the window can draw: values outside 1 to 5 are shown as level 5.
uint8_t ShownSeverity(uint8_t severity);
int BellBitmap(uint8_t severity);                  // 163 ... 167
std::string SeverityCellText(uint8_t severity);    // "#BMP(165)"
// Back from the cell at close: #BMP(163) ... #BMP(167) give 1 ... 5, any
// other text 5.
uint8_t SeverityFromCellText(std::string_view text);

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
// Colour of the time stamp and description texts; outside 1 to 4, level 5's.
Rgb SeverityTextColour(uint8_t severity);

// "%m/%d/%y %I:%M %p" when minute_only, else "%m/%d/%y %I:%M:%S %p", local time.
std::string TimeStampText(int32_t time_stamp, bool minute_only);
// 1 when the text has at most one ':' (its first and last are the same).
uint8_t MinuteOnlyFromText(std::string_view text);

// The record a row is saved as when the window closes.
AlarmRecord RecordFromRow(std::string_view severity_cell, int32_t time_stamp, std::string_view time_text,
                          std::string_view description);

}  // namespace nv
