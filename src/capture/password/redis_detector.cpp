// SPDX-License-Identifier: GPL-3.0-or-later
// Redis (port 6379): AUTH password, AUTH user password, or HELLO with an
// AUTH user password clause; as RESP arrays of bulk strings or as an inline
// command line. Every command gets one reply, in order, so the detector
// keeps the commands that still wait for theirs: +OK (or, for HELLO, the
// server's map) accepts, -WRONGPASS / -ERR refuses. A one-word AUTH logs in
// the user Redis calls "default".
#include <deque>
#include <string>
#include <vector>

#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxArgs = 8;
constexpr size_t kMaxArg = 256;  // longer arguments are skipped, not kept

// Reads RESP values and calls done(type, first line) once per top-level
// value; bulk payloads are skipped by their length.
class RespReader {
 public:
  template <class F>
  void Feed(std::string_view d, F&& done) {
    while (!d.empty()) {
      if (skip_ > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(skip_, d.size()));
        skip_ -= n;
        d.remove_prefix(n);
        if (skip_ == 0) Element(done);
        continue;
      }
      size_t used = lines_.Feed(d, [&](std::string_view line) { return Line(line, done); });
      d.remove_prefix(used);
    }
  }
  void Reset() {
    lines_.Reset();
    stack_.clear();
    skip_ = 0;
  }

 private:
  template <class F>
  bool Line(std::string_view line, F& done) {
    if (line.empty()) return true;
    if (stack_.empty()) {
      top_type_ = line[0];
      top_head_.assign(line.substr(0, 64));
    }
    char t = line[0];
    int64_t n = 0;
    bool number = Number(line.substr(1), &n);
    if ((t == '*' || t == '~' || t == '>' || t == '%' || t == '|') && number && n > 0) {
      if (stack_.size() >= 16) {  // nested beyond reason: lost track
        Reset();
        return true;
      }
      stack_.push_back(t == '%' || t == '|' ? 2 * n : n);
      return true;
    }
    if ((t == '$' || t == '=' || t == '!') && number && n >= 0) {
      skip_ = static_cast<uint64_t>(n) + 2;
      return false;  // raw bytes follow: Feed skips them
    }
    Element(done);
    return true;
  }

  template <class F>
  void Element(F& done) {
    while (!stack_.empty()) {
      if (--stack_.back() > 0) return;
      stack_.pop_back();
    }
    done(top_type_, std::string_view(top_head_));
  }

  static bool Number(std::string_view s, int64_t* v) {
    bool neg = !s.empty() && s[0] == '-';
    if (neg) s.remove_prefix(1);
    if (s.empty() || s.size() > 18) return false;
    int64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    *v = neg ? -n : n;
    return true;
  }

  LineReader lines_{kMaxLine};
  std::vector<int64_t> stack_;
  uint64_t skip_ = 0;
  char top_type_ = 0;
  std::string top_head_;
};

class RedisDetector final : public LoginDetector {
 public:
  ~RedisDetector() override { ForgetArgs(); }

