#include "names/netbios_lookup.h"

#include <cstring>
#include <new>

#include "capture/capture_records.h"
#include "names/name_text.h"

namespace nv {

NetBiosLookup::NetBiosLookup(NameBook& book, Callbacks callbacks)
    : book_(book), cb_(std::move(callbacks)) {}

NetBiosLookup::~NetBiosLookup() = default;

void NetBiosLookup::SyncGateway() { book_.SyncGateway(computer_name_); }

void NetBiosLookup::Start() {
  SyncGateway();
  if (buffer_) return;  // already collecting: the driver is not started twice
  buffer_.reset(new (std::nothrow) uint8_t[kBiosBufferSize]);
  if (!buffer_) return;
  if (cb_.start_driver && cb_.start_driver()) {
    counter_ = 0;
  } else {
    buffer_.reset();
  }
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
      if (rc == kRdmIpConflict && cb_.duplicate_ip) {
        uint32_t seen_ip;
        std::memcpy(&seen_ip, r.ip, 4);
        cb_.duplicate_ip(r.mac, seen_ip, BiosNameText(r.name), other);
      }
    }
  }
  if (counter_ >= kPollCount) Stop(true);
}

void NetBiosLookup::Stop(bool with_dns) {
  if (buffer_) {
    if (cb_.stop_driver) cb_.stop_driver();
    buffer_.reset();
  }
  checked_ = false;
  if (counter_ >= kPollCount) {
    SyncGateway();
    if (with_dns && dns_enabled_ && cb_.start_dns_sweep) cb_.start_dns_sweep();
  }
}

}  // namespace nv
