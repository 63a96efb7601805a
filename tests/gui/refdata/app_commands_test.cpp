// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs through the application's commands, on an application with a
// scripted driver: Adapter Bindings with the re-binding and its fall-back,
// Preferences with what its OK sets off, and the Address Book on the
// program's own address book.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "accounting/lookup_tables.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "gui/app/app_extensions.h"
#include "gui/app/child_frame.h"
#include "gui/app/commands.h"
#include "gui/app/registered_messages.h"
#include "gui/app/window_doc.h"
#include "gui/refdata/adapter_dialog.h"
#include "gui/refdata/reference_dialog.h"
#include "gui/support/app_harness.h"
#include "gui/widgets/prefs.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"

namespace nv::testing {
namespace {

// Runs `fn` on the dialog of type Dlg once its window is up (inside the
// command's modal loop); `fn` must close it.
template <typename Dlg>
void OnDialog(std::function<void(Dlg&)> fn, bool* seen = nullptr) {
  auto tries = std::make_shared<int>(0);
  auto* t = new QTimer;
  t->setInterval(5);
  QObject::connect(t, &QTimer::timeout, [t, tries, fn, seen] {
    Dlg* d = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* x = qobject_cast<Dlg*>(w); x && x->isVisible()) d = x;
    if (d || ++*tries > 400) {
      t->stop();
      t->deleteLater();
    }
    if (d) {
      if (seen) *seen = true;
      fn(*d);
    }
  });
  t->start();
}

// Counts one registered message arriving at a widget.
class MsgCounter : public QObject {
 public:
  MsgCounter(QObject* target, Msg m) : type_(MsgType(m)) { target->installEventFilter(this); }
  int count = 0;
  uintptr_t last_w = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type_) {
      ++count;
      last_w = static_cast<RegisteredEvent*>(e)->wParam();
    }
    return false;
  }

 private:
  QEvent::Type type_;
};

class AppCommandsTest : public ::testing::Test {
 protected:
  bool Start() {
    if (!h.Start()) return false;
    Flush();
    return true;
  }
  void Command(int id) {
    h.frame().RouteCommand(id);
    Flush();
  }
  AppHarness h;
};

TEST_F(AppCommandsTest, CommandsAreRegistered) {
  EXPECT_TRUE(bool(AdapterDialog()));
  EXPECT_TRUE(bool(PreferencesDialog()));
  EXPECT_TRUE(bool(FindDialog(DialogId::kAddressBook)));
  EXPECT_TRUE(bool(FindDialog(DialogId::kServicePort)));
}

