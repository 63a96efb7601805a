// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/alarm_record.h"

#include <cstring>

#include "base/text_util.h"

namespace nv {

AlarmRecord MakeAlarmRecord(uint8_t severity, int32_t time_stamp, std::string_view text, bool minute_only) {
  AlarmRecord r;
  std::memset(&r, 0, sizeof r);
  r.Severity = severity;
  r.TimeStamp = time_stamp;
  std::string cut = CutUtf8(text, sizeof r.Description - 1);
  std::memcpy(r.Description, cut.data(), cut.size());
  r.MinuteOnly = minute_only ? 1 : 0;
  return r;
}

std::string DescriptionText(const AlarmRecord& r) {
  return std::string(r.Description, strnlen(r.Description, sizeof r.Description));
}

std::string DescriptionDisplayText(const AlarmRecord& r) { return DisplayUtf8(DescriptionText(r)); }

}  // namespace nv
