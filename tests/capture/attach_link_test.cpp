// SPDX-License-Identifier: GPL-3.0-or-later
// A probe's attach hub and a desktop's driver bound to ssh://..., joined by
// the probe's relay standing in for ssh ($NETVANE_SSH), on this machine:
// what the probe hands out arrives once, a cut link resumes without double
// counting and with the alarms raised meanwhile, a stalled desktop costs the
// probe nothing and learns what it lost, and damaged streams are refused
// with a message on both sides.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "capture/capture_driver.h"
#include "capture/password/password_record.h"
#include "capture/remote/attach_hub.h"
#include "capture/remote/attach_stream.h"
#include "tests/base/wait_until.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using testing::WaitUntil;

const char* kRelay = NV_BINARY_DIR "/tests/capture/attach_relay_tool";

class AttachLink : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv-attach-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    socket_ = (dir_ / "attach.sock").string();
  }
  void TearDown() override {
    unsetenv("NETVANE_SSH");
    fs::remove_all(dir_);
  }
  void UseRelay() { setenv("NETVANE_SSH", (std::string(kRelay) + " '" + socket_ + "'").c_str(), 1); }

  // Binds the desktop's driver to the probe and starts its log and alarms.
  bool Bind(DriverHandle& h, std::string* why) {
    const std::string url = "ssh://probe.test";
    SetProbeAdapter(h, url);
    if (!OpenDevice(h, why)) return false;
    GetAdapterList(h);
    MediumType m = kMediumEthernet;
    int promisc = 1;
    if (!StartLog(h) || !StartAlarm(h)) return false;
    return OpenDriver(h, m, 0, promisc, url, why) != 0;
  }

  // Drains the desktop's log into `got` (entry lengths, which the test numbers).
  static void Drain(DriverHandle& h, std::vector<uint32_t>* got) {
    std::vector<uint8_t> buf(kLogBufferSize);
    for (;;) {
      int32_t stamp = 0;
      ASSERT_TRUE(PollLogStamped(h, buf.data(), static_cast<uint32_t>(buf.size()), &stamp));
      uint32_t n = 0;
      std::memcpy(&n, buf.data(), 4);
      if (n == 0) return;
      for (uint32_t i = 0; i < n; ++i) {
        LogEntry e;
        std::memcpy(&e, buf.data() + 4 + i * sizeof e, sizeof e);
        got->push_back(e.length);
      }
    }
  }
  static std::vector<std::string> Alarms(DriverHandle& h) {
    std::vector<uint8_t> buf(kAlarmBufferSize);
    std::vector<std::string> users;
    if (!PollAlarm(h, buf.data(), static_cast<uint32_t>(buf.size()))) return users;
    uint16_t n = 0;
    std::memcpy(&n, buf.data(), 2);
    for (uint16_t i = 0; i < n; ++i) {
      PasswordRecord r;
      std::memcpy(&r, buf.data() + 4 + i * sizeof r, sizeof r);
      users.emplace_back(r.user);
    }
    return users;
  }
  static void Publish(AttachHub& hub, uint32_t from, uint32_t n) {
    std::vector<LogEntry> e(n);
    std::memset(e.data(), 0, n * sizeof(LogEntry));
    for (uint32_t i = 0; i < n; ++i) e[i].length = from + i;
    hub.OnLog(1700000000 + from / 1000, e.data(), n);
  }
  static PasswordRecord Login(const char* user) {
    PasswordRecord r{};
    r.port = 21;
    r.family = kFamilyIPv4;
    std::strncpy(r.user, user, sizeof r.user - 1);
    return r;
  }

  fs::path dir_;
  std::string socket_;
};

