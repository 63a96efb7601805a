// SPDX-License-Identifier: GPL-3.0-or-later
// A probe as the bound adapter: its records arrive over the attach stream
// (capture/remote/probe_link.h) instead of frames from a capture thread.
#include "capture/driver_state.h"

namespace nv {

void SetProbeAdapter(DriverHandle& h, const std::string& url) { h.probe_adapter = url; }

bool IsProbeBinding(const DriverHandle& h) { return h.state && h.state->bound && h.state->probe; }

ProbeLinkStatus GetProbeLinkStatus(const DriverHandle& h) {
  if (!h.state || !h.state->bound || !h.state->probe_link) return ProbeLinkStatus{};
  return h.state->probe_link->Status();
}

bool ProbeCaughtUp(const DriverHandle& h) {
  return !h.state || !h.state->bound || !h.state->probe_link || h.state->probe_link->CaughtUp();
}

bool OpenProbeBinding(DriverState& st, std::string* why) {
  auto link = std::make_unique<ProbeLink>();
  ProbeLink::Wiring w;
  w.ring = &st.ring_ptr;
  w.log_on = &st.log_on;
  DriverState* s = &st;
  w.wanted = [s](ProbeRecords k) {
    const SinkKind kind = k == ProbeRecords::kAlarm      ? kSinkAlarm
                          : k == ProbeRecords::kBiosName ? kSinkBios
                          : k == ProbeRecords::kHostName ? kSinkHostName
                                                         : kSinkNeighbor;
    return s->sinks[kind].active.load(std::memory_order_acquire) != nullptr;
  };
  if (!link->Open(st.name, w, why)) return false;
  st.medium = link->adapter().medium == kMediumTokenRing ? kMediumTokenRing : kMediumEthernet;
  st.probe_link = std::move(link);
  return true;
}

}  // namespace nv
