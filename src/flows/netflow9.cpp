// SPDX-License-Identifier: GPL-3.0-or-later
// NetFlow v9 (RFC 3954). A 20-octet header, then flowsets: 0 templates,
// 1 options templates, 256 and up data, each padded to four octets. The
// template space is the exporter's address and port with its source id.
// Flow times are the exporter's uptime in ms; the header pairs an uptime
// with a wall-clock second, which gives the boot time.
#include "flows/flow_collector.h"
#include "flows/template_store.h"

namespace nv::flows {

bool ParseTemplateSet(Cursor set, bool options, bool v9, const CollectorLimits& lim, int64_t now_ms,
                      DomainState& dom, TemplateStore& store, FlowStats& stats);
void ParseDataSet(Cursor set, const Template& t, DomainState& dom, FlowFormat format, const Endpoint& from,
                  uint32_t domain, int64_t uptime_base_ms, int64_t export_ms, FlowSink& sink, FlowStats& stats);
void ExpireTemplates(DomainState& dom, TemplateStore& store, int64_t now_ms, int64_t lifetime_ms);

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
  DomainState& dom = templates_->Domain({from, source_id, 9});
  ExpireTemplates(dom, *templates_, now_ms, limits_.template_lifetime_ms);
  while (msg.left() >= 4) {
    const uint16_t set_id = msg.U16();
    const uint16_t set_len = msg.U16();
    if (set_len < 4 || set_len - 4u > msg.left()) { Count(Drop::kLength); return; }
    Cursor set = msg.Sub(set_len - 4u);
    if (set_id == 0 || set_id == 1) {
      ParseTemplateSet(set, set_id == 1, true, limits_, now_ms, dom, *templates_, stats_);
    } else if (set_id >= 256) {
      auto it = dom.templates.find(set_id);
      if (it == dom.templates.end()) { Count(Drop::kNoTemplate); continue; }
      ParseDataSet(set, it->second, dom, FlowFormat::kNetFlow9, from, source_id, boot_ms, export_ms, sink,
                   stats_);
    }
  }
}

}  // namespace nv::flows
