// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report on a live interface: a veth pair between two network
// namespaces of this test, a known number of UDP datagrams across it, and
// the report's one Traffic Matrix row for them. IPv6 is off and the
// neighbours are static, so nothing else crosses the link. With --store, the
// run's history read back is the console table the run printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/netns_util.h"

namespace {

using nv::netns::InNs;
using nv::netns::Sh;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kNsA = "nvacc-a-" + std::to_string(::getpid());
const std::string kNsB = "nvacc-b-" + std::to_string(::getpid());

class LiveReport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    if (!std::filesystem::exists(kReport)) GTEST_SKIP() << "netvane-report not built";
    if (!Sh("ip netns add " + kNsA) || !Sh("ip netns add " + kNsB)) GTEST_SKIP() << "cannot create network namespaces";
    made_ = true;
    const std::string a = "ip netns exec " + kNsA + " ", b = "ip netns exec " + kNsB + " ";
    bool ok = Sh("ip link add va netns " + kNsA + " type veth peer name vb netns " + kNsB) &&
              Sh(a + "sysctl -w net.ipv6.conf.all.disable_ipv6=1") && Sh(b + "sysctl -w net.ipv6.conf.all.disable_ipv6=1") &&
              Sh(a + "ip link set va address 02:00:00:00:0a:01") && Sh(b + "ip link set vb address 02:00:00:00:0b:02") &&
              Sh(a + "ip addr add 10.77.0.1/24 dev va") && Sh(b + "ip addr add 10.77.0.2/24 dev vb") &&
              Sh(a + "ip link set va up") && Sh(b + "ip link set vb up") &&
              Sh(a + "ip neigh add 10.77.0.2 lladdr 02:00:00:00:0b:02 dev va nud permanent") &&
              Sh(b + "ip neigh add 10.77.0.1 lladdr 02:00:00:00:0a:01 dev vb nud permanent");
    if (!ok) GTEST_SKIP() << "cannot set up the veth pair";
  }
  void TearDown() override {
    if (made_) {
      Sh("ip netns del " + kNsA);
      Sh("ip netns del " + kNsB);
    }
  }
  bool made_ = false;
};

// A report started the way a terminal starts it: in its own process
// group, so a Ctrl+C (SIGINT to the group) also reaches the capture helper.
pid_t StartInGroup(const std::vector<std::string>& argv, const std::string& err_path) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

TEST_F(LiveReport, CtrlCEndsTheCaptureAndTheTableIsStillWritten) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("nv-live-int-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  const fs::path out = dir / "out.tsv", err = dir / "err.txt";
  pid_t rep = StartInGroup({"/usr/sbin/ip", "netns", "exec", kNsA, kReport, "--interface", "va", "--seconds", "600",
                            "--table", "matrix", "--numeric", "--home", (dir / "home").string(), "--output",
                            out.string()},
                           err.string());
  ASSERT_GT(rep, 0);
  ASSERT_TRUE(nv::netns::WaitForText(err, nv::netns::kCapturing)) << "the capture never started";
  constexpr int kDatagrams = 5;
  int sent = 0;
  ASSERT_TRUE(InNs(kNsB, [&] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
    for (int i = 0; i < kDatagrams; ++i)
      if (sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1) ++sent;
    close(s);
  }));
  ASSERT_EQ(sent, kDatagrams);
  // Time for the frames to pass from the kernel through the helper (a margin
  // for a busy machine, not a wait for the start).
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(kill(-rep, SIGINT), 0);
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(rep, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (status == -1) {
    kill(-rep, SIGKILL);
    waitpid(rep, nullptr, 0);
    FAIL() << "the report did not end at Ctrl+C";
  }
  std::ifstream es(err);
  std::stringstream e;
  e << es.rdbuf();
  ASSERT_TRUE(WIFEXITED(status)) << e.str();
  EXPECT_EQ(WEXITSTATUS(status), 0) << e.str();
  std::ifstream in(out);
  std::stringstream table;
  table << in.rdbuf();
  // The row of the datagrams (their ICMP port-unreachable answers have one too).
  EXPECT_NE(table.str().find("\n10.77.0.2\t10.77.0.1\t" + std::to_string(kDatagrams) + "\t"), std::string::npos)
      << table.str();
  // Not cut short: the helper ignores the Ctrl+C its process group gets.
  EXPECT_EQ(e.str().find("interrupted"), std::string::npos) << e.str();
  fs::remove_all(dir);
}

