// SPDX-License-Identifier: GPL-3.0-or-later
// Told to quit (SIGTERM, as a logout does) while a modal dialog is open,
// the program ends the dialog, then closes as a normal exit: exit status 0,
// settings (with a change made in this run) and history written, the host
// database backed up, the lock released. Each case starts the program
// itself with a probe (dialog_probe.cpp) that opens a window and a dialog.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <fstream>
#include <string>

#include "base/ini_store.h"
#include "base/test_home.h"
#include "gui/app/tiny_pcap.h"

namespace nv::testing {
namespace {

struct DialogCase {
  const char* name;
  const char* launch;    // Startup LaunchTask
  const char* window;    // title the window's begins with
  const char* commands;  // command numbers, each opening a modal window over the last
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class CloseWithDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(CloseWithDialog, EndsTheDialogAndExitsNormally) {
  const DialogCase& c = GetParam();
  TempHome home;
  WriteTinyPcap(home.file("tiny.pcap"));
  {
    std::ofstream ini(home.file("settings.ini"));
    ini << "[Startup]\nLaunchTask=" << c.launch << "\n";
  }
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("NETVANE_MESSAGE_LOG");
  env.insert("LD_PRELOAD", NV_DIALOG_PROBE);
  env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
  env.insert("NV_PROBE_WINDOW", c.window);
  env.insert("NV_PROBE_COMMANDS", c.commands);
  p.setProcessEnvironment(env);
  p.start(NV_NETVANE_EXE, {"--home", QString::fromStdString(home.str()), "--replay",
                           QString::fromStdString(home.file("tiny.pcap")), "--loop"});
  ASSERT_TRUE(p.waitForStarted(10000));
  QByteArray out;
  QElapsedTimer t;
  t.start();
  while (!out.contains('\n') && t.elapsed() < 30000 && p.state() == QProcess::Running) {
    p.waitForReadyRead(200);
    out += p.readAllStandardOutput();
  }
  ASSERT_TRUE(out.startsWith("modal ")) << out.toStdString() << p.readAllStandardError().toStdString();
  ASSERT_FALSE(QFile::exists(QString::fromStdString(home.file("history.ini"))));
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(20000)) << "still running with " << out.toStdString();
  const std::string err = p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err;
  EXPECT_EQ(p.exitCode(), 0) << err;

  IniFile ini(home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.Get("View", "Grid").value_or("?"), "0");  // the probe hid the grid bar
  EXPECT_TRUE(ini.Get("Preference", "MaxLogLookup").has_value());
  EXPECT_TRUE(ini.Get("Startup", "LaunchTask").has_value());
  EXPECT_TRUE(QFile::exists(QString::fromStdString(home.file("history.ini"))));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(home.file("db.sav/host.dbd"))));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("netvane.lock"))));
}

const DialogCase kCases[] = {
    {"HostTableSaveAs", "1", "Host Table", "57603"},
    {"HostTablePrint", "1", "Host Table", "57607"},
    {"HostTablePrintPreview", "1", "Host Table", "57609"},
    {"HostTablePageSetup", "1", "Host Table", "57605"},
    {"HostTableHeaderFooter", "1", "Host Table", "32773"},
    {"HostTableProperties", "1", "Host Table", "32774"},
    {"HostTableFind", "1", "Host Table", "57636"},
    {"HostTableDisplayFilter", "1", "Host Table", "32777"},
    {"HostTableSorting", "1", "Host Table", "32778"},
    {"ResetQuestion", "1", "Host Table", "32776"},
    {"MatrixSaveAs", "0", "Traffic Matrix Table", "57603"},
    {"ServiceSaveAs", "2", "Service Table", "57603"},
    {"HostChartSaveAs", "4", "Host Chart", "57603"},
    {"HostChartPrintPreview", "4", "Host Chart", "57609"},
    {"HostChartProperties", "4", "Host Chart", "32774"},
    {"AlarmLogSaveAs", "6", "Alarm Log", "57603"},
    {"Preferences", "1", "Host Table", "32772"},
    {"AddressBook", "1", "Host Table", "32800"},
    {"ServicePorts", "1", "Host Table", "32788"},
    {"WeekTimer", "1", "Host Table", "32789"},
    {"BlockingPolicy", "1", "Host Table", "32804"},
    {"AdapterBindings", "1", "Host Table", "32801"},
    {"PrintSetup", "1", "Host Table", "57606"},
    {"About", "1", "Host Table", "57664"},
    // A dialog over a dialog: the outer one's loop is still on the stack.
    {"PreviewThenAbout", "1", "Host Table", "57609,57664"},
    {"SaveAsThenPreferences", "1", "Host Table", "57603,32772"},
};

INSTANTIATE_TEST_SUITE_P(Dialogs, CloseWithDialog, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace nv::testing

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
