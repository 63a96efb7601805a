// SPDX-License-Identifier: GPL-3.0-or-later
// The report kinds: each prepares before the capture, takes the poll ticks
// and writes its window's rows at the end.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>


#include "accounting/display_names.h"
#include "applications/app_flows.h"
#include "applications/app_table.h"
#include "accounting/lookup_tables.h"
#include "accounting/rdm_name_source.h"
#include "accounting/refresh_pass.h"
#include "accounting/table_text.h"
#include "accounting/table_window.h"
#include "base/clock.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/text_util.h"
#include "capture/capture_driver.h"
#include "capture/stat_counters.h"
#include "names/lookup_queue.h"
#include "names/netbios_lookup.h"
#include "names/peerlist_name_book.h"
#include "refdata/reference_table.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "alarms/alarm_record.h"
#include "alarms/alarm_rules.h"
#include "history/history_store.h"
#include "history/history_tables.h"
#include "history/period_collector.h"
#include "monitor/alarm_watch.h"
#include "monitor/name_watch.h"
#include "statistics/console_report.h"

#include "report/report_internal.h"

namespace nv {
namespace {

// The address book without the monitoring station: a report describes the
// capture, not this machine.
class CaptureBook : public PeerlistNameBook {
 public:
  using PeerlistNameBook::PeerlistNameBook;
  int SyncGateway(const std::string&) override { return kRdmOk; }
};

// What a run learns from the wire to name addresses by, as the program
// learns it: a copy of the home's address book in memory (the home is never
// written), fed by the NetBIOS and host-name collectors the settings switch
// on (DHCP, mDNS, LLMNR, DNS answers) and by the server names of the
// clients' TLS and HTTP flows, polled every second of capture time, and
// named through with the program's precedence.
class WireNames {
 public:
  ~WireNames() {
    if (attached_) StopConsumer(*handle_);
    if (lookup_) lookup_->Stop(false);
    lookup_.reset();
    names_.reset();
    source_.reset();
    book_.reset();
    if (peers_) peers_->Close();
  }

  bool Begin(ReportContext& c, std::string* why) {
    peers_ = std::make_unique<CPeerlist>(c.home);
    if (!peers_->OpenInMemory(HostDatabasePath(c.home))) {
      *why = "cannot open a scratch address book in memory";
      return false;
    }
    nicvend_ = std::make_unique<CNicvend>();
    nicvend_->Open(nullptr, kRdmOpenReadOnly);
    portbook_ = std::make_unique<CPortbook>(c.home);
    portbook_->Open(nullptr, kRdmOpenReadOnly);
    source_ = std::make_unique<RdmNameSource>(nicvend_.get(), peers_.get(), portbook_.get());
    names_ = std::make_unique<DisplayNames>(source_.get(), &queue_);
    names_->SetMedium(c.capture.medium());
    book_ = std::make_unique<CaptureBook>(*peers_);
    DriverHandle* h = &c.capture.handle();
    lookup_ = std::make_unique<NetBiosLookup>(*book_, DriverNameCallbacks(h, c.settings));
    lookup_->Start();
    handle_ = h;
    servers_ = std::make_shared<apps::AppFlowTable>();
    attached_ = servers_->ok() && StartConsumer(*h, apps::MakeAppFlowSink(servers_));
    return true;
  }

  DisplayNames* names() { return names_.get(); }

  void TakeServerNames() {
    if (!attached_) return;
    for (const apps::ServerName& s : servers_->TakeServerNames()) {
      if (s.family == 6) {
        book_->LearnAddressName6(s.ip, s.name, s.source);
      } else {
        uint32_t ip;
        std::memcpy(&ip, s.ip, 4);
        book_->LearnAddressName(ip, s.name, s.source);
      }
    }
  }

  void OnTick(int32_t stamp) {
    TakeServerNames();
    if (!lookup_ || !lookup_->Running()) return;
    if (!started_) {
      started_ = true;
      next_poll_ = static_cast<int64_t>(stamp) + NetBiosLookup::kPollSeconds;
    }
    if (stamp >= next_poll_) {
      lookup_->OnTimer();
      next_poll_ = static_cast<int64_t>(stamp) + NetBiosLookup::kPollSeconds;
    }
  }

