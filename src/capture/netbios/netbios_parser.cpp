// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/netbios/netbios_parser.h"

#include <cstring>

#include "base/text_util.h"

namespace nv::netbios {

namespace {

constexpr int kMaxPointerHops = 16;
constexpr uint32_t kMaxNameBytes = 255;     // as for any DNS-style name
constexpr uint32_t kMaxRecordsPerSection = 64;  // bounds the work per message
constexpr uint32_t kHeaderLen = 12;
constexpr uint32_t kRecordFixedLen = 10;    // type, class, ttl, rdlength

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool DecodeHalfAscii(const uint8_t* p, NetBiosName& out) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    unsigned hi = static_cast<unsigned>(p[2 * i]) - 'A';
    unsigned lo = static_cast<unsigned>(p[2 * i + 1]) - 'A';
    if (hi > 15 || lo > 15) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(out.name, bytes, 15);
  out.suffix = bytes[15];
  return true;
}

struct Message {
  const uint8_t* p;
  uint32_t len;
  uint32_t off;
  bool Has(uint32_t n) const { return off <= len && len - off >= n; }
};

// One resource record, its data checked to lie inside the message.
struct Record {
  NetBiosName name;
  uint16_t type;
  uint16_t cls;
  const uint8_t* rdata;
  uint16_t rdlen;
};

bool ReadRecord(Message& m, Record& r) {
  if (!ReadEncodedName(m.p, m.len, m.off, r.name)) return false;
  if (!m.Has(kRecordFixedLen)) return false;
  const uint8_t* f = m.p + m.off;
  r.type = Be16(f);
  r.cls = Be16(f + 2);
  r.rdlen = Be16(f + 8);
  m.off += kRecordFixedLen;
  if (!m.Has(r.rdlen)) return false;
  r.rdata = m.p + m.off;
  m.off += r.rdlen;
  return true;
}

bool SameIp(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

void Push(const NetBiosName& n, std::vector<NetBiosName>& out) {
  if (IsStationName(n)) out.push_back(n);
}

// NB data: 6-byte entries of NB_FLAGS and NB_ADDRESS. The name counts when
// one of its unique entries carries the sender's address.
void HarvestNB(const Record& r, const uint8_t src_ip[4], std::vector<NetBiosName>& out) {
  if (r.rdlen == 0 || r.rdlen % 6 != 0) return;
  for (uint32_t i = 0; i < r.rdlen; i += 6) {
    uint16_t flags = Be16(r.rdata + i);
    if (!(flags & kFlagGroup) && SameIp(r.rdata + i + 2, src_ip)) {
      Push(r.name, out);
      return;
    }
  }
}

// NBSTAT data: a count, then 18-byte entries (15 name bytes, suffix, flags).
// The whole table belongs to the node that answers.
void HarvestNodeStatus(const Record& r, std::vector<NetBiosName>& out) {
  if (r.rdlen < 1) return;
  uint32_t count = r.rdata[0];
  if (1 + count * 18 > r.rdlen) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = r.rdata + 1 + i * 18;
    uint16_t flags = Be16(e + 16);
    if (flags & (kFlagGroup | kFlagDeregister | kFlagConflict)) continue;
    NetBiosName n;
    std::memcpy(n.name, e, 15);
    n.suffix = e[15];
    Push(n, out);
  }
}

}  // namespace

bool ReadEncodedName(const uint8_t* msg, uint32_t len, uint32_t& offset, NetBiosName& out) {
  uint32_t pos = offset;
  uint32_t after = 0;        // where the name ends at its own place, once a pointer is followed
  bool jumped = false;
  uint32_t limit = pos;      // every pointer must land before the previous landing point
  int hops = 0;
  uint32_t total = 0;
  bool have_first = false;
  for (;;) {
    if (pos >= len) return false;
    uint8_t l = msg[pos];
    if ((l & 0xC0) == 0xC0) {
      if (len - pos < 2) return false;
      uint32_t target = static_cast<uint32_t>(l & 0x3F) << 8 | msg[pos + 1];
      // Strictly decreasing targets make a loop impossible; the hop limit
      // bounds the work on top of that.
      if (target >= limit || target >= pos) return false;
      if (++hops > kMaxPointerHops) return false;
      if (!jumped) {
        after = pos + 2;
        jumped = true;
      }
      limit = target;
      pos = target;
      continue;
    }
    if (l & 0xC0) return false;  // 0x40 and 0x80 label kinds are not defined
    if (l == 0) {
      ++pos;
      break;
    }
    if (len - pos - 1 < l) return false;
    total += l + 1u;
    if (total > kMaxNameBytes) return false;
    if (!have_first) {
      // The first label is the NetBIOS name itself; the rest is the scope.
      if (l != 32 || !DecodeHalfAscii(msg + pos + 1, out)) return false;
      have_first = true;
    }
    pos += 1u + l;
  }
  if (!have_first) return false;
  offset = jumped ? after : pos;
  return true;
}

