// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The detectors of line protocols (FTP, POP3, SMTP, NNTP, IRC): each
// direction is cut into lines of at most 1024 bytes and handed to
// ClientLine or ServerLine, until the detector is done with the session.
#include <string_view>

#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {

class LineDetector : public LoginDetector {
 public:
  void ClientData(std::string_view data, LoginEvents& ev) override {
    if (done_) return;
    client_.Feed(data, [&](std::string_view line) { return ClientLine(line, ev); });
  }
  void ServerData(std::string_view data, LoginEvents& ev) override {
    if (done_) return;
    server_.Feed(data, [&](std::string_view line) { return ServerLine(line, ev); });
  }
  void Gap(bool from_client) override { (from_client ? client_ : server_).Reset(); }

 protected:
  // One whole line of a direction; false stops the rest of this chunk.
  virtual bool ClientLine(std::string_view line, LoginEvents& ev) = 0;
  virtual bool ServerLine(std::string_view line, LoginEvents& ev) = 0;

  // The session turned to TLS or ended its logins: nothing more to read,
  // and the partial lines are wiped. False, to stop the chunk at hand.
  bool Finish() {
    done_ = true;
    client_.Reset();
    server_.Reset();
    return false;
  }

  LineReader client_{1024};
  LineReader server_{1024};
  bool done_ = false;  // nothing more to learn from the session
};

}  // namespace nv::pw
