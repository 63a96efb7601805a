// SPDX-License-Identifier: GPL-3.0-or-later
// --token-ring: a short capture from a 4 Mbit/s Token Ring (LINKTYPE_IEEE802_5).
//
// Frames are AC, FC, destination, source, an optional routing information
// field (present when the source address has its high bit set), then either
// a MAC major vector (FC frame type 00) or LLC (FC frame type 01). There is
// no FCS, no padding and no minimum size.
#include "packet.h"
#include "pcapng.h"
#include "protocols.h"
#include "rng.h"
#include "scenarios.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace demo {
namespace {

constexpr uint64_t SEC = 1000000;
constexpr uint64_t MSEC = 1000;
constexpr uint64_t kLength = 120 * SEC;

struct Station {
    const char* name;
    const char* vendor;
    Mac mac; // Token Ring (non-canonical) order, as on the wire
    Ip4 ip;
    int ring;
    const char* role;
};

enum { TR_SERVER, TR_PC_01, TR_PC_02, TR_PC_03, TR_ROUTER, AS400, TR_COUNT };

const std::vector<Station>& stations()
{
    static const std::vector<Station> s = {
        {"TR-SERVER", "IBM", mac(0x10005A, 0x4C2101), ip4(10, 5, 1, 10), 1,
         "active monitor; DNS and web server; NetBIOS name TR-SERVER"},
        {"TR-PC-01", "IBM", mac(0x0004AC, 0x3B2202), ip4(10, 5, 1, 21), 1,
         "workstation; web download, Telnet to AS400 (source-routed)"},
        {"TR-PC-02", "Madge", mac(0x0000C1, 0x5D2303), ip4(10, 5, 1, 22), 1,
         "workstation; pings, NetBIOS queries (UDP and LLC), soft error reports"},
        {"TR-PC-03", "IBM", mac(0x08005A, 0x6E2404), ip4(10, 5, 1, 23), 1,
         "joins the ring at half time (duplicate address test, request initialization)"},
        {"TR-ROUTER", "3COM", mac(0x00608C, 0x7F2505), ip4(10, 5, 1, 1), 1, "router to 192.0.2.0/24"},
        {"AS400", "IBM", mac(0x10005A, 0x4C2606), ip4(10, 5, 1, 50), 2,
         "host on ring 2 behind bridge 1, reached by source routing"},
    };
    return s;
}

const Mac kTrBroadcast{0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
const Mac kFaRps{0xC0, 0x00, 0x00, 0x00, 0x00, 0x02};
const Mac kFaRem{0xC0, 0x00, 0x00, 0x00, 0x00, 0x08};
const Mac kFaCrs{0xC0, 0x00, 0x00, 0x00, 0x00, 0x10};
const Mac kFaNetbios{0xC0, 0x00, 0x00, 0x00, 0x00, 0x80};
const Ip4 kFarHost = ip4(192, 0, 2, 10);

class TokenRing {
public:
    TokenRing(uint64_t seed, PcapngWriter& w) : rng_(seed ^ 0x7472ull), w_(w) {}
    void run();

private:
    struct F {
        uint64_t t, seq;
        Bytes f;
    };
    void emit(uint64_t t, Bytes f)
    {
        if (t < kLength)
            out_.push_back({t, seq_++, std::move(f)});
    }
    // rif empty: not source-routed
    Bytes frame(uint8_t fc, const Mac& dst, const Mac& src, const Bytes& rif, const Bytes& payload)
    {
        Bytes b{0x10, fc}; // AC: priority 0, frame (not token); FC
        put(b, dst);
        Mac s = src;
        if (!rif.empty())
            s[0] |= 0x80; // routing information indicator
        put(b, s);
        put(b, rif);
        put(b, payload);
        return b;
    }
    void llcFrame(uint64_t t, const Mac& dst, const Mac& src, const Bytes& rif, const Bytes& llcPayload)
    {
        emit(t, frame(0x40, dst, src, rif, llcPayload));
    }
    void macFrame(uint64_t t, uint8_t fc, const Mac& dst, const Mac& src, uint8_t classes, uint8_t command,
                  const Bytes& subvectors)
    {
        Bytes mv;
        put16(mv, unsigned(4 + subvectors.size()));
        put8(mv, classes); // destination class (high nibble), source class (low nibble)
        put8(mv, command);
        put(mv, subvectors);
        emit(t, frame(fc, dst, src, {}, mv));
    }
    static Bytes sv(uint8_t id, const Bytes& value)
    {
        Bytes b{uint8_t(2 + value.size()), id};
        put(b, value);
        return b;
    }
    static Bytes svMac(uint8_t id, const Mac& m) { return sv(id, Bytes(m.begin(), m.end())); }
    static Bytes svDrop(uint32_t drop)
    {
        Bytes v;
        put32(v, drop);
        return sv(0x0B, v);
    }

    // routing information to and from ring 2
    Bytes rifTo(int st) const;
    Bytes rifFrom(int st) const;
    const Station& S(int i) const { return stations()[i]; }

    void ringPoll(uint64_t t);
    void softError(uint64_t t, int st);
    void insert(uint64_t t);
    void ipPacket(uint64_t t, int from, int to, uint8_t proto, const Bytes& l4, const Mac* dstMac = nullptr,
                  Ip4 dstIp = 0, uint8_t ttl = 128);
    uint64_t arpExchange(uint64_t t, int from, int to);
    void ping(uint64_t t, int from, int to, Ip4 far, int count);
    void dns(uint64_t t, int from);
    void tcpSession(uint64_t t, int client, int server, uint16_t port, bool telnet);
    void netbiosLlc(uint64_t t, int from, int target);
    void nbnsBroadcast(uint64_t t, int from, int target);

    Rng rng_;
    PcapngWriter& w_;
    std::vector<F> out_;
    uint64_t seq_ = 0;
    uint16_t ipId_ = 0x2200;
    bool pc03In_ = false;
};

Bytes TokenRing::rifTo(int st) const
{
    if (S(st).ring == 1)
        return {};
    // non-broadcast, 6 bytes, from the originating station, largest frame 4472; ring 001 bridge 1 ring 002
    return Bytes{0x06, 0x30, 0x00, 0x11, 0x00, 0x20};
}

Bytes TokenRing::rifFrom(int st) const
{
    if (S(st).ring == 1)
        return {};
    return Bytes{0x06, 0xB0, 0x00, 0x11, 0x00, 0x20}; // same route, direction bit set
}

void TokenRing::ringPoll(uint64_t t)
{
    // the active monitor starts the neighbour notification, every other station follows downstream
    std::vector<int> order = {TR_SERVER, TR_PC_01, TR_PC_02, TR_ROUTER};
    if (pc03In_)
        order.push_back(TR_PC_03);
    for (size_t i = 0; i < order.size(); ++i) {
        int st = order[i];
        int up = order[(i + order.size() - 1) % order.size()];
        Bytes subs = cat({svMac(0x02, S(up).mac), svDrop(uint32_t(0x00010000 + st))});
        macFrame(t, i == 0 ? 0x05 : 0x06, kTrBroadcast, S(st).mac, 0x00, i == 0 ? 0x05 : 0x06, subs);
        t += rng_.range(8, 25) * MSEC;
    }
}

void TokenRing::softError(uint64_t t, int st)
{
    Bytes iso{uint8_t(rng_.range(1, 4)), 0, uint8_t(rng_.below(2)), 0, 0, 0};
    Bytes noniso{0, uint8_t(rng_.below(3)), 0, 0, uint8_t(rng_.range(1, 2)), 0};
    Bytes subs = cat({sv(0x2D, iso), sv(0x2E, noniso), svMac(0x02, S(TR_PC_01).mac), svDrop(0x00010000 + st)});
    macFrame(t, 0x00, kFaRem, S(st).mac, 0x60, 0x29, subs);
}

void TokenRing::insert(uint64_t t)
{
    const Mac& me = S(TR_PC_03).mac;
    // duplicate address test: two frames to our own address, nobody copies them
    for (int i = 0; i < 2; ++i) {
        macFrame(t, 0x00, me, me, 0x00, 0x07, {});
        t += rng_.range(2, 10) * MSEC;
    }
    // ask the ring parameter server for parameters
    Bytes version{0xF0, 0xF0, 0xF0, 0xF1, 0xF4, 0xF2, 0xF0, 0xF1, 0xF5, 0xF1};
    macFrame(t, 0x00, kFaRps, me, 0x50, 0x20, cat({sv(0x23, version), svMac(0x02, S(TR_ROUTER).mac)}));
    t += rng_.range(20, 80) * MSEC;
    pc03In_ = true;
    // the station downstream of the newcomer now has a new upstream neighbour
    macFrame(t, 0x00, kFaCrs, S(TR_SERVER).mac, 0x40, 0x26,
             cat({svMac(0x02, me), svDrop(0x00010000 + TR_SERVER)}));
}

void TokenRing::ipPacket(uint64_t t, int from, int to, uint8_t proto, const Bytes& l4, const Mac* dstMac, Ip4 dstIp,
                         uint8_t ttl)
{
    Ip4Opts o;
    o.ttl = ttl;
    o.id = ipId_++;
    o.dontFragment = proto == 6;
    Ip4 dip = dstIp ? dstIp : S(to).ip;
    Ip4 sip = from >= 0 ? S(from).ip : kFarHost;
    int src = from >= 0 ? from : TR_ROUTER;
    Mac dm = dstMac ? *dstMac : S(to).mac;
    Bytes rif = dstMac ? Bytes{} : (S(to).ring != 1 ? rifTo(to) : rifFrom(src));
    llcFrame(t, dm, S(src).mac, rif, snap(0, 0x0800, ipv4(sip, dip, proto, l4, o)));
}

uint64_t TokenRing::arpExchange(uint64_t t, int from, int to)
{
    // all-routes explorer: the bridges forward it and add their route descriptors
    llcFrame(t, kTrBroadcast, S(from).mac, Bytes{0x82, 0x70},
             snap(0, 0x0806, arp(1, S(from).mac, S(from).ip, kZeroMac, S(to).ip, 6)));
    t += rng_.range(300, 1500) * (S(to).ring == 1 ? 1 : 3);
    llcFrame(t, S(from).mac, S(to).mac, rifFrom(to),
             snap(0, 0x0806, arp(2, S(to).mac, S(to).ip, S(from).mac, S(from).ip, 6)));
    return t + rng_.range(100, 500);
}

void TokenRing::ping(uint64_t t, int from, int to, Ip4 far, int count)
{
    t = arpExchange(t, from, to);
    Bytes data(32);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t('a' + i % 23);
    const Mac& fm = S(from).mac;
    const Mac& tm = S(to).mac;
    for (int i = 0; i < count; ++i) {
        uint64_t ts = t + uint64_t(i) * SEC;
        uint16_t seq = uint16_t(0x40 + i);
        if (far) {
            ipPacket(ts, from, to, 1, icmp4(8, 0, 1, seq, data), &tm, far);
            ipPacket(ts + rng_.range(8000, 30000), -1, from, 1, icmp4(0, 0, 1, seq, data), &fm, 0, 52);
        } else {
            ipPacket(ts, from, to, 1, icmp4(8, 0, 1, seq, data));
            ipPacket(ts + rng_.range(300, 1500), to, from, 1, icmp4(0, 0, 1, seq, data));
        }
    }
}

void TokenRing::dns(uint64_t t, int from)
{
    DnsMsg q;
    q.id = uint16_t(rng_.next());
    q.flags = 0x0100;
    q.questions = {{"as400.tr.example", DNS_A}};
    uint16_t port = uint16_t(1025 + rng_.below(4000));
    const Ip4 fromIp = S(from).ip, srvIp = S(TR_SERVER).ip;
    ipPacket(t, from, TR_SERVER, 17, udp4(fromIp, srvIp, port, 53, dnsMessage(q)));
    DnsMsg a = q;
    a.flags = 0x8580;
    a.answers.push_back({"as400.tr.example", DNS_A, 1, 3600, rdataA(S(AS400).ip)});
    ipPacket(t + rng_.range(400, 2000), TR_SERVER, from, 17, udp4(srvIp, fromIp, 53, port, dnsMessage(a)));
}

void TokenRing::tcpSession(uint64_t t, int client, int server, uint16_t port, bool telnet)
{
    t = arpExchange(t, client, server);
    const Ip4 ci = S(client).ip, si = S(server).ip;
    uint16_t cport = uint16_t(1025 + rng_.below(4000));
    uint32_t cseq = uint32_t(rng_.next()), sseq = uint32_t(rng_.next());
    const bool remote = S(server).ring != 1;
    auto seg = [&](bool fromClient, uint8_t flags, const Bytes& data, const Bytes& opts = {}) {
        TcpSeg g;
        g.sport = fromClient ? cport : port;
        g.dport = fromClient ? port : cport;
        g.seq = fromClient ? cseq : sseq;
        g.ack = (flags & ACK) ? (fromClient ? sseq : cseq) : 0;
        g.flags = flags;
        g.window = 8760;
        g.options = opts;
        g.data = data;
        Ip4 a = fromClient ? ci : si, b = fromClient ? si : ci;
        ipPacket(t, fromClient ? client : server, fromClient ? server : client, 6, tcp4(a, b, g));
        (fromClient ? cseq : sseq) += uint32_t(data.size()) + ((flags & (SYN | FIN)) ? 1 : 0);
    };
    auto turn = [&] { return remote ? rng_.range(2000, 6000) : rng_.range(400, 1500); };
    const Bytes mssOpt{0x02, 0x04, 0x11, 0x48}; // MSS 4424 for the 4464-byte ring MTU
    seg(true, SYN, {}, mssOpt);
    t += turn();
    seg(false, SYN | ACK, {}, mssOpt);
    t += turn();
    seg(true, ACK, {});
    if (telnet) {
        t += turn();
        seg(false, ACK | PSH, bytes("\r\nAS400 SYSTEM  S10A2B3C\r\nlogin: "));
        for (char ch : std::string("qsecofr")) {
            t += rng_.range(100, 300) * MSEC;
            seg(true, ACK | PSH, Bytes{uint8_t(ch)});
            t += turn();
            seg(false, ACK | PSH, Bytes{uint8_t(ch)});
        }
        t += rng_.range(100, 300) * MSEC;
        seg(true, ACK | PSH, bytes("\r\n"));
        t += turn();
        seg(false, ACK | PSH, bytes("\r\nSign-on is not permitted from this device.\r\n"));
        t += turn();
        seg(false, FIN | ACK, {});
        t += turn();
        seg(true, ACK, {});
        seg(true, FIN | ACK, {});
        t += turn();
        seg(false, ACK, {});
        return;
    }
    // HTTP download in ring-sized segments
    t += rng_.range(1, 5) * MSEC;
    seg(true, ACK | PSH, bytes("GET /manuals/ring-guide.txt HTTP/1.0\r\nHost: tr-server\r\n\r\n"));
    t += turn();
    std::string body = textBody(rng_, 30000, false);
    std::string resp = "HTTP/1.0 200 OK\r\nServer: IBM-HTTP-Server/1.0\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t off = 0;
    int k = 0;
    while (off < resp.size()) {
        size_t n = std::min<size_t>(4424, resp.size() - off);
        seg(false, ACK | (off + n == resp.size() ? PSH : 0), bytes(std::string_view(resp).substr(off, n)));
        off += n;
        if (++k % 2 == 0 || off == resp.size()) {
            t += rng_.range(200, 800);
            seg(true, ACK, {});
        }
        t += rng_.range(9000, 11000); // about 4.4 kB at 4 Mbit/s
    }
    seg(false, FIN | ACK, {});
    t += turn();
    seg(true, ACK, {});
    seg(true, FIN | ACK, {});
    t += turn();
    seg(false, ACK, {});
}

void TokenRing::netbiosLlc(uint64_t t, int from, int target)
{
    uint16_t corr = uint16_t(rng_.range(1, 0xFFFE));
    auto name16 = [](const char* n) {
        auto r = nbRaw(n, 0x20);
        return Bytes(r.begin(), r.end());
    };
    Bytes q;
    le16(q, 44);
    le16(q, 0xEFFF);
    put8(q, 0x0A); // NAME_QUERY
    put8(q, 0);
    le16(q, 0); // caller's session 0 (find name), unique caller name
    le16(q, 0);
    le16(q, corr);
    put(q, name16(S(target).name));
    put(q, name16(S(from).name));
    llcFrame(t, kFaNetbios, S(from).mac, Bytes{0x82, 0x70}, llc(0xF0, 0xF0, 0x03, q));
    t += rng_.range(1, 10) * MSEC;
    Bytes r;
    le16(r, 44);
    le16(r, 0xEFFF);
    put8(r, 0x0E); // NAME_RECOGNIZED
    put8(r, 0);
    le16(r, 0); // not listening, unique name
    le16(r, corr);
    le16(r, uint16_t(rng_.range(1, 0xFFFE)));
    put(r, name16(S(from).name));
    put(r, name16(S(target).name));
    llcFrame(t, S(from).mac, S(target).mac, rifFrom(target), llc(0xF0, 0xF0, 0x03, r));
}

void TokenRing::nbnsBroadcast(uint64_t t, int from, int target)
{
    const Ip4 bcast = ip4(10, 5, 1, 255);
    uint16_t id = uint16_t(rng_.next() & 0x7FFF);
    Bytes name = nbName(S(target).name, 0x20);
    ipPacket(t, from, target, 17, udp4(S(from).ip, bcast, 137, 137, nbnsRequest(id, 0x0110, name, 0x0020, nullptr, 0)),
             &kTrBroadcast, bcast);
    t += rng_.range(1, 5) * MSEC;
    ipPacket(t, target, from, 17,
             udp4(S(target).ip, S(from).ip, 137, 137, nbnsResponse(id, 0x8500, name, 300000, {{0x0000, S(target).ip}})));
}

void TokenRing::run()
{
    for (uint64_t t = rng_.range(0, 6999) * MSEC; t < kLength; t += 7 * SEC)
        ringPoll(t);
    softError(rng_.range(25, 35) * SEC, TR_PC_02);
    softError(rng_.range(85, 95) * SEC, TR_PC_02);
    insert(60 * SEC + rng_.range(0, 999) * MSEC);

    dns(rng_.range(5, 8) * SEC, TR_PC_01);
    tcpSession(rng_.range(10, 14) * SEC, TR_PC_01, TR_SERVER, 80, false);
    tcpSession(rng_.range(20, 24) * SEC, TR_PC_01, AS400, 23, true);
    ping(rng_.range(30, 34) * SEC, TR_PC_02, TR_ROUTER, 0, 4);
    ping(rng_.range(40, 44) * SEC, TR_PC_02, TR_ROUTER, kFarHost, 4);
    netbiosLlc(rng_.range(47, 50) * SEC, TR_PC_02, TR_SERVER);
    nbnsBroadcast(rng_.range(52, 55) * SEC, TR_PC_02, TR_SERVER);
    dns(rng_.range(70, 72) * SEC, TR_PC_03);
    tcpSession(rng_.range(75, 80) * SEC, TR_PC_03, TR_SERVER, 80, false);
    netbiosLlc(rng_.range(95, 98) * SEC, TR_PC_01, AS400);
    ping(rng_.range(100, 104) * SEC, TR_PC_01, AS400, 0, 3);
    tcpSession(rng_.range(106, 110) * SEC, TR_PC_02, TR_SERVER, 80, false);
    // background chatter between the scheduled exchanges
    for (uint64_t t = 2 * SEC + rng_.range(0, 999) * MSEC; t < kLength - 2 * SEC; t += rng_.range(2000, 5000) * MSEC) {
        int st = int(rng_.below(3)) + TR_PC_01; // PC-01, PC-02 or PC-03
        if (st == TR_PC_03 && t < 62 * SEC)
            st = TR_PC_02;
        switch (rng_.below(4)) {
        case 0: dns(t, st); break;
        case 1: netbiosLlc(t, st, TR_SERVER); break;
        case 2: nbnsBroadcast(t, st, TR_SERVER); break;
        default: ping(t, st, TR_SERVER, 0, 1); break;
        }
    }

    std::sort(out_.begin(), out_.end(), [](const F& a, const F& b) { return a.t != b.t ? a.t < b.t : a.seq < b.seq; });
    for (const F& f : out_)
        w_.packet(kCaptureStartUs + f.t, f.f);
}

} // namespace

bool writeTokenRing(const std::string& path, uint64_t seed, WriteResult& r)
{
    PcapngWriter w;
    if (!w.open(path, kLinkTokenRing, "tr0", "4 Mbit/s Token Ring, ring 001 (demo capture)")) {
        r.error = w.error();
        return false;
    }
    TokenRing tr(seed, w);
    tr.run();
    r.frames = w.packets();
    r.fileBytes = w.bytesWritten();
    if (!w.close()) {
        r.error = w.error();
        return false;
    }
    return true;
}

std::string describeTokenRing()
{
    std::string s = "Token Ring capture (--token-ring)\n"
                    "  start 2026-03-02 09:00:00 UTC, length 2 minutes, link type IEEE 802.5 (6), 4 Mbit/s\n"
                    "  subnet 10.5.1.0/24 over rings 001 and 002 joined by source-route bridge 1;\n"
                    "  broadcast C0-00-FF-FF-FF-FF; functional addresses C0-00-00-00-00-02 (ring parameter server),\n"
                    "  -08 (ring error monitor), -10 (configuration report server), -80 (NetBIOS)\n"
                    "  Stations (name, vendor, MAC as on the wire, IPv4, ring, role)\n";
    char line[320];
    for (const Station& st : stations()) {
        std::snprintf(line, sizeof line, "  %-10s %-6s %s  %-11s %d  %s\n", st.name, st.vendor, macText(st.mac).c_str(),
                      ipText(st.ip).c_str(), st.ring, st.role);
        s += line;
    }
    s += "  MAC frames: active/standby monitor present every 7 s, report soft error, duplicate address test,\n"
         "  request initialization, report NAUN change. LLC frames: SNAP IP (ARP, ICMP, TCP with 4424-byte\n"
         "  segments, UDP DNS and NetBIOS), NetBIOS over LLC (F0/F0). Frames to AS400 are source-routed\n"
         "  (RIF 06 30 0011 0020, replies 06 B0 ...); ARP requests are all-routes explorers (RIF 82 70).\n"
         "  ICMP echo to 192.0.2.10 goes through TR-ROUTER.\n";
    return s;
}

} // namespace demo
