// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/netbios/bios_name_sink.h"

#include <cstring>

#include "capture/netbios/netbios_parser.h"
#include "capture/sinks.h"

namespace nv {

namespace {

// A sender that can own a name: a real station address, not a group MAC
// (on Ethernet) and not a wildcard, broadcast or multicast IP address.
bool IsStationSender(const FrameView& f) {
  if (!f.src_mac) return false;
  if (f.medium != kMediumTokenRing && (f.src_mac[0] & 0x01)) return false;
  static const uint8_t kZero[6] = {};
  if (std::memcmp(f.src_mac, kZero, 6) == 0) return false;
  const uint8_t* ip = f.src_ip;
  if ((ip[0] | ip[1] | ip[2] | ip[3]) == 0) return false;
  if ((ip[0] & ip[1] & ip[2] & ip[3]) == 0xFF) return false;
  if (ip[0] >= 224) return false;
  return true;
}

}  // namespace

void BiosNameSink::Collect(const FrameView& f, std::vector<BiosNameRecord>& out) {
  if (!f.has_ipv4 || !f.is_udp || f.ip_fragment || !f.payload || f.payload_len == 0) return;
  if (!IsStationSender(f)) return;
  std::vector<netbios::NetBiosName> names;
  if (f.src_port == netbios::kNameServicePort || f.dst_port == netbios::kNameServicePort) {
    netbios::ParseNameService(f.payload, f.payload_len, f.src_ip, names);
  } else if (f.src_port == netbios::kDatagramPort || f.dst_port == netbios::kDatagramPort) {
    netbios::ParseDatagram(f.payload, f.payload_len, f.src_ip, names);
  }
  for (const auto& n : names) {
    BiosNameRecord r{};
    std::memcpy(r.mac, f.src_mac, 6);
    std::memcpy(r.ip, f.src_ip, 4);
    std::string text = netbios::StationNameText(n);
    std::memcpy(r.name, text.data(), sizeof r.name);
    out.push_back(r);
  }
}

std::string BiosNameSink::Key(const BiosNameRecord& r) {
  return std::string(reinterpret_cast<const char*>(r.mac), 6) +
         std::string(reinterpret_cast<const char*>(r.ip), 4) + std::string(r.name, sizeof r.name);
}

void BiosNameSink::OnFrame(const FrameView& frame) {
  std::vector<BiosNameRecord> found;
  Collect(frame, found);
  if (found.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& r : found) {
    // A full buffer drops new names until the next poll empties it.
    if (pending_.size() >= kMaxPending) return;
    if (seen_.insert(Key(r)).second) pending_.push_back(r);
  }
}

bool BiosNameSink::Poll(uint8_t* buffer, uint32_t size) {
  if (!buffer || size < 4) return false;
  std::lock_guard lock(mutex_);
  size_t room = (size - 4) / sizeof(BiosNameRecord);
  size_t n = pending_.size() < room ? pending_.size() : room;
  uint32_t count = static_cast<uint32_t>(n);
  std::memcpy(buffer, &count, 4);
  if (n) std::memcpy(buffer + 4, pending_.data(), n * sizeof(BiosNameRecord));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  // A new poll period: a name delivered now may be delivered again next time.
  seen_.clear();
  for (const auto& r : pending_) seen_.insert(Key(r));
  return true;
}

std::unique_ptr<PollingSink> MakeBiosNameSink() { return std::make_unique<BiosNameSink>(); }

}  // namespace nv
