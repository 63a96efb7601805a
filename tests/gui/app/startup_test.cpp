// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, shutdown and re-binding of the application object.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <filesystem>
#include <set>

#include <QToolBar>

#include "accounting/lookup_tables.h"
#include "base/clock.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "gui/app/out_bar.h"
#include "gui/app/task_panel.h"
#include "gui/support/app_harness.h"
#include "gui/widgets/date_text.h"
#include "gui/widgets/pane_bar.h"
#include "refdb/peerlist.h"

namespace nv::testing {
namespace {

TEST(Startup, FreshHomeGetsEverySettingAtItsDefaultAtExit) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  // The set-up turns an automatic line speed into the detected one.
  EXPECT_EQ(h.app->settings.NICSpeed, h.script.line_speed);
  h.app->ExitInstance();

  IniFile ini(h.home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  Settings defaults;
  for (const SettingKey& k : SettingKeys()) {
    auto v = ini.Get(k.section, k.key);
    ASSERT_TRUE(v.has_value()) << k.section << "/" << k.key;
  }
  EXPECT_EQ(ini.GetInt("Preference", "MaxLogLookup", 0), defaults.MaxLogLookup);
  EXPECT_EQ(ini.GetInt("View", "WorkBook", 9), defaults.WorkBook);
  EXPECT_EQ(ini.GetInt("Tool", "BindNIC", 9), 0u);
  EXPECT_EQ(*ini.Get("Block", "Name"), "None");
  // The main frame wrote the (empty) lists of windows to reopen.
  EXPECT_EQ(*ini.Get("Startup", "LaunchTask"), "");
  EXPECT_EQ(*ini.Get("Startup", "LaunchHistory"), "");
  EXPECT_TRUE(std::filesystem::exists(h.home.file("history.ini")));
  EXPECT_TRUE(std::filesystem::exists(h.home.file("db.sav/host.dbd")));
  EXPECT_TRUE(h.Called("CloseDriver"));
  EXPECT_TRUE(h.Called("CloseDevice"));
}

TEST(Startup, GarbageHomeFilesAreMovedAsideAndTheDefaultsUsed) {
  // What was seen: the garbage stayed in place and the program's sections
  // were written after it at exit; a random event.log came back as alarms.
  AppHarness h;
  std::string binary(4096, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) % 256);
  const std::string garbage = "this is no settings file\n\x01\x02 but text and noise\n[Preference]\nStatPoll=20\n";
  h.home.Write("settings.ini", garbage);
  h.home.Write("history.ini", binary);
  h.home.Write("weektime.ini", "GIF89a....\n");
  std::string log(4 + 140 * 50, '\0');
  for (size_t i = 0; i < log.size(); ++i) log[i] = static_cast<char>((i * 7919 + 13) % 251);
  h.home.Write("event.log", log);
  ASSERT_TRUE(h.Start());
  h.app->ExitInstance();

  struct Moved {
    const char* name;
    std::string bytes;
  };
  const Moved files[] = {{"settings.ini", garbage}, {"history.ini", binary}, {"weektime.ini", "GIF89a....\n"},
                         {"event.log", log}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(h.home.str()))
      if (e.path().filename().string().rfind(std::string(f.name) + ".damaged-", 0) == 0) aside.push_back(e.path().filename());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(h.home.Read(aside[0]), f.bytes) << "moved, never rewritten";
    bool told = false;
    for (const auto& m : h.messages)
      told = told || (m.text.contains(QString::fromStdString(h.home.file(f.name))) &&
                      m.text.contains(QString::fromStdString(aside[0])));
    EXPECT_TRUE(told) << "a message names the file and where it went";
  }
  // The files written at exit are the program's own, from the defaults.
  EXPECT_EQ(IniTextProblem(h.home.Read("settings.ini")), "");
  EXPECT_EQ(h.home.Read("settings.ini").find("noise"), std::string::npos);
  IniFile ini(h.home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.GetInt("Preference", "StatPoll", 0), Settings().StatPoll);
  EXPECT_EQ(IniTextProblem(h.home.Read("history.ini")), "");
}

