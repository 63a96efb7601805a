// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>

#include <signal.h>
#include <unistd.h>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "accounting/rdm_name_source.h"
#include "accounting/refresh_pass.h"
#include "accounting/table_text.h"
#include "accounting/table_window.h"
#include "base/clock.h"
#include "base/grid_text.h"
#include "base/home.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/text_util.h"
#include "capture/capture_driver.h"
#include "capture/replay_reader.h"
#include "capture/flow_source.h"
#include "base/segments.h"
#include "capture/helper/helper_protocol.h"
#include "capture/stat_counters.h"
#include "filters/filter_profile.h"
#include "flows/ipfix_exporter.h"
#include "names/lookup_queue.h"
#include "names/netbios_lookup.h"
#include "names/peerlist_name_book.h"
#include "refdata/reference_table.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "refdb/sqlite_util.h"
#include "report/alarm_report.h"
#include "statistics/console_report.h"

namespace nv {
namespace {

constexpr int64_t kPollUsec = 300000;  // the main window's log poll period

// Options that only some kinds take.
enum OptionBit : unsigned {
  kOptLayer = 1u << 0,
  kOptTwoWay = 1u << 1,
  kOptNoCast = 1u << 2,
  kOptFilter = 1u << 3,
  kOptSort = 1u << 4,
  kOptChart = 1u << 5,
  kOptAddrMode = 1u << 6,
  kOptSegments = 1u << 7,
};

struct OptionName {
  unsigned bit;
  const char* name;
};
constexpr OptionName kOptionNames[] = {{kOptLayer, "--layer"},   {kOptTwoWay, "--two-way"}, {kOptNoCast, "--no-cast"},
                                       {kOptFilter, "--filter"}, {kOptSort, "--sort"},      {kOptChart, "--chart"},
                                       {kOptAddrMode, "--addr-mode"}, {kOptSegments, "--segments/--segment"}};

unsigned GivenOptions(const ReportOptions& o) {
  unsigned b = 0;
  if (o.layer) b |= kOptLayer;
  if (o.two_way) b |= kOptTwoWay;
  if (o.no_cast) b |= kOptNoCast;
  if (o.filter) b |= kOptFilter;
  if (!o.sort.empty()) b |= kOptSort;
  if (o.chart) b |= kOptChart;
  if (o.addr_mode) b |= kOptAddrMode;
  if (o.segments || !o.segment.empty()) b |= kOptSegments;
  return b;
}

bool ParseNumber(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty()) return false;
  size_t pos = 0;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  uint64_t v = 0;
  for (; pos < s.size(); ++pos) {
    int d;
    char c = s[pos];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    if (v > max) return false;
  }
  *out = v;
  return true;
}

std::string Normalize(const std::string& s) {
  std::string r;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// ---------------------------------------------------------------- capture

// Set by SIGINT or SIGTERM while a capture runs: the run ends at its next
// tick and the table of what was seen is still written (and the scratch
// folder removed), as a user who presses Ctrl+C expects.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void OnInterrupt(int) {
  g_interrupted.store(true, std::memory_order_relaxed);
  // A replay that waits on a silent pipe stops waiting.
  CancelReplayReads();
}

// Catches SIGINT and SIGTERM for its lifetime, then puts back what was there.
class InterruptScope {
 public:
  InterruptScope() {
    g_interrupted.store(false);
    ResetReplayReads();
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~InterruptScope() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The capture a report reads: a manually replayed file or a live interface.
class CaptureSession {
 public:
  ~CaptureSession() {
    if (handle_) {
      StopLog(handle_);
      CloseDriver(handle_);
      CloseDevice(handle_);
    }
  }

  // The file is read once, by the replay itself: damage is reported when
  // the replay reaches it, with the frames before it counted.
  bool OpenReplay(const std::string& path, std::string* why) {
    SetReplayFile(handle_, path, 0, false);
    SetReplayManual(handle_, true);
    replay_ = true;
    return Bind(path, why);
  }

  // Before opening: our own view sent on as IPFIX.
  void ExportTo(const std::string& target) { SetFlowExport(handle_, target); }
  // Before opening: capture sockets of a live interface.
  void UseCaptureSockets(unsigned n) { SetCaptureSockets(handle_, n); }

  bool OpenLive(const std::string& ifname, uint32_t seconds, int promiscuous, std::string* why) {
    if (IsFlowAdapterName(ifname)) SetFlowAdapter(handle_, ifname);
    seconds_ = seconds;
    promiscuous_ = promiscuous;
    return Bind(ifname, why);
  }

  DriverHandle& handle() { return handle_; }
  MediumType medium() const { return medium_; }

  enum class RunResult { kDone, kPartial, kFailed };

  // Calls `tick` with the poll time stamp every 300 ms of capture time until
  // the file ends or the seconds have passed; empty capture time costs one
  // tick, then the clock jumps to the next frame's tick. kPartial with *why
  // when a damaged record ended the file (the frames before it were ticked),
  // kFailed when the capture broke off.
  RunResult Run(const std::function<void(int32_t stamp)>& tick, std::string* why) {
    if (replay_) {
      int64_t t = 0;
      if (ReplayFirstTimestamp(handle_, &t)) {
        for (;;) {
          if (g_interrupted.load(std::memory_order_relaxed)) {
            const uint64_t n = GetReplayFramesRead(handle_);
            *why = "interrupted after " + std::to_string(n) + (n == 1 ? " frame" : " frames") +
                   "; the report is partial";
            return RunResult::kPartial;
          }
          bool eof = false, full = false;
          if (!ReplayAdvance(handle_, t, &eof, &full)) {
            *why = "replay stopped: " + GetLastDriverError(handle_);
            return RunResult::kFailed;
          }
          const int64_t sec = t >= 0 ? t / 1000000 : -((-t + 999999) / 1000000);
          tick(static_cast<int32_t>(sec + static_cast<int64_t>(ClockOffset()) * 60));
          if (full) {
            // The tick drained the log: the same time again.
            const uint64_t read = GetReplayFramesRead(handle_);
            if (read == stalled_at_) {
              *why = "replay stopped: nothing drains the traffic log";
              return RunResult::kFailed;
            }
            stalled_at_ = read;
            continue;
          }
          if (eof) break;
          int64_t next = t;
          if (ReplayNextTimestamp(handle_, &next) && next > t + kPollUsec)
            t += (next - t + kPollUsec - 1) / kPollUsec * kPollUsec;  // time stamps are bounded: no overflow
          else
            t += kPollUsec;
        }
      }
      if (g_interrupted.load(std::memory_order_relaxed)) {
        // The interrupt may have cut a wait on a pipe short: that is no damage.
        const uint64_t n = GetReplayFramesRead(handle_);
        *why = "interrupted after " + std::to_string(n) + (n == 1 ? " frame" : " frames") + "; the report is partial";
        return RunResult::kPartial;
      }
      const std::string damage = GetReplayDamage(handle_);
      if (!damage.empty()) {
        const uint64_t n = GetReplayFramesRead(handle_);
        *why = damage + " (reading stopped after " + std::to_string(n) + (n == 1 ? " frame" : " frames") +
               "; the report is partial)";
        return RunResult::kPartial;
      }
      return RunResult::kDone;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
    auto next = std::chrono::steady_clock::now();
    while (next < end && !g_interrupted.load(std::memory_order_relaxed)) {
      next += std::chrono::milliseconds(kPollUsec / 1000);
      std::this_thread::sleep_until(next);
      AdapterLost(handle_, nullptr);  // through the helper, a lost interface is taken up again here
      tick(StampNow());
    }
    return RunResult::kDone;
  }

  uint64_t LogDrops() const { return GetLogDropCount(handle_); }
  // How often the live interface went down or away during the run, and why.
  uint32_t AdapterLosses(std::string* reason) {
    uint32_t n = 0;
    AdapterLost(handle_, reason, &n);
    return n;
  }

 private:
  bool Bind(const std::string& name, std::string* why) {
    std::string reason;
    if (!OpenDevice(handle_, &reason)) {
      *why = "cannot open the capture device: " + reason;
      return false;
    }
    std::vector<std::string> adapters = GetAdapterList(handle_);
    auto it = std::find(adapters.begin(), adapters.end(), name);
    if (it == adapters.end()) {
      // A replayed file is always offered first, under its own name or not.
      if (replay_ && !adapters.empty()) {
        it = adapters.begin();
      } else {
        *why = name + ": no such capture interface";
        return false;
      }
    }
    if (!replay_ && !IsLanAdapter(handle_, *it)) {
      *why = name + ": not an Ethernet or Token Ring interface";
      return false;
    }
    int promiscuous = promiscuous_;
    if (!OpenDriver(handle_, medium_, static_cast<uint16_t>(it - adapters.begin()), promiscuous, *it, &reason)) {
      if (reason.empty()) reason = GetLastDriverError(handle_);
      // The driver's reasons name the file (or standard input) already, and
      // mostly the adapter too.
      *why = replay_ || reason.compare(0, name.size() + 1, name + ":") == 0 ? reason : name + ": " + reason;
      return false;
    }
    return true;
  }

  DriverHandle handle_;
  MediumType medium_ = kMediumEthernet;
  bool replay_ = false;
  uint64_t stalled_at_ = UINT64_MAX;
  uint32_t seconds_ = 0;
  int promiscuous_ = 1;
};

// ---------------------------------------------------------------- report kinds

// What every kind is given.
struct ReportContext {
  const ReportOptions& o;
  Settings& settings;
  std::string home;
  CaptureSession& capture;
  DisplayNames& names;
  std::ostream& err;  // warnings that do not fail the report
};

// One report kind: prepares before the capture runs, takes each poll tick,
// and gives the rows at the end.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual bool Begin(std::string* why) = 0;
  virtual void OnTick(int32_t stamp) = 0;
  virtual TextRows Finish() = 0;
};

// The traffic kinds: the driver's log merged into the lookups on every tick,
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
    AccountingEnv env{state_.get(), &c_.names, &c_.settings, c_.home};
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
    // Drain the ring: a tick may hold more frames than one buffer.
    for (;;) {
      if (!PollLog(c_.capture.handle(), buffer_.data(), static_cast<uint32_t>(buffer_.size()))) return;
      uint32_t n;
      std::memcpy(&n, buffer_.data(), 4);
      if (n == 0) return;
      state_->MergeLogEntries(buffer_.data(), buffer_.size(), stamp);
      if (n < kMaxLogEntries) return;
    }
  }

