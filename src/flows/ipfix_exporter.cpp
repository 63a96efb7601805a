// SPDX-License-Identifier: GPL-3.0-or-later
#include "flows/ipfix_exporter.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nv::flows {

namespace {

constexpr uint16_t kTemplateV4 = 256, kTemplateV6 = 257;
constexpr uint8_t kReasonIdle = 1, kReasonActive = 2, kReasonEnd = 3, kReasonLack = 5;

struct Ie { uint16_t id, len; };
// The record layout; addresses first, with their family's element.
constexpr Ie kFieldsV4[] = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {4, 1}, {1, 8}, {2, 8},
                            {152, 8}, {153, 8}, {56, 6}, {80, 6}, {136, 1}};
constexpr Ie kFieldsV6[] = {{27, 16}, {28, 16}, {7, 2}, {11, 2}, {4, 1}, {1, 8}, {2, 8},
                            {152, 8}, {153, 8}, {56, 6}, {80, 6}, {136, 1}};
constexpr size_t RecordLen(const Ie* f, size_t n) {
  size_t s = 0;
  for (size_t i = 0; i < n; ++i) s += f[i].len;
  return s;
}
constexpr size_t kRecV4 = RecordLen(kFieldsV4, std::size(kFieldsV4));
constexpr size_t kRecV6 = RecordLen(kFieldsV6, std::size(kFieldsV6));

void Put(std::vector<uint8_t>& b, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * (n - 1 - i))));
}
void PutAt(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace

size_t ExportKeyHash::operator()(const ExportKey& k) const {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t x) { h = (h ^ x) * 1099511628211ull; };
  const size_t n = k.family == 6 ? 16 : 4;
  for (size_t i = 0; i < n; ++i) { mix(k.src[i]); mix(k.dst[i]); }
  mix(static_cast<uint64_t>(k.src_port) << 24 | static_cast<uint64_t>(k.dst_port) << 8 | k.protocol);
  return static_cast<size_t>(h);
}

IpfixExporter::IpfixExporter(ExporterOptions opt, Send send) : opt_(opt), send_(std::move(send)) {}

void IpfixExporter::Add(const ExportKey& key, const uint8_t* src_mac, const uint8_t* dst_mac, uint64_t packets,
                        uint64_t octets, int64_t now_ms) {
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    if (cache_.size() >= opt_.max_flows) {
      // Out of room: the flow idle longest goes out now, as exporters do.
      auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                     [](const auto& a, const auto& b) { return a.second.last_ms < b.second.last_ms; });
      Emit(oldest->first, oldest->second, kReasonLack, now_ms);
      cache_.erase(oldest);
    }
    Flow f;
    if (src_mac) std::memcpy(f.src_mac.data(), src_mac, 6);
    if (dst_mac) std::memcpy(f.dst_mac.data(), dst_mac, 6);
    f.first_ms = now_ms;
    it = cache_.emplace(key, f).first;
  }
  it->second.packets += packets;
  it->second.octets += octets;
  it->second.last_ms = std::max(it->second.last_ms, now_ms);
}