TEST_F(LiveReport, CountsTheDatagramsOfTheLink) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("nv-live-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  // A listener, so the datagrams draw no ICMP answers.
  int listener = -1;
  ASSERT_TRUE(InNs(kNsA, [&] {
    listener = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(9999);
    inet_pton(AF_INET, "10.77.0.1", &at.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(listener);
      listener = -1;
    }
  }));
  ASSERT_GE(listener, 0);

  fs::path out = dir / "out.tsv";
  auto report = std::async(std::launch::async, [&] {
    std::string cmd = "TZ=UTC ip netns exec " + kNsA + " " + kReport + " --interface va --seconds 4 --table matrix --numeric --home " +
                      (dir / "home").string() + " --output " + out.string() + " 2>" + (dir / "err.txt").string();
    int s = std::system(cmd.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  });
  ASSERT_TRUE(nv::netns::WaitForText(dir / "err.txt", nv::netns::kCapturing)) << "the capture never started";
  constexpr int kDatagrams = 7;
  constexpr int kPayload = 100;
  int sent = 0;
  ASSERT_TRUE(InNs(kNsB, [&] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9999);
    inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
    char payload[kPayload] = {};
    for (int i = 0; i < kDatagrams; ++i)
      if (sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == kPayload) ++sent;
    close(s);
  }));
  ASSERT_EQ(sent, kDatagrams);
  int status = report.get();
  close(listener);
  std::ifstream err(dir / "err.txt");
  std::stringstream es;
  es << err.rdbuf();
  ASSERT_EQ(status, 0) << es.str();
  std::ifstream in(out);
  std::string header, row, extra;
  std::getline(in, header);
  std::getline(in, row);
  EXPECT_FALSE(std::getline(in, extra)) << extra;
  EXPECT_EQ(header.substr(0, 18), "Source\tDestination");
  const std::string want = "10.77.0.2\t10.77.0.1\t" + std::to_string(kDatagrams) + "\t" +
                           std::to_string(kDatagrams * (14 + 20 + 8 + kPayload)) + "\t";
  EXPECT_EQ(row.substr(0, want.size()), want);
  EXPECT_NE(row.find("UDP"), std::string::npos);
  fs::remove_all(dir);
}

// --store on a live capture: the run's history read back with --history is
// the console table the run itself printed.
TEST_F(LiveReport, StoredHistoryOfALiveRunIsItsConsoleTable) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("nv-live-store-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  const std::string db = (dir / "history.db").string();
  const fs::path out = dir / "out.tsv", err = dir / "err.txt";
  auto report = std::async(std::launch::async, [&] {
    std::string cmd = "TZ=UTC ip netns exec " + kNsA + " " + kReport +
                      " --interface va --seconds 4 --table console --period 10 --store sqlite:" + db + " --home " +
                      (dir / "home").string() + " --output " + out.string() + " 2>" + err.string();
    int s = std::system(cmd.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  });
  ASSERT_TRUE(nv::netns::WaitForText(err, nv::netns::kCapturing)) << "the capture never started";
  // Datagrams of several sizes (size classes) and a broadcast, from the peer.
  int sent = 0;
  ASSERT_TRUE(InNs(kNsB, [&] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    char payload[1400] = {};
    for (int i = 0; i < 30; ++i) {
      inet_pton(AF_INET, i % 10 == 0 ? "10.77.0.255" : "10.77.0.1", &to.sin_addr);
      const size_t n = 10 + 47 * i;
      if (sendto(s, payload, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(n)) ++sent;
    }
    close(s);
  }));
  ASSERT_EQ(sent, 30);
  const int status = report.get();
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  ASSERT_EQ(status, 0) << slurp(err);
  const std::string live = slurp(out);
  // The sent datagrams are in the table (the ICMP answers too).
  ASSERT_NE(live.find("\nTCP/UDP\tOthers\t30\t"), std::string::npos) << live;
  ASSERT_NE(live.find("\nPackets\tBroadcast\t3\t"), std::string::npos) << live;
  // A range about the run, in the same zone as the run's.
  const time_t now = time(nullptr);
  char from[32], to[32];
  std::tm tm{};
  const time_t f = now - 3600, t = now + 3600;
  strftime(from, sizeof from, "%Y-%m-%dT%H:%M", gmtime_r(&f, &tm));
  strftime(to, sizeof to, "%Y-%m-%dT%H:%M", gmtime_r(&t, &tm));
  const fs::path past = dir / "past.tsv";
  const std::string cmd = "TZ=UTC " + kReport + " --history " + std::string(from) + "," + to + " --store sqlite:" + db +
                          " --table console --home " + (dir / "home").string() + " --output " + past.string() +
                          " 2>" + (dir / "err2.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "err2.txt");
  EXPECT_EQ(slurp(past), live);
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
