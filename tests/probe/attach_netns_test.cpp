// SPDX-License-Identifier: GPL-3.0-or-later
// Desktops watching a probe over ssh, in network namespaces: the probe
// captures the demo capture (tcpreplay) and real FTP logins on a veth pair;
// Debian's sshd, started by the test with keys of its own, runs in another
// namespace and hands each connection to netvane-probe --attach; three
// netvane-report --probe runs at once (host, matrix, alarms) in a fourth
// namespace. Their tables equal netvane-report's on tcpdump's recording of
// the probe's link, although the desktops' link is cut mid-capture (the
// logins happen while it is down): each says so, comes back, and counts
// nothing twice. An unknown host key ends a run at once with ssh's words.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alarms/event_log.h"
#include "tests/e2e/ftp_server_util.h"
#include "tests/e2e/netns_util.h"
#include "tests/probe/probe_process.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using netns::Sh;
using testing::ProbeProcess;
using testing::SlurpFile;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A table's rows without the columns that tell when they were seen (the
// clock of a live capture and of a replay differ), sorted.
std::vector<std::string> Rows(const std::string& table, const std::set<std::string>& drop) {
  std::istringstream in(table);
  std::string line;
  std::vector<std::string> header, rows;
  for (bool first = true; std::getline(in, line); first = false) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cells.push_back(c);
    if (first) {
      header = cells;
      continue;
    }
    std::string row;
    for (size_t i = 0; i < cells.size() && i < header.size(); ++i)
      if (!drop.count(header[i])) row += header[i] + "=" + cells[i] + " ";
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string Raised(const AlarmRecord& a) {
  std::string d = a.Description;
  d = std::regex_replace(d, std::regex(" between .* and .* (is not encrypted|failed)"), " between _ and _ $1");
  d = std::regex_replace(d, std::regex("([0-9A-F]{12}) \\([^()]*\\)"), "$1");
  return std::to_string(a.Severity) + " " + d;
}

std::multiset<std::string> RaisedIn(const std::string& event_log) {
  std::multiset<std::string> out;
  for (const AlarmRecord& a : ReadEventLog(event_log).records) out.insert(Raised(a));
  return out;
}

class AttachNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns::HaveRoot()) GTEST_SKIP() << netns::kNeedsRoot;
    if (std::string missing = netns::FtpServerMissing(); !missing.empty()) GTEST_SKIP() << missing;
    if (!Sh("command -v tcpreplay") || !Sh("command -v tcpdump")) GTEST_SKIP() << "tcpreplay and tcpdump are needed";
    if (!fs::exists("/usr/sbin/sshd") || !Sh("command -v ssh") || !Sh("command -v ssh-keygen"))
      GTEST_SKIP() << "openssh-server and openssh-client are needed";
    const std::string tag = std::to_string(getpid() % 100000);
    for (const char* n : {"c", "s", "h", "d"}) ns_[n] = std::string("nvat") + n + tag;
    for (auto& [k, name] : ns_) {
      if (!Sh("ip netns add " + name)) GTEST_SKIP() << netns::kNoNetnsAdd;
      made_.push_back(name);
      if (!netns::NoIpv6(name)) GTEST_SKIP() << "cannot turn IPv6 off in a namespace";
    }
    if_c_ = "nvac" + tag;
    if_s_ = "nvas" + tag;
    if_h_ = "nvah" + tag;
    if_d_ = "nvad" + tag;
    bool ok = Sh("ip link add " + if_c_ + " address 02:7b:00:00:00:02 netns " + ns_["c"] + " type veth peer name " +
                 if_s_ + " address 02:7b:00:00:00:01 netns " + ns_["s"]);
    ok = ok && Sh("ip link add " + if_d_ + " netns " + ns_["d"] + " type veth peer name " + if_h_ + " netns " + ns_["h"]);
    ok = ok && Sh("ip -n " + ns_["s"] + " addr add 10.82.0.1/24 dev " + if_s_) &&
         Sh("ip -n " + ns_["c"] + " addr add 10.82.0.2/24 dev " + if_c_) &&
         Sh("ip -n " + ns_["h"] + " addr add 10.83.0.1/24 dev " + if_h_) &&
         Sh("ip -n " + ns_["d"] + " addr add 10.83.0.2/24 dev " + if_d_);
    for (auto& [k, name] : ns_) ok = ok && Sh("ip -n " + name + " link set lo up");
    ok = ok && Sh("ip -n " + ns_["s"] + " link set " + if_s_ + " up") &&
         Sh("ip -n " + ns_["c"] + " link set " + if_c_ + " up") &&
         Sh("ip -n " + ns_["h"] + " link set " + if_h_ + " up") &&
         Sh("ip -n " + ns_["d"] + " link set " + if_d_ + " up");
    if (!ok) GTEST_SKIP() << "cannot set up the veth pairs between the namespaces";
    dir_ = fs::temp_directory_path() / ("nv_attach_netns_" + tag);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    demo_ = (dir_ / "demo.pcapng").string();
    ASSERT_EQ(std::system((kDemo + " -o " + demo_).c_str()), 0);
    socket_ = (dir_ / "attach.sock").string();
    ASSERT_TRUE(StartSshd()) << SlurpFile((dir_ / "sshd.log").string());
  }

  void TearDown() override {
    for (pid_t p : background_) {
      kill(-p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    server_.Stop();
    for (const std::string& n : made_) Sh("ip netns del " + n);
    std::error_code ec;
    if (!dir_.empty() && !std::getenv("NV_KEEP")) fs::remove_all(dir_, ec);
  }

  // sshd with a host key and an authorized client key of the test's own;
  // the key may only run the probe's relay to the test's socket.
  bool StartSshd() {
    const std::string d = dir_.string();
    if (!Sh("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host_key") ||
        !Sh("ssh-keygen -q -t ed25519 -N '' -f " + d + "/client_key"))
      return false;
    std::ofstream(d + "/authorized_keys") << "command=\"" << testing::kProbeBinary << " --attach --attach-socket "
                                          << socket_ << "\",restrict " << SlurpFile(d + "/client_key.pub");
    std::ofstream(d + "/known_hosts") << "10.83.0.1 " << SlurpFile(d + "/host_key.pub");
    std::ofstream(d + "/other_known_hosts") << "";
    std::ofstream(d + "/sshd_config") << "ListenAddress 10.83.0.1\nPort 22\nHostKey " << d
                                      << "/host_key\nAuthorizedKeysFile " << d
                                      << "/authorized_keys\nPubkeyAuthentication yes\nPasswordAuthentication yes\n"
                                         "KbdInteractiveAuthentication yes\nPermitRootLogin yes\n"
                                         "UsePAM no\nStrictModes no\nPidFile none\nClientAliveInterval 1\n"
                                         "ClientAliveCountMax 2\nLogLevel VERBOSE\n";
    // sshd wants its privilege separation folder: a /run of its own, in a
    // mount namespace of its own, leaves the machine's untouched.
    background_.push_back(Background("ip netns exec " + ns_["h"] +
                                     " unshare --mount --propagation private sh -c 'mount -t tmpfs nvsshd /run && "
                                     "mkdir -m 0755 /run/sshd && exec /usr/sbin/sshd -D -e -f " +
                                     d + "/sshd_config' >" + d + "/sshd.log 2>&1"));
    return netns::WaitForText(d + "/sshd.log", "Server listening on 10.83.0.1 port 22", 30);
  }

  pid_t Background(const std::string& cmd) {
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  int WaitFor(pid_t pid) {
    int s = 0;
    waitpid(pid, &s, 0);
    background_.erase(std::remove(background_.begin(), background_.end(), pid), background_.end());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }

  // netvane-report --probe in the desktops' namespace, with the test's key,
  // known_hosts and keep-alives quick enough to notice a cut in seconds.
  std::string DesktopCommand(const std::string& args, const std::string& known_hosts, const std::string& more = "") {
    const std::string d = dir_.string();
    const std::string ssh = "ssh -F /dev/null -i " + d + "/client_key -o IdentitiesOnly=yes -o UserKnownHostsFile=" +
                            known_hosts + " -o ConnectTimeout=3 -o ServerAliveInterval=1 -o ServerAliveCountMax=2" +
                            more;
    return "ip netns exec " + ns_["d"] + " env -u SSH_AUTH_SOCK TZ=UTC NETVANE_SSH='" + ssh + "' " + kReport +
           " --probe ssh://root@10.83.0.1 " + args;
  }

  std::map<std::string, std::string> ns_;
  std::vector<std::string> made_;
  std::string if_c_, if_s_, if_h_, if_d_, demo_, socket_;
  fs::path dir_;
  netns::VsftpdServer server_;
  std::vector<pid_t> background_;
};

TEST_F(AttachNetns, DesktopsOverSshGetTheProbesTablesThroughACutLink) {
  std::string why;
  if (!server_.Start(ns_["s"], "10.82.0.1", dir_ / "ftp", ns_["c"], &why)) GTEST_SKIP() << why;
  const std::string d = dir_.string();
  const std::string rec = d + "/rec.pcap";
  // The reference holds every frame: 64 MiB for tcpdump, whose default 2 MiB
  // overflows on a loaded machine while the probe's far larger buffer does not.
  const pid_t tcpdump = Background("ip netns exec " + ns_["s"] + " tcpdump -B 65536 -i " + if_s_ + " -s 0 -U -w " +
                                   rec + " >/dev/null 2>" + d + "/tcpdump.err");
  background_.push_back(tcpdump);
  ASSERT_TRUE(netns::WaitForText(d + "/tcpdump.err", "listening on")) << "tcpdump did not start";
  ProbeProcess probe({"--interface", if_s_, "--home", d + "/probe-home", "--attach-socket", socket_},
                     d + "/probe.log", "ip netns exec " + ns_["s"]);
  ASSERT_TRUE(probe.WaitForLog("capturing on " + if_s_)) << probe.Log();

  // Three desktops at once, each a table. Their window must hold the whole
  // run and the catching up after it: while the link is down their attempts
  // come after pauses doubling to 16 s, so on a loaded machine the one that
  // gets through can come 40 s or more after the start, and a table written
  // when the window ends before the backlog has arrived lacks its frames.
  std::map<std::string, pid_t> desktops;
  for (const char* table : {"host", "matrix", "alarms"}) {
    const std::string t = table;
    desktops[t] = Background(DesktopCommand("--seconds 90 --numeric --table " + t + " --home " + d + "/desk-" + t +
                                                " --output " + d + "/desk-" + t + ".tsv",
                                            d + "/known_hosts") +
                             " 2>" + d + "/desk-" + t + ".err");
    background_.push_back(desktops[t]);
  }
  for (auto& [t, pid] : desktops) ASSERT_TRUE(netns::WaitForText(d + "/desk-" + t + ".err", netns::kCapturing)) << t;
  const std::string sshd_log = d + "/sshd.log";
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return Count(SlurpFile(sshd_log), "Accepted publickey") >= 3; }))
      << SlurpFile(sshd_log);

  // The demo's frames; the desktops' link goes down while they flow.
  const pid_t replay = Background("ip netns exec " + ns_["c"] + " tcpreplay -q --pps 4000 -i " + if_c_ + " " + demo_ +
                                  " >/dev/null 2>&1");
  background_.push_back(replay);
  ASSERT_TRUE(nv::testing::WaitUntil([&] {
    std::error_code ec;
    return fs::file_size(rec, ec) > 1000000 && !ec;
  }));
  ASSERT_TRUE(Sh("ip -n " + ns_["d"] + " link set " + if_d_ + " down"));
  // sshd sees all three go silent.
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return Count(SlurpFile(sshd_log), "Timeout, client not responding") >= 3; }))
      << SlurpFile(sshd_log);
  // Logins while no desktop is attached: their alarms must still arrive.
  std::string good, bad;
  netns::InNs(ns_["c"], [&] {
    good = netns::FtpLogin("10.82.0.1", "nvftpuser", "goodpass");
    bad = netns::FtpLogin("10.82.0.1", "nvftpuser", "wrongpass");
  });
  ASSERT_EQ(good, "230");
  ASSERT_EQ(bad, "530");
  ASSERT_EQ(WaitFor(replay), 0);
  ASSERT_TRUE(Sh("ip -n " + ns_["d"] + " link set " + if_d_ + " up"));
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return Count(SlurpFile(sshd_log), "Accepted publickey") >= 6; }))
      << SlurpFile(sshd_log);

  for (auto& [t, pid] : desktops) {
    const int status = WaitFor(pid);
    const std::string err = SlurpFile(d + "/desk-" + t + ".err");
    EXPECT_EQ(status, 0) << t << ": " << err;
    // Said, and nothing lost.
    EXPECT_NE(err.find("the link was cut"), std::string::npos) << t << ": " << err;
    EXPECT_NE(err.find("resumed without loss"), std::string::npos) << t << ": " << err;
  }
  // The probe runs on without its desktops.
  EXPECT_EQ(probe.Log().find("stopped"), std::string::npos) << probe.Log();
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(), 0) << probe.Log();
  kill(-tcpdump, SIGTERM);
  WaitFor(tcpdump);
  ASSERT_NE(SlurpFile(d + "/tcpdump.err").find("\n0 packets dropped by kernel"), std::string::npos)
      << "the reference recording lost frames:\n"
      << SlurpFile(d + "/tcpdump.err");

  auto reference = [&](const std::string& table) {
    const std::string out = d + "/ref-" + table + ".tsv";
    EXPECT_EQ(std::system(("TZ=UTC " + kReport + " --replay " + rec + " --numeric --table " + table + " --home " + d +
                           "/ref-" + table + " --output " + out + " 2>/dev/null")
                              .c_str()),
              0);
    return SlurpFile(out);
  };
  const std::set<std::string> when = {"Activity (min.)", "First Time Stamp", "Last Time Stamp"};
  for (const char* table : {"host", "matrix"}) {
    const auto mine = Rows(SlurpFile(d + "/desk-" + table + ".tsv"), when);
    const auto theirs = Rows(reference(table), when);
    EXPECT_GT(theirs.size(), 10u) << table;
    EXPECT_EQ(mine, theirs) << table;
  }
  reference("alarms");
  const auto mine = RaisedIn(d + "/desk-alarms/event.log"), theirs = RaisedIn(d + "/ref-alarms/event.log");
  EXPECT_EQ(mine.count("2 FTP  password authentication between _ and _ failed (USER:nvftpuser)"), 1u);
  EXPECT_EQ(mine.count("5 FTP  password transaction between _ and _ is not encrypted (USER:nvftpuser)"), 1u);
  EXPECT_EQ(mine, theirs);
}

