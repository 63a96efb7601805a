// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One alarm: the same 140 bytes in memory, in event.log and in the alarm
// window's message traffic.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

#pragma pack(push, 1)
struct AlarmRecord {
  uint8_t Severity;       // 1 to 5
  uint8_t reserved1[3];   // always 0
  int32_t TimeStamp;      // seconds since 1970 UTC (plus ClockOffset)
  char Description[128];  // NUL-terminated, at most 127 characters
  uint8_t MinuteOnly;     // 1: shown without seconds
  uint8_t reserved2[3];   // always 0
};
#pragma pack(pop)
static_assert(sizeof(AlarmRecord) == 140);
static_assert(offsetof(AlarmRecord, TimeStamp) == 4 && offsetof(AlarmRecord, Description) == 8);
static_assert(offsetof(AlarmRecord, MinuteOnly) == 136);

// Severity levels by their use.
constexpr uint8_t kSeverityFailedPassword = 2;
constexpr uint8_t kSeverityThreshold = 4;
constexpr uint8_t kSeverityClearText = 5;  // also duplicate IP addresses

// Every record is built here: all 140 bytes zero first, then the fields;
// the text is cut to 127 bytes without splitting a UTF-8 character.
AlarmRecord MakeAlarmRecord(uint8_t severity, int32_t time_stamp, std::string_view text, bool minute_only);

// The Description's bytes: up to its NUL, or all 128 when it has none.
std::string DescriptionText(const AlarmRecord& r);
// The same as UTF-8 to show: an older log's 8-bit text is decoded here
// only, never in the file (see DisplayUtf8).
std::string DescriptionDisplayText(const AlarmRecord& r);

}  // namespace nv
