// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ClickHouse over its HTTP interface, without a client library: statements
// as the request body, inserts as gzip-compressed RowBinary with the
// statement in the URL, results read back as RowBinary. Nothing from
// outside goes into a statement unescaped: strings through QuoteString,
// names through QuoteName (checked, never escaped into meaning).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace nv::history {

struct ClickHouseLogin {
  std::string url;       // http://HOST:PORT/ (a path is kept, a query string too)
  std::string user;      // empty: the server's default user
  std::string password;
  long timeout_seconds = 60;
};

// How a request ended: never sent (nothing reached the server), answered
// with 200, answered with an error, or cut off after it was sent (it may or
// may not have been carried out).
enum class ClickHouseOutcome { kUnreachable, kOk, kError, kUncertain };

class ClickHouseHttp {
 public:
  explicit ClickHouseHttp(ClickHouseLogin login);
  ~ClickHouseHttp();
  ClickHouseHttp(const ClickHouseHttp&) = delete;
  ClickHouseHttp& operator=(const ClickHouseHttp&) = delete;

  // A statement; its answer in *body. On anything but kOk, *why says what
  // happened (the server's own message for kError).
  ClickHouseOutcome Query(const std::string& sql, std::string* body, std::string* why);
  // "INSERT INTO db.t FORMAT RowBinary" with `rows` as the data, compressed.
  ClickHouseOutcome Insert(const std::string& insert_sql, const std::string& rows, std::string* why);
  // Each request's time limit from now on (connecting included).
  void SetTimeout(long seconds) { login_.timeout_seconds = seconds; }

 private:
  ClickHouseOutcome Perform(const std::string& url_query, const std::string& data, bool gzip, std::string* body,
                            std::string* why);
  ClickHouseLogin login_;
  void* curl_ = nullptr;
};

// 'text' as a ClickHouse string literal: quote and backslash escaped, other
// control bytes as \xHH.
std::string QuoteString(std::string_view text);
// `name` back-quoted when it is a plain identifier ([A-Za-z_][A-Za-z0-9_]*,
// at most 64 bytes); empty when it is not, so the caller refuses it.
std::string QuoteName(std::string_view name);
// gzip of `data` (RFC 1952).
std::string Gzip(std::string_view data);

// RowBinary: little-endian integers, strings with a LEB128 length,
// fixed strings as their bytes.
class RowBinaryWriter {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  void Fixed(const uint8_t* p, size_t n) { out_.append(reinterpret_cast<const char*>(p), n); }
  void String(std::string_view s);
  std::string& Data() { return out_; }

 private:
  void Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  std::string out_;
};

// Reads RowBinary; every read past the end fails and stays failed.
class RowBinaryReader {
 public:
  explicit RowBinaryReader(std::string_view data) : data_(data) {}
  bool AtEnd() const { return pos_ >= data_.size(); }
  bool Ok() const { return ok_; }
  uint8_t U8() { return static_cast<uint8_t>(Le(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  uint64_t U64() { return Le(8); }
  void Fixed(uint8_t* p, size_t n);
  std::string String();

 private:
  uint64_t Le(int n);
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace nv::history
