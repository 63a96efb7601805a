// SPDX-License-Identifier: GPL-3.0-or-later
// The default capture: a small office LAN seen from a switch mirror port.
//
// A discrete-event simulation: every activity is an event at a time; an
// event emits whole frame exchanges (an ARP, a DNS lookup, a TCP session)
// that may reach past later events. Frames are sorted by time and written
// once the event clock has passed them, so memory stays bounded for long
// captures.
#include "network.h"
#include "packet.h"
#include "pcapng.h"
#include "protocols.h"
#include "rng.h"
#include "scenarios.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

namespace demo {
namespace {

constexpr uint64_t SEC = 1000000;
constexpr uint64_t MSEC = 1000;

struct Node {
    Mac mac;
    Ip4 ip;
    uint8_t ttl;
    int station; // index of the LAN station owning mac (GATEWAY for internet hosts)
};

uint8_t ttlOf(Os os)
{
    switch (os) {
    case Os::Router:
        return 255;
    case Os::Windows:
    case Os::NetWare:
        return 128;
    default:
        return 64;
    }
}

const Ip4 kGatewayIp = ip4(192, 168, 10, 1);
const Ip4 kDcIp = ip4(192, 168, 10, 2);

bool isLocal(Ip4 ip) { return (ip & 0xFFFFFF00u) == kSubnet; }

// TTL of frames from an internet host after the gateway forwarded them
uint8_t internetTtl(int i)
{
    static const uint8_t t[] = {53, 116, 57, 49, 54, 58, 119};
    return t[i];
}

class Office;

// One TCP connection as seen on the LAN.
class Tcp {
public:
    Tcp(Office& o, Rng& rng, const Node& c, uint16_t cport, const Node& s, uint16_t sport, uint64_t t, bool remote)
        : t(t), o_(o), rng_(rng), c_(c), s_(s), cp_(cport), sp_(sport), remote_(remote)
    {
        cseq_ = uint32_t(rng_.next());
        sseq_ = uint32_t(rng_.next());
        rtt_ = remote ? rng_.range(8000, 45000) : rng_.range(150, 600);
    }

    void connect();
    // One segment, no acknowledgement from the peer.
    void push(bool fromClient, const Bytes& data, uint8_t flags = ACK | PSH) { seg(fromClient, flags, data); }
    void ack(bool fromClient) { seg(fromClient, ACK, {}); }
    // A message split into full-size segments; the receiver acknowledges
    // every second segment, and the last one when ackLast is set.
    void send(bool fromClient, const Bytes& data, bool ackLast = true);
    void close(bool clientFirst);
    void wait(uint64_t us) { t += us; }
    // delay before the peer of `from` is seen answering
    uint64_t turn(bool fromClient) { return fromClient && remote_ ? rtt_ + rng_.range(200, 3000) : rng_.range(60, 400); }

    uint64_t t;

private:
    void seg(bool fromClient, uint8_t flags, const Bytes& data, const Bytes& opts = {});

    Office& o_;
    Rng& rng_;
    Node c_, s_;
    uint16_t cp_, sp_;
    bool remote_;
    uint32_t cseq_, sseq_;
    uint32_t rtt_;
    uint16_t cwin_ = 64240, swin_ = 65535;
};

class Office {
public:
    Office(uint64_t seed, int minutes, PcapngWriter& w) : rng_(seed), w_(w), end_(uint64_t(minutes) * 60 * SEC) {}
    void run();

    void sendIp(uint64_t t, const Mac& sm, const Mac& dm, Ip4 sip, Ip4 dip, uint8_t ttl, uint8_t proto,
                const Bytes& l4, const Bytes& ipopt = {});

private:
    struct Pending {
        uint64_t t, seq;
        Bytes f;
    };
    struct Ev {
        uint64_t t, seq;
        std::function<void(uint64_t)> fn;
    };
    struct EvLater {
        bool operator()(const Ev& a, const Ev& b) const { return a.t != b.t ? a.t > b.t : a.seq > b.seq; }
    };

    // --- machinery ---
    void emit(uint64_t t, Bytes f)
    {
        if (t < end_)
            pending_.push_back({t, fseq_++, std::move(f)});
    }
    void flush(uint64_t before);
    void at(uint64_t t, std::function<void(uint64_t)> fn)
    {
        if (t < end_)
            q_.push({t, eseq_++, std::move(fn)});
    }
    // fn returns the delay to its next run, 0 to stop
    void every(uint64_t first, std::function<uint64_t(uint64_t)> fn)
    {
        at(first, [this, fn](uint64_t t) {
            uint64_t d = fn(t);
            if (d)
                every(t + d, fn);
        });
    }
    uint64_t frac(double f) const { return uint64_t(double(end_) * f); }
    uint64_t abs(uint64_t t) const { return kCaptureStartUs + t; }

    // --- addressing ---
    Node node(int h) const { return Node{hosts()[h].mac, hosts()[h].ip, ttlOf(hosts()[h].os), h}; }
    Node inet(int i) const { return Node{hosts()[GATEWAY].mac, internetHosts()[i].ip, internetTtl(i), GATEWAY}; }
    uint16_t ipId(Ip4 ip, const Mac& m);
    uint16_t ephemeral(int h);
    std::vector<int> owners(Ip4 ip) const;
    void eth(uint64_t t, const Mac& dst, const Mac& src, uint16_t type, const Bytes& payload)
    {
        emit(t, ethernet(dst, src, type, payload));
    }
    void udp(uint64_t t, const Node& a, const Node& b, uint16_t sp, uint16_t dp, const Bytes& data)
    {
        sendIp(t, a.mac, b.mac, a.ip, b.ip, a.ttl, 17, udp4(a.ip, b.ip, sp, dp, data));
    }
    void udpTo(uint64_t t, const Node& a, const Mac& dm, Ip4 dip, uint8_t ttl, uint16_t sp, uint16_t dp,
               const Bytes& data, const Bytes& ipopt = {})
    {
        sendIp(t, a.mac, dm, a.ip, dip, ttl, 17, udp4(a.ip, dip, sp, dp, data), ipopt);
    }
    void send6(uint64_t t, const Mac& sm, const Mac& dm, const Ip6& s, const Ip6& d, uint8_t nh, const Bytes& p,
             uint8_t hop)
    {
        eth(t, dm, sm, 0x86DD, ipv6(s, d, nh, p, hop));
    }

    // --- ARP ---
    uint64_t arpResolve(uint64_t t, int h, Ip4 target);
    uint64_t prepare(uint64_t t, const Node& from, const Node& to);
    void gratuitousArp(uint64_t t, int h);

    // --- services ---
    uint64_t dnsLookup(uint64_t t, int h, const std::string& name, uint16_t type = DNS_A);
    void webSession(uint64_t t, int h, const Node& srv, const std::string& host, bool tls, int requests,
                    bool bigDownload = false);
    void browse(uint64_t t, int h);
    void ldapSession(uint64_t t, int h);
    void ntpExchange(uint64_t t, const Node& client, const Node& server, uint8_t serverStratum, uint32_t refId);
    void ping(uint64_t t, int h, const Node& dst, int count, size_t size);
    void ftpAlice(uint64_t t);
    void ftpBob(uint64_t t);
    void pop3(uint64_t t);
    void smtp(uint64_t t);
    void nntp(uint64_t t);
    void telnet(uint64_t t);
    void snmpPoll(uint64_t t, int target);
    void snmpTrap(uint64_t t);
    void dhcpVisitor(uint64_t t);
    void dhcpRenew(uint64_t t, int h);

    // --- NetBIOS ---
    struct NbName {
        std::string name;
        uint8_t suffix;
        bool group;
    };
    std::vector<NbName> nbNames(int h) const;
    uint16_t nbFlags(int h, bool group) const { return uint16_t((group ? 0x8000 : 0) | (hosts()[h].wins ? 0x6000 : 0)); }
    uint16_t nbId(int h);
    void nbRegister(uint64_t t, int h);
    void nbRefresh(uint64_t t, int h);
    void nbQuery(uint64_t t, int h, int target, uint8_t suffix);
    void nbNodeStatus(uint64_t t, int h, int target);
    void browserAnnounce(uint64_t t, int h, uint32_t periodMs);
    void masterAnnounce(uint64_t t);

    // --- multicast, link-local, legacy protocols ---
    void igmpReport(uint64_t t, int h, Ip4 group);
    void igmpQuery(uint64_t t);
    void rip(uint64_t t);
    void ssdpSearch(uint64_t t, int h);
    void ssdpNotify(uint64_t t);
    void mdnsQuery(uint64_t t, int h);
    void mdnsAnnounce(uint64_t t, int h);
    void llmnr(uint64_t t, int h, const std::string& name);
    void ipv6Boot(uint64_t t, int h);
    void ipv6Ping(uint64_t t, int h, int target);
    void stp(uint64_t t);
    void ipxBroadcasts(uint64_t t);
    void ipxClient(uint64_t t, int h);
    void appleTalkBoot(uint64_t t, int h);
    void nbpLookup(uint64_t t, int h);

    // --- lifecycle ---
    void bootWindows(uint64_t t, int h);
    void bootMac(uint64_t t, int h);
    void activity(uint64_t t, int h);

    Rng rng_;
    PcapngWriter& w_;
    uint64_t end_;
    std::vector<Pending> pending_;
    uint64_t fseq_ = 0, eseq_ = 0;
    std::priority_queue<Ev, std::vector<Ev>, EvLater> q_;

