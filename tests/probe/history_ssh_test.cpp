// SPDX-License-Identifier: GPL-3.0-or-later
// A probe's history read over ssh: the probe replays the demo capture with
// history on in one network namespace, where Debian's sshd (started by the
// test with keys of its own) runs netvane-probe --history-export for the
// desktop; netvane-report --history --store ssh://... in another namespace
// prints the tables netvane-report --history prints on the probe's own
// history.db, although the probe's zone is not the desktop's. Streams that
// are no history file of this layout are refused with a message, and the
// desktop's temporary files are gone afterwards either way.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// The command's standard output; its exit status in *status.
std::string Output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int s = pclose(p);
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

bool Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

class HistorySsh : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns::HaveRoot()) GTEST_SKIP() << netns::kNeedsRoot;
    if (!fs::exists("/usr/sbin/sshd") || !Sh("command -v ssh") || !Sh("command -v ssh-keygen"))
      GTEST_SKIP() << "openssh-server and openssh-client are needed";
    const std::string tag = std::to_string(getpid() % 100000);
    ns_h_ = "nvhsh" + tag;
    ns_d_ = "nvhsd" + tag;
    for (const std::string& n : {ns_h_, ns_d_}) {
      if (!Sh("ip netns add " + n)) GTEST_SKIP() << netns::kNoNetnsAdd;
      made_.push_back(n);
    }
    const std::string if_h = "nvhh" + tag, if_d = "nvhd" + tag;
    const bool ok = Sh("ip link add " + if_d + " netns " + ns_d_ + " type veth peer name " + if_h + " netns " + ns_h_) &&
                    Sh("ip -n " + ns_h_ + " addr add 10.84.0.1/24 dev " + if_h) &&
                    Sh("ip -n " + ns_d_ + " addr add 10.84.0.2/24 dev " + if_d) &&
                    Sh("ip -n " + ns_h_ + " link set " + if_h + " up") &&
                    Sh("ip -n " + ns_d_ + " link set " + if_d + " up") && Sh("ip -n " + ns_h_ + " link set lo up") &&
                    Sh("ip -n " + ns_d_ + " link set lo up");
    if (!ok) GTEST_SKIP() << "cannot set up the veth pair between the namespaces";
    dir_ = fs::temp_directory_path() / ("nv_history_ssh_" + tag);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "desktop_tmp");
    home_ = (dir_ / "probe").string();
    demo_ = (dir_ / "demo.pcapng").string();
    ASSERT_EQ(std::system((kDemo + " -o " + demo_ + " >/dev/null").c_str()), 0);
    ASSERT_TRUE(StartSshd()) << SlurpFile((dir_ / "sshd.log").string());
  }

  void TearDown() override {
    if (sshd_ > 0) {
      kill(-sshd_, SIGTERM);
      waitpid(sshd_, nullptr, 0);
    }
    for (const std::string& n : made_) Sh("ip netns del " + n);
    std::error_code ec;
    if (!dir_.empty() && !std::getenv("NV_KEEP")) fs::remove_all(dir_, ec);
  }

  // The key runs a wrapper: the probe's program (not installed here) with
  // the words ssh was asked to run, in a zone of its own; or, when the test
  // says so in `serve`, a file of the test's instead of the probe's answer.
  bool StartSshd() {
    const std::string d = dir_.string();
    if (!Sh("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host_key") ||
        !Sh("ssh-keygen -q -t ed25519 -N '' -f " + d + "/client_key"))
      return false;
    std::ofstream(d + "/wrapper") << "#!/bin/sh\nif [ -s " << d << "/serve ]; then exec cat \"$(cat " << d
                                  << "/serve)\"; fi\nset -- $SSH_ORIGINAL_COMMAND\n"
                                     "[ \"$1\" = netvane-probe ] || exit 99\nshift\n"
                                     "TZ=America/New_York exec "
                                  << testing::kProbeBinary << " \"$@\" --home " << home_ << "\n";
    fs::permissions(d + "/wrapper", fs::perms::owner_all);
    std::ofstream(d + "/authorized_keys") << "command=\"" << d << "/wrapper\",restrict "
                                          << SlurpFile(d + "/client_key.pub");
    std::ofstream(d + "/known_hosts") << "10.84.0.1 " << SlurpFile(d + "/host_key.pub");
    std::ofstream(d + "/sshd_config") << "ListenAddress 10.84.0.1\nPort 22\nHostKey " << d
                                      << "/host_key\nAuthorizedKeysFile " << d
                                      << "/authorized_keys\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\nPermitRootLogin yes\n"
                                         "UsePAM no\nStrictModes no\nPidFile none\nLogLevel VERBOSE\n";
    // sshd wants its privilege separation folder: a /run of its own, in a
    // mount namespace of its own, leaves the machine's untouched.
    sshd_ = fork();
    if (sshd_ == 0) {
      setpgid(0, 0);
      const std::string cmd = "exec ip netns exec " + ns_h_ +
                              " unshare --mount --propagation private sh -c 'mount -t tmpfs nvsshd /run && "
                              "mkdir -m 0755 /run/sshd && exec /usr/sbin/sshd -D -e -f " +
                              d + "/sshd_config' >" + d + "/sshd.log 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return netns::WaitForText(d + "/sshd.log", "Server listening on 10.84.0.1 port 22", 30);
  }

  // netvane-report in the desktop's namespace, in UTC, with the test's key.
  std::string Desktop(const std::string& args) const {
    const std::string d = dir_.string();
    return "ip netns exec " + ns_d_ + " env -u SSH_AUTH_SOCK TZ=UTC TMPDIR=" + d +
           "/desktop_tmp NETVANE_SSH='ssh -F /dev/null -i " + d +
           "/client_key -o IdentitiesOnly=yes -o UserKnownHostsFile=" + d + "/known_hosts -o ConnectTimeout=5' " +
           kReport + " --home " + d + "/desktop " + args;
  }

  void Serve(const std::string& file) const { std::ofstream((dir_ / "serve").string()) << file; }
  bool DesktopTmpEmpty() const { return fs::is_empty(dir_ / "desktop_tmp"); }

  std::string ns_h_, ns_d_, home_, demo_;
  std::vector<std::string> made_;
  fs::path dir_;
  pid_t sshd_ = -1;
};

