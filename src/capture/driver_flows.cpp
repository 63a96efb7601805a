// SPDX-License-Identifier: GPL-3.0-or-later
// A flow collector port as an adapter: NetFlow, IPFIX and sFlow records from
// exporters counted as the frames they stand for.
#include <ctime>

#include "base/clock.h"
#include "base/segments.h"
#include "capture/driver_state.h"

namespace nv {

void SetFlowAdapter(DriverHandle& h, const std::string& name) { h.flow_adapter = name; }

bool IsFlowBinding(const DriverHandle& h) { return h.state && h.state->bound && h.state->flow; }

FlowAdapterCounts GetFlowCounts(const DriverHandle& h) {
  FlowAdapterCounts c;
  if (!h.state) return c;
  c.datagrams = h.state->flow_datagrams.load(std::memory_order_relaxed);
  c.kernel_dropped = h.state->flow_kernel_drops.load(std::memory_order_relaxed);
  c.records = h.state->flow_records.load(std::memory_order_relaxed);
  c.dropped = h.state->flow_dropped.load(std::memory_order_relaxed);
  for (size_t i = 0; i < flows::kDropKinds; ++i) c.by_reason[i] = h.state->flow_reasons[i].load(std::memory_order_relaxed);
  c.refused = h.state->flow_refused_seen.load(std::memory_order_relaxed);
  return c;
}

bool OpenFlowBinding(DriverState& st, std::string* why) {
  auto src = std::make_unique<FlowSource>();
  if (!src->Open(st.name, why)) return false;
  st.flow_src = std::move(src);
  st.medium = kMediumEthernet;
  st.flow_datagrams.store(0);
  st.flow_kernel_drops.store(0);
  {
    std::lock_guard<std::mutex> lock(st.if_mu);
    st.if_counters.clear();
  }
  st.flow_records.store(0);
  st.flow_dropped.store(0);
  st.flow_refused = 0;
  st.flow_refused_seen.store(0);
  for (auto& r : st.flow_reasons) r.store(0);
  ClearReplayClock();
  return true;
}

void DriverState::ProcessFlow(const flows::FlowRecord& r) {
  if (!FlowToEntries(r, &flow_scratch)) {
    ++flow_refused;  // beyond what entries can hold: the collector lets none through
    return;
  }
  stats.CountWeighted(flow_scratch.frame, flow_scratch.packets, flow_scratch.octets, false);
  frames.store(frames.load(std::memory_order_relaxed) + flow_scratch.packets, std::memory_order_relaxed);
  flow_records.fetch_add(1, std::memory_order_relaxed);
  if (log_on.load(std::memory_order_relaxed)) {
    // A record is counted when it arrives: its flow's own times are the
    // exporter's, on another clock.
    const int64_t sec = static_cast<int64_t>(std::time(nullptr));
    if (TrafficLogRing* ring_now = ring_ptr.load(std::memory_order_acquire))
      for (const LogEntry& e : flow_scratch.entries) ring_now->Push(e, sec);
  }
  FeedFlowRecord(r);
}

void DriverState::ProcessSampled(const flows::SampledFrame& sf) {
  if (sf.header_protocol != kSflowEthernet) {  // only Ethernet headers can be parsed as frames
    ++flow_refused;
    return;
  }
  const int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  uint64_t w = 0, octets = 0;
  SampleToFrame(sf, now_us, &scratch, &w, &octets);
  stats.CountWeighted(scratch, w, octets, true);
  frames.store(frames.load(std::memory_order_relaxed) + w, std::memory_order_relaxed);
  flow_records.fetch_add(1, std::memory_order_relaxed);
  if (log_on.load(std::memory_order_relaxed)) {
    if (TrafficLogRing* ring_now = ring_ptr.load(std::memory_order_acquire))
      ring_now->Push(scratch.log, now_us >= 0 ? now_us / 1000000 : 0);
  }
  FeedSinks(scratch.view);
}

void DriverState::ProcessCounters(const flows::InterfaceCounters& c) {
  std::lock_guard<std::mutex> lock(if_mu);
  if (if_counters.size() >= kMaxFlowInterfaces && !if_counters.count({c.exporter.addr, uint64_t{c.domain} << 32 | c.if_index}))
    return;  // bounded, whatever exporters claim
  if_counters[{c.exporter.addr, uint64_t{c.domain} << 32 | c.if_index}] = c;
}

bool DriverState::FlowAdapterCounters(uint32_t adapter[16]) {
  std::lock_guard<std::mutex> lock(if_mu);
  if (if_counters.empty()) return false;
  uint32_t sent = 0, tx_errors = 0, rx_errors = 0, rx_discards = 0;
  for (const auto& [key, c] : if_counters) {
    // 32-bit words like an adapter's own: they wrap, and their readers
    // take wrap-aware differences.
    sent += c.out_ucast + c.out_mcast + c.out_bcast;
    tx_errors += c.out_errors;
    rx_errors += c.in_errors;
    rx_discards += c.in_discards;
  }
  adapter[0] = sent;
  adapter[1] = tx_errors;
  adapter[11] = rx_errors;
  adapter[12] = rx_discards;
  return true;
}

void DriverState::FlowLoop() {
  struct ToDriver : flows::FlowSink {
    DriverState* s;
    void OnFlow(const flows::FlowRecord& r) override { s->ProcessFlow(r); }
    void OnSampledFrame(const flows::SampledFrame& f) override { s->ProcessSampled(f); }
    void OnCounters(const flows::InterfaceCounters& c) override { s->ProcessCounters(c); }
  } sink;
  sink.s = this;
  while (!stop.load(std::memory_order_acquire)) {
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
    flow_src->Receive(200, now_ms, sink);
    const flows::FlowStats& fs = flow_src->stats();
    flow_datagrams.store(fs.datagrams, std::memory_order_relaxed);
    flow_kernel_drops.store(flow_src->KernelDrops(), std::memory_order_relaxed);
    flow_dropped.store(fs.DroppedTotal() + flow_refused, std::memory_order_relaxed);
    for (size_t i = 0; i < flows::kDropKinds; ++i) flow_reasons[i].store(fs.dropped[i], std::memory_order_relaxed);
    flow_refused_seen.store(flow_refused, std::memory_order_relaxed);
  }
}

}  // namespace nv
