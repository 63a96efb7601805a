// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real receivers a delivery test starts: rsyslogd with a configuration of
// its own, the webhook receiver and aiosmtpd (Python scripts beside this
// file). Each writes what it took into the test's folder, one line a
// message, and can be stopped and started again on the same port.
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/base/test_home.h"
#include "tests/delivery/delivery_test_util.h"

namespace nv::testing {

inline const char* kRsyslogd = "/usr/sbin/rsyslogd";
inline const char* kPython = "/usr/bin/python3";

// rsyslogd in the foreground, reading TCP, UDP and a local socket as
// Debian's reads /dev/log; each message is one line
// "input|tag|severity|time|structured data|text".
class Rsyslog {
 public:
  explicit Rsyslog(const TempHome& dir) : dir_(dir), tcp_(FreePort(SOCK_STREAM)), udp_(FreePort(SOCK_DGRAM)) {
    dir_.Write("rsyslog.conf", "global(workDirectory=\"" + dir_.str() +
                                   "\")\n"
                                   "module(load=\"imtcp\")\nmodule(load=\"imudp\")\n"
                                   "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                                   "input(type=\"imuxsock\" Socket=\"" +
                                   dir_.file("log.sock") +
                                   "\")\n"
                                   "input(type=\"imtcp\" port=\"" +
                                   std::to_string(tcp_) +
                                   "\" address=\"127.0.0.1\")\n"
                                   "input(type=\"imudp\" port=\"" +
                                   std::to_string(udp_) +
                                   "\" address=\"127.0.0.1\")\n"
                                   "template(name=\"line\" type=\"string\" "
                                   "string=\"%inputname%|%syslogtag%|%syslogseverity%|"
                                   "%timereported:::date-rfc3339%|%structured-data%|%msg%\\n\")\n"
                                   "action(type=\"omfile\" file=\"" +
                                   dir_.file("messages") + "\" template=\"line\")\n");
  }
  static bool Installed() { return access(kRsyslogd, X_OK) == 0; }
  bool Start() {
    child_ = std::make_unique<Child>();
    child_->Start({kRsyslogd, "-n", "-f", dir_.file("rsyslog.conf"), "-i", dir_.file("rsyslogd.pid")},
                  dir_.file("rsyslogd.out"));
    return WaitUntil([&] {
             return (TcpListening(tcp_) && access(dir_.file("log.sock").c_str(), F_OK) == 0) || !child_->Running();
           }) &&
           child_->Running();
  }
  void Stop() { child_.reset(); }
  // The datagram socket rsyslogd reads as a system's /dev/log.
  std::string Socket() const { return dir_.file("log.sock"); }
  std::vector<std::string> Lines() const { return ReadLines(dir_.file("messages")); }
  // The texts that came in on one input: imtcp, imudp or imuxsock.
  std::vector<std::string> Texts(const std::string& input) const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l.rfind(input + "|", 0) != 0) continue;
      if (l.find("\xEF\xBB\xBF") != std::string::npos) {
        out.push_back(SyslogMessageText(l));
        continue;
      }
      // A local line: the text after the fifth bar, without the blank
      // that followed the tag.
      size_t at = 0;
      for (int i = 0; i < 5 && at != std::string::npos; ++i) at = l.find('|', at) + 1;
      std::string text = l.substr(at);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      out.push_back(text);
    }
    return out;
  }
  std::string Output() const { return ReadAll(dir_.file("rsyslogd.out")); }
  uint16_t tcp() const { return tcp_; }
  uint16_t udp() const { return udp_; }

 private:
  const TempHome& dir_;
  uint16_t tcp_, udp_;
  std::unique_ptr<Child> child_;
};

