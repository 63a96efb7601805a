// SPDX-License-Identifier: GPL-3.0-or-later
// --large N: exactly N minimum-size Ethernet frames (60 bytes) 1 us apart,
// for benchmarks. Frames are built in place and streamed through the
// writer's large buffer; nothing is kept in memory.
#include "packet.h"
#include "pcapng.h"
#include "rng.h"
#include "scenarios.h"

#include <cstring>

namespace demo {
namespace {

constexpr uint32_t kHosts = 1000;

inline void w16(uint8_t* p, unsigned v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void w32(uint8_t* p, uint32_t v)
{
    w16(p, v >> 16);
    w16(p + 2, v & 0xFFFF);
}

inline Ip4 hostIp(uint32_t i) { return ip4(10, 1, 0, 0) + 1 + i; }
inline void hostMac(uint8_t* p, uint32_t i)
{
    const uint8_t m[6] = {0x00, 0x1B, 0x21, 0x00, uint8_t(i >> 8), uint8_t(i)};
    std::memcpy(p, m, 6);
}

inline uint16_t csum(const uint8_t* p, size_t n, uint64_t acc) { return foldSum(sum16(p, n, acc)); }

// Ethernet + IPv4 header at f; returns the offset of the transport header
size_t ipHeader(uint8_t* f, uint32_t a, uint32_t b, uint8_t proto, unsigned ipLen, uint16_t id)
{
    hostMac(f, b);
    hostMac(f + 6, a);
    w16(f + 12, 0x0800);
    uint8_t* ip = f + 14;
    ip[0] = 0x45;
    ip[1] = 0;
    w16(ip + 2, ipLen);
    w16(ip + 4, id);
    w16(ip + 6, proto == 6 ? 0x4000 : 0);
    ip[8] = 128;
    ip[9] = proto;
    w16(ip + 10, 0);
    w32(ip + 12, hostIp(a));
    w32(ip + 16, hostIp(b));
    w16(ip + 10, csum(ip, 20, 0));
    return 34;
}

uint64_t pseudo(uint32_t a, uint32_t b, uint8_t proto, unsigned len)
{
    Ip4 s = hostIp(a), d = hostIp(b);
    return (s >> 16) + (s & 0xFFFF) + (d >> 16) + (d & 0xFFFF) + proto + len;
}

} // namespace

bool writeLarge(const std::string& path, uint64_t seed, uint64_t frames, WriteResult& r)
{
    PcapngWriter w;
    if (!w.open(path, kLinkEthernet, "eth0", "benchmark traffic (demo capture)")) {
        r.error = w.error();
        return false;
    }
    Rng rng(seed ^ 0x6C61726765ull);
    static const uint16_t tcpPorts[] = {80, 443, 445, 22, 3389, 8080, 25, 110};
    uint8_t f[60];
    uint16_t id = 1;
    for (uint64_t n = 0; n < frames; ++n) {
        std::memset(f, 0, sizeof f);
        uint64_t x = rng.next();
        // half of the frames between a busy core of 32 hosts, the rest spread over all
        uint32_t a, b;
        if (x & 1) {
            a = uint32_t((x >> 8) & 31);
            b = uint32_t((x >> 16) & 31);
        } else {
            a = uint32_t(((x >> 8) & 0xFFFF) * kHosts >> 16);
            b = uint32_t(((x >> 24) & 0xFFFF) * kHosts >> 16);
        }
        if (a == b)
            b = (b + 1) % kHosts;
        uint32_t kind = uint32_t((x >> 40) & 0xFF) * 100 >> 8; // 0..99
        bool reverse = (x >> 48) & 1;
        uint16_t ephemeral = uint16_t(49152 + ((x >> 49) & 0x3FFF));
        if (kind < 60) {
            // TCP segment without payload: 54 bytes plus padding
            size_t o = ipHeader(f, a, b, 6, 40, id++);
            uint8_t* t = f + o;
            uint16_t svc = tcpPorts[(x >> 56) & 7];
            w16(t, reverse ? svc : ephemeral);
            w16(t + 2, reverse ? ephemeral : svc);
            w32(t + 4, uint32_t(x));
            w32(t + 8, uint32_t(x >> 20));
            t[12] = 0x50;
            t[13] = ((x >> 60) & 3) == 0 ? 0x18 : 0x10; // ACK, some with PSH
            w16(t + 14, 1026);
            w16(t + 16, csum(t, 20, pseudo(a, b, 6, 20)));
        } else if (kind < 90) {
            // UDP datagram with 18 bytes of payload, filling the frame exactly
            size_t o = ipHeader(f, a, b, 17, 46, id++);
            uint8_t* u = f + o;
            // ports from a range no dissector claims, so the payload stays plain data
            w16(u, uint16_t(40000 + ((x >> 49) & 0xFF)));
            w16(u + 2, uint16_t(40000 + ((x >> 56) & 0xFF)));
            w16(u + 4, 26);
            std::memcpy(u + 8, "netvane bench ", 14);
            w32(u + 22, uint32_t(n));
            uint16_t c = csum(u, 26, pseudo(a, b, 17, 26));
            w16(u + 6, c ? c : 0xFFFF);
        } else {
            // ARP request or reply
            bool reply = (x >> 56) & 1;
            if (reply)
                hostMac(f, b);
            else
                std::memset(f, 0xFF, 6);
            hostMac(f + 6, a);
            w16(f + 12, 0x0806);
            uint8_t* p = f + 14;
            w16(p, 1);
            w16(p + 2, 0x0800);
            p[4] = 6;
            p[5] = 4;
            w16(p + 6, reply ? 2 : 1);
            hostMac(p + 8, a);
            w32(p + 14, hostIp(a));
            if (reply)
                hostMac(p + 18, b);
            w32(p + 24, hostIp(b));
        }
        w.packet(kCaptureStartUs + n, f, 60);
    }
    r.frames = w.packets();
    r.fileBytes = w.bytesWritten();
    if (!w.close()) {
        r.error = w.error();
        return false;
    }
    return true;
}

} // namespace demo
