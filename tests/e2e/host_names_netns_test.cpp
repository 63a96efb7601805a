// SPDX-License-Identifier: GPL-3.0-or-later
// Host names from real programs, end to end: a bridge in a server
// namespace joins two client namespaces. dnsmasq serves DHCP and DNS on the
// bridge; busybox's udhcpc asks for a lease with its host name from one
// client; python3-zeroconf announces a printer from the other, which also
// asks dnsmasq for a name through a CNAME with dig. netvane-report
// captures on the bridge and lists the address book: each name with its
// MAC, its address (dnsmasq's lease file and dig's answer say which) and
// where it came from.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netns_util.h"

namespace {

namespace fs = std::filesystem;
using nv::netns::Sh;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDnsmasq = "/usr/sbin/dnsmasq";
const std::string kBusybox = "/usr/bin/busybox";
const std::string kDig = "/usr/bin/dig";
const std::string kPython = "/usr/bin/python3";
const std::string kDhclient = "/sbin/dhclient";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

// The rows of a names table (header left out), and a check that one is
// there that lists them all when it fails.
struct NamesTable {
  std::vector<std::vector<std::string>> rows;
  explicit NamesTable(const std::vector<std::vector<std::string>>& all)
      : rows(all.empty() ? all.begin() : all.begin() + 1, all.end()) {}
  ::testing::AssertionResult Has(const std::vector<std::string>& row) const {
    for (const auto& r : rows)
      if (r == row) return ::testing::AssertionSuccess();
    std::string listing;
    for (const auto& r : rows) {
      for (const auto& c : r) listing += c + " | ";
      listing += "\n";
    }
    return ::testing::AssertionFailure() << "not in the names table:\n" << listing;
  }
};

class HostNamesNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    for (const std::string& p : {kReport, kDnsmasq, kBusybox, kDig, kPython})
      if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
    if (!Sh(kPython + " -c 'import zeroconf'")) GTEST_SKIP() << "python3-zeroconf is not installed";
    const std::string id = std::to_string(getpid());
    srv_ = "nam-s-" + id;
    c1_ = "nam-c1-" + id;
    c2_ = "nam-c2-" + id;
    dir_ = fs::temp_directory_path() / ("nam-names-" + id);
    fs::create_directories(dir_ / "home");
    for (const std::string& ns : {srv_, c1_, c2_}) {
      if (!Sh("ip netns add " + ns)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
      made_.push_back(ns);
      if (!ipv6_) nv::netns::NoIpv6(ns);
    }
    const std::string s = "ip netns exec " + srv_ + " ";
    const std::string a = "ip netns exec " + c1_ + " ";
    const std::string b = "ip netns exec " + c2_ + " ";
    bool ok = Sh(s + "ip link add nambr type bridge forward_delay 0 stp_state 0") &&
              Sh(s + "ip addr add 10.78.0.1/24 dev nambr") && Sh(s + "ip link set nambr up") &&
              Sh("ip link add nams1 netns " + srv_ + " type veth peer name namc1 netns " + c1_) &&
              Sh("ip link add nams2 netns " + srv_ + " type veth peer name namc2 netns " + c2_) &&
              Sh(s + "ip link set nams1 master nambr up") && Sh(s + "ip link set nams2 master nambr up") &&
              Sh(a + "ip link set namc1 address 02:00:00:78:00:11") && Sh(a + "ip link set namc1 up") &&
              Sh(a + "ip link set lo up") && Sh(b + "ip link set namc2 address 02:00:00:78:00:22") &&
              Sh(b + "ip addr add 10.78.0.3/24 dev namc2") && Sh(b + "ip link set namc2 up") &&
              Sh(b + "ip link set lo up") && Sh(b + "ip route add 224.0.0.0/4 dev namc2");
    if (!ok) GTEST_SKIP() << "cannot set up the bridge and its links";
  }

