// SPDX-License-Identifier: GPL-3.0-or-later
#include "network.h"

#include "scenarios.h"

#include <cstdarg>
#include <cstdio>

namespace demo {

namespace {

Host H(const char* name, const char* vendor, Mac m, unsigned lastOctet, Os os, const char* role,
       bool netbios, bool wins, bool user)
{
    Host h{};
    h.name = name;
    h.vendor = vendor;
    h.mac = m;
    h.ip = ip4(192, 168, 10, lastOctet);
    h.os = os;
    h.role = role;
    h.netbios = netbios;
    h.nbServer = netbios && os == Os::Windows;
    h.wins = wins;
    h.user = user;
    return h;
}

} // namespace

const std::vector<Host>& hosts()
{
    // Order matches HostId. Every MAC prefix is a registered IEEE OUI of the
    // vendor named beside it.
    static const std::vector<Host> list = {
        H("GATEWAY", "Cisco Systems", mac(0x00000C, 0x3A4101), 1, Os::Router,
          "router to the internet; Telnet, SNMP agent, RIPv2, IGMP querier", false, false, false),
        H("OFFICE-DC", "Dell", mac(0x001422, 0x5B1002), 2, Os::Windows,
          "domain controller: DNS, DHCP, WINS, LDAP, NTP, master browser", true, true, false),
        H("FILESERVER", "Hewlett Packard", mac(0x00215A, 0x6C2003), 3, Os::Windows,
          "FTP server, intranet web server", true, true, false),
        H("MAILSERVER", "Hewlett Packard", mac(0x001E0B, 0x7D3004), 4, Os::Windows, "SMTP and POP3 server",
          true, true, false),
        H("LASERJET-2F", "Hewlett Packard", mac(0x001560, 0xA15005), 5, Os::Printer,
          "printer: SNMP agent and traps, SSDP, mDNS, AppleTalk NBP", true, false, false),
        H("NW-SERVER", "IBM", mac(0x0004AC, 0x126006), 6, Os::NetWare,
          "NetWare server: IPX SAP and RIP in raw 802.3 and in SNAP", false, false, false),
        H("CORE-SWITCH", "3COM", mac(0x000476, 0xA0FA00), 250, Os::Switch,
          "switch: spanning tree BPDUs from port MAC 00-04-76-A0-FA-01, SNMP agent", false, false, false),
        H("RECEPTION", "Dell", mac(0x0019B9, 0x11700B), 11, Os::Windows, "workstation", true, true, true),
        H("ACCOUNTING-PC", "Dell", mac(0x000D56, 0x12800C), 12, Os::Windows, "workstation; FTP login alice",
          true, true, true),
        H("PAYROLL", "Lenovo", mac(0x10C595, 0x13900D), 13, Os::Windows, "workstation", true, true, true),
        H("HR-OFFICE", "Hewlett Packard", mac(0x3C5282, 0x14A00E), 14, Os::Windows,
          "workstation; POP3 login carol", true, true, true),
        H("SALES-01", "Intel", mac(0x001B21, 0x15B00F), 15, Os::Windows, "workstation; SMTP AUTH LOGIN dave",
          true, true, true),
        H("SALES-02", "Intel", mac(0x00216A, 0x16C010), 16, Os::Windows,
          "workstation; failed FTP login bob", true, true, true),
        H("SALES-03", "Dell", mac(0x00C04F, 0x17D011), 17, Os::Windows, "workstation", true, true, true),
        H("MARKETING", "Lenovo", mac(0x10C595, 0x18E012), 18, Os::Windows, "workstation", true, true, true),
        H("CEO-LAPTOP", "Lenovo", mac(0x10C595, 0x19F013), 19, Os::Windows, "laptop; DHCP lease renewal",
          true, true, true),
        H("DEVELOPER-1", "Intel", mac(0x000E0C, 0x200114), 20, Os::Windows, "workstation; NNTP reader", true,
          true, true),
        H("DEVELOPER-2", "Realtek", mac(0x00E04C, 0x210215), 21, Os::Windows,
          "workstation; large HTTP download", true, true, true),
        H("SUPPORT-DESK", "Dell", mac(0x0015C5, 0x220316), 22, Os::Windows, "workstation", true, true, true),
        H("WAREHOUSE", "Xircom", mac(0x0010A4, 0x230417), 23, Os::Windows,
          "workstation; NetBIOS by broadcast (no WINS), IPX client in SNAP", true, false, true),
        H("ADMIN-PC", "Dell", mac(0x002170, 0x240518), 24, Os::Windows,
          "admin station: SNMP manager, Telnet to GATEWAY, pings, NetBIOS node status queries, IPv6 ping",
          true, true, true),
        H("CONFERENCE-RM", "Hewlett Packard", mac(0x001321, 0x250619), 25, Os::Windows, "workstation", true,
          true, true),
        H("TRAINING-PC", "Intel", mac(0x00D0B7, 0x26071A), 26, Os::Windows, "workstation", true, true, true),
        H("DESIGN-MAC", "Apple", mac(0x0017F2, 0x30081E), 30, Os::Mac,
          "Mac: AppleTalk (AARP, NBP, AEP), mDNS, IPv6", false, false, true),
        H("IMAC-STUDIO", "Apple", mac(0xA4C361, 0x31091F), 31, Os::Mac, "Mac: AppleTalk, mDNS, IPv6", false,
          false, true),
        H("LAB-PC", "Intel", mac(0x00A0C9, 0x770A4D), 77, Os::Windows,
          "workstation with static address 192.168.10.77 (first holder of the duplicate address)", true, true,
          true),
        H("VISITOR-LAPTOP", "Compal", mac(0x00235A, 0x770B4D), 77, Os::Windows,
          "visitor laptop; DHCP gives it 192.168.10.77 too (second claimant of the duplicate address)", true,
          false, true),
    };
    return list;
}

const std::vector<InternetHost>& internetHosts()
{
    static const std::vector<InternetHost> list = {
        {"www.example.com", ip4(198, 51, 100, 10), "HTTP and HTTPS"},
        {"shop.example.com", ip4(198, 51, 100, 20), "HTTPS"},
        {"cdn.example.net", ip4(203, 0, 113, 5), "HTTP and HTTPS"},
        {"news.example.net", ip4(203, 0, 113, 119), "NNTP"},
        {"time.example.org", ip4(192, 0, 2, 123), "NTP (for OFFICE-DC and the Macs)"},
        {"ns1.example.net", ip4(192, 0, 2, 53), "upstream DNS of OFFICE-DC"},
        {"updates.example.com", ip4(198, 51, 100, 80), "HTTP download (DEVELOPER-2)"},
    };
    return list;
}

static const char* nbFlagsText(const Host& h)
{
    if (!h.netbios)
        return "-";
    if (h.ip == ip4(192, 168, 10, 2))
        return "WINS server itself";
    return h.wins ? "WINS (unicast to OFFICE-DC)" : "broadcast (B-node)";
}

// printf onto the end of a string; the attribute lets the compiler check every format.
__attribute__((format(printf, 2, 3))) static void appendf(std::string& s, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n > 0) {
        const size_t at = s.size();
        s.resize(at + size_t(n) + 1);
        std::vsnprintf(s.data() + at, size_t(n) + 1, fmt, again);
        s.resize(at + size_t(n));
    }
    va_end(again);
}