TEST_F(AppCommandsTest, TokenRingSixteenIsKeptAndShownAtTheNextOpening) {
  h.script.medium = kMediumTokenRing;
  h.script.adapters = {{"tr0", true}, {"tr1", true}};
  h.script.line_speed = 4000000;
  ASSERT_TRUE(Start());
  bool seen = false;
  OnDialog<CAdapterDlg>(
      [](CAdapterDlg& d) {
        EXPECT_EQ(d.speedBox()->itemText(2), "16 Mbps");
        d.speedBox()->setCurrentIndex(2);
        d.accept();
      },
      &seen);
  Command(cmd::kAdapterBindings);
  EXPECT_TRUE(seen);
  EXPECT_EQ(h.app->settings.NICSpeed, 16000000u);
  int shown = -1;
  OnDialog<CAdapterDlg>([&shown](CAdapterDlg& d) {
    shown = d.speedBox()->currentIndex();
    d.reject();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(shown, 2);
}

TEST_F(AppCommandsTest, AutomaticSpeedIsStoredAsTheDetectedOne) {
  h.script.line_speed = 10000000;
  ASSERT_TRUE(Start());
  h.app->settings.NICSpeed = 1;
  int opened_on = -1;
  OnDialog<CAdapterDlg>([&opened_on](CAdapterDlg& d) {
    opened_on = d.speedBox()->currentIndex();
    d.accept();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(opened_on, 0);
  EXPECT_EQ(h.app->settings.NICSpeed, 10000000u);
  QString next;
  OnDialog<CAdapterDlg>([&next](CAdapterDlg& d) {
    next = d.speedBox()->currentText();
    d.reject();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(next, "10 Mbps");
}

TEST_F(AppCommandsTest, SpeedsPast32BitsAreDetectedChosenAndKept) {
  // A 25 Gbit/s adapter: more bit/s than the driver's 32-bit field holds.
  h.script.line_speed = 25000000000ull;
  ASSERT_TRUE(Start());
  EXPECT_EQ(h.app->settings.NICSpeed, 25000000000ull);
  QString opened_on;
  OnDialog<CAdapterDlg>([&opened_on](CAdapterDlg& d) {
    opened_on = d.speedBox()->currentText();
    d.speedBox()->setCurrentIndex(d.speedBox()->count() - 1);
    d.accept();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(opened_on, "25 Gbps");
  EXPECT_EQ(h.app->settings.NICSpeed, 100000000000ull);
  // Back to automatic: the detected 25 Gbit/s, not what 32 bits keep of it.
  OnDialog<CAdapterDlg>([](CAdapterDlg& d) {
    d.speedBox()->setCurrentIndex(0);
    d.accept();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(h.app->settings.NICSpeed, 25000000000ull);
  h.app->settings.NICSpeed = 100000000000ull;
  h.app->ExitInstance();
  IniFile ini(h.home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  // Within the original's 32-bit field: automatic there, the speed beside it.
  EXPECT_EQ(*ini.Get("Tool", "NICSpeed"), "1");
  EXPECT_EQ(*ini.Get("Tool", "NICSpeed64"), "100000000000");
}

TEST_F(AppCommandsTest, CancelAfterChoosingAnotherAdapterKeepsTheDriverBound) {
  h.script.adapters = {{"eth0", true}, {"eth1", true}};
  ASSERT_TRUE(Start());
  const size_t calls = h.calls.size();
  OnDialog<CAdapterDlg>([](CAdapterDlg& d) {
    d.adapterBox()->setCurrentIndex(1);
    d.reject();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(h.app->settings.BindNIC, 0);
  for (size_t i = calls; i < h.calls.size(); ++i) {
    EXPECT_NE(h.calls[i].rfind("OpenDriver", 0), 0u) << h.calls[i];
    EXPECT_NE(h.calls[i], "CloseDriver");
  }
}

TEST_F(AppCommandsTest, AnotherAdapterIsBoundAndAFailureFallsBackToTheOldOne) {
  h.script.adapters = {{"eth0", true}, {"eth1", true}, {"eth2", true}};
  h.script.open_fails = {2};
  ASSERT_TRUE(Start());
  MsgCounter adapter_change(&h.frame(), Msg::AdapterChange);

  OnDialog<CAdapterDlg>([](CAdapterDlg& d) {
    d.adapterBox()->setCurrentIndex(1);
    d.accept();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(h.app->settings.BindNIC, 1);
  EXPECT_TRUE(h.Called("OpenDriver 1 eth1"));
  EXPECT_EQ(adapter_change.count, 1);
  EXPECT_FALSE(h.Shown(64122));

  h.calls.clear();
  OnDialog<CAdapterDlg>([](CAdapterDlg& d) {
    d.adapterBox()->setCurrentIndex(2);
    d.accept();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_TRUE(h.Shown(64122));
  EXPECT_EQ(h.app->settings.BindNIC, 1);
  EXPECT_TRUE(h.Called("OpenDriver 2 eth2"));
  EXPECT_TRUE(h.Called("OpenDriver 1 eth1"));
  EXPECT_EQ(adapter_change.count, 1);
}

// A collector port added in Adapter Bindings is bound at once, kept in
// settings.ini and offered again at the next start.
TEST_F(AppCommandsTest, ACollectorPortAddedInAdapterBindingsIsBoundAndKept) {
  ASSERT_TRUE(Start());
  OnDialog<CAdapterDlg>([](CAdapterDlg& d) {
    d.collectorPort()->setText("4739");
    d.collectorAddress()->setText("127.0.0.1");
    EXPECT_TRUE(d.AddCollector());
    d.accept();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(h.app->settings.FlowAdapter, "udp:4739@127.0.0.1");
  EXPECT_EQ(h.CountCalls("SetFlowAdapter udp:4739@127.0.0.1"), 1);
  EXPECT_EQ(h.app->BoundAdapter().name, "udp:4739@127.0.0.1");
  EXPECT_EQ(h.CountCalls("OpenDriver 1 udp:4739@127.0.0.1"), 1);
  EXPECT_EQ(h.app->settings.BindNIC, 1u);

  // The next opening lists it among the adapters, bound.
  QString current;
  OnDialog<CAdapterDlg>([&current](CAdapterDlg& d) {
    current = d.adapterBox()->currentText();
    d.reject();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(current, "udp:4739@127.0.0.1");

  // Stored with the settings, and offered again by a new start.
  ASSERT_TRUE(SaveSettings(h.app->settings, h.home.str()));
  Settings back;
  LoadSettings(back, h.home.str());
  EXPECT_EQ(back.FlowAdapter, "udp:4739@127.0.0.1");
}

// A probe added in Adapter Bindings is bound at once, kept in settings.ini
// apart from the collector port, and offered again at the next start.
TEST_F(AppCommandsTest, AProbeAddedInAdapterBindingsIsBoundAndKept) {
  ASSERT_TRUE(Start());
  OnDialog<CAdapterDlg>([](CAdapterDlg& d) {
    d.probeUrl()->setText("ssh://ops@probe.lan:2222");
    EXPECT_TRUE(d.AddProbe());
    d.accept();
  });
  Command(cmd::kAdapterBindings);
  EXPECT_EQ(h.app->settings.ProbeAdapter, "ssh://ops@probe.lan:2222");
  EXPECT_TRUE(h.app->settings.FlowAdapter.empty());
  EXPECT_EQ(h.CountCalls("SetProbeAdapter ssh://ops@probe.lan:2222"), 1);
  EXPECT_EQ(h.app->BoundAdapter().name, "ssh://ops@probe.lan:2222");
  EXPECT_EQ(h.CountCalls("OpenDriver 1 ssh://ops@probe.lan:2222"), 1);
  ASSERT_TRUE(SaveSettings(h.app->settings, h.home.str()));
  Settings back;
  LoadSettings(back, h.home.str());
  EXPECT_EQ(back.ProbeAdapter, "ssh://ops@probe.lan:2222");
}

// Preferences' IPFIX export: a target that is not HOST:PORT keeps the sheet
// open saying why; a good one is stored and the adapter is bound again with
// the exporter; unchecked, the next binding exports nothing.
TEST_F(AppCommandsTest, PreferencesIpfixExportIsCheckedStoredAndStartsWithTheBinding) {
  ASSERT_TRUE(Start());
  bool stayed = false;
  QString why;
  OnDialog<CPrefSheet>([&](CPrefSheet& s) {
    EXPECT_FALSE(s.general()->export_ipfix()->isChecked());
    EXPECT_FALSE(s.general()->export_target()->isEnabled());
    s.general()->export_ipfix()->setChecked(true);
    EXPECT_TRUE(s.general()->export_target()->isEnabled());
    s.general()->export_target()->setText("collector-without-port");
    s.accept();
    stayed = s.isVisible();
    why = s.general()->export_why()->text();
    s.general()->export_target()->setText("127.0.0.1:4739");
    s.accept();
  });
  Command(cmd::kPreferences);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(why.contains("HOST:PORT")) << why.toStdString();
  EXPECT_EQ(h.app->settings.ExportIpfix, 1u);
  EXPECT_EQ(h.app->settings.ExportTarget, "127.0.0.1:4739");
  EXPECT_EQ(h.CountCalls("SetFlowExport 127.0.0.1:4739"), 1);
  // Bound again after the target was set, so the exporter starts.
  size_t set_at = 0, open_at = 0;
  for (size_t i = 0; i < h.calls.size(); ++i) {
    if (h.calls[i] == "SetFlowExport 127.0.0.1:4739") set_at = i;
    if (h.calls[i].rfind("OpenDriver", 0) == 0) open_at = i;
  }
  EXPECT_GT(open_at, set_at);

  // OK without a change binds nothing again.
  const int opens = h.CountCalls("OpenDriver 0 eth0");
  OnDialog<CPrefSheet>([](CPrefSheet& s) { s.accept(); });
  Command(cmd::kPreferences);
  EXPECT_EQ(h.CountCalls("OpenDriver 0 eth0"), opens);

  OnDialog<CPrefSheet>([](CPrefSheet& s) {
    s.general()->export_ipfix()->setChecked(false);
    s.accept();
  });
  Command(cmd::kPreferences);
  EXPECT_EQ(h.app->settings.ExportIpfix, 0u);
  EXPECT_EQ(h.app->settings.ExportTarget, "127.0.0.1:4739");  // kept for the next time
  EXPECT_EQ(h.CountCalls("SetFlowExport "), 1);
  EXPECT_EQ(h.CountCalls("OpenDriver 0 eth0"), opens + 1);

  ASSERT_TRUE(SaveSettings(h.app->settings, h.home.str()));
  Settings back;
  LoadSettings(back, h.home.str());
  EXPECT_EQ(back.ExportIpfix, 0u);
  EXPECT_EQ(back.ExportTarget, "127.0.0.1:4739");
}

TEST_F(AppCommandsTest, PreferencesOkRestartsTimersOnlyAfterThePollingPageAndAlwaysSetsPromiscuousMode) {
  ASSERT_TRUE(Start());
  MsgCounter timer_change(&h.frame(), Msg::TimerChange);
  OnDialog<CPrefSheet>([](CPrefSheet& s) {
    EXPECT_EQ(s.ActiveIndex(), kPrefGeneral);
    s.general()->promiscuous()->setChecked(false);
    s.accept();
  });
  Command(cmd::kPreferences);
  EXPECT_EQ(timer_change.count, 0);
  EXPECT_EQ(h.CountCalls("EnablePromiscuous 0"), 1);

  OnDialog<CPrefSheet>([](CPrefSheet& s) {
    s.SetActivePage(kPrefPolling);
    s.polling()->grid()->gridModel()->setCell(0, 0, qint64(5));
    s.accept();
  });
  Command(cmd::kPreferences);
  EXPECT_EQ(timer_change.count, 1);
  EXPECT_EQ(timer_change.last_w, 1u);
  EXPECT_EQ(h.app->settings.StatPoll, 10u);
  EXPECT_EQ(h.CountCalls("EnablePromiscuous 0"), 2);

  // Cancel: nothing at all.
  OnDialog<CPrefSheet>([](CPrefSheet& s) { s.reject(); });
  Command(cmd::kPreferences);
  EXPECT_EQ(timer_change.count, 1);
  EXPECT_EQ(h.CountCalls("EnablePromiscuous 0"), 2);
}

TEST_F(AppCommandsTest, TheTableWindowsOpenThePollingPage) {
  ASSERT_TRUE(Start());
  int page = -1;
  OnDialog<CPrefSheet>([&page](CPrefSheet& s) {
    page = s.ActiveIndex();
    s.reject();
  });
  h.app->OpenPreferences(kPrefPollPage);
  Flush();
  EXPECT_EQ(page, kPrefPolling);
}

TEST_F(AppCommandsTest, LookupSizeGuardWithAHostChartOpen) {
  ASSERT_TRUE(Start());
  ASSERT_NE(h.app->Traffic(), nullptr);
  const uint32_t before = h.app->Traffic()->MaxLogLookup();
  h.app->TaskClick(TaskFolder::kTraffic, 4);  // Host Chart
  Flush();
  ASSERT_TRUE(h.app->TaskWindowSlot[4]);
  bool stayed = false;
  OnDialog<CPrefSheet>([&stayed](CPrefSheet& s) {
    s.SetActivePage(kPrefMemory);
    s.memory()->traffic()->setValue(2048);
    s.accept();
    stayed = s.isVisible() && s.ActiveIndex() == kPrefMemory && s.memory()->traffic()->value() == 1024;
    s.reject();
  });
  Command(cmd::kPreferences);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(h.Shown(64136));
  EXPECT_EQ(h.app->settings.MaxLogLookup, 1024u);
  EXPECT_EQ(h.app->Traffic()->MaxLogLookup(), before);

  // With the window closed the new size is used at once.
  h.frame().CloseAll();
  Flush();
  ASSERT_FALSE(h.app->TaskWindowSlot[4]);
  ASSERT_EQ(h.app->Traffic()->TrafficUsers(), 1);  // the binding's hold, let go for the new size
  OnDialog<CPrefSheet>([](CPrefSheet& s) {
    s.memory()->traffic()->setValue(2048);
    s.accept();
  });
  Command(cmd::kPreferences);
  EXPECT_EQ(h.app->settings.MaxLogLookup, 2048u);
  EXPECT_EQ(h.app->Traffic()->MaxLogLookup(), 2048u);
}

TEST_F(AppCommandsTest, PasswordAlarmSwitchedOffThenOnStartsTheAlarmAtTheSecondVisit) {
  ASSERT_TRUE(Start());
  const int at_start = h.CountCalls("StartAlarm");
  OnDialog<CPrefSheet>([](CPrefSheet& s) {
    s.general()->password()->setChecked(false);
    s.accept();
  });
  Command(cmd::kPreferences);
  EXPECT_EQ(h.CountCalls("StartAlarm"), at_start);
  OnDialog<CPrefSheet>([](CPrefSheet& s) {
    s.general()->password()->setChecked(true);
    s.accept();
  });
  Command(cmd::kPreferences);
  EXPECT_EQ(h.CountCalls("StartAlarm"), at_start + 1);
}

TEST_F(AppCommandsTest, AddressBookOkWritesTheProgramsBookAndTellsTheTableWindows) {
  ASSERT_TRUE(Start());
  ASSERT_NE(h.frame().Peerlist(), nullptr);
  const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
  {
    std::lock_guard lock(AddrBookMutex);
    h.frame().Peerlist()->AddHost(mac, MakeIp(10, 1, 1, 1), "box", nullptr);
  }
  h.app->TaskClick(TaskFolder::kTraffic, 1);  // Host Table
  Flush();
  auto* frame = qobject_cast<CChildFrame*>(h.app->TaskWindowSlot[1].data());
  ASSERT_TRUE(frame && frame->GetDocument() && !frame->GetDocument()->Views().empty());
  MsgCounter told(frame->GetDocument()->Views().front()->widget(), Msg::AddrBookChange);

  // Cancel tells nobody.
  OnDialog<ReferenceDialog>([](ReferenceDialog& d) { d.reject(); });
  Command(cmd::kAddressBook);
  EXPECT_EQ(told.count, 0);

  OnDialog<ReferenceDialog>([](ReferenceDialog& d) {
    for (int r = 0; r < d.model()->rowCount(); ++r)
      if (d.model()->cellText(r, 0) == "020000000042") d.grid()->selectRow(r);
    d.OnDelete();
    d.accept();
  });
  Command(cmd::kAddressBook);
  EXPECT_EQ(told.count, 1);
  std::string name;
  uint32_t ip = MakeIp(10, 1, 1, 1);
  std::lock_guard lock(AddrBookMutex);
  EXPECT_NE(h.frame().Peerlist()->GetHost(mac, ip, name), 0);
}

}  // namespace
}  // namespace nv::testing