  // What the last frames brought, before the table is named.
  void Finish() {
    if (attached_) {
      StopConsumer(*handle_);  // the capture thread is done with the table
      servers_->EndAll();      // flows cut by the end of the capture name theirs too
      TakeServerNames();
      attached_ = false;
    }
    if (lookup_ && lookup_->Running()) lookup_->OnTimer();
    if (lookup_) lookup_->Stop(false);
  }

 private:
  std::unique_ptr<CPeerlist> peers_;
  std::unique_ptr<CNicvend> nicvend_;
  std::unique_ptr<CPortbook> portbook_;
  std::unique_ptr<RdmNameSource> source_;
  LookupQueue queue_;  // never asked: a report sends no DNS question
  std::unique_ptr<DisplayNames> names_;
  std::unique_ptr<CaptureBook> book_;
  std::unique_ptr<NetBiosLookup> lookup_;
  DriverHandle* handle_ = nullptr;
  std::shared_ptr<apps::AppFlowTable> servers_;
  bool attached_ = false;
  bool started_ = false;
  int64_t next_poll_ = 0;
};

// then one refresh pass of the window.
template <class Window>
class TrafficReport : public ReportWriter {
 public:
  explicit TrafficReport(ReportContext& c) : c_(c) {}

  bool Begin(std::string* why) override {
    state_ = std::make_unique<TrafficState>(c_.settings.MaxLogLookup, c_.settings.MaxServiceLookup,
                                            LookupBudgetBytes(c_.settings.LookupBudget));
    if (!state_->ok()) {
      *why = Str(64125);
      return false;
    }
    state_->SetMedium(c_.capture.medium());
    c_.names.SetMedium(c_.capture.medium());
    DriverHandle* h = &c_.capture.handle();
    state_->SetLogStarter([h] { StartLog(*h); });
    DisplayNames* names = &c_.names;
    // Addresses are named by what the run learns from the wire (the
    // Service table names ports only); --numeric names nothing.
    if (!c_.o.numeric && !c_.from_history && !std::is_same_v<Window, ServiceWindow>) {
      wire_ = std::make_unique<WireNames>();
      if (!wire_->Begin(c_, why)) return false;
      names = wire_->names();
    }
    AccountingEnv env{state_.get(), names, &c_.settings, c_.home};
    window_ = std::make_unique<Window>(env, c_.o.chart);
    if (!window_->ok()) {
      *why = Str(64125);
      return false;
    }
    if (!c_.o.segment.empty()) window_->SetSegmentFilter(c_.o.segment);
    buffer_.assign(kLogBufferSize, 0);
    return true;
  }

  void OnTick(int32_t stamp) override {
    if (wire_) wire_->OnTick(stamp);
    // Drain the ring, one second of the frames' time per poll, each merged
    // with its own second (as the program merges).
    for (;;) {
      int32_t second = 0;
      if (!PollLogStamped(c_.capture.handle(), buffer_.data(), static_cast<uint32_t>(buffer_.size()), &second)) return;
      uint32_t n;
      std::memcpy(&n, buffer_.data(), 4);
      if (n == 0) return;
      if (c_.history) c_.history->OnEntries(buffer_.data(), buffer_.size(), second);
      state_->MergeLogEntries(buffer_.data(), buffer_.size(), second);
    }
  }

  // The range's records summed, put into the lookups the window reads, so
  // the table is made exactly as the live one.
  bool LoadHistory(history::HistoryStore& store, const history::HistoryRange& range, std::string* why) override {
    const bool ok = std::is_same_v<Window, ServiceWindow> ? history::LoadServiceRecords(store, range, *state_, why)
                                                          : history::LoadMatrixRecords(store, range, *state_, why);
    // A full lookup: the report's own option makes it larger.
    if (!ok && why->find("more records") != std::string::npos) *why += "; --lookup-budget sets a larger budget";
    return ok;
  }

  TextRows Finish() override {
    TextRows rows;
    struct Collect : RowSink {
      TextRows& rows;
      std::vector<std::string> row;
      explicit Collect(TextRows& r) : rows(r) {}
      void Cell(std::string_view t) override { row.emplace_back(t); }
      void EndRow() override { rows.push_back(std::move(row)); row.clear(); }
    } collect(rows);
    Write(collect);
    return rows;
  }

