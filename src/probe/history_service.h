// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The probe's traffic history ([History] Store=, Period=): a record of the
// lookups and the console every period of capture time, with the period's
// alarms, written by a thread of its own.
#include <memory>
#include <string>

#include "probe/probe_service.h"

namespace nv {

// Null without [History] Store; null with *why when it cannot be used.
std::unique_ptr<ProbeService> MakeHistoryService(const ProbeConfig& config, std::string* why);

}  // namespace nv
