// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a process: a second copy is refused without touching the
// running copy's files, and SIGTERM closes like the main window's close.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <fstream>
#include <map>

#include "base/home_lock.h"
#include "base/ini_store.h"
#include "gui/app/tiny_pcap.h"
#include "gui/support/app_harness.h"

namespace nv::testing {
namespace {

// Path -> size, modification time and content hash of every file.
std::map<QString, QString> Snapshot(const std::string& dir) {
  std::map<QString, QString> m;
  QDirIterator it(QString::fromStdString(dir), QDir::Files | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QString path = it.next();
    QFile f(path);
    QByteArray hash;
    if (f.open(QIODevice::ReadOnly)) hash = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
    QFileInfo fi(path);
    m[path] = QString::number(fi.size()) + " " + QString::number(fi.lastModified().toMSecsSinceEpoch()) + " " +
              QString::fromLatin1(hash);
  }
  return m;
}

QProcessEnvironment ChildEnv(const QString& message_log) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("NETVANE_MESSAGE_LOG"), message_log);
  return env;
}

// Waits for the process to end while this thread's events keep running
// (the running copy in this process answers on its local socket).
bool WaitFinished(QProcess& p, int ms) {
  if (p.state() == QProcess::NotRunning) return true;
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return p.state() == QProcess::NotRunning;
}

QString ReadAll(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(Process, ASecondCopyIsRefusedAndTheRunningOneComesToTheFront) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 1);
  QSignalSpy raised(h.app.get(), &CNetvaneApp::RaisedByOtherCopy);
  TempHome scratch;
  const std::string log = scratch.file("messages.log");
  WriteTinyPcap(scratch.file("tiny.pcap"));
  const auto before = Snapshot(h.home.str());
  ASSERT_FALSE(before.empty());

  QProcess second;
  second.setProcessEnvironment(ChildEnv(QString::fromStdString(log)));
  second.start(QStringLiteral(NV_NETVANE_EXE),
               {QStringLiteral("--home"), QString::fromStdString(h.home.str()), QStringLiteral("--replay"),
                QString::fromStdString(scratch.file("tiny.pcap"))});
  ASSERT_TRUE(second.waitForStarted(10000));
  ASSERT_TRUE(WaitFinished(second, 20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_EQ(ReadAll(log), QStringLiteral("stop\t") + QString::fromStdString(Str(64078)) + "\n");
  // The request to come to the front may still be on its way.
  QElapsedTimer t;
  t.start();
  while (raised.count() == 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(raised.count(), 1);
  EXPECT_EQ(Snapshot(h.home.str()), before);
  // This copy runs on.
  EXPECT_FALSE(h.frame().Closed());
}

TEST(Process, SigtermClosesAndSavesLikeClosingTheMainWindow) {
  TempHome home, scratch;
  const std::string log = scratch.file("messages.log");
  WriteTinyPcap(scratch.file("tiny.pcap"));
  QProcess first;
  first.setProcessEnvironment(ChildEnv(QString::fromStdString(log)));
  first.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--home"), QString::fromStdString(home.str()),
                                               QStringLiteral("--replay"),
                                               QString::fromStdString(scratch.file("tiny.pcap")), QStringLiteral("--loop")});
  ASSERT_TRUE(first.waitForStarted(10000));
  // Up once the address book exists (the main window opens it).
  QElapsedTimer t;
  t.start();
  while (!QFile::exists(QString::fromStdString(home.file("db/port.dbd"))) && t.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(QFile::exists(QString::fromStdString(home.file("db/port.dbd"))));
  ASSERT_FALSE(QFile::exists(QString::fromStdString(home.file("settings.ini"))));
  QThread::msleep(300);
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(WaitFinished(first, 20000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_EQ(ReadAll(log), QString());
  IniFile ini(home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  // What the main frame's close writes, and what the exit writes.
  EXPECT_TRUE(ini.Get("Startup", "LaunchTask").has_value());
  EXPECT_TRUE(ini.Get("NetvaneBarState", "State").has_value());
  EXPECT_TRUE(ini.Get("Preference", "MaxLogLookup").has_value());
  EXPECT_TRUE(QFile::exists(QString::fromStdString(home.file("db.sav/host.dbd"))));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("netvane.lock"))));
}

// What a lock file left in the home does to the program's start: a dead
// copy's, an empty or a garbage one is taken over (the program runs and ends
// as usual); another computer's stops the start with a message that names
// it and the file to delete.
TEST(Process, EachLeftLockStartsOrSaysWhy) {
  const std::string here = HomeLock::HostName();
  struct Case {
    const char* what;
    std::string lock;
    bool starts;
  } cases[] = {
      {"a dead copy's lock", "999999999\nnetvane\n" + here + "\n", true},
      {"an empty lock", "", true},
      {"garbage", "\x01\x02 not a lock at all", true},
      {"another computer's lock", "4242\nnetvane\nfar-away-box\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home, scratch;
    home.Write("netvane.lock", c.lock);
    const std::string log = scratch.file("messages.log");
    WriteTinyPcap(scratch.file("tiny.pcap"));
    QProcess p;
    p.setProcessEnvironment(ChildEnv(QString::fromStdString(log)));
    p.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--home"), QString::fromStdString(home.str()),
                                             QStringLiteral("--replay"),
                                             QString::fromStdString(scratch.file("tiny.pcap")), QStringLiteral("--loop")});
    ASSERT_TRUE(p.waitForStarted(10000));
    if (c.starts) {
      QElapsedTimer t;
      t.start();
      while (!QFile::exists(QString::fromStdString(home.file("db/port.dbd"))) && p.state() != QProcess::NotRunning &&
             t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      ASSERT_TRUE(QFile::exists(QString::fromStdString(home.file("db/port.dbd")))) << ReadAll(log).toStdString();
      EXPECT_EQ(home.Read("netvane.lock").rfind(std::to_string(p.processId()) + "\n", 0), 0u) << "now its own";
      ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
      ASSERT_TRUE(WaitFinished(p, 20000));
      EXPECT_EQ(p.exitCode(), 0);
      EXPECT_EQ(ReadAll(log), QString());
      EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("netvane.lock"))));
    } else {
      ASSERT_TRUE(WaitFinished(p, 20000));
      EXPECT_EQ(p.exitCode(), 1);
      const QString said = ReadAll(log);
      EXPECT_TRUE(said.startsWith(QStringLiteral("stop\t"))) << said.toStdString();
      EXPECT_TRUE(said.contains(QStringLiteral("far-away-box"))) << said.toStdString();
      EXPECT_TRUE(said.contains(QString::fromStdString(home.file("netvane.lock")))) << said.toStdString();
      EXPECT_FALSE(said.contains(QString::fromStdString(Str(64078))));
      EXPECT_EQ(home.Read("netvane.lock"), c.lock) << "left as it was";
    }
  }
}

