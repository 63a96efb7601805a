// SPDX-License-Identifier: GPL-3.0-or-later
// The Adapter Bindings dialog: the speed list of the bound medium, the
// entry a stored speed selects, the four boxes from sysfs or from a
// replayed capture file, and what OK hands back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <filesystem>

#include "base/strings.h"
#include "base/test_home.h"
#include "capture/pcap_writer.h"
#include "gui/refdata/adapter_dialog.h"
#include "gui/refdata/fakes.h"

namespace nv::testing {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

std::optional<AdapterInfo> Info(const std::string& name) {
  if (name == "unknown0") return std::nullopt;
  return AdapterInfo{name + " driver", name + " vendor", name + " product", name};
}

TEST(AdapterDialog, SpeedListFollowsTheBoundMediumAndTheStoredSpeed) {
  struct Case {
    uint16_t medium;
    uint64_t nic_speed;
    int entry;
    const char* label;
  } cases[] = {
      {1, 1, 0, "Auto Detection"},
      {1, 10000000, 1, "10 Mbps"},
      {1, 100000000, 2, "100 Mbps"},
      {1, 1000000000, 3, "1 Gbps"},
      {1, 2500000000ull, 4, "2.5 Gbps"},
      {1, 5000000000ull, 5, "5 Gbps"},
      {1, 10000000000ull, 6, "10 Gbps"},
      {1, 25000000000ull, 7, "25 Gbps"},
      {1, 40000000000ull, 8, "40 Gbps"},
      {1, 100000000000ull, 9, "100 Gbps"},
      {1, 200000000000ull, 0, "Auto Detection"},  // not in the list
      {1, 100000000000ull % 4294967296ull, 0, "Auto Detection"},  // what a 32-bit field would keep
      {1, 4000000, 1, "10 Mbps"},                 // another medium's speed, as before
      {2, 4000000, 1, "4 Mbps"},
      {2, 16000000, 2, "16 Mbps"},
      {2, 1, 0, "Auto Detection"},
      {2, 1000000000, 0, "Auto Detection"},
  };
  for (const Case& c : cases) {
    CAdapterDlg d({{"eth0", "eth1"}, 0, c.nic_speed, c.medium}, Info);
    ASSERT_EQ(d.speedBox()->count(), c.medium == 2 ? 3 : 10);
    EXPECT_EQ(d.speedBox()->itemText(1), c.medium == 2 ? S(64037) : S(64035));
    EXPECT_EQ(d.speedBox()->itemText(2), c.medium == 2 ? S(64038) : S(64036));
    EXPECT_EQ(d.speedBox()->currentIndex(), c.entry) << c.nic_speed;
    EXPECT_EQ(d.speedBox()->currentText(), c.label);
  }
}

TEST(AdapterDialog, EverySpeedEntryIsStoredAndSelectedAgain) {
  const uint64_t values[] = {1,           10000000,    100000000,   1000000000,  2500000000,
                             5000000000,  10000000000, 25000000000, 40000000000, 100000000000};
  CAdapterDlg d({{"eth0"}, 0, 1, 1}, Info);
  ASSERT_EQ(d.speedBox()->count(), 10);
  for (int i = 0; i < 10; ++i) {
    d.speedBox()->setCurrentIndex(i);
    const AdapterChoice c = d.Choice();
    EXPECT_EQ(c.speed, values[i]) << i;
    CAdapterDlg again({{"eth0"}, 0, c.speed, 1}, Info);
    EXPECT_EQ(again.speedBox()->currentIndex(), i);
  }
}

TEST(AdapterDialog, TokenRingSixteenIsStoredAndShownAgain) {
  CAdapterDlg d({{"tr0"}, 0, 4000000, 2}, Info);
  d.speedBox()->setCurrentIndex(2);
  const AdapterChoice c = d.Choice();
  EXPECT_EQ(c.index, 0);
  EXPECT_EQ(c.speed, 16000000u);
  CAdapterDlg again({{"tr0"}, 0, c.speed, 2}, Info);
  EXPECT_EQ(again.speedBox()->currentText(), "16 Mbps");
}

TEST(AdapterDialog, AnotherAdapterShowsItsBoxesAndStartsFromAutomatic) {
  CAdapterDlg d({{"eth0", "unknown0", "eth2"}, 2, 100000000, 1}, Info);
  EXPECT_EQ(d.adapterBox()->currentIndex(), 2);
  EXPECT_EQ(d.infoBox(adapterdlg::kDescription)->text(), "eth2 driver");
  EXPECT_EQ(d.infoBox(adapterdlg::kService)->text(), "eth2");
  EXPECT_EQ(d.speedBox()->currentIndex(), 2);
  EXPECT_TRUE(d.infoBox(adapterdlg::kManufacturer)->isReadOnly());

  d.adapterBox()->setCurrentIndex(0);
  EXPECT_EQ(d.infoBox(adapterdlg::kManufacturer)->text(), "eth0 vendor");
  EXPECT_EQ(d.infoBox(adapterdlg::kProduct)->text(), "eth0 product");
  EXPECT_EQ(d.speedBox()->currentIndex(), 0);
  // An adapter nothing is known about leaves the boxes as they were.
  d.speedBox()->setCurrentIndex(1);
  d.adapterBox()->setCurrentIndex(1);
  EXPECT_EQ(d.infoBox(adapterdlg::kDescription)->text(), "eth0 driver");
  EXPECT_EQ(d.speedBox()->currentIndex(), 0);
  const AdapterChoice c = d.Choice();
  EXPECT_EQ(c.index, 1);
  EXPECT_EQ(c.speed, 1u);
}

TEST(AdapterDialog, DefaultDescriberReadsSysfsAndLeavesUnknownInterfacesAlone) {
  TempHome root;
  std::filesystem::create_directories(root.str() + "/eth7/device");
  root.Write("eth7/device/uevent", "DRIVER=e1000e\n");
  root.Write("eth7/device/vendor", "0x8086\n");
  root.Write("eth7/device/device", "0x10d3\n");
  AdapterDescriber describe = DefaultAdapterDescriber("", root.str());
  std::optional<AdapterInfo> eth7 = describe("eth7");
  ASSERT_TRUE(eth7.has_value());
  EXPECT_EQ(eth7->description, "e1000e");
  EXPECT_FALSE(eth7->manufacturer.empty());
  EXPECT_EQ(eth7->service, "eth7");
  EXPECT_FALSE(describe("eth9").has_value());
  EXPECT_FALSE(describe("../eth7").has_value());
}

TEST(AdapterDialog, AReplayedFileDescribesItself) {
  TempHome dir;
  const std::string path = dir.file("office.pcap");
  std::vector<nvtest::PcapRecord> frames(3);
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].ts_usec = 1000000 * static_cast<int64_t>(i + 1);
    frames[i].data.assign(60, 0);
  }
  ASSERT_TRUE(nvtest::WritePcap(path, nvtest::kLinkEthernet, frames));
  AdapterDescriber describe = DefaultAdapterDescriber(path, dir.str());
  CAdapterDlg d({{path, "eth0"}, 0, 1, 1}, describe);
  EXPECT_EQ(d.infoBox(adapterdlg::kDescription)->text(), "pcap capture file");
  EXPECT_EQ(d.infoBox(adapterdlg::kManufacturer)->text(), "Link type EN10MB (1)");
  EXPECT_EQ(d.infoBox(adapterdlg::kProduct)->text(), "3 frames");
  EXPECT_EQ(d.infoBox(adapterdlg::kService)->text(), QString::fromStdString(path));
  // A file that cannot be read gives nothing.
  EXPECT_FALSE(DescribeReplayFile(dir.file("missing.pcap")).has_value());
}

