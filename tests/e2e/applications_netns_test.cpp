// SPDX-License-Identifier: GPL-3.0-or-later
// The application table on real traffic: Debian's servers (openssl's TLS
// server, busybox httpd, dnsmasq, sshd) and clients (curl over TLS and
// HTTP, dig, ssh) in a network namespace of the test's own, recorded by
// tcpdump on its loopback. netvane-report's application table of the
// recording must hold ndpiReader's packets and octets for every
// application of the same file, and every frame of the file once; with the
// risk alarms chosen, its alarm table holds one alarm per flow and kind of
// risk ndpiReader finds in the same file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../applications/ndpi_reader.h"
#include "netns_util.h"
#include "ns_recording.h"

namespace {

namespace fs = std::filesystem;
using nv::netns::Sh;
using nv::testing::Counts;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kClient = "10.77.1.1", kServer = "10.77.1.2";

#define NEED(path) \
  if (access(path, X_OK) != 0) GTEST_SKIP() << path << " is not installed"

class ApplicationsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    NEED("/usr/bin/tcpdump");
    NEED("/usr/bin/ndpiReader");
    tag_ = std::to_string(getpid() % 100000);
    ns_ = "nvapps" + tag_;
    if (!Sh("ip netns add " + ns_)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
    made_ = true;
    ASSERT_TRUE(Sh("ip -n " + ns_ + " link set lo up"));
    // The client and the server as two addresses, so the alarms show which is which.
    ASSERT_TRUE(Sh("ip -n " + ns_ + " addr add " + kClient + "/32 dev lo"));
    ASSERT_TRUE(Sh("ip -n " + ns_ + " addr add " + kServer + "/32 dev lo"));
    nv::netns::NoIpv6(ns_);
    dir_ = fs::temp_directory_path() / ("nv_apps_netns_" + tag_);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    procs_ = std::make_unique<nv::netns::NsProcesses>(ns_, dir_.string());
    recording_ = std::make_unique<nv::netns::NsRecording>(*procs_, ns_, "apps.pcap");
  }