TEST(Process, SigtermEndsTheStartUpMessageBoxesAndClosesInOrder) {
  // An empty backup of the address book stops the start-up with two real
  // boxes (no message log): no one is there to answer them.
  TempHome home, scratch;
  WriteTinyPcap(scratch.file("tiny.pcap"));
  QDir().mkpath(QString::fromStdString(home.file("db.sav")));
  std::ofstream(home.file("db.sav/host.dbd"), std::ios::binary | std::ios::trunc);
  QProcess p;
  QProcessEnvironment env = ChildEnv(QString());
  env.remove(QStringLiteral("NETVANE_MESSAGE_LOG"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--home"), QString::fromStdString(home.str()),
                                           QStringLiteral("--replay"), QString::fromStdString(scratch.file("tiny.pcap"))});
  ASSERT_TRUE(p.waitForStarted(10000));
  auto moved_aside = [&] {
    return !QDir(QString::fromStdString(home.file("db.sav"))).entryList({QStringLiteral("host.dbd.damaged-*")}).isEmpty();
  };
  QElapsedTimer t;
  t.start();
  while (!moved_aside() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(moved_aside());
  QThread::msleep(1500);
  // Still held by the first box: the main window has not opened its books.
  ASSERT_EQ(p.state(), QProcess::Running);
  ASSERT_FALSE(QFile::exists(QString::fromStdString(home.file("db/port.dbd"))));
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(WaitFinished(p, 20000)) << "the box held the program";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  // The orderly close: settings and the address book's backup written.
  IniFile ini(home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_TRUE(ini.Get("Preference", "MaxLogLookup").has_value());
  EXPECT_GT(QFileInfo(QString::fromStdString(home.file("db.sav/host.dbd"))).size(), 0);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("netvane.lock"))));
}

TEST(Process, HelpAndVersionAnswerWithoutStarting) {
  TempHome home;
  for (const char* opt : {"--help", "--version"}) {
    QProcess p;
    p.setProcessEnvironment(ChildEnv(QString()));
    p.start(QStringLiteral(NV_NETVANE_EXE), {QString::fromLatin1(opt), QStringLiteral("--home"),
                                             QString::fromStdString(home.str() + "/never")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << opt;
    EXPECT_FALSE(p.readAllStandardOutput().isEmpty()) << opt;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.str() + "/never")));
  }
  QProcess bad;
  bad.setProcessEnvironment(ChildEnv(QString()));
  bad.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--replay"), QStringLiteral("x.pcap"),
                                             QStringLiteral("--speed"), QStringLiteral("fast")});
  ASSERT_TRUE(bad.waitForFinished(10000));
  EXPECT_EQ(bad.exitCode(), 2);
  // A capture socket count out of range is a usage error too, said before anything starts.
  for (const char* n : {"17", "many", "-1"}) {
    QProcess p;
    p.setProcessEnvironment(ChildEnv(QString()));
    p.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--capture-sockets"), QString::fromLatin1(n),
                                             QStringLiteral("--home"), QString::fromStdString(home.str() + "/never")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2) << n;
    EXPECT_TRUE(p.readAllStandardError().contains("--capture-sockets")) << n;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.str() + "/never"))) << n;
  }
}

}  // namespace
}  // namespace nv::testing
