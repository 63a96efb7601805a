// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cell texts of the table views that are not plain numbers.
#include <cstdint>
#include <string>

namespace nv {

// The activity count shown in minutes: count / 300 with two decimals.
std::string ActivityText(uint64_t activity);

// The set bits 1 to 14 of PacketTypeFlags by name, comma-separated ("TCP,HTTP");
// "N/A" when none of them is set, and always in the MAC layer.
std::string PacketTypeText(uint16_t flags, bool ip_layer);

// A first or last time stamp in local time: "%m/%d %I:%M:%S %p".
std::string TimeStampText(int32_t t);

}  // namespace nv
