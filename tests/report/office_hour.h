// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An hour of an ordinary office as a classic pcap: 2,000 stations on one
// Ethernet and 50 Internet hosts behind the router, 14,055 conversations
// among them (TCP, both directions), and the ARP that goes with them, unicast
// replies included. `rounds` sets the frames: each conversation exchanges
// that many request/response pairs over the hour (about 107 make the
// 3,000,000-frame hour; a handful keep a test quick with the same hosts and
// pairs). Deterministic: the same arguments always give the same file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nvtest {

struct OfficeHour {
  static constexpr uint32_t kStations = 2000;
  static constexpr uint32_t kRemote = 50;
  static constexpr uint32_t kHosts = kStations + kRemote;
  static constexpr uint32_t kConversations = 14055;
  uint64_t frames = 0;  // written
};

namespace office_detail {

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}

// Host h: stations 10.20.0.1 .. 10.20.7.208 (a /21), Internet hosts 203.0.113.x.
inline uint32_t HostIp(uint32_t h) {
  if (h < OfficeHour::kStations) return (10u << 24) | (20u << 16) | (h + 1);
  return (203u << 24) | (0u << 16) | (113u << 8) | (h - OfficeHour::kStations + 1);
}
inline void HostMac(uint32_t h, uint8_t* mac) {
  // The Internet hosts are reached through the router's MAC.
  const uint32_t m = h < OfficeHour::kStations ? h + 1 : 0xFFFF;
  const uint8_t b[6] = {0x02, 0x00, 0x5E, 0x10, static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)};
  std::memcpy(mac, b, 6);
}

struct Frame {
  uint64_t usec;
  uint32_t src, dst;  // hosts
  uint16_t len;
  uint16_t sport, dport;
  bool arp;
};

}  // namespace office_detail

inline bool WriteOfficeHour(const std::string& path, uint32_t rounds, OfficeHour* out = nullptr) {
  using namespace office_detail;
  std::mt19937_64 rng(20240611);
  // The conversations, no pair twice: first one for every host (each
  // station with the next, each Internet host with a station), so that all
  // take part; then stations with neighbours, with servers (the first 20
  // stations) and with the Internet.
  std::vector<std::pair<uint32_t, uint32_t>> conv;
  std::set<uint64_t> have;
  auto add = [&](uint32_t a, uint32_t b) {
    if (a == b || !have.insert(uint64_t{std::min(a, b)} << 32 | std::max(a, b)).second) return;
    conv.emplace_back(a, b);
  };
  for (uint32_t h = 0; h < OfficeHour::kStations; ++h) add(h, (h + 1) % OfficeHour::kStations);
  for (uint32_t r = OfficeHour::kStations; r < OfficeHour::kHosts; ++r) add(r - OfficeHour::kStations, r);
  while (conv.size() < OfficeHour::kConversations) {
    const uint32_t a = static_cast<uint32_t>(rng() % OfficeHour::kStations);
    const uint32_t pick = static_cast<uint32_t>(rng() % 10);
    const uint32_t b = pick < 3   ? static_cast<uint32_t>(rng() % 20)
                       : pick < 6 ? OfficeHour::kStations + static_cast<uint32_t>(rng() % OfficeHour::kRemote)
                                  : static_cast<uint32_t>(rng() % OfficeHour::kStations);
    add(a, b);
  }

  std::vector<Frame> frames;
  frames.reserve(static_cast<size_t>(conv.size()) * rounds * 2 + conv.size());
  const uint64_t hour = 3600ull * 1000000;
  for (size_t i = 0; i < conv.size(); ++i) {
    const auto [a, b] = conv[i];
    const uint16_t sport = static_cast<uint16_t>(1024 + i % 60000);
    const uint16_t dport = static_cast<uint16_t>(i % 3 == 0 ? 80 : i % 3 == 1 ? 443 : 445);
    const uint64_t start = rng() % (hour / 2);
    // A unicast ARP reply before the talk, between the two MACs.
    frames.push_back({start, b, a, 60, 0, 0, true});
    for (uint32_t r = 0; r < rounds; ++r) {
      const uint64_t t = start + 1000 + (hour / 2 - 2000) * r / std::max<uint32_t>(rounds, 1) + rng() % 1000;
      frames.push_back({t, a, b, static_cast<uint16_t>(66 + rng() % 200), sport, dport, false});
      frames.push_back({t + 150, b, a, static_cast<uint16_t>(60 + rng() % 1454), dport, sport, false});
    }
  }
  std::stable_sort(frames.begin(), frames.end(), [](const Frame& x, const Frame& y) { return x.usec < y.usec; });

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  uint8_t hdr[24] = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0};
  std::fwrite(hdr, 1, sizeof hdr, f);
  const uint64_t base = 1718092800ull * 1000000;  // 2024-06-11 08:00 UTC
  // Frames are written with their first 64 bytes: lengths stay whole, the
  // file stays small.
  uint8_t buf[16 + 64];
  for (const Frame& fr : frames) {
    std::memset(buf, 0, sizeof buf);
    const uint64_t t = base + fr.usec;
    const uint32_t cap = std::min<uint32_t>(fr.len, 64);
    const uint32_t rec[4] = {static_cast<uint32_t>(t / 1000000), static_cast<uint32_t>(t % 1000000), cap, fr.len};
    std::memcpy(buf, rec, 16);
    uint8_t* p = buf + 16;
    // A station's frames to an Internet host go to the router, and back.
    HostMac(fr.dst, p);
    HostMac(fr.src, p + 6);
    if (fr.arp) {
      Put16(p + 12, 0x0806);
      uint8_t* a = p + 14;
      Put16(a, 1);
      Put16(a + 2, 0x0800);
      a[4] = 6;
      a[5] = 4;
      Put16(a + 6, 2);  // reply
      HostMac(fr.src, a + 8);
      Put32(a + 14, HostIp(fr.src));
      HostMac(fr.dst, a + 18);
      Put32(a + 24, HostIp(fr.dst));
    } else {
      Put16(p + 12, 0x0800);
      uint8_t* ip = p + 14;
      ip[0] = 0x45;
      Put16(ip + 2, static_cast<uint16_t>(fr.len - 14));
      ip[8] = 64;
      ip[9] = 6;
      Put32(ip + 12, HostIp(fr.src));
      Put32(ip + 16, HostIp(fr.dst));
      uint8_t* tcp = ip + 20;
      Put16(tcp, fr.sport);
      Put16(tcp + 2, fr.dport);
      tcp[12] = 0x50;
      tcp[13] = 0x18;
    }
    std::fwrite(buf, 1, 16 + cap, f);
  }
  const bool ok = std::fclose(f) == 0;
  if (out) out->frames = frames.size();
  return ok;
}

}  // namespace nvtest