  TextRows Finish() override {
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
    return Rows(*window_);
  }

 protected:
  virtual TextRows Rows(Window& w) = 0;
  std::vector<uint16_t> Positions(const char* section, size_t n) {
    std::vector<uint8_t> rec(n, 0);
    bool ok = LoadColOrder(c_.home, section, rec.data(), n);
    return ColumnPositions(ok ? rec.data() : nullptr, n);
  }

  ReportContext& c_;
  std::unique_ptr<TrafficState> state_;
  std::unique_ptr<Window> window_;
  std::vector<uint8_t> buffer_;
};

class MatrixReport : public TrafficReport<MatrixWindow> {
 public:
  using TrafficReport::TrafficReport;
  TextRows Rows(MatrixWindow& w) override {
    const bool two_way = w.TwoWay() != 0;
    if (w.chart()) return MatrixChartRows(*w.table(), two_way);
    return MatrixTableRows(*w.table(), two_way, w.IpLayer(), Positions("Matrix", kMatrixColumns), w.Segments());
  }
};

class HostReport : public TrafficReport<HostWindow> {
 public:
  using TrafficReport::TrafficReport;
  TextRows Rows(HostWindow& w) override {
    if (w.chart()) return HostChartRows(*w.table());
    return HostTableRows(*w.table(), w.IpLayer(), Positions("Log", kHostColumns), w.Segments());
  }
};

class ServiceReport : public TrafficReport<ServiceWindow> {
 public:
  using TrafficReport::TrafficReport;
  TextRows Rows(ServiceWindow& w) override {
    if (w.chart()) return ServiceChartRows(*w.table());
    return ServiceTableRows(*w.table(), Positions("Service", kServiceColumns), w.Segments());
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
    GetStatistics(c_.capture.handle(), &stat);
    return ConsoleReportRows(stat, c_.capture.medium());
  }

