// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/console_model.h"

#include <cstdio>
#include <cstring>

#include "base/strings.h"
#include "capture/frame_classes.h"
#include "capture/stat_counters.h"

namespace nv {
namespace {

constexpr unsigned kStrIpv6 = 64763;

}  // namespace

std::string ConsoleCount(uint64_t value) {
  char b[24];
  std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(value));
  return b;
}

std::string ConsoleShare(uint64_t part, uint64_t total, bool is_total) {
  if (total == 0) return std::string();
  if (is_total) return "100.00%";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f%%", static_cast<double>(part) * 100.0 / static_cast<double>(total));
  return b;
}

namespace {
constexpr unsigned kStrNotAvailable = 64962;

// Frames from flow records have no frame type or size. When such frames
// were counted and no frame of a type (or a size) was, the console cannot
// say how they divide, rather than that there were none. sFlow's sampled
// headers are real frames and do count.
bool Untyped(const tagStat& s, const uint64_t* counts, size_t n) {
  if (s.Unused[kDiagUntyped] == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (counts[i]) return false;
  return true;
}
}  // namespace

std::string ConsoleItemCount(const ConsoleItem& it, bool octets) {
  return it.not_available ? Str(kStrNotAvailable) : ConsoleCount(octets ? it.octets : it.packets);
}

std::string ConsoleItemShare(const ConsoleItem& it, bool octets, uint64_t total) {
  return it.not_available ? std::string() : ConsoleShare(octets ? it.octets : it.packets, total, it.is_total);
}

ConsoleTable BuildConsoleTable(ConsoleTab tab, const tagStat& s, MediumType medium) {
  const bool tr = medium == kMediumTokenRing;
  ConsoleTable t;
  auto add = [&](unsigned label, uint64_t p, uint64_t o, bool total = false) {
    t.items.push_back({label, p, o, total});
  };
  switch (tab) {
    case ConsoleTab::kPackets: {
      t = {64025, 4, 12, true, {}};
      unsigned first = tr ? 62805 : 62797;
      add(first + 0, s.TotalPackets, s.TotalOctets, true);
      add(first + 1, s.BroadcastPackets, s.BroadcastOctets);
      add(first + 2, s.MulticastPackets, s.MulticastOctets);
      add(first + 3, s.UnicastPackets, s.UnicastOctets);
      add(first + 4, s.FrameTypePackets[0], s.FrameTypeOctets[0]);  // Raw / MAC Control
      add(first + 5, s.FrameTypePackets[2], s.FrameTypeOctets[2]);  // LLC
      add(first + 6, s.FrameTypePackets[3], s.FrameTypeOctets[3]);  // SNAP
      add(first + 7, s.FrameTypePackets[1], s.FrameTypeOctets[1]);  // Ethernet II / Src. Route
      if (Untyped(s, s.FrameTypePackets, 4))
        for (size_t i = 4; i < 8; ++i) t.items[i].not_available = true;
      break;
    }
    case ConsoleTab::kTcpUdp:
      t = {64026, 4, 12, true, {}};
      for (unsigned i = 0; i < 8; ++i) add(62823 + i, s.ServicePackets[i], s.ServiceOctets[i]);
      break;
    case ConsoleTab::kProtocols: {
      t = {64029, 6, 12, true, {}};
      // NetBIOS first, then IP, IPX, XNS, ISO, AppleTalk, SNA, Vines, DEC,
      // Others. IPv6 frames are IP frames; their own row follows IP's, so
      // IP keeps what it always counted and the other rows still add up
      // to the total.
      static const int kSlots[10] = {5, 0, 1, 7, 3, 4, 2, 6, 8, 9};
      for (unsigned i = 0; i < 10; ++i) {
        add(62813 + i, s.ProtocolPackets[kSlots[i]], s.ProtocolOctets[kSlots[i]]);
        if (kSlots[i] == kProtoIP) add(kStrIpv6, s.Unused[kStatIpv6Packets], s.Unused[kStatIpv6Octets]);
      }
      break;
    }
    case ConsoleTab::kPacketSize: {
      t = {64030, 3, 6, false, {}};
      unsigned first = tr ? 62837 : 62831;
      for (unsigned i = 0; i < 6; ++i) add(first + i, s.SizePackets[i], 0);
      if (Untyped(s, s.SizePackets, 6))
        for (ConsoleItem& it : t.items) it.not_available = true;
      break;
    }
  }
  return t;
}

ConsoleCellPos ConsolePosition(const ConsoleTable& t, int item) {
  ConsoleCellPos p;
  p.row = item % t.rows_per_block + 1;
  p.label_col = item < t.rows_per_block ? 1 : 4;
  p.count_col = p.label_col + 1;
  p.share_col = p.label_col + 2;
  return p;
}

void ResetConsoleRecord(tagStat& stat) {
  uint64_t keep[2];
  std::memcpy(keep, stat.Reserved, sizeof keep);
  std::memset(&stat, 0, offsetof(tagStat, AdapterCounters));
  std::memcpy(stat.Reserved, keep, sizeof keep);
}

}  // namespace nv
