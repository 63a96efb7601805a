// SPDX-License-Identifier: GPL-3.0-or-later
// The bound adapter's traffic sent on as IPFIX, one record per address
// pair, ports and protocol.
#include <sys/socket.h>
#include <unistd.h>

#include "capture/driver_state.h"

namespace nv {

void SetFlowExport(DriverHandle& h, const std::string& target) { h.export_target = target; }

void StartExport(DriverState& st, const std::string& target) {
  std::string ewhy;
  int fd = flows::OpenUdpSender(target, &ewhy);
  if (fd < 0) {
    st.SetError("IPFIX export: " + ewhy);
  } else {
    st.export_fd = fd;
    st.export_tick_ms = 0;
    st.exporter = std::make_unique<flows::IpfixExporter>(flows::ExporterOptions{}, [fd](const uint8_t* d, size_t n) {
      // A collector that is not there yet must not stop the capture.
      (void)!send(fd, d, n, MSG_DONTWAIT);
    });
  }
}

void StopExport(DriverState& st) {
  if (st.exporter) {
    // What the cache holds goes out now: a replay's last flows, a live run's open ones.
    st.exporter->Flush(st.export_tick_ms);
    st.exporter.reset();
  }
  if (st.export_fd >= 0) {
    close(st.export_fd);
    st.export_fd = -1;
  }
}

void DriverState::Export(const ParsedFrame& f, int64_t now_ms) {
  const FrameView& v = f.view;
  if (!v.has_ipv4 && !v.has_ipv6) return;
  const LogEntry& e = f.log;
  flows::ExportKey k;
  if (v.has_ipv4) {
    k.family = 4;
    std::memcpy(k.src.data(), v.src_ip, 4);
    std::memcpy(k.dst.data(), v.dst_ip, 4);
  } else {
    k.family = 6;
    std::memcpy(k.src.data(), v.src_ip6, 16);
    std::memcpy(k.dst.data(), v.dst_ip6, 16);
  }
  k.protocol = v.ip_proto;
  if (e.flags & (kPtTCP | kPtUDP)) {
    k.src_port = e.src_port;
    k.dst_port = e.dst_port;
  }
  exporter->Add(k, e.src_mac, e.dst_mac, 1, f.length, now_ms);
  if (now_ms - export_tick_ms >= 1000) {
    export_tick_ms = now_ms;
    exporter->Tick(now_ms);
  }
}

}  // namespace nv
