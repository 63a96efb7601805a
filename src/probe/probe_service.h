// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What runs beside the probe's capture: each part that hands the probe's
// work on (delivery of alarms, metrics, attached desktops, history) is a
// ProbeService, made from the configuration by its line in
// probe_services.cpp. Every call comes from the probe's one capture thread
// and must return quickly: a service that talks to the network hands the
// work to a thread (and a bounded queue) of its own.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "alarms/alarm_record.h"
#include "capture/capture_driver.h"
#include "capture/capture_records.h"

namespace nv {

class TrafficState;

// The parsed configuration: /etc/netvane/probe.conf (or --config FILE) with
// the command line's options over it. Section and key names compare without
// case, as in every ini file of the home.
struct ProbeConfig {
  std::string path;  // the file read; empty when none was
  std::string home;  // [Probe] Home, else /var/lib/netvane-probe
  std::string name;  // [Probe] Name, else the computer's name

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view def = {}) const;
  // A decimal value; a missing or malformed one gives def.
  uint64_t GetUint(std::string_view section, std::string_view key, uint64_t def) const;
  bool GetBool(std::string_view section, std::string_view key, bool def) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // The keys of a section as given (lower-case names), for a service that
  // compares two configurations.
  std::map<std::string, std::string> Section(std::string_view section) const;

  // lower-case "section" -> lower-case "key" -> value
  std::map<std::string, std::map<std::string, std::string>> values;
};

// Once a second of capture time (a replay's clock, or the wall clock of a
// live adapter): what the probe counts, read-only, valid during the call.
struct ProbeSnapshot {
  int32_t stamp = 0;    // the second, as alarms are stamped
  std::string adapter;  // what is bound: interface, flow port or file
  MediumType medium = kMediumEthernet;
  const tagStat* stat = nullptr;          // the console's counters
  const TrafficState* traffic = nullptr;  // the traffic lookups (may be null)
  uint64_t log_drops = 0;                 // traffic-log entries lost on a full log
  uint64_t kernel_drops = 0;              // frames the kernel dropped (live interfaces)
  uint64_t alarms = 0;                    // alarms raised since the probe started
  bool replay_done = false;               // a replayed file has ended
  bool ending = false;                    // the last second before the capture closes (SIGTERM)
};

class ProbeService {  // one part running beside the probe's capture
 public:
  virtual ~ProbeService() = default;
  virtual void OnAlarm(const AlarmRecord& alarm) {}   // every alarm, in order, once (after event.log has it)
  virtual void OnSecond(const ProbeSnapshot& now) {}  // once a second: counters, lookups (read-only), adapter
  // A new binding, before its capture runs: the driver's handle, valid until
  // the next OnBind or Stop (a service may set its tap, SetDriverTap).
  virtual void OnBind(DriverHandle& handle, const std::string& adapter, MediumType medium) {}
  virtual void Reload(const ProbeConfig& config) {}   // SIGHUP
  virtual void Stop() {}                              // SIGTERM: finish in order, bounded time
};

}  // namespace nv
