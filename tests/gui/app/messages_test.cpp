// SPDX-License-Identifier: GPL-3.0-or-later
// Registered messages and command routing.
#include <gtest/gtest.h>

#include <QThread>
#include <QWidget>
#include <set>
#include <thread>

#include "gui/app/commands.h"
#include "gui/app/registered_messages.h"
#include "gui/support/app_harness.h"

namespace nv::testing {
namespace {

class Receiver : public QObject {
 public:
  bool event(QEvent* e) override {
    if (auto* m = AsMsg(e, Msg::ThreadRow)) {
      rows.push_back(m->wParam());
      seen_on_thread = QThread::currentThread();
      m->SetResult(static_cast<intptr_t>(m->wParam()) * 2);
      return true;
    }
    return QObject::event(e);
  }
  std::vector<uintptr_t> rows;
  QThread* seen_on_thread = nullptr;
};

TEST(Messages, EveryNameHasItsOwnTypeForTheWholeRun) {
  std::set<int> types;
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
    Msg m = static_cast<Msg>(i);
    EXPECT_GE(MsgType(m), QEvent::User);
    EXPECT_EQ(MsgType(m), MsgType(m));
    types.insert(MsgType(m));
  }
  EXPECT_EQ(types.size(), static_cast<size_t>(Msg::kCount));
  EXPECT_STREQ(MsgName(Msg::AdapterChange), "AdapterChange");
  EXPECT_STREQ(MsgName(Msg::LaunchCommand), "LaunchCommand");
}

TEST(Messages, SendFromAWorkerRunsOnTheTargetsThreadAndWaits) {
  Receiver r;
  intptr_t result = 0;
  std::thread worker([&] { result = SendMsg(&r, Msg::ThreadRow, 21, 0); });
  // The worker is blocked until this thread handles the message.
  while (r.rows.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(r.seen_on_thread, QThread::currentThread());
}

TEST(Messages, PostIsQueuedAndSendNotifyIsImmediateOnTheSameThread) {
  Receiver r;
  PostMsg(&r, Msg::ThreadRow, 1);
  EXPECT_TRUE(r.rows.empty());
  SendNotifyMsg(&r, Msg::ThreadRow, 2);
  EXPECT_EQ(r.rows, std::vector<uintptr_t>{2});
  QCoreApplication::sendPostedEvents(&r);
  EXPECT_EQ(r.rows, (std::vector<uintptr_t>{2, 1}));
  // A null target is no error.
  SendMsg(nullptr, Msg::ThreadRow);
  PostMsg(nullptr, Msg::ThreadRow);
}

// A widget that answers one command and its state.
class CommandWidget : public QWidget {
 public:
  bool event(QEvent* e) override {
    if (auto* c = AsCommand(e); c && c->id() == cmd::kZoomIn) {
      ++handled;
      c->accept();
      return true;
    }
    if (auto* u = AsCommandUi(e); u && u->id() == cmd::kZoomIn) {
      u->Enable(enabled);
      return true;
    }
    return QWidget::event(e);
  }
  int handled = 0;
  bool enabled = true;
};

TEST(Commands, ViewCommandsAreOffWithoutAWindowToTakeThem) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.frame().UpdateActions();
  EXPECT_FALSE(h.frame().Action(cmd::kZoomIn)->isEnabled());
  EXPECT_FALSE(h.frame().Action(cmd::kFileSave)->isEnabled());
  EXPECT_TRUE(h.frame().Action(cmd::kAbout)->isEnabled());
  EXPECT_TRUE(h.frame().Action(cmd::kPageSetup)->isEnabled());
  EXPECT_FALSE(h.frame().RouteCommand(cmd::kZoomIn));
}

TEST(Commands, TheActiveWindowsViewTakesItsCommandsFirst) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 6);
  QWidget* frame = h.app->TaskWindowSlot[6];
  ASSERT_NE(frame, nullptr);
  auto* w = new CommandWidget;
  static_cast<QMainWindow*>(frame)->setMenuWidget(w);
  w->setFocusPolicy(Qt::StrongFocus);
  h.frame().activateWindow();
  w->setFocus();
  Flush();
  if (QApplication::focusWidget() != w) GTEST_SKIP() << "the platform gives no keyboard focus";
  EXPECT_TRUE(h.frame().RouteCommand(cmd::kZoomIn));
  EXPECT_EQ(w->handled, 1);
  w->enabled = false;
  h.frame().UpdateActions();
  EXPECT_FALSE(h.frame().Action(cmd::kZoomIn)->isEnabled());
  w->enabled = true;
  h.frame().UpdateActions();
  EXPECT_TRUE(h.frame().Action(cmd::kZoomIn)->isEnabled());
}

}  // namespace
}  // namespace nv::testing
