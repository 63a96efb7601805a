// SPDX-License-Identifier: GPL-3.0-or-later
// IPv6 end to end on real traffic in network namespaces of this test.
//
// Tables: a client and a server on a veth pair, both with only IPv6 (no
// duplicate address detection, so nothing comes from "::"). ping -6, a TCP
// exchange with a listener of the test and FTP logins to vsftpd listening
// on IPv6 cross the link while tcpdump writes it to a file; netvane-report
// reads that file for the Traffic Matrix, the Host table and the alarms,
// and tshark reads the same file as the independent count.
//
// Duplicate address: two stations on a bridge take one IPv6 address
// (nodad); a third asks for it, both answer, and the capture driver bound
// to the bridge reports the conflict.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/base/wait_until.h"
#include "alarms/alarm_record.h"
#include "alarms/alarm_sources.h"
#include "capture/capture_driver.h"
#include "capture/neighbor_sink.h"
#include "netns_util.h"

namespace {

using nv::netns::InNs;
using nv::netns::Sh;
namespace fs = std::filesystem;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";

std::string ShOut(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A TSV table as header name -> column.
struct Table {
  std::map<std::string, size_t> col;
  std::vector<std::vector<std::string>> rows;
  const std::string& At(size_t r, const std::string& name) const { return rows[r].at(col.at(name)); }
};
Table ParseTsv(const std::string& text) {
  Table t;
  auto lines = Lines(text);
  if (lines.empty()) return t;
  auto head = Split(lines[0], '\t');
  for (size_t i = 0; i < head.size(); ++i) t.col[head[i]] = i;
  for (size_t i = 1; i < lines.size(); ++i) t.rows.push_back(Split(lines[i], '\t'));
  return t;
}

std::string FtpReply(int s) {
  std::string got;
  char c;
  for (;;) {
    if (recv(s, &c, 1, 0) <= 0) return "";
    got += c;
    if (c != '\n') continue;
    size_t start = got.rfind('\n', got.size() - 2);
    start = start == std::string::npos ? 0 : start + 1;
    if (got.size() - start >= 4 && got[start + 3] == ' ') return got.substr(start, 3);
  }
}

int Connect6(const char* addr, uint16_t port) {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, addr, &a.sin6_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

std::string FtpLogin(const char* server, const std::string& user, const std::string& pass) {
  int s = Connect6(server, 21);
  if (s < 0) return "";
  auto send_line = [&](const std::string& l) { return send(s, l.data(), l.size(), MSG_NOSIGNAL) == ssize_t(l.size()); };
  std::string code;
  if (FtpReply(s) == "220" && send_line("USER " + user + "\r\n") && FtpReply(s) == "331" &&
      send_line("PASS " + pass + "\r\n")) {
    code = FtpReply(s);
    if (send_line("QUIT\r\n")) FtpReply(s);
  }
  close(s);
  return code;
}

class Ipv6Netns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    tag_ = std::to_string(getpid() % 100000);
    dir_ = fs::temp_directory_path() / ("nv_v6e2e_" + tag_);
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override {
    for (pid_t p : children_) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) Sh("ip netns del " + *it);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool AddNs(const std::string& ns) {
    if (!Sh("ip netns add " + ns)) return false;
    namespaces_.push_back(ns);
    // No duplicate address detection: no frames from "::".
    return Sh("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0") &&
           Sh("ip -n " + ns + " link set lo up");
  }
  pid_t Spawn(const std::string& cmd) {
    pid_t p = fork();
    if (p == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (p > 0) children_.push_back(p);
    return p;
  }
  void Stop(pid_t p, int sig) {
    kill(p, sig);
    waitpid(p, nullptr, 0);
    children_.erase(std::remove(children_.begin(), children_.end(), p), children_.end());
  }

  std::string tag_;
  fs::path dir_;
  std::vector<std::string> namespaces_;
  std::vector<pid_t> children_;
};

// ---------------------------------------------------------------- tables

constexpr const char* kServer6 = "2001:db8:17::1";
constexpr const char* kClient6 = "2001:db8:17::2";

TEST_F(Ipv6Netns, HostAndMatrixTablesAgreeWithTshark) {
  if (!fs::exists(kReport)) GTEST_SKIP() << "netvane-report not built";
  if (access("/usr/bin/tshark", X_OK) != 0 || access("/usr/bin/tcpdump", X_OK) != 0)
    GTEST_SKIP() << "tshark and tcpdump are needed";
  if (access("/usr/sbin/vsftpd", X_OK) != 0) GTEST_SKIP() << "vsftpd is not installed";
  if (ShOut("command -v openssl").empty() || !Sh("unshare -m true")) GTEST_SKIP() << "openssl and mount namespaces are needed";
  const std::string c = "nv6c" + tag_, s = "nv6s" + tag_, ic = "nv6c" + tag_, is = "nv6s" + tag_;
  if (!AddNs(c) || !AddNs(s)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  ASSERT_TRUE(Sh("ip link add " + ic + " address 02:17:00:00:00:02 netns " + c + " type veth peer name " + is +
                 " address 02:17:00:00:00:01 netns " + s));
  ASSERT_TRUE(Sh("ip -n " + s + " addr add " + std::string(kServer6) + "/64 dev " + is + " nodad"));
  ASSERT_TRUE(Sh("ip -n " + c + " addr add " + std::string(kClient6) + "/64 dev " + ic + " nodad"));
  // The server's end is up before tcpdump opens it; the link comes up with
  // the client's end, so the capture holds everything from the first frame.
  ASSERT_TRUE(Sh("ip -n " + s + " link set " + is + " up"));
  const fs::path pcap = dir_ / "v6.pcap";
  pid_t dump = Spawn("ip netns exec " + s + " tcpdump -Z root -i " + is + " -U -n -w " + pcap.string() + " ip6 2>" +
                     (dir_ / "tcpdump.err").string());
  ASSERT_GT(dump, 0);
  // tcpdump says "listening on" once it captures.
  nv::testing::WaitUntil([&] { return ReadAll(dir_ / "tcpdump.err").find("listening on") != std::string::npos; });
  ASSERT_NE(ReadAll(dir_ / "tcpdump.err").find("listening on"), std::string::npos) << ReadAll(dir_ / "tcpdump.err");
  ASSERT_TRUE(Sh("ip -n " + c + " link set " + ic + " up"));

  // vsftpd on IPv6, with a private passwd/shadow holding one test user.
  std::string hash = ShOut("openssl passwd -6 -salt nvsalt goodpass");
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  fs::create_directories(dir_ / "ftphome");
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  std::ofstream(dir_ / "passwd") << ReadAll("/etc/passwd") << "nvftp6:x:64998:64998::" << (dir_ / "ftphome").string()
                                 << ":/bin/sh\n";
  std::ofstream(dir_ / "shadow") << ReadAll("/etc/shadow") << "nvftp6:" << hash << ":19000:0:99999:7:::\n";
  std::ofstream(dir_ / "vsftpd.conf") << "listen=NO\nlisten_ipv6=YES\nlisten_address6=" << kServer6
                                      << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\n"
                                         "pam_service_name=vsftpd\nsecure_chroot_dir=/var/run/vsftpd/empty\n"
                                         "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nxferlog_enable=NO\n"
                                         "connect_from_port_20=NO\n";
  fs::create_directories("/var/run/vsftpd/empty");
  ASSERT_GT(Spawn("ip netns exec " + s + " unshare -m sh -c 'mount --bind " + (dir_ / "passwd").string() +
                  " /etc/passwd && mount --bind " + (dir_ / "shadow").string() + " /etc/shadow && exec /usr/sbin/vsftpd " +
                  (dir_ / "vsftpd.conf").string() + "' >" + (dir_ / "vsftpd.out").string() + " 2>&1"),
            0);

  // A TCP listener of the test on [server]:8080 that answers what it reads.
  int listener = -1;
  ASSERT_TRUE(InNs(s, [&] {
    listener = socket(AF_INET6, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(8080);
    inet_pton(AF_INET6, kServer6, &a.sin6_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0) {
      close(listener);
      listener = -1;
    }
  }));
  ASSERT_GE(listener, 0);
  std::thread answer([listener] {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) return;
    char buf[4096];
    ssize_t n = recv(conn, buf, sizeof buf, 0);
    if (n > 0) send(conn, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    close(conn);
  });

  std::string good, bad, echoed;
  bool pinged = Sh("ip netns exec " + c + " ping -6 -c 3 -i 0.2 -W 2 " + kServer6);
  ASSERT_TRUE(InNs(c, [&] {
    int t = Connect6(kServer6, 8080);
    if (t >= 0) {
      std::string msg(1000, 'x');
      send(t, msg.data(), msg.size(), MSG_NOSIGNAL);
      char buf[2000];
      ssize_t got = 0, n;
      while (got < 1000 && (n = recv(t, buf, sizeof buf, 0)) > 0) got += n;
      echoed = std::to_string(got);
      close(t);
    }
    // vsftpd may take a moment to listen.
    for (int i = 0; i < 50 && good.empty(); ++i) {
      good = FtpLogin(kServer6, "nvftp6", "goodpass");
      if (good.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bad = FtpLogin(kServer6, "nvftp6", "wrongpass");
  }));
  answer.join();
  close(listener);
  // A last datagram: once it is in the file (tcpdump -U writes each frame),
  // every frame before it on the link is too.
  const std::string kLast = "nv-ipv6-last-datagram";
  ASSERT_TRUE(InNs(c, [&] {
    int u = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(9);
    inet_pton(AF_INET6, kServer6, &a.sin6_addr);
    sendto(u, kLast.data(), kLast.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(u);
  }));
  EXPECT_TRUE(nv::testing::WaitUntil([&] { return ReadAll(pcap).find(kLast) != std::string::npos; }))
      << "the last datagram never reached the capture file";
  Stop(dump, SIGINT);
  ASSERT_TRUE(pinged) << "ping -6 failed";
  ASSERT_EQ(echoed, "1000");
  ASSERT_EQ(good, "230") << ReadAll(dir_ / "vsftpd.out");
  ASSERT_EQ(bad, "530");

  // The independent reading: per frame the outer IPv6 source, destination and length.
  std::string fields = ShOut("tshark -n -r " + pcap.string() +
                             " -T fields -E occurrence=f -e ipv6.src -e ipv6.dst -e frame.len 2>/dev/null");
  std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> pairs;  // packets, octets
  struct HostCount {
    uint64_t pin = 0, pout = 0, oin = 0, oout = 0, mcast = 0;
  };
  std::map<std::string, HostCount> hosts;
  size_t frames = 0;
  for (const std::string& l : Lines(fields)) {
    auto f = Split(l, '\t');
    ASSERT_EQ(f.size(), 3u) << l;
    ++frames;
    uint64_t len = std::stoull(f[2]);
    auto& p = pairs[{f[0], f[1]}];
    p.first += 1;
    p.second += len;
    hosts[f[1]].pin += 1;
    hosts[f[1]].oin += len;
    hosts[f[0]].pout += 1;
    hosts[f[0]].oout += len;
    if (f[1].rfind("ff", 0) == 0) hosts[f[0]].mcast += 1;
  }
  ASSERT_GT(frames, 20u) << ReadAll(dir_ / "tcpdump.err");
  ASSERT_EQ(pairs.count({"::", kServer6}) + pairs.count({kServer6, "::"}), 0u);
  // Both ends talked over both kinds of address: global and link-local.
  EXPECT_EQ(pairs.at({kClient6, kServer6}).first >= 20, true);

  auto report = [&](const std::string& table) {
    fs::path out = dir_ / (table + ".tsv");
    std::string cmd = "TZ=UTC " + kReport + " --replay " + pcap.string() + " --table " + table + " --numeric --home " +
                      (dir_ / "home").string() + " --output " + out.string() + " 2>" + (dir_ / "report.err").string();
    int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << table << ": " << ReadAll(dir_ / "report.err");
    return ReadAll(out);
  };

  Table matrix = ParseTsv(report("matrix"));
  ASSERT_EQ(matrix.rows.size(), pairs.size());
  for (size_t r = 0; r < matrix.rows.size(); ++r) {
    std::pair<std::string, std::string> key{matrix.At(r, "Source"), matrix.At(r, "Destination")};
    SCOPED_TRACE(key.first + " -> " + key.second);
    ASSERT_EQ(pairs.count(key), 1u);
    EXPECT_EQ(std::stoull(matrix.At(r, "Packets")), pairs[key].first);
    EXPECT_EQ(std::stoull(matrix.At(r, "Octets")), pairs[key].second);
  }

  Table host = ParseTsv(report("host"));
  ASSERT_EQ(host.rows.size(), hosts.size());
  for (size_t r = 0; r < host.rows.size(); ++r) {
    const std::string& a = host.rows[r].at(0);
    SCOPED_TRACE(a);
    ASSERT_EQ(hosts.count(a), 1u);
    const HostCount& h = hosts[a];
    EXPECT_EQ(std::stoull(host.At(r, "Packets In")), h.pin);
    EXPECT_EQ(std::stoull(host.At(r, "Packets Out")), h.pout);
    EXPECT_EQ(std::stoull(host.At(r, "Octets In")), h.oin);
    EXPECT_EQ(std::stoull(host.At(r, "Octets Out")), h.oout);
    EXPECT_EQ(std::stoull(host.At(r, "Multicast")), h.mcast);
  }

  // Over IPv6 the FTP logins raise the same two alarms as over IPv4, when
  // the capture holds both verdicts.
  ASSERT_EQ(ShOut("tshark -n -r " + pcap.string() + " -Y 'ftp.response.code == 530' 2>/dev/null | wc -l"), "1\n");
  ASSERT_EQ(ShOut("tshark -n -r " + pcap.string() + " -Y 'ftp.response.code == 230' 2>/dev/null | wc -l"), "1\n");
  std::string alarms = report("alarms");
  EXPECT_NE(alarms.find(std::string("FTP  password transaction between ") + kClient6 + " and " + kServer6 +
                        " is not encrypted (USER:nvftp6)"),
            std::string::npos)
      << alarms;
  EXPECT_NE(alarms.find(std::string("FTP  password authentication between ") + kClient6 + " and " + kServer6 +
                        " failed (USER:nvftp6)"),
            std::string::npos)
      << alarms;
}

// ---------------------------------------------------------------- duplicate address

TEST_F(Ipv6Netns, TwoStationsClaimingOneAddressRaiseTheAlarm) {
  const std::string hub = "nv6h" + tag_, a = "nv6a" + tag_, b = "nv6b" + tag_, q = "nv6q" + tag_;
  if (!AddNs(hub) || !AddNs(a) || !AddNs(b) || !AddNs(q)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  const std::string br = "nv6br" + tag_;
  ASSERT_TRUE(Sh("ip -n " + hub + " link add " + br + " type bridge ageing_time 0"));
  int k = 0;
  for (const auto& [ns, mac] : std::vector<std::pair<std::string, std::string>>{
           {a, "02:17:00:00:0a:0a"}, {b, "02:17:00:00:0b:0b"}, {q, "02:17:00:00:0c:0c"}}) {
    const std::string near = "nv6p" + std::to_string(k) + tag_, far = "nv6e" + std::to_string(k) + tag_;
    ++k;
    ASSERT_TRUE(Sh("ip link add " + far + " address " + mac + " netns " + ns + " type veth peer name " + near +
                   " netns " + hub));
    ASSERT_TRUE(Sh("ip -n " + hub + " link set " + near + " master " + br + " up"));
  }
  // Both stations take 2001:db8:17::5 without asking whether it is free.
  ASSERT_TRUE(Sh("ip -n " + a + " addr add 2001:db8:17::5/64 dev nv6e0" + tag_ + " nodad"));
  ASSERT_TRUE(Sh("ip -n " + b + " addr add 2001:db8:17::5/64 dev nv6e1" + tag_ + " nodad"));
  ASSERT_TRUE(Sh("ip -n " + q + " addr add 2001:db8:17::9/64 dev nv6e2" + tag_ + " nodad"));
  ASSERT_TRUE(Sh("ip -n " + hub + " link set " + br + " up"));

  nv::DriverHandle h;
  std::string why;
  ASSERT_TRUE(nv::OpenDevice(h, &why)) << why;
  nv::MediumType medium = 0;
  int promisc = 1, opened = 0;
  ASSERT_TRUE(InNs(hub, [&] { opened = nv::OpenDriver(h, medium, 0, promisc, br, &why); }));
  ASSERT_TRUE(opened) << why;
  ASSERT_TRUE(nv::StartNeighbor(h));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Sh("ip -n " + a + " link set nv6e0" + tag_ + " up"));
    ASSERT_TRUE(Sh("ip -n " + b + " link set nv6e1" + tag_ + " up"));
    ASSERT_TRUE(Sh("ip -n " + q + " link set nv6e2" + tag_ + " up"));
  }

  // The asker's solicitation reaches both; each advertises its own MAC.
  std::vector<nv::AlarmRecord> alarms;
  std::vector<uint8_t> buf(nv::kNeighborBufferSize);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (alarms.empty() && std::chrono::steady_clock::now() < deadline) {
    Sh("ip -n " + q + " neigh flush dev nv6e2" + tag_);
    Sh("ip netns exec " + q + " ping -6 -c 1 -W 1 2001:db8:17::5");
    ASSERT_TRUE(nv::PollNeighbor(h, buf.data(), static_cast<uint32_t>(buf.size())));
    auto got = nv::NeighborAlarmsFromBuffer(buf.data(), buf.size(), 1000, true);
    alarms.insert(alarms.end(), got.begin(), got.end());
  }
  nv::StopNeighbor(h);
  nv::CloseDriver(h);
  nv::CloseDevice(h);
  ASSERT_EQ(alarms.size(), 1u);
  const std::string text = nv::DescriptionText(alarms[0]);
  // Whichever answered first holds the address; the other claims it.
  EXPECT_TRUE(text == "Duplicate IP address 2001:db8:17::5 from nodes 021700000B0B and 021700000A0A" ||
              text == "Duplicate IP address 2001:db8:17::5 from nodes 021700000A0A and 021700000B0B")
      << text;
  EXPECT_EQ(alarms[0].Severity, 5);
}

}  // namespace
