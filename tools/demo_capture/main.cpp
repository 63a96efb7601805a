// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-demo-capture: writes the demo and test captures.
//
//   netvane-demo-capture [--seed N] [--minutes M] [--token-ring] [--large FRAMES] [-v] -o FILE
//   netvane-demo-capture --describe
//
// FACTS-BEGIN (kept equal to the output of --describe)
// Office LAN capture (default mode)
//   start 2026-03-02 09:00:00 UTC, length 12 minutes, link type Ethernet (1), microsecond time stamps
//   subnet 192.168.10.0/24, broadcast 192.168.10.255, gateway 192.168.10.1 (GATEWAY)
//   NetBIOS workgroup/domain OFFICE, DNS domain office.example
//
// Hosts (name, vendor, MAC, IPv4, NetBIOS registration, role)
//   GATEWAY         Cisco Systems    00-00-0C-3A-41-01  192.168.10.1    -                            router to the internet; Telnet, SNMP agent, RIPv2, IGMP querier
//   OFFICE-DC       Dell             00-14-22-5B-10-02  192.168.10.2    WINS server itself           domain controller: DNS, DHCP, WINS, LDAP, NTP, master browser
//   FILESERVER      Hewlett Packard  00-21-5A-6C-20-03  192.168.10.3    WINS (unicast to OFFICE-DC)  FTP server, intranet web server
//   MAILSERVER      Hewlett Packard  00-1E-0B-7D-30-04  192.168.10.4    WINS (unicast to OFFICE-DC)  SMTP and POP3 server
//   LASERJET-2F     Hewlett Packard  00-15-60-A1-50-05  192.168.10.5    broadcast (B-node)           printer: SNMP agent and traps, SSDP, mDNS, AppleTalk NBP
//   NW-SERVER       IBM              00-04-AC-12-60-06  192.168.10.6    -                            NetWare server: IPX SAP and RIP in raw 802.3 and in SNAP
//   CORE-SWITCH     3COM             00-04-76-A0-FA-00  192.168.10.250  -                            switch: spanning tree BPDUs from port MAC 00-04-76-A0-FA-01, SNMP agent
//   RECEPTION       Dell             00-19-B9-11-70-0B  192.168.10.11   WINS (unicast to OFFICE-DC)  workstation
//   ACCOUNTING-PC   Dell             00-0D-56-12-80-0C  192.168.10.12   WINS (unicast to OFFICE-DC)  workstation; FTP login alice
//   PAYROLL         Lenovo           10-C5-95-13-90-0D  192.168.10.13   WINS (unicast to OFFICE-DC)  workstation
//   HR-OFFICE       Hewlett Packard  3C-52-82-14-A0-0E  192.168.10.14   WINS (unicast to OFFICE-DC)  workstation; POP3 login carol
//   SALES-01        Intel            00-1B-21-15-B0-0F  192.168.10.15   WINS (unicast to OFFICE-DC)  workstation; SMTP AUTH LOGIN dave
//   SALES-02        Intel            00-21-6A-16-C0-10  192.168.10.16   WINS (unicast to OFFICE-DC)  workstation; failed FTP login bob
//   SALES-03        Dell             00-C0-4F-17-D0-11  192.168.10.17   WINS (unicast to OFFICE-DC)  workstation
//   MARKETING       Lenovo           10-C5-95-18-E0-12  192.168.10.18   WINS (unicast to OFFICE-DC)  workstation
//   CEO-LAPTOP      Lenovo           10-C5-95-19-F0-13  192.168.10.19   WINS (unicast to OFFICE-DC)  laptop; DHCP lease renewal
//   DEVELOPER-1     Intel            00-0E-0C-20-01-14  192.168.10.20   WINS (unicast to OFFICE-DC)  workstation; NNTP reader
//   DEVELOPER-2     Realtek          00-E0-4C-21-02-15  192.168.10.21   WINS (unicast to OFFICE-DC)  workstation; large HTTP download
//   SUPPORT-DESK    Dell             00-15-C5-22-03-16  192.168.10.22   WINS (unicast to OFFICE-DC)  workstation
//   WAREHOUSE       Xircom           00-10-A4-23-04-17  192.168.10.23   broadcast (B-node)           workstation; NetBIOS by broadcast (no WINS), IPX client in SNAP
//   ADMIN-PC        Dell             00-21-70-24-05-18  192.168.10.24   WINS (unicast to OFFICE-DC)  admin station: SNMP manager, Telnet to GATEWAY, pings, NetBIOS node status queries, IPv6 ping
//   CONFERENCE-RM   Hewlett Packard  00-13-21-25-06-19  192.168.10.25   WINS (unicast to OFFICE-DC)  workstation
//   TRAINING-PC     Intel            00-D0-B7-26-07-1A  192.168.10.26   WINS (unicast to OFFICE-DC)  workstation
//   DESIGN-MAC      Apple            00-17-F2-30-08-1E  192.168.10.30   -                            Mac: AppleTalk (AARP, NBP, AEP), mDNS, IPv6
//   IMAC-STUDIO     Apple            A4-C3-61-31-09-1F  192.168.10.31   -                            Mac: AppleTalk, mDNS, IPv6
//   LAB-PC          Intel            00-A0-C9-77-0A-4D  192.168.10.77   WINS (unicast to OFFICE-DC)  workstation with static address 192.168.10.77 (first holder of the duplicate address)
//   VISITOR-LAPTOP  Compal           00-23-5A-77-0B-4D  192.168.10.77   broadcast (B-node)           visitor laptop; DHCP gives it 192.168.10.77 too (second claimant of the duplicate address)
//
// NetBIOS names
//   every host with NetBIOS registers NAME<00> (unique), OFFICE<00> (group) and OFFICE<1E> (group);
//   the Windows ones also NAME<20> (unique); OFFICE-DC also OFFICE<1B> (unique, domain master browser).
//   LASERJET-2F registers LASERJET-2F<00> and OFFICE<00> (group) only.
//   Names are written space-padded to 15 characters plus the suffix byte.
//   Workstations start within the first 3 minutes (the first quarter of shorter captures) and register
//   their names then; VISITOR-LAPTOP registers by broadcast when it joins at 35%.
//   Node status responses to ADMIN-PC: SALES-01 (45%), RECEPTION (80%), OFFICE-DC (85%), listing the
//   names above with flags 0x0400 (unique) / 0x8400 (group). Name queries for FILESERVER<20>,
//   MAILSERVER<20> (WINS answers) and LASERJET-2F<00> (the printer answers a broadcast query).
//   Refreshes (opcode 8) to WINS from FILESERVER, MAILSERVER, RECEPTION at 55%.
//   Browser host announcements (UDP 138 to 192.168.10.255, \MAILSLOT\BROWSE) from every Windows host;
//   OFFICE-DC also sends local master and workgroup announcements.
//
// Duplicate IPv4 address
//   192.168.10.77 is held from the start by LAB-PC (00-A0-C9-77-0A-4D).
//   At about 35% of the capture VISITOR-LAPTOP (00-23-5A-77-0B-4D) gets it from DHCP (OFFICE-DC),
//   announces it with a gratuitous ARP and uses it; afterwards both stations ARP and send from it,
//   and both answer ARP requests for it.
//
// Clear-text logins (each exactly once)
//   FTP   ACCOUNTING-PC -> FILESERVER:21   USER alice PASS Wonder1and -> 230 (success), at about 20%
//   FTP   SALES-02 -> FILESERVER:21        USER bob PASS letmein -> 530 Login incorrect. (failure), at about 50%
//   POP3  HR-OFFICE -> MAILSERVER:110      USER carol PASS Carol2026 -> +OK, at about 30%
//   SMTP  SALES-01 -> MAILSERVER:25        AUTH LOGIN user dave (base64 ZGF2ZQ==) -> 235, at about 40%
//   Telnet ADMIN-PC -> GATEWAY:23          Username: netops Password: R0uterpw (typed one character per frame), at about 70%
//   SNMP  ADMIN-PC -> GATEWAY:161          community "public" -> response (alarm user "community: 6 characters"), at about 2% (then every minute: one alarm an hour)
//   SNMP  ADMIN-PC -> CORE-SWITCH:161      community "public" -> response (alarm user "community: 6 characters"), at about 2% (then every minute: one alarm an hour)
//   SNMP  ADMIN-PC -> LASERJET-2F:161      community "public" -> response (alarm user "community: 6 characters"), at about 2% (then every minute: one alarm an hour)
//   SNMP  the printer sends a v2c trap (not an authentication failure)
//
// Internet hosts (reached through GATEWAY, so their frames carry the GATEWAY MAC)
//   www.example.com      198.51.100.10   HTTP and HTTPS
//   shop.example.com     198.51.100.20   HTTPS
//   cdn.example.net      203.0.113.5     HTTP and HTTPS
//   news.example.net     203.0.113.119   NNTP
//   time.example.org     192.0.2.123     NTP (for OFFICE-DC and the Macs)
//   ns1.example.net      192.0.2.53      upstream DNS of OFFICE-DC
//   updates.example.com  198.51.100.80   HTTP download (DEVELOPER-2)
//
// Other traffic
//   ARP, DNS (UDP 53 to OFFICE-DC), HTTP, HTTPS (TLS 1.3), NNTP (DEVELOPER-1 -> news.example.net),
//   NTP, LDAP (TCP 389 to OFFICE-DC), SNMP (UDP 161/162), DHCP (255.255.255.255), ICMP echo,
//   RIPv2 to 224.0.0.9, IGMP to 224.0.0.1, mDNS to 224.0.0.251, LLMNR to 224.0.0.252,
//   SSDP to 239.255.255.250, IPv6 (ICMPv6 router/neighbour solicitation, echo; mDNS and LLMNR over UDP),
//   IPX from NW-SERVER: raw 802.3 on network 0000A001, SNAP (0x8137) on network 0000A002,
//   internal network 1A2B3C4D; SAP name NW-SERVER; WAREHOUSE asks Get Nearest Server in SNAP,
//   spanning tree configuration BPDUs (LLC 42/42) to 01-80-C2-00-00-00 every 2 s,
//   AppleTalk phase 2 (SNAP 08-00-07 0x809B) on network 65280: DESIGN-MAC node 21, IMAC-STUDIO node 42,
//   LASERJET-2F node 128 (NBP name "LaserJet 2F:LaserWriter@*"); AARP (SNAP 00-00-00 0x80F3).
//
// Token Ring capture (--token-ring)
//   start 2026-03-02 09:00:00 UTC, length 2 minutes, link type IEEE 802.5 (6), 4 Mbit/s
//   subnet 10.5.1.0/24 over rings 001 and 002 joined by source-route bridge 1;
//   broadcast C0-00-FF-FF-FF-FF; functional addresses C0-00-00-00-00-02 (ring parameter server),
//   -08 (ring error monitor), -10 (configuration report server), -80 (NetBIOS)
//   Stations (name, vendor, MAC as on the wire, IPv4, ring, role)
//   TR-SERVER  IBM    10-00-5A-4C-21-01  10.5.1.10   1  active monitor; DNS and web server; NetBIOS name TR-SERVER
//   TR-PC-01   IBM    00-04-AC-3B-22-02  10.5.1.21   1  workstation; web download, Telnet to AS400 (source-routed)
//   TR-PC-02   Madge  00-00-C1-5D-23-03  10.5.1.22   1  workstation; pings, NetBIOS queries (UDP and LLC), soft error reports
//   TR-PC-03   IBM    08-00-5A-6E-24-04  10.5.1.23   1  joins the ring at half time (duplicate address test, request initialization)
//   TR-ROUTER  3COM   00-60-8C-7F-25-05  10.5.1.1    1  router to 192.0.2.0/24
//   AS400      IBM    10-00-5A-4C-26-06  10.5.1.50   2  host on ring 2 behind bridge 1, reached by source routing
//   MAC frames: active/standby monitor present every 7 s, report soft error, duplicate address test,
//   request initialization, report NAUN change. LLC frames: SNAP IP (ARP, ICMP, TCP with 4424-byte
//   segments, UDP DNS and NetBIOS), NetBIOS over LLC (F0/F0). Frames to AS400 are source-routed
//   (RIF 06 30 0011 0020, replies 06 B0 ...); ARP requests are all-routes explorers (RIF 82 70).
//   ICMP echo to 192.0.2.10 goes through TR-ROUTER.
//
// Large mode (--large N): exactly N frames of 60 bytes, 1 us apart, TCP/UDP/ARP between 1000 hosts
//   10.1.0.1 .. 10.1.3.232 (MACs 00-1B-21-00-xx-xx), same start time.
// FACTS-END
#include "network.h"
#include "scenarios.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* kUsage =
    "usage: netvane-demo-capture [--seed N] [--minutes M] [--token-ring] [--large FRAMES] [-v] -o FILE\n"
    "       netvane-demo-capture --transfer FRAMES [-v] -o FILE\n"
    "       netvane-demo-capture --describe [--minutes M]\n"
    "\n"
    "Writes a pcapng capture of a made-up network. The same seed always gives the same file.\n"
    "  -o, --output FILE  file to write (required unless --describe)\n"
    "  --seed N           random seed (default 1); changes timing and payload, never the hosts\n"
    "  --minutes M        length of the office capture, 1..1440 minutes (default 12)\n"
    "  --token-ring       write the two-minute Token Ring capture instead (link type 6)\n"
    "  --large FRAMES     write exactly FRAMES 60-byte frames 1 us apart, for benchmarks\n"
    "  --transfer FRAMES  write one TCP transfer of FRAMES 1514-byte frames at gigabit pace\n"
    "                     (classic pcap; 3000000 frames carry 4542000000 octets)\n"
    "  --describe         print the hosts, addresses, names and logins the captures contain\n"
    "  -v, --verbose      print the frame count and file size when done\n";

