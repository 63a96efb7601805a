// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/clickhouse_http.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace nv::history {
namespace {

size_t Collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string FirstLine(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  return line.size() > 500 ? line.substr(0, 500) + "..." : line;
}

}  // namespace

ClickHouseHttp::ClickHouseHttp(ClickHouseLogin login) : login_(std::move(login)) {
  GlobalInit();
  curl_ = curl_easy_init();
}

ClickHouseHttp::~ClickHouseHttp() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

ClickHouseOutcome ClickHouseHttp::Query(const std::string& sql, std::string* body, std::string* why) {
  return Perform("", sql, false, body, why);
}

ClickHouseOutcome ClickHouseHttp::Insert(const std::string& insert_sql, const std::string& rows, std::string* why) {
  std::string body;
  return Perform(insert_sql, rows, true, &body, why);
}

ClickHouseOutcome ClickHouseHttp::Perform(const std::string& url_query, const std::string& data, bool gzip,
                                          std::string* body, std::string* why) {
  CURL* c = static_cast<CURL*>(curl_);
  if (!c) {
    *why = "libcurl could not be initialised";
    return ClickHouseOutcome::kUnreachable;
  }
  curl_easy_reset(c);
  std::string url = login_.url;
  std::string params = gzip ? "enable_http_compression=1" : "";
  if (!url_query.empty()) {
    char* q = curl_easy_escape(c, url_query.data(), static_cast<int>(url_query.size()));
    params += std::string(params.empty() ? "" : "&") + "query=" + q;
    curl_free(q);
  }
  if (!params.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + params;
  const std::string payload = gzip ? Gzip(data) : data;
  body->clear();
  curl_slist* headers = nullptr;
  if (gzip) headers = curl_slist_append(headers, "Content-Encoding: gzip");
  headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::min(10L, login_.timeout_seconds));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, login_.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (gzip) {
    // libcurl sends a request again by itself when a kept-alive connection
    // closes before the answer; an insert must never go twice unseen, so
    // each goes on a connection of its own.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  if (!login_.user.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, login_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, login_.password.c_str());
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    *why = curl_easy_strerror(rc);
    // Refused or unresolvable: the request never left; anything later may have been carried out.
    const bool never_sent = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                            rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_UNSUPPORTED_PROTOCOL ||
                            rc == CURLE_URL_MALFORMAT;
    return never_sent ? ClickHouseOutcome::kUnreachable : ClickHouseOutcome::kUncertain;
  }
  if (status != 200) {
    *why = "HTTP " + std::to_string(status) + ": " + FirstLine(*body);
    return ClickHouseOutcome::kError;
  }
  return ClickHouseOutcome::kOk;
}

std::string QuoteString(std::string_view text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string QuoteName(std::string_view name) {
  if (name.empty() || name.size() > 64) return "";
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return "";
  }
  return "`" + std::string(name) + "`";
}

std::string Gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void RowBinaryWriter::String(std::string_view s) {
  uint64_t n = s.size();
  do {
    uint8_t b = n & 0x7F;
    n >>= 7;
    if (n) b |= 0x80;
    U8(b);
  } while (n);
  out_.append(s);
}

uint64_t RowBinaryReader::Le(int n) {
  if (!ok_ || pos_ + n > data_.size()) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
  pos_ += n;
  return v;
}

void RowBinaryReader::Fixed(uint8_t* p, size_t n) {
  if (!ok_ || pos_ + n > data_.size()) {
    ok_ = false;
    std::memset(p, 0, n);
    return;
  }
  std::memcpy(p, data_.data() + pos_, n);
  pos_ += n;
}

std::string RowBinaryReader::String() {
  uint64_t n = 0;
  for (int shift = 0; ok_; shift += 7) {
    const uint8_t b = U8();
    if (shift > 56) ok_ = false;
    n |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  if (!ok_ || n > data_.size() - pos_) {
    ok_ = false;
    return {};
  }
  std::string s(data_.substr(pos_, n));
  pos_ += n;
  return s;
}

}  // namespace nv::history
