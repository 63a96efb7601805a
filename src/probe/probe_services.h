// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The services the probe runs beside its capture, one line each in
// probe_services.cpp.
#include <memory>
#include <string>
#include <vector>

#include "probe/probe_service.h"

namespace nv {

struct ProbeServiceLine {
  const char* name;  // for messages: "delivery", "metrics", ...
  // The service for this configuration, or null when the configuration asks
  // for none of it (no key of its section set). A configuration it cannot
  // work with gives null with *why: at start the probe refuses to run, on
  // SIGHUP it says so and goes on without it.
  std::unique_ptr<ProbeService> (*make)(const ProbeConfig& config, std::string* why);
};

const std::vector<ProbeServiceLine>& ProbeServiceTable();

}  // namespace nv
