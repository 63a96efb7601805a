// SPDX-License-Identifier: GPL-3.0-or-later
// IRC (ports 6667 and 194): PASS is the connection password, sent before
// registration (NICK and USER name the user); the welcome (001) accepts it,
// 464 ERR_PASSWDMISMATCH or an ERROR closing the link refuses it. OPER name
// password asks for operator rights: 381 RPL_YOUREOPER accepts, 464 and 491
// ERR_NOOPERHOST refuse. Registration verdicts and OPER verdicts are told
// apart by their numerics; OPER attempts sent ahead of their replies wait
// in order.
#include <deque>
#include <string>

#include "capture/password/line_detector.h"
#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

class IrcDetector final : public LineDetector {
 public:
  void End(LoginEvents& ev) override {
    if (pass_sent_) ev.Login(Who(), false);
    for (const std::string& u : opers_) ev.Login(u, false);
    opers_.clear();
    pass_sent_ = false;
  }

 private:
  std::string Who() const { return !user_.empty() ? user_ : nick_; }

  bool ClientLine(std::string_view line, LoginEvents&) override {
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
      if (!name.empty() && !rest.empty() && opers_.size() < 16) opers_.push_back(CleanUser(name));
    }
    return true;
  }

  bool ServerLine(std::string_view line, LoginEvents& ev) override {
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
      } else {
        Oper(true, ev);
      }
    } else if (code == "381" || code == "491") {
      Oper(code == "491", ev);
    }
    return true;
  }

  void Oper(bool refused, LoginEvents& ev) {
    if (opers_.empty()) return;
    ev.Login(opers_.front(), refused);
    opers_.pop_front();
  }

  std::string nick_, user_;
  std::deque<std::string> opers_;
  bool pass_sent_ = false, registered_ = false;
};

}  // namespace

std::unique_ptr<LoginDetector> MakeIrcDetector() { return std::make_unique<IrcDetector>(); }

}  // namespace nv::pw
