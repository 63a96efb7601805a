// SPDX-License-Identifier: GPL-3.0-or-later
// Live capture in this process (SetLiveInProcess): the tests and tools that
// hold the capture rights themselves open the adapter with libpcap here.
#include "base/clock.h"
#include "capture/adapter_info.h"
#include "capture/driver_state.h"

namespace nv {

void SetLiveInProcess(DriverHandle& h, bool in_process) { h.live_in_process = in_process; }

pcap_t* OpenLiveHandle(const std::string& name, int& promiscuous, std::string* reason, bool immediate) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_create(name.c_str(), errbuf);
  if (!p) {
    if (reason) *reason = name + ": " + errbuf;
    return nullptr;
  }
  pcap_set_snaplen(p, kSnapLen);
  pcap_set_promisc(p, promiscuous ? 1 : 0);
  pcap_set_timeout(p, kReadTimeoutMs);
  pcap_set_buffer_size(p, kKernelBuffer);
  pcap_set_immediate_mode(p, immediate ? 1 : 0);
  int rc = pcap_activate(p);
  if (rc < 0) {
    std::string why = name + ": " + pcap_statustostr(rc);
    const char* detail = pcap_geterr(p);
    if (detail && *detail) why += std::string(" (") + detail + ")";
    if (rc == PCAP_ERROR_PERM_DENIED)
      why += "; capturing needs the capabilities CAP_NET_RAW and CAP_NET_ADMIN";
    if (reason) *reason = why;
    pcap_close(p);
    return nullptr;
  }
  if (rc == PCAP_WARNING_PROMISC_NOTSUP) promiscuous = 0;
  return p;
}

bool OpenLiveBinding(DriverState& st, int& promiscuous, std::string* why) {
  // In this process the mode is set at the opening only.
  pcap_t* p = OpenLiveHandle(st.name, promiscuous, why, st.BlockActive());
  if (!p) return false;
  MediumType m;
  if (!MediumOfLinkType(pcap_datalink(p), &m)) {
    *why = st.name + ": " + LinkTypeText(pcap_datalink(p)) + " is neither Ethernet nor Token Ring";
    pcap_close(p);
    return false;
  }
  st.medium = m;
  st.live.store(p);
  st.ifindex = ReadInterfaceFacts(st.name).index;
  ClearReplayClock();
  return true;
}

void DriverState::LiveCallback(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes) {
  auto* self = reinterpret_cast<DriverState*>(user);
  int64_t ts = static_cast<int64_t>(h->ts.tv_sec) * 1000000 + h->ts.tv_usec;
  self->Process(ts, bytes, h->caplen, h->len);
}

void DriverState::LiveLoop() {
  auto last_stats = std::chrono::steady_clock::now();
  while (!stop.load(std::memory_order_acquire)) {
    pcap_t* p = live.load();
    int n = pcap_dispatch(p, -1, &LiveCallback, reinterpret_cast<u_char*>(this));
    if (n < 0 && n != PCAP_ERROR_BREAK) {
      // The interface went down or was removed (ENETDOWN, ENXIO): say so,
      // and open it again each half second until it is back.
      NoteLoss(pcap_geterr(p));
      Reopen();
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_stats > std::chrono::milliseconds(500)) {
      last_stats = now;
      struct pcap_stat st {};
      if (pcap_stats(p, &st) == 0) {
        kernel_drops.Update(st.ps_drop);
        if_drops.Update(st.ps_ifdrop);
      }
    }
  }
}

void DriverState::Reopen() {
  while (!stop.load(std::memory_order_acquire)) {
    for (int i = 0; i < 10 && !stop.load(std::memory_order_acquire); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stop.load(std::memory_order_acquire)) return;
    int mode = promisc;
    pcap_t* p = OpenLiveHandle(name, mode, nullptr);
    if (!p) continue;
    pcap_t* old;
    {
      std::lock_guard<std::mutex> lock(live_mu);
      old = live.exchange(p);
    }
    pcap_close(old);
    kernel_drops.NewSource();
    if_drops.NewSource();
    ifindex.store(ReadInterfaceFacts(name).index, std::memory_order_relaxed);
    lost.store(false, std::memory_order_release);
    return;
  }
}

}  // namespace nv
