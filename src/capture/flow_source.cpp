// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/flow_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capture/frame_classes.h"
#include "base/segments.h"

namespace nv {

bool IsFlowAdapterName(const std::string& name) { return name.rfind("udp:", 0) == 0; }

bool ParseFlowAdapter(const std::string& name, FlowAdapterSpec* spec, std::string* why) {
  auto fail = [&](const std::string& t) {
    if (why) *why = name + ": " + t + " (expected udp:PORT or udp:PORT@ADDRESS)";
    return false;
  };
  if (!IsFlowAdapterName(name)) return fail("not a flow adapter");
  std::string rest = name.substr(4);
  std::string port = rest, addr;
  if (size_t at = rest.find('@'); at != std::string::npos) {
    port = rest.substr(0, at);
    addr = rest.substr(at + 1);
    if (addr.size() > 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
    in6_addr a6;
    in_addr a4;
    if (inet_pton(AF_INET, addr.c_str(), &a4) != 1 && inet_pton(AF_INET6, addr.c_str(), &a6) != 1)
      return fail("\"" + addr + "\" is not a numeric address");
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return fail("bad port");
  unsigned long p = std::stoul(port);
  if (p == 0 || p > 65535) return fail("bad port");
  spec->port = static_cast<uint16_t>(p);
  spec->address = addr;
  return true;
}

bool FlowToEntries(const flows::FlowRecord& r, FlowEntries* out) {
  ParsedFrame& f = out->frame;
  f = ParsedFrame{};
  std::memset(&f.log, 0, sizeof f.log);
  f.frame_type = kFrameNone;
  f.cast = kCastUnicast;
  LogEntry& e = f.log;
  // Without MACs in the record, the exporter's view stands in: a locally
  // administered address per exporter interface (02, the exporter's last
  // three address bytes, the interface index), so MAC-layer tables show
  // where the flow entered and left.
  auto port_mac = [&r](uint8_t* mac, uint32_t ifindex) {
    mac[0] = 0x02;
    mac[1] = r.exporter.addr[13];
    mac[2] = r.exporter.addr[14];
    mac[3] = r.exporter.addr[15];
    mac[4] = static_cast<uint8_t>(ifindex >> 8);
    mac[5] = static_cast<uint8_t>(ifindex);
  };
  // The segment is where the flow entered the exporter.
  e.segment = SegmentNumber(r.exporter.addr, r.input_if);
  if (r.has_dst_mac) std::memcpy(e.dst_mac, r.dst_mac.data(), 6);
  else port_mac(e.dst_mac, r.output_if);
  if (r.has_src_mac) std::memcpy(e.src_mac, r.src_mac.data(), 6);
  else port_mac(e.src_mac, r.input_if);
  if (r.family == 4) {
    e.family = kFamilyIPv4;
    std::memcpy(e.src_ip, r.src.data(), 4);
    std::memcpy(e.dst_ip, r.dst.data(), 4);
    if (r.dst[0] >= 224 && r.dst[0] < 240) f.cast = kCastMulticast;
    else if (r.dst[0] == 255 && r.dst[1] == 255 && r.dst[2] == 255 && r.dst[3] == 255) f.cast = kCastBroadcast;
  } else if (r.family == 6) {
    e.family = kFamilyIPv6;
    std::memcpy(e.src_ip, r.src.data(), 16);
    std::memcpy(e.dst_ip, r.dst.data(), 16);
    if (r.dst[0] == 0xff) f.cast = kCastMulticast;
  }
  if (r.has_dst_mac && (r.dst_mac[0] & 1))
    f.cast = std::all_of(r.dst_mac.begin(), r.dst_mac.end(), [](uint8_t b) { return b == 0xff; }) ? kCastBroadcast
                                                                                                      : kCastMulticast;
  if (r.family != 0) {
    f.protocol = kProtoIP;
    e.flags |= kPtIP;
  } else {
    f.protocol = kProtoOthers;
  }
  if (r.protocol == 6 || r.protocol == 17) {
    e.src_port = r.src_port;
    e.dst_port = r.dst_port;
    uint16_t named = FlagsOfPort(r.src_port) | FlagsOfPort(r.dst_port);
    e.flags |= static_cast<uint16_t>((r.protocol == 6 ? kPtTCP : kPtUDP) | (named ? named : uint16_t{kPtOthers}));
    f.service = static_cast<int8_t>(ServiceOfPorts(r.src_port, r.dst_port));
  }
  // A record of no packets still stands for something seen.
  out->packets = std::max<uint64_t>(r.packets, 1);
  out->octets = r.octets;
  f.length = static_cast<uint32_t>(std::min<uint64_t>(r.octets, 0xffffffffu));
  // An entry holds 40-bit frame and 48-bit octet counts; the rare flow past
  // them is spread evenly over a few entries. The collector never delivers
  // one that needs more than kMaxFlowEntries, and nothing else may either:
  // an entry count that follows the counts would let one record fill memory.
  if (out->packets <= kMaxEntryFrames && out->octets <= kMaxEntryOctets) {
    // Nearly every record fits one entry: no divisions on the way.
    out->entries.clear();
    LogEntry c = e;
    SetEntryCounts(&c, out->packets, out->octets);
    out->entries.push_back(c);
    f.log = c;
    return true;
  }
  auto need = [](uint64_t n, uint64_t per) { return n / per + (n % per != 0); };  // no overflow near 2^64
  const uint64_t k = std::max({need(out->packets, kMaxEntryFrames), need(out->octets, kMaxEntryOctets), uint64_t{1}});
  out->entries.clear();
  if (k > kMaxFlowEntries) return false;
  for (uint64_t i = 0; i < k; ++i) {
    LogEntry c = e;
    const uint64_t p = out->packets / k + (i < out->packets % k ? 1 : 0);
    const uint64_t o = out->octets / k + (i < out->octets % k ? 1 : 0);
    SetEntryCounts(&c, p, o);
    out->entries.push_back(c);
  }
  f.log = out->entries.front();
  return true;
}

void SampleToFrame(const flows::SampledFrame& sf, int64_t now_us, ParsedFrame* out, uint64_t* weight,
                   uint64_t* octets) {
  // sFlow's frame length counts the Ethernet FCS, which captured frames
  // (and so every other count here) do not.
  const uint32_t wire = sf.frame_length >= 18 ? sf.frame_length - 4 : sf.frame_length;
  ParseFrame(kMediumEthernet, sf.header, sf.header_length, std::max(wire, sf.header_length), now_us, out);
  *weight = std::max<uint32_t>(sf.sampling, 1);
  out->view.weight = *weight;
  *octets = static_cast<uint64_t>(out->length) * *weight;
  // The collector bounds a sample's rate and length, so the weight and its
  // octets fit the entry's wide counts exactly (and so the tables agree
  // with the console); the bounds here only guard other callers.
  SetEntryCounts(&out->log, std::min(*weight, kMaxEntryFrames), std::min(*octets, kMaxEntryOctets));
  out->log.segment = SegmentNumber(sf.exporter.addr, sf.input_if);
}

FlowSource::~FlowSource() {
  for (int fd : fds_) close(fd);
}

namespace {

// A bound datagram socket on one address, or -1 with errno set.
int BindUdp(int family, const void* addr, uint16_t port, bool v6only) {
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int big = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  // Each datagram read carries the socket's drop count: losses are counted.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, addr, 4);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    int only = v6only ? 1 : 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    std::memcpy(&sa.sin6_addr, addr, 16);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (rc != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

bool FlowSource::Open(const std::string& name, std::string* why) {
  FlowAdapterSpec spec;
  if (!ParseFlowAdapter(name, &spec, why)) return false;
  auto fail = [&](int e) {
    if (why) *why = name + ": " + std::strerror(e);
    for (int fd : fds_) close(fd);
    fds_.clear();
    return false;
  };
  in_addr a4{};
  in6_addr a6{};
  if (spec.address.empty()) {
    // Without an address only this machine's exporters are heard (anyone
    // on the network could send datagrams, with any source address):
    // 127.0.0.1 and, where the host has IPv6, ::1.
    a4.s_addr = htonl(INADDR_LOOPBACK);
    const int fd4 = BindUdp(AF_INET, &a4, spec.port, false);
    if (fd4 < 0) return fail(errno);
    fds_.push_back(fd4);
    const int fd6 = BindUdp(AF_INET6, &in6addr_loopback, spec.port, true);
    if (fd6 >= 0) fds_.push_back(fd6);
    else if (errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT) return fail(errno);
  } else if (inet_pton(AF_INET, spec.address.c_str(), &a4) == 1) {
    const int fd = BindUdp(AF_INET, &a4, spec.port, false);
    if (fd < 0) return fail(errno);
    fds_.push_back(fd);
  } else {
    // An IPv6 address; "::" takes IPv4 as well.
    inet_pton(AF_INET6, spec.address.c_str(), &a6);
    const int fd = BindUdp(AF_INET6, &a6, spec.port, false);
    if (fd < 0) return fail(errno);
    fds_.push_back(fd);
  }
  return true;
}

void FlowSource::Receive(int timeout_ms, int64_t now_ms, flows::FlowSink& sink) {
  if (fds_.empty()) return;
  pollfd p[2] = {};
  const size_t n_fds = std::min<size_t>(fds_.size(), 2);
  for (size_t k = 0; k < n_fds; ++k) p[k] = {fds_[k], POLLIN, 0};
  if (poll(p, n_fds, timeout_ms) <= 0) return;
  for (size_t k = 0; k < n_fds; ++k)
    if (p[k].revents) ReceiveFrom(k, now_ms, sink);
}

void FlowSource::ReceiveFrom(size_t k, int64_t now_ms, flows::FlowSink& sink) {
  const int fd = fds_[k];
  if (socket_drops_.size() < fds_.size()) socket_drops_.resize(fds_.size(), 0);
  // Up to kBatch datagrams a call: at millions of records a second the
  // system calls, not the decoding, would set the pace.
  struct Slot {
    sockaddr_storage from;
    iovec iov;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  };
  static_assert(kBatch * kMaxDatagram > 0);
  if (buf_.size() < kBatch * kMaxDatagram) buf_.resize(kBatch * kMaxDatagram);
  Slot slots[kBatch];
  mmsghdr msgs[kBatch];
  for (int round = 0; round < 1024 / kBatch; ++round) {
    for (size_t j = 0; j < kBatch; ++j) {
      slots[j].iov = {buf_.data() + j * kMaxDatagram, kMaxDatagram};
      std::memset(&msgs[j], 0, sizeof msgs[j]);
      msghdr& m = msgs[j].msg_hdr;
      m.msg_name = &slots[j].from;
      m.msg_namelen = sizeof slots[j].from;
      m.msg_iov = &slots[j].iov;
      m.msg_iovlen = 1;
      m.msg_control = slots[j].control;
      m.msg_controllen = sizeof slots[j].control;
    }
    const int got = recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) return;
    for (int j = 0; j < got; ++j) {
      msghdr& m = msgs[j].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t)))
          std::memcpy(&socket_drops_[k], CMSG_DATA(c), sizeof(uint32_t));
      const sockaddr_storage& from = slots[j].from;
      flows::Endpoint ep;
      if (from.ss_family == AF_INET) {
        auto* s = reinterpret_cast<const sockaddr_in*>(&from);
        ep = flows::EndpointFromIPv4(s->sin_addr.s_addr, ntohs(s->sin_port));
      } else if (from.ss_family == AF_INET6) {
        auto* s = reinterpret_cast<const sockaddr_in6*>(&from);
        std::memcpy(ep.addr.data(), &s->sin6_addr, 16);
        ep.port = ntohs(s->sin6_port);
      }
      collector_.Decode(ep, buf_.data() + j * kMaxDatagram, msgs[j].msg_len, now_ms, sink);
    }
    if (got < static_cast<int>(kBatch)) return;
  }
}

}  // namespace nv
