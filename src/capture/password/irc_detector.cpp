// SPDX-License-Identifier: GPL-3.0-or-later
// IRC (ports 6667 and 194): PASS is the connection password, sent before
// registration (NICK and USER name the user); the welcome (001) accepts it,
// 464 ERR_PASSWDMISMATCH or an ERROR closing the link refuses it. OPER name
// password asks for operator rights: 381 RPL_YOUREOPER accepts, 464 and 491
// ERR_NOOPERHOST refuse. Each verdict names what it answers, so commands
// sent ahead of the replies are matched without a queue.
#include <string>

#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

class IrcDetector final : public LoginDetector {
 public:
  void ClientData(std::string_view data, LoginEvents& ev) override {
    client_.Feed(data, [&](std::string_view line) { return ClientLine(line, ev); });
  }
  void ServerData(std::string_view data, LoginEvents& ev) override {
    server_.Feed(data, [&](std::string_view line) { return ServerLine(line, ev); });
  }
  void Gap(bool from_client) override { (from_client ? client_ : server_).Reset(); }
  void End(LoginEvents& ev) override {
    if (pass_sent_) ev.Login(Who(), false);
    if (oper_sent_) ev.Login(oper_user_, false);
    pass_sent_ = oper_sent_ = false;
  }

 private:
  std::string Who() const { return !user_.empty() ? user_ : nick_; }

  bool ClientLine(std::string_view line, LoginEvents&) {
    std::string_view args;
    std::string_view cmd = FirstWord(line, &args);
    if (IEquals(cmd, "PASS") && !registered_) {
      pass_sent_ = !TrimBlanks(args).empty();
    } else if (IEquals(cmd, "NICK")) {
      nick_ = CleanUser(FirstWord(args, nullptr));
    } else if (IEquals(cmd, "USER")) {
      user_ = CleanUser(FirstWord(args, nullptr));
    } else if (IEquals(cmd, "OPER")) {
      std::string_view rest;
      std::string_view name = FirstWord(args, &rest);
      if (!name.empty() && !rest.empty()) {
        oper_user_ = CleanUser(name);
        oper_sent_ = true;
      }
    }
    return true;
  }

  bool ServerLine(std::string_view line, LoginEvents& ev) {
    std::string_view rest = line;
    if (!rest.empty() && rest[0] == ':') FirstWord(rest, &rest);  // the prefix
    std::string_view code = FirstWord(rest, &rest);
    if (IEquals(code, "ERROR")) {
      if (pass_sent_) {
        ev.Login(Who(), true);
        pass_sent_ = false;
      }
      return true;
    }
    if (code == "001") {
      registered_ = true;
      if (pass_sent_) ev.Login(Who(), false);
      pass_sent_ = false;
    } else if (code == "464") {
      if (!registered_ && pass_sent_) {
        ev.Login(Who(), true);
        pass_sent_ = false;
      } else if (oper_sent_) {
        ev.Login(oper_user_, true);
        oper_sent_ = false;
      }
    } else if (code == "381" || code == "491") {
      if (oper_sent_) ev.Login(oper_user_, code == "491");
      oper_sent_ = false;
    }
    return true;
  }

  LineReader client_{1024};
  LineReader server_{1024};
  std::string nick_, user_, oper_user_;
  bool pass_sent_ = false, oper_sent_ = false, registered_ = false;
};

}  // namespace

std::unique_ptr<LoginDetector> MakeIrcDetector() { return std::make_unique<IrcDetector>(); }

}  // namespace nv::pw
