// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One login detector per clear-text protocol, each in a file of its own,
// behind this interface and registered by the server's port in one table.
// A detector sees the two directions of one TCP session as in-order byte
// streams and reports each login attempt: the user name and whether the
// server refused it. It must never keep a password: it may look at the bytes
// while parsing the line that carries it, and nothing of it survives that.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace nv::pw {

class LoginEvents {
 public:
  virtual ~LoginEvents() = default;
  // One login attempt. `repeat_ok`: the same credentials are sent again and
  // again by design (HTTP), so a repeat of an accepted one may be folded.
  virtual void Login(std::string_view user, bool failed, bool repeat_ok = false) = 0;
};

class LoginDetector {
 public:
  virtual ~LoginDetector() = default;
  virtual void ClientData(std::string_view data, LoginEvents& ev) = 0;
  virtual void ServerData(std::string_view data, LoginEvents& ev) = 0;
  // Bytes of one direction were lost for good: drop any partial line.
  virtual void Gap(bool from_client) = 0;
  // The session is over (closed, reset, aged out or evicted). A password that
  // went out without a verdict is still a clear-text transaction.
  virtual void End(LoginEvents& ev) = 0;
};

// A password that went out and waits for the server's verdict.
class PendingLogin {
 public:
  void Begin(std::string_view user, LoginEvents& ev) {
    Flush(ev);  // a new attempt before a verdict: the old one stays clear-text
    user_.assign(user);
    active_ = true;
  }
  void Resolve(bool failed, LoginEvents& ev, bool repeat_ok = false) {
    if (!active_) return;
    active_ = false;
    ev.Login(user_, failed, repeat_ok);
  }
  void Flush(LoginEvents& ev) { Resolve(false, ev); }
  bool active() const { return active_; }
  const std::string& user() const { return user_; }

 private:
  std::string user_;
  bool active_ = false;
};

using DetectorFactory = std::unique_ptr<LoginDetector> (*)();

struct DetectorEntry {
  uint16_t port;
  const char* protocol;
  DetectorFactory make;
};

// The table of detectors by server port; FindDetector gives null for a port
// no detector watches.
std::span<const DetectorEntry> DetectorTable();
const DetectorEntry* FindDetector(uint16_t port);

std::unique_ptr<LoginDetector> MakeFtpDetector();
std::unique_ptr<LoginDetector> MakePop3Detector();
std::unique_ptr<LoginDetector> MakeImapDetector();
std::unique_ptr<LoginDetector> MakeSmtpDetector();
std::unique_ptr<LoginDetector> MakeTelnetDetector();
std::unique_ptr<LoginDetector> MakeHttpBasicDetector();

}  // namespace nv::pw
