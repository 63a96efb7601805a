// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes small classic pcap files for the tests, and builds the frames that
// go into them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace nvtest {

using Bytes = std::vector<uint8_t>;

struct PcapRecord {
  int64_t ts_usec = 0;
  Bytes data;
  uint32_t wirelen = 0;  // 0: the data's size
};

constexpr uint32_t kLinkEthernet = 1;   // DLT_EN10MB
constexpr uint32_t kLinkTokenRing = 6;  // DLT_IEEE802
constexpr uint32_t kLinkRaw = 101;      // LINKTYPE_RAW (plain IP)

inline void Put32(FILE* f, uint32_t v) { std::fwrite(&v, 4, 1, f); }
inline void Put16(FILE* f, uint16_t v) { std::fwrite(&v, 2, 1, f); }

// Returns false when the file cannot be written.
inline bool WritePcap(const std::string& path, uint32_t linktype, const std::vector<PcapRecord>& records) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  Put32(f, 0xA1B2C3D4);
  Put16(f, 2);
  Put16(f, 4);
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, 262144);
  Put32(f, linktype);
  for (const auto& r : records) {
    Put32(f, static_cast<uint32_t>(r.ts_usec / 1000000));
    Put32(f, static_cast<uint32_t>(r.ts_usec % 1000000));
    Put32(f, static_cast<uint32_t>(r.data.size()));
    Put32(f, r.wirelen ? r.wirelen : static_cast<uint32_t>(r.data.size()));
    if (!r.data.empty()) std::fwrite(r.data.data(), 1, r.data.size(), f);
  }
  return std::fclose(f) == 0;
}

// --- frame building ---

inline void Append(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v.begin(), v.end()); }
inline void Append(Bytes& b, const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
inline void AppendBe16(Bytes& b, uint16_t v) { Append(b, {uint8_t(v >> 8), uint8_t(v)}); }

struct Mac {
  uint8_t b[6];
};
constexpr Mac kMacA{{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A}};
constexpr Mac kMacB{{0x02, 0x00, 0x00, 0x00, 0x00, 0x0B}};
constexpr Mac kBroadcast{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

inline void AppendMac(Bytes& b, const Mac& m) { b.insert(b.end(), m.b, m.b + 6); }

// Ethernet header with an EtherType or 802.3 length field.
inline Bytes EthHeader(const Mac& dst, const Mac& src, uint16_t type_or_len) {
  Bytes b;
  AppendMac(b, dst);
  AppendMac(b, src);
  AppendBe16(b, type_or_len);
  return b;
}

struct Ip4 {
  uint8_t b[4];
};

// IPv4 header (no options, checksum left zero) over `payload`.
inline Bytes Ipv4(const Ip4& src, const Ip4& dst, uint8_t proto, const Bytes& payload, uint16_t frag = 0) {
  Bytes b;
  uint16_t total = static_cast<uint16_t>(20 + payload.size());
  Append(b, {0x45, 0x00});
  AppendBe16(b, total);
  Append(b, {0x12, 0x34});
  AppendBe16(b, frag);
  Append(b, {64, proto, 0, 0});
  b.insert(b.end(), src.b, src.b + 4);
  b.insert(b.end(), dst.b, dst.b + 4);
  Append(b, payload);
  return b;
}

inline Bytes Ipv6(uint8_t next, const Bytes& payload) {
  Bytes b;
  Append(b, {0x60, 0, 0, 0});
  AppendBe16(b, static_cast<uint16_t>(payload.size()));
  Append(b, {next, 64});
  for (int i = 0; i < 16; ++i) b.push_back(i == 0 ? 0xFE : (i == 15 ? 1 : 0));
  for (int i = 0; i < 16; ++i) b.push_back(i == 0 ? 0xFE : (i == 15 ? 2 : 0));
  Append(b, payload);
  return b;
}

struct Ip6 {
  uint8_t b[16];
};

// IPv6 header between two given addresses.
inline Bytes Ipv6(const Ip6& src, const Ip6& dst, uint8_t next, const Bytes& payload) {
  Bytes b;
  Append(b, {0x60, 0, 0, 0});
  AppendBe16(b, static_cast<uint16_t>(payload.size()));
  Append(b, {next, 64});
  b.insert(b.end(), src.b, src.b + 16);
  b.insert(b.end(), dst.b, dst.b + 16);
  Append(b, payload);
  return b;
}

inline Bytes Tcp(uint16_t sport, uint16_t dport, uint8_t flags = 0x18, const Bytes& data = {}) {
  Bytes b;
  AppendBe16(b, sport);
  AppendBe16(b, dport);
  Append(b, {0, 0, 0, 1, 0, 0, 0, 0, 0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0});
  Append(b, data);
  return b;
}

inline Bytes Udp(uint16_t sport, uint16_t dport, const Bytes& data = {}) {
  Bytes b;
  AppendBe16(b, sport);
  AppendBe16(b, dport);
  AppendBe16(b, static_cast<uint16_t>(8 + data.size()));
  Append(b, {0, 0});
  Append(b, data);
  return b;
}

// Pads to `size` octets with zeros (Ethernet padding after the datagram).
inline Bytes Pad(Bytes b, size_t size) {
  if (b.size() < size) b.resize(size, 0);
  return b;
}

inline Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  Append(r, b);
  return r;
}

}  // namespace nvtest
