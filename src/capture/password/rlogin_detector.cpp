// SPDX-License-Identifier: GPL-3.0-or-later
// rlogin (port 513): the client opens with a NUL, its local user, the
// remote user and "terminal/speed", each NUL-terminated; the server answers
// with a NUL. A host the server trusts logs in without a password, and
// nothing is raised; otherwise the server prompts for the remote user's
// password like a terminal login, and from there the dialogue is read as
// Telnet's is (refused on "incorrect" or a new prompt, accepted on a shell
// prompt or "Last login").
#include <string>

#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

class RloginDetector final : public LoginDetector {
 public:
  void ClientData(std::string_view data, LoginEvents& ev) override {
    if (dialogue_) return dialogue_->ClientData(data, ev);
    if (broken_) return;
    while (!data.empty() && fields_ < 4) {
      char ch = data[0];
      data.remove_prefix(1);
      if (ch == '\0') {
        if (fields_ == 2) user_ = CleanUser(field_);
        field_.clear();
        ++fields_;
      } else if (fields_ == 0 || field_.size() >= 128) {
        broken_ = true;  // not the opening a client sends
        return;
      } else {
        field_.push_back(ch);
      }
    }
    if (fields_ == 4) {
      dialogue_ = MakeTerminalDialogue(user_);
      if (!data.empty()) dialogue_->ClientData(data, ev);
    }
  }
  void ServerData(std::string_view data, LoginEvents& ev) override {
    if (!dialogue_) return;  // only the NUL that acknowledges the opening
    if (!server_acked_ && !data.empty() && data[0] == '\0') {
      server_acked_ = true;
      data.remove_prefix(1);
    }
    dialogue_->ServerData(data, ev);
  }
  void Gap(bool from_client) override {
    if (dialogue_) dialogue_->Gap(from_client);
    else if (from_client) broken_ = true;
  }
  void End(LoginEvents& ev) override {
    if (dialogue_) dialogue_->End(ev);
  }

 private:
  std::unique_ptr<LoginDetector> dialogue_;
  std::string field_, user_;
  int fields_ = 0;
  bool server_acked_ = false, broken_ = false;
};

}  // namespace

std::unique_ptr<LoginDetector> MakeRloginDetector() { return std::make_unique<RloginDetector>(); }

}  // namespace nv::pw
