// SPDX-License-Identifier: GPL-3.0-or-later
// The NetBIOS collector on arbitrary UDP payloads: the first byte picks the
// service (name service or datagrams) and, for datagrams, whether the
// header's source address matches; the rest is the payload. Every record
// that comes out must be a clean, space-padded station name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/netbios/bios_name_sink.h"
#include "capture/netbios/netbios_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint8_t kMac[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
  // Copied so that a read past the payload is a heap overflow ASan sees.
  std::vector<uint8_t> payload(data + 1, data + size);
  nv::FrameView f;
  f.src_mac = kMac;
  f.dst_mac = kMac;
  f.has_ipv4 = true;
  f.is_udp = true;
  f.ip_proto = 17;
  const uint8_t ip[4] = {192, 168, 10, 21};
  std::memcpy(f.src_ip, ip, 4);
  bool datagram = data[0] & 1;
  f.src_port = f.dst_port = datagram ? 138 : 137;
  if (datagram && payload.size() >= 8 && (data[0] & 2)) std::memcpy(f.src_ip, payload.data() + 4, 4);
  f.payload = payload.empty() ? nullptr : payload.data();
  f.payload_len = static_cast<uint32_t>(payload.size());

  std::vector<nv::BiosNameRecord> out;
  nv::BiosNameSink::Collect(f, out);
  for (const auto& r : out) {
    if (std::memcmp(r.mac, kMac, 6) != 0 || std::memcmp(r.ip, f.src_ip, 4) != 0) std::abort();
    if (r.name[0] == ' ' && std::memcmp(r.name, "                ", 16) == 0) std::abort();
    for (char c : r.name) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) std::abort();
    }
  }

  // Names read from any offset never run outside the message.
  for (uint32_t off = 0; off < payload.size() && off < 64; ++off) {
    uint32_t o = off;
    nv::netbios::NetBiosName n;
    if (nv::netbios::ReadEncodedName(payload.data(), f.payload_len, o, n) && (o <= off || o > f.payload_len))
      std::abort();
  }
  return 0;
}