  void ClientData(std::string_view data, LoginEvents& ev) override {
    while (!data.empty()) {
      if (bulk_left_ > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(bulk_left_, data.size()));
        if (keep_bulk_) bulk_.append(data.substr(0, n));
        bulk_left_ -= n;
        data.remove_prefix(n);
        if (bulk_left_ == 0) BulkDone(ev);
        continue;
      }
      size_t used = lines_.Feed(data, [&](std::string_view line) { return ClientLine(line, ev); });
      data.remove_prefix(used);
    }
  }
  void ServerData(std::string_view data, LoginEvents& ev) override {
    replies_.Feed(data, [&](char type, std::string_view head) { Reply(type, head, ev); });
  }
  void Gap(bool from_client) override {
    if (from_client) {
      lines_.Reset();
      ForgetArgs();
      args_left_ = 0;
      bulk_left_ = 0;
    } else {
      replies_.Reset();
      waiting_.clear();  // the replies can no longer be matched
    }
  }
  void End(LoginEvents& ev) override {
    for (const Cmd& c : waiting_)
      if (c.auth) ev.Login(c.user, false);
    waiting_.clear();
  }

 private:
  struct Cmd {
    bool auth = false;
    std::string user;
  };

  bool ClientLine(std::string_view line, LoginEvents& ev) {
    if (args_left_ > 0) {
      // Inside an array: "$len" announces the next argument's bytes.
      if (line.empty() || line[0] != '$') {
        ForgetArgs();
        args_left_ = 0;
        return true;
      }
      int64_t n = 0;
      if (!ParseCount(line.substr(1), &n) || n < 0) {
        ForgetArgs();
        args_left_ = 0;
        return true;
      }
      bulk_left_ = static_cast<uint64_t>(n) + 2;
      keep_bulk_ = args_.size() < kMaxArgs && static_cast<uint64_t>(n) <= kMaxArg;
      bulk_.clear();
      return false;  // the bytes follow raw
    }
    if (!line.empty() && line[0] == '*') {
      int64_t n = 0;
      if (ParseCount(line.substr(1), &n) && n > 0) {
        ForgetArgs();
        args_left_ = n;
      }
      return true;
    }
    // An inline command: words separated by blanks.
    ForgetArgs();
    std::string_view rest = line;
    while (!rest.empty() && args_.size() < kMaxArgs) {
      std::string_view w = FirstWord(rest, &rest);
      if (w.empty()) break;
      args_.emplace_back(w.substr(0, kMaxArg));
    }
    if (!args_.empty()) Command(ev);
    return true;
  }

  void BulkDone(LoginEvents& ev) {
    std::string_view arg(bulk_);
    if (arg.size() >= 2) arg.remove_suffix(2);  // the CR LF after the bytes
    if (keep_bulk_) args_.emplace_back(arg);
    else if (args_.size() < kMaxArgs) args_.emplace_back();  // an argument too long to matter
    Wipe(bulk_.data(), bulk_.size());
    bulk_.clear();
    if (--args_left_ == 0) Command(ev);
  }

  void Command(LoginEvents& ev) {
    Cmd c;
    const std::string& name = args_[0];
    if (IEquals(name, "AUTH") && args_.size() == 2) {
      c.auth = true;
      c.user = "default";
    } else if (IEquals(name, "AUTH") && args_.size() >= 3) {
      c.auth = true;
      c.user = CleanUser(args_[1]);
    } else if (IEquals(name, "HELLO")) {
      for (size_t i = 1; i + 2 < args_.size(); ++i)
        if (IEquals(args_[i], "AUTH")) {
          c.auth = true;
          c.user = CleanUser(args_[i + 1]);
          break;
        }
    }
    ForgetArgs();
    if (waiting_.size() >= 64) {  // far more commands than replies: the replies were lost
      if (waiting_.front().auth) ev.Login(waiting_.front().user, false);
      waiting_.pop_front();
    }
    waiting_.push_back(std::move(c));
  }

  void Reply(char type, std::string_view head, LoginEvents& ev) {
    if (waiting_.empty()) return;
    Cmd c = std::move(waiting_.front());
    waiting_.pop_front();
    if (!c.auth) return;
    ev.Login(c.user, type == '-' || type == '!');
    (void)head;
  }

  void ForgetArgs() {
    for (std::string& a : args_) Wipe(a.data(), a.size());
    args_.clear();
  }

  static bool ParseCount(std::string_view s, int64_t* v) {
    if (s.empty() || s.size() > 10) return false;
    bool neg = s[0] == '-';
    if (neg) s.remove_prefix(1);
    int64_t n = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return false;
      n = n * 10 + (ch - '0');
    }
    *v = neg ? -n : n;
    return !s.empty();
  }

  LineReader lines_{kMaxLine};
  RespReader replies_;
  std::vector<std::string> args_;  // the command being read; wiped when done
  int64_t args_left_ = 0;
  uint64_t bulk_left_ = 0;
  bool keep_bulk_ = false;
  std::string bulk_;
  std::deque<Cmd> waiting_;
};

}  // namespace

std::unique_ptr<LoginDetector> MakeRedisDetector() { return std::make_unique<RedisDetector>(); }

}  // namespace nv::pw
