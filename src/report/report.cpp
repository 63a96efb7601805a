// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "accounting/rdm_name_source.h"
#include "base/grid_text.h"
#include "base/home.h"
#include "base/settings.h"
#include "capture/stat_counters.h"
#include "filters/filter_profile.h"
#include "flows/ipfix_exporter.h"
#include "names/lookup_queue.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "history/history_store.h"
#include "report/report_internal.h"

namespace nv {

// The rows go out as they are made, exactly as the grid's Save command
// writes them; `done` is the status when they are written.
static int WriteRows(ReportWriter& writer, const ReportOptions& o, std::ostream& out, std::ostream& err, int done) {
  if (o.output.empty()) {
    DelimitedWriter rows(out, o.separator);
    writer.Write(rows);
    if (!rows.Flush() || !out.flush()) {
      err << "netvane-report: writing the standard output failed\n";
      return kReportFailed;
    }
    return done;
  }
  std::ofstream file(o.output, std::ios::binary | std::ios::trunc);
  if (!file) {
    err << "netvane-report: " << o.output << ": " << std::strerror(errno) << "\n";
    return kReportFailed;
  }
  DelimitedWriter rows(file, o.separator);
  writer.Write(rows);
  const bool written = rows.Flush();
  file.close();
  if (!written || !file) {
    err << "netvane-report: " << o.output << ": write failed\n";
    return kReportFailed;
  }
  return done;
}

int RunReport(const ReportOptions& o, std::ostream& out, std::ostream& err) {
  // --replay FILE --store STORE alone writes history and no table.
  const bool store_only = o.table.empty() && !o.store.empty() && o.history.empty();
  const ReportKind* kind = store_only ? nullptr : FindKind(o.table);
  if (!kind && !store_only) {
    err << "netvane-report: unknown --table " << o.table << "\n";
    return kReportUsage;
  }
  // From here on a SIGINT or SIGTERM ends the run with what was read (the
  // reading of a silent pipe included), never the process on the spot.
  InterruptScope interrupts;
  const std::string home = ResolveHome(o.home);
  SetHome(home);
  Settings settings;
  LoadSettings(settings, home);
  for (const std::string& w : settings.warnings) err << "netvane-report: warning: settings: " << w << "\n";
  if (o.filter && *o.filter != 0) {
    std::string name;
    FilterContent content = InitialFilterContent();
    if (!LoadWindowFilter(home + "/filter.ini", *o.filter, name, content)) {
      err << "netvane-report: --filter " << *o.filter << ": no such display filter profile in " << home
          << "/filter.ini\n";
      return kReportUsage;
    }
  }
  if (o.max_lookup) settings.MaxLogLookup = *o.max_lookup;
  if (o.max_service_lookup) settings.MaxServiceLookup = *o.max_service_lookup;
  if (o.lookup_budget) settings.LookupBudget = *o.lookup_budget;
  uint16_t sort_by = 0;
  if (!o.sort.empty()) {
    std::string why;
    auto s = ParseSortRule(o.table, o.chart, o.sort, &why);
    if (!s) {
      err << "netvane-report: " << why << "\n";
      return kReportUsage;
    }
    sort_by = *s;
  }
  if (kind) kind->apply(o, settings, sort_by, !o.sort.empty());

  // The reference databases, read-only: a report never changes the home.
  std::unique_ptr<CNicvend> nicvend;
  std::unique_ptr<CPeerlist> peerlist;
  std::unique_ptr<CPortbook> portbook;
  std::unique_ptr<RdmNameSource> source;
  if (!o.numeric) {
    nicvend = std::make_unique<CNicvend>();
    peerlist = std::make_unique<CPeerlist>(home);
    portbook = std::make_unique<CPortbook>(home);
    nicvend->Open(nullptr, kRdmOpenReadOnly);
    peerlist->Open(nullptr, kRdmOpenReadOnly);
    portbook->Open(nullptr, kRdmOpenReadOnly);
    source = std::make_unique<RdmNameSource>(nicvend.get(), peerlist.get(), portbook.get());
  }
  LookupQueue queue;
  DisplayNames names(source.get(), &queue);
  names.SetNumeric(o.numeric);

  CaptureSession capture;
  capture.SetStopFlag(&g_interrupted);
  std::string why;
  if (!o.history.empty()) {
    // A past range from the store: the kind's table as the live one, no capture.
    ReportContext ctx{o, settings, home, capture, names, err};
    ctx.from_history = true;
    std::unique_ptr<history::HistoryStore> store;
    history::HistoryRange range;
    if (!OpenHistoryRange(ctx, &store, &range, &why)) {
      err << "netvane-report: " << why << "\n";
      return kReportFailed;
    }
    std::unique_ptr<ReportWriter> writer = kind->make(ctx);
    if (!writer->Begin(&why) || !writer->LoadHistory(*store, range, &why)) {
      err << "netvane-report: " << why << "\n";
      return kReportFailed;
    }
    return WriteRows(*writer, o, out, err, kReportOk);
  }
  if (!o.export_ipfix.empty()) {
    // Said now, not found out after the whole capture has run.
    int fd = flows::OpenUdpSender(o.export_ipfix, &why);
    if (fd < 0) {
      err << "netvane-report: --export-ipfix " << why << "\n";
      return kReportFailed;
    }
    close(fd);
    capture.ExportTo(o.export_ipfix);
  }
  if (o.capture_sockets) capture.UseCaptureSockets(*o.capture_sockets);
  const std::string live = !o.probe.empty() ? o.probe : o.flows.empty() ? o.interface : o.flows;
  bool opened = o.replay.empty() ? capture.OpenLive(live, o.seconds, static_cast<int>(settings.PromiscuousMode), &why)
                                 : capture.OpenReplay(o.replay, &why);
  if (!opened) {
    if (g_interrupted.load() && !o.replay.empty()) {
      // Stopped while the file's header was awaited: nothing to count, and
      // said to be partial as any interrupted replay is.
      err << "netvane-report: warning: " << (o.replay == "-" ? "standard input" : o.replay)
          << ": interrupted before the capture began (0 frames); the report is partial\n";
      return kReportPartial;
    }
    err << "netvane-report: " << why << "\n";
    return kReportFailed;
  }

  ReportContext ctx{o, settings, home, capture, names, err};
  std::unique_ptr<ReportHistory> recorder;
  if (!o.store.empty()) {
    recorder = std::make_unique<ReportHistory>(ctx);
    if (!recorder->Begin(&why)) {
      err << "netvane-report: --store " << o.store << ": " << why << "\n";
      return kReportFailed;
    }
    ctx.history = recorder.get();
  }
  std::unique_ptr<ReportWriter> writer = kind ? kind->make(ctx) : nullptr;
  if (writer && !writer->Begin(&why)) {
    err << "netvane-report: " << why << "\n";
    return kReportFailed;
  }
  if (o.replay.empty()) {
    // As other capture tools do: whoever starts the report (a person or a
    // script) learns when the counted seconds begin.
    err << "netvane-report: capturing on " << live << " for " << o.seconds << (o.seconds == 1 ? " second" : " seconds")
        << "\n";
    err.flush();
  }
  const bool kind_drains_log = kind && kind->drains_log;
  const CaptureSession::RunResult run = capture.Run(
      [&](int32_t stamp) {
        if (recorder) recorder->OnTick(stamp, kind_drains_log);
        if (writer) writer->OnTick(stamp);
      },
      &why);
  // What the capture counted is in the store before any table is written.
  if (recorder) recorder->Finish();
  if (run == CaptureSession::RunResult::kFailed) {
    err << "netvane-report: " << why << "\n";
    return kReportFailed;
  }
  // A damaged file still gives the table of what was read before the damage.
  if (run == CaptureSession::RunResult::kPartial) err << "netvane-report: warning: " << why << "\n";
  int status = run == CaptureSession::RunResult::kPartial ? kReportPartial : kReportOk;
  if (const uint64_t skipped = GetReplayFramesSkipped(capture.handle())) {
    // Frames of another link type (a pcapng of several interfaces) are in no table.
    err << "netvane-report: warning: " << skipped << (skipped == 1 ? " frame" : " frames")
        << " of interfaces with another link type than "
        << (capture.medium() == kMediumTokenRing ? "Token Ring" : "Ethernet") << " skipped; the table is partial\n";
    status = kReportPartial;
  }
  if (uint64_t drops = capture.LogDrops())
    err << "netvane-report: warning: " << drops << (drops == 1 ? " log entry was" : " log entries were")
        << " dropped on a full traffic log\n";
  if (!o.flows.empty()) {
    // What exporters sent that no table counts, by reason: data before its
    // template, malformed datagrams, implausible counts.
    const FlowAdapterCounts fc = GetFlowCounts(capture.handle());
    if (fc.kernel_dropped > 0)
      err << "netvane-report: warning: the kernel dropped " << fc.kernel_dropped
          << (fc.kernel_dropped == 1 ? " datagram" : " datagrams")
          << " the flow collector could not read in time; their flows are in no table\n";
    if (fc.dropped > 0) {
      err << "netvane-report: warning: the flow collector did not count " << fc.dropped << " of what "
          << fc.datagrams << (fc.datagrams == 1 ? " datagram" : " datagrams") << " carried (";
      const char* sep = "";
      for (size_t i = 0; i < flows::kDropKinds; ++i)
        if (fc.by_reason[i]) {
          err << sep << fc.by_reason[i] << " " << flows::DropName(static_cast<flows::Drop>(i));
          sep = ", ";
        }
      if (fc.refused) err << sep << fc.refused << " sampled header not Ethernet";
      err << ")\n";
    }
  }
  if (!o.probe.empty()) {
    const ProbeLinkStatus ps = GetProbeLinkStatus(capture.handle());
    if (ps.dropped > 0 || ps.dropped_records > 0) {
      err << "netvane-report: warning: " << ps.dropped << (ps.dropped == 1 ? " log entry" : " log entries");
      if (ps.dropped_records) err << " and " << ps.dropped_records << " alarm and name records";
      err << " of the probe never arrived (the link was too slow, or cut too long); the table is partial\n";
      status = kReportPartial;
    } else if (ps.cuts > 0) {
      err << "netvane-report: " << o.probe << ": the link was cut " << ps.cuts << (ps.cuts == 1 ? " time" : " times")
          << " and resumed without loss (" << ps.message << ")\n";
    }
  }
  if (o.replay.empty() && o.flows.empty()) {
    // Frames the kernel had to drop never reached any table: say how many.
    tagStat st{};
    if (GetStatistics(capture.handle(), &st) && st.Unused[kDiagKernelDropped] > 0)
      err << "netvane-report: warning: the kernel dropped " << st.Unused[kDiagKernelDropped]
          << " frames that the capture could not read in time; they are in no table\n";
  }
  // An interface that went away leaves a table of what was seen before (and
  // after its return): written, but said to be partial.
  std::string lost_why;
  const uint32_t losses = o.probe.empty() ? capture.AdapterLosses(&lost_why) : 0;
  if (losses > 0)
    err << "netvane-report: " << live << ": " << lost_why << "; the capture was interrupted"
        << (losses > 1 ? " " + std::to_string(losses) + " times" : std::string()) << ", the table is partial\n";
  const int done = losses > 0 || status == kReportPartial ? kReportPartial : kReportOk;
  if (!writer) return done;
  return WriteRows(*writer, o, out, err, done);
}

}  // namespace nv