  void Write(RowSink& out) override {
    if (wire_) wire_->Finish();
    std::promise<void> updated;
    auto done = updated.get_future();
    if (window_->StartPass([&] { updated.set_value(); })) done.wait();
    // The pass thread ends right after its update.
    while (window_->worker().Busy()) std::this_thread::yield();
    // A full lookup or table gives a partial result: say so.
    const FillState f = window_->Fill();
    const bool service = std::is_same_v<Window, ServiceWindow>;
    if (f.lookup_full)
      c_.err << "netvane-report: warning: " << LookupFullText(service, f)
             << "; --lookup-budget sets a larger budget\n";
    if (f.table_full)
      c_.err << "netvane-report: warning: the table is full (" << window_->table()->count
             << " rows): rows that did not fit are left out\n";
    Rows(*window_, out);
  }

 protected:
  virtual void Rows(Window& w, RowSink& out) = 0;
  static void Put(const TextRows& rows, RowSink& out) {
    for (const auto& row : rows) out.Row(row);
  }
  std::vector<uint16_t> Positions(const char* section, size_t n) {
    std::vector<uint8_t> rec(n, 0);
    bool ok = LoadColOrder(c_.home, section, rec.data(), n);
    return ColumnPositions(ok ? rec.data() : nullptr, n);
  }


  ReportContext& c_;
  std::unique_ptr<WireNames> wire_;  // before the window, which names through it
  std::unique_ptr<TrafficState> state_;
  std::unique_ptr<Window> window_;
  std::vector<uint8_t> buffer_;
};

class MatrixReport : public TrafficReport<MatrixWindow> {
 public:
  using TrafficReport::TrafficReport;
  void Rows(MatrixWindow& w, RowSink& out) override {
    const bool two_way = w.TwoWay() != 0;
    if (w.chart()) return Put(MatrixChartRows(*w.table(), two_way), out);
    WriteMatrixTable(*w.table(), two_way, w.IpLayer(), Positions("Matrix", kMatrixColumns), w.Segments(), out);
  }
};

class HostReport : public TrafficReport<HostWindow> {
 public:
  using TrafficReport::TrafficReport;
  void Rows(HostWindow& w, RowSink& out) override {
    if (w.chart()) return Put(HostChartRows(*w.table()), out);
    WriteHostTable(*w.table(), w.IpLayer(), Positions("Log", kHostColumns), w.Segments(), out);
  }
};

class ServiceReport : public TrafficReport<ServiceWindow> {
 public:
  using TrafficReport::TrafficReport;
  void Rows(ServiceWindow& w, RowSink& out) override {
    if (w.chart()) return Put(ServiceChartRows(*w.table()), out);
    WriteServiceTable(*w.table(), Positions("Service", kServiceColumns), w.Segments(), out);
  }
};

// The console tabs after the whole capture: the statistics record as the
// console shows it. Nothing to merge on the ticks.
class ConsoleReport : public ReportWriter {
 public:
  explicit ConsoleReport(ReportContext& c) : c_(c) {}
  bool Begin(std::string*) override { return true; }
  void OnTick(int32_t) override {}
  TextRows Finish() override {
    tagStat stat{};
    if (from_history_)
      stat = history::StatOf(history_);
    else
      GetStatistics(c_.capture.handle(), &stat);
    return ConsoleReportRows(stat, c_.capture.medium());
  }
  bool LoadHistory(history::HistoryStore& store, const history::HistoryRange& range, std::string* why) override {
    uint8_t medium = 0;
    from_history_ = true;
    return store.ReadConsole(range, &history_, &medium, why);
  }