bool IsStationName(const NetBiosName& n) {
  if (n.suffix != kSuffixWorkstation && n.suffix != kSuffixServer) return false;
  if (n.name[0] == '*') return false;
  std::string text = StationNameText(n);
  return text.find_first_not_of(' ') != std::string::npos;
}

std::string StationNameText(const NetBiosName& n) {
  size_t used = 0;
  while (used < sizeof n.name && n.name[used] != '\0') ++used;
  std::string text = CleanControlChars(std::string_view(n.name, used));
  text.resize(16, ' ');
  return text;
}

void ParseNameService(const uint8_t* msg, uint32_t len, const uint8_t src_ip[4],
                      std::vector<NetBiosName>& out) {
  if (!msg || len < kHeaderLen) return;
  uint16_t flags = Be16(msg + 2);
  bool response = flags & 0x8000;
  uint8_t opcode = (flags >> 11) & 0x0F;
  uint8_t rcode = flags & 0x0F;
  uint32_t counts[4] = {Be16(msg + 4), Be16(msg + 6), Be16(msg + 8), Be16(msg + 10)};

  // Which section proves ownership: the additional record of a
  // registration or refresh, the answers of a positive query response.
  int harvest;
  if (!response && (opcode == kOpRegistration || opcode == kOpRefresh ||
                    opcode == kOpRefreshAlt || opcode == kOpMultiHomedRegistration)) {
    harvest = 3;
  } else if (response && opcode == kOpQuery && rcode == 0) {
    harvest = 1;
  } else {
    return;
  }

  if (counts[0] > kMaxRecordsPerSection) return;
  Message m{msg, len, kHeaderLen};
  for (uint32_t i = 0; i < counts[0]; ++i) {
    NetBiosName q;
    if (!ReadEncodedName(m.p, m.len, m.off, q) || !m.Has(4)) return;
    m.off += 4;
  }
  for (int section = 1; section <= harvest; ++section) {
    // Records before the harvested section are only skipped, so all of them
    // must be read; the harvested one may stop early.
    if (section != harvest && counts[section] > kMaxRecordsPerSection) return;
    uint32_t n = counts[section] < kMaxRecordsPerSection ? counts[section] : kMaxRecordsPerSection;
    for (uint32_t i = 0; i < n; ++i) {
      Record r;
      if (!ReadRecord(m, r)) return;  // truncated or malformed: the rest is unreadable
      if (section != harvest || r.cls != kClassIN) continue;
      if (r.type == kTypeNB) {
        HarvestNB(r, src_ip, out);
      } else if (r.type == kTypeNBSTAT && response) {
        HarvestNodeStatus(r, out);
      }
    }
  }
}

void ParseDatagram(const uint8_t* msg, uint32_t len, const uint8_t src_ip[4],
                   std::vector<NetBiosName>& out) {
  // MSG_TYPE, FLAGS, DGM_ID, SOURCE_IP, SOURCE_PORT, DGM_LENGTH,
  // PACKET_OFFSET, then the source and destination names.
  constexpr uint32_t kDgmHeaderLen = 14;
  if (!msg || len < kDgmHeaderLen) return;
  uint8_t type = msg[0];
  if (type != kDgmDirectUnique && type != kDgmDirectGroup && type != kDgmBroadcast) return;
  // A datagram relayed for someone else names a station that did not send the frame.
  if (!SameIp(msg + 4, src_ip)) return;
  uint32_t off = kDgmHeaderLen;
  NetBiosName source;
  if (!ReadEncodedName(msg, len, off, source)) return;
  Push(source, out);
}

}  // namespace nv::netbios
