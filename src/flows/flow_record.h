// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a flow exporter tells us, one record type for every export format.
// The decoders (NetFlow v5, NetFlow v9, IPFIX, sFlow v5) turn datagrams into
// these and hand them to a FlowSink; nothing here knows about the driver or
// the tables, so the decoders can be tested and fuzzed on their own.
#include <array>
#include <cstddef>
#include <cstdint>

namespace nv::flows {

// Where a datagram came from. IPv4 exporters are kept as IPv4-mapped IPv6
// addresses so one key serves both families.
struct Endpoint {
  std::array<uint8_t, 16> addr{};
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};
Endpoint EndpointFromIPv4(uint32_t ip_network_order, uint16_t port);
bool IsIPv4Mapped(const std::array<uint8_t, 16>& a);

enum class FlowFormat : uint8_t { kNetFlow5 = 5, kNetFlow9 = 9, kIpfix = 10, kSflow5 = 50 };

struct FlowRecord {
  FlowFormat format = FlowFormat::kIpfix;
  Endpoint exporter;
  uint32_t domain = 0;          // observation domain / source id / engine / sFlow sub-agent
  uint64_t packets = 0;         // scaled by the sampling rate where one is known
  uint64_t octets = 0;
  uint8_t family = 0;           // 4, 6, or 0 when the record names no IP address
  std::array<uint8_t, 16> src{};  // IPv4 in the first four bytes, network order
  std::array<uint8_t, 16> dst{};
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint8_t protocol = 0;
  uint8_t tcp_flags = 0;
  bool has_src_mac = false;
  bool has_dst_mac = false;
  std::array<uint8_t, 6> src_mac{};
  std::array<uint8_t, 6> dst_mac{};
  uint32_t input_if = 0;
  uint32_t output_if = 0;
  uint16_t vlan = 0;
  uint32_t sampling = 1;        // the rate the counts were scaled by
  int64_t first_ms = 0;         // wall clock, milliseconds since the epoch
  int64_t last_ms = 0;
  // The exporter's application: applicationId (its classification engine,
  // then the selector; 0 octets when none was sent) and the name it gave
  // that id, in the record or in its options data (NUL-terminated, "" when
  // none).
  uint8_t application_id_length = 0;
  std::array<uint8_t, 7> application_id{};
  std::array<char, 32> application_name{};
};

// An sFlow flow sample's packet header: the first bytes of a real frame,
// to go through the ordinary frame parser. `header` points into the
// datagram and is valid only during the call.
struct SampledFrame {
  Endpoint exporter;
  uint32_t domain = 0;          // sub-agent id
  uint32_t header_protocol = 0; // 1 = Ethernet, 11 = IPv4, 12 = IPv6 (sFlow's numbering)
  uint32_t frame_length = 0;    // original length of the frame
  uint32_t stripped = 0;
  const uint8_t* header = nullptr;
  uint32_t header_length = 0;
  uint32_t sampling = 1;
  uint32_t input_if = 0;
  uint32_t output_if = 0;
};

// sFlow's generic interface counters (what a console can show of a segment).
struct InterfaceCounters {
  Endpoint exporter;
  uint32_t domain = 0;
  uint32_t if_index = 0;
  uint32_t if_type = 0;
  uint64_t if_speed = 0;
  uint32_t if_status = 0;
  uint64_t in_octets = 0;
  uint32_t in_ucast = 0, in_mcast = 0, in_bcast = 0, in_discards = 0, in_errors = 0, in_unknown = 0;
  uint64_t out_octets = 0;
  uint32_t out_ucast = 0, out_mcast = 0, out_bcast = 0, out_discards = 0, out_errors = 0;
};

class FlowSink {
 public:
  virtual ~FlowSink() = default;
  virtual void OnFlow(const FlowRecord& rec) = 0;
  virtual void OnSampledFrame(const SampledFrame&) {}
  virtual void OnCounters(const InterfaceCounters&) {}
};

// Why a datagram, set or record was not used. Every one is counted, none is
// trusted further than its checked lengths.
enum class Drop : uint8_t {
  kShort,         // shorter than its header or a length it claims
  kVersion,       // not a version we read
  kLength,        // a length field pointing past the end or not adding up
  kBadTemplate,   // a template that cannot describe a record
  kNoTemplate,    // data for a template we do not know (yet)
  kBadSample,     // an sFlow sample or record that does not fit
  kLimit,         // over a table bound (templates per domain, or in all)
  // Records whose counts no real flow has (they are dropped whole):
  kOctetsPerPacket,  // more octets than its packets carry (65,535 each)
  kRecordCount,      // more packets or octets than one record may stand for
  kLinkRate,         // more than the exporter's interface carries in the record's time
  kSamplingRate,     // a sampling rate beyond one second of the interface's packets
  kQuota,            // over an exporter's quota of templates or observation domains
  kCount_
};
constexpr size_t kDropKinds = static_cast<size_t>(Drop::kCount_);
// A short name of each reason, for messages and reports.
const char* DropName(Drop d);

struct FlowStats {
  uint64_t datagrams = 0;
  uint64_t records = 0;         // flow records delivered
  uint64_t samples = 0;         // sFlow packet samples delivered
  uint64_t counter_samples = 0;
  uint64_t templates = 0;       // templates learnt (incl. refreshes)
  uint64_t withdrawals = 0;
  std::array<uint64_t, kDropKinds> dropped{};
  uint64_t Dropped(Drop d) const { return dropped[static_cast<size_t>(d)]; }
  uint64_t DroppedTotal() const;
};

}  // namespace nv::flows
