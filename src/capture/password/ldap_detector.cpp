// SPDX-License-Identifier: GPL-3.0-or-later
// LDAP (port 389): a simple BindRequest carries the DN and the password in
// clear; the BindResponse with the same message id is the verdict (result
// code 0 accepts, 49 invalidCredentials and every other code refuses). An
// empty password is an anonymous bind, no password transaction. Messages
// are matched by id, so a client may send several before the answers come.
// A StartTLS answered with success ends what can be read.
#include <deque>
#include <string>

#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

constexpr size_t kMaxMessage = 8192;  // a bind is small; larger messages are skipped
constexpr std::string_view kStartTls = "1.3.6.1.4.1.1466.20037";

// One BER element: tag, length, value.
struct Ber {
  unsigned tag = 0;
  std::string_view value;
};

// Reads the element at s[*at]; false when it does not fit.
bool ReadBer(std::string_view s, size_t* at, Ber* out) {
  size_t i = *at;
  if (i + 2 > s.size()) return false;
  out->tag = static_cast<unsigned char>(s[i++]);
  size_t len = static_cast<unsigned char>(s[i++]);
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4 || i + n > s.size()) return false;
    len = 0;
    for (size_t k = 0; k < n; ++k) len = len << 8 | static_cast<unsigned char>(s[i++]);
  }
  if (len > s.size() - i) return false;
  out->value = s.substr(i, len);
  *at = i + len;
  return true;
}

int64_t BerInt(std::string_view v) {
  if (v.empty() || v.size() > 8) return -1;
  int64_t n = 0;
  for (char c : v) n = n << 8 | static_cast<unsigned char>(c);
  return n;
}

// Whole LDAPMessages out of one direction's bytes.
class MessageReader {
 public:
  ~MessageReader() { Forget(); }
  template <class F>
  void Feed(std::string_view d, F&& done) {
    while (!d.empty() && !broken_) {
      if (need_ == 0) {
        // Header: 0x30, then a short or long length.
        head_.push_back(d[0]);
        d.remove_prefix(1);
        if (static_cast<unsigned char>(head_[0]) != 0x30) {
          broken_ = true;
          return;
        }
        if (head_.size() < 2) continue;
        unsigned char l = static_cast<unsigned char>(head_[1]);
        size_t n = l & 0x80 ? (l & 0x7F) : 0;
        if (n > 4 || (l & 0x80 && n == 0)) {
          broken_ = true;
          return;
        }
        if (head_.size() < 2 + n) continue;
        size_t len = l & 0x80 ? 0 : l;
        for (size_t k = 0; k < n; ++k) len = len << 8 | static_cast<unsigned char>(head_[2 + k]);
        need_ = len + 1;  // +1: the header is read; 0 stays "no header yet"
        keep_ = len <= kMaxMessage;
        if (len == 0) Done(done);
        continue;
      }
      size_t take = std::min(need_ - 1, d.size());
      if (keep_) body_.append(d.substr(0, take));
      need_ -= take;
      d.remove_prefix(take);
      if (need_ == 1) Done(done);
    }
  }
  void Reset() {
    Forget();
    head_.clear();
    need_ = 0;
    broken_ = false;
  }

 private:
  template <class F>
  void Done(F& done) {
    if (keep_) done(std::string_view(body_));
    Forget();
    head_.clear();
    need_ = 0;
  }
  void Forget() {
    Wipe(body_.data(), body_.size());
    body_.clear();
  }

  std::string head_, body_;
  size_t need_ = 0;
  bool keep_ = false, broken_ = false;
};

class LdapDetector final : public LoginDetector {
 public:
  void ClientData(std::string_view data, LoginEvents& ev) override {
    if (done_) return;
    client_.Feed(data, [&](std::string_view m) { Request(m, ev); });
  }
  void ServerData(std::string_view data, LoginEvents& ev) override {
    if (done_) return;
    server_.Feed(data, [&](std::string_view m) { Response(m, ev); });
  }
  void Gap(bool from_client) override { (from_client ? client_ : server_).Reset(); }
  void End(LoginEvents& ev) override {
    for (const Bind& b : binds_) ev.Login(b.user, false);
    binds_.clear();
  }

 private:
  struct Bind {
    int64_t id;
    std::string user;
  };

  void Request(std::string_view m, LoginEvents& ev) {
    size_t at = 0;
    Ber id, op;
    if (!ReadBer(m, &at, &id) || id.tag != 0x02 || !ReadBer(m, &at, &op)) return;
    if (op.tag == 0x77) {  // ExtendedRequest: StartTLS?
      size_t i = 0;
      Ber name;
      if (ReadBer(op.value, &i, &name) && name.tag == 0x80 && name.value == kStartTls) tls_id_ = BerInt(id.value);
      return;
    }
    if (op.tag != 0x60) return;  // BindRequest
    size_t i = 0;
    Ber version, dn, auth;
    if (!ReadBer(op.value, &i, &version) || !ReadBer(op.value, &i, &dn) || dn.tag != 0x04) return;
    if (!ReadBer(op.value, &i, &auth) || auth.tag != 0x80 || auth.value.empty()) return;  // simple, not anonymous
    if (binds_.size() >= 16) {
      ev.Login(binds_.front().user, false);
      binds_.pop_front();
    }
    binds_.push_back({BerInt(id.value), CleanUser(dn.value)});
  }

  void Response(std::string_view m, LoginEvents& ev) {
    size_t at = 0;
    Ber id, op;
    if (!ReadBer(m, &at, &id) || id.tag != 0x02 || !ReadBer(m, &at, &op)) return;
    size_t i = 0;
    Ber code;
    if (!ReadBer(op.value, &i, &code) || code.tag != 0x0A) return;
    const int64_t msg = BerInt(id.value), result = BerInt(code.value);
    if (op.tag == 0x78 && msg == tls_id_ && result == 0) {
      End(ev);
      done_ = true;
      return;
    }
    if (op.tag != 0x61 || result == 14) return;  // 14: SASL bind in progress
    for (auto it = binds_.begin(); it != binds_.end(); ++it)
      if (it->id == msg) {
        ev.Login(it->user, result != 0);
        binds_.erase(it);
        return;
      }
  }

  MessageReader client_, server_;
  std::deque<Bind> binds_;
  int64_t tls_id_ = -1;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<LoginDetector> MakeLdapDetector() { return std::make_unique<LdapDetector>(); }

}  // namespace nv::pw
