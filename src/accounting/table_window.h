// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine side of a Traffic Matrix, Host or Service window (table or
// chart): its options as read from the settings, its table, its display
// filter, and its refresh worker. The window's frame (Qt) owns one, starts a
// pass on every refresh tick, and reads the table when the pass reports.
//
//   MatrixWindow w(env, /*chart=*/false);      // creation; !w.ok(): 64125
//   w.StartPass([&] { post ThreadUpdate });    // timer 1, timer 2, Refresh
//   ... on ThreadUpdate: w.Table()->count, entries, chart feed
//   w.ToggleNoCast(); w.StartPass(...);        // an option change, then a pass at once
//   destruction = the window's destroy (workers stopped, lookup released)
//
// Everything here runs on the user-interface thread; only the pass body
// runs on the refresh thread. Read Table() only while no pass runs (between
// the pass's update and the next StartPass), as the frame's views do.
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "accounting/refresh_pass.h"
#include "accounting/refresh_worker.h"
#include "accounting/table_entries.h"
#include "base/settings.h"
#include "filters/filter_profile.h"

namespace nv {

// What a window reaches through the application object.
struct AccountingEnv {
  TrafficState* state = nullptr;
  DisplayNames* names = nullptr;
  Settings* settings = nullptr;
  std::string home;  // where filter.ini lives
};

// The SortBy values a frame creation fixes: 0 becomes the kind's default.
void ApplyMatrixSortDefaults(Settings& s);
void ApplyHostSortDefaults(Settings& s);
void ApplyServiceSortDefaults(Settings& s);

// How full a window's lookup and table are, for its count pane.
struct FillState {
  bool lookup_full = false;   // new pairs are no longer counted
  uint64_t dropped = 0;       // frames of new pairs not counted since the lookup started
  uint32_t lookup_capacity = 0;  // the records held whatever the budget
  uint32_t lookup_records = 0;   // the records it holds
  uint64_t budget_bytes = 0;     // the lookups' memory budget
  bool table_full = false;    // rows that did not fit were left out of the last pass
  uint64_t log_dropped = 0;   // frames a full traffic log dropped before any lookup saw them
  uint64_t kernel_dropped = 0;  // frames the kernel dropped before the capture read them
  bool any() const { return lookup_full || table_full || log_dropped != 0 || kernel_dropped != 0; }
};

// "The traffic (service) lookup is full (N records, lookup budget M MiB):
// F frames of new pairs were not counted", for the count pane, the status
// bar and netvane-report alike.
std::string LookupFullText(bool service, const FillState& f);

template <class Table>
class TableWindow {
 public:
  bool ok() const { return table_ != nullptr; }
  bool chart() const { return chart_; }
  uint32_t capacity() const { return table_ ? table_->capacity() : 0; }
  std::shared_ptr<const Table> table() const { return table_; }
  RefreshWorker& worker() { return worker_; }
  bool PassRunning() const { return worker_.PassRunning(); }
  // The table's part of FillState; read like table() (no pass running).
  bool TableFull() const { return table_ && table_->count >= table_->capacity(); }

  // ResetTable: no entries, entries and chart feed zero. A table a pass may
  // still write to is never touched: a new one takes its place.
  void ResetTable() {
    if (!table_) return;
    if (table_.use_count() == 1 && !worker_.PassRunning()) {
      table_->Reset();
      return;
    }
    // Without memory for a new table the window goes without one (no
    // passes, nothing shown) rather than touch the one still in use.
    table_.reset();
    AllocateTable();
  }

  // Close, step 1 and 2: sets the closing flag; true when the window may
  // close now, false while a pass or row feed still runs (retry later).
  bool BeginClose() {
    worker_.SetClosing();
    return !worker_.Busy();
  }

 protected:
  TableWindow() = default;
  ~TableWindow() = default;

  bool AllocateTable() {
    try {
      table_ = std::make_shared<Table>();
    } catch (const std::bad_alloc&) {
      table_.reset();
    } catch (const std::length_error&) {
      table_.reset();
    }
    return table_ != nullptr;
  }

  // The option-change steps around `change`: ignored while the stop flag is
  // set; otherwise stop, StopWorkers, ResetTable, change, clear the stop
  // flag. The caller then updates its panes and starts a pass at once.
  template <class F>
  bool ChangeOption(F change) {
    if (!table_ || worker_.StopFlag()) return false;
    worker_.SetStopFlag(true);
    worker_.StopWorkers();
    ResetTable();
    change();
    worker_.SetStopFlag(false);
    return true;
  }

  // Destroy, step 1: set the stop flag, StopWorkers, clear the stop flag.
  void StopForDestroy() {
    worker_.SetStopFlag(true);
    worker_.StopWorkers();
    worker_.SetStopFlag(false);
  }

  AccountingEnv env_;
  bool chart_ = false;
  std::shared_ptr<Table> table_;
  RefreshWorker worker_;
};

// Shared by the Traffic Matrix and Host windows: the layer, NoCast and the
// display filter.
struct AddressWindowOptions {
  uint32_t NoCast = 0;
  uint16_t ProtocolLayer = 1;
  uint16_t SortBy = 0;
  uint32_t filter_index = 0;
  std::string filter_name;  // "None" when no profile is applied
  FilterContent filter = InitialFilterContent();
  SegmentFilter segment_filter;  // the profile's segments
  uint32_t Segments = 0;         // 1: a row per segment (the Segment column)
};

// The Traffic Matrix and Host windows alike: the layer, NoCast, the display
// filter, the segments and the sort, kept in the window and in the settings
// section of its table or chart form.
template <class Table>
class AddressTableWindow : public TableWindow<Table> {
 public:
  const AddressWindowOptions& options() const { return o_; }
  bool IpLayer() const { return o_.ProtocolLayer == 1; }

