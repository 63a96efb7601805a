// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers of the reference-database tests.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "refdb/rdm.h"

namespace nvtest {

using Mac = std::array<uint8_t, 6>;

inline Mac MacN(uint32_t n, uint8_t first = 0x00) {
  return Mac{first, 0x1B, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x01};
}
inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return nv::MakeIp(a, b, c, d); }
inline uint32_t IpN(uint32_t n) { return Ip(10, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)); }

inline nv::Host HostRecord(const Mac& mac, uint32_t ip, const std::string& name) {
  nv::Host h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.mac, mac.data(), 6);
  nv::IpToBytes(ip, h.ip);
  std::strncpy(h.name, name.c_str(), sizeof h.name - 1);
  return h;
}

inline Mac MacOf(const nv::Host& h) {
  Mac m;
  std::memcpy(m.data(), h.mac, 6);
  return m;
}

}  // namespace nvtest
