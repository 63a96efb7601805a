// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/table_window.h"

#include <cstring>
#include <mutex>

#include "base/strings.h"
#include "refdb/rdm_mutexes.h"

namespace nv {
namespace {

constexpr unsigned kStrNone = 64093;

std::string FilterPath(const std::string& home) { return home.empty() ? "filter.ini" : home + "/filter.ini"; }

template <class Lookup>
FillState FillOf(const TrafficState* state, const std::shared_ptr<const Lookup>& lookup, bool table_full) {
  FillState f;
  if (lookup) {
    f.lookup_full = lookup->Full();
    f.dropped = lookup->Dropped();
    f.lookup_capacity = lookup->capacity();
    f.lookup_records = lookup->Count();
  }
  if (state) {
    f.budget_bytes = state->BudgetBytes();
    f.log_dropped = state->LogDropped();
    f.kernel_dropped = state->KernelDropped();
  }
  f.table_full = table_full;
  return f;
}

void ReadAddressOptions(AddressWindowOptions& o, const TableOptions& s, const std::string& home) {
  o.NoCast = s.NoCast;
  o.ProtocolLayer = s.ProtocolLayer;
  o.SortBy = s.SortBy;
  o.filter_index = s.Filter;
  o.filter_name = Str(kStrNone);
  o.filter = InitialFilterContent();
  o.segment_filter.clear();
  o.Segments = s.Segments ? 1 : 0;
  if (o.filter_index != 0)
    LoadWindowFilter(FilterPath(home), o.filter_index, o.filter_name, o.filter, o.segment_filter);
}

void ClearFilter(AddressWindowOptions& o, TableOptions& s) {
  o.filter_index = 0;
  s.Filter = 0;
  // Only the head of the record: mask, mode, count and the first ranges.
  std::memset(&o.filter, 0, kShowAllClearBytes);
  o.segment_filter.clear();
  o.filter_name = Str(kStrNone);
}

}  // namespace

std::string LookupFullText(bool service, const FillState& f) {
  return Format(Str(service ? 64944 : 64951).c_str(), f.lookup_records, static_cast<unsigned>(f.budget_bytes >> 20),
                static_cast<unsigned long long>(f.dropped));
}

void ApplyMatrixSortDefaults(Settings& s) {
  if (s.Matrix.SortBy == 0) s.Matrix.SortBy = kMatrixTableSortDefault;
  if (s.MatrixChart.SortBy == 0) s.MatrixChart.SortBy = kMatrixChartSortDefault;
}
void ApplyHostSortDefaults(Settings& s) {
  if (s.Log.SortBy == 0) s.Log.SortBy = kHostTableSortDefault;
  if (s.LogChart.SortBy == 0) s.LogChart.SortBy = kHostChartSortDefault;
}
void ApplyServiceSortDefaults(Settings& s) {
  if (s.Service.SortBy == 0) s.Service.SortBy = kServiceTableSortDefault;
  if (s.ServiceChart.SortBy == 0) s.ServiceChart.SortBy = kServiceChartSortDefault;
}

// ---------------------------------------------------------------- AddressTableWindow

template <class Table>
AddressTableWindow<Table>::AddressTableWindow(const AccountingEnv& env, bool chart,
                                              TableOptions Settings::*table_section,
                                              TableOptions Settings::*chart_section)
    : table_section_(table_section), chart_section_(chart_section) {
  this->env_ = env;
  this->chart_ = chart;
  if (!env.state || !env.names || !env.settings || !env.state->ok()) return;
  env.state->StartTrafficLookup();
  if (!this->AllocateTable()) return;
  env.state->AddTrafficUser();
  user_added_ = true;
}

template <class Table>
AddressTableWindow<Table>::~AddressTableWindow() {
  this->StopForDestroy();
  if (user_added_) this->env_.state->ReleaseTrafficLookup();
}

template <class Table>
bool AddressTableWindow<Table>::ToggleProtocolLayer() {
  return this->ChangeOption([&] {
    o_.ProtocolLayer = o_.ProtocolLayer == 1 ? 0 : 1;
    Section().ProtocolLayer = o_.ProtocolLayer;
  });
}

template <class Table>
bool AddressTableWindow<Table>::ToggleNoCast() {
  return this->ChangeOption([&] {
    o_.NoCast = o_.NoCast ? 0 : 1;
    Section().NoCast = o_.NoCast;
  });
}

template <class Table>
bool AddressTableWindow<Table>::ShowAll() {
  return this->ChangeOption([&] { ClearFilter(o_, Section()); });
}

template <class Table>
bool AddressTableWindow<Table>::SetSegmentFilter(const SegmentFilter& segments) {
  return this->ChangeOption([&] { o_.segment_filter = segments; });
}

template <class Table>
bool AddressTableWindow<Table>::ToggleSegments() {
  return this->ChangeOption([&] {
    o_.Segments = o_.Segments ? 0 : 1;
    Section().Segments = o_.Segments;
  });
}

template <class Table>
bool AddressTableWindow<Table>::ApplyFilter(uint32_t index, const std::string& name, const FilterContent& content,
                                            const SegmentFilter& segments) {
  return this->ChangeOption([&] {
    o_.filter_index = index;
    o_.filter_name = name;
    o_.filter = content;
    o_.segment_filter = segments;
    Section().Filter = static_cast<uint16_t>(index);
  });
}

template <class Table>
void AddressTableWindow<Table>::SetSortBy(uint16_t sort_by) {
  o_.SortBy = sort_by;
  Section().SortBy = sort_by;
}

template <class Table>
FillState AddressTableWindow<Table>::Fill() const {
  const TrafficState* state = this->env_.state;
  return FillOf(state, state ? state->Traffic() : nullptr, this->TableFull());
}

template class AddressTableWindow<MatrixTable>;
template class AddressTableWindow<HostTable>;

// ---------------------------------------------------------------- MatrixWindow

MatrixWindow::MatrixWindow(const AccountingEnv& env, bool chart)
    : AddressTableWindow(env, chart, &Settings::Matrix, &Settings::MatrixChart) {
  if (!user_added_) return;
  ApplyMatrixSortDefaults(*env_.settings);
  const TableOptions& s = Section();
  two_way_ = s.TwoWay;
  ReadAddressOptions(o_, s, env_.home);
}

MatrixPassOptions MatrixWindow::PassOptions() const {
  MatrixPassOptions p;
  FillPassOptions(p);
  p.TwoWay = two_way_;
  // Every Traffic Matrix table sorts by the Matrix setting, every chart by
  // the MatrixChart one; names always use the Matrix display bits.
  p.SortBy = chart_ ? env_.settings->MatrixChart.SortBy : env_.settings->Matrix.SortBy;
  p.AddrMode = env_.settings->Matrix.AddrMode;
  return p;
}

bool MatrixWindow::StartPass(std::function<void()> on_update) {
  // A window without a table may lack its settings too: no options are read then.
  return table_ && StartAddressPass(PassOptions(), &MatrixRefreshPass, std::move(on_update));
}

bool MatrixWindow::ToggleTwoWay() {
  return ChangeOption([&] {
    two_way_ = two_way_ ? 0 : 1;
    Section().TwoWay = two_way_;
  });
}

bool MatrixWindow::Rename(uint32_t rows) {
  if (!table_ || worker_.PassRunning() || worker_.StopFlag()) return false;
  const uint16_t bits = env_.settings->Matrix.AddrMode;
  MatrixTable& t = *table_;
  for (uint32_t r = 0; r < rows && r < t.count; ++r) {
    MatrixEntry& e = t.entries[r];
    std::scoped_lock lock(NameMutex, AddrBookMutex);
    if (IpLayer()) {
      env_.names->IpName(e.family, e.addr2, e.name2, bits, nullptr);
      env_.names->IpName(e.family, e.addr1, e.name1, bits, nullptr);
    } else {
      env_.names->MacName(e.addr2, e.name2, bits, 0);
      env_.names->MacName(e.addr1, e.name1, bits, 0);
    }
  }
  // A chart's points are its first entries; their labels follow the names.
  for (uint32_t k = 0; chart_ && k < rows && k < t.chart.top && k < t.count; ++k) {
    std::memcpy(t.chart.items[k].label1, t.entries[k].name1, sizeof t.chart.items[k].label1);
    std::memcpy(t.chart.items[k].label2, t.entries[k].name2, sizeof t.chart.items[k].label2);
  }
  return true;
}

// ---------------------------------------------------------------- HostWindow

HostWindow::HostWindow(const AccountingEnv& env, bool chart)
    : AddressTableWindow(env, chart, &Settings::Log, &Settings::LogChart) {
  if (!user_added_) return;
  ApplyHostSortDefaults(*env_.settings);
  ReadAddressOptions(o_, Section(), env_.home);
}

HostPassOptions HostWindow::PassOptions() const {
  HostPassOptions p;
  FillPassOptions(p);
  p.SortBy = o_.SortBy;
  p.AddrMode = env_.settings->Log.AddrMode;
  return p;
}

bool HostWindow::StartPass(std::function<void()> on_update) {
  return table_ && StartAddressPass(PassOptions(), &HostRefreshPass, std::move(on_update));
}

bool HostWindow::Rename(uint32_t rows) {
  if (!table_ || worker_.PassRunning() || worker_.StopFlag()) return false;
  const uint16_t bits = env_.settings->Log.AddrMode;
  HostTable& t = *table_;
  for (uint32_t r = 0; r < rows && r < t.count; ++r) {
    HostEntry& e = t.entries[r];
    std::scoped_lock lock(NameMutex, AddrBookMutex);
    if (IpLayer())
      env_.names->IpName(e.family, e.addr, e.name, bits, nullptr);
    else
      env_.names->MacName(e.addr, e.name, bits, 0);
  }
  for (uint32_t k = 0; chart_ && k < rows && k < t.chart.top && k < t.count; ++k)
    std::memcpy(t.chart.items[k].label, t.entries[k].name, sizeof t.chart.items[k].label);
  return true;
}

// ---------------------------------------------------------------- ServiceWindow

ServiceWindow::ServiceWindow(const AccountingEnv& env, bool chart) {
  env_ = env;
  chart_ = chart;
  if (!env_.state || !env_.names || !env_.settings || !env_.state->ok()) return;
  if (!env_.state->StartServiceLookup()) return;
  if (!AllocateTable()) return;
  env_.state->AddServiceUser();
  user_added_ = true;
  ApplyServiceSortDefaults(*env_.settings);
  sort_by_ = Section().SortBy;
  segments_ = Section().Segments ? 1 : 0;
  client_ports_ = Section().ClientPorts ? 1 : 0;
}

ServiceWindow::~ServiceWindow() {
  StopForDestroy();
  if (user_added_) env_.state->ReleaseServiceLookup();
}

ServicePassOptions ServiceWindow::PassOptions() const {
  ServicePassOptions p;
  p.chart = chart_;
  p.SortBy = sort_by_;
  p.segments = segments_ != 0;
  p.segment_filter = segment_filter_;
  p.client_ports = client_ports_ != 0;
  return p;
}

bool ServiceWindow::ToggleClientPorts() {
  return ChangeOption([&] {
    client_ports_ = client_ports_ ? 0 : 1;
    Section().ClientPorts = client_ports_;
  });
}

bool ServiceWindow::ToggleSegments() {
  return ChangeOption([&] {
    segments_ = segments_ ? 0 : 1;
    Section().Segments = segments_;
  });
}

bool ServiceWindow::SetSegmentFilter(const SegmentFilter& segments) {
  return ChangeOption([&] { segment_filter_ = segments; });
}

bool ServiceWindow::StartPass(std::function<void()> on_update) {
  if (!table_) return false;
  auto lookup = env_.state->Service();
  if (!lookup) return false;
  auto table = table_;
  ServicePassOptions o = PassOptions();
  DisplayNames* names = env_.names;
  return worker_.StartPass(
      [table, lookup, o, names](const WorkerRun& run) {
        return ServiceRefreshPass(*lookup, o, *names, *table, run.stop_flag());
      },
      std::move(on_update));
}

void ServiceWindow::SetSortBy(uint16_t sort_by) {
  sort_by_ = sort_by;
  Section().SortBy = sort_by;
}

FillState ServiceWindow::Fill() const {
  return FillOf(env_.state, env_.state ? env_.state->Service() : nullptr, TableFull());
}

bool ServiceWindow::Rename(uint32_t rows) {
  if (!table_ || worker_.PassRunning() || worker_.StopFlag()) return false;
  ServiceTable& t = *table_;
  for (uint32_t r = 0; r < rows && r < t.count; ++r) {
    if (t.entries[r].client_ports) continue;  // its name is no port's
    std::lock_guard<std::mutex> lock(PortDbMutex);
    env_.names->ServiceName(t.entries[r].port, t.entries[r].name);
  }
  for (uint32_t k = 0; chart_ && k < rows && k < t.chart.top && k < t.count; ++k)
    std::memcpy(t.chart.items[k].label, t.entries[k].name, sizeof t.entries[k].name);
  return true;
}

}  // namespace nv
