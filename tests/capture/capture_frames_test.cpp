// SPDX-License-Identifier: GPL-3.0-or-later
// Frames → the exact statistics and traffic log entry each produces, through
// the whole driver: every case is written to a capture file of its own,
// replayed and read back with GetStatistics and PollLog.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture_driver.h"
#include "capture/frame_classes.h"
#include "capture/stat_counters.h"
#include "pcap_writer.h"

using namespace nvtest;
using nv::LogEntry;
using nv::tagStat;

namespace {

constexpr Ip4 kIpA{{10, 0, 0, 1}};
constexpr Ip4 kIpB{{10, 0, 0, 2}};
constexpr Mac kMdnsMac{{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}};
constexpr Mac kStpMac{{0x01, 0x80, 0xC2, 0x00, 0x00, 0x00}};

// This program's folder goes when the program ends (each test is a run of its own).
const struct RemoveTempDir {
  ~RemoveTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("nv_capture_test_" + std::to_string(::getpid())), ec);
  }
} kRemoveTempDir;

std::string TempDir() {
  auto d = std::filesystem::temp_directory_path() / ("nv_capture_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d.string();
}

// Replays `records` manually to the end; returns the statistics and the log.
struct Replayed {
  bool ok = false;
  std::string reason;
  nv::MediumType medium = 0;
  tagStat stat{};
  std::vector<LogEntry> log;
};

Replayed ReplayAll(const std::string& name, uint32_t linktype, const std::vector<PcapRecord>& records) {
  Replayed r;
  std::string path = TempDir() + "/" + name + ".pcap";
  if (!WritePcap(path, linktype, records)) {
    r.reason = "cannot write " + path;
    return r;
  }
  nv::DriverHandle h;
  nv::SetReplayFile(h, path, 0, false);
  nv::SetReplayManual(h, true);
  if (!nv::OpenDevice(h, &r.reason)) return r;
  auto names = nv::GetAdapterList(h);
  if (names.empty() || names[0] != path || !nv::IsLanAdapter(h, path)) {
    r.reason = "the file is not offered first";
    return r;
  }
  int promisc = 1;
  if (!nv::OpenDriver(h, r.medium, 0, promisc, path, &r.reason)) return r;
  nv::ClearStatistics(h);
  nv::StartLog(h);
  bool eof = false;
  nv::ReplayAdvance(h, INT64_MAX, &eof);
  nv::GetStatistics(h, &r.stat);
  std::vector<uint8_t> buf(nv::kLogBufferSize);
  for (;;) {
    if (!nv::PollLog(h, buf.data(), static_cast<uint32_t>(buf.size()))) break;
    uint32_t n;
    std::memcpy(&n, buf.data(), 4);
    if (n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      LogEntry e;
      std::memcpy(&e, buf.data() + 4 + sizeof(LogEntry) * i, sizeof(LogEntry));
      r.log.push_back(e);
    }
  }
  r.ok = eof;
  return r;
}

enum Cast { kUni, kBcast, kMcast, kNoMac };

struct FrameCase {
  const char* name;
  Bytes frame;
  uint32_t wirelen;      // 0: the frame's size
  Cast cast;
  int frame_type;        // FrameTypeSlot or -1
  int protocol;          // ProtocolSlot
  int service;           // ServiceSlot or -1
  int bucket;
  uint16_t flags;
  uint16_t dst_port, src_port;
  bool ipv4;             // log carries kIpB <- kIpA
  bool malformed;
};

Bytes EthIp(const Bytes& ip, const Mac& dst = kMacB, const Mac& src = kMacA) {
  return Pad(Cat(EthHeader(dst, src, 0x0800), ip), 60);
}
Bytes TcpFrame(uint16_t sport, uint16_t dport) { return EthIp(Ipv4(kIpA, kIpB, 6, Tcp(sport, dport))); }
Bytes UdpFrame(uint16_t sport, uint16_t dport) { return EthIp(Ipv4(kIpA, kIpB, 17, Udp(sport, dport))); }
Bytes Llc(uint8_t dsap, uint8_t ssap, const Bytes& rest, const Mac& dst = kMacB) {
  Bytes llc = Cat(Bytes{dsap, ssap, 0x03}, rest);
  return Pad(Cat(EthHeader(dst, kMacA, static_cast<uint16_t>(llc.size())), llc), 60);
}
Bytes EthType(uint16_t type) { return Pad(EthHeader(kMacB, kMacA, type), 60); }
Bytes Sized(size_t n) { return Pad(Cat(EthHeader(kMacB, kMacA, 0x0800), Ipv4(kIpA, kIpB, 17, Udp(1000, 2000))), n); }

using namespace nv;
constexpr uint16_t kIpTcp = kPtIP | kPtTCP;
constexpr uint16_t kIpUdp = kPtIP | kPtUDP;

std::vector<FrameCase> EthernetCases() {
  Bytes vlan = Cat(EthHeader(kMacB, kMacA, 0x8100), Bytes{0x00, 0x05, 0x08, 0x00});
  vlan = Pad(Cat(vlan, Ipv4(kIpA, kIpB, 17, Udp(40000, 53))), 64);
  Bytes arp = Cat(EthHeader(kBroadcast, kMacA, 0x0806), Bytes(28, 0));
  // A group MAC decides "multicast", whatever the IP destination says.
  Bytes mdns = Pad(Cat(EthHeader(kMdnsMac, kMacA, 0x0800), Ipv4(kIpA, kIpB, 17, Udp(5353, 5353))), 60);
  Bytes ipv6 = Pad(Cat(EthHeader(kMacB, kMacA, 0x86DD), Ipv6(6, Tcp(50000, 443))), 60);
  Bytes ipv6_ext = Cat(EthHeader(kMacB, kMacA, 0x86DD),
                       Ipv6(0, Cat(Bytes{17, 0, 1, 4, 0, 0, 0, 0}, Udp(40000, 123))));  // hop-by-hop, then UDP
  Bytes raw = Pad(Cat(EthHeader(kMacB, kMacA, 30), Bytes{0xFF, 0xFF, 0x00, 0x1E}), 60);
  Bytes snap_at = Llc(0xAA, 0xAA, {0x08, 0x00, 0x07, 0x80, 0x9B});
  Bytes snap_ip = Cat(EthHeader(kMacB, kMacA, 0), Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00});
  snap_ip = Cat(snap_ip, Ipv4(kIpA, kIpB, 6, Tcp(40000, 23)));
  snap_ip[12] = 0;
  snap_ip[13] = static_cast<uint8_t>(snap_ip.size() - 14);
  Bytes snap_cdp = Llc(0xAA, 0xAA, {0x00, 0x00, 0x0C, 0x20, 0x00});
  Bytes icmp = EthIp(Ipv4(kIpA, kIpB, 1, Bytes{8, 0, 0, 0, 0, 1, 0, 1}));
  Bytes frag = EthIp(Ipv4(kIpA, kIpB, 6, Bytes(16, 0xAB), 0x0010));            // offset 128
  Bytes first_frag = EthIp(Ipv4(kIpA, kIpB, 6, Tcp(40000, 80), 0x2000));         // more fragments
  // Damaged headers.
  Bytes ihl_big = EthIp(Ipv4(kIpA, kIpB, 6, Tcp(1, 2)));
  ihl_big[14] = 0x4F;  // 60-byte header in a 46-byte datagram
  Bytes total_big = EthIp(Ipv4(kIpA, kIpB, 6, Tcp(40000, 80)));
  total_big[16] = 0x03;  // total length 0x03xx in a 60-byte frame
  Bytes total_small = EthIp(Ipv4(kIpA, kIpB, 6, Tcp(40000, 80)));
  total_small[16] = 0;
  total_small[17] = 12;  // shorter than its own header
  Bytes version5 = EthIp(Ipv4(kIpA, kIpB, 6, Tcp(40000, 80)));
  version5[14] = 0x55;
  // Each IPv4 limit just inside and just outside (a 60-octet frame leaves
  // 46 octets to the datagram).
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  auto total = [&](Bytes b, uint16_t n) { return with(with(b, 16, static_cast<uint8_t>(n >> 8)), 17, static_cast<uint8_t>(n)); };
  Bytes ihl_4 = with(TcpFrame(40000, 80), 14, 0x44);          // 16-octet header
  Bytes ihl_to_end = total(with(icmp, 14, 0x4B), 46);         // 44 octets of 46
  Bytes ihl_past_end = total(with(icmp, 14, 0x4C), 46);       // 48 octets of 46
  Bytes total_to_end = total(TcpFrame(40000, 80), 46);        // the padding is the segment's
  Bytes total_past_end = total(TcpFrame(40000, 80), 47);
  Bytes total_header = total(icmp, 20);                      // a header and nothing else
  Bytes total_below = total(icmp, 19);
  Bytes header_only = EthHeader(kMacB, kMacA, 0x88CC);        // 14 octets: the least a frame has
  Bytes doff_big = EthIp(Ipv4(kIpA, kIpB, 6, Tcp(40000, 80)));
  doff_big[14 + 20 + 12] = 0xF0;  // 60-byte TCP header in a 20-byte segment
  Bytes udp_len_big = EthIp(Ipv4(kIpA, kIpB, 17, Udp(40000, 53)));
  udp_len_big[14 + 20 + 4] = 0x10;
  Bytes len_big = Llc(0xF0, 0xF0, {0x01});
  len_big[12] = 0x05;
  len_big[13] = 0xDC;  // 1500 octets claimed in a 60-byte frame
  Bytes len_tiny = Pad(EthHeader(kMacB, kMacA, 2), 60);
  len_tiny[14] = 0x42;
  Bytes snap_short = Pad(EthHeader(kMacB, kMacA, 4), 60);  // SNAP needs 8 octets, the length gives 4
  snap_short[14] = 0xAA;
  snap_short[15] = 0xAA;
  snap_short[16] = 0x03;
  Bytes vlan_cut(vlan.begin(), vlan.begin() + 15);
  Bytes macs_only = EthHeader(kBroadcast, kMacA, 0);
  macs_only.resize(13);
  Bytes snapped = EthIp(Ipv4(kIpA, kIpB, 6, Tcp(40000, 80)));
  snapped.resize(34);  // a short snapshot: the IP header but no TCP

  return {
      // name, frame, wirelen, cast, frame type, protocol, service, bucket, flags, dport, sport, ipv4, malformed
      {"arp_broadcast", arp, 0, kBcast, kFrameEthernetII, kProtoIP, -1, 0, 0, 0, 0, false, false},
      {"group_mac_multicast", mdns, 0, kMcast, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpUdp | kPtOthers, 5353, 5353, true, false},
      {"tcp_http", TcpFrame(40000, 80), 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 80, 40000, true, false},
      {"tcp_http_reply", TcpFrame(80, 40000), 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 40000, 80, true, false},
      {"tcp_https", TcpFrame(443, 50123), 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTPS, 50123, 443, true, false},
      {"tcp_http_alt", TcpFrame(40000, 8080), 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 8080, 40000, true, false},
      {"tcp_ftp", TcpFrame(40000, 21), 0, kUni, kFrameEthernetII, kProtoIP, kSvcFTP, 0, kIpTcp | kPtFTP, 21, 40000, true, false},
      {"tcp_ftp_data", TcpFrame(20, 40000), 0, kUni, kFrameEthernetII, kProtoIP, kSvcFTP, 0, kIpTcp | kPtFTP, 40000, 20, true, false},
      {"tcp_telnet", TcpFrame(40000, 23), 0, kUni, kFrameEthernetII, kProtoIP, kSvcTelnet, 0, kIpTcp | kPtTelnet, 23, 40000, true, false},
      {"tcp_smtp", TcpFrame(40000, 25), 0, kUni, kFrameEthernetII, kProtoIP, kSvcMail, 0, kIpTcp | kPtSMTP, 25, 40000, true, false},
      {"tcp_submission", TcpFrame(40000, 587), 0, kUni, kFrameEthernetII, kProtoIP, kSvcMail, 0, kIpTcp | kPtSMTP, 587, 40000, true, false},
      {"tcp_pop3", TcpFrame(40000, 110), 0, kUni, kFrameEthernetII, kProtoIP, kSvcMail, 0, kIpTcp | kPtPOP3, 110, 40000, true, false},
      {"tcp_imap4s", TcpFrame(993, 40000), 0, kUni, kFrameEthernetII, kProtoIP, kSvcMail, 0, kIpTcp | kPtIMAP4, 40000, 993, true, false},
      {"tcp_nntp", TcpFrame(40000, 119), 0, kUni, kFrameEthernetII, kProtoIP, kSvcNNTP, 0, kIpTcp | kPtNNTP, 119, 40000, true, false},
      {"udp_netbios_ns", UdpFrame(137, 137), 0, kUni, kFrameEthernetII, kProtoIP, kSvcNetBIOS, 0, kIpUdp | kPtOthers, 137, 137, true, false},
      {"tcp_netbios_ssn", TcpFrame(40000, 139), 0, kUni, kFrameEthernetII, kProtoIP, kSvcNetBIOS, 0, kIpTcp | kPtOthers, 139, 40000, true, false},
      {"udp_snmp", UdpFrame(40000, 161), 0, kUni, kFrameEthernetII, kProtoIP, kSvcSNMP, 0, kIpUdp | kPtOthers, 161, 40000, true, false},
      {"udp_snmp_trap", UdpFrame(40000, 162), 0, kUni, kFrameEthernetII, kProtoIP, kSvcSNMP, 0, kIpUdp | kPtOthers, 162, 40000, true, false},
      {"udp_dns", UdpFrame(40000, 53), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpUdp | kPtDNS, 53, 40000, true, false},
      {"tcp_ldap", TcpFrame(40000, 389), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpTcp | kPtLDAP, 389, 40000, true, false},
      {"udp_ntp", UdpFrame(123, 123), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpUdp | kPtNTP, 123, 123, true, false},
      {"tcp_unnamed", TcpFrame(40000, 5000), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpTcp | kPtOthers, 5000, 40000, true, false},
      {"icmp", icmp, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, kPtIP, 0, 0, true, false},
      {"ip_fragment", frag, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, kPtIP, 0, 0, true, false},
      {"ip_first_fragment", first_frag, 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 80, 40000, true, false},
      {"vlan_udp_dns", vlan, 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpUdp | kPtDNS, 53, 40000, true, false},
      {"ipv6_https", ipv6, 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 1, kIpTcp | kPtHTTPS, 443, 50000, false, false},
      {"ipv6_hop_by_hop_ntp", ipv6_ext, 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 1, kIpUdp | kPtNTP, 123, 40000, false, false},
      {"raw_8023_ipx", raw, 0, kUni, kFrameRaw, kProtoIPX, -1, 0, 0, 0, 0, false, false},
      {"llc_netbios", Llc(0xF0, 0xF0, {}), 0, kUni, kFrameLLC, kProtoNetBIOS, -1, 0, 0, 0, 0, false, false},
      {"llc_stp_group", Llc(0x42, 0x42, {}, kStpMac), 0, kMcast, kFrameLLC, kProtoOthers, -1, 0, 0, 0, 0, false, false},
      {"llc_ipx", Llc(0xE0, 0xE0, {}), 0, kUni, kFrameLLC, kProtoIPX, -1, 0, 0, 0, 0, false, false},
      {"llc_iso", Llc(0xFE, 0xFE, {}), 0, kUni, kFrameLLC, kProtoISO, -1, 0, 0, 0, 0, false, false},
      {"llc_sna", Llc(0x04, 0x05, {}), 0, kUni, kFrameLLC, kProtoSNA, -1, 0, 0, 0, 0, false, false},
      {"llc_vines", Llc(0xBC, 0xBC, {}), 0, kUni, kFrameLLC, kProtoVines, -1, 0, 0, 0, 0, false, false},
      {"llc_xns", Llc(0x80, 0x80, {}), 0, kUni, kFrameLLC, kProtoXNS, -1, 0, 0, 0, 0, false, false},
      {"snap_appletalk", snap_at, 0, kUni, kFrameSNAP, kProtoAppleTalk, -1, 0, 0, 0, 0, false, false},
      {"snap_ip_telnet", snap_ip, 0, kUni, kFrameSNAP, kProtoIP, kSvcTelnet, 0, kIpTcp | kPtTelnet, 23, 40000, true, false},
      {"snap_cisco", snap_cdp, 0, kUni, kFrameSNAP, kProtoOthers, -1, 0, 0, 0, 0, false, false},
      {"ethertype_ipx", EthType(0x8137), 0, kUni, kFrameEthernetII, kProtoIPX, -1, 0, 0, 0, 0, false, false},
      {"ethertype_sna", EthType(0x80D5), 0, kUni, kFrameEthernetII, kProtoSNA, -1, 0, 0, 0, 0, false, false},
      {"ethertype_appletalk", EthType(0x809B), 0, kUni, kFrameEthernetII, kProtoAppleTalk, -1, 0, 0, 0, 0, false, false},
      {"ethertype_aarp", EthType(0x80F3), 0, kUni, kFrameEthernetII, kProtoAppleTalk, -1, 0, 0, 0, 0, false, false},
      {"ethertype_vines", EthType(0x0BAD), 0, kUni, kFrameEthernetII, kProtoVines, -1, 0, 0, 0, 0, false, false},
      {"ethertype_xns", EthType(0x0600), 0, kUni, kFrameEthernetII, kProtoXNS, -1, 0, 0, 0, 0, false, false},
      {"ethertype_decnet", EthType(0x6003), 0, kUni, kFrameEthernetII, kProtoDEC, -1, 0, 0, 0, 0, false, false},
      {"ethertype_dec_lat", EthType(0x6004), 0, kUni, kFrameEthernetII, kProtoDEC, -1, 0, 0, 0, 0, false, false},
      {"ethertype_lldp", EthType(0x88CC), 0, kUni, kFrameEthernetII, kProtoOthers, -1, 0, 0, 0, 0, false, false},
      // Size bucket edges (pcap length, no FCS).
      {"size_60", Sized(60), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_64", Sized(64), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_65", Sized(65), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 1, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_127", Sized(127), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 1, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_128", Sized(128), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 2, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_255", Sized(255), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 2, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_256", Sized(256), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 3, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_511", Sized(511), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 3, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_512", Sized(512), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 4, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_1023", Sized(1023), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 4, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_1024", Sized(1024), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 5, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_1514", Sized(1514), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 5, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_jumbo_9014", Sized(9014), 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 5, kIpUdp | kPtOthers, 2000, 1000, true, false},
      {"size_snapped_1000", snapped, 1000, kUni, kFrameEthernetII, kProtoIP, -1, 4, kPtIP, 0, 0, true, false},
      // Bad input: counted as far as it can be read.
      {"zero_length", Bytes{}, 0, kNoMac, -1, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"ten_octets", Bytes(10, 0x11), 0, kNoMac, -1, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"macs_only", macs_only, 0, kBcast, -1, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"vlan_cut", vlan_cut, 0, kUni, -1, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"undefined_type_1510", EthType(1510), 0, kUni, -1, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"8023_length_beyond_frame", len_big, 0, kUni, kFrameLLC, kProtoNetBIOS, -1, 0, 0, 0, 0, false, true},
      {"8023_length_below_llc", len_tiny, 0, kUni, kFrameLLC, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"snap_header_cut", snap_short, 0, kUni, kFrameSNAP, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"ipv4_ihl_beyond_frame", ihl_big, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, 0, 0, 0, false, true},
      {"ipv4_total_beyond_frame", total_big, 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 80, 40000, true, true},
      {"ipv4_total_below_header", total_small, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, 0, 0, 0, false, true},
      {"ipv4_version_5", version5, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, 0, 0, 0, false, true},
      {"ipv4_ihl_4", ihl_4, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, 0, 0, 0, false, true},
      {"ipv4_ihl_to_the_end", ihl_to_end, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, kPtIP, 0, 0, true, false},
      {"ipv4_ihl_past_the_end", ihl_past_end, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, 0, 0, 0, false, true},
      {"ipv4_total_to_the_end", total_to_end, 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 80, 40000, true, false},
      {"ipv4_total_past_the_end", total_past_end, 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 80, 40000, true, true},
      {"ipv4_total_the_header", total_header, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, kPtIP, 0, 0, true, false},
      {"ipv4_total_below_the_header", total_below, 0, kUni, kFrameEthernetII, kProtoIP, -1, 0, 0, 0, 0, false, true},
      {"ethernet_header_only", header_only, 0, kUni, kFrameEthernetII, kProtoOthers, -1, 0, 0, 0, 0, false, false},
      {"tcp_offset_beyond_segment", doff_big, 0, kUni, kFrameEthernetII, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 80, 40000, true, true},
      {"udp_length_beyond_datagram", udp_len_big, 0, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 0, kIpUdp | kPtDNS, 53, 40000, true, true},
      {"wirelen_below_caplen", Sized(100), 40, kUni, kFrameEthernetII, kProtoIP, kSvcOthers, 1, kIpUdp | kPtOthers, 2000, 1000, true, false},
  };
}

