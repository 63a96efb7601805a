// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed facts of the generated office network. The seed changes timing,
// ports, sequence numbers and payload; it never changes anything listed here.
#pragma once

#include "packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

enum class Os { Windows, Mac, Printer, Router, Switch, NetWare };

struct Host {
    const char* name;   // host name; also the NetBIOS name where netbios is set
    const char* vendor; // organisation of the MAC prefix in the IEEE registry
    Mac mac;
    Ip4 ip;
    Os os;
    const char* role;
    bool netbios = false;  // registers NAME<00>, OFFICE<00> group, OFFICE<1E> group
    bool nbServer = false; // also registers NAME<20>
    bool wins = false;     // registers with the WINS server (unicast) instead of broadcasting
    bool user = false;     // someone works at it: web, DNS, NTP traffic
};

struct InternetHost {
    const char* dnsName;
    Ip4 ip;
    const char* role;
};

constexpr const char* kWorkgroup = "OFFICE";
constexpr const char* kDomain = "office.example";
constexpr Ip4 kSubnet = ip4(192, 168, 10, 0);
constexpr Ip4 kSubnetBroadcast = ip4(192, 168, 10, 255);
constexpr Ip4 kDuplicateIp = ip4(192, 168, 10, 77);

// Index constants into hosts()
enum HostId {
    GATEWAY, OFFICE_DC, FILESERVER, MAILSERVER, LASERJET, NW_SERVER, CORE_SWITCH,
    RECEPTION, ACCOUNTING_PC, PAYROLL, HR_OFFICE, SALES_01, SALES_02, SALES_03,
    MARKETING, CEO_LAPTOP, DEVELOPER_1, DEVELOPER_2, SUPPORT_DESK, WAREHOUSE,
    ADMIN_PC, CONFERENCE_RM, TRAINING_PC, DESIGN_MAC, IMAC_STUDIO, LAB_PC, VISITOR_LAPTOP,
    HOST_COUNT
};

enum InternetId { WWW, SHOP, CDN, NEWS, TIME, UPSTREAM_DNS, UPDATES, INTERNET_COUNT };

const std::vector<Host>& hosts();
const std::vector<InternetHost>& internetHosts();

// Clear-text logins carried by the default capture (each happens exactly once)
struct Credentials {
    const char* ftpUser = "alice";
    const char* ftpPass = "Wonder1and";
    const char* ftpBadUser = "bob";
    const char* ftpBadPass = "letmein";
    const char* pop3User = "carol";
    const char* pop3Pass = "Carol2026";
    const char* smtpUser = "dave";
    const char* smtpPass = "Dav3smtp";
    const char* telnetUser = "netops";
    const char* telnetPass = "R0uterpw";
};
inline const Credentials kCreds{};

// The text printed by --describe
std::string describe(int minutes);

} // namespace demo
