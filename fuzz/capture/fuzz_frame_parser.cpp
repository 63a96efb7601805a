// SPDX-License-Identifier: GPL-3.0-or-later
// The frame parser on arbitrary bytes. The first input byte picks the medium
// (low bit) and how the wire length relates to the captured bytes; the rest
// is the frame, copied to a buffer of exactly its size so any read past it
// is caught. Every pointer the parser hands out must stay inside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/frame_parser.h"
#include "capture/stat_counters.h"
#include "capture/traffic_log_ring.h"

namespace {

bool Inside(const uint8_t* p, size_t n, const uint8_t* lo, size_t len) {
  return p >= lo && n <= len && p - lo <= static_cast<ptrdiff_t>(len - n);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::vector<uint8_t> frame(data + 1, data + size);
  const uint8_t* p = frame.empty() ? nullptr : frame.data();
  uint32_t caplen = static_cast<uint32_t>(frame.size());
  uint32_t wirelen;
  switch ((mode >> 1) & 3) {
    case 0: wirelen = caplen; break;
    case 1: wirelen = caplen + (mode >> 3) * 97u; break;   // a short snapshot
    case 2: wirelen = caplen / 2; break;                   // a bogus record
    default: wirelen = 0xFFFFFFFFu; break;
  }
  nv::MediumType medium = (mode & 1) ? nv::kMediumTokenRing : nv::kMediumEthernet;
  static nv::ParsedFrame pf;
  static nv::StatCounters stats;
  static nv::TrafficLogRing ring(64);
  nv::ParseFrame(medium, p, caplen, wirelen, 0, &pf);
  stats.Count(pf);
  if (!ring.Push(pf.log)) {
    nv::LogEntry out[64];
    ring.Drain(out, 64);
  }

  const nv::FrameView& v = pf.view;
  Check(v.caplen == caplen);
  Check(pf.size_bucket < 6 && pf.protocol < nv::kProtocolSlots);
  Check(pf.frame_type >= -1 && pf.frame_type < 4);
  Check(pf.service >= -1 && pf.service < nv::kServiceSlots);
  Check(pf.cast <= nv::kCastNone);
  auto mac_ok = [&](const uint8_t* m) {
    return !m || Inside(m, 6, p, caplen) || Inside(m, 6, pf.macs, sizeof pf.macs);
  };
  Check(mac_ok(v.dst_mac) && mac_ok(v.src_mac));
  if (v.ip_header) Check(v.has_ipv4 && Inside(v.ip_header, v.ip_header_len, p, caplen));
  if (v.payload) Check(Inside(v.payload, v.payload_len, p, caplen));
  if (v.is_tcp || v.is_udp) Check(v.has_ipv4 && !v.ip_fragment && !(v.is_tcp && v.is_udp));
  if (pf.log.flags & (nv::kPtTCP | nv::kPtUDP)) Check(pf.service >= 0 && (pf.log.flags & nv::kPtIP));
  // Touch every byte handed out, so a bad pointer shows up under the sanitizer.
  volatile uint8_t sink = 0;
  if (v.payload)
    for (uint32_t i = 0; i < v.payload_len; ++i) sink = sink + v.payload[i];
  (void)sink;
  return 0;
}
