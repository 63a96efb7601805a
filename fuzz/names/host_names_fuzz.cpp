// SPDX-License-Identifier: GPL-3.0-or-later
// The DHCP, DHCPv6, mDNS, LLMNR and DNS-answer collectors on arbitrary UDP
// payloads: the first byte picks the ports (and so the collector) and IPv4
// or IPv6, the rest is the payload. A second frame from the payload's client hardware address
// follows, so names waiting for an address are delivered too. Every record
// that comes out must carry a clean name of at most 40 bytes, a known
// source and family, and the sender's MAC where the sender is the owner.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/host_name_source.h"
#include "capture/hostnames/dns_wire.h"
#include "capture/hostnames/host_name_sink.h"

namespace {

constexpr uint32_t kAll = nv::HostNameSourceBit(nv::kNameDhcp) | nv::HostNameSourceBit(nv::kNameMdns) |
                          nv::HostNameSourceBit(nv::kNameLlmnr) | nv::HostNameSourceBit(nv::kNameDnsAnswer);

void Check(const std::vector<nv::HostNameRecord>& out, const uint8_t* sender) {
  for (const auto& r : out) {
    if (r.source != nv::kNameDhcp && r.source != nv::kNameMdns && r.source != nv::kNameLlmnr &&
        r.source != nv::kNameDnsAnswer)
      std::abort();
    if (r.family != 0 && r.family != 4 && r.family != 6) std::abort();
    size_t n = strnlen(r.name, sizeof r.name);
    if (n == 0 || n > 40) std::abort();
    for (size_t i = n; i < sizeof r.name; ++i)
      if (r.name[i] != 0) std::abort();
    for (size_t i = 0; i < n; ++i) {
      unsigned char u = static_cast<unsigned char>(r.name[i]);
      if (u < 0x20 || u == 0x7F) std::abort();
    }
    if (r.name[0] == ' ' || r.name[n - 1] == ' ' || r.name[n - 1] == '.') std::abort();
    if ((r.source == nv::kNameMdns || r.source == nv::kNameLlmnr) && std::memcmp(r.mac, sender, 6) != 0) std::abort();
    static const uint8_t kZero[6] = {};
    if (r.source == nv::kNameDnsAnswer && std::memcmp(r.mac, kZero, 6) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint8_t kMac[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
  static const uint16_t kPorts[][2] = {{68, 67}, {67, 68}, {5353, 5353}, {5355, 40000}, {53, 40000}, {546, 547}};
  // Copied so that a read past the payload is a heap overflow ASan sees.
  std::vector<uint8_t> payload(data + 1, data + size);
  nv::FrameView f;
  f.src_mac = kMac;
  f.dst_mac = kMac;
  // The top bit of the first byte carries the payload over IPv6.
  const bool v6 = data[0] & 0x80;
  f.has_ipv4 = !v6;
  f.has_ipv6 = v6;
  f.is_udp = true;
  f.ip_proto = 17;
  const uint8_t ip[4] = {192, 168, 10, 21};
  std::memcpy(f.src_ip, ip, 4);
  const uint8_t ip6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(f.src_ip6, ip6, 16);
  const auto& ports = kPorts[(data[0] & 0x7F) % 6];
  f.src_port = ports[0];
  f.dst_port = ports[1];
  f.payload = payload.empty() ? nullptr : payload.data();
  f.payload_len = static_cast<uint32_t>(payload.size());

  nv::HostNameSink sink(kAll);
  std::vector<nv::HostNameRecord> out;
  sink.Collect(f, out);
  Check(out, kMac);

  // The DHCP client's own traffic next.
  if (payload.size() >= 34) {
    uint8_t client[6];
    std::memcpy(client, payload.data() + 28, 6);
    nv::FrameView g = f;
    g.src_mac = client;
    g.src_port = 5000;
    g.dst_port = 5001;
    g.payload = nullptr;
    g.payload_len = 0;
    out.clear();
    sink.Collect(g, out);
    Check(out, client);
  }

  // Names read from any offset never run outside the message.
  for (uint32_t off = 0; off < payload.size() && off < 64; ++off) {
    uint32_t o = off;
    std::string name;
    if (nv::dnswire::ReadName(payload.data(), f.payload_len, o, name) && (o <= off || o > f.payload_len)) std::abort();
    if (name.size() > 255) std::abort();
  }
  return 0;
}
