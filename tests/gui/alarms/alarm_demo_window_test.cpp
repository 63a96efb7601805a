// SPDX-License-Identifier: GPL-3.0-or-later
// The Alarm Log window on the alarms of the demo capture: netvane-report
// fills the home's event.log, the program opens the window on it, and the
// window is drawn with a bell of each row's level. The picture is kept as
// alarm_log_demo.png in the build folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QMdiSubWindow>
#include <QPixmap>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <string>

#include "alarms/event_log.h"
#include "gui/alarms/alarm_frame.h"
#include "gui/alarms/alarm_view.h"
#include "gui/support/app_harness.h"

namespace nv::testing {
namespace {

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

int Shell(const std::string& cmd) {
  int s = std::system(cmd.c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

TEST(AlarmDemoWindow, ShowsTheDemoCapturesAlarmsWithTheirBells) {
  setenv("TZ", "UTC", 1);
  tzset();
  AppHarness h;
  const std::string capture = h.home.file("office.pcapng");
  ASSERT_EQ(Shell(kDemo + " -o " + capture + " >/dev/null"), 0);
  ASSERT_EQ(Shell(kReport + " --replay " + capture + " --home " + h.home.str() + " --table alarms >/dev/null"), 0);
  const size_t alarms = ReadEventLog(h.home.file("event.log")).records.size();
  ASSERT_GE(alarms, 6u);

  ASSERT_TRUE(h.Start());
  // Child windows rather than tabs, so the window is sized to its grid.
  h.app->settings.WorkBook = 0;
  h.frame().ApplyWorkBook(false);
  h.frame().resize(1280, 620);
  h.frame().show();
  Flush();
  h.app->TaskClick(TaskFolder::kAlarm, 1);
  auto* frame = qobject_cast<CAlarmFrame*>(h.app->TaskWindowSlot[6].data());
  ASSERT_NE(frame, nullptr);
  CAlarmView* view = frame->View();
  ASSERT_EQ(static_cast<size_t>(view->model()->rowCount()), alarms);
  QMdiSubWindow* sub = h.frame().SubWindowOf(frame);
  ASSERT_NE(sub, nullptr);
  Flush();
  // Sized for all its rows, no more than the workspace allows.
  const QSize grid = view->fitSize(view->model()->rowCount());
  EXPECT_GE(view->height(), std::min(grid.height(), h.frame().Workspace()->viewport()->height() - 40));
  EXPECT_LT(sub->height(), h.frame().Workspace()->viewport()->height());

  // Every row's bell is drawn in its level's colour.
  QImage shot = view->viewport()->grab().toImage();
  for (int r = 0; r < view->model()->rowCount(); ++r) {
    const QRect cell = view->visualRect(view->model()->index(r, CAlarmView::kSeverity));
    ASSERT_TRUE(cell.isValid());
    // Scaled to the screen's pixels, the body of the bell is left of the middle.
    const qreal dpr = shot.devicePixelRatio();
    const QColor c = shot.pixelColor(QPoint(int((cell.center().x() - 1) * dpr), int(cell.center().y() * dpr)));
    const QString level = view->Text(r, CAlarmView::kSeverity);
    if (level == "#BMP(164)")  // failed login: magenta
      EXPECT_TRUE(c.red() > 150 && c.blue() > 150 && c.green() < 120) << c.name().toStdString();
    else if (level == "#BMP(167)")  // clear-text login, duplicate address: green
      EXPECT_TRUE(c.green() > 120 && c.red() < 120 && c.blue() < 120) << c.name().toStdString();
    else
      ADD_FAILURE() << "unexpected level " << level.toStdString();
  }

  EXPECT_TRUE(sub->grab().save(QStringLiteral(NV_BINARY_DIR "/alarm_log_demo.png")));
  EXPECT_TRUE(h.frame().grab().save(QStringLiteral(NV_BINARY_DIR "/alarm_log_demo_main.png")));
}

}  // namespace
}  // namespace nv::testing
