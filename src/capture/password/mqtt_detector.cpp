// SPDX-License-Identifier: GPL-3.0-or-later
// MQTT (port 1883): the client's CONNECT carries the user name and the
// password when its flags say so (3.1, 3.1.1 and 5.0); the server's CONNACK
// is the verdict: return/reason code 0 accepts, anything else refuses (4 and
// 0x86 bad user name or password, 5 and 0x87 not authorised). A CONNECT
// without a password is no password transaction. After the CONNACK nothing
// more is read: the rest of the session is messages.
#include <cstring>
#include <string>

#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

constexpr size_t kMaxConnect = 4096;  // larger CONNECTs (huge wills) are skipped

// One MQTT control packet at a time: fixed header, remaining length, body.
class PacketReader {
 public:
  ~PacketReader() { Forget(); }

  // Calls done(type byte, body) for each whole packet of a size worth
  // keeping; others are skipped.
  template <class F>
  void Feed(std::string_view d, F&& done) {
    while (!d.empty()) {
      if (!have_header_) {
        head_.push_back(d[0]);
        d.remove_prefix(1);
        if (head_.size() >= 2) {
          unsigned char b = static_cast<unsigned char>(head_.back());
          if (!(b & 0x80)) {
            size_t len = 0;
            for (size_t i = head_.size() - 1; i >= 1; --i)
              len = (len << 7) | (static_cast<unsigned char>(head_[i]) & 0x7F);
            left_ = len;
            keep_ = len <= kMaxConnect;
            have_header_ = true;
          } else if (head_.size() >= 5) {
            broken_ = true;  // a length of more than four bytes: not MQTT
            return;
          }
        }
        if (have_header_ && left_ == 0) Done(done);
        continue;
      }
      size_t n = std::min(left_, d.size());
      if (keep_) body_.append(d.substr(0, n));
      left_ -= n;
      d.remove_prefix(n);
      if (left_ == 0) Done(done);
    }
  }
  void Reset() {
    Forget();
    head_.clear();
    have_header_ = false;
    left_ = 0;
  }
  bool broken() const { return broken_; }

 private:
  template <class F>
  void Done(F& done) {
    if (keep_) done(static_cast<unsigned char>(head_[0]), std::string_view(body_));
    Reset();
  }
  void Forget() {
    Wipe(body_.data(), body_.size());
    body_.clear();
  }

  std::string head_;
  std::string body_;
  bool have_header_ = false;
  bool keep_ = false;
  bool broken_ = false;
  size_t left_ = 0;
};

// Reads the fields of a CONNECT body in order; any overrun makes it fail.
struct Cursor {
  std::string_view s;
  size_t at = 0;
  bool ok = true;
  unsigned Byte() {
    if (at >= s.size()) return ok = false, 0;
    return static_cast<unsigned char>(s[at++]);
  }
  unsigned U16() {
    unsigned hi = Byte();
    return hi << 8 | Byte();
  }
  std::string_view Str() {
    size_t n = U16();
    if (!ok || at + n > s.size()) return ok = false, std::string_view();
    std::string_view v = s.substr(at, n);
    at += n;
    return v;
  }
  size_t VarInt() {
    size_t v = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned b = Byte();
      v |= static_cast<size_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  void Skip(size_t n) {
    if (at + n > s.size()) ok = false;
    else at += n;
  }
};

class MqttDetector final : public LoginDetector {
 public:
  void ClientData(std::string_view data, LoginEvents& ev) override {
    if (done_ || client_.broken()) return;
    client_.Feed(data, [&](unsigned type, std::string_view body) {
      if ((type >> 4) == 1) Connect(body, ev);
    });
  }
  void ServerData(std::string_view data, LoginEvents& ev) override {
    if (done_ || server_.broken()) return;
    server_.Feed(data, [&](unsigned type, std::string_view body) {
      if ((type >> 4) != 2 || body.size() < 2) return;  // CONNACK: flags, code
      pending_.Resolve(static_cast<unsigned char>(body[1]) != 0, ev);
      done_ = true;
    });
  }
  void Gap(bool from_client) override { (from_client ? client_ : server_).Reset(); }
  void End(LoginEvents& ev) override { pending_.Flush(ev); }

 private:
  void Connect(std::string_view body, LoginEvents& ev) {
    Cursor c{body};
    std::string_view name = c.Str();
    unsigned level = c.Byte();
    unsigned flags = c.Byte();
    c.U16();  // keep alive
    if (!c.ok || (name != "MQTT" && name != "MQIsdp")) return;
    const bool v5 = level == 5;
    if (v5) c.Skip(c.VarInt());  // properties
    c.Str();                     // client id
    if (flags & 0x04) {          // a will
      if (v5) c.Skip(c.VarInt());
      c.Str();
      c.Str();
    }
    std::string_view user;
    if (flags & 0x80) user = c.Str();
    if (!c.ok || !(flags & 0x40)) return;
    std::string_view password = c.Str();
    if (!c.ok || password.empty()) return;
    pending_.Begin(CleanUser(user), ev);
  }

  PacketReader client_, server_;
  PendingLogin pending_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<LoginDetector> MakeMqttDetector() { return std::make_unique<MqttDetector>(); }

}  // namespace nv::pw
