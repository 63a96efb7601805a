// SPDX-License-Identifier: GPL-3.0-or-later
// The application table with nDPI behind it on arbitrary frames. The input
// is a run of frames, each a selector byte, a length byte and that many
// payload bytes: the selector picks one of a few conversations (TCP or UDP,
// well-known ports or not, IPv4 or IPv6, either direction), or hands the
// bytes over as a whole IP packet after an Ethernet header, and how far the
// clock moves (so idle flows end). One table lives across inputs, bounded
// to a few flows so eviction runs too. After each input: the table holds at
// most its bound of flows, every frame is counted once across the rows,
// each server name is a name for an address of its family, every risk is
// one kind of those asked for, and every host's applications name at most
// three.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "applications/app_flows.h"
#include "base/host_name_source.h"
#include "capture/frame_parser.h"

namespace {

constexpr size_t kMaxFlows = 16;

struct Conversation {
  uint8_t proto;
  uint16_t client_port, server_port;
};
const Conversation kConversations[] = {
    {6, 51000, 443}, {6, 51001, 80},  {17, 51002, 53},   {6, 51003, 22},
    {6, 51004, 6881}, {17, 51005, 443}, {6, 51006, 8443}, {17, 51007, 3478},
};

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }

// An Ethernet frame around `payload`: the conversation's headers, or (raw)
// the payload itself as the IP packet.
std::vector<uint8_t> Frame(uint8_t selector, const uint8_t* payload, size_t len) {
  const bool raw = (selector & 0x0F) == 0x0F;
  const bool v6 = selector & 0x40;
  const bool reply = selector & 0x20;
  std::vector<uint8_t> f(14, 0);
  f[0] = 0x02, f[6] = 0x02, f[11] = 1;
  Put16(&f[12], v6 ? 0x86DD : 0x0800);
  if (raw) {
    f.insert(f.end(), payload, payload + len);
    return f;
  }
  const Conversation& c = kConversations[selector & 0x07];
  const size_t l4 = c.proto == 6 ? 20 : 8;
  uint8_t a[16] = {}, b[16] = {};
  if (v6) {
    a[0] = b[0] = 0x20, a[1] = b[1] = 0x01, a[15] = 1, b[15] = 2;
  } else {
    a[0] = 192, a[1] = 168, a[2] = 10, a[3] = 21, b[0] = 198, b[1] = 51, b[2] = 100, b[3] = 20;
  }
  const uint8_t* src = reply ? b : a;
  const uint8_t* dst = reply ? a : b;
  if (v6) {
    uint8_t h[40] = {0x60};
    Put16(h + 4, uint16_t(l4 + len));
    h[6] = c.proto, h[7] = 64;
    std::memcpy(h + 8, src, 16), std::memcpy(h + 24, dst, 16);
    f.insert(f.end(), h, h + 40);
  } else {
    uint8_t h[20] = {0x45};
    Put16(h + 2, uint16_t(20 + l4 + len));
    h[8] = 64, h[9] = c.proto;
    std::memcpy(h + 12, src, 4), std::memcpy(h + 16, dst, 4);
    f.insert(f.end(), h, h + 20);
  }
  uint8_t t[20] = {};
  Put16(t, reply ? c.server_port : c.client_port);
  Put16(t + 2, reply ? c.client_port : c.server_port);
  if (c.proto == 6) {
    t[12] = 0x50;
    t[13] = len ? 0x18 : (reply ? 0x12 : 0x02);  // PSH+ACK with data, else SYN or SYN+ACK
  } else {
    Put16(t + 4, uint16_t(8 + len));
  }
  f.insert(f.end(), t, t + l4);
  f.insert(f.end(), payload, payload + len);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nv::apps::AppFlowTable* table = [] {
    auto* t = new nv::apps::AppFlowTable(kMaxFlows, 2000000);
    if (!t->ok()) std::abort();
    t->SetRiskKinds(nv::apps::kAllRiskKinds);
    return t;
  }();
  static int64_t now = 1772442000ll * 1000000;
  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t selector = data[i];
    const size_t len = std::min<size_t>(data[i + 1], size - i - 2);
    // Copied so that a read past the frame is a heap overflow ASan sees.
    std::vector<uint8_t> frame = Frame(selector, data + i + 2, len);
    i += 2 + len;
    now += (selector & 0x80) ? 3000000 : 1000;  // past the idle time, or a millisecond
    nv::ParsedFrame p;
    nv::ParseFrame(nv::kMediumEthernet, frame.data(), uint32_t(frame.size()), uint32_t(frame.size()), now, &p);
    table->OnFrame(p.view);
  }
  if (table->flows() > kMaxFlows) std::abort();
  uint64_t counted = 0;
  for (const nv::apps::AppRow& r : table->Rows()) counted += r.packets_from_client + r.packets_to_client;
  if (counted != table->frames()) std::abort();
  for (const nv::apps::FlowRisk& r : table->TakeRisks()) {
    if (!r.kind || (r.kind & (r.kind - 1)) || (r.kind & ~nv::apps::kAllRiskKinds)) std::abort();
    if (r.family != 4 && r.family != 6) std::abort();
  }
  // Every host's applications are a copy of all the host tallies: asked
  // now and then, so the runs stay many.
  static uint64_t inputs = 0;
  if (++inputs % 64 == 0) {
    for (const auto& [host, text] : table->BusiestByHost()) {
      size_t commas = 0;
      for (char c : text) commas += c == ',';
      if (text.empty() || commas > 2 || (host.family != 4 && host.family != 6)) std::abort();
    }
  }
  for (const nv::apps::ServerName& s : table->TakeServerNames()) {
    if (s.family != 4 && s.family != 6) std::abort();
    if (s.source != nv::kNameTls && s.source != nv::kNameHttp) std::abort();
    if (s.name.empty() || s.name.size() > 255) std::abort();
  }
  return 0;
}
