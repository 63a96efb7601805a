// SPDX-License-Identifier: GPL-3.0-or-later
// sFlow v5. A datagram names its agent and carries samples; we read flow
// samples (plain and expanded) and counter samples of enterprise 0.
// A flow sample's raw packet header is handed on as a SampledFrame for the
// ordinary frame parser, weighted by the sampling rate; when a sample has no
// header, its IPv4/IPv6 data record becomes a flow record instead. Counter
// samples give the generic interface counters. Every record is skipped by
// its own length, so unknown formats cost nothing.
#include <cstring>

#include "flows/flow_collector.h"
#include "flows/template_store.h"
#include "flows/wire.h"

namespace nv::flows {

namespace {

constexpr uint32_t kFlowSample = 1, kCounterSample = 2, kFlowSampleExpanded = 3, kCounterSampleExpanded = 4;
constexpr uint32_t kRawHeader = 1, kSampledIPv4 = 3, kSampledIPv6 = 4;
constexpr uint32_t kGenericCounters = 1;
constexpr uint32_t kMaxSamples = 4096;
// The largest frame a sample may name: a full IP packet with its Ethernet
// header, two VLAN tags and the FCS (sFlow counts it).
constexpr uint32_t kMaxFrameLength = 65535 + 14 + 8 + 4;

}  // namespace

size_t FlowCollector::IfKeyHash::operator()(const IfKey& k) const {
  return EndpointHash{}(k.ep) ^ (static_cast<size_t>(k.sub_agent) * 0x9e3779b97f4a7c15ull) ^ (k.if_index * 0xff51afd7ed558ccdull);
}

uint64_t FlowCollector::InterfaceSpeed(const Endpoint& ep, uint32_t sub_agent, uint32_t if_index) const {
  if (if_speeds_.empty()) return 0;
  auto it = if_speeds_.find({ep, sub_agent, if_index});
  return it == if_speeds_.end() ? 0 : it->second;
}

void FlowCollector::LearnInterfaceSpeed(const Endpoint& ep, uint32_t sub_agent, uint32_t if_index, uint64_t speed) {
  // A speed of 0 is unknown; a speed past the fastest link is not believed.
  if (speed == 0 || speed > limits_.link_bits_per_second) speed = 0;
  auto it = if_speeds_.find({ep, sub_agent, if_index});
  if (it != if_speeds_.end()) {
    if (speed) it->second = speed;
    else if_speeds_.erase(it);
    return;
  }
  if (speed && if_speeds_.size() < limits_.interface_speeds) if_speeds_.emplace(IfKey{ep, sub_agent, if_index}, speed);
}

void FlowCollector::DecodeSflow(const Endpoint& from, const uint8_t* data, size_t len, FlowSink& sink) {
  Cursor d(data, len);
  d.U32();  // version
  const uint32_t addr_type = d.U32();
  Endpoint agent = from;
  if (addr_type == 1) {
    const uint8_t* a = d.Take(4);
    if (a) { agent.addr = {}; agent.addr[10] = agent.addr[11] = 0xff; std::memcpy(&agent.addr[12], a, 4); }
  } else if (addr_type == 2) {
    const uint8_t* a = d.Take(16);
    if (a) std::memcpy(agent.addr.data(), a, 16);
  } else {
    Count(d.ok ? Drop::kBadSample : Drop::kShort);
    return;
  }
  // Samples are keyed by the datagram's sender, which is where replies and
  // templates would go; the agent address only names it.
  (void)agent;
  const uint32_t sub_agent = d.U32();
  d.U32();  // sequence
  d.U32();  // uptime
  const uint32_t samples = d.U32();
  if (!d.ok) { Count(Drop::kShort); return; }
  if (samples > kMaxSamples) { Count(Drop::kLength); return; }
  for (uint32_t s = 0; s < samples; ++s) {
    const uint32_t format = d.U32();
    const uint32_t slen = d.U32();
    if (!d.ok || slen > d.left()) { Count(Drop::kLength); return; }
    Cursor sc = d.Sub(slen);
    if ((format >> 12) != 0) continue;  // another enterprise's sample
    const uint32_t kind = format & 0xfff;
    if (kind == kFlowSample || kind == kFlowSampleExpanded) {
      sc.U32();  // sequence
      uint32_t in_if = 0, out_if = 0;
      // The data source: an interface (type 0) or a VLAN, a physical entity...
      uint32_t source_type = 0, source_index = 0;
      if (kind == kFlowSample) {
        const uint32_t id = sc.U32();
        source_type = id >> 24;
        source_index = id & 0xffffff;
      } else {
        source_type = sc.U32();
        source_index = sc.U32();
      }
      const uint32_t rate = sc.U32();
      sc.U32();  // sample pool
      sc.U32();  // drops
      if (kind == kFlowSample) {
        in_if = sc.U32() & 0x3fffffff;
        out_if = sc.U32() & 0x3fffffff;
      } else {
        sc.U32(); in_if = sc.U32();
        sc.U32(); out_if = sc.U32();
      }
      const uint32_t records = sc.U32();
      if (!sc.ok || records > kMaxSamples) { Count(Drop::kBadSample); continue; }
      // One sample stands for `rate` packets: never more than one second of
      // the interface carries, where its counters said its speed, else of
      // the fastest interface.
      const uint64_t speed = source_type == 0 ? InterfaceSpeed(from, sub_agent, source_index) : 0;
      if (!PlausibleRate(rate, limits_) || (speed && rate > speed / (84 * 8))) {
        Count(Drop::kSamplingRate);
        continue;
      }
      bool had_header = false;
      FlowRecord ipdata;
      bool has_ipdata = false;
      for (uint32_t r = 0; r < records; ++r) {
        const uint32_t rfmt = sc.U32();
        const uint32_t rlen = sc.U32();
        if (!sc.ok || rlen > sc.left()) { Count(Drop::kBadSample); break; }
        Cursor rc = sc.Sub(rlen);
        if ((rfmt >> 12) != 0) continue;
        const uint32_t rkind = rfmt & 0xfff;
        if (rkind == kRawHeader) {
          SampledFrame f;
          f.exporter = from;
          f.domain = sub_agent;
          f.header_protocol = rc.U32();
          f.frame_length = rc.U32();
          f.stripped = rc.U32();
          f.header_length = rc.U32();
          if (!rc.ok || f.header_length > rc.left()) { Count(Drop::kBadSample); continue; }
          if (f.frame_length > kMaxFrameLength) { Count(Drop::kOctetsPerPacket); continue; }
          f.header = rc.Take(f.header_length);
          f.sampling = rate ? rate : 1;
          f.input_if = in_if;
          f.output_if = out_if;
          had_header = true;
          ++stats_.samples;
          sink.OnSampledFrame(f);
        } else if (rkind == kSampledIPv4 || rkind == kSampledIPv6) {
          const size_t alen = rkind == kSampledIPv4 ? 4 : 16;
          FlowRecord fr;
          const uint32_t length = rc.U32();
          fr.protocol = static_cast<uint8_t>(rc.U32());
          const uint8_t* src = rc.Take(alen);
          const uint8_t* dst = rc.Take(alen);
          fr.src_port = static_cast<uint16_t>(rc.U32());
          fr.dst_port = static_cast<uint16_t>(rc.U32());
          fr.tcp_flags = static_cast<uint8_t>(rc.U32());
          if (!rc.ok) { Count(Drop::kBadSample); continue; }
          if (length > 65535 + (alen == 16 ? 40 : 0)) { Count(Drop::kOctetsPerPacket); continue; }
          std::memcpy(fr.src.data(), src, alen);
          std::memcpy(fr.dst.data(), dst, alen);
          fr.family = rkind == kSampledIPv4 ? 4 : 6;
          const uint64_t w = rate ? rate : 1;
          fr.packets = w;
          fr.octets = static_cast<uint64_t>(length) * w;
          fr.sampling = static_cast<uint32_t>(w);
          ipdata = fr;
          has_ipdata = true;
        }
      }
      if (!had_header && has_ipdata) {
        ipdata.format = FlowFormat::kSflow5;
        ipdata.exporter = from;
        ipdata.domain = sub_agent;
        ipdata.input_if = in_if;
        ipdata.output_if = out_if;
        ++stats_.records;
        sink.OnFlow(ipdata);
      }
    } else if (kind == kCounterSample || kind == kCounterSampleExpanded) {
      sc.U32();  // sequence
      if (kind == kCounterSample) sc.U32(); else { sc.U32(); sc.U32(); }
      const uint32_t records = sc.U32();
      if (!sc.ok || records > kMaxSamples) { Count(Drop::kBadSample); continue; }
      for (uint32_t r = 0; r < records; ++r) {
        const uint32_t rfmt = sc.U32();
        const uint32_t rlen = sc.U32();
        if (!sc.ok || rlen > sc.left()) { Count(Drop::kBadSample); break; }
        Cursor rc = sc.Sub(rlen);
        if (rfmt != kGenericCounters) continue;
        InterfaceCounters c;
        c.exporter = from;
        c.domain = sub_agent;
        c.if_index = rc.U32();
        c.if_type = rc.U32();
        c.if_speed = rc.U64();
        rc.U32();  // direction
        c.if_status = rc.U32();
        c.in_octets = rc.U64();
        c.in_ucast = rc.U32();
        c.in_mcast = rc.U32();
        c.in_bcast = rc.U32();
        c.in_discards = rc.U32();
        c.in_errors = rc.U32();
        c.in_unknown = rc.U32();
        c.out_octets = rc.U64();
        c.out_ucast = rc.U32();
        c.out_mcast = rc.U32();
        c.out_bcast = rc.U32();
        c.out_discards = rc.U32();
        c.out_errors = rc.U32();
        if (!rc.ok) { Count(Drop::kBadSample); continue; }
        LearnInterfaceSpeed(from, sub_agent, c.if_index, c.if_speed);
        ++stats_.counter_samples;
        sink.OnCounters(c);
      }
    }
  }
}

}  // namespace nv::flows