  void TearDown() override {
    recording_.reset();
    procs_.reset();
    if (made_) Sh("ip netns del " + ns_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void StartCapture() { ASSERT_TRUE(recording_->Start("lo")) << "tcpdump did not start"; }

  // Runs `cmd` in the namespace; its exit status.
  int Run(const std::string& cmd) {
    int st = std::system(("ip netns exec " + ns_ + " sh -c '" + cmd + "' >>" + Path("clients.log") + " 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // Waits (a generous deadline) until `cmd` succeeds in the namespace.
  bool WaitFor(const std::string& cmd) {
    return nv::testing::WaitUntil([&] { return Run(cmd) == 0; }, nv::testing::kGenerousDeadline);
  }

  std::string tag_, ns_;
  bool made_ = false;
  fs::path dir_;
  std::unique_ptr<nv::netns::NsProcesses> procs_;
  std::unique_ptr<nv::netns::NsRecording> recording_;
};

// The report's application rows of `capture`: name -> packets and octets
// both ways, and the frames of all rows (Others included) in *frames.
std::map<std::string, Counts> ReportApplications(const std::string& capture, const std::string& home, uint64_t* frames,
                                                 std::string* text) {
  *text = nv::testing::Out(kReport + " --replay " + capture + " --home " + home + " --table applications");
  std::map<std::string, Counts> got;
  std::istringstream in(*text);
  std::string line;
  std::getline(in, line);
  *frames = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
    if (f.size() != 10) continue;
    Counts c{std::stoull(f[2]) + std::stoull(f[4]), std::stoull(f[3]) + std::stoull(f[5])};
    *frames += c.packets;
    if (f[0] != "Others") got[f[0]] = c;
  }
  return got;
}

TEST_F(ApplicationsNetns, CurlDigAndSshAreCountedAsNdpiReaderCountsThem) {
  NEED("/usr/bin/openssl");
  NEED("/usr/bin/curl");
  NEED("/usr/bin/busybox");
  NEED("/usr/sbin/dnsmasq");
  NEED("/usr/bin/dig");
  NEED("/usr/sbin/sshd");
  NEED("/usr/bin/ssh");
  NEED("/usr/bin/ssh-keygen");

  // The servers.
  ASSERT_TRUE(Sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=shop.example.test -keyout " +
                 Path("tls.key") + " -out " + Path("tls.crt")));
  ASSERT_TRUE(Sh("ssh-keygen -q -t ed25519 -N '' -f " + Path("ssh_host_key")));
  fs::create_directories(dir_ / "www");
  std::ofstream(Path("www/index.html")) << "<html><body>netvane</body></html>\n";
  std::ofstream(Path("sshd_config")) << "ListenAddress " << kServer << "\nPort 2222\nHostKey " << Path("ssh_host_key")
                                     << "\nPidFile none\nUsePAM no\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\nStrictModes no\n";
  StartCapture();
  procs_->Background("openssl s_server -quiet -accept " + kServer + ":8443 -cert " + Path("tls.crt") + " -key " +
                         Path("tls.key") + " -www",
                     "tls.log");
  procs_->Background("busybox httpd -f -p " + kServer + ":8080 -h " + Path("www"), "httpd.log");
  procs_->Background("/usr/sbin/dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --user=root "
                     "--listen-address=" +
                         kServer + " --bind-interfaces --port=53 --address=/shop.example.test/" + kServer +
                         " --pid-file=" + Path("dnsmasq.pid"),
                     "dnsmasq.log");
  // sshd wants its privilege-separation folder; a /run of its own keeps the host's untouched.
  procs_->Background("unshare -m --propagation private sh -c 'mount -t tmpfs nvrun /run && mkdir -m 755 /run/sshd && "
                     "exec /usr/sbin/sshd -D -e -f " +
                         Path("sshd_config") + "'",
                     "sshd.log");

  // The clients, each once the server answers (the waits' own traffic is in
  // the recording too: it is real traffic of the same applications).
  const std::string dig = "dig +time=2 +tries=1 -b " + kClient + " @" + kServer + " ";
  const std::string curl = "curl -sk --max-time 5 --interface " + kClient + " ";
  const std::string shop = "--resolve shop.example.test:8443:" + kServer + " https://shop.example.test:8443/ -o /dev/null";
  ASSERT_TRUE(WaitFor(dig + "shop.example.test | grep -q " + kServer)) << procs_->Slurp("dnsmasq.log");
  EXPECT_EQ(Run(dig + "shop.example.test A"), 0);
  EXPECT_EQ(Run(dig + "-x " + kServer), 0);
  ASSERT_TRUE(WaitFor(curl + shop)) << procs_->Slurp("tls.log");
  EXPECT_EQ(Run(curl + "--tlsv1.2 --tls-max 1.2 " + shop), 0);
  // A client that offers only TLS 1.0, which the server refuses.
  Run(curl + "--tlsv1.0 --tls-max 1.0 --ciphers DEFAULT@SECLEVEL=0 " + shop);
  ASSERT_TRUE(WaitFor(curl + "http://" + kServer + ":8080/index.html -H \"Host: www.example.test\" -o /dev/null"))
      << procs_->Slurp("httpd.log");
  ASSERT_TRUE(WaitFor("ssh -b " + kClient + " -o BatchMode=yes -o StrictHostKeyChecking=no "
                      "-o UserKnownHostsFile=/dev/null -o ConnectTimeout=5 -p 2222 nobody@" + kServer +
                      " true 2>&1 | grep -q Permission"))
      << procs_->Slurp("sshd.log");
  ASSERT_TRUE(recording_->Finish(kServer, tag_)) << "tcpdump did not write the last datagram";
  procs_->StopAll();

  const std::string capture = recording_->path();
  auto want = nv::testing::NdpiReaderProtocols(capture);
  for (const char* app : {"TLS", "HTTP", "DNS", "SSH"})
    EXPECT_TRUE(want.count(app)) << app << " not in ndpiReader's list: the traffic is not what the test means";
  uint64_t frames = 0;
  std::string text;
  auto got = ReportApplications(capture, Path("home"), &frames, &text);
  for (const auto& [name, c] : want) {
    ASSERT_TRUE(got.count(name)) << name << " missing\n" << text;
    EXPECT_EQ(got[name], c) << name << ": " << got[name].packets << "/" << got[name].octets << " against ndpiReader's "
                            << c.packets << "/" << c.octets;
  }
  EXPECT_EQ(got.size(), want.size()) << text;
  const uint64_t in_file = nv::testing::FramesIn(capture);
  ASSERT_GT(in_file, 20u) << capture;
  EXPECT_EQ(frames, in_file) << text;

  // Every kind of risk alarm chosen: one alarm per flow and kind of risk
  // ndpiReader finds in the same file, between the client and the server.
  std::map<uint32_t, int> want_risks;
  {
    std::istringstream in(nv::testing::Out("ndpiReader -i " + capture + " -v 2 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
      if (line.find("[proto: ") == std::string::npos) continue;
      const uint32_t kinds = nv::testing::KindsOfReaderRisks(line);
      for (uint32_t bit = 1; bit <= nv::apps::kAllRiskKinds; bit <<= 1)
        if (kinds & bit) ++want_risks[bit];
    }
  }
  EXPECT_TRUE(want_risks.count(nv::apps::kRiskCertificate)) << "openssl's certificate is its own";
  EXPECT_TRUE(want_risks.count(nv::apps::kRiskBadTls)) << "the TLS 1.0 client";
  fs::create_directories(dir_ / "risks");
  std::ofstream(dir_ / "risks" / "settings.ini") << "[Preference]\r\nRiskAlarms=63\r\n";
  std::string out;
  auto alarms = nv::netns::ReportAlarms(kReport, capture, Path("risks"), &out);
  const std::map<uint32_t, std::string> phrase = {
      {nv::apps::kRiskClearTextCredentials, "  clear-text credentials between "},
      {nv::apps::kRiskBadTls, "  obsolete or known-bad TLS between "},
      {nv::apps::kRiskCertificate, "  self-signed or expired certificate between "},
      {nv::apps::kRiskDnsOverHttps, "  DNS over HTTPS past the LAN's resolver between "},
      {nv::apps::kRiskNonStandardPort, ", not its own, between "},
      {nv::apps::kRiskDgaDomain, "  possible machine-made (DGA) name between "},
  };
  std::map<uint32_t, int> got_risks;
  for (const auto& a : alarms)
    for (const auto& [kind, words] : phrase)
      if (a.text.find(words) != std::string::npos) {
        ++got_risks[kind];
        EXPECT_NE(a.text.find("between " + kClient + " and " + kServer), std::string::npos) << a.text;
      }
  EXPECT_EQ(got_risks, want_risks) << out;
  // Not chosen: none.
  auto none = nv::netns::ReportAlarms(kReport, capture, Path("home"), &out);
  for (const auto& a : none)
    for (const auto& [kind, words] : phrase) EXPECT_EQ(a.text.find(words), std::string::npos) << a.text;
}

}  // namespace