void IpfixExporter::Tick(int64_t now_ms) {
  for (auto it = cache_.begin(); it != cache_.end();) {
    const Flow& f = it->second;
    uint8_t reason = 0;
    if (now_ms - f.last_ms >= opt_.idle_timeout_ms) reason = kReasonIdle;
    else if (now_ms - f.first_ms >= opt_.active_timeout_ms) reason = kReasonActive;
    if (reason) {
      Emit(it->first, f, reason, now_ms);
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
  if (!msg_.empty()) FlushMessage(now_ms);
}

void IpfixExporter::Flush(int64_t now_ms) {
  for (const auto& [k, f] : cache_) Emit(k, f, kReasonEnd, now_ms);
  cache_.clear();
  if (!msg_.empty()) FlushMessage(now_ms);
}

void IpfixExporter::StartMessage(int64_t now_ms) {
  msg_.clear();
  msg_time_ms_ = now_ms;
  Put(msg_, 10, 2);
  Put(msg_, 0, 2);  // length, set when sent
  Put(msg_, static_cast<uint64_t>(std::max<int64_t>(now_ms, 0) / 1000), 4);
  Put(msg_, sequence_, 4);
  Put(msg_, opt_.domain, 4);
  set_start_ = 0;
  open_set_ = 0;
  if (templates_sent_ms_ < 0 || now_ms - templates_sent_ms_ >= opt_.template_refresh_ms) {
    AppendTemplates();
    templates_sent_ms_ = now_ms;
  }
}

void IpfixExporter::AppendTemplates() {
  const size_t start = msg_.size();
  Put(msg_, 2, 2);
  Put(msg_, 0, 2);
  auto add = [this](uint16_t id, const Ie* f, size_t n) {
    Put(msg_, id, 2);
    Put(msg_, n, 2);
    for (size_t i = 0; i < n; ++i) { Put(msg_, f[i].id, 2); Put(msg_, f[i].len, 2); }
  };
  add(kTemplateV4, kFieldsV4, std::size(kFieldsV4));
  add(kTemplateV6, kFieldsV6, std::size(kFieldsV6));
  PutAt(msg_, start + 2, msg_.size() - start, 2);
}

void IpfixExporter::Emit(const ExportKey& k, const Flow& f, uint8_t reason, int64_t now_ms) {
  const uint16_t tid = k.family == 6 ? kTemplateV6 : kTemplateV4;
  const size_t rec = k.family == 6 ? kRecV6 : kRecV4;
  if (!msg_.empty() && msg_.size() + rec + (open_set_ == tid ? 0 : 4) > opt_.mtu) FlushMessage(now_ms);
  if (msg_.empty()) StartMessage(now_ms);
  if (open_set_ != tid) {
    if (set_start_) PutAt(msg_, set_start_ + 2, msg_.size() - set_start_, 2);
    set_start_ = msg_.size();
    open_set_ = tid;
    Put(msg_, tid, 2);
    Put(msg_, 0, 2);
  }
  const size_t alen = k.family == 6 ? 16 : 4;
  msg_.insert(msg_.end(), k.src.begin(), k.src.begin() + alen);
  msg_.insert(msg_.end(), k.dst.begin(), k.dst.begin() + alen);
  Put(msg_, k.src_port, 2);
  Put(msg_, k.dst_port, 2);
  Put(msg_, k.protocol, 1);
  Put(msg_, f.octets, 8);
  Put(msg_, f.packets, 8);
  Put(msg_, static_cast<uint64_t>(std::max<int64_t>(f.first_ms, 0)), 8);
  Put(msg_, static_cast<uint64_t>(std::max<int64_t>(f.last_ms, 0)), 8);
  msg_.insert(msg_.end(), f.src_mac.begin(), f.src_mac.end());
  msg_.insert(msg_.end(), f.dst_mac.begin(), f.dst_mac.end());
  Put(msg_, reason, 1);
  ++records_sent_;
  ++sequence_;
}

void IpfixExporter::FlushMessage(int64_t now_ms) {
  if (set_start_) PutAt(msg_, set_start_ + 2, msg_.size() - set_start_, 2);
  PutAt(msg_, 2, msg_.size(), 2);
  if (send_) send_(msg_.data(), msg_.size());
  ++messages_sent_;
  msg_.clear();
  set_start_ = 0;
  open_set_ = 0;
  (void)now_ms;
}

bool ParseExportTarget(const std::string& target, std::string* host_out, std::string* port_out, std::string* error) {
  std::string host, port;
  if (!target.empty() && target[0] == '[') {
    const size_t close = target.find(']');
    if (close == std::string::npos || close + 1 >= target.size() || target[close + 1] != ':') {
      if (error) *error = "expected [ADDRESS]:PORT";
      return false;
    }
    host = target.substr(1, close - 1);
    port = target.substr(close + 2);
  } else {
    const size_t colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == target.size()) {
      if (error) *error = "expected HOST:PORT";
      return false;
    }
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) == 0 || std::stoi(port) > 65535) {
    if (error) *error = "bad port \"" + port + "\"";
    return false;
  }
  if (host_out) *host_out = host;
  if (port_out) *port_out = port;
  return true;
}

int OpenUdpSender(const std::string& target, std::string* error) {
  std::string host, port;
  if (!ParseExportTarget(target, &host, &port, error)) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    if (error) *error = host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  std::string last;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) { last = std::strerror(errno); continue; }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    last = std::strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0 && error) *error = target + ": " + last;
  return fd;
}

}  // namespace nv::flows
