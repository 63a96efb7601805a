// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report on capture files that are not the happy case: damaged or
// cut short, a dense burst, a time stamp decades after the one before, a
// capture from standard input or a FIFO, and the texts of its messages.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/base/wait_until.h"

namespace {

namespace fs = std::filesystem;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ReportReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kReport)) GTEST_SKIP() << "netvane-report not built";
    dir_ = fs::temp_directory_path() / ("nv-report-replay-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // `input`: a shell redirection or pipe prefix, e.g. "cat F |".
  Result Run(const std::string& args, const std::string& input = "") {
    Result r;
    const fs::path o = dir_ / "stdout.txt", e = dir_ / "stderr.txt";
    std::string cmd = input + " TZ=UTC " + kReport + " --home " + (dir_ / "home").string() + " " + args + " >" +
                      o.string() + " 2>" + e.string();
    int s = std::system(cmd.c_str());
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = Slurp(o);
    r.err = Slurp(e);
    return r;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// --- files ---

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Le32(Bytes& b, uint32_t v) { Le16(b, uint16_t(v)), Le16(b, uint16_t(v >> 16)); }

// 60-octet Ethernet frames, MAC 02..0A to 02..0B, UDP over IPv4.
Bytes Frame(uint16_t dport) {
  Bytes f = {2, 0, 0, 0, 0, 0x0B, 2, 0, 0, 0, 0, 0x0A, 0x08, 0x00, 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0,
             10, 0, 0, 1, 10, 0, 0, 2};
  f.push_back(uint8_t(40000 >> 8)), f.push_back(uint8_t(40000 & 0xFF));
  f.push_back(uint8_t(dport >> 8)), f.push_back(uint8_t(dport));
  f.insert(f.end(), {0, 8, 0, 0});
  f.resize(60, 0);
  return f;
}

struct Rec {
  uint64_t ts_ns;
  Bytes data;
};

// Classic pcap with nanosecond time stamps.
Bytes Pcap(const std::vector<Rec>& recs, uint32_t link = 1) {
  Bytes b;
  Le32(b, 0xA1B23C4D), Le16(b, 2), Le16(b, 4), Le32(b, 0), Le32(b, 0), Le32(b, 262144), Le32(b, link);
  for (const Rec& r : recs) {
    Le32(b, uint32_t(r.ts_ns / 1000000000)), Le32(b, uint32_t(r.ts_ns % 1000000000));
    Le32(b, uint32_t(r.data.size())), Le32(b, uint32_t(r.data.size()));
    b.insert(b.end(), r.data.begin(), r.data.end());
  }
  return b;
}

void NgBlock(Bytes& b, uint32_t type, Bytes body) {
  while (body.size() % 4) body.push_back(0);
  const uint32_t len = uint32_t(body.size() + 12);
  Le32(b, type), Le32(b, len), b.insert(b.end(), body.begin(), body.end()), Le32(b, len);
}
void NgShb(Bytes& b) {
  Bytes s;
  Le32(s, 0x1A2B3C4D), Le16(s, 1), Le16(s, 0), Le32(s, 0xFFFFFFFF), Le32(s, 0xFFFFFFFF);
  NgBlock(b, 0x0A0D0D0A, s);
}
void NgIdb(Bytes& b, uint16_t link) {
  Bytes s;
  Le16(s, link), Le16(s, 0), Le32(s, 262144);
  NgBlock(b, 1, s);
}
void NgEpb(Bytes& b, uint64_t us, const Bytes& data, uint32_t ifid = 0) {
  Bytes s;
  Le32(s, ifid), Le32(s, uint32_t(us >> 32)), Le32(s, uint32_t(us)), Le32(s, uint32_t(data.size())),
      Le32(s, uint32_t(data.size()));
  s.insert(s.end(), data.begin(), data.end());
  NgBlock(b, 6, s);
}

void Write(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

constexpr uint64_t kT0ns = 1700000000ull * 1000000000;

std::vector<Rec> Evenly(int n, uint64_t step_ns, uint64_t start_ns = kT0ns) {
  std::vector<Rec> v;
  for (int i = 0; i < n; ++i) v.push_back({start_ns + uint64_t(i) * step_ns, Frame(uint16_t(1000 + i % 50))});
  return v;
}

// Packets the MAC-layer matrix counts, over all rows.
uint64_t MatrixPackets(const std::string& csv) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  EXPECT_EQ(line.rfind("Source,", 0), 0u) << line;
  uint64_t total = 0;
  while (std::getline(in, line)) {
    size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
    total += std::stoull(line.substr(b + 1, c - b - 1));
  }
  return total;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const char* kMatrix = "--table matrix --layer mac --numeric --format csv";

}  // namespace

// A damaged file gives the table of the frames before the damage, a warning
// with the reason, and status 3.
TEST_F(ReportReplay, DamagedFileGivesThePartialTable) {
  Bytes cut = Pcap(Evenly(10, 1000000));
  cut.resize(cut.size() - 20);  // frame 10 loses its last 20 octets
  Bytes one = Pcap(Evenly(1, 1000));
  one.insert(one.end(), {1, 2, 3, 4, 5});
  struct Case {
    const char* name;
    Bytes file;
    uint64_t frames;
    const char* reason;
    const char* read;
  } cases[] = {
      {"cut.pcap", cut, 9, "frame 10 at byte", "after 9 frames"},
      {"one.pcap", one, 1, "is cut short in its record header (5 bytes of 16)", "after 1 frame;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Path(c.name), c.file);
    for (const char* table : {kMatrix, "--table console", "--table host --numeric"}) {
      Result r = Run(std::string("--replay ") + Path(c.name) + " " + table);
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.read), std::string::npos) << r.err;
      EXPECT_EQ(Count(r.err, "warning"), 1u) << r.err;
      EXPECT_EQ(Count(r.err, c.name), 1u) << r.err;
      EXPECT_FALSE(r.out.empty());
      if (table == kMatrix) EXPECT_EQ(MatrixPackets(r.out), c.frames);
    }
  }
}

// A pcapng of a Linux "any" capture beside an Ethernet one (libpcap refuses
// it: "an interface has a type 1 different from the type of the first
// interface"): the Ethernet frames are counted, the others named as skipped.
TEST_F(ReportReplay, APcapngOfTwoLinkTypesCountsItsEthernetFrames) {
  Bytes mixed;
  NgShb(mixed);
  NgIdb(mixed, 113);  // LINUX_SLL
  NgIdb(mixed, 1);
  for (int i = 0; i < 7; ++i) NgEpb(mixed, kT0ns / 1000 + uint64_t(i) * 1000, Frame(uint16_t(i)), i % 2 ? 0 : 1);
  Write(Path("mixed.pcapng"), mixed);
  Result r = Run("--replay " + Path("mixed.pcapng") + " " + kMatrix);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(MatrixPackets(r.out), 4u) << r.out;
  EXPECT_NE(r.err.find("warning: 3 frames of interfaces with another link type than Ethernet skipped; the table is "
                       "partial"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Count(r.err, "warning"), 1u) << r.err;
}

// SIGTERM or SIGINT while the report waits on a pipe that sends nothing
// (before the file's header, or after some frames): the report ends within
// the second the issue allows, with status 3 and the partial mark, and
// the table of the frames read when there were any.
TEST_F(ReportReplay, ASilentPipeEndsAtTheSignal) {
  const Bytes head = Pcap(Evenly(3, 1000000));
  struct Case {
    const char* what;
    int sig;
    size_t bytes;  // written before the silence
    const char* mark;
  } cases[] = {
      {"nothing, SIGTERM", SIGTERM, 0, "interrupted before the capture began (0 frames); the report is partial"},
      {"nothing, SIGINT", SIGINT, 0, "interrupted before the capture began (0 frames); the report is partial"},
      {"the header only, SIGTERM", SIGTERM, 24, "interrupted after 0 frames; the report is partial"},
      {"three frames, SIGTERM", SIGTERM, head.size(), "interrupted after 3 frames; the report is partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const fs::path o = dir_ / "stdout.txt", e = dir_ / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
      dup2(p[0], 0);
      close(p[0]);
      close(p[1]);
      freopen(o.c_str(), "w", stdout);
      freopen(e.c_str(), "w", stderr);
      execl(kReport.c_str(), kReport.c_str(), "--home", Path("home").c_str(), "--replay", "-", "--table", "matrix",
            "--layer", "mac", "--numeric", "--format", "csv", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(p[0]);
    if (c.bytes) ASSERT_EQ(::write(p[1], head.data(), c.bytes), ssize_t(c.bytes));
    // The writer end stays open and silent. The report takes the signal once
    // it has installed its handler; then it is reading (or about to).
    auto catches = [pid, sig = c.sig] {
      std::ifstream st("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(st, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
      return 0ull;
    };
    // And it has read what there is: its main thread sleeps in its poll
    // of the pipe (in the header, at the first frame or at the next one).
    auto waits = [pid] {
      std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
      std::string where;
      std::getline(wchan, where);
      return where.find("poll") != std::string::npos;
    };
    for (int i = 0; i < 400 && !(catches() && waits()); ++i) usleep(50000);
    ASSERT_TRUE(catches()) << "the report never took the signal";
    ASSERT_TRUE(waits()) << "the report never waited on the pipe";
    ASSERT_EQ(kill(pid, c.sig), 0);
    // It ends at the signal; one that waits on for the silent pipe would run
    // until the deadline (there only to end such a hang).
    int status = -1;
    pid_t done = 0;
    nv::testing::WaitUntil([&] { return (done = waitpid(pid, &status, WNOHANG)) != 0; });
    close(p[1]);
    if (done != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "still running long after the signal";
      continue;
    }
    const std::string err = Slurp(e), out = Slurp(o);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 3) << err;
    EXPECT_NE(err.find("netvane-report: warning: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.mark), std::string::npos) << err;
    if (c.bytes >= 24) EXPECT_LE(MatrixPackets(out), 3u) << out;
  }
}

// Two million frames 0.1 us apart lost a quarter of their log entries when
// a whole poll of capture time ran into the traffic log; a smaller burst
// still overruns the report's log many times over.
TEST_F(ReportReplay, DenseBurstIsCountedInEveryTable) {
  const int kFrames = 200000;
  Write(Path("burst.pcap"), Pcap(Evenly(kFrames, 100)));
  Result m = Run("--replay " + Path("burst.pcap") + " " + kMatrix);
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.err, "");
  EXPECT_EQ(MatrixPackets(m.out), uint64_t(kFrames));
  Result h = Run("--replay " + Path("burst.pcap") + " --table host --numeric --format csv");
  ASSERT_EQ(h.status, 0) << h.err;
  // The source host: Packets Out is the fifth column.
  std::istringstream in(h.out);
  std::string line;
  bool found = false;
  while (std::getline(in, line))
    if (line.rfind("10.0.0.1,", 0) == 0) {
      found = true;
      EXPECT_NE(line.find("," + std::to_string(kFrames) + ","), std::string::npos) << line;
    }
  EXPECT_TRUE(found) << h.out;
  Result c = Run("--replay " + Path("burst.pcap") + " --table console --format csv");
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out.find(std::to_string(kFrames)), std::string::npos);
}

// A frame decades after the one before: the report polls once and jumps,
// instead of stepping 300 ms at a time through the empty years (seven
// billion steps: the run never ended).
TEST_F(ReportReplay, TimeJumpCostsNothing) {
  std::vector<Rec> recs = Evenly(3, 1000000, 1000000000ull);  // 1970
  auto late = Evenly(3, 1000000, 2100000000ull * 1000000000);  // 2036
  recs.insert(recs.end(), late.begin(), late.end());
  Write(Path("jump.pcap"), Pcap(recs));
  for (const char* table : {kMatrix, "--table alarms --numeric", "--table names"}) {
    SCOPED_TRACE(table);
    Result r = Run("--replay " + Path("jump.pcap") + " " + table);
    EXPECT_EQ(r.status, 0) << r.err;
    if (table == kMatrix) EXPECT_EQ(MatrixPackets(r.out), 6u);
  }
}

// A frame whose time stamp the program cannot hold ends the file as damage.
TEST_F(ReportReplay, FarFutureTimeStampIsDamage) {
  Bytes ng;
  NgShb(ng);
  NgIdb(ng, 1);
  NgEpb(ng, kT0ns / 1000, Frame(1));
  NgEpb(ng, kT0ns / 1000 + 1000, Frame(2));
  NgEpb(ng, (kT0ns / 1000) | (1ull << 62), Frame(3));  // one flipped bit of the high word
  NgEpb(ng, (kT0ns / 1000) | (1ull << 62) | 1, Frame(4));
  Write(Path("future.pcapng"), ng);
  Result r = Run("--replay " + Path("future.pcapng") + " " + kMatrix);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("frame 3 has a time stamp out of range"), std::string::npos) << r.err;
  EXPECT_EQ(MatrixPackets(r.out), 2u);
}

// A settings.ini or history.ini that is no small text (a link to
// /dev/zero, a FIFO, an 80 MB file): the report neither hangs nor reads it,
// says so, and leaves it where it is (a report changes nothing in the home).
TEST_F(ReportReplay, AHomeFileThatIsNoTextIsNamedAndLeftAlone) {
  Write(Path("file.pcap"), Pcap(Evenly(5, 1000000)));
  struct Case {
    const char* what;
    const char* file;
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"a link to /dev/zero", "settings.ini", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "it is not a regular file"},
      {"a FIFO", "history.ini", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"an 80 MB file", "settings.ini",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << "[Preference]\n";
         fs::resize_file(p, 80u << 20);
       },
       "it is larger than 4 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = Path("home/") + c.file;
    c.make(p);
    Result r = Run("--replay " + Path("file.pcap") + " " + kMatrix, "timeout 60 env");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(MatrixPackets(r.out), 5u);
    EXPECT_NE(r.err.find(std::string("warning: settings: ") + c.file + ": " + c.why + "; using the defaults"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << "left where it is";
    fs::remove(p);
  }
}

// pcap's seconds are unsigned: a capture of the last seconds of 2106 is
// read whole and its time stamps shown as such (the records keep them in
// 32 bits, read back unsigned).
TEST_F(ReportReplay, StampsIn2106AreCapturedTime) {
  const uint64_t last = 4294967295ull;  // 2106-02-07 06:28:15 UTC
  Write(Path("2106.pcap"), Pcap(Evenly(6, 1000000000, (last - 5) * 1000000000ull)));
  Result r = Run("--replay " + Path("2106.pcap") + " " + kMatrix);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(MatrixPackets(r.out), 6u) << r.out;
  EXPECT_NE(r.out.find("02/07 06:28:10 AM"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("02/07 06:28:15 AM"), std::string::npos) << r.out;
}

// Standard input and a FIFO give the same table as the file.
TEST_F(ReportReplay, StandardInputAndFifo) {
  Write(Path("file.pcap"), Pcap(Evenly(5000, 777777)));
  Result direct = Run("--replay " + Path("file.pcap") + " " + kMatrix);
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(MatrixPackets(direct.out), 5000u);
  Result piped = Run(std::string("--replay - ") + kMatrix, "cat " + Path("file.pcap") + " |");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, direct.out);
  Result redirected = Run(std::string("--replay - ") + kMatrix + " <" + Path("file.pcap"));
  EXPECT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(redirected.out, direct.out);
  const std::string fifo = Path("capture.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Result through = Run("--replay " + fifo + " " + kMatrix, "(cat " + Path("file.pcap") + " >" + fifo + " &);");
  EXPECT_EQ(through.status, 0) << through.err;
  EXPECT_EQ(through.out, direct.out);
  // Something that is no capture on standard input: named as such.
  Result words = Run(std::string("--replay - ") + kMatrix, "echo hello there, this is text |");
  EXPECT_EQ(words.status, 1);
  EXPECT_NE(words.err.find("standard input: "), std::string::npos) << words.err;
}

// Ctrl+C while a replay waits on a FIFO that is still being written: the
// report ends once the next frames arrive, with the table of the frames read
// and a warning that it is partial.
TEST_F(ReportReplay, AnInterruptedReplayWritesItsPartialTable) {
  const std::string fifo = Path("slow.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path o = dir_ / "stdout.txt", e = dir_ / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    freopen(o.c_str(), "w", stdout);
    freopen(e.c_str(), "w", stderr);
    execl(kReport.c_str(), kReport.c_str(), "--home", Path("home").c_str(), "--replay", fifo.c_str(), "--table",
          "matrix", "--layer", "mac", "--numeric", "--format", "csv", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Ten frames now, then ten more, 10 s of capture time apart, after the
  // interrupt; the FIFO stays open, so only the interrupt can end the replay.
  std::vector<Rec> recs = Evenly(10, 1000000);
  for (int i = 0; i < 10; ++i) recs.push_back({kT0ns + uint64_t(i + 1) * 10000000000ull, Frame(7)});
  const Bytes all = Pcap(recs);
  const size_t first = 24 + 10 * (16 + 60);
  FILE* w = std::fopen(fifo.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(std::fwrite(all.data(), 1, first, w), first);
  std::fflush(w);
  // The interrupt is meant for a replay that has read the first frames and
  // waits for more: the FIFO drained and the report asleep in its poll.
  auto waits_for_more = [pid, w] {
    int queued = -1;
    if (ioctl(fileno(w), FIONREAD, &queued) != 0 || queued != 0) return false;
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("poll") != std::string::npos;
  };
  for (int i = 0; i < 400 && !waits_for_more(); ++i) usleep(50000);
  ASSERT_TRUE(waits_for_more()) << "the replay never read the first frames";
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_EQ(std::fwrite(all.data() + first, 1, all.size() - first, w), all.size() - first);
  std::fflush(w);
  int status = -1;
  for (int i = 0; i < 400 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
  std::fclose(w);
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the replay did not end at the interrupt";
  }
  const std::string err = Slurp(e), out = Slurp(o);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 3) << err;
  const std::string said = "netvane-report: warning: interrupted after ";
  const size_t at = err.find(said);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.find("; the report is partial", at), std::string::npos) << err;
  const uint64_t read = std::stoull(err.substr(at + said.size()));
  EXPECT_GE(read, 10u);
  EXPECT_LE(read, 20u);
  // The table holds what the replay ticked, never more than it read.
  const uint64_t counted = MatrixPackets(out);
  EXPECT_GE(counted, 10u) << out;
  EXPECT_LE(counted, read) << out;
}

// Message texts: each thing is named once, numbers agree with their nouns.
TEST_F(ReportReplay, MessagesNameThingsOnce) {
  Write(Path("link147.pcap"), Pcap(Evenly(2, 1000), 147));
  Result r = Run("--replay " + Path("link147.pcap") + " " + kMatrix);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("link type 147"), std::string::npos) << r.err;
  EXPECT_EQ(Count(r.err, "link type"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "link147.pcap"), 1u) << r.err;
  Result live = Run(std::string("--interface nvqa0 --seconds 1 ") + kMatrix);
  EXPECT_EQ(live.status, 1);
  EXPECT_EQ(Count(live.err, "nvqa0"), 1u) << live.err;
  Result in = Run(std::string("--replay - ") + kMatrix, "head -c 30 " + Path("link147.pcap") + " |");
  EXPECT_EQ(Count(in.err, "standard input"), 1u) << in.err;
  EXPECT_EQ(in.err.find("-: "), std::string::npos) << in.err;
}