 private:
  ReportContext& c_;
  bool from_history_ = false;
  history::ConsoleTotals history_;
};

// The address book after the capture, as the Address Book dialog lists it
// (MAC, IP address, host name, its source; sorted by address). The driver
// collects NetBIOS names, and the DHCP, mDNS, LLMNR and DNS-answer names the
// settings switch on, from the start, and they are polled as the main window's
// timer 4 polls them: a second apart for ten minutes of capture time, each
// name capitalised into the book by SyncHost. The end of a shorter capture
// counts as one more poll, so names seen after the last poll are not lost.
//
// The book is a private copy of the home's db/host.dbd (or a new one) in a
// temporary folder, removed afterwards: a report never writes the home. The
// station running the report is not added (no SyncGateway: the report
// describes the capture, not this machine), and no DNS server is asked.
class NamesReport : public ReportWriter {
 public:
  explicit NamesReport(ReportContext& c) : c_(c) {}
  ~NamesReport() override {
    if (attached_) StopConsumer(c_.capture.handle());
    if (lookup_) lookup_->Stop(false);
    lookup_.reset();
    book_.reset();
    if (peers_) peers_->Close();
    peers_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool Begin(std::string* why) override {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "netvane-report-XXXXXX").string();
    if (ec || !mkdtemp(tmpl.data())) {
      *why = "cannot make a temporary folder for the address book: " + std::string(std::strerror(errno));
      return false;
    }
    dir_ = tmpl;
    const std::string copy = dir_ + "/host.dbd";
    const std::string original = HostDatabasePath(c_.home);
    if (std::filesystem::exists(original, ec)) {
      std::string err;
      if (!rdm::BackupDatabase(original, copy, &err)) {
        *why = original + ": " + err;
        return false;
      }
    }
    peers_ = std::make_unique<CPeerlist>(dir_);
    if (!peers_->Open(copy.c_str(), kRdmOpenDefault) || !peers_->Messages().empty()) {
      *why = original + ": the address book cannot be read";
      return false;
    }
    book_ = std::make_unique<CaptureBook>(*peers_);
    DriverHandle* h = &c_.capture.handle();
    lookup_ = std::make_unique<NetBiosLookup>(*book_, DriverNameCallbacks(h, c_.settings));
    lookup_->Start();
    if (!lookup_->Running()) {
      *why = "the NetBIOS name collection could not be started";
      return false;
    }
    // Server names the clients' TLS and HTTP flows carry, as the program
    // takes them; without nDPI the other sources still name the book.
    servers_ = std::make_shared<apps::AppFlowTable>();
    attached_ = servers_->ok() && StartConsumer(c_.capture.handle(), apps::MakeAppFlowSink(servers_));
    return true;
  }

  void TakeServerNames() {
    if (!servers_) return;
    for (const apps::ServerName& s : servers_->TakeServerNames()) {
      if (s.family == 6) {
        book_->LearnAddressName6(s.ip, s.name, s.source);
      } else {
        uint32_t ip;
        std::memcpy(&ip, s.ip, 4);
        book_->LearnAddressName(ip, s.name, s.source);
      }
    }
  }

  void OnTick(int32_t stamp) override {
    if (!started_) {
      started_ = true;
      next_poll_ = static_cast<int64_t>(stamp) + kBiosPollSeconds;
    }
    TakeServerNames();
    // Once per second of capture time; a jump over empty time polls once.
    if (lookup_->Running() && stamp >= next_poll_) {
      lookup_->OnTimer();
      next_poll_ += (stamp - next_poll_) / kBiosPollSeconds * kBiosPollSeconds + kBiosPollSeconds;
    }
  }

  TextRows Finish() override {
    if (attached_) StopConsumer(c_.capture.handle());
    attached_ = false;
    TakeServerNames();
    if (lookup_->Running()) lookup_->OnTimer();
    lookup_->Stop(false);
    std::vector<Host> hosts;
    unsigned count = 0;
    peers_->GetHost(nullptr, count, nullptr);
    hosts.resize(count);
    if (count) peers_->GetHost(hosts.data(), count, nullptr);
    hosts.resize(count);
    // Addresses named only by DNS answers have no entry (no MAC is known for
    // them); they are listed with an empty MAC cell.
    std::set<std::pair<uint32_t, Ip6Bytes>> in_book;
    for (const Host& h : hosts) in_book.insert({IpFromBytes(h.ip), Ip6Of(h)});
    for (const DnsAnswerEntry& a : peers_->AddressNames()) {
      Host h{};
      if (a.family == 6) std::memcpy(h.ip6, a.ip.data(), 16);
      else std::memcpy(h.ip, a.ip.data(), 4);
      if (in_book.count({IpFromBytes(h.ip), Ip6Of(h)})) continue;
      CopyField(h.name, sizeof h.name, a.name);
      h.source = a.source;
      hosts.push_back(h);
    }
    SortHosts(hosts);
    TextRows rows;
    rows.push_back({Str(62874), Str(62875), Str(62876), Str(64987)});
    for (const Host& host : hosts) {
      rows.push_back(HostCells(host));
      if (!(host.mac[0] | host.mac[1] | host.mac[2] | host.mac[3] | host.mac[4] | host.mac[5])) rows.back()[0].clear();
    }
    return rows;
  }

