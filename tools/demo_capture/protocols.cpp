// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols.h"

#include <algorithm>
#include <ctime>

namespace demo {

// --- DNS ----------------------------------------------------------------------

static void putRr(Bytes& b, const DnsRr& r)
{
    put(b, dnsName(r.name));
    put16(b, r.type);
    put16(b, r.cls);
    put32(b, r.ttl);
    put16(b, unsigned(r.rdata.size()));
    put(b, r.rdata);
}

Bytes dnsMessage(const DnsMsg& m)
{
    Bytes b;
    put16(b, m.id);
    put16(b, m.flags);
    put16(b, unsigned(m.questions.size()));
    put16(b, unsigned(m.answers.size()));
    put16(b, unsigned(m.authority.size()));
    put16(b, unsigned(m.additional.size()));
    for (const auto& [name, type] : m.questions) {
        put(b, dnsName(name));
        put16(b, type);
        put16(b, m.qclass);
    }
    for (const DnsRr& r : m.answers)
        putRr(b, r);
    for (const DnsRr& r : m.authority)
        putRr(b, r);
    for (const DnsRr& r : m.additional)
        putRr(b, r);
    return b;
}

Bytes rdataA(Ip4 ip)
{
    Bytes b;
    putIp(b, ip);
    return b;
}

Bytes rdataSrv(uint16_t prio, uint16_t weight, uint16_t port, std::string_view target)
{
    Bytes b;
    put16(b, prio);
    put16(b, weight);
    put16(b, port);
    put(b, dnsName(target));
    return b;
}

Bytes rdataTxt(std::initializer_list<std::string_view> strings)
{
    Bytes b;
    for (std::string_view s : strings) {
        put8(b, unsigned(s.size()));
        put(b, s);
    }
    return b;
}

// --- NetBIOS name service --------------------------------------------------------

Bytes nbnsRequest(uint16_t id, uint16_t flags, const Bytes& encodedName, uint16_t qtype,
                  const NbAddr* additional, uint32_t ttl)
{
    Bytes b;
    put16(b, id);
    put16(b, flags);
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    put16(b, additional ? 1 : 0);
    put(b, encodedName);
    put16(b, qtype);
    put16(b, 1);
    if (additional) {
        put16(b, 0xC00C); // pointer to the question name
        put16(b, 0x0020);
        put16(b, 1);
        put32(b, ttl);
        put16(b, 6);
        put16(b, additional->flags);
        putIp(b, additional->ip);
    }
    return b;
}

Bytes nbnsResponse(uint16_t id, uint16_t flags, const Bytes& encodedName, uint32_t ttl,
                   const std::vector<NbAddr>& addrs)
{
    Bytes b;
    put16(b, id);
    put16(b, flags);
    put16(b, 0);
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    put(b, encodedName);
    put16(b, 0x0020);
    put16(b, 1);
    put32(b, ttl);
    put16(b, unsigned(6 * addrs.size()));
    for (const NbAddr& a : addrs) {
        put16(b, a.flags);
        putIp(b, a.ip);
    }
    return b;
}

Bytes nbnsNodeStatusResponse(uint16_t id, const std::vector<NbStatusName>& names, const Mac& unitId)
{
    Bytes b;
    put16(b, id);
    put16(b, 0x8400); // response, authoritative
    put16(b, 0);
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    put(b, nbWildcardName());
    put16(b, 0x0021); // NBSTAT
    put16(b, 1);
    put32(b, 0);
    put16(b, unsigned(1 + 18 * names.size() + 46));
    put8(b, unsigned(names.size()));
    for (const NbStatusName& n : names) {
        auto raw = nbRaw(n.name, n.suffix);
        b.insert(b.end(), raw.begin(), raw.end());
        put16(b, n.flags);
    }
    // statistics: unit id (the MAC) then 40 bytes of counters, as Windows sends them
    put(b, unitId);
    zeros(b, 40);
    return b;
}

// --- NetBIOS datagram / SMB mailslot -------------------------------------------------

Bytes browserAnnouncement(BrowserOp op, std::string_view name, uint32_t periodMs, uint32_t serverType,
                          std::string_view comment)
{
    Bytes b;
    put8(b, op);
    put8(b, 0); // update count
    le32(b, periodMs);
    for (size_t i = 0; i < 16; ++i)
        put8(b, i < name.size() ? uint8_t(name[i]) : 0);
    put8(b, 10); // OS major
    put8(b, 0);  // OS minor
    le32(b, serverType);
    put8(b, 15); // browser protocol major
    put8(b, 1);  // browser protocol minor
    le16(b, 0xAA55);
    put(b, comment);
    put8(b, 0);
    return b;
}

static Bytes smbMailslot(std::string_view mailslot, const Bytes& data)
{
    Bytes s;
    put(s, std::string_view("\xFFSMB", 4));
    put8(s, 0x25); // SMB_COM_TRANSACTION
    zeros(s, 4);   // status
    put8(s, 0);    // flags
    le16(s, 0);    // flags2
    le16(s, 0);    // PID high
    zeros(s, 8);   // signature
    le16(s, 0);    // reserved
    le16(s, 0);    // TID
    le16(s, 0);    // PID
    le16(s, 0);    // UID
    le16(s, 0);    // MID
    const unsigned nameLen = unsigned(mailslot.size() + 1);
    const unsigned dataOffset = 32 + 1 + 17 * 2 + 2 + nameLen;
    put8(s, 17); // word count: 14 + 3 setup words
    le16(s, 0);  // total parameter count
    le16(s, unsigned(data.size()));
    le16(s, 0); // max parameter count
    le16(s, 0); // max data count
    put8(s, 0); // max setup count
    put8(s, 0);
    le16(s, 0); // flags
    le32(s, 0); // timeout
    le16(s, 0);
    le16(s, 0); // parameter count
    le16(s, 0); // parameter offset
    le16(s, unsigned(data.size()));
    le16(s, dataOffset);
    put8(s, 3); // setup count
    put8(s, 0);
    le16(s, 1); // opcode: write mailslot
    le16(s, 1); // priority
    le16(s, 2); // class: unreliable and broadcast
    le16(s, unsigned(nameLen + data.size()));
    put(s, mailslot);
    put8(s, 0);
    put(s, data);
    return s;
}

Bytes netbiosDatagram(uint16_t dgmId, Ip4 srcIp, const Bytes& srcName, const Bytes& dstName,
                      const Bytes& mailslotData)
{
    Bytes smb = smbMailslot("\\MAILSLOT\\BROWSE", mailslotData);
    Bytes b;
    put8(b, 0x11); // direct group datagram
    put8(b, 0x02); // first fragment, B node
    put16(b, dgmId);
    putIp(b, srcIp);
    put16(b, 138);
    put16(b, unsigned(srcName.size() + dstName.size() + smb.size()));
    put16(b, 0); // packet offset
    put(b, srcName);
    put(b, dstName);
    put(b, smb);
    return b;
}

// --- DHCP --------------------------------------------------------------------------------

Bytes ipBytes(Ip4 ip)
{
    Bytes b;
    putIp(b, ip);
    return b;
}

Bytes be32Bytes(uint32_t v)
{
    Bytes b;
    put32(b, v);
    return b;
}

Bytes dhcp(uint8_t op, uint32_t xid, uint16_t flags, Ip4 ciaddr, Ip4 yiaddr, Ip4 siaddr, const Mac& chaddr,
           const std::vector<DhcpOpt>& options)
{
    Bytes b;
    put8(b, op);
    put8(b, 1); // Ethernet
    put8(b, 6);
    put8(b, 0);
    put32(b, xid);
    put16(b, 0); // secs
    put16(b, flags);
    putIp(b, ciaddr);
    putIp(b, yiaddr);
    putIp(b, siaddr);
    putIp(b, 0); // giaddr
    put(b, chaddr);
    zeros(b, 10);
    zeros(b, 64);  // sname
    zeros(b, 128); // file
    put32(b, 0x63825363);
    for (const DhcpOpt& o : options) {
        put8(b, o.code);
        put8(b, unsigned(o.value.size()));
        put(b, o.value);
    }
    put8(b, 255);
    if (b.size() < 300)
        b.resize(300, 0); // BOOTP minimum message size
    return b;
}

// --- NTP --------------------------------------------------------------------------------

static void ntpTime(Bytes& b, uint64_t us)
{
    if (!us) {
        zeros(b, 8);
        return;
    }
    uint64_t sec = us / 1000000 + 2208988800ull;
    uint64_t frac = ((us % 1000000) << 32) / 1000000;
    put32(b, uint32_t(sec));
    put32(b, uint32_t(frac));
}

Bytes ntp(uint8_t mode, uint8_t stratum, uint32_t refId, uint64_t refUs, uint64_t origUs, uint64_t recvUs,
          uint64_t xmitUs)
{
    Bytes b;
    put8(b, (0 << 6) | (4 << 3) | mode);
    put8(b, stratum);
    put8(b, mode == 3 ? 10 : 6); // poll
    put8(b, 0xE9);               // precision 2^-23
    put32(b, mode == 3 ? 0 : 0x00000A3D); // root delay
    put32(b, mode == 3 ? 0 : 0x00001F40); // root dispersion
    put32(b, refId);
    ntpTime(b, refUs);
    ntpTime(b, origUs);
    ntpTime(b, recvUs);
    ntpTime(b, xmitUs);
    return b;
}

// --- SNMP --------------------------------------------------------------------------------

Bytes snmp(uint8_t pduTag, std::string_view community, int32_t requestId, const std::vector<VarBind>& vbs)
{
    Bytes list;
    for (const VarBind& v : vbs)
        put(list, ber(0x30, cat({v.oid, v.value})));
    Bytes pdu = ber(pduTag, cat({berInt(requestId), berInt(0), berInt(0), ber(0x30, list)}));
    return ber(0x30, cat({berInt(1), berStr(community), pdu}));
}

// --- TLS ---------------------------------------------------------------------------------

static Bytes tlsRecord(uint8_t type, uint16_t version, const Bytes& body)
{
    Bytes b{type};
    put16(b, version);
    put16(b, unsigned(body.size()));
    put(b, body);
    return b;
}

static Bytes handshake(uint8_t type, const Bytes& body)
{
    Bytes b{type};
    put8(b, unsigned(body.size() >> 16));
    put16(b, unsigned(body.size() & 0xFFFF));
    put(b, body);
    return b;
}

static Bytes ext(uint16_t type, const Bytes& data)
{
    Bytes b;
    put16(b, type);
    put16(b, unsigned(data.size()));
    put(b, data);
    return b;
}

static Bytes randomBytes(Rng& rng, size_t n)
{
    Bytes b(n);
    rng.fill(b.data(), n);
    return b;
}

Bytes tlsClientHello(Rng& rng, std::string_view sni)
{
    Bytes h;
    put16(h, 0x0303);
    put(h, randomBytes(rng, 32));
    put8(h, 32);
    put(h, randomBytes(rng, 32));
    const uint16_t suites[] = {0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030, 0xCCA9, 0xCCA8};
    put16(h, unsigned(sizeof suites));
    for (uint16_t s : suites)
        put16(h, s);
    put8(h, 1);
    put8(h, 0); // null compression

    Bytes exts;
    Bytes sn;
    put16(sn, unsigned(sni.size() + 3));
    put8(sn, 0); // host_name
    put16(sn, unsigned(sni.size()));
    put(sn, sni);
    put(exts, ext(0x0000, sn));
    put(exts, ext(0x0017, {}));                                     // extended_master_secret
    put(exts, ext(0xFF01, Bytes{0x00}));                            // renegotiation_info
    put(exts, ext(0x000A, Bytes{0x00, 0x06, 0x00, 0x1D, 0x00, 0x17, 0x00, 0x18})); // groups
    put(exts, ext(0x000B, Bytes{0x01, 0x00}));                      // ec_point_formats
    put(exts, ext(0x0010, Bytes{0x00, 0x0C, 0x02, 'h', '2', 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1'}));
    put(exts, ext(0x000D, Bytes{0x00, 0x08, 0x04, 0x03, 0x08, 0x04, 0x04, 0x01, 0x05, 0x03}));
    Bytes ks;
    put16(ks, 36);
    put16(ks, 0x001D);
    put16(ks, 32);
    put(ks, randomBytes(rng, 32));
    put(exts, ext(0x0033, ks));
    put(exts, ext(0x002D, Bytes{0x01, 0x01}));             // psk_key_exchange_modes
    put(exts, ext(0x002B, Bytes{0x04, 0x03, 0x04, 0x03, 0x03})); // supported_versions
    put16(h, unsigned(exts.size()));
    put(h, exts);
    return tlsRecord(0x16, 0x0301, handshake(0x01, h));
}

Bytes tlsServerHello(Rng& rng, const Bytes& clientHello)
{
    Bytes h;
    put16(h, 0x0303);
    put(h, randomBytes(rng, 32));
    put8(h, 32);
    h.insert(h.end(), clientHello.begin() + 44, clientHello.begin() + 76); // echo the session id
    put16(h, 0x1301);
    put8(h, 0);
    Bytes exts;
    put(exts, ext(0x002B, Bytes{0x03, 0x04}));
    Bytes ks;
    put16(ks, 0x001D);
    put16(ks, 32);
    put(ks, randomBytes(rng, 32));
    put(exts, ext(0x0033, ks));
    put16(h, unsigned(exts.size()));
    put(h, exts);
    return tlsRecord(0x16, 0x0303, handshake(0x02, h));
}

Bytes tlsChangeCipherSpec() { return Bytes{0x14, 0x03, 0x03, 0x00, 0x01, 0x01}; }

Bytes tlsAppData(Rng& rng, size_t n)
{
    Bytes out;
    while (n) {
        size_t k = std::min<size_t>(n, 16401);
        if (k < 17)
            k = 17; // at least a content type and a tag
        put(out, tlsRecord(0x17, 0x0303, randomBytes(rng, k)));
        n -= std::min(n, k);
    }
    return out;
}

// --- IPX ----------------------------------------------------------------------------------

static void putIpxAddr(Bytes& b, const IpxAddr& a)
{
    put32(b, a.net);
    put(b, a.node);
    put16(b, a.socket);
}

Bytes ipx(uint8_t packetType, const IpxAddr& dst, const IpxAddr& src, const Bytes& data)
{
    Bytes b;
    put16(b, 0xFFFF); // checksum not used
    put16(b, unsigned(30 + data.size()));
    put8(b, 0); // transport control
    put8(b, packetType);
    putIpxAddr(b, dst);
    putIpxAddr(b, src);
    put(b, data);
    return b;
}

Bytes ipxSap(uint16_t operation, const std::vector<SapEntry>& entries)
{
    Bytes b;
    put16(b, operation);
    for (const SapEntry& e : entries) {
        put16(b, e.type);
        for (size_t i = 0; i < 48; ++i)
            put8(b, i < e.name.size() ? uint8_t(e.name[i]) : 0);
        putIpxAddr(b, e.addr);
        put16(b, e.hops);
    }
    return b;
}

Bytes ipxRip(uint16_t operation, const std::vector<IpxRoute>& routes)
{
    Bytes b;
    put16(b, operation);
    for (const IpxRoute& r : routes) {
        put32(b, r.net);
        put16(b, r.hops);
        put16(b, r.ticks);
    }
    return b;
}

// --- AppleTalk ------------------------------------------------------------------------------

Bytes ddp(const AtAddr& dst, const AtAddr& src, uint8_t type, const Bytes& data)
{
    Bytes b;
    put16(b, unsigned((13 + data.size()) & 0x3FF)); // hop count 0
    put16(b, 0);                                     // no checksum
    put16(b, dst.net);
    put16(b, src.net);
    put8(b, dst.node);
    put8(b, src.node);
    put8(b, dst.socket);
    put8(b, src.socket);
    put8(b, type);
    put(b, data);
    return b;
}

Bytes aarp(uint16_t function, const Mac& sha, uint16_t snet, uint8_t snode, const Mac& tha, uint16_t tnet,
           uint8_t tnode)
{
    Bytes b;
    put16(b, 1);
    put16(b, 0x809B);
    put8(b, 6);
    put8(b, 4);
    put16(b, function);
    put(b, sha);
    put8(b, 0);
    put16(b, snet);
    put8(b, snode);
    put(b, tha);
    put8(b, 0);
    put16(b, tnet);
    put8(b, tnode);
    return b;
}

static void pstr(Bytes& b, std::string_view s)
{
    put8(b, unsigned(s.size()));
    put(b, s);
}

Bytes nbp(uint8_t function, uint8_t id, const std::vector<NbpTuple>& tuples)
{
    Bytes b;
    put8(b, unsigned(function << 4) | unsigned(tuples.size()));
    put8(b, id);
    for (const NbpTuple& t : tuples) {
        put16(b, t.addr.net);
        put8(b, t.addr.node);
        put8(b, t.addr.socket);
        put8(b, t.enumerator);
        pstr(b, t.object);
        pstr(b, t.type);
        pstr(b, t.zone);
    }
    return b;
}

// --- spanning tree --------------------------------------------------------------------------

Bytes stpConfigBpdu(const Mac& rootMac, uint16_t rootPrio, uint32_t pathCost, const Mac& bridgeMac,
                    uint16_t bridgePrio, uint16_t portId)
{
    Bytes b;
    put16(b, 0); // protocol id
    put8(b, 0);  // version: STP
    put8(b, 0);  // configuration BPDU
    put8(b, 0);  // flags
    put16(b, rootPrio);
    put(b, rootMac);
    put32(b, pathCost);
    put16(b, bridgePrio);
    put(b, bridgeMac);
    put16(b, portId);
    put16(b, 0);        // message age
    put16(b, 20 * 256); // max age
    put16(b, 2 * 256);  // hello time
    put16(b, 15 * 256); // forward delay
    return b;
}

// --- text -----------------------------------------------------------------------------------

std::string httpDate(uint64_t unixUs)
{
    std::time_t t = std::time_t(unixUs / 1000000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char s[40];
    std::strftime(s, sizeof s, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return s;
}

std::string textBody(Rng& rng, size_t n, bool html)
{
    static const char* words[] = {"network", "office",  "report",  "quarter", "sales",   "update",
                                  "service", "printer", "meeting", "project", "invoice", "support",
                                  "monday",  "budget",  "server",  "client",  "order",   "delivery"};
    std::string head = html ? "<!DOCTYPE html>\n<html><head><title>Office</title></head><body>\n<p>" : "";
    std::string tail = html ? "</p>\n</body></html>\n" : "\n";
    if (n < head.size() + tail.size() + 1) {
        head.clear();
        tail.clear();
    }
    std::string s = head;
    size_t fill = n - head.size() - tail.size();
    size_t col = 0;
    while (s.size() < head.size() + fill) {
        if (col > 60) {
            s += '\n';
            col = 0;
            continue;
        }
        std::string_view w = words[rng.below(sizeof words / sizeof *words)];
        s += w;
        s += ' ';
        col += w.size() + 1;
    }
    s.resize(head.size() + fill);
    s += tail;
    return s;
}

} // namespace demo
