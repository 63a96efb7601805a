// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// netvane-probe: the engine without windows, running unattended. It binds
// the adapter its configuration names (an interface through the capture
// helper, a flow port or a capture file), keeps the traffic lookups and the
// console counters, appends every alarm to the home's event.log, learns
// names into the home's address book, and hands alarms and each second's
// figures to its services (probe_services.cpp).
#include <ostream>

#include "probe/probe_config.h"

namespace nv {

constexpr int kProbeOk = 0;
constexpr int kProbeFailed = 1;  // a configuration or adapter it cannot run with
constexpr int kProbeUsage = 2;

// Runs until SIGTERM or SIGINT (or the replayed file's end with ExitAtEnd);
// SIGHUP reads the configuration again. Messages go to `log`.
int RunProbe(const ProbeArgs& args, std::ostream& log);

}  // namespace nv
