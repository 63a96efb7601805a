// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A whole application on a scripted driver with the traffic windows of the
// program; the test merges traffic straight into the lookups and runs the
// passes it wants (the windows' own timers are stopped).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <functional>
#include <vector>

#include "accounting/lookup_tables.h"
#include "accounting/traffic_fixtures.h"
#include "gui/app/netvane_app.h"
#include "gui/support/app_harness.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/traffic/traffic_view.h"

namespace nv::testing {

using nvtest::Entry;
using nvtest::Ip;
using nvtest::M;
using nvtest::Times;

constexpr int32_t kStamp = 1700000000;

// Runs the event loop until `done` holds; `ms` only ends a wait that would
// hang, so it is generous.
inline bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// As WaitFor, but looks after every batch of posted events: a row feed
// hands the grid one row per event, so a state that lasts for the feed (the
// grid sized, rows still coming) is seen however fast the machine is.
inline bool WaitForEachEvent(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::yieldCurrentThread();
  }
  return true;
}

class TrafficUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No reverse DNS from the tests: names come from the address book only.
    h.home.Write("settings.ini", "[Preference]\nDNSLookup=0\n" + extra_settings);
    ASSERT_TRUE(h.Start());
  }

  // Opens task item `slot` (0-5) with its timers stopped.
  CTrafficFrame* Open(int slot) {
    h.app->TaskClick(TaskFolder::kTraffic, slot);
    Flush();
    auto* f = qobject_cast<CTrafficFrame*>(h.app->TaskWindowSlot[slot].data());
    if (f) {
      f->KillTimer(1);
      f->KillTimer(2);
    }
    return f;
  }
  static CTrafficView* ViewOf(CTrafficFrame* f) { return qobject_cast<CTrafficView*>(f->centralWidget()); }

  void Merge(const std::vector<LogEntry>& entries, int32_t stamp = kStamp) {
    auto b = nvtest::Buffer(entries);
    h.app->Traffic()->MergeLogEntries(b.data(), b.size(), stamp);
  }

  // A pass now and, for a table, the row feed after it: true once the last
  // row is in the grid (or, for a chart or an empty table, once the pass
  // has reported).
  bool Refresh(CTrafficFrame* f) {
    CTrafficView* v = ViewOf(f);
    std::unique_ptr<QSignalSpy> rows;
    if (v) rows = std::make_unique<QSignalSpy>(v, &CTrafficView::lastRowShown);
    if (!f->StartPassNow()) return false;
    if (!WaitFor([&] { return !f->Worker()->PassRunning(); })) return false;
    Flush();
    if (v && f->EntryCount() > 0 && !WaitFor([&] { return rows->count() > 0; })) return false;
    return WaitFor([&] { return !f->Worker()->Busy(); }) && (Flush(), true);
  }

  // Grid texts of the view in the order shown, header row first.
  static std::vector<std::vector<std::string>> Shown(CTrafficView* v) {
    std::vector<std::vector<std::string>> rows;
    const int cols = v->gridModel()->columnCount();
    std::vector<std::string> head;
    for (int g = 1; g <= cols; ++g) head.push_back(v->gridModel()->header(v->logicalColumnAt(g)).toStdString());
    rows.push_back(head);
    for (int r = 0; r < v->gridModel()->rowCount(); ++r) {
      std::vector<std::string> row;
      for (int g = 1; g <= cols; ++g) row.push_back(v->gridModel()->cellText(r, v->logicalColumnAt(g)).toStdString());
      rows.push_back(row);
    }
    return rows;
  }

  std::string extra_settings;
  AppHarness h;
};

}  // namespace nv::testing