// Checks every counter of the record: the slots the case names hold one
// frame of `len` octets, all others zero.
void ExpectCounters(const tagStat& s, const FrameCase& c, uint32_t len, bool token_ring) {
  EXPECT_EQ(s.TotalPackets, 1u);
  EXPECT_EQ(s.TotalOctets, len);
  EXPECT_EQ(s.BroadcastPackets, c.cast == kBcast ? 1u : 0u);
  EXPECT_EQ(s.MulticastPackets, c.cast == kMcast ? 1u : 0u);
  EXPECT_EQ(s.UnicastPackets, c.cast == kUni ? 1u : 0u);
  EXPECT_EQ(s.BroadcastOctets, c.cast == kBcast ? len : 0u);
  EXPECT_EQ(s.MulticastOctets, c.cast == kMcast ? len : 0u);
  EXPECT_EQ(s.UnicastOctets, c.cast == kUni ? len : 0u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.FrameTypePackets[i], c.frame_type == i ? 1u : 0u) << "frame type slot " << i;
    EXPECT_EQ(s.FrameTypeOctets[i], c.frame_type == i ? len : 0u) << "frame type slot " << i;
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.SizePackets[i], c.bucket == i ? 1u : 0u) << "size slot " << i;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(s.ProtocolPackets[i], c.protocol == i ? 1u : 0u) << "protocol slot " << i;
    EXPECT_EQ(s.ProtocolOctets[i], c.protocol == i ? len : 0u) << "protocol slot " << i;
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.ServicePackets[i], c.service == i ? 1u : 0u) << "service slot " << i;
    EXPECT_EQ(s.ServiceOctets[i], c.service == i ? len : 0u) << "service slot " << i;
  }
  EXPECT_EQ(s.Unused[nv::kDiagMalformed], c.malformed ? 1u : 0u);
  // A replayed file supplies one adapter counter: frames received OK.
  int rx_slot = token_ring ? 7 : 10;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.AdapterCounters[i], i == rx_slot ? 1u : 0xFFFFFFFFu) << "adapter slot " << i;
}