 private:
  ReportContext& c_;
};

// The address book after the capture, as the Address Book dialog lists it
// (MAC, IP address, host name, its source; sorted by address). The driver
// collects NetBIOS names, and the DHCP, mDNS, LLMNR and DNS-answer names the
// settings switch on, from the start, and they are polled as the main window's
// timer 4 polls them: a minute apart, ten times, each name capitalised into
// the book by SyncHost. The end of a shorter capture counts as one more
// poll, so names seen after the last full minute are not lost.
//
// The book is a private copy of the home's db/host.dbd (or a new one) in a
// temporary folder, removed afterwards: a report never writes the home. The
// station running the report is not added (no SyncGateway: the report
// describes the capture, not this machine), and no DNS server is asked.
class NamesReport : public ReportWriter {
 public:
  explicit NamesReport(ReportContext& c) : c_(c) {}
  ~NamesReport() override {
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
    NetBiosLookup::Callbacks cb;
    cb.start_driver = [h] { return StartBiosName(*h) != 0; };
    cb.poll_driver = [h](uint8_t* b, uint32_t n) { return PollBiosName(*h, b, n) != 0; };
    cb.stop_driver = [h] { StopBiosName(*h); };
    if (uint32_t mask = NameCollectorMask(c_.settings)) {
      cb.start_names = [h, mask] { return StartHostName(*h, mask) != 0; };
      cb.poll_names = [h](uint8_t* b, uint32_t n) { return PollHostName(*h, b, n) != 0; };
      cb.stop_names = [h] { StopHostName(*h); };
    }
    lookup_ = std::make_unique<NetBiosLookup>(*book_, std::move(cb));
    lookup_->Start();
    if (!lookup_->Running()) {
      *why = "the NetBIOS name collection could not be started";
      return false;
    }
    return true;
  }

