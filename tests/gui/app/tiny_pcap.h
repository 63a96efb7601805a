// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A capture of three Ethernet/IPv4/UDP frames, a tenth of a second apart.
#include <cstdint>
#include <fstream>
#include <string>

namespace nv::testing {

inline void WriteTinyPcap(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(1);  // Ethernet
  const unsigned char frame[60] = {
      0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x03, 0x08, 0x00,                      // MACs, IPv4
      0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 192, 168, 1, 3, 192, 168, 1, 2,        // IPv4 header
      0x30, 0x39, 0x00, 0x35, 0, 26, 0, 0};                                             // UDP to port 53
  for (uint32_t i = 0; i < 3; ++i) {
    u32(1700000000);
    u32(i * 100000);
    u32(sizeof frame);
    u32(sizeof frame);
    out.write(reinterpret_cast<const char*>(frame), sizeof frame);
  }
}

}  // namespace nv::testing
