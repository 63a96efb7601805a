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

// The protocols a login can be seen in. The number travels in the record
// (PasswordRecord::protocol), so a detector found on any port still names
// its protocol; 0 means "by the server's port" (records of older writers).
enum class Protocol : uint8_t {
  kByPort = 0,
  kFtp,
  kTelnet,
  kSmtp,
  kHttp,
  kPop3,
  kImap,
  kSnmp,
  kLdap,
  kMqtt,
  kRedis,
  kPostgres,
  kIrc,
  kNntp,
  kSocks5,
  kRlogin,
  kCount
};

// The protocol's name in alarm texts ("FTP", "IMAP4", ...); empty for kByPort
// and for numbers no writer knows.
std::string_view ProtocolName(uint8_t protocol);

struct DetectorEntry {
  uint16_t port;
  const char* protocol;
  DetectorFactory make;
  Protocol id;
};

// The table of detectors by server port (the fast path); FindDetector gives
// null for a port no detector watches. FindProtocol gives a protocol's
// detector wherever it was found.
std::span<const DetectorEntry> DetectorTable();
const DetectorEntry* FindDetector(uint16_t port);
const DetectorEntry* FindProtocol(Protocol id);

// A connection on a port of no detector: its first bytes choose one.
// `first` is what each side said first, in arrival order ('C' client, 'S'
// server, with the bytes). Returns the detector, null while undecided
// (`*give_up` set when nothing can match any more).
struct FirstBytes {
  std::string_view client;  // the client's first bytes (bounded)
  std::string_view server;  // the server's first bytes (bounded)
  bool server_spoke_first = false;
};
const DetectorEntry* ChooseDetector(const FirstBytes& first, bool* give_up);

std::unique_ptr<LoginDetector> MakeFtpDetector();
std::unique_ptr<LoginDetector> MakePop3Detector();
std::unique_ptr<LoginDetector> MakeImapDetector();
std::unique_ptr<LoginDetector> MakeSmtpDetector();
std::unique_ptr<LoginDetector> MakeTelnetDetector();
std::unique_ptr<LoginDetector> MakeHttpBasicDetector();
std::unique_ptr<LoginDetector> MakeLdapDetector();
std::unique_ptr<LoginDetector> MakeMqttDetector();
std::unique_ptr<LoginDetector> MakeRedisDetector();
std::unique_ptr<LoginDetector> MakePostgresDetector();
std::unique_ptr<LoginDetector> MakeIrcDetector();
std::unique_ptr<LoginDetector> MakeNntpDetector();
std::unique_ptr<LoginDetector> MakeSocks5Detector();
std::unique_ptr<LoginDetector> MakeRloginDetector();
// The Telnet detector's reading of a terminal dialogue, for a user already
// named and without Telnet commands (rlogin after its handshake).
std::unique_ptr<LoginDetector> MakeTerminalDialogue(std::string_view user);

}  // namespace nv::pw
