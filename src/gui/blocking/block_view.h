// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Traffic Blocking Log's grid view: one row per blocked connection
// attempt (Source, Destination, Source Port, Destination Port, Time Stamp),
// kept in blocklog.ini from one opening of the window to the next.
//
// Each cell keeps its field's value beside its text (the address in network
// order, the port, the time stamp), so relabelling and the rewrite at close
// never parse texts.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "blocking/block_log.h"
#include "gui/app/window_doc.h"
#include "gui/widgets/grid_view.h"

class QMenu;

namespace nv {

class DisplayNames;

// Commands of the view's context menu.
namespace blockcmd {
constexpr int kShowAll = 33001;
constexpr int kHostName = 33002;
constexpr int kClearCurrent = 33010;
constexpr int kClearSelected = 33011;
constexpr int kClearAll = 33012;
}  // namespace blockcmd

class CBlockView : public CGridView, public CWindowView {
  Q_OBJECT
 public:
  enum Column { kSource = 0, kDestination, kSourcePort, kDestinationPort, kTimeStamp, kColumns };

  explicit CBlockView(QWidget* parent = nullptr);
  // The view is destroyed: blocklog.ini is rewritten from the rows.
  ~CBlockView() override;

  // Where the view reads and writes (tests): the log file, the poll buffer
  // of "DataChange" and the display names. Defaults: the home's
  // blocklog.ini, the main window's block buffer and the application's names.
  void SetLogPath(std::string path) { log_path_ = std::move(path); }
  const std::string& LogPath() const { return log_path_; }
  void SetBufferSource(std::function<const uint8_t*()> source) { buffer_source_ = std::move(source); }
  void SetNames(DisplayNames* names) { names_ = names; names_set_ = true; }

  // Initial update: columns, their order (key Block), the stored rows.
  void OnInitialUpdate() override;
  // "DataChange": the records now in the poll buffer become rows, all with
  // the time of this call.
  void TakeRecords(const uint8_t* buffer, uint32_t size);
  // Source and Destination texts again from the kept addresses.
  void Relabel();
  // The context menu's commands (33001, 33002, 33010-33012).
  bool OnCommand(int id);
  QMenu* BuildContextMenu(QWidget* parent);

  // The rows as records (what the close writes).
  std::vector<BlockRecord> Records() const;
  bool SizeWarningGiven() const { return warned_; }
  // The text of cell (row, column) by field, whatever order the columns show.
  QString Text(int row, Column c) const { return model()->cellText(row, c); }

 protected:
  bool event(QEvent* e) override;
  void OnContextMenu(const GridHit& hit, const QPoint& globalPos) override;
  void OnColumnsMoved(const std::vector<int>& positions) override;

 private:
  void FillRow(int row, const BlockRecord& r);
  // Addresses as 16-byte fields of `family` (IPv4 in bytes 0-3).
  void NameAddresses(int row, uint8_t family, const uint8_t* src, const uint8_t* dst);
  void NamePorts(int row, uint16_t src, uint16_t dst);
  DisplayNames* Names() const;
  uint16_t AddrMode() const;
  void SaveLog();

  std::string log_path_;
  std::function<const uint8_t*()> buffer_source_;
  DisplayNames* names_ = nullptr;
  bool names_set_ = false;
  bool warned_ = false;
  bool saved_ = false;
};

}  // namespace nv
