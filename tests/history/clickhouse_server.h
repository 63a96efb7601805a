// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clickhouse-server of the test's own: its data folder, HTTP and native
// ports on 127.0.0.1 and a user with a password, started, stopped and
// started again on the same data.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "history/clickhouse_http.h"
#include "tests/base/child_process.h"
#include "tests/base/test_home.h"
#include "tests/base/wait_until.h"

namespace nv::history::testing {

inline std::string ClickHouseBinary() {
  for (const char* p : {"/usr/bin/clickhouse-server", "/usr/sbin/clickhouse-server"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

class ClickHouseServer {
 public:
  static constexpr const char* kPassword = "s3cret 'quoted' \\ pass";

  // A user of this server's own, so that a server of another test that
  // took the same port between its choice and the bind never answers.
  ClickHouseServer() : user_("netvane_" + std::to_string(getpid()) + "_" + std::to_string(Serial()++)) {
    WriteConfig();
  }
  ~ClickHouseServer() { Stop(); }

  // Starts it and waits until it answers; false (with the reason) when it
  // cannot start here. Ports another process took meanwhile are chosen anew
  // (before the first start only: a restart keeps its URL).
  bool Start(std::string* why) {
    for (int attempt = 0;; ++attempt) {
      if (StartOnce(why)) return true;
      if (started_once_ || attempt == 2) return false;
      WriteConfig();
    }
  }
  void Stop() { process_.Stop(); }

 private:
  void WriteConfig() {
    http_port_ = nv::testing::FreeLoopbackPort();
    const uint16_t tcp = nv::testing::FreeLoopbackPort();
    const std::string d = dir_.str();
    dir_.Write("config.xml",
               "<?xml version=\"1.0\"?>\n<yandex>\n"
               "  <logger><level>warning</level><log>" + d + "/server.log</log><errorlog>" + d +
                   "/error.log</errorlog></logger>\n"
                   "  <http_port>" + std::to_string(http_port_) + "</http_port>\n"
                   "  <tcp_port>" + std::to_string(tcp) + "</tcp_port>\n"
                   "  <listen_host>127.0.0.1</listen_host>\n"
                   // A stop waits for kept-alive connections; the tests stop it often.
                   "  <keep_alive_timeout>1</keep_alive_timeout>\n"
                   "  <path>" + d + "/data/</path>\n  <tmp_path>" + d + "/tmp/</tmp_path>\n"
                   "  <user_files_path>" + d + "/user_files/</user_files_path>\n"
                   "  <format_schema_path>" + d + "/schemas/</format_schema_path>\n"
                   "  <mark_cache_size>5368709120</mark_cache_size>\n"
                   "  <users_config>" + d + "/users.xml</users_config>\n"
                   "  <default_profile>default</default_profile>\n"
                   "  <default_database>default</default_database>\n"
                   // A zone off UTC by half an hour: the store must not lean on the server's zone.
                   "  <timezone>Asia/Kolkata</timezone>\n</yandex>\n");
    std::string hex = nv::testing::CommandOutput("printf '%s' '" + Escaped(kPassword) + "' | sha256sum");
    hex = hex.substr(0, 64);
    dir_.Write("users.xml",
               "<?xml version=\"1.0\"?>\n<yandex>\n  <profiles><default></default></profiles>\n  <users>\n"
               "    <" + user_ + "><password_sha256_hex>" + hex +
                   "</password_sha256_hex><networks><ip>127.0.0.1</ip></networks>"
                   "<profile>default</profile><quota>default</quota></" + user_ +
                   ">\n  </users>\n  <quotas><default></default></quotas>\n</yandex>\n");
  }

  bool StartOnce(std::string* why) {
    const std::string bin = ClickHouseBinary();
    if (bin.empty()) {
      *why = "clickhouse-server is not installed (package clickhouse-server)";
      return false;
    }
    process_.Start({bin, "--config-file=" + dir_.file("config.xml")}, dir_.file("stdout.log"));
    ClickHouseHttp http(Login());
    const bool up = nv::testing::WaitUntil([&] {
      std::string body, ignored;
      if (http.Query("SELECT 1", &body, &ignored) == ClickHouseOutcome::kOk) return true;
      return !process_.Running();
    });
    std::string body;
    if (!up || http.Query("SELECT 1", &body, why) != ClickHouseOutcome::kOk) {
      *why = "clickhouse-server did not start: " + *why + "\n" + dir_.Read("error.log").substr(0, 2000);
      process_.Stop();
      return false;
    }
    started_once_ = true;
    return true;
  }

 public:

  ClickHouseLogin Login() const {
    ClickHouseLogin l;
    l.url = Url();
    l.user = user_;
    l.password = kPassword;
    l.timeout_seconds = 30;
    return l;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(http_port_) + "/"; }
  uint16_t Port() const { return http_port_; }
  const std::string& User() const { return user_; }

  // A statement's answer as text (TabSeparated), for checks.
  std::string Ask(const std::string& sql) {
    ClickHouseHttp http(Login());
    std::string body, why;
    if (http.Query(sql, &body, &why) != ClickHouseOutcome::kOk) return "error: " + why;
    return body;
  }

 private:
  static std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }
  static int& Serial() {
    static int n = 0;
    return n;
  }
  std::string user_;
  bool started_once_ = false;
  nv::testing::TempHome dir_;
  uint16_t http_port_ = 0;
  nv::testing::ChildProcess process_;
};

}  // namespace nv::history::testing