  void TearDown() override {
    // dhclient stays in the background to renew its lease: it goes by the
    // pid its own file names.
    if (!dir_.empty()) {
      std::ifstream pidf(dir_ / "dhclient6.pid");
      long pid = 0;
      if (pidf >> pid && pid > 1) {
        kill(static_cast<pid_t>(pid), SIGTERM);
        for (int i = 0; i < 100 && kill(static_cast<pid_t>(pid), 0) == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (dnsmasq_ > 0) {
      kill(dnsmasq_, SIGTERM);
      waitpid(dnsmasq_, nullptr, 0);
    }
    for (const std::string& ns : made_) Sh("ip netns del " + ns);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  void StartDnsmasq(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"ip", "netns", "exec", srv_, kDnsmasq, "--keep-in-foreground",
                                      "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
                                      "--interface=nambr", "--except-interface=lo", "--port=53",
                                      "--dhcp-range=10.78.0.100,10.78.0.150,12h", "--dhcp-authoritative",
                                      "--dhcp-leasefile=" + (dir_ / "leases").string(),
                                      "--pid-file=" + (dir_ / "dnsmasq.pid").string(), "--user=root",
                                      "--host-record=media.nam.test,10.78.0.50", "--cname=www.nam.test,media.nam.test"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      execv("/usr/sbin/ip", argv.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    dnsmasq_ = pid;
    // Ready once it answers on the bridge's address.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Sh("ip netns exec " + c2_ + " " + kDig + " @10.78.0.1 media.nam.test +short +tries=1 +time=1 | grep -q 10.78.0.50"))
        return;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        dnsmasq_ = 0;
        FAIL() << "dnsmasq ended at start";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "dnsmasq did not answer";
  }

  bool ipv6_ = false;  // the IPv6 test keeps IPv6 on in its namespaces
  std::string srv_, c1_, c2_;
  fs::path dir_;
  std::vector<std::string> made_;
  pid_t dnsmasq_ = 0;
};

TEST_F(HostNamesNetns, DhcpMdnsAndDnsNamesReachTheAddressBookWithTheirSources) {
  StartDnsmasq();
  if (HasFatalFailure()) return;

  const fs::path out = dir_ / "names.tsv";
  auto report = std::async(std::launch::async, [&] {
    std::string cmd = "ip netns exec " + srv_ + " " + kReport + " --interface nambr --seconds 20 --table names --home " +
                      (dir_ / "home").string() + " --output " + out.string() + " 2>" + (dir_ / "err.txt").string();
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  });
  ASSERT_TRUE(nv::netns::WaitForText(dir_ / "err.txt", nv::netns::kCapturing)) << ReadFile(dir_ / "err.txt");

  // A name looked up through a CNAME.
  std::string dig_answer;
  {
    std::string cmd = "ip netns exec " + c2_ + " " + kDig + " @10.78.0.1 www.nam.test +short +tries=2 +time=2 > " +
                      (dir_ / "dig.txt").string();
    EXPECT_EQ(0, std::system(cmd.c_str()));
    std::istringstream in(ReadFile(dir_ / "dig.txt"));
    std::string line;
    while (std::getline(in, line)) dig_answer = line;  // the chain's last line is the address
  }
  EXPECT_EQ("10.78.0.50", dig_answer);

  // The DHCP client: its script puts the lease on the link, as a real one does.
  const fs::path script = dir_ / "udhcpc.sh";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\ncase \"$1\" in bound|renew) ip addr add \"$ip/${mask:-24}\" dev \"$interface\" ;; esac\nexit 0\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_TRUE(Sh("ip netns exec " + c1_ + " " + kBusybox + " udhcpc -i namc1 -x hostname:tabletnam -q -n -t 5 -T 1 -s " +
                 script.string()))
      << "udhcpc got no lease";

  // The mDNS responder announces a printer at its own address, then leaves.
  const fs::path responder = dir_ / "responder.py";
  {
    std::ofstream f(responder);
    f << "import socket, time\n"
         "from zeroconf import Zeroconf, ServiceInfo, IPVersion\n"
         "zc = Zeroconf(interfaces=['10.78.0.3'], ip_version=IPVersion.V4Only)\n"
         "info = ServiceInfo('_ipp._tcp.local.', 'Nam Printer._ipp._tcp.local.', port=631,\n"
         "                   addresses=[socket.inet_aton('10.78.0.3')], server='printernam.local.')\n"
         "zc.register_service(info)\n"
         "time.sleep(2)\n"
         "zc.unregister_service(info)\n"
         "zc.close()\n";
  }
  EXPECT_TRUE(Sh("ip netns exec " + c2_ + " " + kPython + " " + responder.string())) << "the mDNS responder failed";

  ASSERT_EQ(0, report.get()) << ReadFile(dir_ / "err.txt");

  // dnsmasq's lease: expiry, MAC, IP address, host name, client id.
  std::istringstream lease(ReadFile(dir_ / "leases"));
  std::string expiry, lease_mac, lease_ip, lease_name;
  lease >> expiry >> lease_mac >> lease_ip >> lease_name;
  ASSERT_EQ("02:00:00:78:00:11", lease_mac);
  ASSERT_EQ("tabletnam", lease_name);

  auto rows = Rows(ReadFile(out));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ((std::vector<std::string>{"MAC Address", "IP Address", "Host Name", "Source"}), rows[0]);
  const NamesTable table(rows);
  EXPECT_TRUE(table.Has({"020000780011", lease_ip, lease_name, "DHCP"}));
  EXPECT_TRUE(table.Has({"020000780022", "10.78.0.3", "printernam", "mDNS"}));
  EXPECT_TRUE(table.Has({"", dig_answer, "www.nam.test", "DNS"}));
}

// LLMNR from a real responder: llmnrd answers for its host name in one
// client namespace; the server's side asks with llmnr-query. The answer's
// owner is its sender, so the name reaches the book with its MAC and address.
TEST_F(HostNamesNetns, LlmnrAnswerOfARealResponderReachesTheAddressBook) {
  const std::string llmnrd = "/usr/sbin/llmnrd", query = "/usr/bin/llmnr-query";
  for (const std::string& p : {llmnrd, query})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed (package llmnrd)";
  pid_t responder = fork();
  if (responder == 0) {
    execl("/usr/sbin/ip", "ip", "netns", "exec", c2_.c_str(), llmnrd.c_str(), "-H", "llmnrnam", "-i", "namc2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(responder, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } reap{responder};
  // Ready once its UDP socket on port 5355 (14EB) shows in the namespace.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadFile("/proc/" + std::to_string(responder) + "/net/udp").find(":14EB ") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "llmnrd did not start listening";
    ASSERT_NE(waitpid(responder, nullptr, WNOHANG), responder) << "llmnrd ended at start";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const fs::path out = dir_ / "names.tsv";
  auto report = std::async(std::launch::async, [&] {
    std::string cmd = "ip netns exec " + srv_ + " " + kReport + " --interface nambr --seconds 8 --table names --home " +
                      (dir_ / "home").string() + " --output " + out.string() + " 2>" + (dir_ / "err.txt").string();
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  });
  ASSERT_TRUE(nv::netns::WaitForText(dir_ / "err.txt", nv::netns::kCapturing)) << ReadFile(dir_ / "err.txt");
  const fs::path answer = dir_ / "llmnr.txt";
  std::system(("ip netns exec " + srv_ + " " + query + " -I nambr -T A -c 2 llmnrnam > " + answer.string() + " 2>&1")
                  .c_str());
  EXPECT_NE(ReadFile(answer).find("10.78.0.3"), std::string::npos) << "llmnrd did not answer: " << ReadFile(answer);
  ASSERT_EQ(0, report.get()) << ReadFile(dir_ / "err.txt");

  EXPECT_TRUE(NamesTable(Rows(ReadFile(out))).Has({"020000780022", "10.78.0.3", "llmnrnam", "LLMNR"}));
}

// The same over IPv6: the printer announces its link-local address in an
// AAAA record (the owner is the frame's IPv6 sender), it asks dnsmasq over
// IPv6 for a name whose AAAA answer follows a CNAME, and the tablet asks
// dnsmasq for a DHCPv6 lease with its name.
class HostNamesNetns6 : public HostNamesNetns {
 protected:
  HostNamesNetns6() { ipv6_ = true; }

  // The link-local address of `dev` in `ns` once its duplicate-address
  // detection has ended (no longer "tentative"), or "".
  std::string LinkLocal(const std::string& ns, const std::string& dev) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const fs::path f = dir_ / ("ll-" + dev + ".txt");
    while (std::chrono::steady_clock::now() < deadline) {
      std::system(("ip netns exec " + ns + " ip -6 -o addr show dev " + dev + " scope link > " + f.string()).c_str());
      std::string text = ReadFile(f);
      size_t at = text.find("inet6 fe80::");
      if (at != std::string::npos && text.find("tentative") == std::string::npos) {
        std::string addr = text.substr(at + 6);
        return addr.substr(0, addr.find('/'));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
};

TEST_F(HostNamesNetns6, DhcpV6MdnsAaaaAndDnsAaaaNamesReachTheAddressBook) {
  const std::string s = "ip netns exec " + srv_ + " ";
  const std::string a = "ip netns exec " + c1_ + " ";
  const std::string b = "ip netns exec " + c2_ + " ";
  ASSERT_TRUE(Sh(s + "ip -6 addr add fd78::1/64 dev nambr nodad") && Sh(b + "ip -6 addr add fd78::3/64 dev namc2 nodad"))
      << "cannot give the links IPv6 addresses";
  const std::string printer_ll = LinkLocal(c2_, "namc2");
  ASSERT_FALSE(printer_ll.empty()) << "no link-local address on the printer's link";
  // The DHCPv6 client sends from its link-local address.
  const std::string tablet_ll = LinkLocal(c1_, "namc1");
  ASSERT_FALSE(tablet_ll.empty()) << "no link-local address on the tablet's link";
  StartDnsmasq({"--host-record=media6.nam.test,fd78::50", "--cname=www6.nam.test,media6.nam.test",
                "--dhcp-range=fd78::100,fd78::150,64,12h"});
  if (HasFatalFailure()) return;
  // dnsmasq answers on the bridge's IPv6 address too.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Sh(b + kDig + " @fd78::1 media6.nam.test AAAA +short +tries=1 +time=1 | grep -q fd78::50")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "dnsmasq does not answer over IPv6";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  const fs::path out = dir_ / "names.tsv";
  auto report = std::async(std::launch::async, [&] {
    std::string cmd = s + kReport + " --interface nambr --seconds 15 --table names --home " + (dir_ / "home").string() +
                      " --output " + out.string() + " 2>" + (dir_ / "err.txt").string();
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  });
  ASSERT_TRUE(nv::netns::WaitForText(dir_ / "err.txt", nv::netns::kCapturing)) << ReadFile(dir_ / "err.txt");

  std::string dig_answer;
  {
    std::string cmd = b + kDig + " @fd78::1 www6.nam.test AAAA +short +tries=2 +time=2 > " + (dir_ / "dig.txt").string();
    EXPECT_EQ(0, std::system(cmd.c_str()));
    std::istringstream in(ReadFile(dir_ / "dig.txt"));
    std::string line;
    while (std::getline(in, line)) dig_answer = line;
  }
  EXPECT_EQ("fd78::50", dig_answer);

  const fs::path responder = dir_ / "responder6.py";
  {
    std::ofstream f(responder);
    f << "import socket, time\n"
         "from zeroconf import Zeroconf, ServiceInfo, IPVersion\n"
         "zc = Zeroconf(interfaces=['"
      << printer_ll
      << "%namc2'], ip_version=IPVersion.V6Only)\n"
         "info = ServiceInfo('_ipp._tcp.local.', 'Nam Printer6._ipp._tcp.local.', port=631,\n"
         "                   addresses=[socket.inet_pton(socket.AF_INET6, '"
      << printer_ll
      << "')], server='printernam6.local.')\n"
         "zc.register_service(info)\n"
         "time.sleep(2)\n"
         "zc.unregister_service(info)\n"
         "zc.close()\n";
  }
  EXPECT_TRUE(Sh(b + kPython + " " + responder.string())) << "the mDNS responder failed";

  // ISC dhclient in DHCPv6 mode asks for a lease with its name in the
  // client FQDN option (39); dnsmasq's lease file shows what it was given.
  const bool dhclient = fs::exists(kDhclient);
  if (dhclient) {
    const fs::path conf = dir_ / "dhclient6.conf";
    {
      std::ofstream f(conf);
      f << "send fqdn.fqdn \"tablet6nam.\";\nsend fqdn.server-update off;\n";
    }
    EXPECT_TRUE(Sh(a + kDhclient + " -6 -1 -cf " + conf.string() + " -lf " + (dir_ / "dhclient6.leases").string() +
                   " -pf " + (dir_ / "dhclient6.pid").string() + " -sf /bin/true namc1"))
        << "dhclient got no DHCPv6 lease";
  }

  ASSERT_EQ(0, report.get()) << ReadFile(dir_ / "err.txt");
  auto rows = Rows(ReadFile(out));
  ASSERT_FALSE(rows.empty());
  const NamesTable table(rows);
  if (dhclient) {
    EXPECT_NE(ReadFile(dir_ / "leases").find(" tablet6nam "), std::string::npos) << ReadFile(dir_ / "leases");
    EXPECT_TRUE(table.Has({"020000780011", tablet_ll, "tablet6nam", "DHCP"}));
  } else {
    std::printf("note: %s is not installed (package isc-dhcp-client); DHCPv6 not checked\n", kDhclient.c_str());
  }
  EXPECT_TRUE(table.Has({"020000780022", printer_ll, "printernam6", "mDNS"}));
  EXPECT_TRUE(table.Has({"", dig_answer, "www6.nam.test", "DNS"}));
}

}  // namespace
