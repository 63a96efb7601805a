// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/password/snmp_watch.h"

#include <cstring>
#include <string>
#include <string_view>

namespace nv::pw {
namespace {

struct Ber {
  unsigned tag = 0;
  const uint8_t* value = nullptr;
  size_t len = 0;
};

bool Read(const uint8_t* p, size_t n, size_t* at, Ber* out) {
  size_t i = *at;
  if (i + 2 > n) return false;
  out->tag = p[i++];
  size_t len = p[i++];
  if (len & 0x80) {
    size_t k = len & 0x7F;
    if (k == 0 || k > 3 || i + k > n) return false;
    len = 0;
    while (k--) len = len << 8 | p[i++];
  }
  if (len > n - i) return false;
  out->value = p + i;
  out->len = len;
  *at = i + len;
  return true;
}

bool Int(const Ber& b, int64_t* v) {
  if (b.tag != 0x02 || b.len == 0 || b.len > 4) return false;
  int64_t x = (b.value[0] & 0x80) ? -1 : 0;
  for (size_t i = 0; i < b.len; ++i) x = x << 8 | b.value[i];
  *v = x;
  return true;
}

uint64_t Hash(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// The OID of authenticationFailure (1.3.6.1.6.3.1.1.5.5) as BER bytes.
constexpr uint8_t kAuthFailureOid[] = {0x2b, 0x06, 0x01, 0x06, 0x03, 0x01, 0x01, 0x05, 0x05};


}  // namespace

void SnmpWatch::Settle(const Pending& p, bool refused, int64_t now) {
  // One report per manager, agent, community and outcome a minute.
  SessionKey pair = p.key;
  pair.client_port = 0;  // a walk may use a new port per run
  uint64_t fold = p.community_hash * 0x100000001b3ull ^ SessionKeyHash()(pair) ^ (refused ? 1 : 0);
  auto it = reported_.find(fold);
  if (it != reported_.end() && now >= it->second && now - it->second < kFoldUsec) return;
  if (reported_.size() >= 4096) reported_.clear();
  reported_[fold] = now;
  std::string user = "community: " + std::to_string(p.community_len) + " characters";
  LoginReport r;
  r.key = p.key;
  r.protocol = Protocol::kSnmp;
  r.user = user;
  r.failed = refused;
  r.ts_usec = now;
  report_(r);
}

void SnmpWatch::Expire(int64_t now) {
  while (!pending_.empty() && now - pending_.front().sent > kTimeoutUsec) {
    Pending p = pending_.front();
    pending_.pop_front();
    Settle(p, true, p.sent + kTimeoutUsec);
  }
}

void SnmpWatch::EndAll() {
  while (!pending_.empty()) {
    Pending p = pending_.front();
    pending_.pop_front();
    Settle(p, true, now_);
  }
}

void SnmpWatch::OnFrame(const FrameView& f) {
  if (!(f.has_ipv4 || f.has_ipv6) || !f.is_udp || f.ip_fragment || !f.payload) return;
  if (f.ts_usec >= now_) now_ = f.ts_usec;
  Expire(now_);
  const uint8_t* p = f.payload;
  const size_t n = f.payload_len;
  size_t at = 0;
  Ber msg, version, community, pdu;
  if (!Read(p, n, &at, &msg) || msg.tag != 0x30) return;
  size_t in = 0;
  int64_t ver = -1;
  if (!Read(msg.value, msg.len, &in, &version) || !Int(version, &ver) || (ver != 0 && ver != 1)) return;
  if (!Read(msg.value, msg.len, &in, &community) || community.tag != 0x04) return;
  if (!Read(msg.value, msg.len, &in, &pdu)) return;
  const unsigned type = pdu.tag;

  if (type == 0xA4 || type == 0xA7) {
    // A trap. authenticationFailure (v1 generic trap 4, or the v2 OID) from
    // an agent: its unanswered requests were refused.
    bool auth_failure = false;
    if (type == 0xA4) {
      size_t i = 0;
      Ber enterprise, agent, generic;
      int64_t g = -1;
      auth_failure = Read(pdu.value, pdu.len, &i, &enterprise) && Read(pdu.value, pdu.len, &i, &agent) &&
                     Read(pdu.value, pdu.len, &i, &generic) && Int(generic, &g) && g == 4;
    } else {
      std::string_view v(reinterpret_cast<const char*>(pdu.value), pdu.len);
      auth_failure = v.find(std::string_view(reinterpret_cast<const char*>(kAuthFailureOid),
                                             sizeof kAuthFailureOid)) != std::string_view::npos;
    }
    if (!auth_failure) return;
    SessionKey from = KeyOf(f, false);  // the agent is the trap's source
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (std::memcmp(it->key.server_ip, from.server_ip, 16) == 0 && it->key.family == from.family) {
        Pending done = *it;
        it = pending_.erase(it);
        Settle(done, true, now_);
      } else {
        ++it;
      }
    }
    return;
  }

  if (type != 0xA0 && type != 0xA1 && type != 0xA2 && type != 0xA3 && type != 0xA5 && type != 0xA6) return;
  size_t i = 0;
  Ber rid;
  int64_t id = 0;
  if (!Read(pdu.value, pdu.len, &i, &rid) || !Int(rid, &id)) return;

  if (type == 0xA2) {  // a response: settles the request it answers
    SessionKey k = KeyOf(f, false);
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it->request_id == id && it->key == k) {
        Pending done = *it;
        pending_.erase(it);
        Settle(done, false, now_);
        return;
      }
    return;
  }
  if (type == 0xA6 && f.dst_port != 162) return;  // an inform goes to a manager, not an agent
  SessionKey k = KeyOf(f, true);
  for (const Pending& q : pending_)
    if (q.request_id == id && q.key == k) return;  // a retry of a request still waiting
  if (pending_.size() >= kMaxPending) {
    Pending old = pending_.front();
    pending_.pop_front();
    Settle(old, false, now_);  // no verdict known: still a community in clear
  }
  pending_.push_back({k, static_cast<int32_t>(id), Hash(community.value, community.len), community.len, now_});
}

}  // namespace nv::pw
