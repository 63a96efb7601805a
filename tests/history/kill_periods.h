// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The periods of the kill test: period n starts n minutes after a whole
// hour and holds kKillRows Matrix records whose counts say n, so a reader
// tells a whole period from a torn one.
#include <cstdint>

#include "history/history_rows.h"
#include "history/history_store.h"

namespace nv::history::testing {

constexpr int kKillRows = 1500;
constexpr int64_t kKillT0 = 1798761600;

inline HistoryPeriod KillPeriod(int n) {
  HistoryPeriod p;
  p.probe = "kill";
  p.start = kKillT0 + int64_t{n} * 60;
  for (int i = 0; i < kKillRows; ++i) {
    MatrixRow m;
    m.family = 4;
    m.dst_ip[0] = 10, m.dst_ip[2] = static_cast<uint8_t>(i >> 8), m.dst_ip[3] = static_cast<uint8_t>(i);
    m.src_ip[0] = 10, m.src_ip[1] = 1, m.src_ip[3] = static_cast<uint8_t>(n);
    m.dst_mac[0] = 2, m.dst_mac[5] = 1;
    m.src_mac[0] = 2, m.src_mac[5] = 2;
    m.packets = static_cast<uint64_t>(n) + 1;
    m.octets = (static_cast<uint64_t>(n) + 1) * 100;
    m.first = m.last = p.start;
    p.matrix.push_back(m);
  }
  p.hosts = HostsOfMatrix(p.matrix, 0);
  p.console.total_packets = kKillRows * (static_cast<uint64_t>(n) + 1);
  return p;
}

}  // namespace nv::history::testing
