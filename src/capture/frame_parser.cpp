// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/frame_parser.h"

#include <cstring>

namespace nv {
namespace {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

constexpr uint16_t kEtherIPv4 = 0x0800;
constexpr uint16_t kEtherIPv6 = 0x86DD;
constexpr int kMaxVlanTags = 2;    // 802.1Q and one 802.1ad outer tag
constexpr int kMaxIPv6Headers = 8; // extension headers walked before giving up

inline bool IsVlanTag(uint16_t t) { return t == 0x8100 || t == 0x88A8 || t == 0x9100; }

struct Cursor {
  const uint8_t* data;
  uint32_t caplen;   // bytes present
  uint32_t length;   // bytes on the wire
};

// TCP or UDP header at `l4`: `have` bytes captured of the `claimed` bytes the
// IP layer says the transport part holds. `whole`: the datagram is not a
// fragment, so the consumers get its transport view and payload.
void ParseTransport(const Cursor& c, uint8_t proto, uint32_t l4, uint32_t have, uint32_t claimed,
                    bool whole, ParsedFrame* f) {
  if (proto != 6 && proto != 17) return;
  if (have < 4 || claimed < 4) {
    if (claimed < 4) f->malformed = true;  // short snapshots are not damage
    return;
  }
  const uint8_t* h = c.data + l4;
  uint16_t sport = Be16(h), dport = Be16(h + 2);
  LogEntry& e = f->log;
  e.src_port = sport;
  e.dst_port = dport;
  uint16_t named = FlagsOfPort(sport) | FlagsOfPort(dport);
  e.flags |= static_cast<uint16_t>((proto == 6 ? kPtTCP : kPtUDP) | (named ? named : uint16_t{kPtOthers}));
  f->service = static_cast<int8_t>(ServiceOfPorts(sport, dport));

  FrameView& v = f->view;
  if (proto == 6) {
    if (have < 20) {
      if (claimed < 20) f->malformed = true;
      return;
    }
    uint32_t doff = uint32_t(h[12] >> 4) * 4;
    if (doff < 20 || doff > claimed) {
      f->malformed = true;
      return;
    }
    if (!whole) return;
    v.is_tcp = true;
    v.tcp_seq = Be32(h + 4);
    v.tcp_ack = Be32(h + 8);
    v.tcp_flags = h[13];
    v.tcp_window = Be16(h + 14);
    if (doff <= have) {
      v.payload = h + doff;
      v.payload_len = have - doff;
    }
  } else {
    if (have < 8) {
      if (claimed < 8) f->malformed = true;
      return;
    }
    uint32_t ulen = Be16(h + 4);
    if (ulen < 8 || ulen > claimed) {
      f->malformed = true;
      return;
    }
    if (!whole) return;
    v.is_udp = true;
    v.payload = h + 8;
    v.payload_len = (ulen < have ? ulen : have) - 8;
  }
  v.src_port = sport;
  v.dst_port = dport;
}

void ParseIPv4(const Cursor& c, uint32_t off, ParsedFrame* f) {
  uint32_t rem = c.caplen - off;
  if (rem < 20) {
    f->malformed = true;
    return;
  }
  const uint8_t* h = c.data + off;
  uint32_t ihl = uint32_t(h[0] & 0x0F) * 4;
  uint32_t total = Be16(h + 2);
  if ((h[0] >> 4) != 4 || ihl < 20 || ihl > rem || total < ihl) {
    f->malformed = true;
    return;
  }
  // A total length beyond the frame is impossible on the wire (a short
  // snapshot is not: that is caplen, not length).
  uint32_t wire_rem = c.length - off;
  if (total > wire_rem) {
    f->malformed = true;
    total = wire_rem;
  }
  FrameView& v = f->view;
  v.has_ipv4 = true;
  std::memcpy(v.dst_ip, h + 16, 4);
  std::memcpy(v.src_ip, h + 12, 4);
  v.ip_proto = h[9];
  v.ip_header = h;
  v.ip_header_len = ihl;
  uint16_t frag = Be16(h + 6);
  v.ip_fragment = (frag & 0x3FFF) != 0;  // more-fragments bit or an offset
  LogEntry& e = f->log;
  std::memcpy(e.dst_ip, h + 16, 4);
  std::memcpy(e.src_ip, h + 12, 4);
  e.family = kFamilyIPv4;
  e.flags |= kPtIP;
  if ((frag & 0x1FFF) != 0) return;  // later fragments carry no transport header
  uint32_t have = (total < rem ? total : rem) - ihl;
  // Ports of a first fragment are real; its payload is not whole, so the
  // consumers get no transport view of it.
  bool whole = !v.ip_fragment;
  ParseTransport(c, h[9], off + ihl, have, total - ihl, whole, f);
}

// IPv6 extension headers the walk steps over. AH counts its length in
// 32-bit words (RFC 4302), the others in 64-bit words beyond the first.
enum : uint8_t {
  kHopByHop = 0,
  kRouting = 43,
  kFragment = 44,
  kEsp = 50,
  kAuthHeader = 51,
  kNoNextHeader = 59,
  kDestOptions = 60,
};
inline bool IsIPv6Extension(uint8_t h) {
  return h == kHopByHop || h == kRouting || h == kFragment || h == kAuthHeader || h == kDestOptions;
}

void ParseIPv6(const Cursor& c, uint32_t off, ParsedFrame* f) {
  uint32_t rem = c.caplen - off;
  if (rem < 40) {
    f->malformed = true;
    return;
  }
  const uint8_t* h = c.data + off;
  if ((h[0] >> 4) != 6) {
    f->malformed = true;
    return;
  }
  uint32_t wire_rem = c.length - off;
  uint32_t total = 40u + Be16(h + 4);
  if (Be16(h + 4) == 0) total = wire_rem;  // jumbogram or unknown: trust the frame
  if (total > wire_rem) {
    f->malformed = true;
    total = wire_rem;
  }
  uint32_t avail = total < rem ? total : rem;
  FrameView& v = f->view;
  v.has_ipv6 = true;
  std::memcpy(v.src_ip6, h + 8, 16);
  std::memcpy(v.dst_ip6, h + 24, 16);
  v.ip_header = h;
  LogEntry& e = f->log;
  std::memcpy(e.src_ip, h + 8, 16);
  std::memcpy(e.dst_ip, h + 24, 16);
  e.family = kFamilyIPv6;
  e.flags |= kPtIP;

  uint8_t next = h[6];
  uint32_t pos = 40;
  bool first_fragment = true;
  for (int i = 0; IsIPv6Extension(next); ++i) {
    // A chain this long is no real datagram: stop without a transport.
    if (i == kMaxIPv6Headers) {
      v.ip_proto = next;
      return;
    }
    if (pos + 8 > avail) {
      // The chain runs past the datagram (damage) or past the snapshot (not).
      if (pos + 8 > total) f->malformed = true;
      v.ip_proto = next;
      return;
    }
    const uint8_t* x = h + pos;
    uint32_t len;
    if (next == kFragment) {
      uint16_t frag = Be16(x + 2);
      // An offset or the more-fragments bit: not a whole datagram. Without
      // either it is an atomic fragment (RFC 6946), whole after all.
      if ((frag & 0xFFF9) != 0) v.ip_fragment = true;
      if ((frag & 0xFFF8) != 0) first_fragment = false;
      len = 8;
    } else if (next == kAuthHeader) {
      len = (uint32_t(x[1]) + 2) * 4;
    } else {
      len = (uint32_t(x[1]) + 1) * 8;
    }
    next = x[0];
    pos += len;
    if (!first_fragment) {
      // Later fragments carry no transport header.
      v.ip_proto = next;
      v.ip_header_len = pos;
      return;
    }
  }
  v.ip_proto = next;
  v.ip_header_len = pos;
  if (pos > avail) {
    if (pos > total) f->malformed = true;
    return;
  }
  if (next == kEsp || next == kNoNextHeader) return;  // encrypted, or nothing follows
  if (next == 58) {
    if (!v.ip_fragment && avail - pos >= 4) {
      v.is_icmp6 = true;
      v.payload = h + pos;
      v.payload_len = avail - pos;
    }
    return;
  }
  ParseTransport(c, next, off + pos, avail - pos, total - pos, !v.ip_fragment, f);
}

void ParseNetwork(const Cursor& c, uint16_t ethertype, uint32_t off, ParsedFrame* f) {
  if (ethertype == kEtherIPv4)
    ParseIPv4(c, off, f);
  else if (ethertype == kEtherIPv6) {
    f->ipv6 = true;
    ParseIPv6(c, off, f);
  }
}

// 802.2 LLC at `off` with `avail` bytes (the smaller of the 802.3 length
// field, when there is one, and what was captured).
void ParseLLC(const Cursor& c, uint32_t off, uint32_t avail, ParsedFrame* f) {
  if (avail < 3) {
    f->frame_type = kFrameLLC;
    f->malformed = true;
    return;
  }
  const uint8_t* l = c.data + off;
  uint8_t dsap = l[0], ssap = l[1] & 0xFE;
  if (dsap == 0xAA && ssap == 0xAA) {
    f->frame_type = kFrameSNAP;
    if (avail < 8) {
      f->malformed = true;
      return;
    }
    uint32_t oui = uint32_t(l[3]) << 16 | uint32_t(l[4]) << 8 | l[5];
    uint16_t type = Be16(l + 6);
    if (oui == 0x000000 || oui == 0x0000F8) {  // encapsulated Ethernet / 802.1H
      f->protocol = ProtocolOfEtherType(type);
      ParseNetwork(c, type, off + 8, f);
    } else if (oui == 0x080007 && type == 0x809B) {
      f->protocol = kProtoAppleTalk;
    }
    return;
  }
  f->frame_type = kFrameLLC;
  f->protocol = ProtocolOfSap(dsap);
  // IP straight over LLC (SAP 6) with an unnumbered header.
  if ((dsap & 0xFE) == 0x06 && (l[2] & 0x03) == 0x03) ParseIPv4(c, off + 3, f);
}

void ParseEthernet(const Cursor& c, ParsedFrame* f) {
  const uint8_t* d = c.data;
  if (c.caplen < 12) {
    f->malformed = true;
    return;
  }
  f->view.dst_mac = d;
  f->view.src_mac = d + 6;
  std::memcpy(f->log.dst_mac, d, 6);
  std::memcpy(f->log.src_mac, d + 6, 6);
  static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(d, kAllOnes, 6) == 0)
    f->cast = kCastBroadcast;
  else if (d[0] & 0x01)
    f->cast = kCastMulticast;
  else
    f->cast = kCastUnicast;

