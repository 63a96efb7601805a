// SPDX-License-Identifier: GPL-3.0-or-later
// SOCKS5 (port 1080) with user name and password (RFC 1929): the client
// offers its methods, the server chooses 2, the client sends version 1, the
// user name and the password, and the server's status byte is the verdict
// (0 accepts, anything else refuses). Once that is settled, or the server
// chose another method, the rest is the proxied connection: nothing more is
// read.
#include <string>

#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

class Socks5Detector final : public LoginDetector {
 public:
  ~Socks5Detector() override { Forget(); }

  void ClientData(std::string_view data, LoginEvents& ev) override {
    if (done_) return;
    for (char ch : asked_ ? std::string_view() : data) {
      if (client_.size() >= 2 + 255 + 1 + 255) break;
      client_.push_back(ch);
    }
    Step(ev);
  }
  void ServerData(std::string_view data, LoginEvents& ev) override {
    if (done_) return;
    server_.append(data.substr(0, std::min<size_t>(data.size(), 8 - std::min<size_t>(8, server_.size()))));
    Step(ev);
  }
  void Gap(bool) override {
    Forget();
    done_ = true;  // the byte counts no longer line up
  }
  void End(LoginEvents& ev) override { pending_.Flush(ev); }

 private:
  unsigned At(const std::string& s, size_t i) const { return static_cast<unsigned char>(s[i]); }

  void Step(LoginEvents& ev) {
    if (asked_) {
      // The status: 1, status.
      if (server_.size() < 4) return;
      pending_.Resolve(At(server_, 3) != 0, ev);
      return Stop();
    }
    // The greeting: 5, n, n methods.
    if (greeting_ == 0) {
      if (client_.size() < 2) return;
      if (At(client_, 0) != 5) return Stop();
      size_t n = At(client_, 1);
      if (client_.size() < 2 + n) return;
      greeting_ = 2 + n;
    }
    // The choice: 5, method.
    if (server_.size() < 2) return;
    if (At(server_, 0) != 5 || At(server_, 1) != 2) return Stop();
    // The request: 1, ulen, user, plen, password.
    size_t at = greeting_;
    if (client_.size() < at + 2) return;
    if (At(client_, at) != 1) return Stop();
    size_t ulen = At(client_, at + 1);
    if (client_.size() < at + 2 + ulen + 1) return;
    size_t plen = At(client_, at + 2 + ulen);
    if (client_.size() < at + 3 + ulen + plen) return;
    asked_ = true;
    pending_.Begin(CleanUser(std::string_view(client_).substr(at + 2, ulen)), ev);
    Wipe(client_.data(), client_.size());
    client_.clear();
    Step(ev);
  }

  void Stop() {
    Forget();
    done_ = true;
  }
  void Forget() {
    Wipe(client_.data(), client_.size());
    client_.clear();
    server_.clear();
  }

  std::string client_, server_;
  size_t greeting_ = 0;
  PendingLogin pending_;
  bool asked_ = false, done_ = false;
};

}  // namespace

std::unique_ptr<LoginDetector> MakeSocks5Detector() { return std::make_unique<Socks5Detector>(); }

}  // namespace nv::pw