// webhook_receiver.py: each accepted document one line
// "id|sequence|severity|time|time_stamp|probe|message" in `hook`.
class WebhookServer {
 public:
  explicit WebhookServer(const TempHome& dir) : dir_(dir), port_(FreePort(SOCK_STREAM)) {}
  static bool Installed() { return access(kPython, X_OK) == 0; }
  // `cert`, `key`: HTTPS with them.
  bool Start(const std::string& cert = {}, const std::string& key = {}) {
    child_ = std::make_unique<Child>();
    std::vector<std::string> argv = {kPython, NV_SOURCE_DIR "/tests/delivery/webhook_receiver.py",
                                     std::to_string(port_), dir_.file("hook")};
    if (!cert.empty()) {
      argv.push_back(cert);
      argv.push_back(key);
      https_ = true;
    }
    child_->Start(argv, dir_.file("webhook.out"));
    return WaitUntil([&] { return TcpListening(port_) || !child_->Running(); }) && child_->Running();
  }
  void Stop() { child_.reset(); }
  std::string Url() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/alarm";
  }
  std::vector<std::string> Lines() const { return ReadLines(dir_.file("hook")); }
  std::vector<std::string> Requests() const { return ReadLines(dir_.file("hook.requests")); }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      size_t at = 0;
      for (int i = 0; i < 6 && at != std::string::npos; ++i) at = l.find('|', at) + 1;
      out.push_back(l.substr(at));
    }
    return out;
  }
  std::string Output() const { return ReadAll(dir_.file("webhook.out")); }

 private:
  const TempHome& dir_;
  uint16_t port_;
  bool https_ = false;
  std::unique_ptr<Child> child_;
};

struct Mail {
  std::string from, to, tls, subject, body, headers;
};

// smtp_receiver.py (aiosmtpd): STARTTLS with a certificate made here by
// openssl and AUTH as probe / s3cret required (or neither, `plain`).
class SmtpServer {
 public:
  explicit SmtpServer(const TempHome& dir) : dir_(dir), port_(FreePort(SOCK_STREAM)) {}
  static bool Installed() {
    return access(kPython, X_OK) == 0 && access("/usr/bin/openssl", X_OK) == 0 &&
           std::system((std::string(kPython) + " -c 'import aiosmtpd' 2>/dev/null").c_str()) == 0;
  }
  // The certificate (for 127.0.0.1) and the password file (0600).
  bool Prepare() {
    dir_.Write("password", "s3cret\n");
    chmod(dir_.file("password").c_str(), 0600);
    return std::system(("/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                        " -keyout " +
                        dir_.file("key.pem") + " -out " + dir_.file("cert.pem") +
                        " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1")
                           .c_str()) == 0;
  }
  bool Start(bool plain = false) {
    child_ = std::make_unique<Child>();
    std::vector<std::string> argv = {kPython,
                                     NV_SOURCE_DIR "/tests/delivery/smtp_receiver.py",
                                     std::to_string(port_),
                                     dir_.file("cert.pem"),
                                     dir_.file("key.pem"),
                                     dir_.file("mail"),
                                     "probe",
                                     "s3cret"};
    if (plain) argv.push_back("plain");
    const size_t before = ReadAll(dir_.file("smtp.out")).size();
    child_->Start(argv, dir_.file("smtp.out"));
    return WaitUntil([&] {
             return ReadAll(dir_.file("smtp.out")).find("ready", before) != std::string::npos || !child_->Running();
           }) &&
           child_->Running();
  }
  void Stop() { child_.reset(); }
  std::string Url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  std::string Certificate() const { return dir_.file("cert.pem"); }
  std::string PasswordFile() const { return dir_.file("password"); }
  std::vector<Mail> Mails() const {
    std::vector<Mail> out;
    for (const auto& l : ReadLines(dir_.file("mail"))) {
      std::vector<std::string> f;
      std::stringstream ss(l);
      for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
      f.resize(6);
      out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return out;
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const auto& m : Mails()) out.push_back(m.body);
    return out;
  }
  std::string Output() const { return ReadAll(dir_.file("smtp.out")); }

 private:
  const TempHome& dir_;
  uint16_t port_;
  std::unique_ptr<Child> child_;
};

}  // namespace nv::testing