 private:
  static constexpr int64_t kBiosPollSeconds = NetBiosLookup::kPollSeconds;  // timer 4


  ReportContext& c_;
  std::string dir_;
  std::unique_ptr<CPeerlist> peers_;
  std::unique_ptr<CaptureBook> book_;
  std::unique_ptr<NetBiosLookup> lookup_;
  std::shared_ptr<apps::AppFlowTable> servers_;
  bool attached_ = false;
  bool started_ = false;
  int64_t next_poll_ = 0;
};

// The report's rows: the header row (Severity, Time Stamp, Description at
// the places of column order `pos`), then one row per alarm: its level as a
// number, its time stamp as the window shows it, its description.
static TextRows AlarmTableRows(const std::vector<AlarmRecord>& alarms, const std::vector<uint16_t>& pos) {
  constexpr size_t kColumns = 3;
  auto place = [&](std::vector<std::string> fields) {
    std::vector<std::string> row(kColumns);
    for (size_t i = 0; i < kColumns; ++i) row[pos.size() == kColumns ? pos[i] - 1u : i] = std::move(fields[i]);
    return row;
  };
  TextRows rows;
  rows.push_back(place({Str(62786), Str(62787), Str(62788)}));
  for (const AlarmRecord& a : alarms)
    rows.push_back(
        place({std::to_string(a.Severity), TimeStampText(a.TimeStamp, a.MinuteOnly != 0), DescriptionDisplayText(a)}));
  return rows;
}

// The alarms raised while the capture is replayed (monitor/alarm_watch.h);
// like the program, they are appended to the home's event.log.
class AlarmsReport : public ReportWriter {
 public:
  explicit AlarmsReport(ReportContext& c) : c_(c), replay_(c.capture.handle(), c.settings, c.home, c.o.numeric) {}
  bool Begin(std::string* why) override { return c_.from_history || replay_.Begin(c_.capture.medium(), why); }
  void OnTick(int32_t stamp) override { replay_.OnTick(stamp); }
  // The range's stored alarms; they are already in the event.log of the
  // program or probe that raised them, so none is appended here.
  bool LoadHistory(history::HistoryStore& store, const history::HistoryRange& range, std::string* why) override {
    std::vector<history::AlarmRow> rows;
    if (!store.ReadAlarms(range, &rows, why)) return false;
    past_.clear();
    past_.reserve(rows.size());
    for (const history::AlarmRow& a : rows) {
      const bool fits = a.time >= INT32_MIN && a.time <= INT32_MAX;
      past_.push_back(MakeAlarmRecord(a.severity, fits ? static_cast<int32_t>(a.time) : 0, a.text, false));
    }
    return true;
  }
  TextRows Finish() override {
    uint8_t rec[3] = {};
    const bool ok = LoadColOrder(c_.home, "Alarm", rec, sizeof rec);
    const std::vector<uint16_t> pos = ColumnPositions(ok ? rec : nullptr, sizeof rec);
    if (c_.from_history) return AlarmTableRows(past_, pos);
    replay_.Finish();
    std::string why;
    if (!replay_.AppendToEventLog(&why)) c_.err << "netvane-report: warning: " << why << "\n";
    return AlarmTableRows(replay_.alarms(), pos);
  }