std::string describe(int minutes)
{
    std::string s;
    appendf(s, "Office LAN capture (default mode)\n");
    appendf(s, "  start 2026-03-02 09:00:00 UTC, length %d minutes, link type Ethernet (1), "
        "microsecond time stamps\n",
        minutes);
    appendf(s, "  subnet 192.168.10.0/24, broadcast 192.168.10.255, gateway 192.168.10.1 (GATEWAY)\n");
    appendf(s, "  NetBIOS workgroup/domain %s, DNS domain %s\n\n", kWorkgroup, kDomain);
    appendf(s, "Hosts (name, vendor, MAC, IPv4, NetBIOS registration, role)\n");
    for (const Host& h : hosts())
        appendf(s, "  %-15s %-16s %s  %-15s %-28s %s\n", h.name, h.vendor, macText(h.mac).c_str(), ipText(h.ip).c_str(),
            nbFlagsText(h), h.role);
    appendf(s, "\nNetBIOS names\n");
    appendf(s, "  every host with NetBIOS registers NAME<00> (unique), OFFICE<00> (group) and OFFICE<1E> (group);\n"
        "  the Windows ones also NAME<20> (unique); OFFICE-DC also OFFICE<1B> (unique, domain master browser).\n"
        "  LASERJET-2F registers LASERJET-2F<00> and OFFICE<00> (group) only.\n"
        "  Names are written space-padded to 15 characters plus the suffix byte.\n"
        "  Workstations start within the first 3 minutes (the first quarter of shorter captures) and register\n"
        "  their names then; VISITOR-LAPTOP registers by broadcast when it joins at 35%%.\n"
        "  Node status responses to ADMIN-PC: SALES-01 (45%%), RECEPTION (80%%), OFFICE-DC (85%%), listing the\n"
        "  names above with flags 0x0400 (unique) / 0x8400 (group). Name queries for FILESERVER<20>,\n"
        "  MAILSERVER<20> (WINS answers) and LASERJET-2F<00> (the printer answers a broadcast query).\n"
        "  Refreshes (opcode 8) to WINS from FILESERVER, MAILSERVER, RECEPTION at 55%%.\n"
        "  Browser host announcements (UDP 138 to 192.168.10.255, \\MAILSLOT\\BROWSE) from every Windows host;\n"
        "  OFFICE-DC also sends local master and workgroup announcements.\n");
    appendf(s, "\nDuplicate IPv4 address\n");
    appendf(s, "  192.168.10.77 is held from the start by LAB-PC (00-A0-C9-77-0A-4D).\n"
        "  At about 35%% of the capture VISITOR-LAPTOP (00-23-5A-77-0B-4D) gets it from DHCP (OFFICE-DC),\n"
        "  announces it with a gratuitous ARP and uses it; afterwards both stations ARP and send from it,\n"
        "  and both answer ARP requests for it.\n");
    appendf(s, "\nClear-text logins (each exactly once)\n");
    appendf(s, "  FTP   ACCOUNTING-PC -> FILESERVER:21   USER %s PASS %s -> 230 (success), at about 20%%\n",
        kCreds.ftpUser, kCreds.ftpPass);
    appendf(s, "  FTP   SALES-02 -> FILESERVER:21        USER %s PASS %s -> 530 Login incorrect. (failure), at about 50%%\n",
        kCreds.ftpBadUser, kCreds.ftpBadPass);
    appendf(s, "  POP3  HR-OFFICE -> MAILSERVER:110      USER %s PASS %s -> +OK, at about 30%%\n", kCreds.pop3User,
        kCreds.pop3Pass);
    appendf(s, "  SMTP  SALES-01 -> MAILSERVER:25        AUTH LOGIN user %s (base64 %s) -> 235, at about 40%%\n",
        kCreds.smtpUser, base64(kCreds.smtpUser).c_str());
    appendf(s, "  Telnet ADMIN-PC -> GATEWAY:23          Username: %s Password: %s (typed one character per frame), at about 70%%\n",
        kCreds.telnetUser, kCreds.telnetPass);
    // SNMP v2c sends its community in every request; the alarm names its length only.
    for (const char* agent : {"GATEWAY:161    ", "CORE-SWITCH:161", "LASERJET-2F:161"})
        appendf(s, "  SNMP  ADMIN-PC -> %s      community \"public\" -> response (alarm user \"community: 6 characters\"),"
                   " at about 2%% (then every minute: one alarm an hour)\n", agent);
    appendf(s, "  SNMP  the printer sends a v2c trap (not an authentication failure)\n");
    appendf(s, "\nInternet hosts (reached through GATEWAY, so their frames carry the GATEWAY MAC)\n");
    for (const InternetHost& i : internetHosts())
        appendf(s, "  %-20s %-15s %s\n", i.dnsName, ipText(i.ip).c_str(), i.role);
    appendf(s, "\nOther traffic\n"
        "  ARP, DNS (UDP 53 to OFFICE-DC), HTTP, HTTPS (TLS 1.3), NNTP (DEVELOPER-1 -> news.example.net),\n"
        "  NTP, LDAP (TCP 389 to OFFICE-DC), SNMP (UDP 161/162), DHCP (255.255.255.255), ICMP echo,\n"
        "  RIPv2 to 224.0.0.9, IGMP to 224.0.0.1, mDNS to 224.0.0.251, LLMNR to 224.0.0.252,\n"
        "  SSDP to 239.255.255.250, IPv6 (ICMPv6 router/neighbour solicitation, echo; mDNS and LLMNR over UDP),\n"
        "  IPX from NW-SERVER: raw 802.3 on network 0000A001, SNAP (0x8137) on network 0000A002,\n"
        "  internal network 1A2B3C4D; SAP name NW-SERVER; WAREHOUSE asks Get Nearest Server in SNAP,\n"
        "  spanning tree configuration BPDUs (LLC 42/42) to 01-80-C2-00-00-00 every 2 s,\n"
        "  AppleTalk phase 2 (SNAP 08-00-07 0x809B) on network 65280: DESIGN-MAC node 21, IMAC-STUDIO node 42,\n"
        "  LASERJET-2F node 128 (NBP name \"LaserJet 2F:LaserWriter@*\"); AARP (SNAP 00-00-00 0x80F3).\n");
    s += "\n";
    s += describeTokenRing();
    s += "\nLarge mode (--large N): exactly N frames of 60 bytes, 1 us apart, TCP/UDP/ARP between 1000 hosts\n"
         "  10.1.0.1 .. 10.1.3.232 (MACs 00-1B-21-00-xx-xx), same start time.\n";
    return s;
}

} // namespace demo
