// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A flow adapter: a UDP port where exporters (routers, switches, softflowd,
// pmacct) send NetFlow v5/v9, IPFIX or sFlow, bound like a network adapter.
// Its records become weighted traffic-log entries, so every table counts
// what the exporters saw. Named "udp:PORT" (this machine's exporters only:
// 127.0.0.1 and ::1) or "udp:PORT@ADDRESS" ("udp:2055@0.0.0.0" or
// "udp:2055@::" for a router's).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_records.h"
#include "capture/frame_parser.h"
#include "flows/flow_collector.h"

namespace nv {

struct FlowAdapterSpec {
  std::string address;  // numeric ("0.0.0.0", "::": every address); empty: loopback only
  uint16_t port = 0;
};
bool IsFlowAdapterName(const std::string& name);
// False with *why for anything but "udp:PORT" or "udp:PORT@ADDRESS".
bool ParseFlowAdapter(const std::string& name, FlowAdapterSpec* spec, std::string* why);

// Turns a flow record into the log entries and counter weights it stands
// for: one entry (up to 2^40 - 1 frames and 2^48 - 1 octets), a few more
// for a flow past that, and false with no entries for counts that would need
// more than kMaxFlowEntries (the collector drops such records as
// implausible before they get here). `out` describes the flow as a frame
// for the statistics (no frame type or size: flows do not carry them).
constexpr uint64_t kMaxFlowEntries = 16;
struct FlowEntries {
  ParsedFrame frame;           // cast, protocol, service; frame.log is the first entry
  std::vector<LogEntry> entries;
  uint64_t packets = 0, octets = 0;
};
bool FlowToEntries(const flows::FlowRecord& r, FlowEntries* out);

// An sFlow packet sample (an Ethernet header: kSflowEthernet) as a frame:
// its first bytes through the frame parser, `out->log` weighted by the
// sampling rate; the weight and the octets it stands for, for the counters.
constexpr uint32_t kSflowEthernet = 1;
void SampleToFrame(const flows::SampledFrame& sf, int64_t now_us, ParsedFrame* out, uint64_t* weight,
                   uint64_t* octets);

// The receiving side: the bound sockets and the decoders.
class FlowSource {
 public:
  ~FlowSource();
  bool Open(const std::string& name, std::string* why);
  // Waits up to `timeout_ms` for datagrams and decodes every one queued.
  void Receive(int timeout_ms, int64_t now_ms, flows::FlowSink& sink);
  const flows::FlowStats& stats() const { return collector_.stats(); }
  // Datagrams the kernel dropped on the sockets' full queues (the exporters
  // sent faster than they were read), as the last datagrams read say.
  uint64_t KernelDrops() const {
    uint64_t n = 0;
    for (uint32_t d : socket_drops_) n += d;
    return n;
  }

 private:
  void ReceiveFrom(size_t k, int64_t now_ms, flows::FlowSink& sink);

  std::vector<int> fds_;  // one, or 127.0.0.1 and ::1 for loopback
  std::vector<uint32_t> socket_drops_;  // SO_RXQ_OVFL of each socket
  flows::FlowCollector collector_;
  static constexpr size_t kBatch = 32;
  static constexpr size_t kMaxDatagram = 65536;
  std::vector<uint8_t> buf_;  // kBatch datagrams of at most kMaxDatagram
};

}  // namespace nv