TEST_F(AttachNetns, UnknownHostKeyEndsTheRunAtOnceWithSshsWords) {
  const std::string d = dir_.string();
  const std::string err = d + "/unknown.err";
  const int rc = std::system((DesktopCommand("--seconds 5 --table host --home " + d + "/desk", d + "/other_known_hosts") +
                              " >/dev/null 2>" + err)
                                 .c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  const std::string text = SlurpFile(err);
  EXPECT_NE(text.find("Host key verification failed."), std::string::npos) << text;
  EXPECT_NE(text.find("ssh://root@10.83.0.1"), std::string::npos) << text;
}

// The server would take a password (and keyboard-interactive), the key is
// not offered: ssh in batch mode asks nobody and fails at once.
TEST_F(AttachNetns, APasswordPromptEndsTheRunAtOnceWithSshsWords) {
  const std::string d = dir_.string();
  const std::string err = d + "/password.err";
  const int rc = std::system((DesktopCommand("--seconds 5 --table host --home " + d + "/desk", d + "/known_hosts",
                                             " -o PubkeyAuthentication=no") +
                              " >/dev/null 2>" + err + " </dev/null")
                                 .c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  const std::string text = SlurpFile(err);
  EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
  EXPECT_NE(text.find("password"), std::string::npos) << text;
}

}  // namespace
}  // namespace nv
