// SPDX-License-Identifier: GPL-3.0-or-later
// The NetBIOS collector: which frames name a station, and how the records
// of one poll period are kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/netbios/bios_name_sink.h"
#include "capture/netbios/netbios_parser.h"
#include "nb_fixtures.h"

using namespace nvtest;

namespace {

const uint8_t kMac[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
const uint8_t kIp[4] = {192, 168, 10, 21};
const uint8_t kOtherIp[4] = {192, 168, 10, 99};
const uint8_t kBcast[4] = {192, 168, 10, 255};

std::string Pad16(const std::string& s) { return s + std::string(16 - s.size(), ' '); }

std::vector<std::string> NamesOf(const Bytes& frame) {
  nv::ParsedFrame pf = Parse(frame);
  std::vector<nv::BiosNameRecord> recs;
  nv::BiosNameSink::Collect(pf.view, recs);
  std::vector<std::string> names;
  for (const auto& r : recs) {
    EXPECT_EQ(0, std::memcmp(r.mac, kMac, 6));
    EXPECT_EQ(0, std::memcmp(r.ip, kIp, 4));
    names.emplace_back(r.name, 16);
  }
  return names;
}

Bytes NbnsFrame(const Bytes& payload) { return UdpFrame(kMac, kIp, kBcast, 137, 137, payload); }

struct Case {
  const char* what;
  Bytes frame;
  std::vector<std::string> names;
};

// A name whose answer record's pointer loops onto itself.
Bytes PointerLoop() {
  Bytes b = NbnsQueryResponse("LOOP", 0x00, {{kNbUnique, {192, 168, 10, 21}}});
  // Replace the answer name (at 12) by a pointer to offset 12: itself.
  Bytes head(b.begin(), b.begin() + 12);
  Put16(head, 0xC00C);
  head.insert(head.end(), b.begin() + 12 + 34, b.end());
  return head;
}

// Two pointers that point at each other (the second backwards, the first forwards).
Bytes PointerPair() {
  Bytes b = NbnsRegistration(5, "PAIR", 0x00, kNbUnique, kIp);
  // Question name becomes a pointer forward to the additional record's name,
  // which points back to the question.
  size_t ar_name = 12 + 34 + 4;
  Bytes out(b.begin(), b.begin() + 12);
  Put16(out, 0xC000 | (ar_name - 32));
  out.insert(out.end(), b.begin() + 12 + 34, b.end());
  // The additional record's name now sits 32 bytes earlier; point it at 12.
  out[ar_name - 32] = 0xC0;
  out[ar_name - 32 + 1] = 12;
  return out;
}

Bytes Truncated(Bytes b, size_t cut) {
  b.resize(b.size() - cut);
  return b;
}

Bytes WithByte(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

}  // namespace

TEST(NetbiosCollector, FramesAndTheNamesTheyProve) {
  const std::vector<Case> cases = {
      {"registration of a unique workstation name",
       NbnsFrame(NbnsRegistration(5, "FINANCE PC", 0x00, kNbUnique, kIp)), {Pad16("FINANCE PC")}},
      {"registration of a server name", NbnsFrame(NbnsRegistration(5, "SALES-01", 0x20, kNbUnique, kIp)),
       {Pad16("SALES-01")}},
      {"refresh (opcode 8)", NbnsFrame(NbnsRegistration(8, "OFFICE-DC", 0x00, kNbUnique, kIp)),
       {Pad16("OFFICE-DC")}},
      {"refresh (opcode 9)", NbnsFrame(NbnsRegistration(9, "OFFICE-DC", 0x20, kNbUnique, kIp)),
       {Pad16("OFFICE-DC")}},
      {"multi-homed registration", NbnsFrame(NbnsRegistration(15, "MH", 0x00, kNbUnique, kIp)), {Pad16("MH")}},
      {"group registration", NbnsFrame(NbnsRegistration(5, "OFFICE", 0x00, kNbGroup, kIp)), {}},
      {"unique name with another suffix", NbnsFrame(NbnsRegistration(5, "OFFICE", 0x1B, kNbUnique, kIp)), {}},
      {"registration for another address", NbnsFrame(NbnsRegistration(5, "PROXY", 0x00, kNbUnique, kOtherIp)),
       {}},
      {"release (opcode 6)", NbnsFrame(NbnsRegistration(6, "GONE", 0x00, kNbUnique, kIp)), {}},
      {"positive query response from the owner",
       UdpFrame(kMac, kIp, kOtherIp, 137, 52000,
                NbnsQueryResponse("LASERJET-2F", 0x00, {{kNbUnique, {10, 0, 0, 1}}, {kNbUnique, {192, 168, 10, 21}}})),
       {Pad16("LASERJET-2F")}},
      {"query response of a name server for someone else",
       UdpFrame(kMac, kIp, kOtherIp, 137, 137, NbnsQueryResponse("FILESERVER", 0x20, {{kNbUnique, {192, 168, 10, 5}}})),
       {}},
      {"query response for a group name",
       UdpFrame(kMac, kIp, kOtherIp, 137, 137, NbnsQueryResponse("OFFICE", 0x00, {{kNbGroup, {192, 168, 10, 21}}})),
       {}},
      {"negative query response", NbnsFrame(NbnsQueryResponse("NOBODY", 0x00, {}, 3)), {}},
      {"node status response: unique 00 and 20 only",
       UdpFrame(kMac, kIp, kOtherIp, 137, 137,
                NbnsNodeStatusResponse({{"RECEPTION", 0x00, 0x0400},
                                        {"OFFICE", 0x00, 0x8400},
                                        {"RECEPTION", 0x20, 0x0400},
                                        {"OFFICE", 0x1E, 0x8400},
                                        {"RECEPTION", 0x03, 0x0400},
                                        {"CLASH", 0x00, 0x0C00},
                                        {"LEAVING", 0x00, 0x1400}})),
       {Pad16("RECEPTION"), Pad16("RECEPTION")}},
      {"browser announcement (direct group datagram)",
       UdpFrame(kMac, kIp, kBcast, 138, 138, NetbiosDatagram(0x11, kIp, "SALES-01", 0x00, "OFFICE", 0x1D)),
       {Pad16("SALES-01")}},
      {"direct unique datagram", UdpFrame(kMac, kIp, kOtherIp, 138, 138, NetbiosDatagram(0x10, kIp, "ADMIN-PC", 0x20, "X", 0)),
       {Pad16("ADMIN-PC")}},
      {"broadcast datagram", UdpFrame(kMac, kIp, kBcast, 138, 138, NetbiosDatagram(0x12, kIp, "ADMIN-PC", 0x00, "*", 0)),
       {Pad16("ADMIN-PC")}},
      {"datagram relayed for another source", UdpFrame(kMac, kIp, kBcast, 138, 138,
                                                       NetbiosDatagram(0x11, kOtherIp, "FAR-PC", 0x00, "OFFICE", 0x1D)),
       {}},
      {"datagram query request (no source name)",
       UdpFrame(kMac, kIp, kBcast, 138, 138, WithByte(NetbiosDatagram(0x11, kIp, "Q", 0x00, "OFFICE", 0x1D), 0, 0x14)),
       {}},
      {"name with a scope id", NbnsFrame([] {
         Bytes b = NbnsRegistration(5, "SCOPED", 0x00, kNbUnique, kIp);
         Bytes scoped(b.begin(), b.begin() + 12);
         Bytes name = EncodedName("SCOPED", 0x00, {"corp", "example"});
         Append(scoped, name);
         scoped.insert(scoped.end(), b.begin() + 12 + 34, b.end());
         return scoped;
       }()),
       {Pad16("SCOPED")}},
      {"a NetBIOS frame on another port", UdpFrame(kMac, kIp, kBcast, 5353, 5353,
                                                   NbnsRegistration(5, "MDNS", 0x00, kNbUnique, kIp)),
       {}},
      // Malformed messages yield nothing and never read outside the frame.
      {"answer name pointer pointing at itself", UdpFrame(kMac, kIp, kOtherIp, 137, 137, PointerLoop()), {}},
      {"two pointers pointing at each other", NbnsFrame(PointerPair()), {}},
      {"truncated answer data", UdpFrame(kMac, kIp, kOtherIp, 137, 137,
                                         Truncated(NbnsQueryResponse("CUT", 0x00, {{kNbUnique, {192, 168, 10, 21}}}), 3)),
       {}},
      {"truncated inside the answer name",
       UdpFrame(kMac, kIp, kOtherIp, 137, 137, Truncated(NbnsQueryResponse("CUT", 0x00, {{kNbUnique, {192, 168, 10, 21}}}), 20)),
       {}},
      {"header only", NbnsFrame(Truncated(NbnsRegistration(5, "X", 0, 0, kIp), 34 + 4 + 12 + 6)), {}},
      {"first label of 33 bytes", NbnsFrame(WithByte(NbnsRegistration(5, "BAD", 0x00, kNbUnique, kIp), 12, 33)), {}},
      {"reserved label kind 0x40", NbnsFrame(WithByte(NbnsRegistration(5, "BAD", 0x00, kNbUnique, kIp), 12, 0x40)), {}},
      {"half-ASCII byte out of range", NbnsFrame(WithByte(NbnsRegistration(5, "BAD", 0x00, kNbUnique, kIp), 13, 'Q')),
       {}},
      {"half-ASCII byte 'P', the highest", NbnsFrame(WithByte(NbnsRegistration(5, "BAD", 0x00, kNbUnique, kIp), 13, 'P')),
       {Pad16("\xF2" "AD")}},
      {"first label of 31 bytes", NbnsFrame(WithByte(NbnsRegistration(5, "BAD", 0x00, kNbUnique, kIp), 12, 31)), {}},
      {"NB data length not a multiple of six",
       NbnsFrame(WithByte(NbnsRegistration(5, "BAD", 0x00, kNbUnique, kIp), 12 + 34 + 4 + 2 + 8 + 1, 5)), {}},
      {"node status count beyond its data",
       UdpFrame(kMac, kIp, kOtherIp, 137, 137,
                WithByte(NbnsNodeStatusResponse({{"RECEPTION", 0x00, 0x0400}}), 12 + 34 + 10, 200)),
       {}},
      {"IP fragment", UdpFrame(kMac, kIp, kBcast, 137, 137, NbnsRegistration(5, "FRAG", 0x00, kNbUnique, kIp), true),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NamesOf(c.frame), c.names);
  }
}

TEST(NetbiosCollector, SenderMustBeAStation) {
  Bytes reg = NbnsRegistration(5, "PC", 0x00, kNbUnique, kIp);
  const uint8_t group_mac[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  const uint8_t zero_ip[4] = {0, 0, 0, 0};
  std::vector<nv::BiosNameRecord> recs;
  nv::BiosNameSink::Collect(Parse(UdpFrame(group_mac, kIp, kBcast, 137, 137, reg)).view, recs);
  EXPECT_TRUE(recs.empty());
  nv::BiosNameSink::Collect(
      Parse(UdpFrame(kMac, zero_ip, kBcast, 137, 137, NbnsRegistration(5, "PC", 0x00, kNbUnique, zero_ip))).view, recs);
  EXPECT_TRUE(recs.empty());
}

TEST(NetbiosParser, NamesAreCleanedAndPadded) {
  // Control characters from the wire are dropped; a NUL ends the name.
  nv::netbios::NetBiosName n;
  std::memcpy(n.name, "AB\x07" "C\0XYZ          ", 15);
  n.suffix = 0;
  EXPECT_EQ(nv::netbios::StationNameText(n), Pad16("ABC"));
  EXPECT_TRUE(nv::netbios::IsStationName(n));
  std::memcpy(n.name, "               ", 15);
  EXPECT_FALSE(nv::netbios::IsStationName(n));
  std::memcpy(n.name, "*\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15);
  EXPECT_FALSE(nv::netbios::IsStationName(n));
}

TEST(NetbiosParser, PointerChainsEndWithinTheHopLimit) {
  // A legal chain of backward pointers is followed; the offset moves past
  // the first pointer only.
  Bytes msg(12, 0);
  Append(msg, EncodedName("CHAIN", 0x00));  // at 12
  size_t p1 = msg.size();
  Put16(msg, 0xC00C);
  size_t p2 = msg.size();
  Put16(msg, 0xC000 | p1);
  nv::netbios::NetBiosName n;
  uint32_t off = static_cast<uint32_t>(p2);
  ASSERT_TRUE(nv::netbios::ReadEncodedName(msg.data(), msg.size(), off, n));
  EXPECT_EQ(off, p2 + 2);
  EXPECT_EQ(std::string(n.name, 5), "CHAIN");
  // A pointer that runs off the end of the message.
  Bytes cut(msg.begin(), msg.end() - 1);
  off = static_cast<uint32_t>(p2);
  EXPECT_FALSE(nv::netbios::ReadEncodedName(cut.data(), cut.size(), off, n));
  // The hop limit, on either side: 16 pointers in a row are followed, 17 are not.
  for (int hops : {16, 17}) {
    Bytes chain(12, 0);
    Append(chain, EncodedName("HOPS", 0x00));
    size_t prev = 12;
    for (int i = 0; i < hops; ++i) {
      const size_t at = chain.size();
      Put16(chain, static_cast<uint16_t>(0xC000 | prev));
      prev = at;
    }
    off = static_cast<uint32_t>(prev);
    EXPECT_EQ(nv::netbios::ReadEncodedName(chain.data(), chain.size(), off, n), hops <= 16) << hops << " hops";
  }
  // A label sequence longer than any name may be.
  Bytes longname(12, 0);
  Append(longname, EncodedName("LONG", 0x00, std::vector<std::string>(8, std::string(40, 'a'))));
  off = 12;
  EXPECT_FALSE(nv::netbios::ReadEncodedName(longname.data(), longname.size(), off, n));
}

TEST(BiosNameSink, OneRecordPerStationAndNamePerPoll) {
  nv::BiosNameSink sink;
  Bytes reg = NbnsFrame(NbnsRegistration(5, "FINANCE PC", 0x00, kNbUnique, kIp));
  Bytes reg20 = NbnsFrame(NbnsRegistration(5, "FINANCE PC", 0x20, kNbUnique, kIp));
  const uint8_t mac2[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0D};
  Bytes other = UdpFrame(mac2, kIp, kBcast, 137, 137, NbnsRegistration(5, "FINANCE PC", 0x00, kNbUnique, kIp));
  for (int i = 0; i < 3; ++i) sink.OnFrame(Parse(reg).view);
  sink.OnFrame(Parse(reg20).view);  // the same text: the suffix is not part of the record
  sink.OnFrame(Parse(other).view);  // another MAC with the same address and name

  std::vector<uint8_t> buf(nv::kBiosBufferSize, 0xEE);
  ASSERT_TRUE(sink.Poll(buf.data(), buf.size()));
  uint32_t count;
  std::memcpy(&count, buf.data(), 4);
  ASSERT_EQ(count, 2u);
  nv::BiosNameRecord r;
  std::memcpy(&r, buf.data() + 4, sizeof r);
  EXPECT_EQ(0, std::memcmp(r.mac, kMac, 6));
  EXPECT_EQ(std::string(r.name, 16), Pad16("FINANCE PC"));
  EXPECT_EQ(r.unused[0], 0);
  std::memcpy(&r, buf.data() + 4 + sizeof r, sizeof r);
  EXPECT_EQ(0, std::memcmp(r.mac, mac2, 6));

  // Nothing new: a zero count. The next period delivers the name again.
  ASSERT_TRUE(sink.Poll(buf.data(), buf.size()));
  std::memcpy(&count, buf.data(), 4);
  EXPECT_EQ(count, 0u);
  sink.OnFrame(Parse(reg).view);
  ASSERT_TRUE(sink.Poll(buf.data(), buf.size()));
  std::memcpy(&count, buf.data(), 4);
  EXPECT_EQ(count, 1u);

  EXPECT_FALSE(sink.Poll(buf.data(), 3));
  EXPECT_FALSE(sink.Poll(nullptr, 100));
}

TEST(BiosNameSink, HoldsOneBufferAtMostAndKeepsWhatDidNotFit) {
  nv::BiosNameSink sink;
  for (int i = 0; i < 1100; ++i) {
    uint8_t ip[4] = {10, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    if (ip[3] == 0 || ip[3] == 255) continue;
    sink.OnFrame(Parse(UdpFrame(kMac, ip, kBcast, 137, 137, NbnsRegistration(5, "HOST", 0x00, kNbUnique, ip))).view);
  }
  // A small buffer takes three records; the rest waits for the next poll.
  std::vector<uint8_t> small(4 + 3 * sizeof(nv::BiosNameRecord) + 10);
  ASSERT_TRUE(sink.Poll(small.data(), small.size()));
  uint32_t count;
  std::memcpy(&count, small.data(), 4);
  EXPECT_EQ(count, 3u);
  std::vector<uint8_t> buf(nv::kBiosBufferSize);
  ASSERT_TRUE(sink.Poll(buf.data(), buf.size()));
  std::memcpy(&count, buf.data(), 4);
  EXPECT_EQ(count, nv::BiosNameSink::kMaxPending - 3);
}
