// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe on a replayed file: the same alarms in event.log as
// netvane-report on the same frames, a restart that carries on with the same
// address book and alarm log, SIGTERM and SIGHUP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "alarms/event_log.h"
#include "refdb/peerlist.h"
#include "tests/base/test_home.h"
#include "tests/probe/probe_process.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using testing::ProbeProcess;
using testing::SlurpFile;
using testing::TempHome;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

class ProbeReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempHome;
    ASSERT_EQ(std::system((kDemo + " -o " + files_->file("demo.pcapng")).c_str()), 0);
    ASSERT_EQ(std::system((kDemo + " --minutes 2 --seed 7 -o " + files_->file("short.pcapng")).c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static std::string Demo() { return files_->file("demo.pcapng"); }
  static std::string Short() { return files_->file("short.pcapng"); }

  // A run to the file's end; its exit status.
  int RunToEnd(const std::string& home, const std::string& file) {
    ProbeProcess p({"--replay", file, "--speed", "0", "--exit-at-end", "--home", home}, dir_.file("probe.log"));
    return p.Wait();
  }

  static uint32_t Count(const std::string& event_log) {
    const std::string data = SlurpFile(event_log);
    uint32_t n = 0;
    if (data.size() >= 4) std::memcpy(&n, data.data(), 4);
    return n;
  }

  static TempHome* files_;
  TempHome dir_;
};
TempHome* ProbeReplay::files_ = nullptr;

TEST_F(ProbeReplay, SameAlarmsAsTheReportAndARestartCarriesOn) {
  const std::string probe_home = dir_.file("probe"), report_home = dir_.file("report");
  ASSERT_EQ(RunToEnd(probe_home, Demo()), 0) << SlurpFile(dir_.file("probe.log"));
  ASSERT_EQ(std::system(("TZ=UTC " + kReport + " --replay " + Demo() + " --table alarms --home " + report_home +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string mine = SlurpFile(probe_home + "/event.log"), theirs = SlurpFile(report_home + "/event.log");
  const uint32_t n = Count(probe_home + "/event.log");
  ASSERT_GT(n, 5u);  // the demo's logins and its duplicate address
  EXPECT_EQ(mine, theirs) << "the probe's event.log differs from netvane-report's on the same frames";

  size_t hosts = 0;
  {
    CPeerlist book(probe_home);
    ASSERT_TRUE(book.Open(nullptr, kRdmOpenReadOnly));
    hosts = book.Size();
  }
  EXPECT_GT(hosts, 10u) << "the probe learns the stations into the home's address book";

  // A restart appends to the same log and learns into the same book.
  ASSERT_EQ(RunToEnd(probe_home, Demo()), 0) << SlurpFile(dir_.file("probe.log"));
  const std::string again = SlurpFile(probe_home + "/event.log");
  EXPECT_EQ(Count(probe_home + "/event.log"), 2 * n);
  ASSERT_EQ(again.size(), 4 + 2 * (mine.size() - 4));
  EXPECT_EQ(again.substr(4, mine.size() - 4), mine.substr(4)) << "the first run's alarms are kept as they were";
  CPeerlist book(probe_home);
  ASSERT_TRUE(book.Open(nullptr, kRdmOpenReadOnly));
  EXPECT_EQ(book.Size(), hosts) << "the same stations, not a second entry each";
}

// SIGTERM while frames flow and while it waits after the file's end: a
// clean end, with what was raised in the log.
TEST_F(ProbeReplay, SigtermEndsCleanly) {
  struct Case {
    const char* name;
    const char* speed;
    const char* wait_for;
  } cases[] = {
      {"during the replay", "1", "netvane-probe"},  // any first message: the capture is bound
      {"after the replay", "0", "replay ended after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string log = home.file("probe.log");
    ProbeProcess p({"--replay", Demo(), "--speed", c.speed, "--home", home.file("h")}, log);
    ASSERT_TRUE(p.started());
    if (std::string(c.speed) == "1") {
      ASSERT_TRUE(nv::testing::WaitUntil([&] { return fs::exists(home.file("h/db/host.dbd")); }));
    } else {
      ASSERT_TRUE(p.WaitForLog(c.wait_for)) << p.Log();
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Log();
    EXPECT_NE(p.Log().find("stopped"), std::string::npos) << p.Log();
    if (std::string(c.speed) == "0") EXPECT_GT(Count(home.file("h/event.log")), 5u);
  }
}

// SIGHUP reads the file again: a new file to replay is bound anew, an
// unchanged binding is kept running, a broken file is refused and the
// running configuration kept.
TEST_F(ProbeReplay, SighupReadsTheConfigurationAgain) {
  const std::string conf = dir_.file("probe.conf"), home = dir_.file("h"), log = dir_.file("p.log");
  auto write = [&](const std::string& text) {
    std::ofstream(conf + ".new") << text;
    fs::rename(conf + ".new", conf);
  };
  write("[Probe]\nReplay=" + Short() + "\nSpeed=0\nHome=" + home + "\n");
  ProbeProcess p({"--config", conf}, log);
  ASSERT_TRUE(p.WaitForLog("replay ended after")) << p.Log();
  const uint32_t first = Count(home + "/event.log");

  auto hup_and_wait = [&](const std::string& expect, size_t nth) {
    p.Signal(SIGHUP);
    return nv::testing::WaitUntil([&] {
      const std::string text = p.Log();
      size_t at = 0, seen = 0;
      while ((at = text.find(expect, at)) != std::string::npos) ++seen, at += expect.size();
      return seen >= nth;
    });
  };
  // Unchanged: nothing is bound again, nothing replayed twice.
  ASSERT_TRUE(hup_and_wait("configuration read again", 1)) << p.Log();
  EXPECT_EQ(p.Log().find("bound anew"), std::string::npos) << p.Log();
  // Broken: said, and the probe goes on.
  write("[Probe]\nReplay=" + Short() + "\nnot an ini line\n");
  ASSERT_TRUE(hup_and_wait("the configuration in use is kept", 1)) << p.Log();
  // Another file: bound anew and replayed into the same log.
  write("[Probe]\nReplay=" + Demo() + "\nSpeed=0\nHome=" + home + "\n");
  ASSERT_TRUE(hup_and_wait("bound anew", 1)) << p.Log();
  ASSERT_TRUE(p.WaitForLog("replay ended after 22077 frames")) << p.Log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Log();
  EXPECT_GT(Count(home + "/event.log"), first);
}

}  // namespace
}  // namespace nv