TEST(Startup, DeviceThatDoesNotOpenStopsWithoutWritingAnything) {
  AppHarness h;
  h.script.device_ok = false;
  EXPECT_FALSE(h.Start());
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].icon, MsgIcon::kStop);
  // The system's reason on a second line.
  EXPECT_EQ(h.messages[0].text, QString::fromStdString(Str(64121)) + "\nno capture device");
  EXPECT_FALSE(std::filesystem::exists(h.home.file("settings.ini")));
  EXPECT_FALSE(std::filesystem::exists(h.home.file("db.sav")));
  EXPECT_EQ(h.app->MainFrame(), nullptr);
}

struct AdapterCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> adapters;
  uint16_t saved_bind;
  int expect_count;
  std::string expect_open;  // the OpenDriver call
  bool expect_status_flag;
  bool expect_speed_reset;  // NICSpeed was set back to automatic
};

class AdapterEnumeration : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(AdapterEnumeration, AcceptsLanAdaptersAndBindsTheSavedOne) {
  const AdapterCase& c = GetParam();
  AppHarness h;
  h.script.adapters = c.adapters;
  // NICSpeed of a fixed 100 Mbit/s, to see the reset to automatic.
  h.home.Write("settings.ini", "[Tool]\nBindNIC=" + std::to_string(c.saved_bind) + "\nNICSpeed=100000000\n");
  h.script.line_speed = 1000000000;
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(h.app->adapter_count, c.expect_count);
  if (c.expect_open.empty()) {
    for (const std::string& call : h.calls) EXPECT_NE(call.rfind("OpenDriver", 0), 0u) << call;
    EXPECT_FALSE(h.app->Driver().Bound());
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_TRUE(h.messages[0].text.startsWith(QString::fromStdString(Str(63600)).section(QStringLiteral("%s"), 0, 0)))
        << "the start says no adapter is bound and why";
    return;
  }
  EXPECT_TRUE(h.Called(c.expect_open)) << c.expect_open;
  EXPECT_EQ(h.app->status_flag, c.expect_status_flag);
  EXPECT_EQ(h.app->settings.NICSpeed, c.expect_speed_reset ? 1000000000u : 100000000u);
  if (c.expect_status_flag)
    EXPECT_EQ(h.app->status_text, QString::fromStdString(Format(Str(64090).c_str(), h.app->BoundAdapter().name.c_str())));
  // The driver filter carries the bound adapter's MAC in bytes 4-9 only.
  const tagFilter& f = h.driver().last_filter;
  EXPECT_EQ(std::memcmp(f.bytes + 4, h.app->BoundAdapter().mac, 6), 0);
  for (int i : {0, 1, 2, 3, 10, 50, 83}) EXPECT_EQ(f.bytes[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterEnumeration,
    ::testing::Values(
        AdapterCase{"one", {{"eth0", true}}, 0, 1, "OpenDriver 0 eth0", false, false},
        AdapterCase{"saved_five_of_two", {{"eth0", true}, {"eth1", true}}, 5, 2, "OpenDriver 0 eth0", true, true},
        AdapterCase{"saved_one_of_two", {{"eth0", true}, {"eth1", true}}, 1, 2, "OpenDriver 1 eth1", true, false},
        // A refused name is overwritten by the next one.
        AdapterCase{"refused_between", {{"eth0", true}, {"lo", false}, {"eth1", true}}, 1, 2, "OpenDriver 1 eth1",
                    true, false},
        // None accepted, or none at all: nothing is opened (the start goes on unbound).
        AdapterCase{"none_accepted", {{"lo", false}, {"any", false}}, 0, 0, "", true, true},
        AdapterCase{"empty_list", {}, 0, 0, "", true, true},
        AdapterCase{"seventh_ignored",
                    {{"e0", true}, {"e1", true}, {"e2", true}, {"e3", true}, {"e4", true}, {"e5", true}, {"e6", true}},
                    6, 6, "OpenDriver 0 e0", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An adapter that does not open, or live capture without the rights, no
// longer ends the start with 64120: the program starts unbound, says why and
// what still works, and binds a file or another adapter later.
struct UnboundCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> adapters;
  std::set<uint16_t> open_fails;
  std::string live_refusal;
  const char* expect_reason;  // in the start-up message
  bool expect_tried;          // OpenDriver was called at start-up
};

class UnboundStart : public ::testing::TestWithParam<UnboundCase> {};

TEST_P(UnboundStart, StartsSaysWhyAndBindsAFileLater) {
  const UnboundCase& c = GetParam();
  AppHarness h;
  h.script.adapters = c.adapters;
  h.script.open_fails = c.open_fails;
  h.script.live_refusal = c.live_refusal;
  ASSERT_TRUE(h.Start());
  ASSERT_NE(h.app->MainFrame(), nullptr);
  EXPECT_FALSE(h.app->Driver().Bound());
  EXPECT_FALSE(h.Shown(64120));
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].icon, MsgIcon::kExclamation);
  EXPECT_TRUE(h.messages[0].text.contains(QString::fromUtf8(c.expect_reason))) << h.messages[0].text.toStdString();
  bool tried = false;
  for (const std::string& call : h.calls) tried = tried || call.rfind("OpenDriver", 0) == 0;
  EXPECT_EQ(tried, c.expect_tried);
  EXPECT_EQ(*h.frame().PaneBar()->PaneText(0), QString::fromStdString(Str(63601)));
  // Every live adapter is marked unavailable when the refusal was known.
  for (int i = 0; i < h.app->adapter_count; ++i) EXPECT_EQ(h.app->Unavailable(i), !c.live_refusal.empty()) << i;

  // A capture file binds without rights.
  const std::string file = h.home.file("one.pcap");
  h.home.Write("one.pcap", std::string(24, '\0'));
  h.calls.clear();
  h.script.open_fails.clear();  // the scripted refusal was the live adapter's
  EXPECT_TRUE(h.app->OpenCaptureFile(file));
  EXPECT_TRUE(h.app->Driver().Bound());
  EXPECT_TRUE(h.Called("OpenDriver 0 " + file));
  // Settings were read before, so they are written at the exit.
  h.app->ExitInstance();
  EXPECT_TRUE(std::filesystem::exists(h.home.file("settings.ini")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnboundStart,
    ::testing::Values(
        UnboundCase{"open_fails", {{"eth0", true}}, {0}, "", "refused", true},
        UnboundCase{"no_rights", {{"eth0", true}, {"eth1", true}}, {}, "join the netvane group", "join the netvane group",
                    false},
        UnboundCase{"only_pseudo_devices", {{"lo", false}, {"dbus-session", false}}, {}, "",
                    "no network adapter was found", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, FilterFailureOfTheSetUpEndsStartUp) {
  AppHarness h;
  h.script.filter_ok = false;
  EXPECT_FALSE(h.Start());
  EXPECT_TRUE(h.Shown(64120));
}

TEST(Startup, ExitToleratesAnAppThatNeverStarted) {
  AppHarness h;
  h.Make();
  h.app->ExitInstance();
  h.app->ExitInstance();
  EXPECT_FALSE(std::filesystem::exists(h.home.file("settings.ini")));
}

TEST(Startup, MainWindowHasItsBarsPanesAndTimers) {
  AppHarness h;
  const int32_t before = StampNow();  // the date pane shows a day of the start, or later ones at midnight
  ASSERT_TRUE(h.Start());
  CMainFrame& f = h.frame();
  EXPECT_EQ(f.windowTitle(), QString::fromStdString(Str(57344)));
  EXPECT_TRUE(f.HasTimer(2));
  EXPECT_EQ(f.TimerInterval(2), 2000);
  EXPECT_TRUE(f.HasTimer(4));
  EXPECT_EQ(f.TimerInterval(4), 1000);
  EXPECT_TRUE(f.HasTimer(6));  // PasswordAlarm is on by default
  EXPECT_TRUE(f.HasTimer(3));  // the lookups count from the binding, before any table window
  EXPECT_FALSE(f.Tasks()->isHidden());
  EXPECT_FALSE(f.ConsoleBar()->isHidden());
  EXPECT_EQ(f.Workspace()->viewMode(), QMdiArea::TabbedView);
  EXPECT_EQ(f.PaneBar()->PaneCount(), 3);
  EXPECT_EQ(*f.PaneBar()->PaneText(0), QString::fromStdString(Str(57345)));
  {
    const QString shown = *f.PaneBar()->PaneText(1);
    const int32_t after = StampNow();
    // In the desktop's locale by default.
    EXPECT_TRUE(shown == DisplayStamp(before, StampKind::kDate) || shown == DisplayStamp(after, StampKind::kDate))
        << shown.toStdString() << " is the date of neither " << FormatTime(before, "%m/%d/%y %H:%M:%S") << " nor "
        << FormatTime(after, "%m/%d/%y %H:%M:%S");
  }
  // The monitoring station is in the address book.
  ASSERT_NE(f.Peerlist(), nullptr);
  std::string name;
  uint32_t ip = 0;
  EXPECT_EQ(f.Peerlist()->GetHost(h.app->BoundAdapter().mac, ip, name), 0);
}

TEST(Startup, SavedViewSettingsHideTheirBars) {
  AppHarness h;
  h.home.Write("settings.ini", "[View]\nConsole=0\nTask=0\nGrid=0\nWorkBook=0\n");
  ASSERT_TRUE(h.Start());
  EXPECT_TRUE(h.frame().Tasks()->isHidden());
  EXPECT_TRUE(h.frame().ConsoleBar()->isHidden());
  EXPECT_TRUE(h.frame().GridBar()->isHidden());
  EXPECT_EQ(h.frame().Workspace()->viewMode(), QMdiArea::SubWindowView);
}

// ---------------------------------------------------------------- re-binding

TEST(Startup, AGoneAdapterIsNamedInTheStatusBarUntilCaptureResumes) {
  AppHarness h;
  h.script.adapters = {{"eth0", true}, {"nvqa0", true}};
  ASSERT_TRUE(h.Start());
  h.app->settings.BindNIC = 1;
  CPaneBar* bar = h.frame().PaneBar();
  ASSERT_NE(bar, nullptr);
  const QString idle = *bar->PaneText(0);
  h.script.lost = true;
  h.frame().OnTimer(2);  // the statistics poll
  ASSERT_TRUE(bar->PaneText(0).has_value());
  EXPECT_EQ(*bar->PaneText(0),
            QString::fromStdString(Format(Str(64200).c_str(), "nvqa0", h.script.lost_reason.c_str())));
  h.frame().RefreshIdlePrompt();  // what else refreshes the prompt keeps the notice
  EXPECT_TRUE(bar->PaneText(0)->contains(QStringLiteral("nvqa0")));
  h.script.lost = false;
  h.frame().OnTimer(2);
  EXPECT_EQ(*bar->PaneText(0), idle);
}

// A probe's link that is cut is said as such (it comes back on its own),
// not as an adapter that is gone, and the notice goes when it is back.
TEST(Startup, ACutProbeLinkIsSaidInTheStatusBarUntilItIsBack) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  CPaneBar* bar = h.frame().PaneBar();
  ASSERT_NE(bar, nullptr);
  h.frame().OnTimer(2);
  const QString idle = *bar->PaneText(0);
  h.script.probe.bound = true;
  h.script.lost = true;
  h.script.lost_reason = "the link to ssh://probe1 was cut: Connection reset by peer";
  h.frame().OnTimer(2);
  ASSERT_TRUE(bar->PaneText(0).has_value());
  EXPECT_EQ(*bar->PaneText(0), QString::fromStdString(Format(Str(63203).c_str(), h.app->BoundAdapter().name.c_str(),
                                                             h.script.lost_reason.c_str())));
  EXPECT_TRUE(bar->PaneText(0)->contains(QStringLiteral("it is taken up again on its own")));
  h.script.lost = false;
  h.frame().OnTimer(2);
  EXPECT_EQ(*bar->PaneText(0), idle);
}

// Blocking asked for a reset the capture helper may not send here: the
// status bar says why, from the next statistics poll on.
TEST(Startup, BlockingThatCouldNotResetSaysWhyInTheStatusBar) {
  AppHarness h;
  h.script.adapters = {{"eth0", true}};
  ASSERT_TRUE(h.Start());
  CPaneBar* bar = h.frame().PaneBar();
  ASSERT_NE(bar, nullptr);
  h.frame().OnTimer(2);
  const QString idle = *bar->PaneText(0);
  h.script.block_notice = "eth0: this system does not let the capture helper reset connections";
  h.frame().OnTimer(2);
  EXPECT_EQ(*bar->PaneText(0), QStringLiteral("eth0: this system does not let the capture helper reset connections"));
  EXPECT_NE(*bar->PaneText(0), idle);
  h.frame().OnTimer(2);  // taken once, shown until something else is said
  EXPECT_TRUE(bar->PaneText(0)->contains(QStringLiteral("reset connections")));
}

TEST(Rebind, FailureFallsBackToTheOldAdapterWith64122) {
  AppHarness h;
  h.script.adapters = {{"eth0", true}, {"eth1", true}};
  ASSERT_TRUE(h.Start());
  const uint32_t speed = h.app->settings.NICSpeed;
  h.script.open_fails = {1};
  h.calls.clear();
  EXPECT_FALSE(h.app->Rebind(1, 1));
  EXPECT_EQ(h.app->settings.BindNIC, 0);
  EXPECT_EQ(h.app->settings.NICSpeed, speed);
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].icon, MsgIcon::kExclamation);
  // The driver's reason below the words.
  EXPECT_EQ(h.messages[0].text, QString::fromStdString(Str(64122)) + "\nrefused");
  // The new adapter was tried, then the old one opened again.
  std::vector<std::string> opens;
  for (auto& c : h.calls)
    if (c.rfind("OpenDriver", 0) == 0) opens.push_back(c);
  EXPECT_EQ(opens, (std::vector<std::string>{"OpenDriver 1 eth1", "OpenDriver 0 eth0"}));
  EXPECT_TRUE(h.app->Driver().Bound());
}

TEST(Rebind, SuccessRestartsTheLogAndRetitlesTheTableWindows) {
  AppHarness h;
  h.script.adapters = {{"eth0", true}, {"eth1", true}};
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 1);
  ASSERT_NE(h.app->TaskWindowSlot[1], nullptr);
  h.calls.clear();
  EXPECT_TRUE(h.app->Rebind(1, 16000000));
  EXPECT_EQ(h.app->settings.BindNIC, 1);
  EXPECT_EQ(h.app->settings.NICSpeed, 16000000u);
  EXPECT_TRUE(h.Called("StartLog"));
  EXPECT_TRUE(h.Called("ClearStatistics"));
  EXPECT_EQ(h.app->status_text, QString::fromStdString(Format(Str(64090).c_str(), "eth1")));
  EXPECT_EQ(h.app->TaskWindowSlot[1]->windowTitle(), h.app->TaskTitle(1));
}

TEST(Rebind, SameAdapterOnlySetsTheSpeed) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.calls.clear();
  EXPECT_TRUE(h.app->Rebind(0, 1));
  EXPECT_EQ(h.app->settings.NICSpeed, h.script.line_speed);
  EXPECT_TRUE(h.app->Rebind(0, 4000000));
  EXPECT_EQ(h.app->settings.NICSpeed, 4000000u);
  EXPECT_TRUE(h.calls.empty());
}

}  // namespace
}  // namespace nv::testing
