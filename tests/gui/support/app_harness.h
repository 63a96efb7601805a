// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One application object on a fresh home with a scripted driver; message
// boxes are recorded and answered from a queue (Yes/OK when it is empty).
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <deque>
#include <memory>
#include <vector>

#include "base/strings.h"
#include "base/test_home.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/support/fake_driver.h"
#include "gui/widgets/message_box.h"

namespace nv::testing {

struct ShownMessage {
  MsgIcon icon;
  QString text;
};

inline void Flush() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

class AppHarness {
 public:
  AppHarness() {
    SetMessageHandler([this](const QString& text, MsgIcon icon, QMessageBox::StandardButtons buttons) {
      messages.push_back({icon, text});
      if (!answers.empty()) {
        auto a = answers.front();
        answers.pop_front();
        return a;
      }
      return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
  }
  ~AppHarness() {
    app.reset();
    Flush();
    SetMessageHandler({});
  }

  CNetvaneApp& Make() {
    AppOptions o;
    o.home = home.str();
    o.splash = false;
    o.driver = std::make_unique<FakeDriver>(&script, &calls);
    app = std::make_unique<CNetvaneApp>(std::move(o));
    return *app;
  }
  // Start-up; the timers that would reopen windows or poll are left to the test.
  bool Start() {
    Make();
    bool ok = app->InitInstance();
    if (ok) app->MainFrame()->KillTimer(5);
    return ok;
  }
  FakeDriver& driver() { return static_cast<FakeDriver&>(app->Driver()); }
  CMainFrame& frame() { return *app->MainFrame(); }
  int WindowCount() { return static_cast<int>(frame().Workspace()->subWindowList().size()); }
  bool Called(const std::string& c) const {
    for (auto& x : calls)
      if (x == c) return true;
    return false;
  }
  int CountCalls(const std::string& c) const {
    int n = 0;
    for (auto& x : calls) n += x == c;
    return n;
  }
  bool Shown(unsigned id) const {
    const QString t = QString::fromStdString(Str(id));
    for (auto& m : messages)
      if (m.text == t || m.text.startsWith(t + '\n')) return true;
    return false;
  }

  TempHome home;
  FakeDriverScript script;
  std::vector<std::string> calls;
  std::vector<ShownMessage> messages;
  std::deque<QMessageBox::StandardButton> answers;
  std::unique_ptr<CNetvaneApp> app;
};

}  // namespace nv::testing
