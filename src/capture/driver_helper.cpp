// SPDX-License-Identifier: GPL-3.0-or-later
// Live capture through the capture helper netvane-capture, which alone holds
// the capture rights; its frames arrive over a pipe.
#include "base/clock.h"
#include "capture/adapter_info.h"
#include "capture/driver_state.h"

namespace nv {

void SetCaptureSockets(DriverHandle& h, unsigned n) { h.capture_sockets = n; }

void SetImmediateWhileBlocking(DriverHandle& h, bool on) {
  h.immediate_blocking = on;
  if (h.state) {
    h.state->immediate_blocking = on;
    h.state->SyncImmediate();
  }
}

unsigned CaptureSockets(const DriverHandle& h) {
  if (h.capture_sockets != 0) return std::min(h.capture_sockets, helper::kMaxCaptureSockets);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1u, 4u);
}

namespace {

// Starts a capture helper for `name`, its frames and notices going to `st`.
std::unique_ptr<HelperLink> OpenHelperLink(DriverState& st, const std::string& name, int& promiscuous, int* dlt,
                                           std::string* why) {
  auto link = std::make_unique<HelperLink>();
  DriverState* s = &st;
  st.link_ready.store(false);
  st.link_abort.store(false);
  st.answer_refusal_shown.store(false);
  HelperOptions options;
  options.sockets = st.capture_sockets;
  options.immediate = st.BlockActive();
  bool ok = link->Open(
      name, promiscuous, dlt,
      [s](uint64_t no, int64_t ts, const uint8_t* d, uint32_t c, uint32_t w) { s->FromHelper(no, ts, d, c, w); },
      [s](const std::string& text) { s->HelperNotice(text); }, why, options);
  if (!ok) return nullptr;
  return link;
}

}  // namespace

void RelinkIfLost(DriverState& st) {
  if (!st.bound || st.replay || !st.helper || !st.lost.load(std::memory_order_acquire)) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < st.next_relink) return;
  st.next_relink = now + std::chrono::milliseconds(500);
  if (if_nametoindex(st.name.c_str()) == 0) return;  // still gone
  int mode = st.promisc, dlt = 0;
  std::string why;
  std::unique_ptr<HelperLink> link = OpenHelperLink(st, st.name, mode, &dlt, &why);
  MediumType m;
  if (!link || !MediumOfLinkType(dlt, &m) || m != st.medium) {
    if (link) {
      st.link_abort.store(true);
      link->Close();
    }
    st.link_abort.store(false);
    st.link_ready.store(true, std::memory_order_release);  // the old link's flag, as it was
    return;
  }
  st.CloseHelper();
  st.helper = std::move(link);
  st.kernel_drops.NewSource();
  st.if_drops.NewSource();
  st.promisc = mode;
  st.ifindex = ReadInterfaceFacts(st.name).index;
  st.lost.store(false, std::memory_order_release);
  st.link_ready.store(true, std::memory_order_release);
}

bool OpenHelperBinding(DriverState& st, int& promiscuous, std::string* why) {
  int dlt = 0;
  std::unique_ptr<HelperLink> link = OpenHelperLink(st, st.name, promiscuous, &dlt, why);
  if (!link) return false;
  MediumType m;
  if (!MediumOfLinkType(dlt, &m)) {
    st.link_abort.store(true);
    link->Close();
    *why = st.name + ": " + LinkTypeText(dlt) + " is neither Ethernet nor Token Ring";
    return false;
  }
  st.medium = m;
  st.helper = std::move(link);
  st.ifindex = ReadInterfaceFacts(st.name).index;
  ClearReplayClock();
  return true;
}

void DriverState::HelperNotice(const std::string& text) {
  if (link_abort.load(std::memory_order_acquire)) return;  // our own close
  std::string why = text;
  if (why.compare(0, name.size() + 2, name + ": ") == 0) why.erase(0, name.size() + 2);
  NoteLoss(why);
}

void DriverState::SyncImmediate() {
  if (!helper) return;
  std::string why;
  if (!helper->SetImmediate(BlockActive(), &why)) SetError(why);
}

void DriverState::CloseHelper() {
  if (!helper) return;
  link_abort.store(true, std::memory_order_release);
  helper->Close();
  helper.reset();
  link_ready.store(false);
  link_abort.store(false);
}

void DriverState::FromHelper(uint64_t no, int64_t ts, const uint8_t* data, uint32_t caplen, uint32_t wirelen) {
  while (!link_ready.load(std::memory_order_acquire)) {
    if (link_abort.load(std::memory_order_acquire)) return;
    std::this_thread::yield();
  }
  current_frame = no;
  Process(ts, data, caplen, wirelen);
}

}  // namespace nv
