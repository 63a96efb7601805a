// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/hostnames/host_name_sink.h"

#include <cstring>

#include "base/host_name_source.h"
#include "base/text_util.h"
#include "capture/sinks.h"

namespace nv {

namespace hostnames {

std::string CleanHostName(std::string_view raw) {
  if (size_t nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
  std::string s = CleanControlChars(raw);
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  // Cut first, then trim: a cut can end the name on a dot or a space.
  s = CutUtf8(s.substr(b, e - b + 1), 40);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  return s;
}

bool IsStationSender(const FrameView& f) {
  if (!f.src_mac) return false;
  if (f.medium != kMediumTokenRing && (f.src_mac[0] & 0x01)) return false;
  static const uint8_t kZero[16] = {};
  if (std::memcmp(f.src_mac, kZero, 6) == 0) return false;
  if (f.has_ipv6) {
    const uint8_t* ip = f.src_ip6;
    if (ip[0] == 0xFF || std::memcmp(ip, kZero, 15) == 0) return false;  // multicast, :: and ::1
    return true;
  }
  if (!f.has_ipv4) return false;
  const uint8_t* ip = f.src_ip;
  if ((ip[0] | ip[1] | ip[2] | ip[3]) == 0) return false;
  if ((ip[0] & ip[1] & ip[2] & ip[3]) == 0xFF) return false;
  if (ip[0] >= 224 || ip[0] == 127) return false;
  return true;
}

void SenderAddress(const FrameView& f, uint8_t& family, const uint8_t*& ip) {
  family = f.has_ipv6 ? 6 : 4;
  ip = f.has_ipv6 ? f.src_ip6 : f.src_ip;
}

void Emit(std::vector<HostNameRecord>& out, uint8_t source, const uint8_t* mac, uint8_t family,
          const uint8_t* ip, std::string_view raw_name, uint8_t flags) {
  std::string name = CleanHostName(raw_name);
  if (name.empty()) return;
  HostNameRecord r{};
  if (mac) std::memcpy(r.mac, mac, 6);
  r.source = source;
  r.family = family;
  if (ip && family == 4) std::memcpy(r.ip, ip, 4);
  if (ip && family == 6) std::memcpy(r.ip, ip, 16);
  r.flags = flags;
  std::memcpy(r.name, name.data(), name.size());
  out.push_back(r);
}

}  // namespace hostnames

const std::vector<HostNameCollectorEntry>& HostNameCollectors() {
  static const std::vector<HostNameCollectorEntry> kTable = {
      {kNameDhcp, MakeDhcpCollector},
      {kNameDhcp, MakeDhcpv6Collector},
      {kNameMdns, MakeMdnsCollector},
      {kNameLlmnr, MakeLlmnrCollector},
      {kNameDnsAnswer, MakeDnsAnswerCollector},
  };
  return kTable;
}

HostNameSink::HostNameSink(uint32_t mask) {
  for (const auto& c : HostNameCollectors())
    if (mask & HostNameSourceBit(c.source)) collectors_.push_back(c.make());
}

void HostNameSink::Collect(const FrameView& f, std::vector<HostNameRecord>& out) {
  for (auto& c : collectors_) c->OnFrame(f, out);
}

std::string HostNameSink::Key(const HostNameRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

void HostNameSink::OnFrame(const FrameView& frame) {
  scratch_.clear();
  Collect(frame, scratch_);
  if (scratch_.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& r : scratch_) {
    // A full buffer drops new names until the next poll empties it.
    if (pending_.size() >= kMaxPending) return;
    if (seen_.insert(Key(r)).second) pending_.push_back(r);
  }
}

bool HostNameSink::Poll(uint8_t* buffer, uint32_t size) {
  if (!buffer || size < 4) return false;
  std::lock_guard lock(mutex_);
  size_t room = (size - 4) / sizeof(HostNameRecord);
  size_t n = pending_.size() < room ? pending_.size() : room;
  uint32_t count = static_cast<uint32_t>(n);
  std::memcpy(buffer, &count, 4);
  if (n) std::memcpy(buffer + 4, pending_.data(), n * sizeof(HostNameRecord));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  seen_.clear();
  for (const auto& r : pending_) seen_.insert(Key(r));
  return true;
}

std::unique_ptr<PollingSink> MakeHostNameSink(uint32_t mask) {
  if (mask == 0) return nullptr;
  return std::make_unique<HostNameSink>(mask);
}

}  // namespace nv
