// SPDX-License-Identifier: GPL-3.0-or-later
// The capture files the table benchmarks read, from fixed seeds, and beside
// each the counts every table row must show, reckoned here from the frames
// as they are made (never by reading the file back through our own parser):
//
//   nv-bench-captures KIND FILE [COUNTS_PREFIX]
//
//   min4m    4,000,000 minimum (60-octet, no data) TCP frames 10 us apart between
//            800 hosts, each frame a random pair (about 638,000 pairs);
//            classic pcap.
//   mix      about 2 GB of pcapng: IMIX sizes (7 : 4 : 1 of 60, 590 and
//            1514 octets), half the frames IPv6, 40,000 addresses (20,000 of
//            each family) in 150,000 conversations, a quarter of the frames
//            in 802.1Q VLANs, TCP and UDP.
//   hosts1m  1,000,000 hosts in 1,000,000 pairs, each pair twice (2,000,000
//            minimum frames); classic pcap.
//
// COUNTS_PREFIX.matrix: "source TAB destination TAB packets TAB octets" per
// IP pair; COUNTS_PREFIX.host: "address TAB packets in TAB octets in TAB
// packets out TAB octets out"; COUNTS_PREFIX.service the same per port (in:
// frames to it, out: frames from it). Sorted, addresses as inet_ntop writes them.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Addr {
  uint8_t family;  // 4 or 6
  uint8_t b[16];
};

struct PairCount {
  uint64_t packets = 0, octets = 0;
};
struct HostCount {
  uint64_t packets_in = 0, octets_in = 0, packets_out = 0, octets_out = 0;
};

class Writer {
 public:
  Writer(const char* path, bool pcapng) : ng_(pcapng) {
    f_ = std::fopen(path, "wb");
    if (!f_) return;
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    if (!ng_) {
      const uint32_t hdr[6] = {0xA1B2C3D4u, 0x00040002, 0, 0, 262144, 1};
      std::fwrite(hdr, sizeof hdr, 1, f_);
    } else {
      const uint32_t shb[7] = {0x0A0D0D0A, 28, 0x1A2B3C4D, 0x00000001, 0xFFFFFFFF, 0xFFFFFFFF, 28};
      std::fwrite(shb, sizeof shb, 1, f_);
      const uint32_t idb[5] = {1, 20, 1 /* Ethernet, reserved 0 */, 262144, 20};
      std::fwrite(idb, sizeof idb, 1, f_);
    }
  }
  ~Writer() {
    if (f_) std::fclose(f_);
  }
  bool ok() const { return f_ != nullptr; }
  void Frame(uint64_t usec, const uint8_t* data, uint32_t len) {
    if (!ng_) {
      const uint32_t h[4] = {uint32_t(usec / 1000000), uint32_t(usec % 1000000), len, len};
      std::fwrite(h, sizeof h, 1, f_);
      std::fwrite(data, len, 1, f_);
      return;
    }
    const uint32_t padded = (len + 3) & ~3u;
    const uint32_t total = 32 + padded;
    const uint32_t h[7] = {6, total, 0, uint32_t(usec >> 32), uint32_t(usec), len, len};
    std::fwrite(h, sizeof h, 1, f_);
    std::fwrite(data, len, 1, f_);
    static const uint8_t zero[4] = {};
    std::fwrite(zero, padded - len, 1, f_);
    std::fwrite(&total, 4, 1, f_);
  }

 private:
  FILE* f_ = nullptr;
  bool ng_;
};

std::string Text(const Addr& a) {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(a.family == 6 ? AF_INET6 : AF_INET, a.b, buf, sizeof buf);
  return buf;
}

struct Counts {
  std::unordered_map<std::string, PairCount> pairs;
  std::unordered_map<std::string, HostCount> hosts;
  std::unordered_map<uint16_t, HostCount> ports;  // in: frames to the port, out: from it
  void Add(const std::string& src, const std::string& dst, uint32_t len, uint16_t sport, uint16_t dport) {
    HostCount& from = ports[sport];
    ++from.packets_out;
    from.octets_out += len;
    HostCount& to = ports[dport];
    ++to.packets_in;
    to.octets_in += len;
    PairCount& p = pairs[src + '\t' + dst];
    ++p.packets;
    p.octets += len;
    HostCount& s = hosts[src];
    ++s.packets_out;
    s.octets_out += len;
    HostCount& d = hosts[dst];
    ++d.packets_in;
    d.octets_in += len;
  }
  bool Write(const std::string& prefix) const {
    std::vector<std::string> lines;
    lines.reserve(pairs.size());
    for (const auto& [k, v] : pairs)
      lines.push_back(k + '\t' + std::to_string(v.packets) + '\t' + std::to_string(v.octets));
    if (!WriteSorted(prefix + ".matrix", lines)) return false;
    lines.clear();
    for (const auto& [k, v] : hosts)
      lines.push_back(k + '\t' + std::to_string(v.packets_in) + '\t' + std::to_string(v.octets_in) + '\t' +
                      std::to_string(v.packets_out) + '\t' + std::to_string(v.octets_out));
    if (!WriteSorted(prefix + ".host", lines)) return false;
    lines.clear();
    for (const auto& [k, v] : ports)
      lines.push_back(std::to_string(k) + '\t' + std::to_string(v.packets_in) + '\t' + std::to_string(v.octets_in) +
                      '\t' + std::to_string(v.packets_out) + '\t' + std::to_string(v.octets_out));
    return WriteSorted(prefix + ".service", lines);
  }
  static bool WriteSorted(const std::string& path, std::vector<std::string>& lines) {
    std::sort(lines.begin(), lines.end());
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
    return std::fclose(f) == 0;
  }
};

