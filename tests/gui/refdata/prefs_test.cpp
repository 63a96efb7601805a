// SPDX-License-Identifier: GPL-3.0-or-later
// The Preferences sheet on its own: what each page stores on OK, the guard
// of the traffic lookup size, and the calls OK makes into the program.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTabWidget>

#include "base/settings.h"
#include "gui/refdata/fakes.h"
#include "gui/widgets/prefs.h"

namespace nv::testing {
namespace {

struct Env {
  bool windows_open = false;
  bool resize_ok = true;
  std::vector<uint32_t> resized;
  std::vector<uint32_t> service_sizes, budgets;
  int alarms_started = 0;
  PrefsEnvironment Make() {
    PrefsEnvironment e;
    e.traffic_windows_open = [this] { return windows_open; };
    e.resize_traffic_lookup = [this](uint32_t n) {
      resized.push_back(n);
      return resize_ok;
    };
    e.start_alarm = [this] { ++alarms_started; };
    e.set_max_service_lookup = [this](uint32_t n) { service_sizes.push_back(n); };
    e.set_lookup_budget = [this](uint32_t mib) { budgets.push_back(mib); };
    return e;
  }
};

class PrefsTest : public ::testing::Test {
 protected:
  std::unique_ptr<CPrefSheet> Open(int first = kPrefGeneral) {
    auto sheet = std::make_unique<CPrefSheet>(settings, env.Make(), nullptr, first);
    sheet->show();
    Flush();
    return sheet;
  }
  void SetPoll(CPrefSheet& s, int row, int value) {
    s.polling()->grid()->gridModel()->setCell(row, 0, qint64(value));
  }
  MessageRecorder messages;
  Settings settings;
  Env env;
};

TEST_F(PrefsTest, FivePagesInOrderOpeningOnGeneralOrOnPolling) {
  auto s = Open();
  ASSERT_EQ(s->PageCount(), 5);
  EXPECT_EQ(s->windowTitle(), QString::fromStdString(Str(62682)));
  const unsigned captions[] = {64400, 64401, 64402, 64403, 64404};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s->Tabs()->tabText(i), QString::fromStdString(Str(captions[i])));
  EXPECT_EQ(s->ActiveIndex(), kPrefGeneral);
  EXPECT_TRUE(s->Page(0)->HasBackgroundImage());
  auto p = Open(kPrefPolling);
  EXPECT_EQ(p->ActiveIndex(), kPrefPolling);
}

// The console's interval is at least ten seconds, a table's at least one.
TEST_F(PrefsTest, PollingValuesUpToTenBecomeTenAndOnlyAVisitRestartsTimers) {
  {
    // Never shown: nothing of it stored, no restart.
    settings.StatPoll = 7;
    auto s = Open();
    s->accept();
    EXPECT_EQ(s->result(), QDialog::Accepted);
    EXPECT_FALSE(s->PollPageChanged());
    EXPECT_EQ(settings.StatPoll, 7u);
  }
  struct Case {
    int entered;
    uint32_t stored;
  } cases[] = {{5, 10}, {0, 10}, {10, 10}, {11, 11}, {32767, 32767}};
  for (const Case& c : cases) {
    auto s = Open();
    s->SetActivePage(kPrefPolling);
    Flush();
    SetPoll(*s, 0, c.entered);
    SetPoll(*s, 1, 120);
    SetPoll(*s, 2, 3);
    s->accept();
    EXPECT_TRUE(s->PollPageChanged());
    EXPECT_EQ(settings.StatPoll, c.stored) << c.entered;
    EXPECT_EQ(settings.MatrixPoll, 120u);
    EXPECT_EQ(settings.LogPoll, 3u);
  }
  EXPECT_EQ(settings.ServicePoll, Settings().ServicePoll);
}

TEST_F(PrefsTest, PollGridShowsTheFourIntervalsUnderSeconds) {
  settings.StatPoll = 20;
  settings.MatrixPoll = 30;
  settings.LogPoll = 40;
  settings.ServicePoll = 50;
  auto s = Open(kPrefPolling);
  GridModel* m = s->polling()->grid()->gridModel();
  // The Service table's refresh pane opens this page: its interval is here too.
  ASSERT_EQ(m->rowCount(), 4);
  EXPECT_EQ(m->headerData(3, Qt::Vertical).toString(), "Service Table/Chart");
  EXPECT_EQ(m->cellText(3, 0), "50");
  s->SetActivePage(kPrefPolling);
  Flush();
  SetPoll(*s, 3, 0);
  s->accept();
  EXPECT_EQ(settings.ServicePoll, 1u);
  EXPECT_EQ(m->header(0), QString::fromStdString(Str(64069)));
  EXPECT_EQ(m->headerData(1, Qt::Vertical).toString(), QString::fromStdString(Str(62881)));
  EXPECT_EQ(m->cellText(0, 0), "20");
  EXPECT_EQ(m->cellText(2, 0), "40");
  EXPECT_EQ(m->effectiveStyle(1, 0).spinMax.value_or(0), 32767);
}

TEST_F(PrefsTest, TrafficLookupSizeIsRefusedWhileATrafficWindowIsOpen) {
  env.windows_open = true;
  auto s = Open();
  s->SetActivePage(kPrefMemory);
  Flush();
  s->memory()->traffic()->setValue(2048);
  // Leaving the page: refused, the value back, the page stays.
  s->SetActivePage(kPrefView);
  Flush();
  EXPECT_TRUE(messages.Shown(64136));
  EXPECT_EQ(s->ActiveIndex(), kPrefMemory);
  EXPECT_EQ(s->memory()->traffic()->value(), 1024);
  // OK with a changed value: refused as well, the sheet stays open.
  messages.shown.clear();
  s->memory()->traffic()->setValue(4096);
  s->accept();
  EXPECT_TRUE(messages.Shown(64136));
  EXPECT_TRUE(s->isVisible());
  EXPECT_EQ(s->memory()->traffic()->value(), 1024);
  EXPECT_TRUE(env.resized.empty());
  EXPECT_EQ(settings.MaxLogLookup, 1024u);
  // Unchanged, the page can be left and OK closes.
  s->SetActivePage(kPrefView);
  s->accept();
  EXPECT_EQ(s->result(), QDialog::Accepted);
}

TEST_F(PrefsTest, TrafficLookupIsMadeAgainOnOkAndKeepsTheOldSizeWhenThatFails) {
  auto s = Open();
  s->memory()->traffic()->setValue(4096);
  s->accept();
  EXPECT_EQ(env.resized, (std::vector<uint32_t>{4096}));
  EXPECT_EQ(settings.MaxLogLookup, 4096u);

  env.resize_ok = false;
  auto t = Open();
  t->memory()->traffic()->setValue(8192);
  t->accept();
  EXPECT_TRUE(messages.Shown(64125));
  EXPECT_EQ(settings.MaxLogLookup, 4096u);
  EXPECT_EQ(t->result(), QDialog::Accepted);
  // The spin box keeps to 256 .. 1,048,576, and a value typed beyond it is
  // taken back to the top of the range.
  EXPECT_EQ(t->memory()->traffic()->minimum(), 256);
  EXPECT_EQ(t->memory()->traffic()->maximum(), 1048576);
  t->memory()->traffic()->setValue(5000000);
  EXPECT_EQ(t->memory()->traffic()->value(), 1048576);
  t->memory()->traffic()->setValue(100);
  EXPECT_EQ(t->memory()->traffic()->value(), 256);
}

// The service size is edited like the traffic one, and the lookups' memory
// budget beside them; both reach the running program on OK, even with
// traffic windows open (neither makes a lookup again).
TEST_F(PrefsTest, ServiceSizeAndLookupBudgetAreEditedAndApplied) {
  EXPECT_EQ(settings.LookupBudget, 256u);
  env.windows_open = true;
  auto s = Open(kPrefMemory);
  ASSERT_TRUE(s->memory()->service()->isEnabled());
  EXPECT_EQ(s->memory()->service()->value(), 512);
  EXPECT_EQ(s->memory()->budget()->value(), 256);
  EXPECT_EQ(s->memory()->service()->minimum(), 256);
  s->memory()->service()->setValue(4096);
  s->memory()->budget()->setValue(1024);
  s->accept();
  EXPECT_EQ(s->result(), QDialog::Accepted);
  EXPECT_EQ(settings.MaxServiceLookup, 4096u);
  EXPECT_EQ(settings.LookupBudget, 1024u);
  EXPECT_EQ(env.service_sizes, (std::vector<uint32_t>{4096}));
  EXPECT_EQ(env.budgets, (std::vector<uint32_t>{1024}));
  EXPECT_TRUE(env.resized.empty());
  // Unchanged values are not applied again.
  auto t = Open(kPrefMemory);
  t->accept();
  EXPECT_EQ(env.budgets.size(), 1u);
  EXPECT_EQ(env.service_sizes.size(), 1u);
}

TEST_F(PrefsTest, MillionEntryLookupIsAppliedAndItsGuardStillHolds) {
  auto s = Open();
  s->memory()->traffic()->setValue(1048576);
  s->accept();
  EXPECT_EQ(env.resized, (std::vector<uint32_t>{1048576}));
  EXPECT_EQ(settings.MaxLogLookup, 1048576u);
  // With a traffic window open a change is refused with 64136 and the value
  // goes back to the setting.
  env.windows_open = true;
  auto t = Open();
  t->SetActivePage(kPrefMemory);
  Flush();
  EXPECT_EQ(t->memory()->traffic()->value(), 1048576);
  t->memory()->traffic()->setValue(2048);
  t->accept();
  EXPECT_TRUE(messages.Shown(64136));
  EXPECT_EQ(t->memory()->traffic()->value(), 1048576);
  EXPECT_EQ(settings.MaxLogLookup, 1048576u);
}

TEST_F(PrefsTest, PasswordAlarmStartsOnlyWhenSwitchedOn) {
  settings.PasswordAlarm = 1;
  {
    auto s = Open();
    s->general()->password()->setChecked(false);
    s->accept();
  }
  EXPECT_EQ(settings.PasswordAlarm, 0u);
  EXPECT_EQ(env.alarms_started, 0);
  {
    auto s = Open();
    s->general()->password()->setChecked(true);
    s->general()->promiscuous()->setChecked(false);
    s->general()->dns()->setChecked(false);
    s->accept();
  }
  EXPECT_EQ(env.alarms_started, 1);
  EXPECT_EQ(settings.PasswordAlarm, 1u);
  EXPECT_EQ(settings.PromiscuousMode, 0u);
  EXPECT_EQ(settings.DNSLookup, 0u);
  {
    // Already on: no second start.
    auto s = Open();
    s->accept();
  }
  EXPECT_EQ(env.alarms_started, 1);
}

TEST_F(PrefsTest, NameCollectorBoxesAndTheStationAlarm) {
  // Each collector has its box on the General page, on by default; the
  // station alarm is off by default. OK stores each on its own.
  {
    auto s = Open();
    CGeneralPage* g = s->general();
    struct Box {
      QCheckBox* box;
      unsigned text;
      bool on;
    } boxes[] = {{g->dhcp(), 64991, true},
                 {g->mdns(), 64992, true},
                 {g->llmnr(), 64993, true},
                 {g->dns_answers(), 64994, true},
                 {g->station_alarm(), 64990, false}};
    for (const Box& b : boxes) {
      EXPECT_EQ(b.box->text(), QString::fromStdString(Str(b.text)));
      EXPECT_TRUE(b.box->isVisible()) << Str(b.text);
      EXPECT_TRUE(b.box->isEnabled()) << Str(b.text);
      EXPECT_EQ(b.box->isChecked(), b.on) << Str(b.text);
      EXPECT_EQ(b.box->window(), s.get());
    }
    // The collectors are indented together right under the DNS lookup box;
    // the alarms follow them.
    const int x = g->dhcp()->x();
    EXPECT_GT(x, g->dns()->x());
    for (QCheckBox* c : {g->mdns(), g->llmnr(), g->dns_answers()}) EXPECT_EQ(c->x(), x);
    EXPECT_GT(g->dhcp()->y(), g->dns()->y());
    EXPECT_LT(g->dns_answers()->y(), g->password()->y());
    EXPECT_EQ(g->station_alarm()->x(), g->dns()->x());
    EXPECT_GT(g->station_alarm()->y(), g->password()->y());
    g->dhcp()->setChecked(false);
    g->llmnr()->setChecked(false);
    g->station_alarm()->setChecked(true);
    s->accept();
  }
  EXPECT_EQ(settings.DhcpNames, 0u);
  EXPECT_EQ(settings.MdnsNames, 1u);
  EXPECT_EQ(settings.LlmnrNames, 0u);
  EXPECT_EQ(settings.DnsAnswerNames, 1u);
  EXPECT_EQ(settings.StationAlarm, 1u);
  {
    auto s = Open();
    EXPECT_FALSE(s->general()->dhcp()->isChecked()) << "the sheet opens with the stored values";
    EXPECT_TRUE(s->general()->station_alarm()->isChecked());
    s->general()->mdns()->setChecked(false);
    s->reject();
  }
  EXPECT_EQ(settings.MdnsNames, 1u) << "Cancel stores nothing";
}

TEST_F(PrefsTest, RiskAlarmsAreChosenKindByKindOffByDefaultAndOnlyWithApplications) {
  EXPECT_EQ(settings.RiskAlarms, 0u);
  {
    auto s = Open();
    CGeneralPage* g = s->general();
    for (int k = 0; k < 6; ++k) {
      ASSERT_NE(g->risk_alarm(k), nullptr);
      EXPECT_EQ(g->risk_alarm(k)->text(), QString::fromStdString(Str(63511 + k)));
      EXPECT_FALSE(g->risk_alarm(k)->isChecked()) << Str(63511 + k);
      EXPECT_TRUE(g->risk_alarm(k)->isEnabled());
      EXPECT_GT(g->risk_alarm(k)->y(), g->applications()->y());
    }
    EXPECT_EQ(g->risk_alarm(6), nullptr);
    g->risk_alarm(0)->setChecked(true);
    g->risk_alarm(2)->setChecked(true);
    g->risk_alarm(5)->setChecked(true);
    s->accept();
  }
  EXPECT_EQ(settings.RiskAlarms, 0b100101u);
  {
    auto s = Open();
    CGeneralPage* g = s->general();
    EXPECT_TRUE(g->risk_alarm(2)->isChecked()) << "the sheet opens with the stored kinds";
    EXPECT_FALSE(g->risk_alarm(1)->isChecked());
    // They come from the application table: without it they cannot be chosen.
    g->applications()->setChecked(false);
    for (int k = 0; k < 6; ++k) EXPECT_FALSE(g->risk_alarm(k)->isEnabled());
    g->applications()->setChecked(true);
    EXPECT_TRUE(g->risk_alarm(4)->isEnabled());
    g->risk_alarm(0)->setChecked(false);
    s->accept();
  }
  EXPECT_EQ(settings.RiskAlarms, 0b100100u);
}

TEST_F(PrefsTest, FittingCellWidthsDisablesWrapping) {
  settings.FitSize = 1;
  auto s = Open(kPrefView);
  EXPECT_FALSE(s->view()->wrapText()->isEnabled());
  s->view()->fitSize()->setChecked(false);
  EXPECT_TRUE(s->view()->wrapText()->isEnabled());
  s->view()->wrapText()->setChecked(true);
  s->view()->chartBar()->setChecked(true);
  s->view()->autoAlarm()->setChecked(false);
  s->view()->fitSize()->setChecked(true);
  EXPECT_FALSE(s->view()->wrapText()->isEnabled());
  s->accept();
  EXPECT_EQ(settings.FitSize, 1u);
  EXPECT_EQ(settings.ChartBar, 1u);
  EXPECT_EQ(settings.AutoAlarm, 0u);
}

TEST_F(PrefsTest, MacAddressesWithColonsIsAViewChoiceOnByDefault) {
  EXPECT_EQ(settings.MacColons, 1u);
  auto s = Open(kPrefView);
  ASSERT_NE(s->view()->macColons(), nullptr);
  EXPECT_TRUE(s->view()->macColons()->isChecked());
  s->view()->macColons()->setChecked(false);
  s->accept();
  EXPECT_EQ(settings.MacColons, 0u);
}

TEST_F(PrefsTest, DesktopNotificationSeverityIsAViewChoice) {
  EXPECT_EQ(settings.NotifySeverity, 4u);
  auto s = Open(kPrefView);
  QComboBox* box = s->view()->notifySeverity();
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count(), 6);
  EXPECT_EQ(box->currentIndex(), 4);
  EXPECT_EQ(box->itemText(0).toStdString(), Str(63611));
  EXPECT_EQ(box->itemText(4).toStdString(), Format(Str(63612).c_str(), 4));
  EXPECT_EQ(box->itemText(5).toStdString(), Str(63613));
  box->setCurrentIndex(0);
  s->accept();
  EXPECT_EQ(settings.NotifySeverity, 0u);
  auto again = Open(kPrefView);
  again->view()->notifySeverity()->setCurrentIndex(5);
  again->accept();
  EXPECT_EQ(settings.NotifySeverity, 5u);
}

