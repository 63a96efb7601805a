// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's four tabs as rows of text (netvane-report --table console):
// a header row, then one row per item in tab order: tab, label, packets,
// packet share, octets, octet share. The Packet Size tab has no octets, so
// its last two cells are empty. Counts and shares are the console's texts.
#include <string>
#include <vector>

#include "capture/capture_records.h"

namespace nv {

std::vector<std::vector<std::string>> ConsoleReportRows(const tagStat& stat, MediumType medium);

}  // namespace nv
