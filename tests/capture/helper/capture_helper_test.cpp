// SPDX-License-Identifier: GPL-3.0-or-later
// The capture helper program itself, driven through its inherited socket the
// way the program drives it: malformed requests are refused and logged, the
// rights are gone once the adapter is open, and a reset or an unreachable is
// only ever built from a frame it captured.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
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

// One helper process with our ends of its two channels.
class HelperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv_caphelper_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (ctl_ >= 0) close(ctl_);
    if (stream_ >= 0) close(stream_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (made_ns_) nv::netns::Sh("ip netns del " + ns_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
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
      execl(NV_CAPTURE_HELPER_PATH, "netvane-capture", static_cast<char*>(nullptr));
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

  bool MakeNamespace(bool ipv6 = false) {
    ns_ = "nvcaph" + std::to_string(getpid() % 100000);
    if (!nv::netns::Sh("ip netns add " + ns_)) return false;
    made_ns_ = true;
    return (ipv6 || nv::netns::NoIpv6(ns_)) && nv::netns::Sh("ip -n " + ns_ + " link set lo up");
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
  pid_t pid_ = 0;
  int ctl_ = -1, stream_ = -1;
  std::string ns_;
  bool made_ns_ = false;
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

// A UDP datagram to a closed port on the namespace's loopback.
void SendUdp(uint16_t port, const std::string& payload) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
}

TEST_F(HelperProcess, OpensOneAdapterDropsItsRightsAndForgesOnlyFromCapturedFrames) {
  if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
  if (!MakeNamespace()) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
  Spawn(ns_);
  Request start;
  start.op = Op::kStart;
  start.on = false;
  start.adapter = "lo";
  Reply r = Ask(start);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_EQ(r.link_type, 1);  // DLT_EN10MB: Linux loopback frames carry an Ethernet header

  // Once the adapter is open, the helper holds nothing.
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapEff"), "0000000000000000");
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapPrm"), "0000000000000000");
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapInh"), "0000000000000000");
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "NoNewPrivs"), "1");
  // ... and opens no second adapter.
  EXPECT_EQ(Ask(start).status, Status::kRefused);

  ASSERT_TRUE(nv::netns::InNs(ns_, [] { SendUdp(40999, "probe"); }));
  nv::helper::StreamHeader h;
  std::vector<uint8_t> f;
  ASSERT_TRUE(NextFrame(&h, &f));
  // Our datagram, and the kernel's own port unreachable for it.
  ASSERT_GE(f.size(), 42u);
  EXPECT_EQ(f[23], 17);
  EXPECT_EQ(h.caplen, h.wirelen);
  ASSERT_TRUE(NextFrame(&h, &f));
  ASSERT_GE(f.size(), 36u);
  EXPECT_EQ(f[23], 1);
  EXPECT_EQ(f[34], 3);

  // A reset is refused for a UDP frame and for frames that were never seen.
  Request ask;
  ask.op = Op::kReset;
  ask.frame = 0;
  SendRaw(nv::helper::EncodeRequest(ask));
  ask.frame = 1000;
  SendRaw(nv::helper::EncodeRequest(ask));
  // An unreachable for the datagram (frame 0) is built and sent: it comes
  // back on the loopback as the next frame, quoting the datagram's headers.
  ask.op = Op::kUnreachable;
  ask.frame = 0;
  SendRaw(nv::helper::EncodeRequest(ask));
  ASSERT_TRUE(NextFrame(&h, &f)) << Log();
  ASSERT_GE(f.size(), 14u + 20 + 8 + 28);
  EXPECT_EQ(f[23], 1) << "ICMP";
  EXPECT_EQ(f[34], 3) << "destination unreachable";
  EXPECT_EQ(f[35], 3) << "port unreachable";
  EXPECT_EQ(f[42 + 9], 17) << "quotes the UDP datagram";
  EXPECT_EQ(f[42 + 20 + 2] << 8 | f[42 + 20 + 3], 40999);
  // Only once per captured frame.
  SendRaw(nv::helper::EncodeRequest(ask));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Request stats;
  stats.op = Op::kStatistics;
  r = Ask(stats);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_EQ(r.streamed, 3u) << "the second unreachable was sent after all";
  EXPECT_EQ(r.kernel_drops, 0u);

  std::string log = Log();
  EXPECT_NE(log.find("not a TCP segment"), std::string::npos) << log;
  EXPECT_NE(log.find("no such frame was captured"), std::string::npos) << log;
  EXPECT_NE(log.find("answered already"), std::string::npos) << log;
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
  if (!nv::netns::Sh("ip -n " + ns_ + " -6 addr show dev lo | grep -q ::1")) GTEST_SKIP() << "no IPv6 on loopback here";
  Spawn(ns_);
  Request start;
  start.op = Op::kStart;
  start.adapter = "lo";
  ASSERT_EQ(Ask(start).status, Status::kOk);

  int listener = -1;
  ASSERT_TRUE(nv::netns::InNs(ns_, [&] {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(40997);
    listener = socket(AF_INET6, SOCK_STREAM, 0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 4);
    int u = socket(AF_INET6, SOCK_DGRAM, 0);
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
  // The kernel answers the datagram itself, and then ours follows: both
  // quote it, and both checksums hold.
  int seen = 0;
  for (int i = 0; i < 3 && seen < 2; ++i) {
    int64_t no = FrameWhere([](const std::vector<uint8_t>& x) { return Is6(x, 58) && x[54] == 1 && x[55] == 4; }, &f);
    if (no < 0) break;
    ++seen;
    ASSERT_GE(f.size(), 54u + 8 + 40 + 8);
    EXPECT_EQ(f[54 + 8 + 6], 17) << "quotes a UDP datagram";
    EXPECT_EQ(Port(f, 54 + 8 + 40 + 2), 40998);
    EXPECT_EQ(Checksum6Of(f), 0);
  }
  EXPECT_EQ(seen, 2) << "the kernel's unreachable and ours";

  // A connection's SYN: both resets are built with the right ports and checksums.
  int c = -1;
  nv::netns::InNs(ns_, [&] {
    c = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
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
  for (int i = 0; i < 2; ++i) {
    if (FrameWhere([](const std::vector<uint8_t>& x) { return Is6(x, 6) && (x[54 + 13] & 0x04); }, &f) < 0) break;
    ++resets;
    EXPECT_EQ(Checksum6Of(f), 0);
    bool to_server = Port(f, 56) == 40997;
    EXPECT_EQ(Port(f, to_server ? 54 : 56), client_port);
    EXPECT_EQ(f[54 + 13], to_server ? 0x04 : 0x14);
  }
  EXPECT_EQ(resets, 2);
  close(c);
  close(listener);
}

}  // namespace

namespace {

// A datagram from 127.0.0.`from` to port `port` on the loopback, saying `text`.
void SendUdpFrom(int from, uint16_t port, const std::string& text) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
  bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  start.adapter = "lo";
  Reply r = Ask(start);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_EQ(nv::netns::ProcStatus(pid_, "CapEff"), "0000000000000000");
  EXPECT_EQ(Log().find("no fanout group"), std::string::npos) << Log();

  // A listener, so that no port unreachable joins the datagrams on the wire.
  constexpr uint16_t kPort = 40888;
  int sink = -1;
  ASSERT_TRUE(nv::netns::InNs(ns_, [&] {
    sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int big = 8 << 20;
    setsockopt(sink, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  }));
  ASSERT_GE(sink, 0);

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
    ASSERT_TRUE(nv::netns::InNs(ns_, [&] {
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
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Request stats;
  stats.op = Op::kStatistics;
  r = Ask(stats);
  ASSERT_EQ(r.status, Status::kOk) << r.reason;
  EXPECT_EQ(r.streamed, static_cast<uint64_t>(sent)) << "nothing more came";
  EXPECT_EQ(r.kernel_drops, 0u);
  close(sink);
}