void ExpectLogEntry(const LogEntry& e, const FrameCase& c, uint32_t len, const uint8_t* dst_mac,
                    const uint8_t* src_mac) {
  EXPECT_EQ(e.length, len);
  EXPECT_EQ(e.flags, c.flags);
  EXPECT_EQ(e.dst_port, c.dst_port);
  EXPECT_EQ(e.src_port, c.src_port);
  EXPECT_EQ(e.packets_hi, 0);
  EXPECT_EQ(e.length_hi, 0);
  // The IPv6 cases run between fe80::1 and fe80::2 (pcap_writer's Ipv6).
  const bool ipv6 = std::string(c.name).rfind("ipv6", 0) == 0;
  uint8_t want_dst[16] = {}, want_src[16] = {};
  if (c.ipv4) {
    std::memcpy(want_dst, kIpB.b, 4);
    std::memcpy(want_src, kIpA.b, 4);
  } else if (ipv6) {
    want_dst[0] = want_src[0] = 0xFE;
    want_dst[15] = 2;
    want_src[15] = 1;
  }
  EXPECT_EQ(e.family, c.ipv4 ? nv::kFamilyIPv4 : ipv6 ? nv::kFamilyIPv6 : nv::kFamilyNone);
  EXPECT_EQ(0, std::memcmp(e.dst_ip, want_dst, 16));
  EXPECT_EQ(0, std::memcmp(e.src_ip, want_src, 16));
  uint8_t none[6] = {};
  EXPECT_EQ(0, std::memcmp(e.dst_mac, dst_mac ? dst_mac : none, 6));
  EXPECT_EQ(0, std::memcmp(e.src_mac, src_mac ? src_mac : none, 6));
}

class EthernetFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(EthernetFrames, CountsAndLogsExactly) {
  const FrameCase& c = GetParam();
  PcapRecord rec{1700000000LL * 1000000, c.frame, c.wirelen};
  Replayed r = ReplayAll(c.name, kLinkEthernet, {rec});
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.medium, nv::kMediumEthernet);
  uint32_t len = std::max<uint32_t>(c.wirelen, static_cast<uint32_t>(c.frame.size()));
  ExpectCounters(r.stat, c, len, false);
  ASSERT_EQ(r.log.size(), 1u);
  const uint8_t* dst = c.frame.size() >= 12 ? c.frame.data() : nullptr;
  const uint8_t* src = c.frame.size() >= 12 ? c.frame.data() + 6 : nullptr;
  ExpectLogEntry(r.log[0], c, len, dst, src);
}

INSTANTIATE_TEST_SUITE_P(Table, EthernetFrames, ::testing::ValuesIn(EthernetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Token Ring ---

constexpr Mac kTrA{{0x10, 0x00, 0x5A, 0x00, 0x00, 0x0A}};
constexpr Mac kTrB{{0x10, 0x00, 0x5A, 0x00, 0x00, 0x0B}};
constexpr Mac kTrBroadcast{{0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr Mac kTrFunctional{{0xC0, 0x00, 0x00, 0x00, 0x00, 0x80}};

Bytes TrHeader(uint8_t fc, const Mac& dst, Mac src, const Bytes& rif = {}) {
  Bytes b{0x10, fc};
  AppendMac(b, dst);
  if (!rif.empty()) src.b[0] |= 0x80;
  AppendMac(b, src);
  Append(b, rif);
  return b;
}

std::vector<FrameCase> TokenRingCases() {
  Bytes snap_http = Cat(TrHeader(0x40, kTrB, kTrA), Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00});
  snap_http = Cat(snap_http, Ipv4(kIpA, kIpB, 6, Tcp(40000, 80)));  // 22 + 40 = 62
  Bytes routed = Cat(TrHeader(0x40, kTrB, kTrA, {0x06, 0x30, 0x00, 0x11, 0x00, 0x20}), Bytes{0xF0, 0xF0, 0x03});
  Bytes mac_frame = Cat(TrHeader(0x00, kTrFunctional, kTrA), Bytes{0x00, 0x10, 0x00, 0x05});
  Bytes bcast = Cat(TrHeader(0x40, kTrBroadcast, kTrA), Bytes{0xE0, 0xE0, 0x03});
  Bytes size63 = Pad(Cat(TrHeader(0x40, kTrB, kTrA), Bytes{0xF0, 0xF0, 0x03}), 63);
  Bytes size64 = Pad(Cat(TrHeader(0x40, kTrB, kTrA), Bytes{0xF0, 0xF0, 0x03}), 64);
  Bytes bad_rif = Cat(TrHeader(0x40, kTrB, kTrA, {0x01}), Bytes{0xF0, 0xF0, 0x03});
  Bytes rif_cut = TrHeader(0x40, kTrB, kTrA, {0x08, 0x30});  // claims 8 octets, has 2
  Bytes reserved_fc = Cat(TrHeader(0xC0, kTrB, kTrA), Bytes{0xF0, 0xF0, 0x03});
  return {
      {"tr_snap_ip_http", snap_http, 0, kUni, kFrameSNAP, kProtoIP, kSvcHTTP, 0, kIpTcp | kPtHTTP, 80, 40000, true, false},
      {"tr_source_routed_netbios", routed, 0, kUni, kFrameSourceRoute, kProtoNetBIOS, -1, 0, 0, 0, 0, false, false},
      {"tr_mac_frame_functional", mac_frame, 0, kMcast, kFrameMacControl, kProtoOthers, -1, 0, 0, 0, 0, false, false},
      {"tr_broadcast_ipx", bcast, 0, kBcast, kFrameLLC, kProtoIPX, -1, 0, 0, 0, 0, false, false},
      {"tr_size_63", size63, 0, kUni, kFrameLLC, kProtoNetBIOS, -1, 0, 0, 0, 0, false, false},
      {"tr_size_64", size64, 0, kUni, kFrameLLC, kProtoNetBIOS, -1, 1, 0, 0, 0, false, false},
      {"tr_rif_odd_length", bad_rif, 0, kUni, kFrameSourceRoute, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"tr_rif_cut", rif_cut, 0, kUni, kFrameSourceRoute, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"tr_reserved_frame_format", reserved_fc, 0, kUni, -1, kProtoOthers, -1, 0, 0, 0, 0, false, true},
      {"tr_too_short", Bytes{0x10, 0x40, 0xC0, 0x00}, 0, kNoMac, -1, kProtoOthers, -1, 0, 0, 0, 0, false, true},
  };
}

class TokenRingFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(TokenRingFrames, CountsAndLogsExactly) {
  const FrameCase& c = GetParam();
  Replayed r = ReplayAll(c.name, kLinkTokenRing, {PcapRecord{1700000000LL * 1000000, c.frame, c.wirelen}});
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.medium, nv::kMediumTokenRing);
  uint32_t len = static_cast<uint32_t>(c.frame.size());
  ExpectCounters(r.stat, c, len, true);
  ASSERT_EQ(r.log.size(), 1u);
  uint8_t src[6];
  if (c.frame.size() >= 14) {
    std::memcpy(src, c.frame.data() + 8, 6);
    src[0] &= 0x7F;  // the routing indicator is not part of the station's address
  }
  ExpectLogEntry(r.log[0], c, len, c.frame.size() >= 14 ? c.frame.data() + 2 : nullptr,
                 c.frame.size() >= 14 ? src : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, TokenRingFrames, ::testing::ValuesIn(TokenRingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// All cases of the table in one file: the totals add up and every frame
// has its own log entry, in file order.
TEST(CaptureFrames, MixedFileAddsUp) {
  std::vector<PcapRecord> recs;
  uint64_t octets = 0;
  int64_t t = 1700000000LL * 1000000;
  auto cases = EthernetCases();
  for (const auto& c : cases) {
    recs.push_back({t, c.frame, c.wirelen});
    t += 1000;
    octets += std::max<uint32_t>(c.wirelen, static_cast<uint32_t>(c.frame.size()));
  }
  Replayed r = ReplayAll("mixed", kLinkEthernet, recs);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.stat.TotalPackets, cases.size());
  EXPECT_EQ(r.stat.TotalOctets, octets);
  ASSERT_EQ(r.log.size(), cases.size());
  uint32_t protocols = 0, sizes = 0;
  for (auto v : r.stat.ProtocolPackets) protocols += v;
  for (auto v : r.stat.SizePackets) sizes += v;
  EXPECT_EQ(protocols, cases.size());
  EXPECT_EQ(sizes, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(r.log[i].flags, cases[i].flags) << cases[i].name;
}

}  // namespace
