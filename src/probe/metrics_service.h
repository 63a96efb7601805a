// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The probe's metrics ([Metrics] Address=, TopHosts=): its figures each
// second as a page the metrics server hands to scrapers.
#include <memory>
#include <string>

#include "probe/probe_service.h"

namespace nv {

// Null without [Metrics] Address; null with *why when it cannot be used.
std::unique_ptr<ProbeService> MakeMetricsService(const ProbeConfig& config, std::string* why);

}  // namespace nv
