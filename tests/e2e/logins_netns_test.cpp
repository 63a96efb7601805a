// SPDX-License-Identifier: GPL-3.0-or-later
// Clear-text logins of real servers from Debian, end to end: each test runs
// a server and its own client in a network namespace of its own, tcpdump
// records the namespace's loopback, and netvane-report reads the recording.
// Every good and every bad login must be one alarm with its user, its
// protocol and its verdict; no password may appear in the output. Some
// servers listen on ports of no detector, so their protocol is found by the
// first bytes, and some clients speak IPv6.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netns_util.h"
#include "ns_recording.h"

namespace {

namespace fs = std::filesystem;
using nv::netns::InNs;
using nv::netns::Sh;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";

using Alarm = nv::netns::ReportAlarm;

class LoginServersNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << nv::netns::kNeedsRoot;
    if (access("/usr/bin/tcpdump", X_OK) != 0) GTEST_SKIP() << "tcpdump is not installed";
    tag_ = std::to_string(getpid() % 100000);
    ns_ = "nvlogin" + tag_;
    if (!Sh("ip netns add " + ns_)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
    made_ = true;
    ASSERT_TRUE(Sh("ip -n " + ns_ + " link set lo up"));
    dir_ = fs::temp_directory_path() / ("nv_logins_" + tag_);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::all);  // servers that drop root write here too
    procs_ = std::make_unique<nv::netns::NsProcesses>(ns_, dir_.string());
    recording_ = std::make_unique<nv::netns::NsRecording>(*procs_, ns_, "logins.pcap");
  }

  void TearDown() override {
    recording_.reset();
    procs_.reset();
    if (made_) Sh("ip netns del " + ns_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Slurp(const std::string& name) const { return procs_->Slurp(name); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(Path(name)) << text; }
  pid_t Background(const std::string& cmd, const std::string& log) { return procs_->Background(cmd, log); }

  // Runs `cmd` in the namespace; its exit status.
  int Run(const std::string& cmd) {
    int st = std::system(("ip netns exec " + ns_ + " sh -c '" + cmd + "' >>" + Path("clients.log") + " 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // Waits until something listens on the port (TCP), at most 30 s.
  bool WaitForPort(const char* ip, uint16_t port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      bool open = false;
      InNs(ns_, [&] {
        bool v6 = std::string(ip).find(':') != std::string::npos;
        int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage a{};
        socklen_t len;
        if (v6) {
          auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
          a6->sin6_family = AF_INET6;
          a6->sin6_port = htons(port);
          inet_pton(AF_INET6, ip, &a6->sin6_addr);
          len = sizeof *a6;
        } else {
          auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
          a4->sin_family = AF_INET;
          a4->sin_port = htons(port);
          inet_pton(AF_INET, ip, &a4->sin_addr);
          len = sizeof *a4;
        }
        open = connect(s, reinterpret_cast<sockaddr*>(&a), len) == 0;
        close(s);
      });
      if (open) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void StartCapture() { ASSERT_TRUE(recording_->Start("lo")) << "tcpdump did not start"; }

  // Ends the recording and reads it with netvane-report.
  std::vector<Alarm> Alarms(std::string* out = nullptr) {
    EXPECT_TRUE(recording_->Finish("127.0.0.1", tag_)) << "tcpdump did not write the last datagram";
    return nv::netns::ReportAlarms(kReport, recording_->path(), Path("home"), out);
  }

  static std::string Accepted(const std::string& proto, const std::string& client, const std::string& server,
                              const std::string& user) {
    return proto + "  password transaction between " + client + " and " + server + " is not encrypted (USER:" + user + ")";
  }
  static std::string Refused(const std::string& proto, const std::string& client, const std::string& server,
                             const std::string& user) {
    return proto + "  password authentication between " + client + " and " + server + " failed (USER:" + user + ")";
  }

  void ExpectAlarms(const std::vector<Alarm>& got, const std::vector<std::pair<std::string, std::string>>& want,
                    const std::string& out, const std::vector<std::string>& secrets) {
    ASSERT_EQ(got.size(), want.size()) << out << "\nclients:\n" << Slurp("clients.log");
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].text, want[i].second) << out;
      EXPECT_EQ(got[i].severity, want[i].first) << got[i].text;
    }
    for (const std::string& s : secrets) EXPECT_EQ(out.find(s), std::string::npos) << s;
  }

  // A test user that only the server sees: passwd and shadow with the user
  // added, bind-mounted in a mount namespace of the server's own. The
  // command to put before the server's.
  std::string WithUser(const std::string& user, const std::string& password) {
    std::string hash;
    if (FILE* p = popen(("openssl passwd -6 -salt nvsalt " + password).c_str(), "r")) {
      char buf[256] = {};
      if (fgets(buf, sizeof buf, p)) hash = buf;
      pclose(p);
    }
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    fs::create_directories(dir_ / user);
    Sh("chown 64998:64998 " + Path(user));
    std::ifstream pw("/etc/passwd"), sh("/etc/shadow");
    std::stringstream p, sd;
    p << pw.rdbuf() << user << ":x:64998:64998::" << Path(user) << ":/bin/sh\n";
    sd << sh.rdbuf() << user << ":" << hash << ":19000:0:99999:7:::\n";
    Write("passwd", p.str());
    Write("shadow", sd.str());
    return "unshare -m sh -c 'mount --bind " + Path("passwd") + " /etc/passwd && mount --bind " + Path("shadow") +
           " /etc/shadow && exec ";
  }

  std::string tag_, ns_;
  bool made_ = false;
  fs::path dir_;
  std::unique_ptr<nv::netns::NsProcesses> procs_;
  std::unique_ptr<nv::netns::NsRecording> recording_;
};

#define NEED(path) \
  if (access(path, X_OK) != 0) GTEST_SKIP() << path << " is not installed"

TEST_F(LoginServersNetns, RedisBothAuthFormsOnAnotherPort) {
  NEED("/usr/bin/redis-server");
  NEED("/usr/bin/redis-cli");
  Write("redis.conf", "bind 127.0.0.1 ::1\nport 6390\nsave \"\"\nappendonly no\ndir " + dir_.string() +
                          "\nuser default on >nvdefaultpw ~* &* +@all\nuser nvalice on >nvalicepw ~* &* +@all\n");
  StartCapture();
  Background("redis-server " + Path("redis.conf"), "redis.log");
  ASSERT_TRUE(WaitForPort("127.0.0.1", 6390)) << Slurp("redis.log");
  EXPECT_EQ(Run("redis-cli -h 127.0.0.1 -p 6390 --no-auth-warning -a nvdefaultpw PING"), 0);
  Run("redis-cli -h 127.0.0.1 -p 6390 --no-auth-warning -a wrongpw1 PING");
  EXPECT_EQ(Run("redis-cli -h ::1 -p 6390 --no-auth-warning --user nvalice --pass nvalicepw PING"), 0);
  Run("redis-cli -h ::1 -p 6390 --no-auth-warning --user nvalice --pass wrongpw2 PING");
  std::string out;
  auto got = Alarms(&out);
  ExpectAlarms(got,
               {{"5", Accepted("Redis", "127.0.0.1", "127.0.0.1", "default")},
                {"2", Refused("Redis", "127.0.0.1", "127.0.0.1", "default")},
                {"5", Accepted("Redis", "::1", "::1", "nvalice")},
                {"2", Refused("Redis", "::1", "::1", "nvalice")}},
               out, {"nvdefaultpw", "nvalicepw", "wrongpw"});
}

TEST_F(LoginServersNetns, MosquittoUserAndPassword) {
  NEED("/usr/sbin/mosquitto");
  NEED("/usr/bin/mosquitto_pub");
  ASSERT_EQ(std::system(("mosquitto_passwd -c -b " + Path("mqtt.passwd") + " nvdave nvmqttpw >/dev/null 2>&1").c_str()),
            0);
  fs::permissions(Path("mqtt.passwd"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  Write("mosquitto.conf", "listener 1883 127.0.0.1\nlistener 1883 ::1\nallow_anonymous false\npassword_file " +
                              Path("mqtt.passwd") + "\npersistence false\nlog_dest stderr\n");
  StartCapture();
  Background("mosquitto -c " + Path("mosquitto.conf"), "mosquitto.log");
  ASSERT_TRUE(WaitForPort("127.0.0.1", 1883)) << Slurp("mosquitto.log");
  ASSERT_TRUE(WaitForPort("::1", 1883)) << Slurp("mosquitto.log");
  EXPECT_EQ(Run("mosquitto_pub -h 127.0.0.1 -u nvdave -P nvmqttpw -t nv/t -m x"), 0);
  Run("mosquitto_pub -h ::1 -V mqttv5 -u nvdave -P wrongpw3 -t nv/t -m x");
  std::string out;
  ExpectAlarms(Alarms(&out),
               {{"5", Accepted("MQTT", "127.0.0.1", "127.0.0.1", "nvdave")}, {"2", Refused("MQTT", "::1", "::1", "nvdave")}},
               out, {"nvmqttpw", "wrongpw3"});
}

TEST_F(LoginServersNetns, SnmpdCommunities) {
  NEED("/usr/sbin/snmpd");
  NEED("/usr/bin/snmpget");
  Write("snmpd.conf", "agentAddress udp:127.0.0.1:161\nrocommunity nvpublic 127.0.0.1\n");
  StartCapture();
  Background("snmpd -f -Lo -C -c " + Path("snmpd.conf") + " -p " + Path("snmpd.pid"), "snmpd.log");
  ASSERT_TRUE(nv::netns::WaitForText(Path("snmpd.log"), "NET-SNMP version")) << Slurp("snmpd.log");
  EXPECT_EQ(Run("snmpget -v2c -c nvpublic -t 3 -r 2 127.0.0.1 1.3.6.1.2.1.1.5.0"), 0);
  // The agent stays silent on a wrong community; the client's own wait (two
  // tries of 3 s) outlasts the 5 s after which silence counts as refusal.
  EXPECT_NE(Run("snmpget -v1 -c nvwrong77 -t 3 -r 1 127.0.0.1 1.3.6.1.2.1.1.5.0"), 0);
  std::string out;
  ExpectAlarms(Alarms(&out),
               {{"5", Accepted("SNMP", "127.0.0.1", "127.0.0.1", "community: 8 characters")},
                {"2", Refused("SNMP", "127.0.0.1", "127.0.0.1", "community: 9 characters")}},
               out, {"nvpublic", "nvwrong77"});
}

TEST_F(LoginServersNetns, PostgresqlClearTextPasswords) {
  const std::string bin = "/usr/lib/postgresql/15/bin/";
  NEED("/usr/lib/postgresql/15/bin/postgres");
  NEED("/usr/bin/psql");
  Write("pw", "nvpgpw\n");
  fs::create_directories(dir_ / "pg");
  ASSERT_TRUE(Sh("chown -R postgres " + Path("pg") + " " + Path("pw")));
  ASSERT_TRUE(Sh("runuser -u postgres -- " + bin + "initdb -D " + Path("pg") + " -U nvpgadmin --pwfile=" + Path("pw") +
                 " --auth=password"))
      << "initdb failed";
  Write("pg/pg_hba.conf", "host all all 127.0.0.1/32 password\nhost all all ::1/128 password\n");
  StartCapture();
  Background("runuser -u postgres -- " + bin + "postgres -D " + Path("pg") + " -k " + Path("pg") +
                 " -c listen_addresses=127.0.0.1,::1 -c ssl=off -p 5432",
             "postgres.log");
  ASSERT_TRUE(WaitForPort("127.0.0.1", 5432)) << Slurp("postgres.log");
  EXPECT_EQ(Run("PGPASSWORD=nvpgpw PGSSLMODE=disable psql -h 127.0.0.1 -U nvpgadmin -d postgres -c \"select 1\""), 0);
  EXPECT_NE(Run("PGPASSWORD=wrongpw4 PGSSLMODE=disable psql -h ::1 -U nvpgadmin -d postgres -c \"select 1\""), 0);
  std::string out;
  ExpectAlarms(Alarms(&out),
               {{"5", Accepted("PostgreSQL", "127.0.0.1", "127.0.0.1", "nvpgadmin")},
                {"2", Refused("PostgreSQL", "::1", "::1", "nvpgadmin")}},
               out, {"nvpgpw", "wrongpw4"});
}

TEST_F(LoginServersNetns, SlapdSimpleBinds) {
  NEED("/usr/sbin/slapd");
  NEED("/usr/bin/ldapwhoami");
  fs::create_directories(dir_ / "ldap");
  Write("slapd.conf", "include /etc/ldap/schema/core.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                      "pidfile " + Path("slapd.pid") + "\ndatabase mdb\nsuffix \"dc=nv,dc=test\"\n"
                      "rootdn \"cn=admin,dc=nv,dc=test\"\nrootpw nvldappw\ndirectory " + Path("ldap") + "\n");
  StartCapture();
  Background("slapd -d 0 -f " + Path("slapd.conf") + " -h \"ldap://127.0.0.1:389/ ldap://[::1]:389/\"", "slapd.log");
  ASSERT_TRUE(WaitForPort("127.0.0.1", 389)) << Slurp("slapd.log");
  EXPECT_EQ(Run("ldapwhoami -x -H ldap://127.0.0.1 -D cn=admin,dc=nv,dc=test -w nvldappw"), 0);
  EXPECT_NE(Run("ldapwhoami -x -H ldap://[::1] -D cn=admin,dc=nv,dc=test -w wrongpw5"), 0);
  EXPECT_EQ(Run("ldapwhoami -x -H ldap://127.0.0.1"), 0);  // anonymous: no password, no alarm
  std::string out;
  ExpectAlarms(Alarms(&out),
               {{"5", Accepted("LDAP", "127.0.0.1", "127.0.0.1", "cn=admin,dc=nv,dc=test")},
                {"2", Refused("LDAP", "::1", "::1", "cn=admin,dc=nv,dc=test")}},
               out, {"nvldappw", "wrongpw5"});
}

// ngircd has no client in Debian's small set, so the test speaks IRC itself.
TEST_F(LoginServersNetns, NgircdPassAndOper) {
  NEED("/usr/sbin/ngircd");
  Write("ngircd.conf", "[Global]\nName = irc.nv.test\nInfo = test\nPassword = nvircpw\nListen = 127.0.0.1,::1\n"
                       "Ports = 6667\nPidFile = " + Path("ngircd.pid") + "\nServerUID = 0\nServerGID = 0\n"
                       "[Options]\nPAM = no\nIdent = no\nDNS = no\n[Operator]\nName = nvoper\nPassword = nvoperpw\n");
  StartCapture();
  Background("ngircd -n -f " + Path("ngircd.conf"), "ngircd.log");
  ASSERT_TRUE(WaitForPort("127.0.0.1", 6667)) << Slurp("ngircd.log");
  // Each client: the lines to send and the reply it waits for.
  auto converse = [&](const char* ip, const std::string& lines, const std::string& until) {
    std::string got;
    InNs(ns_, [&] {
      bool v6 = std::string(ip).find(':') != std::string::npos;
      int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
      sockaddr_in a4{};
      sockaddr_in6 a6{};
      int ok;
      if (v6) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(6667);
        inet_pton(AF_INET6, ip, &a6.sin6_addr);
        ok = connect(s, reinterpret_cast<sockaddr*>(&a6), sizeof a6);
      } else {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(6667);
        inet_pton(AF_INET, ip, &a4.sin_addr);
        ok = connect(s, reinterpret_cast<sockaddr*>(&a4), sizeof a4);
      }
      if (ok != 0) return;
      timeval tv{30, 0};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      (void)!write(s, lines.data(), lines.size());
      char buf[2048];
      ssize_t n;
      while (got.find(until) == std::string::npos && (n = read(s, buf, sizeof buf)) > 0) got.append(buf, n);
      close(s);
    });
    return got;
  };
  EXPECT_NE(converse("127.0.0.1", "PASS nvircpw\r\nNICK nvgina\r\nUSER nvgina 0 * :G\r\n", " 001 ").find(" 001 "),
            std::string::npos);
  EXPECT_NE(converse("::1", "PASS wrongpw6\r\nNICK nvhank\r\nUSER nvhank 0 * :H\r\n", "ERROR").find("ERROR"),
            std::string::npos);
  // ngircd holds back every command after a refused OPER by several seconds, so the right
  // OPER comes on a connection of its own rather than queued behind the wrong one.
  std::string got = converse("127.0.0.1", "PASS nvircpw\r\nNICK nvivan\r\nUSER nvivan 0 * :I\r\nOPER nvoper wrongpw7\r\n",
                             " 464 ");
  EXPECT_NE(got.find(" 464 "), std::string::npos) << got;
  got = converse("127.0.0.1", "PASS nvircpw\r\nNICK nvjack\r\nUSER nvjack 0 * :J\r\nOPER nvoper nvoperpw\r\n", " 381 ");
  EXPECT_NE(got.find(" 381 "), std::string::npos) << got;
  std::string out;
  ExpectAlarms(Alarms(&out),
               {{"5", Accepted("IRC", "127.0.0.1", "127.0.0.1", "nvgina")},
                {"2", Refused("IRC", "::1", "::1", "nvhank")},
                {"5", Accepted("IRC", "127.0.0.1", "127.0.0.1", "nvivan")},
                {"2", Refused("IRC", "127.0.0.1", "127.0.0.1", "nvoper")},
                {"5", Accepted("IRC", "127.0.0.1", "127.0.0.1", "nvjack")},
                {"5", Accepted("IRC", "127.0.0.1", "127.0.0.1", "nvoper")}},
               out, {"nvircpw", "wrongpw6", "wrongpw7", "nvoperpw"});
}

TEST_F(LoginServersNetns, DanteSocks5UserAndPassword) {
  NEED("/usr/sbin/danted");
  NEED("/usr/bin/curl");
  NEED("/usr/bin/openssl");
  if (!Sh("unshare -m true")) GTEST_SKIP() << "cannot make a mount namespace for the server's user files";
  Write("danted.conf", "logoutput: stderr\ninternal: 127.0.0.1 port = 1080\nexternal: lo\nsocksmethod: username\n"
                       "clientmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
                       "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\nsocks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
  const std::string prefix = WithUser("nvsocks", "nvsockspw");
  StartCapture();
  Background(prefix + "/usr/sbin/danted -f " + Path("danted.conf") + "'", "danted.log");
  ASSERT_TRUE(WaitForPort("127.0.0.1", 1080)) << Slurp("danted.log");
  // Through the proxy to a port where nothing listens: the login is what counts.
  Run("curl -s -m 5 --socks5 nvsocks:nvsockspw@127.0.0.1:1080 http://127.0.0.1:9/");
  Run("curl -s -m 5 --socks5 nvsocks:wrongpw8@127.0.0.1:1080 http://127.0.0.1:9/");
  std::string out;
  ExpectAlarms(Alarms(&out),
               {{"5", Accepted("SOCKS5", "127.0.0.1", "127.0.0.1", "nvsocks")},
                {"2", Refused("SOCKS5", "127.0.0.1", "127.0.0.1", "nvsocks")}},
               out, {"nvsockspw", "wrongpw8"});
}

// in.rlogind runs as inetd would run it: a small accept loop hands each
// connection over on standard input and output. rlogin clients speak from a
// privileged port, so the test's client binds one.
TEST_F(LoginServersNetns, RloginPasswordPrompts) {
  NEED("/usr/sbin/in.rlogind");
  NEED("/usr/bin/openssl");
  NEED("/usr/bin/python3");
  if (!Sh("unshare -m true")) GTEST_SKIP() << "cannot make a mount namespace for the server's user files";
  Write("inetd.py",
        "import os, socket\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', 513))\n"
        "s.listen(4)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    if os.fork() == 0:\n"
        "        for fd in (0, 1, 2): os.dup2(c.fileno(), fd)\n"
        "        os.execv('/usr/sbin/in.rlogind', ['in.rlogind'])\n"
        "    c.close()\n");
  const std::string prefix = WithUser("nvrl", "nvrlpw");
  StartCapture();
  Background(prefix + "python3 " + Path("inetd.py") + "'", "rlogind.log");
  ASSERT_TRUE(WaitForPort("127.0.0.1", 513)) << Slurp("rlogind.log");
  auto login = [&](uint16_t from_port, const std::string& password) {
    std::string got;
    InNs(ns_, [&] {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in me{}, to{};
      me.sin_family = to.sin_family = AF_INET;
      me.sin_port = htons(from_port);
      to.sin_port = htons(513);
      inet_pton(AF_INET, "127.0.0.1", &me.sin_addr);
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
          connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return;
      }
      timeval tv{30, 0};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      const std::string open("\0nvrl\0nvrl\0xterm/38400\0", 23);
      (void)!write(s, open.data(), open.size());
      char buf[2048];
      ssize_t n;
      auto read_until = [&](std::initializer_list<const char*> words) {
        while ((n = read(s, buf, sizeof buf)) > 0) {
          got.append(buf, static_cast<size_t>(n));
          for (const char* w : words)
            if (got.find(w) != std::string::npos) return true;
        }
        return false;
      };
      if (read_until({"assword"})) {
        const std::string line = password + "\r";
        (void)!write(s, line.data(), line.size());
        read_until({"$ ", "incorrect", "failure", "denied"});
        (void)!write(s, "exit\r", 5);
      }
      close(s);
    });
    return got;
  };
  std::string good = login(1021, "nvrlpw"), bad = login(1022, "wrongpw9");
  ASSERT_NE(good.find("assword"), std::string::npos) << "no password prompt: " << good << Slurp("rlogind.log");
  std::string out;
  ExpectAlarms(Alarms(&out),
               {{"5", Accepted("rlogin", "127.0.0.1", "127.0.0.1", "nvrl")},
                {"2", Refused("rlogin", "127.0.0.1", "127.0.0.1", "nvrl")}},
               out, {"nvrlpw", "wrongpw9"});
}

}  // namespace
