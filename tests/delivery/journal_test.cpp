// SPDX-License-Identifier: GPL-3.0-or-later
// Alarms to the journal through its native protocol, received by a real
// systemd-journald that the test starts in a mount namespace of its own
// (its sockets and files on tmpfs there, so the machine's journal never
// sees them), stopped for a while and started again, and read back with
// journalctl.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "delivery/alarm_delivery.h"
#include "delivery/alarm_formats.h"
#include "tests/base/test_home.h"
#include "tests/delivery/delivery_test_util.h"

namespace nv {
namespace {

using testing::Alarm;
using testing::WaitUntil;

const char* kJournald = "/usr/lib/systemd/systemd-journald";
const char* kJournalctl = "/usr/bin/journalctl";

const std::vector<std::pair<uint8_t, std::string>> kAlarms = {
    {5, "FTP  password transaction between Sales-02 and Fileserver is not encrypted (USER:bob)"},
    {2, "FTP  password authentication between Sales-02 and Fileserver failed (USER:bob)"},
    {4, "K\xC3\xA4se \xE2\x9C\x93 threshold"},
    // Raised while journald is down.
    {5, "Duplicate IP address 192.168.10.77"},
    {2, "POP3  password authentication failed (USER:carol)"},
};
constexpr size_t kBeforeOutage = 3;

pid_t StartJournald() {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(kJournald, kJournald, nullptr);
    _exit(127);
  }
  return pid;
}

void StopJournald(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// In the forked child: a journald of its own, the alarms sent, journald
// stopped and started again with more alarms raised meanwhile, the journal
// read into `out`. The exit status says how far it got.
int JournalChild(const std::string& out) {
  if (unshare(CLONE_NEWNS) != 0) return 10;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
  // A /run of its own (where the machine has no systemd, journald would
  // otherwise leave its sockets in the real one), and the persistent
  // journal's folder hidden when there is one.
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return 12;
  struct stat st {};
  if (stat("/var/log/journal", &st) == 0 && mount("tmpfs", "/var/log/journal", "tmpfs", 0, "mode=0755") != 0) return 12;
  mkdir("/run/systemd", 0755);
  mkdir("/run/systemd/journal", 0755);
  mkdir("/run/log", 0755);
  pid_t journald = StartJournald();
  int status = 0;
  if (!WaitUntil([] { return access(kJournalSocket, W_OK) == 0; })) {
    status = 13;
  } else {
    DeliveryConfig c;
    c.syslog = "auto";  // the journal, now that its socket is there
    c.probe_name = "lab";
    c.retry_first = std::chrono::milliseconds(50);
    c.retry_max = std::chrono::milliseconds(200);
    std::vector<std::string> problems;
    AlarmDelivery d(c, nullptr, &problems);
    if (d.Counters().empty() || d.Counters()[0].kind != "journal") {
      status = 14;
    } else {
      for (size_t i = 0; i < kBeforeOutage; ++i) d.Post(Alarm(kAlarms[i].first, kAlarms[i].second));
      if (!WaitUntil([&] { return d.Counters()[0].delivered == kBeforeOutage; })) status = 15;
      // Down for a while: the socket is there, nobody reads it.
      StopJournald(journald);
      for (size_t i = kBeforeOutage; i < kAlarms.size(); ++i) d.Post(Alarm(kAlarms[i].first, kAlarms[i].second));
      if (status == 0 && !WaitUntil([&] { return d.Counters()[0].retried >= 2; })) status = 16;
      journald = StartJournald();
      if (status == 0 && !WaitUntil([&] { return d.Counters()[0].delivered == kAlarms.size(); })) status = 17;
      d.Stop();
      const std::string cmd =
          std::string(kJournalctl) + " -D /run/log/journal --no-pager -o json SYSLOG_IDENTIFIER=netvane-probe > " + out;
      // journald writes what it received a moment later: read until all are there.
      if (status == 0 &&
          !WaitUntil([&] { return std::system(cmd.c_str()) == 0 && testing::ReadLines(out).size() >= kAlarms.size(); }))
        status = 18;
    }
  }
  StopJournald(journald);
  return status;
}

// The value of a field in one line of journalctl's JSON.
std::string Field(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return "";
  return line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
}

TEST(JournalDelivery, NativeProtocolToARealJournaldEachAlarmOnceThroughARestart) {
  if (geteuid() != 0) GTEST_SKIP() << "a journald of the test's own needs root (a mount namespace)";
  if (access(kJournald, X_OK) != 0 || access(kJournalctl, X_OK) != 0) GTEST_SKIP() << "systemd is not installed";
  // journald files its journal under the machine's id (a container may have none).
  if (testing::ReadAll("/etc/machine-id").size() < 32) GTEST_SKIP() << "no /etc/machine-id for journald here";
  testing::TempHome dir;
  const std::string out = dir.file("journal.json");
  const pid_t child = fork();
  if (child == 0) _exit(JournalChild(out));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11 || WEXITSTATUS(status) == 12)
    GTEST_SKIP() << "no mount namespace here (step " << WEXITSTATUS(status) << ")";
  ASSERT_EQ(WEXITSTATUS(status), 0) << testing::ReadAll(out);
  const auto lines = testing::ReadLines(out);
  ASSERT_EQ(lines.size(), kAlarms.size()) << testing::ReadAll(out);
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& [severity, text] = kAlarms[i];
    EXPECT_EQ(Field(lines[i], "MESSAGE"), text);
    EXPECT_EQ(Field(lines[i], "PRIORITY"), std::to_string(SyslogSeverity(severity)));
    EXPECT_EQ(Field(lines[i], "NETVANE_SEVERITY"), std::to_string(severity));
    EXPECT_EQ(Field(lines[i], "NETVANE_SEQUENCE"), std::to_string(i + 1));
    EXPECT_EQ(Field(lines[i], "NETVANE_PROBE"), "lab");
    EXPECT_EQ(Field(lines[i], "NETVANE_TIME"), "2027-01-15T05:13:20Z");
    EXPECT_EQ(Field(lines[i], "SYSLOG_FACILITY"), "3");
    EXPECT_EQ(Field(lines[i], "_TRANSPORT"), "journal");
    EXPECT_EQ(Field(lines[i], "MESSAGE_ID").size(), 32u);
  }
}

}  // namespace
}  // namespace nv
