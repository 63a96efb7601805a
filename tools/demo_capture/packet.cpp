// SPDX-License-Identifier: GPL-3.0-or-later
#include "packet.h"

#include <cstdio>

namespace demo {

std::string macText(const Mac& m)
{
    char s[18];
    std::snprintf(s, sizeof s, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return s;
}

std::string ipText(Ip4 ip)
{
    char s[16];
    std::snprintf(s, sizeof s, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return s;
}

uint64_t sum16(const uint8_t* p, size_t n, uint64_t acc)
{
    size_t i = 0;
    for (; i + 1 < n; i += 2)
        acc += (uint32_t(p[i]) << 8) | p[i + 1];
    if (i < n)
        acc += uint32_t(p[i]) << 8;
    return acc;
}

uint16_t foldSum(uint64_t acc)
{
    while (acc >> 16)
        acc = (acc & 0xFFFF) + (acc >> 16);
    return uint16_t(~acc & 0xFFFF);
}

static void padTo60(Bytes& f)
{
    if (f.size() < 60)
        f.resize(60, 0);
}

Bytes ethernet(const Mac& dst, const Mac& src, uint16_t etherType, const Bytes& payload)
{
    Bytes f;
    f.reserve(14 + payload.size() + 46);
    put(f, dst);
    put(f, src);
    put16(f, etherType);
    put(f, payload);
    padTo60(f);
    return f;
}

Bytes ieee8023(const Mac& dst, const Mac& src, const Bytes& payload)
{
    Bytes f;
    put(f, dst);
    put(f, src);
    put16(f, unsigned(payload.size()));
    put(f, payload);
    padTo60(f);
    return f;
}

Bytes llc(uint8_t dsap, uint8_t ssap, uint8_t control, const Bytes& payload)
{
    Bytes b{dsap, ssap, control};
    put(b, payload);
    return b;
}

Bytes snap(uint32_t oui, uint16_t type, const Bytes& payload)
{
    Bytes b{0xAA, 0xAA, 0x03, uint8_t(oui >> 16), uint8_t(oui >> 8), uint8_t(oui)};
    put16(b, type);
    put(b, payload);
    return b;
}

Bytes ipv4(Ip4 src, Ip4 dst, uint8_t proto, const Bytes& payload, const Ip4Opts& o)
{
    size_t hl = 20 + o.options.size();
    Bytes b;
    b.reserve(hl + payload.size());
    put8(b, 0x40 | unsigned(hl / 4));
    put8(b, o.tos);
    put16(b, unsigned(hl + payload.size()));
    put16(b, o.id);
    put16(b, o.dontFragment ? 0x4000 : 0);
    put8(b, o.ttl);
    put8(b, proto);
    put16(b, 0);
    putIp(b, src);
    putIp(b, dst);
    put(b, o.options);
    set16(b, 10, foldSum(sum16(b.data(), hl)));
    put(b, payload);
    return b;
}

static uint64_t pseudo4(Ip4 src, Ip4 dst, uint8_t proto, size_t len)
{
    return (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + proto + len;
}

Bytes udp4(Ip4 src, Ip4 dst, uint16_t sport, uint16_t dport, const Bytes& data)
{
    Bytes b;
    b.reserve(8 + data.size());
    put16(b, sport);
    put16(b, dport);
    put16(b, unsigned(8 + data.size()));
    put16(b, 0);
    put(b, data);
    uint16_t c = foldSum(sum16(b.data(), b.size(), pseudo4(src, dst, 17, b.size())));
    set16(b, 6, c ? c : 0xFFFF);
    return b;
}

Bytes tcp4(Ip4 src, Ip4 dst, const TcpSeg& s)
{
    size_t hl = 20 + s.options.size();
    Bytes b;
    b.reserve(hl + s.data.size());
    put16(b, s.sport);
    put16(b, s.dport);
    put32(b, s.seq);
    put32(b, s.ack);
    put8(b, unsigned(hl / 4) << 4);
    put8(b, s.flags);
    put16(b, s.window);
    put16(b, 0); // checksum
    put16(b, 0); // urgent pointer
    put(b, s.options);
    put(b, s.data);
    set16(b, 16, foldSum(sum16(b.data(), b.size(), pseudo4(src, dst, 6, b.size()))));
    return b;
}

Bytes icmp4(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, const Bytes& data)
{
    Bytes b{type, code, 0, 0};
    put16(b, id);
    put16(b, seq);
    put(b, data);
    set16(b, 2, foldSum(sum16(b.data(), b.size())));
    return b;
}

Bytes igmp2(uint8_t type, uint8_t maxResp, Ip4 group)
{
    Bytes b{type, maxResp, 0, 0};
    putIp(b, group);
    set16(b, 2, foldSum(sum16(b.data(), b.size())));
    return b;
}

Bytes arp(uint16_t op, const Mac& sha, Ip4 spa, const Mac& tha, Ip4 tpa, uint16_t htype)
{
    Bytes b;
    put16(b, htype);
    put16(b, 0x0800);
    put8(b, 6);
    put8(b, 4);
    put16(b, op);
    put(b, sha);
    putIp(b, spa);
    put(b, tha);
    putIp(b, tpa);
    return b;
}

Mac multicastMac(Ip4 group)
{
    return Mac{0x01, 0x00, 0x5E, uint8_t((group >> 16) & 0x7F), uint8_t(group >> 8), uint8_t(group)};
}

Ip6 linkLocal(const Mac& m)
{
    return Ip6{0xFE, 0x80, 0, 0, 0, 0, 0, 0, uint8_t(m[0] ^ 0x02), m[1], m[2], 0xFF, 0xFE, m[3], m[4], m[5]};
}

Ip6 ip6(std::initializer_list<uint16_t> groups)
{
    Ip6 a{};
    size_t i = 0;
    for (uint16_t g : groups) {
        if (i >= 16)
            break;
        a[i++] = uint8_t(g >> 8);
        a[i++] = uint8_t(g);
    }
    return a;
}

Ip6 solicitedNode(const Ip6& a)
{
    return Ip6{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, a[13], a[14], a[15]};
}

Mac multicastMac6(const Ip6& g) { return Mac{0x33, 0x33, g[12], g[13], g[14], g[15]}; }

Bytes ipv6(const Ip6& src, const Ip6& dst, uint8_t nextHeader, const Bytes& payload, uint8_t hopLimit)
{
    Bytes b;
    put32(b, 0x60000000);
    put16(b, unsigned(payload.size()));
    put8(b, nextHeader);
    put8(b, hopLimit);
    b.insert(b.end(), src.begin(), src.end());
    b.insert(b.end(), dst.begin(), dst.end());
    put(b, payload);
    return b;
}

static uint64_t pseudo6(const Ip6& src, const Ip6& dst, uint8_t nh, size_t len)
{
    uint64_t acc = sum16(src.data(), 16);
    acc = sum16(dst.data(), 16, acc);
    return acc + (len >> 16) + (len & 0xFFFF) + nh;
}

Bytes udp6(const Ip6& src, const Ip6& dst, uint16_t sport, uint16_t dport, const Bytes& data)
{
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put16(b, unsigned(8 + data.size()));
    put16(b, 0);
    put(b, data);
    uint16_t c = foldSum(sum16(b.data(), b.size(), pseudo6(src, dst, 17, b.size())));
    set16(b, 6, c ? c : 0xFFFF);
    return b;
}

Bytes icmp6(const Ip6& src, const Ip6& dst, uint8_t type, uint8_t code, const Bytes& body)
{
    Bytes b{type, code, 0, 0};
    put(b, body);
    set16(b, 2, foldSum(sum16(b.data(), b.size(), pseudo6(src, dst, 58, b.size()))));
    return b;
}

Bytes dnsName(std::string_view name)
{
    Bytes b;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos)
            dot = name.size();
        put8(b, unsigned(dot - start));
        put(b, name.substr(start, dot - start));
        start = dot + 1;
    }
    put8(b, 0);
    return b;
}

std::array<uint8_t, 16> nbRaw(std::string_view name, uint8_t suffix)
{
    std::array<uint8_t, 16> r;
    for (size_t i = 0; i < 15; ++i)
        r[i] = i < name.size() ? uint8_t(name[i]) : uint8_t(' ');
    r[15] = suffix;
    return r;
}

static Bytes nbEncode(const std::array<uint8_t, 16>& raw)
{
    Bytes b;
    put8(b, 32);
    for (uint8_t c : raw) {
        put8(b, 'A' + (c >> 4));
        put8(b, 'A' + (c & 15));
    }
    put8(b, 0);
    return b;
}

Bytes nbName(std::string_view name, uint8_t suffix) { return nbEncode(nbRaw(name, suffix)); }

Bytes nbWildcardName()
{
    std::array<uint8_t, 16> raw{};
    raw[0] = '*';
    return nbEncode(raw);
}

Bytes ber(uint8_t tag, const Bytes& content)
{
    Bytes b{tag};
    size_t n = content.size();
    if (n < 128) {
        put8(b, unsigned(n));
    } else if (n < 256) {
        put8(b, 0x81);
        put8(b, unsigned(n));
    } else {
        put8(b, 0x82);
        put16(b, unsigned(n));
    }
    put(b, content);
    return b;
}

Bytes berInt(int64_t v, uint8_t tag)
{
    Bytes c;
    // minimal two's complement
    int bytes = 8;
    while (bytes > 1) {
        int64_t top = v >> (8 * (bytes - 1) - 1);
        if (top == 0 || top == -1)
            --bytes;
        else
            break;
    }
    for (int i = bytes - 1; i >= 0; --i)
        put8(c, unsigned((v >> (8 * i)) & 0xFF));
    return ber(tag, c);
}

Bytes berStr(std::string_view s, uint8_t tag) { return ber(tag, bytes(s)); }

Bytes berOid(std::initializer_list<uint32_t> arcs)
{
    Bytes c;
    auto it = arcs.begin();
    uint32_t first = *it++;
    uint32_t second = *it++;
    auto arc = [&](uint32_t v) {
        uint8_t tmp[5];
        int n = 0;
        do {
            tmp[n++] = uint8_t(v & 0x7F);
            v >>= 7;
        } while (v);
        for (int i = n - 1; i >= 0; --i)
            put8(c, tmp[i] | (i ? 0x80 : 0));
    };
    arc(first * 40 + second);
    for (; it != arcs.end(); ++it)
        arc(*it);
    return ber(0x06, c);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        put(b, p);
    return b;
}

std::string base64(std::string_view in)
{
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace demo
