// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Adapter Bindings dialog (106): which of the station's LAN adapters the
// capture driver is bound to, and which line speed the utilization chart
// assumes. For the adapter chosen it shows what Linux knows about the
// interface (driver, vendor and device, product, interface name), or what
// a replayed capture file says about itself.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/app_extensions.h"
#include "refdata/adapter_info.h"
#include "refdata/reference_table.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nv {

namespace adapterdlg {
constexpr int kAdapter = 1000;
constexpr int kDescription = 1002;
constexpr int kManufacturer = 1003;
constexpr int kProduct = 1004;
constexpr int kService = 1005;
constexpr int kSpeed = 1018;
constexpr int kCollectorPort = 1020;
constexpr int kCollectorAddress = 1021;
constexpr int kCollectorAdd = 1022;
constexpr int kCollectorWhy = 1023;
constexpr int kUnavailableWhy = 1024;
constexpr int kProbeUrl = 1025;
constexpr int kProbeAdd = 1026;
constexpr int kProbeWhy = 1027;
}  // namespace adapterdlg

struct AdapterDialogState {
  std::vector<std::string> names;  // the adapters found at start, in order
  uint16_t bind_nic = 0;
  uint64_t nic_speed = 1;          // 1 = automatic
  uint16_t medium = 1;             // of the adapter bound when the dialog opens
  // Adapters listed but not capturable here (live ones without the capture
  // rights), beside `names`, and why with the fix.
  std::vector<bool> unavailable;
  std::string live_refusal;
};

// The four texts for an adapter; nothing leaves the boxes as they were.
using AdapterDescriber = std::function<std::optional<AdapterInfo>(const std::string& name)>;
// A probe: what its name says (the host and port); nothing for another name.
std::optional<AdapterInfo> DescribeProbeAdapter(const std::string& name);
// A capture file: its format, link type, frame count and path.
std::optional<AdapterInfo> DescribeReplayFile(const std::string& path);
// The replayed file (when `replay_path` is not empty) from the file, every
// other adapter from sysfs_root/NAME; an interface sysfs does not know gives
// nothing.
AdapterDescriber DefaultAdapterDescriber(std::string replay_path, std::string sysfs_root = "/sys/class/net");

class CAdapterDlg : public QDialog {
  Q_OBJECT
 public:
  CAdapterDlg(AdapterDialogState state, AdapterDescriber describe, QWidget* parent = nullptr);

  QComboBox* adapterBox() const { return adapter_; }
  QComboBox* speedBox() const { return speed_; }
  // Text boxes 1002 to 1005.
  QLineEdit* infoBox(int id) const;
  // The adapter chosen and the speed value of the entry chosen (1 when none
  // is chosen: automatic).
  AdapterChoice Choice() const;

  // A flow collector port: a UDP port and, optionally, the numeric address
  // to listen on. Add checks them, puts "udp:PORT[@ADDRESS]" among the
  // adapters (in place of a collector port added before) and selects it;
  // a bad entry says why below the boxes and adds nothing.
  QLineEdit* collectorPort() const { return port_; }
  QLineEdit* collectorAddress() const { return address_; }
  QPushButton* collectorAdd() const { return add_; }
  QLabel* collectorWhy() const { return why_; }
  // Why the adapters marked unavailable cannot be captured (hidden when all can).
  QLabel* unavailableWhy() const { return unavailable_why_; }
  bool AddCollector();
  // A probe watched over ssh: Add checks ssh://[USER@]HOST[:PORT] (a host
  // or user ssh could read as an option is refused, said below the box),
  // puts it among the adapters and selects it.
  QLineEdit* probeUrl() const { return probe_url_; }
  QPushButton* probeAdd() const { return probe_add_; }
  QLabel* probeWhy() const { return probe_why_; }
  bool AddProbe();

 private:
  void ShowInfo(int index);

  AdapterDialogState state_;
  AdapterDescriber describe_;
  std::vector<SpeedEntry> speeds_;
  QComboBox* adapter_ = nullptr;
  QComboBox* speed_ = nullptr;
  QLineEdit* boxes_[4] = {};
  QLineEdit* port_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* add_ = nullptr;
  QLabel* why_ = nullptr;
  QLabel* unavailable_why_ = nullptr;
  std::string added_;  // the collector port added here, if any
  QLineEdit* probe_url_ = nullptr;
  QPushButton* probe_add_ = nullptr;
  QLabel* probe_why_ = nullptr;
  std::string added_probe_;
};

}  // namespace nv
