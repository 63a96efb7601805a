// SPDX-License-Identifier: GPL-3.0-or-later
#include "blocking/block_match.h"

#include <sys/stat.h>

#include <cstring>

#include "base/ini_store.h"

namespace nv {

int MatchBlockRules(const BlockRuleSet& rules, const WeekTimerList& timers, const ConnectionAttempt& a,
                    const BlockAddress6Set* address6) {
  static const uint8_t kAny[4] = {0, 0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    const BlockRule& r = rules.rules[i];
    auto dir = static_cast<BlockDirection>(r.direction);
    if (dir != BlockDirection::kToAddress && dir != BlockDirection::kBoth && dir != BlockDirection::kFromAddress)
      continue;  // an empty row (or a direction we don't know) blocks nothing
    // The rule's address and its family: an IPv4 rule never matches an
    // IPv6 attempt (nor the other way round), a rule with none matches both.
    const uint8_t* addr = r.address;
    size_t len = 4;
    uint8_t family = kIpFamilyV4;
    if (address6 && address6->Names(i)) {
      addr = address6->address[i];
      len = 16;
      family = kIpFamilyV6;
    }
    bool addr_ok = family == kIpFamilyV4 && std::memcmp(addr, kAny, 4) == 0;
    if (!addr_ok && a.family == family) {
      if (dir != BlockDirection::kFromAddress) addr_ok = std::memcmp(addr, a.server_ip, len) == 0;
      if (!addr_ok && dir != BlockDirection::kToAddress) addr_ok = std::memcmp(addr, a.client_ip, len) == 0;
    }
    if (!addr_ok) continue;
    if (r.Port != 0 && r.Port != a.server_port) continue;
    const WeekTimerProfile* p = timers.FindById(r.ScheduleId);
    if (!p && !timers.profiles.empty()) p = &timers.profiles[0];
    if (!p || !ScheduleCovers(p->schedule, a.time)) continue;
    return i;
  }
  return -1;
}

namespace {
int64_t MTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
}  // namespace

void ActivePolicy::Refresh() {
  const std::string settings = home_ + "/settings.ini", block = home_ + "/block.ini",
                    week = home_ + "/weektime.ini";
  const int64_t now[3] = {MTime(settings), MTime(block), MTime(week)};
  if (std::memcmp(now, stamps_, sizeof now) == 0) return;
  std::memcpy(stamps_, now, sizeof now);
  uint32_t cursel = ProfileGetInt(settings, "Block", "CurSel", 0);
  active_ = cursel != 0 && LoadActiveRules(block, cursel, &rules_, &address6_);
  if (!active_) {
    std::memset(&rules_, 0, sizeof rules_);
    std::memset(&address6_, 0, sizeof address6_);
  }
  any6_ = false;
  for (int r = 0; r < 64 && !any6_; ++r) any6_ = address6_.Names(r);
  // Read only: the driver never writes the program's files.
  timers_.profiles.clear();
  IniFile ini(week);
  ini.Load();
  uint32_t count = ini.GetInt("General", "Count", 0);
  if (count > WeekTimerList::kMaxProfiles) count = WeekTimerList::kMaxProfiles;
  for (uint32_t i = 0; i < count; ++i) {
    std::string sec = "WeekTime" + std::to_string(i);
    WeekTimerProfile p;
    p.id = ini.GetInt(sec, "ID", i);
    if (!ini.GetStruct(sec, "Content", &p.schedule, sizeof p.schedule)) std::memset(&p.schedule, 0, sizeof p.schedule);
    timers_.profiles.push_back(p);
  }
}

int ActivePolicy::Match(const ConnectionAttempt& a) const {
  if (!active_) return -1;
  return MatchBlockRules(rules_, timers_, a, any6_ ? &address6_ : nullptr);
}

}  // namespace nv
