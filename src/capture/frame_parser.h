// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The single parse of a captured frame. Everything the capture thread feeds
// (statistics, traffic log, wire consumers) is read from one ParsedFrame.
//
// Lengths: a frame counts with its length on the wire as libpcap reports it,
// which excludes the FCS (a minimum Ethernet frame counts 60 octets and lands
// in the "64" bucket). Buckets are closed at the top only: "64" holds every
// frame up to 64 octets, the last bucket everything from 1024 on, runts and
// giants (offloaded super-frames on live capture) included.
//
// Bounds: only `caplen` bytes are ever read. Header fields that claim more
// than the frame holds (802.3 length, IP total length, IHL, TCP data offset,
// UDP length) mark the frame malformed; what could be read safely before the
// bad field still counts.
#include <cstdint>

#include "capture/capture_records.h"
#include "capture/frame_classes.h"
#include "capture/frame_view.h"

namespace nv {

enum CastKind : uint8_t { kCastUnicast = 0, kCastBroadcast = 1, kCastMulticast = 2, kCastNone = 3 };

struct ParsedFrame {
  FrameView view;          // handed to the wire consumers
  LogEntry log;            // the traffic log record of this frame
  uint32_t length = 0;     // octets counted (wire length)
  int8_t frame_type = kFrameNone;  // FrameTypeSlot, per medium
  uint8_t protocol = kProtoOthers; // ProtocolSlot
  int8_t service = -1;     // ServiceSlot of a TCP/UDP frame with known ports, else -1
  uint8_t size_bucket = 0; // SizePackets slot
  uint8_t cast = kCastNone;
  bool malformed = false;
  bool ipv6 = false;       // EtherType 0x86DD (counted under IP and on its own)
  uint8_t macs[12];        // Token Ring: dst, then src with the routing bit cleared
};

// Parses one frame of `medium` (kMediumTokenRing, or anything else for
// Ethernet). `wirelen` is the original length, `caplen` the bytes present at
// `data`. Never reads outside [data, data + caplen).
void ParseFrame(MediumType medium, const uint8_t* data, uint32_t caplen, uint32_t wirelen,
                int64_t ts_usec, ParsedFrame* out);

// SizePackets slot of a frame length. Ethernet's first bucket is "64"
// (up to 64 octets), Token Ring's "18-63"; above that the edges agree.
inline uint8_t SizeBucketOf(uint32_t length, bool token_ring) {
  if (token_ring ? length < 64 : length <= 64) return 0;
  if (length < 128) return 1;
  if (length < 256) return 2;
  if (length < 512) return 3;
  if (length < 1024) return 4;
  return 5;
}

}  // namespace nv
