// SPDX-License-Identifier: GPL-3.0-or-later
#include "blocking/week_timer.h"

#include <ctime>
#include <cstring>

#include "base/ini_store.h"
#include "base/strings.h"

namespace nv {
namespace {

WeekTimerProfile BuiltIn(unsigned name_id, uint32_t id, int first_day, int last_day, int first_hour,
                         int last_hour) {
  WeekTimerProfile p;
  p.name = Str(name_id);
  p.id = id;
  std::memset(p.schedule.marks, 0, sizeof p.schedule.marks);
  for (int d = first_day; d <= last_day; ++d)
    for (int h = first_hour; h <= last_hour; ++h) p.schedule.marks[WeekHourIndex(d, h)] = 1;
  return p;
}

std::vector<WeekTimerProfile> BuiltIns() {
  std::vector<WeekTimerProfile> v;
  v.push_back(BuiltIn(64045, 0, 0, 6, 0, 23));  // Always
  v.push_back(BuiltIn(64046, 1, 1, 5, 0, 23));  // Weekdays
  v.push_back(BuiltIn(64047, 2, 1, 5, 9, 17));  // Weekdays 9AM-5PM: the rows 9 AM to 5 PM
  WeekTimerProfile weekends = BuiltIn(64048, 3, 0, 0, 0, 23);
  for (int h = 0; h < 24; ++h) weekends.schedule.marks[WeekHourIndex(6, h)] = 1;
  v.push_back(weekends);
  return v;
}

void WriteProfiles(IniFile& ini, const std::vector<WeekTimerProfile>& list, uint32_t next) {
  ini.SetInt("General", "Count", static_cast<uint32_t>(list.size()));
  ini.SetInt("General", "Next", next);
  for (size_t i = 0; i < list.size(); ++i) {
    std::string sec = "WeekTime" + std::to_string(i);
    ini.Set(sec, "Name", list[i].name);
    ini.SetInt(sec, "ID", list[i].id);
    ini.SetStruct(sec, "Content", &list[i].schedule, sizeof(WeekSchedule));
  }
}

}  // namespace

void WeekTimerList::PrepareFile(const std::string& path) {
  IniFile ini(path);
  ini.Load();
  if (ini.GetInt("General", "Count", 0) != 0) return;
  auto list = BuiltIns();
  WriteProfiles(ini, list, 4);
  ini.Save();
}

void WeekTimerList::Load(const std::string& path) {
  profiles.clear();
  IniFile ini(path);
  ini.Load();
  next = ini.GetInt("General", "Next", 0);
  if (next == 0) {
    PrepareFile(path);
    ini.Load();
    next = ini.GetInt("General", "Next", 0);
  }
  uint32_t count = ini.GetInt("General", "Count", 0);
  if (count > kMaxProfiles) count = kMaxProfiles;
  for (uint32_t i = 0; i < count; ++i) {
    std::string sec = "WeekTime" + std::to_string(i);
    WeekTimerProfile p;
    p.name = ini.GetString(sec, "Name", "", 128);
    p.id = ini.GetInt(sec, "ID", i);
    if (!ini.GetStruct(sec, "Content", &p.schedule, sizeof p.schedule))
      std::memset(p.schedule.marks, 0, sizeof p.schedule.marks);
    profiles.push_back(std::move(p));
  }
  if (next == 0) next = static_cast<uint32_t>(profiles.size());
  // IDs are unique: a damaged file must not make New hand out a used ID.
  for (const auto& p : profiles)
    if (p.id >= next) next = p.id + 1;
}

bool WeekTimerList::Save(const std::string& path) const {
  IniFile ini(path);
  // The whole file is rewritten, so stale sections of deleted profiles go.
  WriteProfiles(ini, profiles, next);
  return ini.Save();
}

WeekTimerList::Result WeekTimerList::New(int copy_from, int* new_index) {
  if (static_cast<int>(profiles.size()) >= kMaxProfiles) return Result::kLimit;
  WeekTimerProfile p;
  p.name = Format(Str(64095).c_str(), static_cast<int>(next));
  p.id = next;
  int from = ClampIndex(copy_from);
  if (!profiles.empty()) p.schedule = profiles[static_cast<size_t>(from)].schedule;
  ++next;
  profiles.push_back(std::move(p));
  if (new_index) *new_index = static_cast<int>(profiles.size()) - 1;
  return Result::kOk;
}

WeekTimerList::Result WeekTimerList::Delete(int index, int* selected) {
  if (index <= 0) return Result::kNotDeletable;
  if (index >= static_cast<int>(profiles.size())) return Result::kOk;
  profiles.erase(profiles.begin() + index);
  if (selected) *selected = index >= static_cast<int>(profiles.size()) ? index - 1 : index;
  return Result::kOk;
}

void WeekTimerList::CheckAll(int index) {
  if (index >= 0 && index < static_cast<int>(profiles.size()))
    std::memset(profiles[static_cast<size_t>(index)].schedule.marks, 1, 168);
}

void WeekTimerList::ClearAll(int index) {
  if (index >= 0 && index < static_cast<int>(profiles.size()))
    std::memset(profiles[static_cast<size_t>(index)].schedule.marks, 0, 168);
}

int WeekTimerList::ClampIndex(int index) const {
  return index < 0 || index >= static_cast<int>(profiles.size()) ? 0 : index;
}

void WeekTimerList::FinishRowMode(int selected) {
  if (!profiles.empty() && selected != static_cast<int>(profiles.size()) - 1) profiles.pop_back();
}

const WeekTimerProfile* WeekTimerList::FindById(uint32_t id) const {
  int i = IndexOfId(id);
  return i < 0 ? nullptr : &profiles[static_cast<size_t>(i)];
}

int WeekTimerList::IndexOfId(uint32_t id) const {
  for (size_t i = 0; i < profiles.size(); ++i)
    if (profiles[i].id == id) return static_cast<int>(i);
  return -1;
}

bool ScheduleCovers(const WeekSchedule& s, int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  if (!localtime_r(&tt, &tmv)) return false;
  return s.marks[WeekHourIndex(tmv.tm_wday, tmv.tm_hour)] != 0;
}

}  // namespace nv