// The collector port entry: a port and an optional numeric address become
// "udp:PORT[@ADDRESS]" among the adapters, selected and handed back by OK;
// a bad entry says why and adds nothing; a second one replaces the first.
TEST(AdapterDialog, ACollectorPortIsCheckedAddedAndChosen) {
  struct Case { const char* port; const char* address; bool ok; const char* name; };
  const Case cases[] = {
      {"2055", "", true, "udp:2055"},
      {"4739", "127.0.0.1", true, "udp:4739@127.0.0.1"},
      {"6343", "::1", true, "udp:6343@[::1]"},
      {"2055", "0.0.0.0", true, "udp:2055@0.0.0.0"},  // a router's export, on every address
      {"2055", "::", true, "udp:2055@[::]"},
      {"0", "", false, ""},
      {"", "", false, ""},
      {"70000", "", false, ""},  // the box takes five digits; the check refuses it
      {"2055", "collector.example", false, ""},
      {"2055", "10.0.0.300", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " @ " + c.address);
    CAdapterDlg d({{"eth0", "eth1"}, 1, 1, 1}, Info);
    d.collectorPort()->setText(c.port);
    d.collectorAddress()->setText(c.address);
    EXPECT_EQ(d.AddCollector(), c.ok);
    if (c.ok) {
      EXPECT_EQ(d.adapterBox()->count(), 3);
      EXPECT_EQ(d.adapterBox()->currentText().toStdString(), c.name);
      EXPECT_TRUE(d.collectorWhy()->text().isEmpty());
      EXPECT_EQ(d.Choice().flow_adapter, c.name);
    } else {
      EXPECT_EQ(d.adapterBox()->count(), 2);
      EXPECT_EQ(d.adapterBox()->currentIndex(), 1);
      EXPECT_FALSE(d.collectorWhy()->text().isEmpty());
      EXPECT_TRUE(d.Choice().flow_adapter.empty());
      EXPECT_EQ(d.Choice().index, 1);
    }
  }
  CAdapterDlg d({{"eth0"}, 0, 1, 1}, DefaultAdapterDescriber(""));
  d.collectorPort()->setText("2055");
  ASSERT_TRUE(d.AddCollector());
  d.collectorPort()->setText("9995");
  ASSERT_TRUE(d.AddCollector());
  ASSERT_EQ(d.adapterBox()->count(), 2);
  EXPECT_EQ(d.adapterBox()->currentText(), "udp:9995");
  EXPECT_EQ(d.infoBox(adapterdlg::kService)->text(), "udp:9995");
  EXPECT_EQ(d.infoBox(adapterdlg::kManufacturer)->text(), "UDP port 9995");
  // Without an address the port hears this machine only, and the box says how to hear more.
  EXPECT_EQ(d.infoBox(adapterdlg::kProduct)->text(), "Loopback only (127.0.0.1, ::1)");
  EXPECT_EQ(d.collectorAddress()->placeholderText(), "loopback only; 0.0.0.0 or :: for a router");
  // Back on the network adapter, nothing new is chosen.
  d.adapterBox()->setCurrentIndex(0);
  EXPECT_TRUE(d.Choice().flow_adapter.empty());
  EXPECT_EQ(d.Choice().index, 0);
}

