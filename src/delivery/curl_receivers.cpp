// SPDX-License-Identifier: GPL-3.0-or-later
// The receivers libcurl speaks to: a webhook (HTTP POST of one JSON document
// an alarm) and mail (SMTP, TLS required, AUTH with a password from a file).
#include <curl/curl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "base/strings.h"
#include "delivery/receiver.h"

namespace nv {

namespace {

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int AbortCheck(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

struct Upload {
  const std::string* data;
  size_t at = 0;
};
size_t ReadUpload(char* buf, size_t size, size_t n, void* arg) {
  auto* u = static_cast<Upload*>(arg);
  const size_t len = std::min(size * n, u->data->size() - u->at);
  std::memcpy(buf, u->data->data() + u->at, len);
  u->at += len;
  return len;
}

// What every transfer shares: bounded in time, no signals (threads), stops
// when the program does, certificates always checked.
void CommonOptions(CURL* h, const std::atomic<bool>& abort, const std::string& ca_file, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortCheck);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abort));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  errbuf[0] = '\0';
}

std::string CurlReason(CURLcode r, const char* errbuf) {
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(r));
}

class WebhookReceiver : public AlarmReceiver {
 public:
  explicit WebhookReceiver(const DeliveryConfig& c) : url_(c.webhook), ca_file_(c.ca_file) {
    CurlGlobalInit();
    headers_ = curl_slist_append(headers_, "Content-Type: application/json; charset=utf-8");
    headers_ = curl_slist_append(headers_, "Expect:");  // one round trip for a small body
  }
  ~WebhookReceiver() override {
    if (h_) curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  std::string Kind() const override { return "webhook"; }
  std::string Name() const override { return "webhook " + url_; }

  SendOutcome Send(const AlarmRecord& alarm, const AlarmContext& c, const std::atomic<bool>& abort) override {
    // One handle for all alarms: its connection stays open between them.
    if (!h_) h_ = curl_easy_init();
    if (!h_) return {SendOutcome::Kind::kRetry, "curl_easy_init"};
    const std::string body = AlarmJson(alarm, c);
    char errbuf[CURL_ERROR_SIZE];
    CommonOptions(h_, abort, ca_file_, errbuf);
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_USERAGENT, c.identifier.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode r = curl_easy_perform(h_);
    if (r != CURLE_OK) return {SendOutcome::Kind::kRetry, CurlReason(r, errbuf)};
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return {};
    const std::string why = Format(Str(63122).c_str(), status);
    // A server error or a request to slow down passes; any other refusal
    // would refuse the same document again.
    if (status >= 500 || status == 408 || status == 429) return {SendOutcome::Kind::kRetry, why};
    return {SendOutcome::Kind::kRejected, why};
  }

 private:
  std::string url_, ca_file_;
  curl_slist* headers_ = nullptr;
  CURL* h_ = nullptr;
};

class MailReceiver : public AlarmReceiver {
 public:
  MailReceiver(const DeliveryConfig& c, std::string password, bool require_tls)
      : c_(c), password_(std::move(password)), require_tls_(require_tls) {
    CurlGlobalInit();
    if (c_.host_name.empty()) {
      char host[256] = {};
      if (gethostname(host, sizeof host - 1) == 0) c_.host_name = host;
    }
    if (c_.mail_from.empty()) {
      c_.mail_from = c_.identifier + "@" + (c_.host_name.empty() ? "localhost" : c_.host_name);
    }
  }
  std::string Kind() const override { return "mail"; }
  std::string Name() const override {
    std::string to;
    for (const auto& a : c_.mail_to) to += (to.empty() ? "" : ", ") + a;
    return "mail " + c_.mail_server + " to " + to;
  }

  SendOutcome Send(const AlarmRecord& alarm, const AlarmContext& c, const std::atomic<bool>& abort) override {
    CURL* h = curl_easy_init();
    if (!h) return {SendOutcome::Kind::kRetry, "curl_easy_init"};
    const std::string message = AlarmMail(alarm, c, c_.mail_from, c_.mail_to, time(nullptr));
    Upload upload{&message};
    curl_slist* rcpt = nullptr;
    for (const auto& a : c_.mail_to) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    char errbuf[CURL_ERROR_SIZE];
    CommonOptions(h, abort, c_.ca_file, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, c_.mail_server.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(require_tls_ ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    if (!c_.mail_user.empty()) {
      curl_easy_setopt(h, CURLOPT_USERNAME, c_.mail_user.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
    }
    const std::string from = "<" + c_.mail_from + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE, static_cast<long>(message.size()));
    const CURLcode r = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(h);
    if (r == CURLE_OK) return {};
    std::string why = CurlReason(r, errbuf);
    // A permanent refusal of this message (5xx to MAIL, RCPT or DATA) would
    // come again; a refused login waits for a corrected password file.
    if (code >= 500 && code < 600 && r != CURLE_LOGIN_DENIED) return {SendOutcome::Kind::kRejected, why};
    return {SendOutcome::Kind::kRetry, why};
  }

 private:
  DeliveryConfig c_;
  std::string password_;
  bool require_tls_;
};

}  // namespace

std::unique_ptr<AlarmReceiver> MakeWebhookReceiver(const DeliveryConfig& config) {
  if (config.webhook.empty()) return nullptr;
  return std::make_unique<WebhookReceiver>(config);
}

std::unique_ptr<AlarmReceiver> MakeMailReceiver(const DeliveryConfig& config, std::string* problem) {
  if (config.mail_to.empty()) return nullptr;
  const bool smtps = config.mail_server.rfind("smtps://", 0) == 0;
  bool require_tls = !smtps;
  if (!smtps && config.mail_plain_on_loopback) {
    if (!UrlHostIsLoopback(config.mail_server)) {
      *problem = Format(Str(63110).c_str(), config.mail_server.c_str());
      return nullptr;
    }
    require_tls = false;
  }
  std::string password;
  if (!config.mail_password_file.empty()) {
    auto p = ReadPasswordFile(config.mail_password_file, problem);
    if (!p) return nullptr;
    password = std::move(*p);
  }
  return std::make_unique<MailReceiver>(config, std::move(password), require_tls);
}

}  // namespace nv
