// SPDX-License-Identifier: GPL-3.0-or-later
// NNTP (port 119): AUTHINFO USER name, then AUTHINFO PASS secret; the reply
// to PASS is the verdict (281 accepts, 481, 482 and 502 refuse). A 281 to
// USER means no password was needed. Every command gets one reply in order,
// some of them followed by a dot-terminated block, so the detector keeps
// the commands that wait for theirs. STARTTLS answered 382 ends what can be
// read.
#include <deque>
#include <string>

#include "capture/password/line_detector.h"
#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

// Replies followed by a block of lines up to ".".
bool HasBlock(int code) {
  switch (code) {
    case 100: case 101: case 215: case 220: case 221: case 222:
    case 224: case 225: case 230: case 231: case 282:
      return true;
    default:
      return false;
  }
}

class NntpDetector final : public LineDetector {
 public:
  void End(LoginEvents& ev) override { pending_.Flush(ev); }

 private:
  enum class Cmd { kOther, kPass, kListGroup, kStartTls };

  bool ClientLine(std::string_view line, LoginEvents& ev) override {
    std::string_view args;
    std::string_view cmd = FirstWord(line, &args);
    if (cmd.empty()) return true;
    Cmd c = Cmd::kOther;
    if (IEquals(cmd, "AUTHINFO")) {
      std::string_view value;
      std::string_view what = FirstWord(args, &value);
      if (IEquals(what, "USER")) {
        user_ = CleanUser(value);
      } else if (IEquals(what, "PASS")) {
        pending_.Begin(user_, ev);
        c = Cmd::kPass;
      }
    } else if (IEquals(cmd, "LISTGROUP")) {
      c = Cmd::kListGroup;
    } else if (IEquals(cmd, "STARTTLS")) {
      c = Cmd::kStartTls;
    }
    if (sent_.size() >= 32) sent_.pop_front();  // lost track; keep the memory bounded
    sent_.push_back(c);
    return true;
  }

  bool ServerLine(std::string_view line, LoginEvents& ev) override {
    if (in_block_) {
      if (line == ".") in_block_ = false;
      return true;
    }
    if (line.size() < 3) return true;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
      if (line[i] < '0' || line[i] > '9') return true;
      code = code * 10 + (line[i] - '0');
    }
    if (!greeted_) {
      greeted_ = true;
      if (code == 200 || code == 201) return true;
    }
    if (sent_.empty()) return true;
    Cmd c = sent_.front();
    sent_.pop_front();
    in_block_ = HasBlock(code) || (c == Cmd::kListGroup && code == 211);
    if (c == Cmd::kPass) {
      if (code == 281) pending_.Resolve(false, ev);
      else if (code >= 400) pending_.Resolve(true, ev);
    } else if (c == Cmd::kStartTls && code == 382) {
      pending_.Flush(ev);
      done_ = true;
      return false;
    }
    return true;
  }

  std::deque<Cmd> sent_;
  std::string user_;
  PendingLogin pending_;
  bool in_block_ = false, greeted_ = false;
};

}  // namespace

std::unique_ptr<LoginDetector> MakeNntpDetector() { return std::make_unique<NntpDetector>(); }

}  // namespace nv::pw