TEST_F(HistorySsh, TablesOverSshEqualThoseOfTheProbesOwnHistory) {
  ProbeProcess p({"--replay", demo_, "--speed", "0", "--exit-at-end", "--home", home_, "--store", "sqlite"},
                 (dir_ / "probe.log").string(), "ip netns exec " + ns_h_);
  ASSERT_EQ(p.Wait(), 0) << p.Log();
  fs::create_directories(dir_ / "desktop");
  const char* ranges[] = {"2026-03-02T08:00,2026-03-02T10:00", "2026-03-02T09:02,2026-03-02T09:06:30"};
  for (const char* range : ranges) {
    for (const char* table : {"matrix", "host", "service", "console", "alarms"}) {
      SCOPED_TRACE(std::string(range) + " " + table);
      const std::string shape = std::string(" --history ") + range + " --table " + table + " --numeric";
      const std::string own = Output("TZ=UTC " + kReport + " --home " + home_ + shape + " 2>/dev/null");
      int status = -1;
      const std::string far =
          Output(Desktop("--store ssh://root@10.84.0.1" + shape + " 2>" + (dir_ / "report.err").string()), &status);
      ASSERT_EQ(status, 0) << SlurpFile((dir_ / "report.err").string()) << SlurpFile((dir_ / "sshd.log").string());
      ASSERT_GT(std::count(own.begin(), own.end(), '\n'), 1);
      EXPECT_EQ(far, own);
      EXPECT_TRUE(DesktopTmpEmpty());
    }
  }
  // The probe's store is only read.
  EXPECT_FALSE(fs::exists(home_ + "/history.db-journal"));
}