// An Ethernet frame of `len` octets (at least the headers) from a to b;
// `vlan` 0: untagged. TCP or UDP between the ports.
uint32_t Build(uint8_t* f, uint32_t len, const Addr& a, const Addr& b, uint32_t ia, uint32_t ib, uint16_t vlan,
               bool udp, uint16_t sport, uint16_t dport) {
  const uint32_t l2 = 14 + (vlan ? 4 : 0);
  const uint32_t l3 = a.family == 6 ? 40 : 20;
  const uint32_t l4 = udp ? 8 : 20;
  // A minimum frame carries its headers only and is padded to 60 octets,
  // as a stack sends a bare ACK; larger frames carry data.
  const bool bare = len <= 60;
  len = std::max(len, l2 + l3 + l4);
  std::memset(f, 0, len);
  auto mac = [](uint8_t* m, uint32_t h) {
    const uint8_t v[6] = {0x02, 0x10, uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
    std::memcpy(m, v, 6);
  };
  mac(f, ib);
  mac(f + 6, ia);
  uint8_t* p = f + 12;
  if (vlan) {
    p[0] = 0x81, p[1] = 0x00, p[2] = uint8_t(vlan >> 8), p[3] = uint8_t(vlan);
    p += 4;
  }
  const uint32_t ip_len = bare ? l3 + l4 : len - l2;
  if (a.family == 6) {
    p[0] = 0x86, p[1] = 0xDD;
    uint8_t* ip = p + 2;
    ip[0] = 0x60;
    const uint32_t pl = ip_len - 40;
    ip[4] = uint8_t(pl >> 8), ip[5] = uint8_t(pl);
    ip[6] = udp ? 17 : 6;
    ip[7] = 64;
    std::memcpy(ip + 8, a.b, 16);
    std::memcpy(ip + 24, b.b, 16);
    p = ip + 40;
  } else {
    p[0] = 0x08, p[1] = 0x00;
    uint8_t* ip = p + 2;
    ip[0] = 0x45;
    ip[2] = uint8_t(ip_len >> 8), ip[3] = uint8_t(ip_len);
    ip[8] = 64;
    ip[9] = udp ? 17 : 6;
    std::memcpy(ip + 12, a.b, 4);
    std::memcpy(ip + 16, b.b, 4);
    p = ip + 20;
  }
  p[0] = uint8_t(sport >> 8), p[1] = uint8_t(sport), p[2] = uint8_t(dport >> 8), p[3] = uint8_t(dport);
  if (udp) {
    const uint32_t ul = ip_len - l3;
    p[4] = uint8_t(ul >> 8), p[5] = uint8_t(ul);
  } else {
    p[12] = 0x50, p[13] = 0x10;  // ACK, no SYN: no session for the login watch
  }
  return len;
}

Addr V4(uint32_t host) {  // 10.x.y.z, never .0 of the first block
  Addr a{4, {}};
  const uint32_t v = host + 1;
  a.b[0] = 10, a.b[1] = uint8_t(v >> 16), a.b[2] = uint8_t(v >> 8), a.b[3] = uint8_t(v);
  return a;
}
Addr V6(uint32_t host) {  // fd00:1::x:y
  Addr a{6, {}};
  a.b[0] = 0xfd, a.b[3] = 1;
  const uint32_t v = host + 1;
  a.b[12] = uint8_t(v >> 24), a.b[13] = uint8_t(v >> 16), a.b[14] = uint8_t(v >> 8), a.b[15] = uint8_t(v);
  return a;
}

const uint16_t kPorts[] = {80, 443, 25, 22, 139, 53, 8080, 21, 110, 3389, 445, 993};

int Min4m(Writer& w, Counts* c) {
  std::mt19937_64 rng(1);
  std::vector<Addr> hosts;
  std::vector<std::string> text;
  for (uint32_t i = 0; i < 800; ++i) hosts.push_back(V4(i)), text.push_back(Text(hosts.back()));
  uint8_t f[64];
  const uint64_t t0 = 1700000000ull * 1000000;
  for (uint64_t i = 0; i < 4000000; ++i) {
    const uint32_t a = uint32_t(rng() % 800);
    uint32_t b = uint32_t(rng() % 799);
    if (b >= a) ++b;
    const uint16_t sport = uint16_t(32768 + rng() % 20000), dport = kPorts[rng() % std::size(kPorts)];
    const uint32_t len = Build(f, 60, hosts[a], hosts[b], a, b, 0, false, sport, dport);
    w.Frame(t0 + i * 10, f, len);
    if (c) c->Add(text[a], text[b], len, sport, dport);
  }
  return 0;
}

int Mix(Writer& w, Counts* c) {
  std::mt19937_64 rng(2);
  constexpr uint32_t kPerFamily = 20000, kConversations = 150000;
  constexpr uint64_t kFrames = 5600000;  // about 2 GB with the IMIX sizes
  std::vector<Addr> v4, v6;
  std::vector<std::string> t4, t6;
  for (uint32_t i = 0; i < kPerFamily; ++i) {
    v4.push_back(V4(i)), t4.push_back(Text(v4.back()));
    v6.push_back(V6(i)), t6.push_back(Text(v6.back()));
  }
  struct Conv {
    uint32_t a, b;
    bool v6, udp;
    uint16_t vlan, cport, sport;
  };
  std::vector<Conv> conv(kConversations);
  for (Conv& k : conv) {
    k.a = uint32_t(rng() % kPerFamily);
    k.b = uint32_t(rng() % (kPerFamily - 1));
    if (k.b >= k.a) ++k.b;
    k.v6 = rng() % 2;
    k.udp = rng() % 5 == 0;
    k.vlan = rng() % 4 == 0 ? uint16_t(10 + rng() % 8) : 0;
    k.cport = uint16_t(32768 + rng() % 28000);
    k.sport = kPorts[rng() % std::size(kPorts)];
  }
  std::vector<uint8_t> f(1600);
  const uint64_t t0 = 1700000000ull * 1000000;
  for (uint64_t i = 0; i < kFrames; ++i) {
    const Conv& k = conv[rng() % kConversations];
    const uint32_t r = uint32_t(rng() % 12);
    const uint32_t size = r < 7 ? 60 : r < 11 ? 590 : 1514;
    const bool back = rng() % 2;
    const uint32_t a = back ? k.b : k.a, b = back ? k.a : k.b;
    const std::vector<Addr>& addrs = k.v6 ? v6 : v4;
    const uint32_t ia = a + (k.v6 ? kPerFamily : 0), ib = b + (k.v6 ? kPerFamily : 0);
    const uint16_t sport = back ? k.sport : k.cport, dport = back ? k.cport : k.sport;
    const uint32_t len = Build(f.data(), size, addrs[a], addrs[b], ia, ib, k.vlan, k.udp, sport, dport);
    w.Frame(t0 + i * 3, f.data(), len);
    if (c) c->Add((k.v6 ? t6 : t4)[a], (k.v6 ? t6 : t4)[b], len, sport, dport);
  }
  return 0;
}

int Hosts1m(Writer& w, Counts* c) {
  constexpr uint32_t kHosts = 1000000;
  uint8_t f[64];
  const uint64_t t0 = 1700000000ull * 1000000;
  for (uint32_t round = 0; round < 2; ++round)
    for (uint32_t i = 0; i < kHosts; ++i) {
      // Pair i: host i to host i * 7919 + 1 (mod a million): every host
      // sends in one pair and receives in another.
      const uint32_t a = i, b = uint32_t((uint64_t(i) * 7919 + 1) % kHosts);
      const Addr A = V4(a), B = V4(b == a ? (b + 1) % kHosts : b);
      const uint16_t sport = uint16_t(40000 + i % 20000);
      const uint32_t len = Build(f, 60, A, B, a, b, 0, false, sport, 443);
      w.Frame(t0 + (uint64_t(round) * kHosts + i) * 2, f, len);
      if (c) c->Add(Text(A), Text(B), len, sport, 443);
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s min4m|mix|hosts1m FILE [COUNTS_PREFIX]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  if (kind != "min4m" && kind != "mix" && kind != "hosts1m") {
    std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], argv[1]);
    return 2;
  }
  Writer w(argv[2], kind == "mix");
  if (!w.ok()) {
    std::perror(argv[2]);
    return 1;
  }
  Counts counts;
  Counts* c = argc > 3 ? &counts : nullptr;
  if (kind == "min4m") Min4m(w, c);
  if (kind == "mix") Mix(w, c);
  if (kind == "hosts1m") Hosts1m(w, c);
  if (c && !c->Write(argv[3])) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