  void OnTick(int32_t stamp) override {
    if (!started_) {
      started_ = true;
      next_poll_ = static_cast<int64_t>(stamp) + kBiosPollSeconds;
    }
    // Once per minute of capture time; a jump over empty time polls once.
    if (lookup_->Running() && stamp >= next_poll_) {
      lookup_->OnTimer();
      next_poll_ += (stamp - next_poll_) / kBiosPollSeconds * kBiosPollSeconds + kBiosPollSeconds;
    }
  }

  TextRows Finish() override {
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
      h.source = kNameDnsAnswer;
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
  static constexpr int64_t kBiosPollSeconds = 60;  // timer 4

  // The address book without the monitoring station.
  class CaptureBook : public PeerlistNameBook {
   public:
    using PeerlistNameBook::PeerlistNameBook;
    int SyncGateway(const std::string&) override { return kRdmOk; }
  };

  ReportContext& c_;
  std::string dir_;
  std::unique_ptr<CPeerlist> peers_;
  std::unique_ptr<CaptureBook> book_;
  std::unique_ptr<NetBiosLookup> lookup_;
  bool started_ = false;
  int64_t next_poll_ = 0;
};

// The alarms raised while the capture is replayed (alarm_report.h); like
// the program, they are appended to the home's event.log.
class AlarmsReport : public ReportWriter {
 public:
  explicit AlarmsReport(ReportContext& c) : c_(c), replay_(c.capture.handle(), c.settings, c.home, c.o.numeric) {}
  bool Begin(std::string* why) override { return replay_.Begin(c_.capture.medium(), why); }
  void OnTick(int32_t stamp) override { replay_.OnTick(stamp); }
  TextRows Finish() override {
    replay_.Finish();
    std::string why;
    if (!replay_.AppendToEventLog(&why)) c_.err << "netvane-report: warning: " << why << "\n";
    uint8_t rec[3] = {};
    bool ok = LoadColOrder(c_.home, "Alarm", rec, sizeof rec);
    return AlarmTableRows(replay_.alarms(), ColumnPositions(ok ? rec : nullptr, sizeof rec));
  }