  bool ToggleProtocolLayer();
  bool ToggleNoCast();
  // The Segment column: a row per segment, or the segments added up.
  bool ToggleSegments();
  bool Segments() const { return o_.Segments != 0; }
  // Only these segments (empty: all), in place of the profile's.
  bool SetSegmentFilter(const SegmentFilter& segments);
  bool ShowAll();
  // Display filter dialog OK: the chosen profile.
  bool ApplyFilter(uint32_t index, const std::string& name, const FilterContent& content,
                   const SegmentFilter& segments = {});
  // Sort dialog OK or a column sort: stored in the frame and the setting;
  // no reset (the caller refreshes).
  void SetSortBy(uint16_t sort_by);
  FillState Fill() const;

 protected:
  // Creation: starts the traffic lookup, allocates the table and counts the
  // window as one of the lookup's users; the window then reads its options
  // when user_added_ says all went well.
  AddressTableWindow(const AccountingEnv& env, bool chart, TableOptions Settings::*table_section,
                     TableOptions Settings::*chart_section);
  // Destroy: workers stopped, TrafficUsers released.
  ~AddressTableWindow();

  TableOptions& Section() { return this->env_.settings->*(this->chart_ ? chart_section_ : table_section_); }
  // The options every address pass takes from the window: the kind, the
  // layer, NoCast, the display filter and the segments.
  template <class PassOptions>
  void FillPassOptions(PassOptions& p) const {
    p.chart = this->chart_;
    p.NoCast = o_.NoCast;
    p.ProtocolLayer = o_.ProtocolLayer;
    p.filter_index = o_.filter_index;
    p.filter = o_.filter;
    p.segments = o_.Segments != 0;
    p.segment_filter = o_.segment_filter;
  }
  // A pass of `refresh` (MatrixRefreshPass, HostRefreshPass) over the traffic
  // lookup with options `o`, unless one or a row feed is running.
  template <class PassOptions, class Refresh>
  bool StartAddressPass(const PassOptions& o, Refresh refresh, std::function<void()> on_update) {
    if (!this->table_) return false;
    auto lookup = this->env_.state->Traffic();
    if (!lookup) return false;
    auto table = this->table_;
    MediumType medium = this->env_.state->Medium();
    DisplayNames* names = this->env_.names;
    return this->worker_.StartPass(
        [table, lookup, o, medium, names, refresh](const WorkerRun& run) {
          return refresh(*lookup, o, medium, *names, *table, run.stop_flag());
        },
        std::move(on_update));
  }

  AddressWindowOptions o_;
  bool user_added_ = false;

 private:
  TableOptions Settings::*table_section_;
  TableOptions Settings::*chart_section_;
};

class MatrixWindow : public AddressTableWindow<MatrixTable> {
 public:
  // Creation: starts the traffic lookup, allocates the table (capacity from
  // MaxLogLookup), reads the options of section MatrixChart or Matrix, and
  // loads the display filter profile. !ok(): show 64125, do not open.
  MatrixWindow(const AccountingEnv& env, bool chart);

  uint32_t TwoWay() const { return two_way_; }

  // A pass now, unless one or a row feed is running (false: tick lost).
  bool StartPass(std::function<void()> on_update);
  // The options of the next pass (tests, netvane-report).
  MatrixPassOptions PassOptions() const;

  bool ToggleTwoWay();
  // Renames the first `rows` entries from their addresses (address book or
  // display bits changed). False, doing nothing, while a pass runs or the
  // stop flag is set.
  bool Rename(uint32_t rows);

 private:
  uint32_t two_way_ = 0;
};

class HostWindow : public AddressTableWindow<HostTable> {
 public:
  HostWindow(const AccountingEnv& env, bool chart);

  bool StartPass(std::function<void()> on_update);
  HostPassOptions PassOptions() const;
  bool Rename(uint32_t rows);
};

class ServiceWindow : public TableWindow<ServiceTable> {
 public:
  // !ok(): the service lookup or the table could not be had (64125).
  ServiceWindow(const AccountingEnv& env, bool chart);
  // Destroy: workers stopped, ServiceUsers released (the lookup is freed
  // with the last Service window).
  ~ServiceWindow();

  uint16_t SortBy() const { return sort_by_; }
  bool StartPass(std::function<void()> on_update);
  ServicePassOptions PassOptions() const;
  void SetSortBy(uint16_t sort_by);
  bool ToggleSegments();
  bool Segments() const { return segments_ != 0; }
  // "Client ports as one row" (View menu): kept in the window's section.
  bool ToggleClientPorts();
  bool ClientPorts() const { return client_ports_ != 0; }
  // Only these segments (empty: all); the Service window has no display
  // filter profile of its own.
  bool SetSegmentFilter(const SegmentFilter& segments);
  const SegmentFilter& segment_filter() const { return segment_filter_; }
  bool Rename(uint32_t rows);
  FillState Fill() const;

 private:
  TableOptions& Section() { return chart_ ? env_.settings->ServiceChart : env_.settings->Service; }
  uint16_t sort_by_ = 0;
  uint32_t segments_ = 0;
  uint32_t client_ports_ = 0;
  SegmentFilter segment_filter_;
  bool user_added_ = false;
};

}  // namespace nv
