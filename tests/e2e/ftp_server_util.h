// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real FTP server (vsftpd) in a network namespace, with one test user
// `nvftpuser` whose password is "goodpass", and a client that logs in. The
// server sees its own passwd/shadow through a private mount namespace, so
// the test user exists only for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "netns_util.h"

namespace nv::netns {

inline std::string ShOut(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// One FTP reply (multi-line replies included): its code, "" on timeout or close.
inline std::string FtpReply(int s) {
  std::string got;
  char c;
  for (;;) {
    ssize_t n = recv(s, &c, 1, 0);
    if (n <= 0) return "";
    got += c;
    if (c != '\n') continue;
    // Last line of a reply: "ddd " at the start of the line.
    size_t start = got.rfind('\n', got.size() - 2);
    start = start == std::string::npos ? 0 : start + 1;
    if (got.size() - start >= 4 && got[start + 3] == ' ') return got.substr(start, 3);
  }
}

// Logs in and out; returns the reply code to PASS.
inline std::string FtpLogin(const char* server, const std::string& user, const std::string& pass) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(21);
  inet_pton(AF_INET, server, &a.sin_addr);
  std::string code;
  auto send_line = [&](const std::string& l) { return send(s, l.data(), l.size(), MSG_NOSIGNAL) == ssize_t(l.size()); };
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && FtpReply(s) == "220" &&
      send_line("USER " + user + "\r\n") && FtpReply(s) == "331" && send_line("PASS " + pass + "\r\n")) {
    code = FtpReply(s);
    if (send_line("QUIT\r\n")) FtpReply(s);
  }
  close(s);
  return code;
}

// What a test needs before it can start the server; empty when all is there.
inline std::string FtpServerMissing() {
  if (access("/usr/sbin/vsftpd", X_OK) != 0) return "vsftpd is not installed (apt-get install vsftpd)";
  if (ShOut("command -v openssl").empty()) return "openssl is needed to make the test user's password hash";
  if (!Sh("unshare -m true")) return "cannot create a mount namespace for the server's user files";
  return "";
}

class VsftpdServer {
 public:
  ~VsftpdServer() { Stop(); }

  // Starts vsftpd in `server_ns` on `listen_ip`, its files in `dir`, and
  // waits until a connection from `client_ns` is accepted.
  bool Start(const std::string& server_ns, const std::string& listen_ip, const std::filesystem::path& dir,
             const std::string& client_ns, std::string* why) {
    namespace fs = std::filesystem;
    std::string hash = ShOut("openssl passwd -6 -salt nvsalt goodpass");
    if (hash.size() < 20) {
      *why = "openssl passwd -6 gave no hash";
      return false;
    }
    fs::create_directories(dir / "home");
    std::string home = (dir / "home").string();
    fs::permissions(dir / "home", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    std::ifstream pw("/etc/passwd"), sh("/etc/shadow");
    std::stringstream p, s;
    p << pw.rdbuf() << "nvftpuser:x:64999:64999::" << home << ":/bin/sh\n";
    s << sh.rdbuf() << "nvftpuser:" << hash << ":19000:0:99999:7:::\n";
    std::ofstream((dir / "passwd").string()) << p.str();
    std::ofstream((dir / "shadow").string()) << s.str();
    std::ofstream((dir / "vsftpd.conf").string())
        << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << listen_ip
        << "\nbackground=NO\n"
           "anonymous_enable=NO\nlocal_enable=YES\npam_service_name=vsftpd\n"
           "secure_chroot_dir=/var/run/vsftpd/empty\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
           "xferlog_enable=NO\nconnect_from_port_20=NO\nuse_localtime=NO\n";
    std::string cmd = "exec ip netns exec " + server_ns + " unshare -m sh -c 'mount --bind " +
                      (dir / "passwd").string() + " /etc/passwd && mount --bind " + (dir / "shadow").string() +
                      " /etc/shadow && exec /usr/sbin/vsftpd " + (dir / "vsftpd.conf").string() + "' >" +
                      (dir / "vsftpd.out").string() + " 2>&1";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      *why = "fork failed";
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < deadline) {
      InNs(client_ns, [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(21);
        inet_pton(AF_INET, listen_ip.c_str(), &a.sin_addr);
        up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
      });
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
    }
    if (!up) {
      std::ifstream out((dir / "vsftpd.out").string());
      std::stringstream o;
      o << out.rdbuf();
      *why = "vsftpd did not start: " + o.str();
    }
    return up;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace nv::netns
