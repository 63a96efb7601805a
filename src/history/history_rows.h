// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rows derived from rows: a period's hosts from its Matrix records, as the
// Host window counts them at the IP layer, one row per segment.
#include <cstdint>
#include <vector>

#include "history/history_store.h"

namespace nv::history {

// Each record counts in at its destination and out at its source; a
// broadcast destination is 255.255.255.255 and broadcasts and multicasts
// sent are counted at the source. Records the Host window leaves out at the
// IP layer (no IP pair, a zero MAC) give no host. Sorted by key.
std::vector<HostRow> HostsOfMatrix(const std::vector<MatrixRow>& matrix, uint8_t medium);

}  // namespace nv::history