TEST_F(PrefsTest, DatesInTheDesktopsLocaleOrTheOriginalsForm) {
  EXPECT_EQ(settings.DateForm, 0u);
  auto s = Open(kPrefView);
  QComboBox* box = s->view()->dateForm();
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(box->itemText(1).toStdString(), Str(63632));
  box->setCurrentIndex(1);
  s->accept();
  EXPECT_EQ(settings.DateForm, 1u);
  auto again = Open(kPrefView);
  EXPECT_EQ(again->view()->dateForm()->currentIndex(), 1);
}

TEST_F(PrefsTest, HistoryPageAndListsWithoutAChoice) {
  settings.HistoryPeriodUnit = 9;  // no entry of the list
  settings.HistorySound = 2;
  settings.HistoryScroll = 1;
  auto s = Open(kPrefHistory);
  EXPECT_EQ(s->history()->unit()->currentIndex(), -1);
  EXPECT_EQ(s->history()->unit()->itemText(3), QString::fromStdString(Str(64003)));
  EXPECT_EQ(s->history()->sound()->currentText(), QString::fromStdString(Str(64006)));
  EXPECT_TRUE(s->history()->scroll()->isChecked());
  EXPECT_EQ(s->history()->period()->maximum(), 32767);
  EXPECT_EQ(s->history()->period()->minimum(), 1);
  s->history()->period()->setValue(48);
  s->history()->sound()->setCurrentIndex(1);
  s->history()->stop()->setChecked(true);
  s->accept();
  EXPECT_EQ(settings.HistoryPeriod, 48u);
  EXPECT_EQ(settings.HistoryPeriodUnit, 9u);
  EXPECT_EQ(settings.HistorySound, 1u);
  EXPECT_EQ(settings.HistoryScroll, 0u);
}

TEST_F(PrefsTest, CancelChangesNothing) {
  const Settings before = settings;
  auto s = Open(kPrefPolling);
  SetPoll(*s, 0, 99);
  s->general()->promiscuous()->setChecked(false);
  s->memory()->traffic()->setValue(512);
  s->view()->chartBar()->setChecked(true);
  s->reject();
  EXPECT_EQ(settings.StatPoll, before.StatPoll);
  EXPECT_EQ(settings.PromiscuousMode, before.PromiscuousMode);
  EXPECT_EQ(settings.MaxLogLookup, before.MaxLogLookup);
  EXPECT_EQ(settings.ChartBar, before.ChartBar);
  EXPECT_TRUE(env.resized.empty());
  EXPECT_FALSE(s->PollPageChanged());
}

}  // namespace
}  // namespace nv::testing