 private:
  ReportContext& c_;
  AlarmWatch replay_;
  std::vector<AlarmRecord> past_;
};

// How a kind takes the command line's options into the settings its window
// reads at creation (the home's values stay the defaults).
void ApplyAddressOptions(const ReportOptions& o, TableOptions& section, uint16_t& addr_mode, uint16_t sort_by,
                         bool has_sort) {
  if (o.layer) section.ProtocolLayer = *o.layer;
  if (o.two_way) section.TwoWay = 1;
  if (o.no_cast) section.NoCast = 1;
  if (o.filter) section.Filter = static_cast<uint16_t>(*o.filter);
  if (has_sort) section.SortBy = sort_by;
  if (o.addr_mode) addr_mode = *o.addr_mode;
  if (o.segments) section.Segments = 1;
}

// The applications nDPI names in the capture, busiest first: packets and
// octets from and to the clients, the flows and clients, first and last
// time; frames without an IP flow in "Others".
class ApplicationsReport : public ReportWriter {
 public:
  explicit ApplicationsReport(ReportContext& c) : c_(c) {}
  ~ApplicationsReport() override {
    if (attached_) StopConsumer(c_.capture.handle());
  }
  bool Begin(std::string* why) override {
    table_ = std::make_shared<apps::AppFlowTable>();
    if (!table_->ok()) {
      *why = "nDPI could not be set up";
      return false;
    }
    if (!StartConsumer(c_.capture.handle(), apps::MakeAppFlowSink(table_))) {
      *why = "cannot attach the application table: " + GetLastDriverError(c_.capture.handle());
      return false;
    }
    attached_ = true;
    return true;
  }
  void OnTick(int32_t) override {}
  TextRows Finish() override {
    StopConsumer(c_.capture.handle());  // the capture thread is done with the table
    attached_ = false;
    table_->EndAll();
    TextRows rows{apps::AppHeadings()};
    for (const apps::AppRow& r : table_->Rows()) rows.push_back(apps::AppCells(r));
    return rows;
  }

 private:
  ReportContext& c_;
  std::shared_ptr<apps::AppFlowTable> table_;
  bool attached_ = false;
};

}  // namespace

// Further kinds (alarms, console, names) are added to this table.
const ReportKind kReportKinds[] = {
    {"matrix", kOptLayer | kOptTwoWay | kOptNoCast | kOptFilter | kOptSort | kOptChart | kOptAddrMode | kOptSegments,
     [](const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort) {
       ApplyAddressOptions(o, o.chart ? s.MatrixChart : s.Matrix, s.Matrix.AddrMode, sort_by, has_sort);
     },
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<MatrixReport>(c); }, true, true},
    {"host", kOptLayer | kOptNoCast | kOptFilter | kOptSort | kOptChart | kOptAddrMode | kOptSegments,
     [](const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort) {
       ApplyAddressOptions(o, o.chart ? s.LogChart : s.Log, s.Log.AddrMode, sort_by, has_sort);
     },
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<HostReport>(c); }, true, true},
    {"service", kOptSort | kOptChart | kOptSegments | kOptClientPorts,
     [](const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort) {
       if (has_sort) (o.chart ? s.ServiceChart : s.Service).SortBy = sort_by;
       if (o.segments) (o.chart ? s.ServiceChart : s.Service).Segments = 1;
       if (o.client_ports) (o.chart ? s.ServiceChart : s.Service).ClientPorts = 1;
     },
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<ServiceReport>(c); }, true, true},
    {"console", 0, [](const ReportOptions&, Settings&, uint16_t, bool) {},
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<ConsoleReport>(c); }, false, true},
    {"names", 0, [](const ReportOptions&, Settings&, uint16_t, bool) {},
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<NamesReport>(c); }},
    {"alarms", 0, [](const ReportOptions&, Settings&, uint16_t, bool) {},
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<AlarmsReport>(c); }, false, true},
    {"applications", 0, [](const ReportOptions&, Settings&, uint16_t, bool) {},
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<ApplicationsReport>(c); }},
};

const ReportKind* FindKind(const std::string& name) {
  for (const ReportKind& k : kReportKinds)
    if (name == k.name) return &k;
  return nullptr;
}

std::string KindList() {
  std::string s;
  for (const ReportKind& k : kReportKinds) s += (s.empty() ? "" : "|") + std::string(k.name);
  return s;
}

}  // namespace nv