TEST_F(AttachLink, DesktopGetsWhatTheProbeHandsOutAndResumesAfterACut) {
  AttachHub hub;
  std::string why;
  AttachHubOptions opt;
  opt.socket_path = socket_;
  ASSERT_TRUE(hub.Start(opt, &why)) << why;
  EXPECT_EQ(fs::status(socket_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
  const uint8_t mac[6] = {2, 0, 0, 0, 0, 7};
  hub.SetAdapter(kMediumEthernet, mac, 0x0200000a, "eth9", "test segment");
  UseRelay();

  DriverHandle h;
  ASSERT_TRUE(Bind(h, &why)) << why;
  EXPECT_TRUE(IsProbeBinding(h));
  AdapterRecord ar;
  ASSERT_TRUE(GetMACAddress(h, kMediumEthernet, ar));
  EXPECT_EQ(std::memcmp(ar.mac, mac, 6), 0);
  ASSERT_TRUE(WaitUntil([&] { return hub.GetCounts().desktops == 1; }));

  Publish(hub, 0, 5000);
  PasswordRecord first = Login("before");
  hub.OnAlarms(&first, 1);
  tagStat st{};
  st.TotalPackets = 5000;
  st.TotalOctets = 12345678;
  hub.OnStatistics(st);

  std::vector<uint32_t> got;
  std::vector<std::string> users;
  ASSERT_TRUE(WaitUntil([&] {
    Drain(h, &got);
    for (auto& u : Alarms(h)) users.push_back(u);
    return got.size() >= 5000 && !users.empty() && ProbeCaughtUp(h);
  }));
  tagStat d{};
  ASSERT_TRUE(GetStatistics(h, &d));
  EXPECT_EQ(d.TotalPackets, 5000u);
  EXPECT_EQ(d.TotalOctets, 12345678u);

  // The link is cut; what the probe hands out meanwhile waits in its backlog.
  hub.DropDesktops();
  ASSERT_TRUE(WaitUntil([&] { return !GetProbeLinkStatus(h).connected; }));
  std::string reason;
  uint32_t cuts = 0;
  EXPECT_TRUE(AdapterLost(h, &reason, &cuts));
  EXPECT_EQ(cuts, 1u);
  EXPECT_NE(reason.find("the link to ssh://probe.test was cut"), std::string::npos) << reason;
  Publish(hub, 5000, 3000);
  PasswordRecord during = Login("during");
  hub.OnAlarms(&during, 1);
  st.TotalPackets = 8000;
  hub.OnStatistics(st);

  ASSERT_TRUE(WaitUntil([&] {
    Drain(h, &got);
    for (auto& u : Alarms(h)) users.push_back(u);
    return got.size() >= 8000 && users.size() >= 2 && ProbeCaughtUp(h);
  }));
  EXPECT_TRUE(GetProbeLinkStatus(h).connected);
  EXPECT_FALSE(AdapterLost(h, nullptr));
  // Every entry once, in order; each alarm once.
  ASSERT_EQ(got.size(), 8000u);
  for (uint32_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << "entry " << i;
  EXPECT_EQ(users, (std::vector<std::string>{"before", "during"}));
  ASSERT_TRUE(GetStatistics(h, &d));
  EXPECT_EQ(d.TotalPackets, 8000u);
  const ProbeLinkStatus ps = GetProbeLinkStatus(h);
  EXPECT_EQ(ps.dropped, 0u);
  EXPECT_EQ(ps.cuts, 1u);
  CloseDevice(h);
  // The probe goes on without its desktop.
  ASSERT_TRUE(WaitUntil([&] { return hub.GetCounts().desktops == 0; }));
  Publish(hub, 8000, 10);
  EXPECT_EQ(hub.GetCounts().log_made, 8010u);
}

// The probe restarts (a new instance, its counters from zero): the desktop
// comes back to it, goes on counting from what it had, and takes the new
// run's log from its start.
TEST_F(AttachLink, ARestartedProbeIsCountedOnNotAgain) {
  AttachHubOptions opt;
  opt.socket_path = socket_;
  std::string why;
  auto first = std::make_unique<AttachHub>();
  ASSERT_TRUE(first->Start(opt, &why)) << why;
  UseRelay();
  DriverHandle h;
  ASSERT_TRUE(Bind(h, &why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return first->GetCounts().desktops == 1; }));
  Publish(*first, 0, 300);
  tagStat st{};
  st.TotalPackets = 300;
  first->OnStatistics(st);
  std::vector<uint32_t> got;
  ASSERT_TRUE(WaitUntil([&] {
    Drain(h, &got);
    tagStat d{};
    return got.size() == 300 && GetStatistics(h, &d) && d.TotalPackets == 300;
  }));
  first.reset();  // the probe ends; its socket goes with it
  ASSERT_TRUE(WaitUntil([&] { return !GetProbeLinkStatus(h).connected; }));

  AttachHub second;
  ASSERT_TRUE(second.Start(opt, &why)) << why;
  ASSERT_NE(second.instance(), 0u);
  // Back once the new probe has said what it is (its start: nothing before it).
  ASSERT_TRUE(WaitUntil([&] { return GetProbeLinkStatus(h).connected; }));
  Publish(second, 1000, 200);
  st.TotalPackets = 200;
  second.OnStatistics(st);
  tagStat d{};
  ASSERT_TRUE(WaitUntil([&] {
    Drain(h, &got);
    return got.size() >= 500 && GetStatistics(h, &d) && d.TotalPackets == 500;
  })) << got.size() << " entries, " << d.TotalPackets << " frames";
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got[300], 1000u);  // the new run's first entry
  EXPECT_EQ(got.back(), 1199u);
  EXPECT_EQ(GetProbeLinkStatus(h).dropped, 0u);
}

// Cut for longer than the probe's journal holds: the desktop gets what is
// left, in order, and counts what it never got instead of losing it silently.
TEST_F(AttachLink, ACutLongerThanTheBacklogIsCountedAsNeverGot) {
  AttachHub hub;
  std::string why;
  AttachHubOptions opt;
  opt.socket_path = socket_;
  opt.queue_entries = 1024;
  ASSERT_TRUE(hub.Start(opt, &why)) << why;
  UseRelay();
  DriverHandle h;
  ASSERT_TRUE(Bind(h, &why)) << why;
  Publish(hub, 0, 100);
  std::vector<uint32_t> got;
  ASSERT_TRUE(WaitUntil([&] {
    Drain(h, &got);
    return got.size() == 100;
  }));
  hub.DropDesktops();
  ASSERT_TRUE(WaitUntil([&] { return !GetProbeLinkStatus(h).connected; }));
  for (uint32_t i = 0; i < 10; ++i) Publish(hub, 100 + i * 512, 512);  // 5120 entries, 1024 kept
  ASSERT_TRUE(WaitUntil([&] {
    Drain(h, &got);
    const ProbeLinkStatus s = GetProbeLinkStatus(h);
    return s.connected && got.size() + s.dropped == 5220;
  })) << got.size() << " got, " << GetProbeLinkStatus(h).dropped << " dropped";
  const ProbeLinkStatus s = GetProbeLinkStatus(h);
  EXPECT_EQ(s.dropped, 5220u - got.size());
  EXPECT_GE(s.dropped, 5120u - 1024u);
  EXPECT_EQ(got.back(), 5219u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST_F(AttachLink, SeveralDesktopsAtOnce) {
  AttachHub hub;
  std::string why;
  AttachHubOptions opt;
  opt.socket_path = socket_;
  ASSERT_TRUE(hub.Start(opt, &why)) << why;
  UseRelay();
  DriverHandle a, b;
  ASSERT_TRUE(Bind(a, &why)) << why;
  ASSERT_TRUE(Bind(b, &why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return hub.GetCounts().desktops == 2; }));
  Publish(hub, 0, 20000);
  std::vector<uint32_t> ga, gb;
  ASSERT_TRUE(WaitUntil([&] {
    Drain(a, &ga);
    Drain(b, &gb);
    return ga.size() >= 20000 && gb.size() >= 20000;
  }));
  EXPECT_EQ(ga, gb);
  EXPECT_EQ(ga.size(), 20000u);
}

// A client that greets and then reads nothing: the probe's publishing
// returns all the same, and what this desktop lost is counted and told.
TEST_F(AttachLink, StalledDesktopCostsTheProbeNothingAndLearnsWhatItLost) {
  AttachHub hub;
  std::string why;
  AttachHubOptions opt;
  opt.socket_path = socket_;
  opt.queue_entries = 4096;
  ASSERT_TRUE(hub.Start(opt, &why)) << why;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string hello;
  attach::PutGreeting(&hello, attach::Role::kDesktop);
  attach::PutResume(&hello, attach::Resume{});
  ASSERT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  ASSERT_TRUE(WaitUntil([&] { return hub.GetCounts().desktops == 1; }));
  // Far more than its queue and both socket buffers hold.
  for (uint32_t i = 0; i < 200; ++i) Publish(hub, i * 8192, 8192);
  EXPECT_EQ(hub.GetCounts().log_made, 200u * 8192);
  ASSERT_TRUE(WaitUntil([&] { return hub.GetCounts().dropped_log > 0; }));

  // Reading now, it finds numbered batches with a gap and a dropped record
  // that says how much.
  attach::Decoder dec(attach::Role::kProbe);
  uint64_t told = 0, expected = 0, gaps = 0;
  bool have = false;
  uint8_t buf[65536];
  ASSERT_TRUE(WaitUntil([&] {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return told > 0 && expected == 200u * 8192;
    ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0) return true;
    dec.Feed(buf, static_cast<size_t>(k));
    attach::Record r;
    while (dec.Next(&r) == attach::Decoder::Result::kRecord) {
      if (r.type == attach::Type::kLog) {
        auto b = attach::ReadLog(r);
        if (have && b.first > expected) gaps += b.first - expected;
        if (!have) have = true;
        expected = b.first + b.count;
      } else if (r.type == attach::Type::kDropped) {
        uint64_t recs = 0;
        attach::ReadDropped(r, &told, &recs);
      }
    }
    return told > 0 && expected == 200u * 8192;
  }));
  EXPECT_TRUE(dec.error().empty()) << dec.error();
  EXPECT_GT(gaps, 0u);
  EXPECT_EQ(told, gaps);
  EXPECT_EQ(hub.GetCounts().dropped_log, told);
  close(fd);
}

struct ProbeSideDamage {
  const char* name;
  std::string bytes;
  const char* message;
};

std::vector<ProbeSideDamage> ProbeSideDamages() {
  std::string v9;
  attach::PutGreeting(&v9, attach::Role::kDesktop);
  v9[8] = 9;
  std::string huge;
  attach::PutGreeting(&huge, attach::Role::kDesktop);
  huge += std::string("\xff\xff\xff\x7f\x01\x00\x00\x00", 8);
  std::string not_resume;
  attach::PutGreeting(&not_resume, attach::Role::kDesktop);
  attach::PutDropped(&not_resume, 0, 0);
  std::string cut;
  attach::PutGreeting(&cut, attach::Role::kDesktop);
  attach::PutResume(&cut, attach::Resume{});
  cut.resize(cut.size() - 5);
  return {{"WrongVersion", v9, "speaks attach version 9"},
          {"Oversized", huge, "more than"},
          {"NoResume", not_resume, "first record is not a resume"},
          {"Truncated", cut, "ended inside a record"}};
}

class AttachProbeSide : public AttachLink, public ::testing::WithParamInterface<ProbeSideDamage> {};

TEST_P(AttachProbeSide, RefusesWithAMessageToTheDesktop) {
  AttachHub hub;
  std::string why;
  AttachHubOptions opt;
  opt.socket_path = socket_;
  std::mutex mu;
  std::vector<std::string> notes;
  opt.note = [&](const std::string& t) {
    std::lock_guard<std::mutex> lock(mu);
    notes.push_back(t);
  };
  ASSERT_TRUE(hub.Start(opt, &why)) << why;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string& b = GetParam().bytes;
  ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  if (std::string(GetParam().name) == "Truncated") shutdown(fd, SHUT_WR);
  attach::Decoder dec(attach::Role::kProbe);
  std::string notice;
  uint8_t buf[4096];
  ASSERT_TRUE(WaitUntil([&] {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return false;
    ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0) return true;
    dec.Feed(buf, static_cast<size_t>(k));
    attach::Record r;
    while (dec.Next(&r) == attach::Decoder::Result::kRecord)
      if (r.type == attach::Type::kNotice) notice = attach::ReadNotice(r);
    return false;
  }));
  close(fd);
  EXPECT_NE(notice.find(GetParam().message), std::string::npos) << notice;
  EXPECT_NE(hub.LastRefusal().find(GetParam().message), std::string::npos) << hub.LastRefusal();
  EXPECT_EQ(hub.GetCounts().refused, 1u);
  // The probe's side says it too.
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("refused a desktop's stream: ", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find(GetParam().message), std::string::npos) << notes[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, AttachProbeSide, ::testing::ValuesIn(ProbeSideDamages()),
                         [](const ::testing::TestParamInfo<ProbeSideDamage>& i) { return std::string(i.param.name); });

struct DesktopSideDamage {
  const char* name;
  const char* printf_bytes;  // what the far side sends, for printf(1)
  const char* message;
};

class AttachDesktopSide : public AttachLink, public ::testing::WithParamInterface<DesktopSideDamage> {};

// The far side is a shell's printf here (the test's, not the link's: the
// link runs the words of $NETVANE_SSH itself).
TEST_P(AttachDesktopSide, BindingFailsWithTheReason) {
  setenv("NETVANE_SSH", (std::string("sh -c 'printf \"") + GetParam().printf_bytes + "\"'").c_str(), 1);
  DriverHandle h;
  std::string why;
  EXPECT_FALSE(Bind(h, &why));
  EXPECT_NE(why.find(GetParam().message), std::string::npos) << why;
  EXPECT_NE(why.find("ssh://probe.test"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachDesktopSide,
    ::testing::Values(
        DesktopSideDamage{"WrongVersion", "NVATTACH\\011\\000\\002\\000\\000\\000\\000\\000",
                          "the probe speaks attach version 9, this program version 1"},
        DesktopSideDamage{"Oversized", "NVATTACH\\001\\000\\002\\000\\000\\000\\000\\000\\377\\377\\377\\177\\020\\000\\000\\000",
                          "more than"},
        DesktopSideDamage{"Truncated", "NVATTACH\\001\\000\\002\\000\\000\\000\\000\\000\\044\\000\\000\\000\\020\\000",
                          "ended inside a record"},
        DesktopSideDamage{"NotAProbe", "bash: netvane-probe: command not found\\n", "does not speak the attach protocol"}),
    [](const ::testing::TestParamInfo<DesktopSideDamage>& i) { return std::string(i.param.name); });

TEST_F(AttachLink, SshsLastWordsExplainAFailedConnection) {
  // As ssh does with an unknown host key under BatchMode: a line on
  // standard error and an exit, before any byte of the stream.
  setenv("NETVANE_SSH", "sh -c 'echo \"Host key verification failed.\" >&2; exit 255'", 1);
  DriverHandle h;
  std::string why;
  EXPECT_FALSE(Bind(h, &why));
  EXPECT_NE(why.find("Host key verification failed."), std::string::npos) << why;
}

TEST_F(AttachLink, SecondProbeOnALiveSocketIsRefusedAndAStaleOneReplaced) {
  AttachHubOptions opt;
  opt.socket_path = socket_;
  std::string why;
  {
    AttachHub one;
    ASSERT_TRUE(one.Start(opt, &why)) << why;
    AttachHub two;
    EXPECT_FALSE(two.Start(opt, &why));
    EXPECT_NE(why.find("another probe listens"), std::string::npos) << why;
  }
  // A socket file nobody listens on, as a killed probe leaves it.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  AttachHub three;
  EXPECT_TRUE(three.Start(opt, &why)) << why;
  // Something else under that name is left alone.
  three.Stop();
  { FILE* f = fopen(socket_.c_str(), "w"); fputs("keep", f); fclose(f); }
  AttachHub four;
  EXPECT_FALSE(four.Start(opt, &why));
  EXPECT_NE(why.find("is not a socket"), std::string::npos) << why;
  EXPECT_TRUE(fs::exists(socket_));
}

}  // namespace
}  // namespace nv