    std::map<uint64_t, uint16_t> ipIds_;
    std::map<int, uint16_t> ports_;
    std::map<std::pair<int, Ip4>, uint64_t> arpCache_;
    std::map<std::pair<int, std::string>, uint64_t> dnsClientCache_;
    std::map<std::string, uint64_t> dnsServerCache_;
    std::map<int, uint16_t> nbIds_;
    std::map<int, uint16_t> pingSeq_;
    std::vector<bool> up_ = std::vector<bool>(HOST_COUNT, false);
    uint16_t dgmId_ = 0x8000;
    uint32_t snmpReq_ = 0x1200;
    uint16_t snmpPort_ = 0;
    bool visitorJoined_ = false;
};

// ---------------------------------------------------------------------------
// TCP

void Tcp::seg(bool fromClient, uint8_t flags, const Bytes& data, const Bytes& opts)
{
    const Node& a = fromClient ? c_ : s_;
    const Node& b = fromClient ? s_ : c_;
    TcpSeg g;
    g.sport = fromClient ? cp_ : sp_;
    g.dport = fromClient ? sp_ : cp_;
    g.seq = fromClient ? cseq_ : sseq_;
    g.ack = (flags & ACK) ? (fromClient ? sseq_ : cseq_) : 0;
    g.flags = flags;
    g.window = fromClient ? cwin_ : swin_;
    g.options = opts;
    g.data = data;
    o_.sendIp(t, a.mac, b.mac, a.ip, b.ip, a.ttl, 6, tcp4(a.ip, b.ip, g));
    uint32_t adv = uint32_t(data.size()) + ((flags & (SYN | FIN)) ? 1 : 0);
    (fromClient ? cseq_ : sseq_) += adv;
}

static Bytes synOptions(uint8_t wscale)
{
    return Bytes{0x02, 0x04, 0x05, 0xB4, 0x01, 0x03, 0x03, wscale, 0x01, 0x01, 0x04, 0x02};
}

void Tcp::connect()
{
    seg(true, SYN, {}, synOptions(8));
    t += turn(true);
    seg(false, SYN | ACK, {}, synOptions(7));
    t += turn(false);
    cwin_ = 1026; // 262656 with scale 8
    swin_ = 502;  // 64256 with scale 7
    seg(true, ACK, {});
}

void Tcp::send(bool fromClient, const Bytes& data, bool ackLast)
{
    const size_t mss = 1460;
    size_t off = 0;
    int k = 0;
    uint64_t latest = t;
    const bool fromRemote = !fromClient && remote_;
    while (off < data.size()) {
        size_t n = std::min(mss, data.size() - off);
        bool last = off + n == data.size();
        seg(fromClient, uint8_t(ACK | (last ? PSH : 0)), Bytes(data.begin() + long(off), data.begin() + long(off + n)));
        ++k;
        if (k % 2 == 0 || (last && ackLast)) {
            uint64_t saved = t;
            t += (last && k % 2) ? rng_.range(1, 40) * MSEC : rng_.range(20, 200);
            seg(!fromClient, ACK, {});
            latest = std::max(latest, t);
            t = saved;
        }
        off += n;
        if (!last)
            t += fromRemote ? rng_.range(150, 1200) : uint64_t(n / 12) + rng_.range(5, 40);
        latest = std::max(latest, t);
    }
    t = latest;
}

void Tcp::close(bool clientFirst)
{
    seg(clientFirst, FIN | ACK, {});
    t += turn(clientFirst);
    seg(!clientFirst, FIN | ACK, {});
    t += turn(!clientFirst);
    seg(clientFirst, ACK, {});
}

// ---------------------------------------------------------------------------
// machinery

void Office::flush(uint64_t before)
{
    std::sort(pending_.begin(), pending_.end(),
              [](const Pending& a, const Pending& b) { return a.t != b.t ? a.t < b.t : a.seq < b.seq; });
    size_t i = 0;
    for (; i < pending_.size() && pending_[i].t < before; ++i)
        w_.packet(abs(pending_[i].t), pending_[i].f);
    pending_.erase(pending_.begin(), pending_.begin() + long(i));
}

uint16_t Office::ipId(Ip4 ip, const Mac& m)
{
    uint64_t key = uint64_t(ip) | (uint64_t(m[3]) << 32) | (uint64_t(m[4]) << 40) | (uint64_t(m[5]) << 48);
    auto it = ipIds_.find(key);
    if (it == ipIds_.end())
        it = ipIds_.emplace(key, uint16_t(rng_.next())).first;
    return it->second++;
}

uint16_t Office::ephemeral(int h)
{
    auto it = ports_.find(h);
    if (it == ports_.end())
        it = ports_.emplace(h, uint16_t(49152 + rng_.below(12000))).first;
    uint16_t p = it->second;
    it->second = p >= 65500 ? 49152 : uint16_t(p + 1);
    return p;
}

void Office::sendIp(uint64_t t, const Mac& sm, const Mac& dm, Ip4 sip, Ip4 dip, uint8_t ttl, uint8_t proto,
                    const Bytes& l4, const Bytes& ipopt)
{
    Ip4Opts o;
    o.ttl = ttl;
    o.id = ipId(sip, sm);
    o.options = ipopt;
    o.dontFragment = proto == 6;
    emit(t, ethernet(dm, sm, 0x0800, ipv4(sip, dip, proto, l4, o)));
}

std::vector<int> Office::owners(Ip4 ip) const
{
    std::vector<int> r;
    for (int h = 0; h < HOST_COUNT; ++h) {
        if (hosts()[h].ip != ip || !up_[h])
            continue;
        if (h == VISITOR_LAPTOP && !visitorJoined_)
            continue;
        r.push_back(h);
    }
    return r;
}

// ---------------------------------------------------------------------------
// ARP

uint64_t Office::arpResolve(uint64_t t, int h, Ip4 target)
{
    auto key = std::make_pair(h, target);
    auto it = arpCache_.find(key);
    if (it != arpCache_.end() && it->second > t)
        return t;
    const Host& me = hosts()[h];
    eth(t, kBroadcastMac, me.mac, 0x0806, arp(1, me.mac, me.ip, kZeroMac, target));
    uint64_t tr = t + rng_.range(120, 900);
    std::vector<int> who = owners(target);
    for (int o : who) {
        const Host& peer = hosts()[o];
        eth(tr, me.mac, peer.mac, 0x0806, arp(2, peer.mac, target, me.mac, me.ip));
        arpCache_[{o, me.ip}] = tr + rng_.range(60, 240) * SEC;
        tr += rng_.range(40, 600);
    }
    arpCache_[key] = tr + rng_.range(60, 240) * SEC;
    return who.empty() ? t + SEC : tr + rng_.range(20, 200);
}

uint64_t Office::prepare(uint64_t t, const Node& from, const Node& to)
{
    Ip4 hopA = isLocal(to.ip) ? to.ip : kGatewayIp;
    t = arpResolve(t, from.station, hopA);
    Ip4 hopB = isLocal(from.ip) ? from.ip : kGatewayIp;
    return arpResolve(t, to.station, hopB);
}

void Office::gratuitousArp(uint64_t t, int h)
{
    const Host& me = hosts()[h];
    eth(t, kBroadcastMac, me.mac, 0x0806, arp(1, me.mac, me.ip, kZeroMac, me.ip));
}

// ---------------------------------------------------------------------------
// DNS

struct Zone {
    const char* name;
    Ip4 ip; // 0: no such name
    bool external;
};

const std::vector<Zone>& zone()
{
    static const std::vector<Zone> z = [] {
        std::vector<Zone> v = {
            {"office-dc.office.example", ip4(192, 168, 10, 2), false},
            {"fileserver.office.example", ip4(192, 168, 10, 3), false},
            {"intranet.office.example", ip4(192, 168, 10, 3), false},
            {"mailserver.office.example", ip4(192, 168, 10, 4), false},
            {"laserjet-2f.office.example", ip4(192, 168, 10, 5), false},
            {"wpad.office.example", 0, false},
        };
        for (const InternetHost& i : internetHosts())
            v.push_back({i.dnsName, i.ip, true});
        return v;
    }();
    return z;
}

uint64_t Office::dnsLookup(uint64_t t, int h, const std::string& name, uint16_t type)
{
    auto ck = std::make_pair(h, name);
    auto it = dnsClientCache_.find(ck);
    if (it != dnsClientCache_.end() && it->second > t)
        return t;
    const Zone* z = nullptr;
    for (const Zone& e : zone())
        if (name == e.name)
            z = &e;
    Node c = node(h), dc = node(OFFICE_DC);
    t = prepare(t, c, dc);
    uint16_t id = uint16_t(rng_.next());
    uint16_t port = uint16_t(49152 + rng_.below(16000));
    DnsMsg q;
    q.id = id;
    q.flags = 0x0100;
    q.questions = {{name, type}};
    udp(t, c, dc, port, 53, dnsMessage(q));
    t += rng_.range(150, 700);

    DnsMsg a = q;
    a.flags = 0x8580; // authoritative for the office zone
    if (type == DNS_SRV) {
        a.answers.push_back({name, DNS_SRV, 1, 600, rdataSrv(0, 100, 389, "office-dc.office.example")});
        a.additional.push_back({"office-dc.office.example", DNS_A, 1, 3600, rdataA(kDcIp)});
    } else if (!z || !z->ip) {
        a.flags = 0x8583; // NXDOMAIN
    } else {
        if (z->external) {
            a.flags = 0x8180;
            auto sc = dnsServerCache_.find(name);
            if (sc == dnsServerCache_.end() || sc->second <= t) {
                // forward to the upstream server through the gateway
                Node up = inet(UPSTREAM_DNS);
                t = prepare(t, dc, up);
                DnsMsg fq;
                fq.id = uint16_t(rng_.next());
                fq.flags = 0x0100;
                fq.questions = {{name, DNS_A}};
                uint16_t fport = uint16_t(49152 + rng_.below(16000));
                udp(t, dc, up, fport, 53, dnsMessage(fq));
                t += rng_.range(12000, 40000);
                DnsMsg fa = fq;
                fa.flags = 0x8180;
                fa.answers.push_back({name, DNS_A, 1, 300, rdataA(z->ip)});
                udp(t, up, dc, 53, fport, dnsMessage(fa));
                t += rng_.range(80, 300);
                dnsServerCache_[name] = t + 300 * SEC;
            }
        }
        a.answers.push_back({name, DNS_A, 1, z->external ? 300u : 3600u, rdataA(z->ip)});
    }
    udp(t, dc, c, 53, port, dnsMessage(a));
    dnsClientCache_[ck] = t + rng_.range(30, 300) * SEC;
    return t + rng_.range(100, 900);
}

// ---------------------------------------------------------------------------
// web

static std::string jsonBody(Rng& rng, size_t approx)
{
    static const char* items[] = {"inbox", "calendar", "tasks", "alerts", "news", "weather", "stock", "chat"};
    std::string s = "{\"status\":\"ok\",\"serial\":" + std::to_string(rng.below(100000)) + ",\"items\":[";
    bool first = true;
    while (s.size() + 4 < approx) {
        if (!first)
            s += ',';
        first = false;
        s += "{\"name\":\"";
        s += items[rng.below(8)];
        s += "\",\"count\":" + std::to_string(rng.below(1000)) + "}";
    }
    s += "]}";
    return s;
}

// encrypted responses: mostly API calls and beacons, some pages
static size_t pickTlsSize(Rng& rng)
{
    uint32_t r = rng.below(100);
    if (r < 75)
        return rng.range(80, 500);
    if (r < 97)
        return rng.range(500, 2000);
    return rng.range(2000, 8000);
}

static size_t pickSize(Rng& rng)
{
    uint32_t r = rng.below(100);
    if (r < 65)
        return rng.range(120, 600);
    if (r < 93)
        return rng.range(600, 2000);
    if (r < 99)
        return rng.range(2000, 6000);
    return rng.range(6000, 20000);
}

void Office::webSession(uint64_t t, int h, const Node& srv, const std::string& host, bool tls, int requests,
                        bool bigDownload)
{
    Node c = node(h);
    t = prepare(t, c, srv);
    Tcp s(*this, rng_, c, ephemeral(h), srv, tls ? 443 : 80, t, !isLocal(srv.ip));
    s.connect();
    const char* ua = hosts()[h].os == Os::Mac
                         ? "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_3) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                           "Version/17.3 Safari/605.1.15"
                         : "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/122.0.0.0 Safari/537.36";
    if (tls) {
        Bytes ch = tlsClientHello(rng_, host);
        s.send(true, ch, false);
        s.wait(s.turn(true));
        Bytes sh = tlsServerHello(rng_, ch);
        put(sh, tlsChangeCipherSpec());
        // encrypted extensions, certificate and finished; a resumed session has no certificate
        put(sh, tlsAppData(rng_, rng_.chance(60) ? rng_.range(80, 250) : rng_.range(1200, 2600)));
        s.send(false, sh, false);
        s.wait(s.turn(false));
        Bytes fin = tlsChangeCipherSpec();
        put(fin, tlsAppData(rng_, 53));
        s.send(true, fin, false);
        for (int i = 0; i < requests; ++i) {
            s.wait(i ? rng_.range(20, 3000) * MSEC : rng_.range(100, 800));
            s.send(true, tlsAppData(rng_, rng_.range(90, 700)), false);
            s.wait(s.turn(true));
            s.send(false, tlsAppData(rng_, pickTlsSize(rng_)));
        }
        s.wait(rng_.range(500, 15000) * MSEC);
        s.close(rng_.chance(60));
        return;
    }

    static const char* pages[] = {"/", "/index.html", "/news/today.html", "/products.html", "/contact.html"};
    static const char* styles[] = {"/css/site.css", "/css/print.css"};
    static const char* scripts[] = {"/js/app.js", "/js/menu.js"};
    for (int i = 0; i < requests; ++i) {
        std::string path, type, body;
        bool notModified = false;
        uint32_t kind = bigDownload ? 99 : (i == 0 ? 0 : rng_.below(4));
        if (kind == 99) {
            path = "/patches/office-suite-2026.03.bin";
            type = "application/octet-stream";
            body.resize(rng_.range(190000, 210000));
            rng_.fill(reinterpret_cast<uint8_t*>(body.data()), body.size());
        } else if (kind == 0) {
            path = pages[rng_.below(5)];
            type = "text/html; charset=utf-8";
            body = textBody(rng_, pickSize(rng_), true);
        } else if (kind == 1) {
            path = styles[rng_.below(2)];
            type = "text/css";
            notModified = rng_.chance(50);
            body = notModified ? "" : textBody(rng_, rng_.range(300, 3000), false);
        } else if (kind == 2) {
            path = scripts[rng_.below(2)];
            type = "application/javascript";
            notModified = rng_.chance(50);
            body = notModified ? "" : textBody(rng_, rng_.range(500, 5000), false);
        } else {
            path = "/api/status?since=" + std::to_string(rng_.below(1000000));
            type = "application/json";
            body = jsonBody(rng_, rng_.range(60, 1200));
        }
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + ua +
                          "\r\nAccept: */*\r\nAccept-Language: en-US,en;q=0.9\r\nAccept-Encoding: identity\r\n";
        if (notModified)
            req += "If-Modified-Since: Mon, 23 Feb 2026 08:12:40 GMT\r\n";
        req += "Connection: keep-alive\r\n\r\n";
        s.wait(i ? rng_.range(5, 2500) * MSEC : rng_.range(50, 600));
        s.send(true, bytes(req), false);
        s.wait(s.turn(true));
        std::string head;
        if (notModified) {
            head = "HTTP/1.1 304 Not Modified\r\nDate: " + httpDate(abs(s.t)) + "\r\nServer: Apache/2.4.58\r\n\r\n";
        } else {
            head = "HTTP/1.1 200 OK\r\nDate: " + httpDate(abs(s.t)) + "\r\nServer: " +
                   (isLocal(srv.ip) ? "Microsoft-IIS/10.0" : "Apache/2.4.58") + "\r\nContent-Type: " + type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nKeep-Alive: timeout=5, max=100\r\n"
                   "Connection: Keep-Alive\r\n\r\n";
        }
        s.send(false, bytes(head + body));
    }
    s.wait(rng_.range(200, 5000) * MSEC);
    s.close(rng_.chance(50));
}

void Office::browse(uint64_t t, int h)
{
    static const int tlsSites[] = {WWW, SHOP, CDN, SHOP, WWW};
    uint32_t r = rng_.below(100);
    if (r < 50) {
        int site = tlsSites[rng_.below(5)];
        t = dnsLookup(t, h, internetHosts()[site].dnsName);
        webSession(t, h, inet(site), internetHosts()[site].dnsName, true, int(rng_.range(1, 5)));
    } else if (r < 75) {
        int site = rng_.chance(70) ? WWW : CDN;
        t = dnsLookup(t, h, internetHosts()[site].dnsName);
        webSession(t, h, inet(site), internetHosts()[site].dnsName, false, int(rng_.range(1, 3)));
    } else {
        t = dnsLookup(t, h, "intranet.office.example");
        webSession(t, h, node(FILESERVER), "intranet.office.example", false, int(rng_.range(1, 3)));
    }
}

// ---------------------------------------------------------------------------
// LDAP, NTP, ICMP

static Bytes ldapMsg(int id, const Bytes& op) { return ber(0x30, cat({berInt(id), op})); }

static Bytes ldapResult(uint8_t tag) { return ber(tag, cat({berInt(0, 0x0A), berStr(""), berStr("")})); }

static Bytes ldapAttr(std::string_view type, std::initializer_list<std::string_view> values)
{
    Bytes vals;
    for (std::string_view v : values)
        put(vals, berStr(v));
    return ber(0x30, cat({berStr(type), ber(0x31, vals)}));
}

static Bytes ldapSearch(std::string_view base, int scope, int sizeLimit, const Bytes& filter,
                        std::initializer_list<std::string_view> attrs)
{
    Bytes a;
    for (std::string_view s : attrs)
        put(a, berStr(s));
    return ber(0x63, cat({berStr(base), berInt(scope, 0x0A), berInt(0, 0x0A), berInt(sizeLimit), berInt(0),
                          ber(0x01, Bytes{0x00}), filter, ber(0x30, a)}));
}

static std::string accountOf(int h)
{
    switch (h) {
    case ACCOUNTING_PC: return "alice";
    case SALES_02: return "bob";
    case HR_OFFICE: return "carol";
    case SALES_01: return "dave";
    case ADMIN_PC: return "netops";
    default: {
        std::string n = hosts()[h].name;
        std::transform(n.begin(), n.end(), n.begin(), [](char ch) { return char(std::tolower(ch)); });
        return n.substr(0, n.find('-')) + "-user";
    }
    }
}

void Office::ldapSession(uint64_t t, int h)
{
    Node c = node(h), dc = node(OFFICE_DC);
    t = prepare(t, c, dc);
    Tcp s(*this, rng_, c, ephemeral(h), dc, 389, t, false);
    s.connect();
    // root DSE
    s.send(true, ldapMsg(1, ldapSearch("", 0, 0, berStr("objectClass", 0x87),
                                       {"defaultNamingContext", "dnsHostName", "supportedLDAPVersion"})),
           false);
    s.wait(s.turn(true));
    Bytes rootDse = ldapMsg(1, ber(0x64, cat({berStr(""), ber(0x30, cat({ldapAttr("defaultNamingContext", {"DC=office,DC=example"}),
                                                                         ldapAttr("dnsHostName", {"office-dc.office.example"}),
                                                                         ldapAttr("supportedLDAPVersion", {"3", "2"})}))})));
    put(rootDse, ldapMsg(1, ldapResult(0x65)));
    s.send(false, rootDse, false);
    s.wait(s.turn(false));
    // anonymous bind, then look up the user's entry
    s.send(true, ldapMsg(2, ber(0x60, cat({berInt(3), berStr(""), berStr("", 0x80)}))), false);
    s.wait(s.turn(true));
    s.send(false, ldapMsg(2, ldapResult(0x61)), false);
    s.wait(s.turn(false));
    std::string user = accountOf(h);
    s.send(true, ldapMsg(3, ldapSearch("DC=office,DC=example", 2, 1,
                                       ber(0xA3, cat({berStr("sAMAccountName"), berStr(user)})),
                                       {"cn", "mail", "memberOf"})),
           false);
    s.wait(s.turn(true));
    std::string dn = "CN=" + user + ",CN=Users,DC=office,DC=example";
    std::string mail = user + "@office.example";
    Bytes entry = ldapMsg(3, ber(0x64, cat({berStr(dn), ber(0x30, cat({ldapAttr("cn", {user}), ldapAttr("mail", {mail}),
                                                                       ldapAttr("memberOf", {"CN=Staff,CN=Users,DC=office,DC=example"})}))})));
    put(entry, ldapMsg(3, ldapResult(0x65)));
    s.send(false, entry);
    s.wait(rng_.range(2, 30) * MSEC);
    s.push(true, ldapMsg(4, Bytes{0x42, 0x00}));
    s.wait(rng_.range(100, 500));
    s.close(true);
}

void Office::ntpExchange(uint64_t t, const Node& client, const Node& server, uint8_t serverStratum, uint32_t refId)
{
    t = prepare(t, client, server);
    uint16_t port = hosts()[client.station].os == Os::Windows ? 123 : uint16_t(49152 + rng_.below(16000));
    udp(t, client, server, port, 123, ntp(3, 0, 0, 0, 0, 0, abs(t)));
    uint64_t recv = t + (isLocal(server.ip) ? rng_.range(100, 400) : rng_.range(9000, 30000));
    uint64_t xmit = recv + rng_.range(10, 80);
    udp(xmit, server, client, 123, port,
        ntp(4, serverStratum, refId, abs(t) - rng_.range(10, 60) * SEC, abs(t), abs(recv), abs(xmit)));
}

void Office::ping(uint64_t t, int h, const Node& dst, int count, size_t size)
{
    Node me = node(h);
    t = prepare(t, me, dst);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = uint8_t('a' + i % 23);
    uint16_t& seq = pingSeq_[h];
    if (!seq)
        seq = uint16_t(rng_.range(1, 200));
    for (int i = 0; i < count; ++i, ++seq) {
        uint64_t ts = t + uint64_t(i) * SEC + rng_.range(0, 3000);
        sendIp(ts, me.mac, dst.mac, me.ip, dst.ip, me.ttl, 1, icmp4(8, 0, 1, seq, data));
        uint64_t tr = ts + (isLocal(dst.ip) ? rng_.range(150, 900) : rng_.range(9000, 35000));
        // the far side answers with its own TTL
        sendIp(tr, dst.mac, me.mac, dst.ip, me.ip, dst.ttl, 1, icmp4(0, 0, 1, seq, data));
    }
}

// ---------------------------------------------------------------------------
// clear-text logins and other sessions

static Bytes crlf(const std::string& s) { return bytes(s + "\r\n"); }

void Office::ftpAlice(uint64_t t)
{
    const int h = ACCOUNTING_PC;
    Node c = node(h), srv = node(FILESERVER);
    t = dnsLookup(t, h, "fileserver.office.example");
    t = prepare(t, c, srv);
    Tcp s(*this, rng_, c, ephemeral(h), srv, 21, t, false);
    s.connect();
    auto say = [&](const std::string& line) {
        s.wait(s.turn(true));
        s.send(false, crlf(line), false);
    };
    auto cmd = [&](const std::string& line) {
        s.wait(rng_.range(1, 12) * MSEC);
        s.send(true, crlf(line), false);
    };
    say("220 Microsoft FTP Service");
    s.wait(rng_.range(300, 900) * MSEC); // the user types the name
    cmd(std::string("USER ") + kCreds.ftpUser);
    say(std::string("331 Password required for ") + kCreds.ftpUser + ".");
    s.wait(rng_.range(800, 2000) * MSEC);
    cmd(std::string("PASS ") + kCreds.ftpPass);
    say("230 User logged in.");
    cmd("SYST");
    say("215 Windows_NT");
    cmd("PWD");
    say("257 \"/\" is current directory.");
    cmd("CWD /reports");
    say("250 CWD command successful.");

    auto dataTransfer = [&](const std::string& what, const std::string& reply150, const Bytes& content) {
        uint16_t pasv = uint16_t(50000 + rng_.below(1000));
        cmd("PASV");
        say("227 Entering Passive Mode (192,168,10,3," + std::to_string(pasv >> 8) + "," +
            std::to_string(pasv & 255) + ").");
        Tcp d(*this, rng_, c, ephemeral(h), srv, pasv, s.t + rng_.range(200, 900), false);
        d.connect();
        s.t = d.t;
        cmd(what);
        s.wait(s.turn(true));
        s.push(false, crlf(reply150));
        d.t = s.t + rng_.range(100, 500);
        d.send(false, content);
        d.wait(rng_.range(100, 400));
        d.close(false);
        s.t = d.t + rng_.range(200, 900);
        s.push(false, crlf("226 Transfer complete."));
        s.wait(rng_.range(30, 200) * MSEC);
        s.ack(true);
    };
    cmd("TYPE A");
    say("200 Type set to A.");
    dataTransfer("LIST", "125 Data connection already open; Transfer starting.",
                 bytes("03-01-26  04:12PM               48211 q1-report.txt\r\n"
                       "02-27-26  10:03AM               12744 budget-notes.txt\r\n"
                       "02-20-26  09:41AM       <DIR>          archive\r\n"));
    cmd("TYPE I");
    say("200 Type set to I.");
    std::string report = textBody(rng_, 48211, false);
    dataTransfer("RETR q1-report.txt", "150 Opening BINARY mode data connection.", bytes(report));
    cmd("QUIT");
    say("221 Goodbye.");
    s.wait(rng_.range(100, 400));
    s.close(false);
}

void Office::ftpBob(uint64_t t)
{
    const int h = SALES_02;
    Node c = node(h), srv = node(FILESERVER);
    t = dnsLookup(t, h, "fileserver.office.example");
    t = prepare(t, c, srv);
    Tcp s(*this, rng_, c, ephemeral(h), srv, 21, t, false);
    s.connect();
    s.wait(s.turn(true));
    s.send(false, crlf("220 Microsoft FTP Service"), false);
    s.wait(rng_.range(400, 1200) * MSEC);
    s.send(true, crlf(std::string("USER ") + kCreds.ftpBadUser), false);
    s.wait(s.turn(true));
    s.send(false, crlf(std::string("331 Password required for ") + kCreds.ftpBadUser + "."), false);
    s.wait(rng_.range(900, 2500) * MSEC);
    s.send(true, crlf(std::string("PASS ") + kCreds.ftpBadPass), false);
    s.wait(rng_.range(300, 1500) * MSEC); // the server delays failures
    s.send(false, crlf("530 Login incorrect."), false);
    s.wait(rng_.range(500, 2000) * MSEC);
    s.send(true, crlf("QUIT"), false);
    s.wait(s.turn(true));
    s.send(false, crlf("221 Goodbye."), false);
    s.wait(rng_.range(100, 400));
    s.close(false);
}

static std::string mailMessage(Rng& rng, const std::string& from, const std::string& to, const std::string& subject,
                               uint64_t unixUs, size_t bodySize)
{
    std::string m = "Return-Path: <" + from + ">\r\nMessage-ID: <" + std::to_string(rng.next() % 1000000000) +
                    ".office@mailserver.office.example>\r\nDate: " + httpDate(unixUs) + "\r\nFrom: " + from +
                    "\r\nTo: " + to + "\r\nSubject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    std::string body = textBody(rng, bodySize, false);
    for (char ch : body)
        m += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return m;
}

void Office::pop3(uint64_t t)
{
    const int h = HR_OFFICE;
    Node c = node(h), srv = node(MAILSERVER);
    t = dnsLookup(t, h, "mailserver.office.example");
    t = prepare(t, c, srv);
    Tcp s(*this, rng_, c, ephemeral(h), srv, 110, t, false);
    s.connect();
    auto say = [&](const std::string& text) {
        s.wait(s.turn(true));
        s.send(false, bytes(text), false);
    };
    auto cmd = [&](const std::string& line) {
        s.wait(rng_.range(1, 15) * MSEC);
        s.send(true, crlf(line), false);
    };
    say("+OK POP3 server ready <4711.1772445600@mailserver.office.example>\r\n");
    cmd(std::string("USER ") + kCreds.pop3User);
    say("+OK\r\n");
    cmd(std::string("PASS ") + kCreds.pop3Pass);
    say("+OK Logged in.\r\n");
    std::string m1 = mailMessage(rng_, "orders@example.com", "carol@office.example", "Delivery schedule",
                                 abs(t) - 3600 * SEC, 1800);
    std::string m2 = mailMessage(rng_, "it-support@office.example", "carol@office.example", "Printer on 2F",
                                 abs(t) - 1200 * SEC, 900);
    cmd("STAT");
    say("+OK 2 " + std::to_string(m1.size() + m2.size()) + "\r\n");
    cmd("LIST");
    say("+OK 2 messages\r\n1 " + std::to_string(m1.size()) + "\r\n2 " + std::to_string(m2.size()) + "\r\n.\r\n");
    cmd("RETR 1");
    s.wait(s.turn(true));
    s.send(false, bytes("+OK " + std::to_string(m1.size()) + " octets\r\n" + m1 + "\r\n.\r\n"));
    cmd("DELE 1");
    say("+OK Marked to be deleted.\r\n");
    cmd("QUIT");
    say("+OK Logging out.\r\n");
    s.wait(rng_.range(100, 400));
    s.close(false);
}

void Office::smtp(uint64_t t)
{
    const int h = SALES_01;
    Node c = node(h), srv = node(MAILSERVER);
    t = dnsLookup(t, h, "mailserver.office.example");
    t = prepare(t, c, srv);
    Tcp s(*this, rng_, c, ephemeral(h), srv, 25, t, false);
    s.connect();
    auto say = [&](const std::string& text) {
        s.wait(s.turn(true));
        s.send(false, bytes(text), false);
    };
    auto cmd = [&](const std::string& line) {
        s.wait(rng_.range(1, 8) * MSEC);
        s.send(true, crlf(line), false);
    };
    say("220 mailserver.office.example ESMTP Postfix\r\n");
    cmd("EHLO sales-01.office.example");
    say("250-mailserver.office.example\r\n250-PIPELINING\r\n250-SIZE 20480000\r\n250-AUTH LOGIN PLAIN\r\n"
        "250-ENHANCEDSTATUSCODES\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n");
    cmd("AUTH LOGIN");
    say("334 VXNlcm5hbWU6\r\n");
    cmd(base64(kCreds.smtpUser));
    say("334 UGFzc3dvcmQ6\r\n");
    cmd(base64(kCreds.smtpPass));
    say("235 2.7.0 Authentication successful\r\n");
    cmd("MAIL FROM:<dave@office.example>");
    say("250 2.1.0 Ok\r\n");
    cmd("RCPT TO:<orders@example.com>");
    say("250 2.1.5 Ok\r\n");
    cmd("DATA");
    say("354 End data with <CR><LF>.<CR><LF>\r\n");
    std::string m = mailMessage(rng_, "dave@office.example", "orders@example.com", "Order 2026-0412", abs(s.t), 2600);
    s.wait(rng_.range(1, 5) * MSEC);
    s.send(true, bytes(m + "\r\n.\r\n"), false);
    say("250 2.0.0 Ok: queued as 4F2A11C03B\r\n");
    cmd("QUIT");
    say("221 2.0.0 Bye\r\n");
    s.wait(rng_.range(100, 400));
    s.close(false);
}

void Office::nntp(uint64_t t)
{
    const int h = DEVELOPER_1;
    t = dnsLookup(t, h, internetHosts()[NEWS].dnsName);
    Node c = node(h), srv = inet(NEWS);
    t = prepare(t, c, srv);
    Tcp s(*this, rng_, c, ephemeral(h), srv, 119, t, true);
    s.connect();
    auto say = [&](const std::string& text) {
        s.wait(s.turn(true));
        s.send(false, bytes(text), false);
    };
    auto cmd = [&](const std::string& line) {
        s.wait(rng_.range(2, 20) * MSEC);
        s.send(true, crlf(line), false);
    };
    say("200 news.example.net InterNetNews NNRP server INN 2.7.1 ready (posting ok)\r\n");
    cmd("MODE READER");
    say("200 news.example.net InterNetNews NNRP server INN 2.7.1 ready (posting ok)\r\n");
    cmd("GROUP comp.protocols.tcp-ip");
    say("211 1004 3230 4233 comp.protocols.tcp-ip\r\n");
    cmd("XOVER 4231-4233");
    std::string over = "224 Overview information follows\r\n";
    const char* subjects[] = {"Re: ARP cache timeouts", "MTU on token ring bridges", "Re: NetBIOS over TCP/IP"};
    for (int i = 0; i < 3; ++i)
        over += std::to_string(4231 + i) + "\t" + subjects[i] + "\tpat@example.net (Pat)\t" + httpDate(abs(t) - 86400 * SEC) +
                "\t<" + std::to_string(4231 + i) + "@news.example.net>\t\t" + std::to_string(1800 + 150 * i) + "\t" +
                std::to_string(30 + i) + "\r\n";
    say(over + ".\r\n");
    cmd("ARTICLE 4233");
    std::string art = "220 4233 <4233@news.example.net> article\r\nPath: news.example.net!not-for-mail\r\n"
                      "From: pat@example.net (Pat)\r\nNewsgroups: comp.protocols.tcp-ip\r\n"
                      "Subject: Re: NetBIOS over TCP/IP\r\nMessage-ID: <4233@news.example.net>\r\nDate: " +
                      httpDate(abs(t) - 86400 * SEC) + "\r\n\r\n";
    for (char ch : textBody(rng_, 2100, false))
        art += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    s.wait(s.turn(true));
    s.send(false, bytes(art + "\r\n.\r\n"));
    cmd("QUIT");
    say("205 Bye!\r\n");
    s.wait(rng_.range(100, 400));
    s.close(false);
}

void Office::telnet(uint64_t t)
{
    const int h = ADMIN_PC;
    Node c = node(h), srv = node(GATEWAY);
    t = prepare(t, c, srv);
    Tcp s(*this, rng_, c, ephemeral(h), srv, 23, t, false);
    s.connect();
    s.wait(s.turn(true));
    s.push(false, Bytes{0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x1F});
    s.wait(s.turn(false));
    s.push(true, Bytes{0xFF, 0xFD, 0x01, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x18, 0xFF, 0xFB, 0x1F, 0xFF, 0xFA, 0x1F,
                       0x00, 0x50, 0x00, 0x18, 0xFF, 0xF0});
    s.wait(s.turn(true));
    s.push(false, Bytes{0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0});
    s.wait(s.turn(false));
    s.push(true, Bytes{0xFF, 0xFA, 0x18, 0x00, 'X', 'T', 'E', 'R', 'M', 0xFF, 0xF0});
    s.wait(s.turn(true));
    s.push(false, bytes("\r\n\r\nUser Access Verification\r\n\r\nUsername: "));
    s.wait(rng_.range(100, 200) * MSEC);
    s.ack(true);
    auto type = [&](const std::string& text, bool echo) {
        for (char ch : text) {
            s.wait(rng_.range(90, 260) * MSEC);
            s.push(true, Bytes{uint8_t(ch)});
            s.wait(s.turn(true));
            if (echo)
                s.push(false, Bytes{uint8_t(ch)});
            else
                s.ack(false);
        }
        s.wait(rng_.range(90, 260) * MSEC);
        s.push(true, Bytes{'\r', 0x00});
        s.wait(s.turn(true));
    };
    type(kCreds.telnetUser, true);
    s.push(false, bytes("\r\nPassword: "));
    type(kCreds.telnetPass, false);
    s.push(false, bytes("\r\n\r\nGATEWAY>"));
    type("show ip interface brief", true);
    s.push(false, bytes("\r\nInterface              IP-Address      OK? Method Status                Protocol\r\n"
                        "GigabitEthernet0/0     192.168.10.1    YES NVRAM  up                    up      \r\n"
                        "GigabitEthernet0/1     198.51.100.254  YES NVRAM  up                    up      \r\n"
                        "GATEWAY>"));
    type("exit", true);
    s.wait(rng_.range(5, 20) * MSEC);
    s.close(false);
}

// ---------------------------------------------------------------------------
// SNMP

void Office::snmpPoll(uint64_t t, int target)
{
    Node mgr = node(ADMIN_PC), agent = node(target);
    t = prepare(t, mgr, agent);
    if (!snmpPort_)
        snmpPort_ = uint16_t(49152 + rng_.below(16000));
    int32_t id = int32_t(snmpReq_++);
    Bytes null{0x05, 0x00};
    Bytes sysUp = berOid({1, 3, 6, 1, 2, 1, 1, 3, 0});
    Bytes sysName = berOid({1, 3, 6, 1, 2, 1, 1, 5, 0});
    Bytes inOct = berOid({1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1});
    Bytes outOct = berOid({1, 3, 6, 1, 2, 1, 2, 2, 1, 16, 1});
    udp(t, mgr, agent, snmpPort_, 161, snmp(0xA0, "public", id, {{sysUp, null}, {sysName, null}, {inOct, null}, {outOct, null}}));
    uint64_t tr = t + rng_.range(400, 3000);
    uint64_t ticks = 86400ull * 100 * (target + 3) + (t / 10000);
    uint64_t base = 1000000ull * (target + 1);
    udp(tr, agent, mgr, 161, snmpPort_,
        snmp(0xA2, "public", id,
             {{sysUp, berInt(int64_t(ticks & 0xFFFFFFFF), 0x43)},
              {sysName, berStr(hosts()[target].name)},
              {inOct, berInt(int64_t((base * 7 + t / 3) & 0xFFFFFFFF), 0x41)},
              {outOct, berInt(int64_t((base * 5 + t / 4) & 0xFFFFFFFF), 0x41)}}));
}

void Office::snmpTrap(uint64_t t)
{
    Node agent = node(LASERJET), mgr = node(ADMIN_PC);
    t = prepare(t, agent, mgr);
    uint64_t ticks = 86400ull * 100 * 8 + (t / 10000);
    udp(t, agent, mgr, 161, 162,
        snmp(0xA7, "public", int32_t(rng_.below(100000)),
             {{berOid({1, 3, 6, 1, 2, 1, 1, 3, 0}), berInt(int64_t(ticks), 0x43)},
              {berOid({1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}), berOid({1, 3, 6, 1, 2, 1, 43, 18, 2, 0, 1})},
              {berOid({1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 8, 1, 1}), berStr("Tray 2 empty")}}));
}

// ---------------------------------------------------------------------------
// DHCP

static const std::vector<uint8_t> kDhcpParams = {1, 3, 6, 15, 31, 33, 43, 44, 46, 47, 119, 121, 249, 252};

void Office::dhcpVisitor(uint64_t t)
{
    const int h = VISITOR_LAPTOP;
    const Host& me = hosts()[h];
    up_[h] = true;
    Node dc = node(OFFICE_DC);
    uint32_t xid = uint32_t(rng_.next());
    Bytes cid{0x01};
    put(cid, me.mac);
    Node anyNode{me.mac, 0, 128, h};
    auto fromClient = [&](uint64_t ts, uint8_t type, bool withRequested) {
        std::vector<DhcpOpt> o = {{53, {type}}, {61, cid}};
        if (withRequested) {
            o.push_back({50, ipBytes(kDuplicateIp)});
            o.push_back({54, ipBytes(kDcIp)});
        }
        o.push_back({12, bytes(me.name)});
        o.push_back({60, bytes("MSFT 5.0")});
        o.push_back({55, kDhcpParams});
        udpTo(ts, anyNode, kBroadcastMac, 0xFFFFFFFF, 128, 68, 67, dhcp(1, xid, 0x8000, 0, 0, 0, me.mac, o));
    };
    auto fromServer = [&](uint64_t ts, uint8_t type) {
        std::vector<DhcpOpt> o = {{53, {type}},
                                  {54, ipBytes(kDcIp)},
                                  {51, be32Bytes(28800)},
                                  {58, be32Bytes(14400)},
                                  {59, be32Bytes(25200)},
                                  {1, ipBytes(ip4(255, 255, 255, 0))},
                                  {3, ipBytes(kGatewayIp)},
                                  {6, ipBytes(kDcIp)},
                                  {15, bytes(kDomain)},
                                  {44, ipBytes(kDcIp)},
                                  {46, {0x08}}};
        udpTo(ts, dc, kBroadcastMac, 0xFFFFFFFF, 128, 67, 68, dhcp(2, xid, 0x8000, 0, kDuplicateIp, 0, me.mac, o));
    };
    fromClient(t, 1, false);
    t += rng_.range(3, 30) * MSEC;
    fromServer(t, 2);
    t += rng_.range(2, 20) * MSEC;
    fromClient(t, 3, true);
    t += rng_.range(3, 30) * MSEC;
    fromServer(t, 5);
    t += rng_.range(100, 600) * MSEC;
    visitorJoined_ = true;
    // the laptop announces the address it was given, then starts up as any workstation
    gratuitousArp(t, h);
    arpCache_[{GATEWAY, kDuplicateIp}] = 0; // the gateway learns the new MAC from the next ARP
    bootWindows(t + rng_.range(200, 900) * MSEC, h);
}

void Office::dhcpRenew(uint64_t t, int h)
{
    const Host& me = hosts()[h];
    Node c = node(h), dc = node(OFFICE_DC);
    t = prepare(t, c, dc);
    uint32_t xid = uint32_t(rng_.next());
    Bytes cid{0x01};
    put(cid, me.mac);
    udp(t, c, dc, 68, 67,
        dhcp(1, xid, 0, me.ip, 0, 0, me.mac, {{53, {3}}, {61, cid}, {12, bytes(me.name)}, {60, bytes("MSFT 5.0")},
                                              {55, kDhcpParams}}));
    t += rng_.range(3, 30) * MSEC;
    udp(t, dc, c, 67, 68,
        dhcp(2, xid, 0, me.ip, me.ip, 0, me.mac,
             {{53, {5}}, {54, ipBytes(kDcIp)}, {51, be32Bytes(28800)}, {58, be32Bytes(14400)}, {59, be32Bytes(25200)},
              {1, ipBytes(ip4(255, 255, 255, 0))}, {3, ipBytes(kGatewayIp)}, {6, ipBytes(kDcIp)},
              {15, bytes(kDomain)}, {44, ipBytes(kDcIp)}, {46, {0x08}}}));
}

// ---------------------------------------------------------------------------
// NetBIOS

std::vector<Office::NbName> Office::nbNames(int h) const
{
    const Host& me = hosts()[h];
    std::vector<NbName> n;
    if (!me.netbios)
        return n;
    n.push_back({me.name, 0x00, false});
    n.push_back({kWorkgroup, 0x00, true});
    if (me.nbServer)
        n.push_back({me.name, 0x20, false});
    if (me.os == Os::Windows)
        n.push_back({kWorkgroup, 0x1E, true});
    if (h == OFFICE_DC)
        n.push_back({kWorkgroup, 0x1B, false});
    return n;
}

uint16_t Office::nbId(int h)
{
    auto it = nbIds_.find(h);
    if (it == nbIds_.end())
        it = nbIds_.emplace(h, uint16_t(rng_.next() & 0x7FFF)).first;
    return it->second++;
}

void Office::nbRegister(uint64_t t, int h)
{
    const Host& me = hosts()[h];
    Node c = node(h), dc = node(OFFICE_DC);
    Node bc{kBroadcastMac, kSubnetBroadcast, 128, -1};
    if (me.wins && h != OFFICE_DC)
        t = prepare(t, c, dc);
    for (const NbName& n : nbNames(h)) {
        NbAddr a{nbFlags(h, n.group), me.ip};
        Bytes name = nbName(n.name, n.suffix);
        uint16_t id = nbId(h);
        if (me.wins) {
            // H-node: register with WINS, which answers at once
            udp(t, c, dc, 137, 137, nbnsRequest(id, 0x2900, name, 0x0020, &a, 300000));
            t += rng_.range(300, 3000);
            udp(t, dc, c, 137, 137, nbnsResponse(id, 0xAD80, name, 300000, {a}));
            t += rng_.range(500, 5000);
        } else {
            // B-node: three broadcasts; silence means the name is ours
            for (int i = 0; i < 3; ++i) {
                udpTo(t, c, kBroadcastMac, bc.ip, me.os == Os::Windows ? 128 : 64, 137, 137,
                      nbnsRequest(id, 0x2910, name, 0x0020, &a, 300000));
                t += 750 * MSEC + rng_.range(0, 5000);
            }
        }
    }
}

void Office::nbRefresh(uint64_t t, int h)
{
    const Host& me = hosts()[h];
    Node c = node(h), dc = node(OFFICE_DC);
    for (const NbName& n : nbNames(h)) {
        NbAddr a{nbFlags(h, n.group), me.ip};
        Bytes name = nbName(n.name, n.suffix);
        uint16_t id = nbId(h);
        udp(t, c, dc, 137, 137, nbnsRequest(id, 0x4000, name, 0x0020, &a, 300000));
        t += rng_.range(300, 3000);
        udp(t, dc, c, 137, 137, nbnsResponse(id, 0xC580, name, 300000, {a}));
        t += rng_.range(2, 40) * MSEC;
    }
}

void Office::nbQuery(uint64_t t, int h, int target, uint8_t suffix)
{
    const Host& me = hosts()[h];
    const Host& peer = hosts()[target];
    Node c = node(h);
    Bytes name = nbName(peer.name, suffix);
    uint16_t id = nbId(h);
    NbAddr a{nbFlags(target, false), peer.ip};
    if (me.wins && peer.wins) {
        Node dc = node(OFFICE_DC);
        t = prepare(t, c, dc);
        udp(t, c, dc, 137, 137, nbnsRequest(id, 0x0100, name, 0x0020, nullptr, 0));
        t += rng_.range(300, 2000);
        udp(t, dc, c, 137, 137, nbnsResponse(id, 0x8500, name, 300000, {a}));
    } else {
        udpTo(t, c, kBroadcastMac, kSubnetBroadcast, ttlOf(me.os), 137, 137,
              nbnsRequest(id, 0x0110, name, 0x0020, nullptr, 0));
        t += rng_.range(500, 4000);
        Node owner = node(target);
        t = arpResolve(t, target, me.ip);
        udp(t, owner, c, 137, 137, nbnsResponse(id, 0x8500, name, 300000, {a}));
    }
}

void Office::nbNodeStatus(uint64_t t, int h, int target)
{
    Node c = node(h), peer = node(target);
    t = prepare(t, c, peer);
    uint16_t id = nbId(h);
    udp(t, c, peer, 137, 137, nbnsRequest(id, 0x0000, nbWildcardName(), 0x0021, nullptr, 0));
    t += rng_.range(300, 2500);
    std::vector<NbStatusName> names;
    for (const NbName& n : nbNames(target))
        names.push_back({n.name, n.suffix, uint16_t(n.group ? 0x8400 : 0x0400)}); // active, as Windows reports them
    udp(t, peer, c, 137, 137, nbnsNodeStatusResponse(id, names, hosts()[target].mac));
}

void Office::browserAnnounce(uint64_t t, int h, uint32_t periodMs)
{
    const Host& me = hosts()[h];
    uint32_t type = 0x00011003; // workstation, server, NT workstation, potential browser
    if (h == FILESERVER || h == MAILSERVER)
        type = 0x00019003;
    if (h == OFFICE_DC)
        type = 0x000D902B; // also domain controller, time source, NT server, master browsers
    Bytes data = browserAnnouncement(HOST_ANNOUNCEMENT, me.name, periodMs, type, "");
    udpTo(t, node(h), kBroadcastMac, kSubnetBroadcast, 128, 138, 138,
          netbiosDatagram(dgmId_++, me.ip, nbName(me.name, 0x00), nbName(kWorkgroup, 0x1D), data));
}

void Office::masterAnnounce(uint64_t t)
{
    const Host& dc = hosts()[OFFICE_DC];
    Bytes lm = browserAnnouncement(LOCAL_MASTER_ANNOUNCEMENT, dc.name, 720000, 0x000D902B, "");
    udpTo(t, node(OFFICE_DC), kBroadcastMac, kSubnetBroadcast, 128, 138, 138,
          netbiosDatagram(dgmId_++, dc.ip, nbName(dc.name, 0x00), nbName(kWorkgroup, 0x1E), lm));
    Bytes wg = browserAnnouncement(WORKGROUP_ANNOUNCEMENT, kWorkgroup, 720000, 0x80001000, dc.name);
    udpTo(t + rng_.range(1, 20) * MSEC, node(OFFICE_DC), kBroadcastMac, kSubnetBroadcast, 128, 138, 138,
          netbiosDatagram(dgmId_++, dc.ip, nbName(dc.name, 0x00), nbName("\x01\x02__MSBROWSE__\x02", 0x01), wg));
}

// ---------------------------------------------------------------------------
// multicast and link-local protocols

static const Bytes kRouterAlert{0x94, 0x04, 0x00, 0x00};

void Office::igmpReport(uint64_t t, int h, Ip4 group)
{
    Node me = node(h);
    sendIp(t, me.mac, multicastMac(group), me.ip, group, 1, 2, igmp2(0x16, 0, group), kRouterAlert);
}

void Office::igmpQuery(uint64_t t)
{
    Node gw = node(GATEWAY);
    const Ip4 all = ip4(224, 0, 0, 1);
    sendIp(t, gw.mac, multicastMac(all), gw.ip, all, 1, 2, igmp2(0x11, 100, 0), kRouterAlert);
    // one member of each group answers, the rest suppress their reports
    struct G {
        Ip4 group;
        std::vector<int> members;
    };
    std::vector<G> groups = {{ip4(239, 255, 255, 250), {RECEPTION, SALES_01, MARKETING, ADMIN_PC, LASERJET}},
                             {ip4(224, 0, 0, 252), {PAYROLL, SALES_03, SUPPORT_DESK, TRAINING_PC}},
                             {ip4(224, 0, 0, 251), {DESIGN_MAC, IMAC_STUDIO, LASERJET}}};
    for (const G& g : groups) {
        int m = g.members[rng_.below(uint32_t(g.members.size()))];
        if (up_[m])
            igmpReport(t + rng_.range(100, 9500) * MSEC, m, g.group);
    }
}

void Office::rip(uint64_t t)
{
    Node gw = node(GATEWAY);
    Bytes r{2, 2, 0, 0};
    auto route = [&](Ip4 net, Ip4 mask, uint32_t metric) {
        put16(r, 2);
        put16(r, 0);
        putIp(r, net);
        putIp(r, mask);
        putIp(r, 0);
        put32(r, metric);
    };
    route(0, 0, 1);
    route(ip4(10, 20, 0, 0), ip4(255, 255, 0, 0), 2);
    route(ip4(172, 16, 8, 0), ip4(255, 255, 252, 0), 3);
    const Ip4 grp = ip4(224, 0, 0, 9);
    udpTo(t, gw, multicastMac(grp), grp, 1, 520, 520, r);
}

void Office::ssdpSearch(uint64_t t, int h)
{
    Node me = node(h);
    const Ip4 grp = ip4(239, 255, 255, 250);
    uint16_t port = uint16_t(49152 + rng_.below(16000));
    std::string m = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                    "ST: urn:schemas-upnp-org:device:Printer:1\r\nUSER-AGENT: Microsoft-Windows/10.0 UPnP/1.0\r\n\r\n";
    udpTo(t, me, multicastMac(grp), grp, 2, port, 1900, bytes(m));
    if (up_[LASERJET]) {
        Node pr = node(LASERJET);
        uint64_t tr = prepare(t + rng_.range(20, 900) * MSEC, pr, me);
        std::string r = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
                        "LOCATION: http://192.168.10.5:80/DevMgmt/DiscoveryTree.xml\r\n"
                        "SERVER: HP HTTP Server; HP LaserJet M404; UPnP/1.0\r\nST: urn:schemas-upnp-org:device:Printer:1\r\n"
                        "USN: uuid:6c4a1f20-0000-1000-8000-00156000a150::urn:schemas-upnp-org:device:Printer:1\r\n\r\n";
        udp(tr, pr, me, 1900, port, bytes(r));
    }
}

void Office::ssdpNotify(uint64_t t)
{
    Node pr = node(LASERJET);
    const Ip4 grp = ip4(239, 255, 255, 250);
    const char* nts[] = {"upnp:rootdevice", "uuid:6c4a1f20-0000-1000-8000-00156000a150",
                         "urn:schemas-upnp-org:device:Printer:1"};
    for (int i = 0; i < 3; ++i) {
        std::string usn = i == 1 ? std::string(nts[1]) : std::string(nts[1]) + "::" + nts[i];
        std::string m = std::string("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                                    "LOCATION: http://192.168.10.5:80/DevMgmt/DiscoveryTree.xml\r\nNT: ") +
                        nts[i] + "\r\nNTS: ssdp:alive\r\nSERVER: HP HTTP Server; HP LaserJet M404; UPnP/1.0\r\nUSN: " + usn +
                        "\r\n\r\n";
        udpTo(t + uint64_t(i) * rng_.range(5, 40) * MSEC, pr, multicastMac(grp), grp, 4, 1900, 1900, bytes(m));
    }
}

static const Ip4 kMdns = ip4(224, 0, 0, 251);
static const Ip6 kMdns6 = ip6({0xFF02, 0, 0, 0, 0, 0, 0, 0xFB});

void Office::mdnsQuery(uint64_t t, int h)
{
    Node me = node(h);
    DnsMsg q;
    // a fresh id per query keeps repeated queries from looking like retransmissions
    q.id = uint16_t(rng_.next());
    q.questions = {{"_ipp._tcp.local", DNS_PTR}, {"_airplay._tcp.local", DNS_PTR}};
    Bytes msg = dnsMessage(q);
    udpTo(t, me, multicastMac(kMdns), kMdns, 255, 5353, 5353, msg);
    Ip6 ll = linkLocal(me.mac);
    send6(t + rng_.range(50, 400), me.mac, multicastMac6(kMdns6), ll, kMdns6, 17, udp6(ll, kMdns6, 5353, 5353, msg), 255);
    if (!up_[LASERJET])
        return;
    // the printer answers for IPP
    Node pr = node(LASERJET);
    DnsMsg a;
    a.flags = 0x8400;
    const std::string inst = "LaserJet 2F._ipp._tcp.local";
    a.answers.push_back({"_ipp._tcp.local", DNS_PTR, 1, 4500, dnsName(inst)});
    a.additional.push_back({inst, DNS_SRV, 0x8001, 120, rdataSrv(0, 0, 631, "LASERJET-2F.local")});
    a.additional.push_back({inst, DNS_TXT, 0x8001, 4500, rdataTxt({"txtvers=1", "ty=HP LaserJet M404", "rp=ipp/print"})});
    a.additional.push_back({"LASERJET-2F.local", DNS_A, 0x8001, 120, rdataA(pr.ip)});
    udpTo(t + rng_.range(20, 120) * MSEC, pr, multicastMac(kMdns), kMdns, 255, 5353, 5353, dnsMessage(a));
}

void Office::mdnsAnnounce(uint64_t t, int h)
{
    Node me = node(h);
    std::string local = std::string(hosts()[h].name) + ".local";
    Ip6 ll = linkLocal(me.mac);
    DnsMsg a;
    a.flags = 0x8400;
    a.answers.push_back({local, DNS_A, 0x8001, 120, rdataA(me.ip)});
    a.answers.push_back({local, DNS_AAAA, 0x8001, 120, Bytes(ll.begin(), ll.end())});
    Bytes msg = dnsMessage(a);
    udpTo(t, me, multicastMac(kMdns), kMdns, 255, 5353, 5353, msg);
    send6(t + rng_.range(50, 400), me.mac, multicastMac6(kMdns6), ll, kMdns6, 17, udp6(ll, kMdns6, 5353, 5353, msg), 255);
}

void Office::llmnr(uint64_t t, int h, const std::string& name)
{
    Node me = node(h);
    DnsMsg q;
    q.id = uint16_t(rng_.next());
    q.questions = {{name, DNS_A}};
    Bytes msg = dnsMessage(q);
    const Ip4 grp = ip4(224, 0, 0, 252);
    uint16_t port = uint16_t(49152 + rng_.below(16000));
    udpTo(t, me, multicastMac(grp), grp, 1, port, 5355, msg);
    const Ip6 grp6 = ip6({0xFF02, 0, 0, 0, 0, 0, 1, 3});
    Ip6 ll = linkLocal(me.mac);
    send6(t + rng_.range(10, 200), me.mac, multicastMac6(grp6), ll, grp6, 17, udp6(ll, grp6, port, 5355, msg), 1);
}

void Office::ipv6Boot(uint64_t t, int h)
{
    const Mac& m = hosts()[h].mac;
    Ip6 ll = linkLocal(m);
    Ip6 any{};
    // duplicate address detection for the link-local address
    Bytes ns{0, 0, 0, 0};
    ns.insert(ns.end(), ll.begin(), ll.end());
    Ip6 sn = solicitedNode(ll);
    send6(t, m, multicastMac6(sn), any, sn, 58, icmp6(any, sn, 135, 0, ns), 255);
    // router solicitation with our link-layer address
    t += rng_.range(400, 1200) * MSEC;
    Bytes rs{0, 0, 0, 0, 1, 1};
    put(rs, m);
    const Ip6 routers = ip6({0xFF02, 0, 0, 0, 0, 0, 0, 2});
    send6(t, m, multicastMac6(routers), ll, routers, 58, icmp6(ll, routers, 133, 0, rs), 255);
}

void Office::ipv6Ping(uint64_t t, int h, int target)
{
    const Mac& a = hosts()[h].mac;
    const Mac& b = hosts()[target].mac;
    Ip6 la = linkLocal(a), lb = linkLocal(b);
    Ip6 sn = solicitedNode(lb);
    Bytes ns{0, 0, 0, 0};
    ns.insert(ns.end(), lb.begin(), lb.end());
    put8(ns, 1);
    put8(ns, 1);
    put(ns, a);
    send6(t, a, multicastMac6(sn), la, sn, 58, icmp6(la, sn, 135, 0, ns), 255);
    t += rng_.range(200, 900);
    Bytes na{0x60, 0, 0, 0}; // solicited, override
    na.insert(na.end(), lb.begin(), lb.end());
    put8(na, 2);
    put8(na, 1);
    put(na, b);
    send6(t, b, a, lb, la, 58, icmp6(lb, la, 136, 0, na), 255);
    Bytes data(32);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t('a' + i % 23);
    for (uint16_t seq = 1; seq <= 4; ++seq) {
        t += seq == 1 ? rng_.range(100, 500) : SEC + rng_.range(0, 2000);
        Bytes echo;
        put16(echo, 1);
        put16(echo, seq);
        put(echo, data);
        send6(t, a, b, la, lb, 58, icmp6(la, lb, 128, 0, echo), 128);
        send6(t + rng_.range(150, 700), b, a, lb, la, 58, icmp6(lb, la, 129, 0, echo), 128);
    }
}

// ---------------------------------------------------------------------------
// spanning tree, IPX, AppleTalk

void Office::stp(uint64_t t)
{
    const Mac base = hosts()[CORE_SWITCH].mac;
    Mac port = base;
    port[5] = uint8_t(port[5] + 1);
    emit(t, ieee8023(Mac{0x01, 0x80, 0xC2, 0, 0, 0}, port, llc(0x42, 0x42, 0x03, stpConfigBpdu(base, 0x8000, 0, base, 0x8000, 0x8001))));
}

const uint32_t kIpxRawNet = 0x0000A001;
const uint32_t kIpxSnapNet = 0x0000A002;
const uint32_t kIpxInternal = 0x1A2B3C4D;

static std::vector<SapEntry> sapEntries()
{
    return {{0x0004, "NW-SERVER", {kIpxInternal, Mac{0, 0, 0, 0, 0, 1}, 0x0451}, 1},
            {0x0047, "NW-PRINTQ", {kIpxInternal, Mac{0, 0, 0, 0, 0, 1}, 0x8060}, 1}};
}

void Office::ipxBroadcasts(uint64_t t)
{
    const Mac& srv = hosts()[NW_SERVER].mac;
    for (int framing = 0; framing < 2; ++framing) {
        uint32_t net = framing ? kIpxSnapNet : kIpxRawNet;
        uint32_t other = framing ? kIpxRawNet : kIpxSnapNet;
        IpxAddr sapDst{net, kBroadcastMac, 0x0452}, sapSrc{net, srv, 0x0452};
        IpxAddr ripDst{net, kBroadcastMac, 0x0453}, ripSrc{net, srv, 0x0453};
        Bytes sap = ipx(4, sapDst, sapSrc, ipxSap(2, sapEntries()));
        Bytes rip = ipx(1, ripDst, ripSrc, ipxRip(2, {{kIpxInternal, 1, 2}, {other, 1, 2}}));
        uint64_t ts = t + uint64_t(framing) * rng_.range(2, 30) * MSEC;
        if (framing) {
            emit(ts, ieee8023(kBroadcastMac, srv, snap(0x000000, 0x8137, sap)));
            emit(ts + rng_.range(50, 800) * MSEC, ieee8023(kBroadcastMac, srv, snap(0x000000, 0x8137, rip)));
        } else {
            emit(ts, ieee8023(kBroadcastMac, srv, sap)); // Novell raw 802.3: IPX right after the length
            emit(ts + rng_.range(50, 800) * MSEC, ieee8023(kBroadcastMac, srv, rip));
        }
    }
}

void Office::ipxClient(uint64_t t, int h)
{
    const Mac& ws = hosts()[h].mac;
    const Mac& srv = hosts()[NW_SERVER].mac;
    // Get Nearest Server, answered by the server
    Bytes gns;
    put16(gns, 3);
    put16(gns, 0x0004);
    emit(t, ieee8023(kBroadcastMac, ws,
                     snap(0, 0x8137, ipx(4, {0, kBroadcastMac, 0x0452}, {0, ws, 0x4001}, gns))));
    t += rng_.range(2, 20) * MSEC;
    std::vector<SapEntry> e = {sapEntries()[0]};
    emit(t, ieee8023(ws, srv, snap(0, 0x8137, ipx(4, {kIpxSnapNet, ws, 0x4001}, {kIpxSnapNet, srv, 0x0452}, ipxSap(4, e)))));
    // route to the server's internal network
    t += rng_.range(5, 40) * MSEC;
    emit(t, ieee8023(kBroadcastMac, ws,
                     snap(0, 0x8137, ipx(1, {kIpxSnapNet, kBroadcastMac, 0x0453}, {kIpxSnapNet, ws, 0x4002},
                                         ipxRip(1, {{kIpxInternal, 0xFFFF, 0xFFFF}})))));
    t += rng_.range(2, 20) * MSEC;
    emit(t, ieee8023(ws, srv, snap(0, 0x8137, ipx(1, {kIpxSnapNet, ws, 0x4002}, {kIpxSnapNet, srv, 0x0453},
                                                  ipxRip(2, {{kIpxInternal, 1, 2}})))));
}

const Mac kAppleTalkBroadcast{0x09, 0x00, 0x07, 0xFF, 0xFF, 0xFF};
const uint16_t kAtNet = 0xFF00;

static uint8_t atNode(int h) { return h == DESIGN_MAC ? 21 : h == IMAC_STUDIO ? 42 : 128; }

void Office::appleTalkBoot(uint64_t t, int h)
{
    const Mac& m = hosts()[h].mac;
    for (int i = 0; i < 10; ++i) {
        emit(t, ieee8023(kAppleTalkBroadcast, m,
                         snap(0x000000, 0x80F3, aarp(3, m, kAtNet, atNode(h), kZeroMac, kAtNet, atNode(h)))));
        t += 200 * MSEC + rng_.range(0, 3000);
    }
    nbpLookup(t + rng_.range(100, 900) * MSEC, h);
}

void Office::nbpLookup(uint64_t t, int h)
{
    const Mac& m = hosts()[h].mac;
    const Mac& pm = hosts()[LASERJET].mac;
    AtAddr me{kAtNet, atNode(h), 0xFD};
    AtAddr printerNis{kAtNet, atNode(LASERJET), 2};
    uint8_t id = uint8_t(rng_.below(256));
    emit(t, ieee8023(kAppleTalkBroadcast, m,
                     snap(0x080007, 0x809B,
                          ddp({0, 0xFF, 2}, {kAtNet, atNode(h), 2}, 2,
                              nbp(2, id, {{me, 0, "=", "LaserWriter", "*"}})))));
    t += rng_.range(5, 60) * MSEC;
    emit(t, ieee8023(m, pm,
                     snap(0x080007, 0x809B,
                          ddp(me, printerNis, 2,
                              nbp(3, id, {{{kAtNet, atNode(LASERJET), 0x80}, 1, "LaserJet 2F", "LaserWriter", "*"}})))));
    // resolve the printer's hardware address and check it answers
    t += rng_.range(20, 200) * MSEC;
    emit(t, ieee8023(kAppleTalkBroadcast, m,
                     snap(0, 0x80F3, aarp(1, m, kAtNet, atNode(h), kZeroMac, kAtNet, atNode(LASERJET)))));
    t += rng_.range(1, 10) * MSEC;
    emit(t, ieee8023(m, pm, snap(0, 0x80F3, aarp(2, pm, kAtNet, atNode(LASERJET), m, kAtNet, atNode(h)))));
    Bytes echo{1};
    for (int i = 0; i < 32; ++i)
        put8(echo, unsigned('A' + i % 26));
    t += rng_.range(5, 50) * MSEC;
    emit(t, ieee8023(pm, m, snap(0x080007, 0x809B, ddp({kAtNet, atNode(LASERJET), 4}, {kAtNet, atNode(h), 4}, 4, echo))));
    echo[0] = 2;
    t += rng_.range(1, 8) * MSEC;
    emit(t, ieee8023(m, pm, snap(0x080007, 0x809B, ddp({kAtNet, atNode(h), 4}, {kAtNet, atNode(LASERJET), 4}, 4, echo))));
}

// ---------------------------------------------------------------------------
// host lifecycle

void Office::bootWindows(uint64_t t, int h)
{
    const Host& me = hosts()[h];
    up_[h] = true;
    if (h != VISITOR_LAPTOP)
        gratuitousArp(t, h);
    ipv6Boot(t + rng_.range(50, 400) * MSEC, h);
    uint64_t tj = t + rng_.range(500, 1500) * MSEC;
    igmpReport(tj, h, ip4(239, 255, 255, 250));
    igmpReport(tj + rng_.range(5, 40) * MSEC, h, ip4(224, 0, 0, 252));
    igmpReport(tj + rng_.range(500, 2000) * MSEC, h, ip4(239, 255, 255, 250));
    at(t + rng_.range(1, 3) * SEC, [this, h](uint64_t ts) { nbRegister(ts, h); });
    at(t + rng_.range(4, 8) * SEC, [this, h, &me](uint64_t ts) {
        if (me.wins || h == VISITOR_LAPTOP) {
            ts = dnsLookup(ts, h, "_ldap._tcp.dc._msdcs.office.example", DNS_SRV);
            ldapSession(ts + rng_.range(1, 20) * MSEC, h);
        }
    });
    at(t + rng_.range(8, 15) * SEC, [this, h](uint64_t ts) {
        ntpExchange(ts, node(h), node(OFFICE_DC), 3, internetHosts()[TIME].ip);
    });
    at(t + rng_.range(5, 12) * SEC, [this, h](uint64_t ts) {
        ts = dnsLookup(ts, h, "wpad.office.example");
        llmnr(ts + rng_.range(1, 30) * MSEC, h, "wpad");
    });
    at(t + rng_.range(10, 30) * SEC, [this, h](uint64_t ts) { ssdpSearch(ts, h); });
    // browser announcements: soon after start, then at growing intervals up to 12 minutes
    {
        auto period = std::make_shared<uint64_t>(60 * SEC);
        every(t + rng_.range(15, 40) * SEC, [this, h, period](uint64_t ts) {
            browserAnnounce(ts, h, uint32_t(*period / MSEC));
            uint64_t d = *period;
            *period = std::min<uint64_t>(*period * 2, 720 * SEC);
            return d + rng_.range(0, 2000) * MSEC;
        });
    }
    // NTP at about ten-minute intervals
    every(t + rng_.range(300, 700) * SEC, [this, h](uint64_t ts) {
        ntpExchange(ts, node(h), node(OFFICE_DC), 3, internetHosts()[TIME].ip);
        return rng_.range(500, 900) * SEC;
    });
    if (h == WAREHOUSE)
        at(t + rng_.range(2, 6) * SEC, [this, h](uint64_t ts) { ipxClient(ts, h); });
    if (me.user)
        at(t + rng_.range(15, 45) * SEC, [this, h](uint64_t ts) { activity(ts, h); });
}

void Office::bootMac(uint64_t t, int h)
{
    up_[h] = true;
    gratuitousArp(t, h);
    ipv6Boot(t + rng_.range(10, 200) * MSEC, h);
    igmpReport(t + rng_.range(300, 900) * MSEC, h, kMdns);
    mdnsAnnounce(t + rng_.range(1, 2) * SEC, h);
    at(t + rng_.range(2, 4) * SEC, [this, h](uint64_t ts) { mdnsQuery(ts, h); });
    at(t + rng_.range(3, 6) * SEC, [this, h](uint64_t ts) { appleTalkBoot(ts, h); });
    at(t + rng_.range(6, 12) * SEC, [this, h](uint64_t ts) {
        ts = dnsLookup(ts, h, internetHosts()[TIME].dnsName);
        ntpExchange(ts, node(h), inet(TIME), 1, 0x47505300); // "GPS"
    });
    every(t + rng_.range(120, 240) * SEC, [this, h](uint64_t ts) {
        mdnsQuery(ts, h);
        return rng_.range(120, 300) * SEC;
    });
    every(t + rng_.range(150, 300) * SEC, [this, h](uint64_t ts) {
        nbpLookup(ts, h);
        return rng_.range(180, 360) * SEC;
    });
    every(t + rng_.range(600, 900) * SEC, [this, h](uint64_t ts) {
        ntpExchange(ts, node(h), inet(TIME), 1, 0x47505300);
        return rng_.range(600, 900) * SEC;
    });
    at(t + rng_.range(20, 60) * SEC, [this, h](uint64_t ts) { activity(ts, h); });
}

void Office::activity(uint64_t t, int h)
{
    uint32_t r = rng_.below(100);
    const Host& me = hosts()[h];
    if (r < 50) {
        browse(t, h);
    } else if (r < 72) {
        static const char* names[] = {"fileserver.office.example", "mailserver.office.example",
                                      "laserjet-2f.office.example", "office-dc.office.example",
                                      "www.example.com", "cdn.example.net", "wpad.office.example"};
        dnsLookup(t, h, names[rng_.below(7)]);
    } else if (r < 78 && me.os == Os::Windows) {
        ldapSession(t, h);
    } else if (r < 88 && me.os == Os::Windows) {
        static const int targets[] = {FILESERVER, MAILSERVER, LASERJET};
        int target = targets[rng_.below(3)];
        nbQuery(t, h, target, target == LASERJET ? 0x00 : 0x20);
    } else if (r < 94 && me.os == Os::Windows) {
        ssdpSearch(t, h);
    } else if (r < 94) {
        mdnsQuery(t, h);
    }
    at(t + rng_.range(2, 10) * SEC, [this, h](uint64_t ts) { activity(ts, h); });
}

void Office::run()
{
    // Infrastructure that is already running when the capture starts.
    for (int h : {GATEWAY, OFFICE_DC, FILESERVER, MAILSERVER, LASERJET, NW_SERVER, CORE_SWITCH})
        up_[h] = true;
    every(rng_.range(0, 1999) * MSEC, [this](uint64_t t) { stp(t); return 2 * SEC; });
    every(rng_.range(0, 29) * SEC, [this](uint64_t t) { rip(t); return 30 * SEC + rng_.range(0, 500) * MSEC; });
    every(rng_.range(5, 60) * SEC, [this](uint64_t t) { igmpQuery(t); return 125 * SEC; });
    every(rng_.range(0, 59) * SEC, [this](uint64_t t) { ipxBroadcasts(t); return 60 * SEC; });
    every(rng_.range(10, 120) * SEC, [this](uint64_t t) { ssdpNotify(t); return rng_.range(170, 190) * SEC; });
    every(rng_.range(1, 30) * SEC, [this](uint64_t t) {
        ntpExchange(t, node(OFFICE_DC), inet(TIME), 1, 0x47505300);
        return rng_.range(64, 128) * SEC;
    });
    every(rng_.range(20, 200) * SEC, [this](uint64_t t) { masterAnnounce(t); return 720 * SEC; });
    for (int h : {OFFICE_DC, FILESERVER, MAILSERVER})
        every(rng_.range(10, 400) * SEC, [this, h](uint64_t t) { browserAnnounce(t, h, 720000); return 720 * SEC; });
    every(rng_.range(30, 120) * SEC, [this](uint64_t t) { mdnsAnnounce(t, LASERJET); return rng_.range(600, 900) * SEC; });

    // Morning: the workstations start within the first quarter of the capture (at most three minutes).
    uint64_t bootSpan = std::min<uint64_t>(180 * SEC, frac(0.25));
    at(rng_.range(2, 8) * SEC, [this](uint64_t t) { bootWindows(t, LAB_PC); });
    at(rng_.range(1, 6) * SEC, [this](uint64_t t) { bootWindows(t, ADMIN_PC); });
    for (int h = RECEPTION; h <= TRAINING_PC; ++h)
        if (h != ADMIN_PC)
            at(rng_.below(uint32_t(bootSpan / MSEC)) * MSEC, [this, h](uint64_t t) { bootWindows(t, h); });
    for (int h : {DESIGN_MAC, IMAC_STUDIO})
        at(rng_.below(uint32_t(bootSpan / MSEC)) * MSEC, [this, h](uint64_t t) { bootMac(t, h); });

    // The admin station polls its SNMP agents every minute.
    every(rng_.range(10, 30) * SEC, [this](uint64_t t) {
        snmpPoll(t, GATEWAY);
        snmpPoll(t + rng_.range(5, 50) * MSEC, CORE_SWITCH);
        snmpPoll(t + rng_.range(60, 200) * MSEC, LASERJET);
        return 60 * SEC;
    });

    // Events the tests look for, placed by fraction of the capture length.
    at(frac(0.15), [this](uint64_t t) { ping(t, ADMIN_PC, node(GATEWAY), 4, 32); });
    at(frac(0.16), [this](uint64_t t) { ping(t, ADMIN_PC, node(NW_SERVER), 2, 32); });
    at(frac(0.20), [this](uint64_t t) { ftpAlice(t); });
    at(frac(0.30), [this](uint64_t t) { pop3(t); });
    at(frac(0.35), [this](uint64_t t) { dhcpVisitor(t); });
    at(frac(0.40), [this](uint64_t t) { smtp(t); });
    at(frac(0.45), [this](uint64_t t) { nbNodeStatus(t, ADMIN_PC, SALES_01); });
    at(frac(0.47), [this](uint64_t t) { nbQuery(t, WAREHOUSE, LASERJET, 0x00); });
    at(frac(0.50), [this](uint64_t t) { ftpBob(t); });
    at(frac(0.52), [this](uint64_t t) {
        ping(t, ADMIN_PC, node(FILESERVER), 2, 1400);
        ping(t + 3 * SEC, ADMIN_PC, node(FILESERVER), 2, 600);
    });
    at(frac(0.53), [this](uint64_t t) { ipv6Ping(t, ADMIN_PC, FILESERVER); });
    at(frac(0.55), [this](uint64_t t) {
        nbRefresh(t, FILESERVER);
        nbRefresh(t + rng_.range(1, 5) * SEC, MAILSERVER);
        nbRefresh(t + rng_.range(6, 10) * SEC, RECEPTION);
    });
    at(frac(0.57), [this](uint64_t t) {
        t = dnsLookup(t, DEVELOPER_2, internetHosts()[UPDATES].dnsName);
        webSession(t, DEVELOPER_2, inet(UPDATES), internetHosts()[UPDATES].dnsName, false, 1, true);
    });
    at(frac(0.60), [this](uint64_t t) { dhcpRenew(t, CEO_LAPTOP); });
    at(frac(0.62), [this](uint64_t t) { nntp(t); });
    at(frac(0.65), [this](uint64_t t) { snmpTrap(t); });
    at(frac(0.70), [this](uint64_t t) { telnet(t); });
    at(frac(0.75), [this](uint64_t t) {
        t = dnsLookup(t, ADMIN_PC, internetHosts()[WWW].dnsName);
        ping(t, ADMIN_PC, inet(WWW), 4, 32);
    });
    at(frac(0.80), [this](uint64_t t) { nbNodeStatus(t, ADMIN_PC, RECEPTION); });
    at(frac(0.85), [this](uint64_t t) { nbNodeStatus(t, ADMIN_PC, OFFICE_DC); });
    at(frac(0.82), [this](uint64_t t) {
        // the two holders of 192.168.10.77 both show up on the wire
        arpCache_[{LAB_PC, kGatewayIp}] = 0;
        ping(t, LAB_PC, node(GATEWAY), 1, 32);
        arpCache_[{VISITOR_LAPTOP, kGatewayIp}] = 0;
        ping(t + 2 * SEC, VISITOR_LAPTOP, node(GATEWAY), 1, 32);
    });

    size_t sinceFlush = 0;
    while (!q_.empty()) {
        Ev e = q_.top();
        q_.pop();
        if (e.t >= end_)
            continue;
        size_t before = pending_.size();
        e.fn(e.t);
        sinceFlush += pending_.size() - before;
        if (sinceFlush > 20000) {
            flush(e.t);
            sinceFlush = 0;
        }
    }
    flush(end_);
}

} // namespace

bool writeOffice(const std::string& path, uint64_t seed, int minutes, WriteResult& r)
{
    PcapngWriter w;
    if (!w.open(path, kLinkEthernet, "eth0", "office LAN mirror port (demo capture)")) {
        r.error = w.error();
        return false;
    }
    Office o(seed, minutes, w);
    o.run();
    r.frames = w.packets();
    r.fileBytes = w.bytesWritten();
    if (!w.close()) {
        r.error = w.error();
        return false;
    }
    return true;
}

} // namespace demo
