// SPDX-License-Identifier: GPL-3.0-or-later
// NetFlow v9 (RFC 3954). A 20-octet header, then flowsets: 0 templates,
// 1 options templates, 256 and up data, each padded to four octets. The
// template space is the exporter's address and port with its source id.
// Flow times are the exporter's uptime in ms; the header pairs an uptime
// with a wall-clock second, which gives the boot time.
#include "flows/flow_collector.h"
#include "flows/template_store.h"

namespace nv::flows {

void FlowCollector::DecodeNetFlow9(const Endpoint& from, const uint8_t* data, size_t len, int64_t now_ms,
                                   FlowSink& sink) {
  if (len < 20) { Count(Drop::kShort); return; }
  Cursor msg(data, len);
  msg.U16();  // version
  msg.U16();  // record count: not relied upon, the flowset lengths are
  const uint32_t uptime = msg.U32();
  const uint32_t unix_secs = msg.U32();
  msg.U32();  // sequence
  const uint32_t source_id = msg.U32();
  const int64_t export_ms = static_cast<int64_t>(unix_secs) * 1000;
  const int64_t boot_ms = export_ms - uptime;
  const TemplateScope scope{*templates_, from, source_id, 9};
  DataScope ds{*templates_, limits_, nullptr, nullptr, FlowFormat::kNetFlow9, from, source_id, boot_ms, export_ms};
  ParseSets(msg, true, limits_, now_ms, scope, ds, sink, stats_);
}

}  // namespace nv::flows