TEST(AdapterDialog, AProbeIsCheckedAddedAndChosenBesideACollectorPort) {
  struct Case { const char* url; bool ok; };
  const Case cases[] = {
      {"ssh://probe.lan", true},
      {"ssh://ops@10.0.0.2:2222", true},
      {"  ssh://ops@[fd00::2]  ", true},        // blanks around a pasted name
      {"ssh://-oProxyCommand=touch_x", false},  // ssh would take it for an option
      {"ssh://ops@host;reboot", false},
      {"probe.lan", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CAdapterDlg d({{"eth0", "eth1"}, 1, 1, 1}, Info);
    d.probeUrl()->setText(c.url);
    EXPECT_EQ(d.AddProbe(), c.ok);
    if (c.ok) {
      const std::string name = QString::fromUtf8(c.url).trimmed().toStdString();
      EXPECT_EQ(d.adapterBox()->count(), 3);
      EXPECT_EQ(d.adapterBox()->currentText().toStdString(), name);
      EXPECT_TRUE(d.probeWhy()->text().isEmpty());
      EXPECT_EQ(d.Choice().flow_adapter, name);
    } else {
      EXPECT_EQ(d.adapterBox()->count(), 2);
      EXPECT_FALSE(d.probeWhy()->text().isEmpty());
      EXPECT_TRUE(d.Choice().flow_adapter.empty());
      EXPECT_EQ(d.Choice().index, 1);
    }
  }
  // A probe and a collector port side by side; each new one replaces its own kind only.
  CAdapterDlg d({{"eth0"}, 0, 1, 1}, DefaultAdapterDescriber(""));
  d.collectorPort()->setText("2055");
  ASSERT_TRUE(d.AddCollector());
  d.probeUrl()->setText("ssh://probe1");
  ASSERT_TRUE(d.AddProbe());
  d.collectorPort()->setText("9995");
  ASSERT_TRUE(d.AddCollector());
  d.probeUrl()->setText("ssh://ops@probe2:2200");
  ASSERT_TRUE(d.AddProbe());
  ASSERT_EQ(d.adapterBox()->count(), 3);
  EXPECT_EQ(d.adapterBox()->itemText(1), "udp:9995");
  EXPECT_EQ(d.adapterBox()->itemText(2), "ssh://ops@probe2:2200");
  EXPECT_EQ(d.infoBox(adapterdlg::kService)->text(), "ssh://ops@probe2:2200");
  EXPECT_EQ(d.infoBox(adapterdlg::kManufacturer)->text(), "host probe2, port 2200");
  EXPECT_EQ(d.Choice().flow_adapter, "ssh://ops@probe2:2200");
  d.adapterBox()->setCurrentIndex(1);
  EXPECT_EQ(d.Choice().flow_adapter, "udp:9995");
}

TEST(AdapterDialog, LiveAdaptersWithoutRightsAreListedAsUnavailableWithTheFix) {
  const std::string fix = "give the helper the rights with: sudo setcap cap_net_raw,cap_net_admin=eip /usr/lib/x";
  AdapterDialogState st{{"/tmp/a.pcap", "eth0", "eth1"}, 0, 1, 1};
  st.unavailable = {false, true, true};
  st.live_refusal = fix;
  CAdapterDlg d(std::move(st), Info);
  auto* items = qobject_cast<QStandardItemModel*>(d.adapterBox()->model());
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(d.adapterBox()->itemText(0), "/tmp/a.pcap");
  EXPECT_TRUE(items->item(0)->isEnabled());
  for (int row : {1, 2}) {
    EXPECT_EQ(d.adapterBox()->itemText(row).toStdString(), Format(Str(63603).c_str(), row == 1 ? "eth0" : "eth1"));
    EXPECT_FALSE(items->item(row)->isEnabled()) << row;
    EXPECT_EQ(d.adapterBox()->itemData(row, Qt::ToolTipRole).toString().toStdString(), fix);
  }
  EXPECT_FALSE(d.unavailableWhy()->isHidden());
  EXPECT_TRUE(d.unavailableWhy()->text().contains(QString::fromStdString(fix)));

  // All capturable: nothing marked, no reason shown.
  CAdapterDlg all({{"eth0", "eth1"}, 0, 1, 1, {false, false}, ""}, Info);
  EXPECT_EQ(all.adapterBox()->itemText(1), "eth1");
  EXPECT_TRUE(all.unavailableWhy()->isHidden());
}

}  // namespace
}  // namespace nv::testing
