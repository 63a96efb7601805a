// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Week timer profiles (weektime.ini): named on/off marks for the 168 hours
// of a week, referred to by blocking rules through an ID that is never
// given twice.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

#pragma pack(push, 1)
// Byte 24 * day + hour; day 0 is Sunday. 1 = the hour belongs to the schedule.
struct WeekSchedule {
  uint8_t marks[168];
};
#pragma pack(pop)
static_assert(sizeof(WeekSchedule) == 168);

inline int WeekHourIndex(int day, int hour) { return 24 * day + hour; }

struct WeekTimerProfile {
  std::string name;
  uint32_t id = 0;
  WeekSchedule schedule{};
};

class WeekTimerList {
 public:
  static constexpr int kMaxProfiles = 40;

  // Writes the four built-in profiles when the file has no Count (or 0).
  // Runs at every start-up and when the dialog finds no Next.
  static void PrepareFile(const std::string& path);

  // Opening: Next read first (0 prepares the file), then Count profiles.
  void Load(const std::string& path);
  // Rewrites the file completely: Count, Next, then every profile.
  bool Save(const std::string& path) const;

  enum class Result { kOk, kLimit, kNotDeletable };
  // Appends "New<Next>" with ID Next and a copy of `copy_from`'s schedule.
  Result New(int copy_from, int* new_index);
  // Profile 0 cannot be deleted; later profiles move down. *selected follows.
  Result Delete(int index, int* selected);
  void CheckAll(int index);
  void ClearAll(int index);
  // An index not below the count (or negative) selects profile 0.
  int ClampIndex(int index) const;
  // OK in row mode: the profile prepared at opening (the last one) is kept
  // only when it is the selected one.
  void FinishRowMode(int selected);

  const WeekTimerProfile* FindById(uint32_t id) const;
  int IndexOfId(uint32_t id) const;

  std::vector<WeekTimerProfile> profiles;
  uint32_t next = 0;
};

// Does the schedule cover the local time t?
bool ScheduleCovers(const WeekSchedule& s, int64_t t);

}  // namespace nv