TEST_F(HistorySsh, AStreamThatIsNoHistoryFileOfThisLayoutIsRefused) {
  fs::create_directories(dir_ / "desktop");
  // A real store's layout, then the same with a view added.
  ProbeProcess p({"--replay", demo_, "--speed", "0", "--exit-at-end", "--home", home_, "--store", "sqlite"},
                 (dir_ / "probe.log").string());
  ASSERT_EQ(p.Wait(), 0) << p.Log();
  const std::string good = (dir_ / "good.db").string(), viewed = (dir_ / "viewed.db").string();
  ASSERT_EQ(std::system((testing::kProbeBinary + std::string(" --history-export 0,9999999999 --home ") + home_ + " >" +
                         good)
                            .c_str()),
            0);
  fs::copy_file(good, viewed);
  ASSERT_TRUE(Sql(viewed, "CREATE VIEW hosts AS SELECT * FROM matrix_p"));
  std::ofstream((dir_ / "text").string()) << "Welcome to the probe!\nmatrix rows follow\n";
  const std::string half = (dir_ / "half.db").string();
  {
    const std::string whole = SlurpFile(good);
    ASSERT_GT(whole.size(), 8192u);
    std::ofstream(half, std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  struct Case {
    std::string file, says;
  } cases[] = {
      {(dir_ / "text").string(), "no SQLite file of history"},
      {viewed, "another layout"},
      {half, "damaged"},
  };
  // The good file itself passes, so the refusals are of what was changed.
  Serve(good);
  int status = -1;
  Output(Desktop("--store ssh://root@10.84.0.1 --history 2026-03-02T08:00,2026-03-02T10:00 --table host 2>/dev/null"),
         &status);
  EXPECT_EQ(status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Serve(c.file);
    const std::string out =
        Output(Desktop("--store ssh://root@10.84.0.1 --history 2026-03-02T08:00,2026-03-02T10:00 --table host 2>&1"),
               &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_TRUE(DesktopTmpEmpty());
  }
}

// The probe's days are of its zone (nine hours ahead here), the desktop's of
// UTC: a range from a desktop midnight to mid-morning holds a whole desktop
// day and the probe's day that holds all the traffic starts inside it. The
// tables still equal those of the probe's own store read in its own zone
// over the same instants.
TEST_F(HistorySsh, DaysOfAProbeInAnotherZoneAreNotCountedTwice) {
  ProbeProcess p({"--replay", demo_, "--speed", "0", "--exit-at-end", "--home", home_, "--store", "sqlite"},
                 (dir_ / "probe.log").string(), "ip netns exec " + ns_h_ + " env TZ=Asia/Tokyo");
  ASSERT_EQ(p.Wait(), 0) << p.Log();
  fs::create_directories(dir_ / "desktop");
  // The host table without its time stamps, which are printed in each zone.
  for (const char* table : {"console", "host"}) {
    SCOPED_TRACE(table);
    const std::string shape = std::string(" --table ") + table + " --numeric";
    const std::string cut = std::string(table) == "host" ? " | cut -f1-11" : "";
    const std::string own = Output("TZ=Asia/Tokyo " + kReport + " --home " + home_ +
                                   " --history 2026-03-01T09:00,2026-03-02T18:05" + shape + " 2>/dev/null" + cut);
    int status = -1;
    const std::string far = Output(Desktop("--store ssh://root@10.84.0.1 --history 2026-03-01T00:00,2026-03-02T09:05" +
                                           shape + " 2>" + (dir_ / "report.err").string()) +
                                       cut,
                                   &status);
    ASSERT_EQ(status, 0) << SlurpFile((dir_ / "report.err").string());
    ASSERT_GT(std::count(own.begin(), own.end(), '\n'), 1);
    EXPECT_EQ(far, own);
  }
}

}  // namespace
}  // namespace nv
