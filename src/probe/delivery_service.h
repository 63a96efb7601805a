// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The probe's alarms to the system log, a webhook and mail ([Delivery]).
#include <memory>
#include <string>

#include "probe/probe_service.h"

namespace nv {

struct DeliveryConfig;

// [Delivery] of the probe's configuration as the delivery reads it.
// Problems (a bad value, an unsafe password file) go to *problems.
DeliveryConfig DeliveryConfigOf(const ProbeConfig& config, std::vector<std::string>* problems);

// Null with *why when the section asks for something unsafe or malformed:
// the probe does not start with alarms going nowhere it was told.
std::unique_ptr<ProbeService> MakeDeliveryService(const ProbeConfig& config, std::string* why);

}  // namespace nv
