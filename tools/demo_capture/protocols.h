// SPDX-License-Identifier: GPL-3.0-or-later
// Application-layer payloads: DNS, NetBIOS, SMB browser, DHCP, NTP, SNMP,
// LDAP, TLS, IPX, AppleTalk, spanning tree. Each returns the bytes above the
// transport (or above LLC/SNAP for the non-IP protocols).
#pragma once

#include "packet.h"
#include "rng.h"

#include <string>
#include <string_view>
#include <vector>

namespace demo {

// --- DNS ----------------------------------------------------------------------
enum DnsType : uint16_t { DNS_A = 1, DNS_PTR = 12, DNS_TXT = 16, DNS_AAAA = 28, DNS_SRV = 33 };
struct DnsRr {
    std::string name;
    uint16_t type = DNS_A;
    uint16_t cls = 1; // IN; mDNS sets the cache-flush bit 0x8000 for unique records
    uint32_t ttl = 300;
    Bytes rdata;
};
struct DnsMsg {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<std::pair<std::string, uint16_t>> questions; // name, type (class IN)
    uint16_t qclass = 1;
    std::vector<DnsRr> answers, authority, additional;
};
Bytes dnsMessage(const DnsMsg& m);
Bytes rdataA(Ip4 ip);
Bytes rdataSrv(uint16_t prio, uint16_t weight, uint16_t port, std::string_view target);
Bytes rdataTxt(std::initializer_list<std::string_view> strings);

// --- NetBIOS name service (UDP 137) ------------------------------------------------
struct NbAddr {
    uint16_t flags; // NB_FLAGS: 0x8000 group, 0x6000 H-node, 0x0000 B-node
    Ip4 ip;
};
// Request with one question and (for registrations and refreshes) an
// additional record pointing back at the question name.
Bytes nbnsRequest(uint16_t id, uint16_t flags, const Bytes& encodedName, uint16_t qtype,
                  const NbAddr* additional, uint32_t ttl);
// Response with one answer record of type NB carrying the given addresses.
Bytes nbnsResponse(uint16_t id, uint16_t flags, const Bytes& encodedName, uint32_t ttl,
                   const std::vector<NbAddr>& addrs);
struct NbStatusName {
    std::string name;
    uint8_t suffix;
    uint16_t flags; // 0x0400 active, 0x8000 group, plus node type
};
Bytes nbnsNodeStatusResponse(uint16_t id, const std::vector<NbStatusName>& names, const Mac& unitId);

// --- NetBIOS datagram (UDP 138) carrying a browser announcement ------------------
enum BrowserOp : uint8_t { HOST_ANNOUNCEMENT = 0x01, WORKGROUP_ANNOUNCEMENT = 0x0C, LOCAL_MASTER_ANNOUNCEMENT = 0x0F };
Bytes browserAnnouncement(BrowserOp op, std::string_view name, uint32_t periodMs, uint32_t serverType,
                          std::string_view comment);
Bytes netbiosDatagram(uint16_t dgmId, Ip4 srcIp, const Bytes& srcName, const Bytes& dstName,
                      const Bytes& mailslotData);

// --- DHCP (UDP 67/68) ----------------------------------------------------------------
struct DhcpOpt {
    uint8_t code;
    Bytes value;
};
Bytes dhcp(uint8_t op, uint32_t xid, uint16_t flags, Ip4 ciaddr, Ip4 yiaddr, Ip4 siaddr, const Mac& chaddr,
           const std::vector<DhcpOpt>& options);
Bytes ipBytes(Ip4 ip);
Bytes be32Bytes(uint32_t v);

// --- NTP (UDP 123) ---------------------------------------------------------------------
// times in microseconds since 1970
Bytes ntp(uint8_t mode, uint8_t stratum, uint32_t refId, uint64_t refUs, uint64_t origUs, uint64_t recvUs,
          uint64_t xmitUs);

// --- SNMP v2c ------------------------------------------------------------------------
struct VarBind {
    Bytes oid;   // berOid(...)
    Bytes value; // BER value (05 00 for NULL in requests)
};
Bytes snmp(uint8_t pduTag, std::string_view community, int32_t requestId, const std::vector<VarBind>& vbs);

// --- TLS 1.3 record framing ----------------------------------------------------------
Bytes tlsClientHello(Rng& rng, std::string_view sni);
Bytes tlsServerHello(Rng& rng, const Bytes& clientHello);
Bytes tlsChangeCipherSpec();
Bytes tlsAppData(Rng& rng, size_t n); // one or more application data records totalling n payload bytes

// --- IPX -------------------------------------------------------------------------------
struct IpxAddr {
    uint32_t net;
    Mac node;
    uint16_t socket;
};
Bytes ipx(uint8_t packetType, const IpxAddr& dst, const IpxAddr& src, const Bytes& data);
struct SapEntry {
    uint16_t type;
    std::string name;
    IpxAddr addr;
    uint16_t hops;
};
Bytes ipxSap(uint16_t operation, const std::vector<SapEntry>& entries);
struct IpxRoute {
    uint32_t net;
    uint16_t hops, ticks;
};
Bytes ipxRip(uint16_t operation, const std::vector<IpxRoute>& routes);

// --- AppleTalk ---------------------------------------------------------------------------
struct AtAddr {
    uint16_t net;
    uint8_t node;
    uint8_t socket;
};
Bytes ddp(const AtAddr& dst, const AtAddr& src, uint8_t type, const Bytes& data);
Bytes aarp(uint16_t function, const Mac& sha, uint16_t snet, uint8_t snode, const Mac& tha, uint16_t tnet,
           uint8_t tnode);
struct NbpTuple {
    AtAddr addr;
    uint8_t enumerator;
    std::string object, type, zone;
};
Bytes nbp(uint8_t function, uint8_t id, const std::vector<NbpTuple>& tuples);

// --- IEEE 802.1D configuration BPDU --------------------------------------------------------
Bytes stpConfigBpdu(const Mac& rootMac, uint16_t rootPrio, uint32_t pathCost, const Mac& bridgeMac,
                    uint16_t bridgePrio, uint16_t portId);

// --- text helpers ----------------------------------------------------------------------------
std::string httpDate(uint64_t unixUs);
std::string textBody(Rng& rng, size_t n, bool html);

} // namespace demo
