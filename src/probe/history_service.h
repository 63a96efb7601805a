// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The probe's traffic history ([History] Store=, Period=): a record of the
// lookups and the console every period of capture time, with the period's
// alarms, written by a thread of its own.
#include <memory>
#include <string>
#include <vector>

#include "probe/probe_service.h"

namespace nv {

// Null without [History] Store; null with *why when it cannot be used.
std::unique_ptr<ProbeService> MakeHistoryService(const ProbeConfig& config, std::string* why);

}  // namespace nv

namespace nv {

// netvane-probe --history-export FROM,TO [--config FILE] [--home DIR]
// [--store sqlite:PATH]: the records of [FROM, TO) (seconds since 1970 UTC,
// or ISO 8601 local time) of the probe's SQLite history, as an SQLite file
// on standard output. Run by ssh for a desktop; nothing is written to the
// store. The exit status: 0, 1 (failed), 2 (usage).
int RunHistoryExport(const std::vector<std::string>& args);

}  // namespace nv