 private:
  ReportContext& c_;
  AlarmReplay replay_;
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

struct ReportKind {
  const char* name;
  unsigned options;  // the options this kind takes
  // Puts the options into the settings; sort_by is the parsed --sort.
  void (*apply)(const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort);
  std::unique_ptr<ReportWriter> (*make)(ReportContext& c);
};

// Further kinds (alarms, console, names) are added to this table.
const ReportKind kReportKinds[] = {
    {"matrix", kOptLayer | kOptTwoWay | kOptNoCast | kOptFilter | kOptSort | kOptChart | kOptAddrMode | kOptSegments,
     [](const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort) {
       ApplyAddressOptions(o, o.chart ? s.MatrixChart : s.Matrix, s.Matrix.AddrMode, sort_by, has_sort);
     },
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<MatrixReport>(c); }},
    {"host", kOptLayer | kOptNoCast | kOptFilter | kOptSort | kOptChart | kOptAddrMode | kOptSegments,
     [](const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort) {
       ApplyAddressOptions(o, o.chart ? s.LogChart : s.Log, s.Log.AddrMode, sort_by, has_sort);
     },
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<HostReport>(c); }},
    {"service", kOptSort | kOptChart | kOptSegments,
     [](const ReportOptions& o, Settings& s, uint16_t sort_by, bool has_sort) {
       if (has_sort) (o.chart ? s.ServiceChart : s.Service).SortBy = sort_by;
       if (o.segments) (o.chart ? s.ServiceChart : s.Service).Segments = 1;
     },
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<ServiceReport>(c); }},
    {"console", 0, [](const ReportOptions&, Settings&, uint16_t, bool) {},
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<ConsoleReport>(c); }},
    {"names", 0, [](const ReportOptions&, Settings&, uint16_t, bool) {},
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<NamesReport>(c); }},
    {"alarms", 0, [](const ReportOptions&, Settings&, uint16_t, bool) {},
     [](ReportContext& c) -> std::unique_ptr<ReportWriter> { return std::make_unique<AlarmsReport>(c); }},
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

// Column headers a sort rule may name, by column number.
std::vector<std::pair<uint16_t, std::string>> SortColumns(const std::string& kind) {
  std::vector<std::pair<uint16_t, std::string>> cols;
  if (kind == "matrix") {
    for (uint16_t c = 1; c <= kMatrixColumns; ++c) {
      cols.push_back({c, MatrixHeader(c, false)});
      cols.push_back({c, MatrixHeader(c, true)});
    }
  } else if (kind == "host") {
    for (uint16_t c = 1; c <= kHostColumns; ++c) cols.push_back({c, HostHeader(c)});
  } else if (kind == "service") {
    for (uint16_t c = 1; c <= kServiceColumns; ++c) cols.push_back({c, ServiceHeader(c)});
  }
  return cols;
}

// Chart measures: the columns whose bits a chart SortBy may set.
bool ChartMeasure(const std::string& kind, uint16_t col) {
  if (kind == "matrix") return col >= 3 && col <= 5;
  if (kind == "host") return col >= 4 && col <= 10;
  if (kind == "service") return col >= 4 && col <= 8;
  return false;
}