  if (c.caplen < 14) {
    f->malformed = true;
    return;
  }
  uint32_t off = 12;
  uint16_t type = Be16(d + off);
  for (int i = 0; i < kMaxVlanTags && IsVlanTag(type); ++i) {
    if (off + 6 > c.caplen) {
      f->malformed = true;
      return;
    }
    off += 4;
    type = Be16(d + off);
  }
  off += 2;
  if (type >= 0x0600) {
    f->frame_type = kFrameEthernetII;
    f->protocol = ProtocolOfEtherType(type);
    ParseNetwork(c, type, off, f);
    return;
  }
  if (type > 1500) {  // neither a length nor a defined type
    f->malformed = true;
    return;
  }
  uint32_t have = c.caplen - off;
  if (type > c.length - off) f->malformed = true;  // length field beyond the frame
  uint32_t avail = type < have ? type : have;
  if (avail >= 2 && d[off] == 0xFF && d[off + 1] == 0xFF) {
    // Novell's raw 802.3: an IPX header (checksum 0xFFFF) right after the length.
    f->frame_type = kFrameRaw;
    f->protocol = kProtoIPX;
    return;
  }
  ParseLLC(c, off, avail, f);
}

void ParseTokenRing(const Cursor& c, ParsedFrame* f) {
  const uint8_t* d = c.data;
  if (c.caplen < 14) {
    f->malformed = true;
    return;
  }
  // Addresses follow the access and frame control bytes, in wire (non-
  // canonical) bit order: the group bit is the top bit of the first byte,
  // the routing-information indicator the top bit of the source.
  const uint8_t* dst = d + 2;
  const uint8_t* src = d + 8;
  std::memcpy(f->macs, dst, 6);
  std::memcpy(f->macs + 6, src, 6);
  f->macs[6] &= 0x7F;  // the same station with or without a route is one address
  f->view.dst_mac = f->macs;
  f->view.src_mac = f->macs + 6;
  std::memcpy(f->log.dst_mac, f->macs, 12);
  static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static const uint8_t kTrBroadcast[6] = {0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(dst, kAllOnes, 6) == 0 || std::memcmp(dst, kTrBroadcast, 6) == 0)
    f->cast = kCastBroadcast;
  else if (dst[0] & 0x80)
    f->cast = kCastMulticast;  // group and functional addresses
  else
    f->cast = kCastUnicast;

  uint8_t fc = d[1];
  bool routed = (src[0] & 0x80) != 0;
  uint32_t off = 14;
  if (routed) {
    if (c.caplen < 15) {
      f->frame_type = kFrameSourceRoute;
      f->malformed = true;
      return;
    }
    uint32_t rif = d[14] & 0x1F;
    if (rif < 2 || (rif & 1) || off + rif > c.caplen) {
      f->frame_type = kFrameSourceRoute;
      f->malformed = true;
      return;
    }
    off += rif;
  }
  switch (fc >> 6) {
    case 0:  // MAC frame: ring management, no LLC
      f->frame_type = kFrameMacControl;
      return;
    case 1: {
      uint32_t have = c.caplen - off;
      ParseLLC(c, off, have, f);
      if (routed) f->frame_type = kFrameSourceRoute;
      return;
    }
    default:  // reserved frame formats
      f->malformed = true;
      return;
  }
}

}  // namespace

void ParseFrame(MediumType medium, const uint8_t* data, uint32_t caplen, uint32_t wirelen,
                int64_t ts_usec, ParsedFrame* out) {
  ParsedFrame& f = *out;
  f.view = FrameView{};
  std::memset(&f.log, 0, sizeof f.log);
  f.frame_type = kFrameNone;
  f.protocol = kProtoOthers;
  f.service = -1;
  f.cast = kCastNone;
  f.malformed = false;
  f.ipv6 = false;
  if (!data) caplen = 0;
  // A record claiming fewer octets than it carries is bogus; count what is there.
  uint32_t length = wirelen < caplen ? caplen : wirelen;
  f.length = length;
  bool tr = medium == kMediumTokenRing;
  f.size_bucket = SizeBucketOf(length, tr);
  f.log.length = length;
  FrameView& v = f.view;
  v.ts_usec = ts_usec;
  v.medium = medium;
  v.data = data;
  v.caplen = caplen;
  v.wirelen = length;
  Cursor c{data, caplen, length};
  if (tr)
    ParseTokenRing(c, &f);
  else
    ParseEthernet(c, &f);
}

}  // namespace nv
