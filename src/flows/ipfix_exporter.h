// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Netvane's own view as IPFIX: a flow cache keyed by addresses, ports and
// protocol, expired like a flow exporter's (active and idle timeouts), sent
// as IPFIX messages with one template per address family. Templates are
// sent first and again every `template_refresh_ms`, as UDP transport needs.
// Frames without an IP address are not exported (collectors key on IP).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nv::flows {

struct ExportKey {
  uint8_t family = 4;                 // 4 or 6
  std::array<uint8_t, 16> src{}, dst{};
  uint16_t src_port = 0, dst_port = 0;
  uint8_t protocol = 0;
  bool operator==(const ExportKey&) const = default;
};
struct ExportKeyHash {
  size_t operator()(const ExportKey& k) const;
};

struct ExporterOptions {
  int64_t active_timeout_ms = 60 * 1000;
  int64_t idle_timeout_ms = 15 * 1000;
  int64_t template_refresh_ms = 60 * 1000;
  uint32_t domain = 1;
  size_t max_flows = 1 << 20;          // a full cache expires its oldest flows early
  size_t mtu = 1400;                   // message size bound
};

class IpfixExporter {
 public:
  using Send = std::function<void(const uint8_t* data, size_t len)>;
  IpfixExporter(ExporterOptions opt, Send send);

  // One frame (or a weighted entry) seen at `now_ms`.
  void Add(const ExportKey& key, const uint8_t* src_mac, const uint8_t* dst_mac, uint64_t packets,
           uint64_t octets, int64_t now_ms);
  // Expires flows by the timeouts; call often (once a second is plenty).
  void Tick(int64_t now_ms);
  // Sends every flow (end of a replay, or shutdown).
  void Flush(int64_t now_ms);

  size_t flows() const { return cache_.size(); }
  uint64_t records_sent() const { return records_sent_; }
  uint64_t messages_sent() const { return messages_sent_; }

 private:
  struct Flow {
    std::array<uint8_t, 6> src_mac{}, dst_mac{};
    uint64_t packets = 0, octets = 0;
    int64_t first_ms = 0, last_ms = 0;
  };
  void Emit(const ExportKey& k, const Flow& f, uint8_t reason, int64_t now_ms);
  void FlushMessage(int64_t now_ms);
  void StartMessage(int64_t now_ms);
  void AppendTemplates();

  ExporterOptions opt_;
  Send send_;
  std::unordered_map<ExportKey, Flow, ExportKeyHash> cache_;
  std::vector<uint8_t> msg_;
  size_t set_start_ = 0;              // offset of the open data set's header, 0 none
  uint16_t open_set_ = 0;
  uint32_t sequence_ = 0;             // data records sent before this message
  int64_t templates_sent_ms_ = -1;
  int64_t msg_time_ms_ = 0;
  uint64_t records_sent_ = 0, messages_sent_ = 0;
};

// Splits "HOST:PORT" or "[V6]:PORT" without resolving anything; false with
// `error` on any other form or a port outside 1-65535.
bool ParseExportTarget(const std::string& target, std::string* host, std::string* port, std::string* error);

// A connected UDP socket to "HOST:PORT" or "[V6]:PORT" (numeric or a name).
// Returns -1 and sets `error` when it cannot be made.
int OpenUdpSender(const std::string& target, std::string* error);

}  // namespace nv::flows