std::optional<uint16_t> FindColumn(const std::string& kind, const std::string& name, std::string* error) {
  const std::string n = Normalize(name);
  uint64_t num;
  if (ParseNumber(name, 0x7FFF, &num)) return static_cast<uint16_t>(num);
  std::optional<uint16_t> prefix;
  bool ambiguous = false;
  for (const auto& [col, header] : SortColumns(kind)) {
    std::string h = Normalize(header);
    if (h == n) return col;
    if (!n.empty() && h.compare(0, n.size(), n) == 0) {
      if (prefix && *prefix != col) ambiguous = true;
      prefix = col;
    }
  }
  if (prefix && !ambiguous) return prefix;
  *error = "--sort: " + std::string(ambiguous ? "ambiguous" : "unknown") + " column \"" + name + "\"";
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> ParseSortRule(const std::string& kind, bool chart, const std::string& rule, std::string* error) {
  uint64_t raw;
  if (ParseNumber(rule, 0xFFFF, &raw)) return static_cast<uint16_t>(raw);
  if (chart) {
    uint16_t bits = 0;
    size_t start = 0;
    while (start <= rule.size()) {
      size_t plus = rule.find('+', start);
      std::string part = rule.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      auto col = FindColumn(kind, part, error);
      if (!col) return std::nullopt;
      if (!ChartMeasure(kind, *col)) {
        *error = "--sort: \"" + part + "\" is not a chart measure";
        return std::nullopt;
      }
      bits |= static_cast<uint16_t>(1u << *col);
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    return bits;
  }
  std::string col_text = rule;
  bool ascending = false;
  if (size_t colon = rule.rfind(':'); colon != std::string::npos) {
    std::string dir = Normalize(rule.substr(colon + 1));
    if (dir == "asc" || dir == "ascending") {
      ascending = true;
    } else if (dir != "desc" && dir != "descending") {
      *error = "--sort: direction must be asc or desc";
      return std::nullopt;
    }
    col_text = rule.substr(0, colon);
  }
  auto col = FindColumn(kind, col_text, error);
  if (!col) return std::nullopt;
  return static_cast<uint16_t>(*col | (ascending ? kSortAscending : 0));
}

const char* ReportUsageText() {
  return "usage: netvane-report --replay FILE --table KIND [OPTION]...\n"
         "       netvane-report --interface IF --seconds N --table KIND [OPTION]...\n"
         "       netvane-report --flows udp:PORT[@ADDRESS] --seconds N --table KIND [OPTION]...\n"
         "\n"
         "Replays the capture through the traffic log, merging every 300 ms of capture time, runs one\n"
         "refresh pass of the chosen window and writes what its Save command writes. Defaults come from\n"
         "the home's settings.ini.\n"
         "\n"
         "Options:\n"
         "  --replay FILE             read the pcap or pcapng capture FILE (- for the standard input)\n"
         "  --interface IF            capture live from the network interface IF instead\n"
         "  --flows udp:PORT[@ADDR]   collect NetFlow v5/v9, IPFIX and sFlow from exporters on a UDP port\n"
         "  --seconds N               with --interface or --flows: capture for N seconds\n"
         "  --capture-sockets N       with --interface: N capture sockets, a reading thread each, for links\n"
         "                            one core cannot read alone (default 1; 0: one per two cores, at most 4)\n"
         "  --export-ipfix HOST:PORT  send the traffic on as IPFIX flow records to a collector\n"
         "  --home DIR                the Netvane home (default $NETVANE_HOME, else ~/.local/share/netvane)\n"
         "  --table KIND              the window: matrix, host, service, console, names or alarms\n"
         "  --layer ip|mac            matrix, host: count by IP or by MAC address\n"
         "  --two-way                 matrix: both directions of an address pair in one row\n"
         "  --no-cast                 matrix, host: leave out broadcast and multicast traffic\n"
         "  --filter N                matrix, host: display filter profile N of the home's filter.ini\n"
         "  --segments                matrix, host, service: a row per segment (flow exporter and\n"
         "                            interface), with a last column Segment (\"192.0.2.1 if 3\")\n"
         "  --segment \"ADDR if N\"     matrix, host, service: only traffic of this segment (repeatable)\n"
         "  --sort RULE               matrix, host, service: sort the rows by RULE\n"
         "  --chart                   matrix, host, service: the top-15 chart's rows, not the table's\n"
         "  --addr-mode BITS          matrix, host: names shown, the sum of 1 address, 2 vendor, 4 host name\n"
         "  --numeric                 addresses only: no address book, vendor or service names\n"
         "  --format tsv|csv          tab-separated (the default) or comma-separated rows\n"
         "  --output FILE             write the rows to FILE, not to the standard output\n"
         "  --max-lookup N            records the traffic lookup always holds, 256 to 1048576 (MaxLogLookup)\n"
         "  --max-service-lookup N    records the service lookup always holds, 256 to 1048576\n"
         "                            (MaxServiceLookup)\n"
         "  --lookup-budget MIB       memory the lookups may grow into beyond those, 0 to 1048576 MiB\n"
         "                            (LookupBudget, 256 by default; 0: they do not grow)\n"
         "  -h, --help                show this help and exit\n"
         "  --version                 show the version and exit\n"
         "\n"
         "RULE: the SortBy number, or a column header with :asc or :desc (charts: measures joined by\n"
         "'+', e.g. \"octets in+octets out\").\n"
         "--table console writes the four console tabs (counts and shares) after the whole capture.\n"
         "--table names writes the address book after the capture: the home's book with the NetBIOS\n"
         "names seen on the wire, polled a minute apart ten times (a private copy; the home is not written).\n"
         "--table alarms writes the password and duplicate-address alarms raised on the way (severity,\n"
         "time stamp, description) and, as the program does, appends them to the home's event.log; with\n"
         "StationAlarm=1 in the [Preference] section of the home's settings.ini (the Preferences' new\n"
         "station box), new stations and addresses moved to another MAC too.\n"
         "Exit status: 0 success, 1 unreadable capture (or other failure), 2 usage error, 3 partial: a damaged\n"
         "capture file or an interface that went away, reported on standard error; the table holds what was\n"
         "read before the damage (or around the interface's absence).\n";
}

std::optional<ReportOptions> ParseReportArgs(const std::vector<std::string>& args, std::string* error) {
  ReportOptions o;
  auto fail = [&](const std::string& why) -> std::optional<ReportOptions> {
    *error = why;
    return std::nullopt;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i], value;
    bool inline_value = false;
    if (a.rfind("--", 0) == 0) {
      if (size_t eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        inline_value = true;
      }
    }
    auto need = [&]() -> bool {
      if (inline_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto number = [&](uint64_t max, uint64_t* out) { return need() && ParseNumber(value, max, out); };
    uint64_t n = 0;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version" && !inline_value) {
      o.version = true;
    } else if (a == "--replay") {
      if (!need() || value.empty()) return fail("--replay needs a file");
      o.replay = value;
    } else if (a == "--interface") {
      if (!need() || value.empty()) return fail("--interface needs an interface name");
      o.interface = value;
    } else if (a == "--flows") {
      if (!need() || value.empty()) return fail("--flows needs udp:PORT or udp:PORT@ADDRESS");
      FlowAdapterSpec spec;
      std::string why;
      if (!ParseFlowAdapter(value, &spec, &why)) return fail(why);
      o.flows = value;
    } else if (a == "--export-ipfix") {
      if (!need() || value.empty() || value.find(':') == std::string::npos)
        return fail("--export-ipfix needs HOST:PORT");
      o.export_ipfix = value;
    } else if (a == "--seconds") {
      if (!number(86400u * 366, &n) || n == 0) return fail("--seconds needs a positive number");
      o.seconds = static_cast<uint32_t>(n);
    } else if (a == "--capture-sockets") {
      if (!number(nv::helper::kMaxCaptureSockets, &n))
        return fail("--capture-sockets needs a number from 0 to " + std::to_string(nv::helper::kMaxCaptureSockets));
      o.capture_sockets = static_cast<uint32_t>(n);
    } else if (a == "--home") {
      if (!need() || value.empty()) return fail("--home needs a folder");
      o.home = value;
    } else if (a == "--table") {
      if (!need()) return fail("--table needs a kind: " + KindList());
      o.table = value;
    } else if (a == "--layer") {
      if (!need()) return fail("--layer needs ip or mac");
      if (value == "ip")
        o.layer = 1;
      else if (value == "mac")
        o.layer = 0;
      else
        return fail("--layer must be ip or mac");
    } else if (a == "--two-way" && !inline_value) {
      o.two_way = true;
    } else if (a == "--no-cast" && !inline_value) {
      o.no_cast = true;
    } else if (a == "--chart" && !inline_value) {
      o.chart = true;
    } else if (a == "--numeric" && !inline_value) {
      o.numeric = true;
    } else if (a == "--segments" && !inline_value) {
      o.segments = true;
    } else if (a == "--segment") {
      SegmentKey k;
      if (!need() || !ParseSegmentText(value, &k))
        return fail("--segment needs an exporter and an interface index, as \"192.0.2.1 if 3\"");
      o.segment.push_back(SegmentKeyText(k));
    } else if (a == "--filter") {
      if (!number(0xFFFF, &n)) return fail("--filter needs a profile number");
      o.filter = static_cast<uint32_t>(n);
    } else if (a == "--sort") {
      if (!need() || value.empty()) return fail("--sort needs a rule");
      o.sort = value;
    } else if (a == "--addr-mode") {
      if (!number(0xFFFF, &n)) return fail("--addr-mode needs a number (1 address, 2 vendor, 4 host name)");
      o.addr_mode = static_cast<uint16_t>(n);
    } else if (a == "--format") {
      if (!need()) return fail("--format needs tsv or csv");
      if (value == "tsv")
        o.separator = '\t';
      else if (value == "csv")
        o.separator = ',';
      else
        return fail("--format must be tsv or csv");
    } else if (a == "--output") {
      if (!need() || value.empty()) return fail("--output needs a file");
      o.output = value;
    } else if (a == "--max-lookup") {
      // The range the Preferences page and settings.ini take: a lookup of
      // no records would only give an empty table.
      if (!number(0xFFFFFFFFu, &n) || n < kMinTrafficLookup || n > kMaxTrafficLookup)
        return fail("--max-lookup needs a number from " + std::to_string(kMinTrafficLookup) + " to " +
                    std::to_string(kMaxTrafficLookup));
      o.max_lookup = static_cast<uint32_t>(n);
    } else if (a == "--max-service-lookup") {
      if (!number(0xFFFFFFFFu, &n) || n < kMinServiceLookup || n > kMaxServiceLookup)
        return fail("--max-service-lookup needs a number from " + std::to_string(kMinServiceLookup) + " to " +
                    std::to_string(kMaxServiceLookup));
      o.max_service_lookup = static_cast<uint32_t>(n);
    } else if (a == "--lookup-budget") {
      if (!number(0xFFFFFFFFu, &n) || n > kMaxLookupBudget)
        return fail("--lookup-budget needs a number of MiB from " + std::to_string(kMinLookupBudget) + " to " +
                    std::to_string(kMaxLookupBudget));
      o.lookup_budget = static_cast<uint32_t>(n);
    } else {
      return fail("unknown option " + args[i]);
    }
  }
  if (o.help || o.version) return o;
  const int sources = !o.replay.empty() + !o.interface.empty() + !o.flows.empty();
  if (sources != 1) return fail("give either --replay FILE, --interface IF or --flows udp:PORT");
  if (!o.interface.empty() && o.seconds == 0) return fail("--interface needs --seconds N");
  if (!o.flows.empty() && o.seconds == 0) return fail("--flows needs --seconds N");
  if (!o.replay.empty() && o.seconds != 0) return fail("--seconds goes with --interface or --flows");
  if (o.capture_sockets && o.interface.empty()) return fail("--capture-sockets goes with --interface");
  const ReportKind* kind = FindKind(o.table);
  if (!kind) return fail(o.table.empty() ? "--table is required: " + KindList() : "unknown --table " + o.table);
  unsigned stray = GivenOptions(o) & ~kind->options;
  for (const OptionName& on : kOptionNames)
    if (stray & on.bit) return fail(std::string(on.name) + " does not apply to --table " + o.table);
  if (!o.sort.empty()) {
    std::string why;
    if (!ParseSortRule(o.table, o.chart, o.sort, &why)) return fail(why);
  }
  return o;
}

// The rows exactly as the grid's Save command writes them.
static std::string SeparatedText(const TextRows& rows, char sep) {
  std::string text;
  for (const auto& row : rows) AppendDelimitedRow(text, row, sep);
  return text;
}

int RunReport(const ReportOptions& o, std::ostream& out, std::ostream& err) {
  const ReportKind* kind = FindKind(o.table);
  if (!kind) {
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
  kind->apply(o, settings, sort_by, !o.sort.empty());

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
  std::string why;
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
  const std::string live = o.flows.empty() ? o.interface : o.flows;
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
  std::unique_ptr<ReportWriter> writer = kind->make(ctx);
  if (!writer->Begin(&why)) {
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
  const CaptureSession::RunResult run = capture.Run([&](int32_t stamp) { writer->OnTick(stamp); }, &why);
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
  const uint32_t losses = capture.AdapterLosses(&lost_why);
  if (losses > 0)
    err << "netvane-report: " << o.interface << ": " << lost_why << "; the capture was interrupted"
        << (losses > 1 ? " " + std::to_string(losses) + " times" : std::string()) << ", the table is partial\n";
  const int done = losses > 0 || status == kReportPartial ? kReportPartial : kReportOk;
  const std::string text = SeparatedText(writer->Finish(), o.separator);

  if (o.output.empty()) {
    out << text;
    out.flush();
    if (!out) {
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
  file << text;
  file.close();
  if (!file) {
    err << "netvane-report: " << o.output << ": write failed\n";
    return kReportFailed;
  }
  return done;
}

}  // namespace nv
