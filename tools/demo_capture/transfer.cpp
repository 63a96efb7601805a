// SPDX-License-Identifier: GPL-3.0-or-later
// --transfer N: one TCP bulk transfer of N full-size Ethernet frames (1514
// octets, 1460 bytes of payload each) from 10.9.0.1 to 10.9.0.2 at gigabit
// pace (12.304 us apart), as a classic pcap file. 3,000,000 frames carry
// 4,542,000,000 octets: a transfer past 2^32 for the counter benchmarks.
//
// Written fast: every frame is the same template with its IP id, sequence
// number and the two checksums patched (incrementally, RFC 1624), and the
// records go out through one large buffer, so the file is bound by the
// disk, not by building frames.
#include "scenarios.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace demo {
namespace {

constexpr unsigned kFrame = 1514;
constexpr unsigned kPayload = kFrame - 14 - 20 - 20;
constexpr uint32_t kSrcIp = (10u << 24) | (9u << 16) | 1;
constexpr uint32_t kDstIp = (10u << 24) | (9u << 16) | 2;

inline void be16(uint8_t* p, unsigned v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void be32(uint8_t* p, uint32_t v)
{
    be16(p, v >> 16);
    be16(p + 2, v & 0xFFFF);
}
inline void le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void le16(uint8_t* p, unsigned v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t sumWords(const uint8_t* p, size_t n, uint32_t acc)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        acc += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1)
        acc += uint32_t(p[n - 1]) << 8;
    return acc;
}
uint16_t fold(uint32_t acc)
{
    while (acc >> 16)
        acc = (acc & 0xFFFF) + (acc >> 16);
    return uint16_t(acc);
}

// The frame with sequence offset 0 and IP id 0; returns the one's-complement
// sums of the IP header and of the TCP pseudo header, header and payload
// without the fields that change.
void buildTemplate(uint8_t* f, uint32_t& ipBase, uint32_t& tcpBase)
{
    static const uint8_t dstMac[6] = {0x02, 0x09, 0x00, 0x00, 0x00, 0x02};
    static const uint8_t srcMac[6] = {0x02, 0x09, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(f, dstMac, 6);
    std::memcpy(f + 6, srcMac, 6);
    be16(f + 12, 0x0800);
    uint8_t* ip = f + 14;
    std::memset(ip, 0, 20);
    ip[0] = 0x45;
    be16(ip + 2, kFrame - 14);
    be16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 6;
    be32(ip + 12, kSrcIp);
    be32(ip + 16, kDstIp);
    ipBase = sumWords(ip, 20, 0);
    uint8_t* tcp = ip + 20;
    std::memset(tcp, 0, 20);
    be16(tcp, 49200);
    be16(tcp + 2, 445);
    be32(tcp + 8, 0x10000001u); // the receiver's sequence, acknowledged throughout
    tcp[12] = 0x50;
    tcp[13] = 0x10; // ACK
    be16(tcp + 14, 65535);
    uint8_t* data = tcp + 20;
    for (unsigned i = 0; i < kPayload; ++i)
        data[i] = uint8_t(i * 7 + 3);
    uint32_t pseudo = (kSrcIp >> 16) + (kSrcIp & 0xFFFF) + (kDstIp >> 16) + (kDstIp & 0xFFFF) + 6 + (20 + kPayload);
    tcpBase = sumWords(tcp, 20 + kPayload, pseudo);
}

} // namespace

bool writeTransfer(const std::string& path, uint64_t frames, WriteResult& r)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        r.error = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> buf;
    const size_t record = 16 + kFrame;
    const size_t perChunk = (8u << 20) / record;
    buf.resize(24 + perChunk * record);

    // pcap header: microsecond time stamps, snap length 65535, Ethernet
    uint8_t* h = buf.data();
    le32(h, 0xA1B2C3D4u);
    le16(h + 4, 2);
    le16(h + 6, 4);
    le32(h + 8, 0);
    le32(h + 12, 0);
    le32(h + 16, 65535);
    le32(h + 20, 1);
    size_t fill = 24;

    uint8_t tmpl[kFrame];
    uint32_t ipBase = 0, tcpBase = 0;
    buildTemplate(tmpl, ipBase, tcpBase);
    const uint32_t isn = 0x20000000u;
    bool ok = true;
    for (uint64_t n = 0; n < frames && ok; ++n) {
        // 12.304 us a frame: 1514 octets plus preamble and gap at 1 Gbit/s
        const uint64_t t = kCaptureStartUs + n * 12304 / 1000;
        uint8_t* rec = buf.data() + fill;
        le32(rec, uint32_t(t / 1000000));
        le32(rec + 4, uint32_t(t % 1000000));
        le32(rec + 8, kFrame);
        le32(rec + 12, kFrame);
        uint8_t* f = rec + 16;
        std::memcpy(f, tmpl, kFrame);
        const uint16_t id = uint16_t(n);
        const uint32_t seq = isn + uint32_t(n * kPayload);
        be16(f + 14 + 4, id);
        be16(f + 14 + 10, uint16_t(~fold(ipBase + id)));
        be32(f + 34 + 4, seq);
        be16(f + 34 + 16, uint16_t(~fold(tcpBase + (seq >> 16) + (seq & 0xFFFF))));
        fill += record;
        if (fill + record > buf.size() || n + 1 == frames) {
            ok = std::fwrite(buf.data(), 1, fill, out) == fill;
            r.fileBytes += fill;
            fill = 0;
        }
        ++r.frames;
    }
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        r.error = std::strerror(errno);
    return ok;
}

} // namespace demo
