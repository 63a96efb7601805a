// SPDX-License-Identifier: GPL-3.0-or-later
#include "names/netbios_lookup.h"

#include <cstring>
#include <new>

#include "capture/capture_records.h"
#include "base/host_name_source.h"
#include "names/name_text.h"

namespace nv {

NetBiosLookup::NetBiosLookup(NameBook& book, Callbacks callbacks)
    : book_(book), cb_(std::move(callbacks)) {}

NetBiosLookup::~NetBiosLookup() = default;

void NetBiosLookup::SyncGateway() {
  if (sync_station_) book_.SyncGateway(computer_name_);
}

void NetBiosLookup::Start() {
  SyncGateway();
  if (buffer_) return;  // already collecting: the driver is not started twice
  buffer_.reset(new (std::nothrow) uint8_t[kBiosBufferSize]);
  if (!buffer_) return;
  if (cb_.start_driver && cb_.start_driver()) {
    counter_ = 0;
  } else {
    buffer_.reset();
    return;
  }
  if (cb_.start_names && !names_) {
    names_.reset(new (std::nothrow) uint8_t[kHostNameBufferSize]);
    if (names_ && !cb_.start_names()) names_.reset();
  }
}

bool NetBiosLookup::TakeHostNames() {
  if (!names_ || !cb_.poll_names) return false;
  std::memset(names_.get(), 0, kHostNameBufferSize);
  if (!cb_.poll_names(names_.get(), kHostNameBufferSize)) return false;
  uint32_t count;
  std::memcpy(&count, names_.get(), 4);
  constexpr uint32_t kMax = (kHostNameBufferSize - 4) / sizeof(HostNameRecord);
  if (count > kMax) count = kMax;
  bool learnt = false;
  for (uint32_t i = 0; i < count; ++i) {
    HostNameRecord r;
    std::memcpy(&r, names_.get() + 4 + i * sizeof r, sizeof r);
    std::string name(r.name, strnlen(r.name, sizeof r.name));
    if (name.empty()) continue;
    if (r.family != 0 && r.family != 4 && r.family != 6) continue;
    uint32_t ip = 0;
    if (r.family == 4) std::memcpy(&ip, r.ip, 4);
    if (r.source == kNameDnsAnswer) {
      if (r.family == 6) book_.LearnAddressName6(r.ip, name);
      else if (ip) book_.LearnAddressName(ip, name);
      learnt |= ip != 0 || r.family == 6;
      continue;
    }
    if (r.source != kNameDhcp && r.source != kNameMdns && r.source != kNameLlmnr) continue;
    bool fill_only = (r.flags & kHostNameDescriptive) != 0;
    if (r.family == 6) {
      book_.LearnHostName6(r.mac, r.ip, name, r.source, fill_only);
      learnt = true;
      continue;
    }
    Host other{};
    int rc = book_.LearnHostName(r.mac, ip, name, r.source, fill_only, &other);
    learnt = true;
    if (rc == kRdmIpConflict && cb_.duplicate_ip) cb_.duplicate_ip(r.mac, ip, name, other);
  }
  return learnt;
}

bool NetBiosLookup::ToggleCommand() {
  checked_ = !checked_;
  if (checked_ && !buffer_) Start();
  return checked_;
}

void NetBiosLookup::OnTimer() {
  if (!buffer_ || counter_ >= kPollCount) return;
  std::memset(buffer_.get(), 0, kBiosBufferSize);
  ++counter_;
  // The windows name their rows again once a poll has put names in the
  // book, NetBIOS names as much as the collectors'.
  bool synced = false;
  if (cb_.poll_driver && cb_.poll_driver(buffer_.get(), kBiosBufferSize)) {
    uint32_t count;
    std::memcpy(&count, buffer_.get(), 4);
    // Never read past the buffer, whatever count the driver wrote.
    constexpr uint32_t kMax = (kBiosBufferSize - 4) / sizeof(BiosNameRecord);
    if (count > kMax) count = kMax;
    for (uint32_t i = 0; i < count; ++i) {
      BiosNameRecord r;
      std::memcpy(&r, buffer_.get() + 4 + i * sizeof r, sizeof r);
      std::string name = BiosNameText(r.name);
      if (name.empty()) continue;
      uint32_t ip;
      std::memcpy(&ip, r.ip, 4);
      Host other{};
      int rc = book_.SyncHost(r.mac, ip, name, &other, nullptr);
      synced |= rc == 0;
      if (rc == kRdmIpConflict && cb_.duplicate_ip) {
        uint32_t seen_ip;
        std::memcpy(&seen_ip, r.ip, 4);
        cb_.duplicate_ip(r.mac, seen_ip, BiosNameText(r.name), other);
      }
    }
  }
  const bool learnt = TakeHostNames();
  if ((synced || learnt) && cb_.address_book_changed) cb_.address_book_changed();
  if (counter_ >= kPollCount) Stop(true);
}

void NetBiosLookup::Stop(bool with_dns) {
  if (buffer_) {
    if (cb_.stop_driver) cb_.stop_driver();
    buffer_.reset();
  }
  if (names_) {
    if (cb_.stop_names) cb_.stop_names();
    names_.reset();
  }
  checked_ = false;
  if (counter_ >= kPollCount) {
    SyncGateway();
    if (with_dns && dns_enabled_ && cb_.start_dns_sweep) cb_.start_dns_sweep();
  }
}

}  // namespace nv
