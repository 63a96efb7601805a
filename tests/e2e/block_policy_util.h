#pragma once
// The blocking policy files as the program writes them, for the tests that
// block on the wire: profile 1 blocks TCP/UDP to one address and port on
// week timer 0, whose marks `marks` sets; settings.ini makes profile 1 the
// active one.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/ini_store.h"
#include "blocking/block_policy.h"
#include "blocking/week_timer.h"

namespace nv::netns {

inline void WriteBlockPolicy(const std::string& home, const char* server_ip, uint16_t port,
                             const std::function<void(nv::WeekSchedule&)>& marks) {
  auto file = [&](const char* n) { return home + "/" + n; };
  nv::WeekTimerList timers;
  timers.Load(file("weektime.ini"));  // the built-ins first
  marks(timers.profiles[0].schedule);
  ASSERT_TRUE(timers.Save(file("weektime.ini")));
  nv::BlockProfileList profiles;
  profiles.Load(file("block.ini"));
  nv::BlockRule& r = profiles.profiles[1].rules.rules[0];
  inet_pton(AF_INET, server_ip, r.address);
  r.Port = port;
  r.direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
  r.ScheduleId = timers.profiles[0].id;
  ASSERT_TRUE(profiles.Save(file("block.ini")));
  nv::IniFile settings(file("settings.ini"));
  settings.Load();
  settings.SetInt("Block", "CurSel", 1);
  settings.Set("Block", "Name", "Default");
  ASSERT_TRUE(settings.Save());
}

}  // namespace nv::netns
