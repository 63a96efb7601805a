// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small traffic for the history tests: log entries between two IPv4 hosts
// of 10.0.0.0/24, merged as the program merges them.
#include <cstdint>
#include <cstring>

#include "capture/capture_records.h"

namespace nv::history::testing {

inline LogEntry Frame(uint8_t dst, uint8_t src, uint32_t length, uint16_t dst_port = 0, uint16_t src_port = 0,
                      uint16_t segment = 0) {
  LogEntry e{};
  e.length = length;
  e.family = kFamilyIPv4;
  e.dst_ip[0] = 10, e.dst_ip[3] = dst;
  e.src_ip[0] = 10, e.src_ip[3] = src;
  e.dst_mac[0] = 0x02, e.dst_mac[5] = dst;
  e.src_mac[0] = 0x02, e.src_mac[5] = src;
  e.dst_port = dst_port;
  e.src_port = src_port;
  e.flags = static_cast<uint16_t>(kPtIP | (dst_port ? kPtUDP : 0));
  e.segment = segment;
  return e;
}

}  // namespace nv::history::testing
