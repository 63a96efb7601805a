// SPDX-License-Identifier: GPL-3.0-or-later
// What the capture helper builds from the head of a captured frame: any
// bytes from the wire, cut anywhere, must give either nothing or well-formed
// answers, never a read outside what was captured.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/blocking/packet_forge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: medium and request; the rest is the frame as kept (at most 128 bytes).
  nv::MediumType medium = (data[0] & 1) ? nv::kMediumTokenRing : nv::kMediumEthernet;
  bool reset = data[0] & 2;
  uint32_t wirelen = static_cast<uint32_t>(size - 1) + ((data[0] >> 2) * 97u);
  std::vector<uint8_t> frame(data + 1, data + size);  // exact size, so ASan sees any overread
  if (frame.size() > 128) frame.resize(128);
  std::string why;
  auto out = nv::ForgeAnswer(medium, frame.data(), static_cast<uint32_t>(frame.size()), wirelen, reset, &why);
  if (out.empty() && why.empty()) __builtin_trap();
  for (const auto& f : out) {
    if (f.size() < 54 || f.size() > 14 + 40 + 8 + 128) __builtin_trap();
    if (f[12] != 0x08 && f[12] != 0x86) __builtin_trap();
  }
  return 0;
}
