// SPDX-License-Identifier: GPL-3.0-or-later
// The capture helper program itself, driven through its inherited socket the
// way the program drives it: malformed requests are refused and logged, the
// rights are gone once the adapter is open, a reset or an unreachable is
// only ever built from a frame it captured and only where the administrator
// allows it (each one in the system log), only Ethernet interfaces are
// opened, a user runs no more helpers than allowed, and the system call
// filter ends whatever the helper should never do.
//
// Each test runs its own copy of the build's test helper, which reads its
// configuration and writes its system log beside itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../e2e/netns_util.h"
#include "capture/helper/helper_protocol.h"
#include "capture/blocking/packet_forge.h"

namespace {

namespace fs = std::filesystem;
using nv::helper::Op;
using nv::helper::Reply;
using nv::helper::Request;
using nv::helper::Status;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr const char* kAllowResets = "[Capture]\nAllowResets=1\n";

// One helper process with our ends of its two channels.
class HelperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv_caphelper_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Its configuration is believed only in a folder no one else may write.
    chmod(dir_.c_str(), 0755);
    exe_ = (dir_ / "netvane-capture").string();
    fs::copy_file(NV_CAPTURE_HELPER_TEST_PATH, exe_, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (ctl_ >= 0) close(ctl_);
    if (stream_ >= 0) close(stream_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (log_ >= 0) close(log_);
    for (const auto& ns : made_) nv::netns::Sh("ip netns del " + ns);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The administrator's file of this copy.
  void Configure(const std::string& text) {
    std::ofstream(dir_ / "capture-helper.conf") << text;
    chmod((dir_ / "capture-helper.conf").c_str(), 0644);
  }

  // The copy's system log: a socket of ours where it sends its entries.
  void ListenToLog() {
    log_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = (dir_ / "log").string();
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(log_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
  }
  // The log entries so far, waiting up to 5 s for one that holds `text`.
  std::string SystemLog(const std::string& text = "") {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      pollfd p{log_, POLLIN, 0};
      while (poll(&p, 1, 0) > 0) {
        char buf[2048];
        ssize_t n = recv(log_, buf, sizeof buf, 0);
        if (n > 0) syslog_ += std::string(buf, static_cast<size_t>(n)) + "\n";
      }
      if (text.empty() || syslog_.find(text) != std::string::npos ||
          std::chrono::steady_clock::now() > deadline)
        return syslog_;
      poll(&p, 1, 50);
    }
  }

  // Starts the helper (in network namespace `ns` when given), its messages
  // going to a file.
  void Spawn(const std::string& ns = "") {
    int sv[2], pp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe2(pp, O_CLOEXEC), 0);
    std::string log = (dir_ / "helper.log").string();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (!ns.empty()) {
        int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(120);
      }
      int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      dup2(sv[1], 3);
      dup2(pp[1], 4);
      execl(exe_.c_str(), "netvane-capture", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    close(pp[1]);
    ctl_ = sv[0];
    stream_ = pp[0];
  }

  void SendRaw(const std::vector<uint8_t>& b) {
    ASSERT_EQ(send(ctl_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }

  // The next reply, or an empty optional after `ms` without one.
  bool Receive(std::vector<uint8_t>* out, int ms = 5000) {
    pollfd p{ctl_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    out->resize(nv::helper::kMaxDatagram);
    ssize_t n = recv(ctl_, out->data(), out->size(), 0);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    return true;
  }

  Reply Ask(const Request& r) {
    SendRaw(nv::helper::EncodeRequest(r));
    std::vector<uint8_t> b;
    Reply rep;
    std::string why;
    EXPECT_TRUE(Receive(&b)) << "no reply";
    EXPECT_TRUE(nv::helper::ParseReply(b.data(), b.size(), r.op, &rep, &why)) << why;
    return rep;
  }

  // The next frame record of the stream, waiting up to 5 s.
  bool NextFrame(nv::helper::StreamHeader* h, std::vector<uint8_t>* data) {
    auto read_all = [&](uint8_t* p, size_t n) {
      while (n > 0) {
        pollfd pf{stream_, POLLIN, 0};
        if (poll(&pf, 1, 5000) <= 0) return false;
        ssize_t got = read(stream_, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
      }
      return true;
    };
    uint8_t hb[nv::helper::kStreamHeader];
    if (!read_all(hb, sizeof hb)) return false;
    *h = nv::helper::GetStreamHeader(hb);
    if (!nv::helper::ValidStreamHeader(*h)) return false;
    data->resize(h->caplen);
    return read_all(data->data(), h->caplen);
  }

  bool ExitedWith(int* code, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string Log() { return ReadText(dir_ / "helper.log"); }

  // Two namespaces joined by a veth pair: the helper captures if_ in ns_
  // (10.77.12.1, fd77:12::1), the far end peer_if_ in peer_ (.2, ::2) sends
  // and receives what the helper sends. Neighbours are fixed, so no ARP
  // crosses the link.
  bool MakeNamespace(bool ipv6 = false) {
    const std::string tag = std::to_string(getpid() % 100000);
    ns_ = "nvcaph" + tag;
    peer_ = "nvcapp" + tag;
    if_ = "nvcaph" + tag;
    peer_if_ = "nvcapp" + tag;
    using nv::netns::Sh;
    if (!Sh("ip netns add " + ns_)) return false;
    made_.push_back(ns_);
    if (!Sh("ip netns add " + peer_)) return false;
    made_.push_back(peer_);
    bool ok = ipv6 || (nv::netns::NoIpv6(ns_) && nv::netns::NoIpv6(peer_));
    ok = ok && Sh("ip link add " + if_ + " address 02:77:0c:00:00:01 netns " + ns_ + " type veth peer name " +
                  peer_if_ + " address 02:77:0c:00:00:02 netns " + peer_);
    for (const auto& [ns, dev, me, other, mac] :
         {std::tuple{ns_, if_, "1", "2", "02:77:0c:00:00:02"}, std::tuple{peer_, peer_if_, "2", "1", "02:77:0c:00:00:01"}}) {
      const std::string n = "ip -n " + ns + " ";
      ok = ok && Sh(n + "addr add 10.77.12." + me + "/24 dev " + dev) && Sh(n + "link set lo up") &&
           Sh(n + "neigh replace 10.77.12." + other + " lladdr " + mac + " nud permanent dev " + dev);
      if (ipv6)
        ok = ok && Sh(n + "addr add fd77:12::" + me + "/64 nodad dev " + dev) &&
             Sh(n + "neigh replace fd77:12::" + other + " lladdr " + mac + " nud permanent dev " + dev);
      ok = ok && Sh(n + "link set " + dev + " up");
    }
    return ok;
  }

  // A packet socket on the far end, to see what the helper sends.
  int PeerTap() {
    int s = -1;
    nv::netns::InNs(peer_, [&] {
      s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
      sockaddr_ll sll{};
      sll.sll_family = AF_PACKET;
      sll.sll_protocol = htons(ETH_P_ALL);
      sll.sll_ifindex = static_cast<int>(if_nametoindex(peer_if_.c_str()));
      if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
        close(s);
        s = -1;
      }
    });
    return s;
  }
  // The next frame the far end receives that satisfies `pred`, within 5 s.
  template <class Pred>
  bool PeerFrame(int tap, Pred pred, std::vector<uint8_t>* f, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{tap, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      sockaddr_ll from{};
      socklen_t len = sizeof from;
      f->resize(65536);
      ssize_t n = recvfrom(tap, f->data(), f->size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      f->resize(static_cast<size_t>(n));
      if (from.sll_pkttype != PACKET_OUTGOING && pred(*f)) return true;
    }
    return false;
  }

  // Reads frames until one satisfies `pred`; its stream number, or -1.
  template <class Pred>
  int64_t FrameWhere(Pred pred, std::vector<uint8_t>* f) {
    nv::helper::StreamHeader h;
    for (int i = 0; i < 50; ++i) {
      if (!NextFrame(&h, f)) return -1;
      int64_t no = read_++;
      if (pred(*f)) return no;
    }
    return -1;
  }
  int64_t read_ = 0;  // frames read so far

  fs::path dir_;
  std::string exe_;
  pid_t pid_ = 0;
  int ctl_ = -1, stream_ = -1, log_ = -1;
  std::string syslog_;
  std::string ns_, peer_, if_, peer_if_;
  std::vector<std::string> made_;
};

TEST_F(HelperProcess, RefusesMalformedRequestsLogsThemAndKeepsServing) {
  Spawn();
  constexpr uint8_t V = nv::helper::kProtocolVersion;
  const std::vector<std::vector<uint8_t>> junk = {
      {V},                               // half a header
      {V + 1, 4},                        // another version
      {1, 4},                            // the first version
      {V, 9},                            // no such operation
      {V, 4, 0},                         // statistics with a stray byte
      {V, 1, 1, 1, 3, 'e', '/', 'x'},    // a path, not an interface
      {V, 1, 1, 0, 3, 'e', 't', 'h'},    // no capture socket
      {V, 1, 0x81, 1, 3, 'e', 't', 'h'}, // a start flag it does not know
      {V, 5, 1, 2, 3},                   // a reset with a short frame number
      {V, 7, 2},                         // immediate neither on nor off
      std::vector<uint8_t>(4000, 1),     // longer than any request
  };
  for (const auto& j : junk) SendRaw(j);
  // Not one of them is answered: the parent gets no reply to build on.
  std::vector<uint8_t> b;
  EXPECT_FALSE(Receive(&b, 300)) << "a malformed request was answered";
  // Requests that need an open adapter are refused, not acted on.
  Request reset;
  reset.op = Op::kReset;
  reset.frame = 0;
  SendRaw(nv::helper::EncodeRequest(reset));
  EXPECT_FALSE(Receive(&b, 300));
  Request stats;
  stats.op = Op::kStatistics;
  Reply r = Ask(stats);
  EXPECT_EQ(r.status, Status::kRefused);

  Request stop;
  stop.op = Op::kStop;
  EXPECT_EQ(Ask(stop).status, Status::kOk);
  int code = -1;
  ASSERT_TRUE(ExitedWith(&code));
  EXPECT_EQ(code, 0);
  std::string log = Log();
  EXPECT_EQ(Count(log, "refused a request"), junk.size() + 2) << log;
  EXPECT_NE(log.find("another protocol version"), std::string::npos) << log;
  EXPECT_NE(log.find("not an interface name"), std::string::npos) << log;
  EXPECT_NE(log.find("longer than any request"), std::string::npos) << log;
  EXPECT_NE(log.find("no adapter is open"), std::string::npos) << log;
}

TEST_F(HelperProcess, ExitsWhenItsParentLetsGo) {
  Spawn();
  close(ctl_);
  ctl_ = -1;
  int code = -1;
  ASSERT_TRUE(ExitedWith(&code));
  EXPECT_EQ(code, 0);
}

TEST(HelperStartUp, WithoutItsChannelsItSaysSoAndStops) {
  std::string cmd = std::string(NV_CAPTURE_HELPER_PATH) + " 2>&1 3<&- 4<&-";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(std::string(buf, n).find("must be started by netvane or netvane-report"), std::string::npos)
      << std::string(buf, n);
  // Arguments are refused too: there is nothing to configure from outside.
  status = std::system((std::string(NV_CAPTURE_HELPER_PATH) + " --interface eth0 >/dev/null 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

// A UDP datagram from the far end to port `port` of the helper's side.
void SendUdp(uint16_t port, const std::string& payload) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "10.77.12.1", &a.sin_addr);
  sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
}

TEST_F(HelperProcess, OpensOneAdapterDropsItsRightsAndForgesOnlyFromCapturedFrames) {
  if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
  if (!MakeNamespace()) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  Configure(kAllowResets);
  ListenToLog();
  Spawn(ns_);
  Request start;
  start.op = Op::kStart;
  start.on = false;
  start.adapter = if_;
  Reply r = Ask(start);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_EQ(r.link_type, 1);  // DLT_EN10MB
  EXPECT_TRUE(r.answers) << r.reason;

  // Once the adapter is open, the helper holds nothing.
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapEff"), "0000000000000000");
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapPrm"), "0000000000000000");
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapInh"), "0000000000000000");
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "NoNewPrivs"), "1");
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "Seccomp"), "2") << "no system call filter";
  // A veth pair says 10 Gbit/s: the rings take the most.
  EXPECT_NE(Log().find(if_ + ": rings of 128 MiB for each of 1 capture socket and 128 MiB for immediate mode "
                             "(link speed 10000 Mbit/s)"),
            std::string::npos)
      << Log();
  // ... and opens no second adapter.
  EXPECT_EQ(Ask(start).status, Status::kRefused);

  // A listener, so that the kernel sends no unreachable of its own.
  int sink = -1;
  ASSERT_TRUE(nv::netns::InNs(ns_, [&] {
    sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(40999);
    bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }));
  int tap = PeerTap();
  ASSERT_GE(tap, 0);
  ASSERT_TRUE(nv::netns::InNs(peer_, [] { SendUdp(40999, "probe"); }));
  nv::helper::StreamHeader h;
  std::vector<uint8_t> f;
  ASSERT_TRUE(NextFrame(&h, &f));
  ASSERT_GE(f.size(), 42u);
  EXPECT_EQ(f[23], 17) << "our datagram";
  EXPECT_EQ(h.caplen, h.wirelen);

  // A reset is refused for a UDP frame and for frames that were never seen.
  Request ask;
  ask.op = Op::kReset;
  ask.frame = 0;
  SendRaw(nv::helper::EncodeRequest(ask));
  ask.frame = 1000;
  SendRaw(nv::helper::EncodeRequest(ask));
  // An unreachable for the datagram (frame 0) is built and sent: the far
  // end receives it, quoting the datagram's headers.
  ask.op = Op::kUnreachable;
  ask.frame = 0;
  SendRaw(nv::helper::EncodeRequest(ask));
  auto unreachable = [](const std::vector<uint8_t>& x) {
    return x.size() >= 14u + 20 + 8 + 28 && x[12] == 0x08 && x[13] == 0 && x[23] == 1 && x[34] == 3;
  };
  ASSERT_TRUE(PeerFrame(tap, unreachable, &f)) << Log();
  EXPECT_EQ(f[35], 3) << "port unreachable";
  EXPECT_EQ(f[42 + 9], 17) << "quotes the UDP datagram";
  EXPECT_EQ(f[42 + 20 + 2] << 8 | f[42 + 20 + 3], 40999);
  // It is on record, with who asked for it and the frame's addresses.
  std::string entry = SystemLog("unreachable sent");
  EXPECT_NE(entry.find("netvane-capture[" + std::to_string(pid_) + "]: unreachable sent for uid 0 (root) on " + if_ +
                       ": UDP 10.77.12.2:"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find(" > 10.77.12.1:40999"), std::string::npos) << entry;
  EXPECT_EQ(entry.rfind("<85>", 0), 0u) << "facility authpriv, severity notice: " << entry;
  // Only once per captured frame.
  SendRaw(nv::helper::EncodeRequest(ask));
  Request stats;
  stats.op = Op::kStatistics;
  ASSERT_TRUE(nv::netns::WaitForText((dir_ / "helper.log").string(), "answered already")) << Log();
  EXPECT_FALSE(PeerFrame(tap, unreachable, &f, 500)) << "the second unreachable was sent after all";
  r = Ask(stats);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_EQ(r.streamed, 1u);
  EXPECT_EQ(r.kernel_drops, 0u);
  EXPECT_EQ(Count(SystemLog(), "unreachable sent"), 1u) << SystemLog();

  std::string log = Log();
  EXPECT_NE(log.find("not a TCP segment"), std::string::npos) << log;
  EXPECT_NE(log.find("no such frame was captured"), std::string::npos) << log;
  close(tap);
  close(sink);
}

// Without the administrator's word the helper forges nothing: the parent
// learns so at the start, the log says so once, and no frame leaves.
TEST_F(HelperProcess, ResetsAreRefusedUnlessTheConfigurationAllowsThem) {
  if (geteuid() != 0) GTEST_SKIP() << nv::netns::kNeedsRoot;
  if (!MakeNamespace()) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  for (const char* config : {"", "[Capture]\nAllowResets=0\n", "[Capture]\nAllowResets=1\n"}) {
    SCOPED_TRACE(config);
    const bool group_writable = std::string(config).find("=1") != std::string::npos;
    if (*config) Configure(config);
    // The one that says yes may be written by others: it is not believed.
    if (group_writable) chmod((dir_ / "capture-helper.conf").c_str(), 0664);
    if (log_ < 0) ListenToLog();
    syslog_.clear();
    Spawn(ns_);
    Request start;
    start.op = Op::kStart;
    start.adapter = if_;
    Reply r = Ask(start);
    ASSERT_EQ(r.status, Status::kOk) << r.reason;
    EXPECT_FALSE(r.answers);
    EXPECT_NE(r.reason.find("does not let the capture helper reset connections"), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find("AllowResets=1 in " + (dir_ / "capture-helper.conf").string()), std::string::npos)
        << r.reason;
    if (group_writable) {
      EXPECT_NE(r.reason.find("others may write it"), std::string::npos) << r.reason;
      EXPECT_NE(SystemLog("ignored").find("others may write it"), std::string::npos) << SystemLog();
    }
    int tap = PeerTap();
    ASSERT_GE(tap, 0);
    ASSERT_TRUE(nv::netns::InNs(peer_, [] { SendUdp(40999, "probe"); }));
    nv::helper::StreamHeader h;
    std::vector<uint8_t> f;
    ASSERT_TRUE(NextFrame(&h, &f));  // the datagram
    Request ask;
    ask.op = Op::kUnreachable;
    ask.frame = 0;
    SendRaw(nv::helper::EncodeRequest(ask));
    SendRaw(nv::helper::EncodeRequest(ask));
    std::string entry = SystemLog("refused an unreachable");
    EXPECT_NE(entry.find("refused an unreachable for uid 0 (root) on " + if_), std::string::npos) << entry;
    EXPECT_EQ(Count(entry, "refused a"), 1u) << entry;
    ASSERT_TRUE(nv::netns::WaitForText((dir_ / "helper.log").string(), "not allowed on this system")) << Log();
    // Ours never comes (the kernel's own unreachable for the closed port does).
    int ours = 0;
    while (PeerFrame(tap, [](const std::vector<uint8_t>& x) { return x.size() > 34 && x[23] == 1; }, &f, 500)) ++ours;
    EXPECT_EQ(ours, 1) << "only the kernel's unreachable reaches the far end";
    close(tap);
    Request stop;
    stop.op = Op::kStop;
    EXPECT_EQ(Ask(stop).status, Status::kOk);
    int code = -1;
    ASSERT_TRUE(ExitedWith(&code));
    EXPECT_EQ(code, 0) << "ended by signal " << code - 128 << " (31: a call outside its filter)";
    close(ctl_);
    close(stream_);
    ctl_ = stream_ = -1;
  }
}

// IPv6 on the namespace's loopback: frame f is Ethernet + IPv6 + `proto`.
bool Is6(const std::vector<uint8_t>& f, uint8_t proto) {
  return f.size() >= 54 && f[12] == 0x86 && f[13] == 0xDD && f[20] == proto;
}
uint16_t Port(const std::vector<uint8_t>& f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }

// Zero when the upper-layer checksum of IPv6 frame f is right.
uint16_t Checksum6Of(const std::vector<uint8_t>& f) {
  size_t len = static_cast<size_t>(f[18] << 8 | f[19]);
  uint32_t sum = 0;
  for (size_t i = 22; i < 54; i += 2) sum += static_cast<uint32_t>(f[i] << 8 | f[i + 1]);
  sum += static_cast<uint32_t>(len) + f[20];
  return nv::InetChecksum(f.data() + 54, len, sum);
}

TEST_F(HelperProcess, ForgesIcmpv6UnreachablesAndIpv6ResetsFromCapturedFrames) {
  if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
  if (!MakeNamespace(true)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  Configure(kAllowResets);
  ListenToLog();
  Spawn(ns_);
  Request start;
  start.op = Op::kStart;
  start.adapter = if_;
  ASSERT_EQ(Ask(start).status, Status::kOk);
  int tap = PeerTap();
  ASSERT_GE(tap, 0);

  int listener = -1;
  sockaddr_in6 server{};
  server.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fd77:12::1", &server.sin6_addr);
  ASSERT_TRUE(nv::netns::InNs(ns_, [&] {
    server.sin6_port = htons(40997);
    listener = socket(AF_INET6, SOCK_STREAM, 0);
    bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server);
    listen(listener, 4);
  }));
  ASSERT_TRUE(nv::netns::InNs(peer_, [&] {
    int u = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a = server;
    a.sin6_port = htons(40998);
    sendto(u, "probe6", 6, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(u);
  }));
  std::vector<uint8_t> f;
  int64_t udp = FrameWhere([](const std::vector<uint8_t>& x) { return Is6(x, 17) && Port(x, 56) == 40998; }, &f);
  ASSERT_GE(udp, 0);
  Request ask;
  ask.op = Op::kUnreachable;
  ask.frame = static_cast<uint64_t>(udp);
  SendRaw(nv::helper::EncodeRequest(ask));
  // The kernel answers the datagram itself, and ours follows: both quote
  // it, and both checksums hold.
  auto unreachable6 = [](const std::vector<uint8_t>& x) { return Is6(x, 58) && x[54] == 1 && x[55] == 4; };
  int seen = 0;
  while (seen < 2 && PeerFrame(tap, unreachable6, &f)) {
    ++seen;
    ASSERT_GE(f.size(), 54u + 8 + 40 + 8);
    EXPECT_EQ(f[54 + 8 + 6], 17) << "quotes a UDP datagram";
    EXPECT_EQ(Port(f, 54 + 8 + 40 + 2), 40998);
    EXPECT_EQ(Checksum6Of(f), 0);
  }
  EXPECT_EQ(seen, 2) << "the kernel's unreachable and ours";
  EXPECT_NE(SystemLog("unreachable sent").find(": UDP [fd77:12::2]:"), std::string::npos) << SystemLog();

  // A connection's SYN: both resets are built with the right ports and checksums.
  int c = -1;
  nv::netns::InNs(peer_, [&] {
    c = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 a = server;
    a.sin6_port = htons(40997);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  });
  int64_t syn = FrameWhere(
      [](const std::vector<uint8_t>& x) { return Is6(x, 6) && Port(x, 56) == 40997 && x[54 + 13] == 0x02; }, &f);
  ASSERT_GE(syn, 0);
  uint16_t client_port = Port(f, 54);
  ask.op = Op::kReset;
  ask.frame = static_cast<uint64_t>(syn);
  SendRaw(nv::helper::EncodeRequest(ask));
  int resets = 0;
  while (resets < 2 && PeerFrame(tap, [](const std::vector<uint8_t>& x) { return Is6(x, 6) && (x[54 + 13] & 0x04); }, &f)) {
    ++resets;
    EXPECT_EQ(Checksum6Of(f), 0);
    bool to_server = Port(f, 56) == 40997;
    EXPECT_EQ(Port(f, to_server ? 54 : 56), client_port);
    EXPECT_EQ(f[54 + 13], to_server ? 0x04 : 0x14);
  }
  EXPECT_EQ(resets, 2);
  std::string entry = SystemLog("reset sent");
  EXPECT_NE(entry.find("reset sent for uid 0 (root) on " + if_ + ": TCP [fd77:12::2]:" + std::to_string(client_port) +
                       " > [fd77:12::1]:40997"),
            std::string::npos)
      << entry;
  close(c);
  close(listener);
  close(tap);
}

}  // namespace

namespace {

// A datagram from 10.77.12.(100 + `from`) on the far end to port `port` of
// the helper's side, saying `text`.
void SendUdpFrom(int from, uint16_t port, const std::string& text) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, ("10.77.12." + std::to_string(100 + from)).c_str(), &src.sin_addr);
  bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "10.77.12.1", &a.sin_addr);
  sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
}

}  // namespace

// Several capture sockets in one fanout group, and the switch into and out
// of immediate mode while frames flow: every frame arrives exactly once,
// numbered in stream order, and the rights are gone as with one socket.
TEST_F(HelperProcess, FanoutAndImmediateSwitchesLoseAndRepeatNoFrame) {
  if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
  if (!MakeNamespace()) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  Spawn(ns_);
  Request start;
  start.op = Op::kStart;
  start.on = false;
  start.sockets = 3;
  start.adapter = if_;
  Reply r = Ask(start);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapEff"), "0000000000000000");
  EXPECT_EQ(Log().find("no fanout group"), std::string::npos) << Log();
  EXPECT_NE(Log().find("rings of 42 MiB for each of 3 capture sockets"), std::string::npos) << Log();

  // A listener, so that no port unreachable joins the datagrams on the wire.
  constexpr uint16_t kPort = 40888;
  int sink = -1;
  ASSERT_TRUE(nv::netns::InNs(ns_, [&] {
    sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int big = 8 << 20;
    setsockopt(sink, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  }));
  ASSERT_GE(sink, 0);

  std::string batch;
  for (int i = 1; i <= 40; ++i) batch += "addr add 10.77.12." + std::to_string(100 + i) + "/24 dev " + peer_if_ + "\n";
  std::ofstream(dir_ / "addresses") << batch;
  ASSERT_TRUE(nv::netns::Sh("ip -n " + peer_ + " -batch " + (dir_ / "addresses").string()));
  // Rounds of datagrams from 40 source addresses (spread over the sockets),
  // the mode switched between rounds: blocks, immediate, blocks, immediate.
  constexpr int kRounds = 4, kPerRound = 400;
  int sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {
      Request imm;
      imm.op = Op::kImmediate;
      imm.on = round % 2 == 1;
      Reply ir = Ask(imm);
      ASSERT_EQ(ir.status, Status::kOk) << ir.reason;
    }
    ASSERT_TRUE(nv::netns::InNs(peer_, [&] {
      for (int i = 0; i < kPerRound; ++i, ++sent) SendUdpFrom(1 + sent % 40, kPort, "n=" + std::to_string(sent));
    }));
  }
  std::vector<bool> seen(sent, false);
  nv::helper::StreamHeader h;
  std::vector<uint8_t> f;
  int frames = 0, repeated = 0;
  while (frames < sent && NextFrame(&h, &f)) {
    ++frames;
    ASSERT_GE(f.size(), 14u + 20 + 8 + 3);
    ASSERT_EQ(f[23], 17) << "frame " << frames << " is not one of our datagrams";
    const std::string text(f.begin() + 42, f.end());
    ASSERT_EQ(text.rfind("n=", 0), 0u) << text;
    const int n = std::stoi(text.substr(2));
    ASSERT_LT(n, sent);
    if (seen[n]) ++repeated;
    seen[n] = true;
  }
  EXPECT_EQ(frames, sent);
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << "frames lost";
  // Nothing more comes: a last datagram sent now is the next frame, and
  // the count stops there.
  ASSERT_TRUE(nv::netns::InNs(peer_, [&] { SendUdpFrom(1, kPort, "end"); }));
  ASSERT_TRUE(NextFrame(&h, &f)) << Log();
  ASSERT_GE(f.size(), 14u + 20 + 8 + 3);
  EXPECT_EQ(std::string(f.begin() + 42, f.end()), "end") << "a frame came after all of ours";
  Request stats;
  stats.op = Op::kStatistics;
  r = Ask(stats);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_EQ(r.streamed, static_cast<uint64_t>(sent) + 1) << "nothing more came";
  EXPECT_EQ(r.kernel_drops, 0u);
  close(sink);
  // Its threads and rings end within the filter too.
  Request stop;
  stop.op = Op::kStop;
  EXPECT_EQ(Ask(stop).status, Status::kOk);
  int code = -1;
  ASSERT_TRUE(ExitedWith(&code));
  EXPECT_EQ(code, 0) << "ended by signal " << code - 128 << " (31: a call outside its filter)";
}

namespace {

// Only interfaces of the kinds the programs read are opened; libpcap's
// pseudo-devices and the loopback are refused with a message that says
// what the name is, before libpcap sees it. Needs no rights: the refusal
// comes first.
TEST_F(HelperProcess, RefusesWhatIsNotAnEthernetOrTokenRingInterface) {
  const std::string missing = "nvnone" + std::to_string(getpid() % 100000);
  struct Case {
    std::string name;
    std::string says;
  } cases[] = {
      {"nfqueue", "nfqueue: a libpcap pseudo-device, not a network interface"},
      {"nflog", "nflog: a libpcap pseudo-device"},
      {"any", "any: a libpcap pseudo-device"},
      {"usbmon0", "usbmon0: a libpcap pseudo-device"},
      {"dbus-system", "dbus-system: a libpcap pseudo-device"},
      {"lo", "lo: a loopback interface; netvane captures on Ethernet and Token Ring interfaces only"},
      {missing, missing + ": there is no such network interface"},
  };
  for (const auto& c : cases) {
    Spawn();
    Request start;
    start.op = Op::kStart;
    start.adapter = c.name;
    Reply r = Ask(start);
    EXPECT_EQ(r.status, Status::kRefused) << c.name;
    EXPECT_EQ(r.reason.rfind(c.says, 0), 0u) << r.reason;
    // Refused, it holds nothing and stays confined.
    EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapPrm"), "0000000000000000") << c.name;
    EXPECT_EQ(nv::netns::ProcStatus(pid_, "Seccomp"), "2") << c.name;
    close(ctl_);
    ctl_ = -1;
    int code = -1;
    ASSERT_TRUE(ExitedWith(&code)) << c.name;
    EXPECT_EQ(code, 0) << c.name;
    close(stream_);
    stream_ = -1;
    EXPECT_NE(Log().find("refused to open " + c.says), std::string::npos) << Log();
  }
}

// MaxHelpersPerUser running helpers of one user open their adapters; the
// next is refused until one of them ends.
TEST_F(HelperProcess, OneUserRunsNoMoreHelpersThanAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << nv::netns::kNeedsRoot;
  if (!MakeNamespace()) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  constexpr int kMax = 3;
  Configure("[Capture]\nMaxHelpersPerUser=" + std::to_string(kMax) + "\n");
  struct Running {
    pid_t pid;
    int ctl, stream;
  };
  std::vector<Running> running;
  Request start;
  start.op = Op::kStart;
  start.adapter = if_;
  for (int i = 0; i <= kMax; ++i) {
    Spawn(ns_);
    Reply r = Ask(start);
    if (i < kMax) {
      ASSERT_EQ(r.status, Status::kOk) << "helper " << i << ": " << r.reason;
    } else {
      EXPECT_EQ(r.status, Status::kRefused);
      EXPECT_NE(r.reason.find("you run 3 capture helpers already, the most this system allows (3)"),
                std::string::npos)
          << r.reason;
      EXPECT_NE(r.reason.find("MaxHelpersPerUser"), std::string::npos) << r.reason;
    }
    running.push_back({pid_, ctl_, stream_});
    pid_ = 0;
    ctl_ = stream_ = -1;
  }
  // The refused one holds no slot, and an ended one frees its own.
  auto end = [](Running& h) {
    close(h.ctl);
    close(h.stream);
    waitpid(h.pid, nullptr, 0);
  };
  end(running.back());
  running.pop_back();
  end(running.front());
  running.erase(running.begin());
  Spawn(ns_);
  Reply r = Ask(start);
  EXPECT_EQ(r.status, Status::kOk) << r.reason;
  for (auto& h : running) end(h);
}

// A helper whose interface went away gives its slot up, so that the one the
// program starts when the interface is back is not refused (the old one is
// closed only once the new one runs).
TEST_F(HelperProcess, AHelperWhoseInterfaceIsGoneLeavesItsSlotToTheNext) {
  if (geteuid() != 0) GTEST_SKIP() << nv::netns::kNeedsRoot;
  if (!MakeNamespace()) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  Configure("[Capture]\nMaxHelpersPerUser=1\n");
  Request start;
  start.op = Op::kStart;
  start.adapter = if_;
  Spawn(ns_);
  ASSERT_EQ(Ask(start).status, Status::kOk);
  const pid_t first = pid_;
  const int first_ctl = ctl_, first_stream = stream_;
  pid_ = 0;
  ctl_ = stream_ = -1;
  // While it captures, no second helper runs.
  Spawn(ns_);
  Reply r = Ask(start);
  EXPECT_EQ(r.status, Status::kRefused) << r.reason;
  close(ctl_);
  close(stream_);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
  ctl_ = stream_ = -1;
  // The interface goes, and comes back under the same name.
  ASSERT_TRUE(nv::netns::Sh("ip -n " + ns_ + " link del " + if_));
  stream_ = first_stream;  // the notice of the loss arrives on the old stream
  nv::helper::StreamHeader h;
  std::vector<uint8_t> f;
  bool noticed = false;
  while (!noticed && NextFrame(&h, &f)) noticed = h.wirelen == nv::helper::kNoticeRecord;
  ASSERT_TRUE(noticed) << Log();
  stream_ = -1;
  ASSERT_TRUE(nv::netns::Sh("ip link add " + if_ + " netns " + ns_ + " type veth peer name " + peer_if_ + " netns " +
                            peer_) &&
              nv::netns::Sh("ip -n " + ns_ + " link set " + if_ + " up"));
  Spawn(ns_);
  r = Ask(start);
  EXPECT_EQ(r.status, Status::kOk) << r.reason;
  close(first_ctl);
  close(first_stream);
  waitpid(first, nullptr, 0);
}

// The installed program (not the test copy) reads the system's file: where
// it says nothing, resets stay refused and the reason names that file.
TEST_F(HelperProcess, TheInstalledHelperReadsTheSystemsConfiguration) {
  if (geteuid() != 0) GTEST_SKIP() << nv::netns::kNeedsRoot;
  if (fs::exists("/etc/netvane/capture-helper.conf"))
    GTEST_SKIP() << "this machine has an /etc/netvane/capture-helper.conf of its own";
  if (!MakeNamespace()) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  Configure(kAllowResets);  // beside it, and not read
  exe_ = NV_CAPTURE_HELPER_PATH;
  Spawn(ns_);
  Request start;
  start.op = Op::kStart;
  start.adapter = if_;
  Reply r = Ask(start);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_FALSE(r.answers);
  EXPECT_NE(r.reason.find("AllowResets=1 in /etc/netvane/capture-helper.conf would; no "
                          "/etc/netvane/capture-helper.conf"),
            std::string::npos)
      << r.reason;
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "Seccomp"), "2");
}

// The filter the helper installs ends a process that makes a call outside
// its list, whatever that call is, and leaves the ones it needs working.
TEST(HelperFilter, ACallOutsideTheListEndsTheProcess) {
  auto run = [](const std::string& what, std::string* out) {
    std::string cmd = std::string(NV_SECCOMP_PROBE_PATH) + " " + what + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512] = {};
    size_t n = p ? fread(buf, 1, sizeof buf - 1, p) : 0;
    *out = std::string(buf, n);
    return p ? pclose(p) : -1;
  };
  std::string out;
  int status = run("thread", &out);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  ASSERT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_EQ(out, "confined\nthread\n");
  // Files are not opened, but the call is declined rather than fatal.
  status = run("open", &out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  for (const char* call : {"inet", "packet", "fork", "exec", "exec-memory"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(NV_SECCOMP_PROBE_PATH, "nv_seccomp_probe", call, static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGSYS)
        << call << ": " << (WIFEXITED(st) ? "exit " + std::to_string(WEXITSTATUS(st)) : "signal " + std::to_string(WTERMSIG(st)));
  }
}

}  // namespace