bool parseNumber(const char* s, unsigned long long max, unsigned long long& out)
{
    if (!s || !*s || *s == '-' || *s == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno || *end || v > max)
        return false;
    out = v;
    return true;
}

int usageError(const char* what, const char* arg)
{
    std::fprintf(stderr, "netvane-demo-capture: %s%s%s\n\n%s", what, arg ? ": " : "", arg ? arg : "", kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long long seed = 1, minutes = 12, large = 0, transfer = 0;
    bool tokenRing = false, describe = false, verbose = false, haveLarge = false, haveTransfer = false;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--seed") {
            if (!parseNumber(next, ~0ull, seed))
                return usageError("--seed needs a non-negative integer", next);
            ++i;
        } else if (a == "--minutes") {
            if (!parseNumber(next, 1440, minutes) || minutes < 1)
                return usageError("--minutes needs a number from 1 to 1440", next);
            ++i;
        } else if (a == "--large") {
            if (!parseNumber(next, 1000000000000ull, large) || large < 1)
                return usageError("--large needs a frame count of at least 1", next);
            haveLarge = true;
            ++i;
        } else if (a == "--transfer") {
            if (!parseNumber(next, 1000000000000ull, transfer) || transfer < 1)
                return usageError("--transfer needs a frame count of at least 1", next);
            haveTransfer = true;
            ++i;
        } else if (a == "--token-ring") {
            tokenRing = true;
        } else if (a == "--describe") {
            describe = true;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (a == "-o" || a == "--output") {
            if (!next || !*next)
                return usageError("-o needs a file name", nullptr);
            out = next;
            ++i;
        } else {
            return usageError("unknown argument", argv[i]);
        }
    }
    if (describe) {
        std::fputs(demo::describe(int(minutes)).c_str(), stdout);
        if (out.empty())
            return 0;
    }
    if (out.empty())
        return usageError("no output file given (-o FILE)", nullptr);
    if (tokenRing && haveLarge)
        return usageError("--token-ring and --large cannot be combined", nullptr);
    if (haveTransfer && (tokenRing || haveLarge))
        return usageError("--transfer cannot be combined with --token-ring or --large", nullptr);

    demo::WriteResult r;
    bool ok = haveTransfer ? demo::writeTransfer(out, transfer, r)
              : haveLarge  ? demo::writeLarge(out, seed, large, r)
              : tokenRing ? demo::writeTokenRing(out, seed, r)
                          : demo::writeOffice(out, seed, int(minutes), r);
    if (!ok) {
        std::fprintf(stderr, "netvane-demo-capture: cannot write %s: %s\n", out.c_str(), r.error.c_str());
        std::remove(out.c_str());
        return 1;
    }
    if (verbose)
        std::fprintf(stderr, "%s: %llu frames, %llu bytes\n", out.c_str(), (unsigned long long)r.frames,
                     (unsigned long long)r.fileBytes);
    return 0;
}
