// SPDX-License-Identifier: GPL-3.0-or-later
// PostgreSQL (port 5432): the client's startup packet names the user; when
// the server asks for a clear-text password (AuthenticationCleartextPassword,
// 'R' with code 3) the client's PasswordMessage ('p') carries it, and the
// server's next word is the verdict: AuthenticationOk ('R' code 0) accepts,
// an ErrorResponse ('E', SQLSTATE 28P01 or any other) refuses. MD5 and SCRAM
// send no password and raise nothing. An SSL or GSS request answered 'S' or
// 'G' makes the rest encrypted.
#include <string>

#include "capture/password/login_detector.h"
#include "capture/password/wire_text.h"

namespace nv::pw {
namespace {

constexpr size_t kMaxKept = 8192;  // bodies of interest are small; others are skipped

uint32_t Be32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Messages of one direction: a type byte and a length, or (the client's
// first) a length alone.
class MessageReader {
 public:
  ~MessageReader() { Forget(); }
  void ExpectUntyped() { untyped_ = true; }
  void ExpectSingleByte() { single_ = true; }

  // done(type, body); type 0 for an untyped message.
  template <class F>
  void Feed(std::string_view d, F&& done) {
    while (!d.empty()) {
      if (single_) {
        single_ = false;
        done(static_cast<unsigned char>(d[0]) | 0x100, std::string_view());
        d.remove_prefix(1);
        continue;
      }
      const size_t head_size = untyped_ ? 4 : 5;
      if (!have_header_) {
        size_t n = std::min(head_size - head_.size(), d.size());
        head_.append(d.substr(0, n));
        d.remove_prefix(n);
        if (head_.size() < head_size) return;
        uint32_t len = Be32(head_, head_size - 4);
        if (len < 4) {
          broken_ = true;
          return;
        }
        left_ = len - 4;
        keep_ = left_ <= kMaxKept;
        have_header_ = true;
        if (left_ == 0) Done(done);
        continue;
      }
      size_t n = std::min<size_t>(left_, d.size());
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
    unsigned type = untyped_ ? 0 : static_cast<unsigned char>(head_[0]);
    untyped_ = false;
    if (keep_) done(type, std::string_view(body_));
    Reset();
  }
  void Forget() {
    Wipe(body_.data(), body_.size());
    body_.clear();
  }

  std::string head_, body_;
  bool have_header_ = false, keep_ = false, untyped_ = false, single_ = false, broken_ = false;
  size_t left_ = 0;
};

class PostgresDetector final : public LoginDetector {
 public:
  PostgresDetector() { client_.ExpectUntyped(); }

  void ClientData(std::string_view data, LoginEvents& ev) override {
    if (done_ || client_.broken()) return;
    client_.Feed(data, [&](unsigned type, std::string_view body) { ClientMessage(type, body, ev); });
  }
  void ServerData(std::string_view data, LoginEvents& ev) override {
    if (done_ || server_.broken()) return;
    server_.Feed(data, [&](unsigned type, std::string_view body) { ServerMessage(type, body, ev); });
  }
  void Gap(bool from_client) override {
    (from_client ? client_ : server_).Reset();
    if (!from_client) asked_clear_ = false;
  }
  void End(LoginEvents& ev) override { pending_.Flush(ev); }

 private:
  void ClientMessage(unsigned type, std::string_view body, LoginEvents& ev) {
    if (type == 0) {
      if (body.size() < 4) return;
      uint32_t code = Be32(body, 0);
      if (code == 80877103 || code == 80877104) {  // SSLRequest, GSSENCRequest
        server_.ExpectSingleByte();
        client_.ExpectUntyped();  // the startup packet follows when refused
        return;
      }
      // key NUL value NUL ... NUL
      std::string_view rest = body.substr(4);
      while (!rest.empty()) {
        size_t k = rest.find('\0');
        if (k == 0 || k == std::string_view::npos) break;
        std::string_view key = rest.substr(0, k);
        rest.remove_prefix(k + 1);
        size_t v = rest.find('\0');
        if (v == std::string_view::npos) break;
        if (key == "user") user_ = CleanUser(rest.substr(0, v));
        rest.remove_prefix(v + 1);
      }
      return;
    }
    if (type == 'p' && asked_clear_) {
      asked_clear_ = false;
      pending_.Begin(user_, ev);
    }
  }

  void ServerMessage(unsigned type, std::string_view body, LoginEvents& ev) {
    if (type & 0x100) {  // the one-byte answer to an SSL/GSS request
      unsigned c = type & 0xFF;
      if (c == 'S' || c == 'G') done_ = true;
      return;
    }
    if (type == 'R' && body.size() >= 4) {
      uint32_t code = Be32(body, 0);
      if (code == 3) asked_clear_ = true;
      if (code == 0) {
        pending_.Resolve(false, ev);
        done_ = true;  // logged in: queries from here on
      }
    } else if (type == 'E') {
      pending_.Resolve(true, ev);
    }
  }

  MessageReader client_, server_;
  std::string user_;
  PendingLogin pending_;
  bool asked_clear_ = false;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<LoginDetector> MakePostgresDetector() { return std::make_unique<PostgresDetector>(); }

}  // namespace nv::pw
