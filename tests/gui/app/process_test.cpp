// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a process: a second copy is refused without touching the
// running copy's files, and SIGTERM closes like the main window's close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/home_lock.h"
#include "base/small_tmpfs.h"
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

// SIGTERM to a program that runs; never to pid 0 (that would be this test's whole process group).
void Terminate(QProcess& p) {
  if (p.state() == QProcess::Running && p.processId() > 0) ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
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
  Terminate(first);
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
      Terminate(p);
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

// SIGTERM while the program replays a FIFO whose writer keeps it open and
// sends nothing: before the file's header came, or after its first frames.
// The program ends as a close ends it, instead of waiting for the writer.
TEST(Process, SigtermEndsAReplayOfASilentFifo) {
  for (bool header_first : {false, true}) {
    SCOPED_TRACE(header_first ? "after the first frames" : "before the header");
    TempHome home, scratch;
    WriteTinyPcap(scratch.file("tiny.pcap"));
    const std::string fifo = scratch.file("silent.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string log = scratch.file("messages.log");
    QProcess p;
    p.setProcessEnvironment(ChildEnv(QString::fromStdString(log)));
    p.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--home"), QString::fromStdString(home.str()),
                                             QStringLiteral("--replay"), QString::fromStdString(fifo)});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The writer's end, held open and silent until the test ends.
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    if (header_first) {
      std::ifstream in(scratch.file("tiny.pcap"), std::ios::binary);
      const std::string file((std::istreambuf_iterator<char>(in)), {});
      ASSERT_EQ(::write(w, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    }
    // Waiting on the FIFO (in the start-up's binding or in the replay thread).
    auto waits = [&p] {
      QDir tasks(QStringLiteral("/proc/%1/task").arg(p.processId()));
      for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/wchan"));
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("poll")) return true;
      }
      return false;
    };
    QElapsedTimer t;
    t.start();
    while (!waits() && t.elapsed() < 20000) QThread::msleep(20);
    QThread::msleep(200);  // its handlers are on from before the binding
    Terminate(p);
    const bool ended = WaitFinished(p, 20000);
    ::close(w);
    ASSERT_TRUE(ended) << "still waiting on the FIFO 20 s after SIGTERM";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << ReadAll(log).toStdString();
    EXPECT_EQ(ReadAll(log), QString()) << "no error box: the user asked it to stop";
  }
}

// A home on a full or a read-only file system: the start stops with a
// message that says so, not that another copy is running.
TEST(Process, AFullOrReadOnlyHomeSaysSo) {
  SmallTmpfs fs;
  if (std::string why = fs.Mount(512); !why.empty()) GTEST_SKIP() << why;
  TempHome scratch;
  const std::string home = fs.str() + "/netvane";
  ASSERT_TRUE(std::filesystem::create_directories(home));
  WriteTinyPcap(scratch.file("tiny.pcap"));
  ASSERT_TRUE(FillUp(fs.str()));
  struct Case {
    const char* what;
    int error;
  } cases[] = {{"full", ENOSPC}, {"read-only", EROFS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error == EROFS) {
      std::filesystem::remove(fs.str() + "/filler");
      ASSERT_TRUE(fs.RemountReadOnly());
    }
    const std::string log = scratch.file(std::string("messages-") + c.what + ".log");
    QProcess p;
    p.setProcessEnvironment(ChildEnv(QString::fromStdString(log)));
    p.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--home"), QString::fromStdString(home),
                                             QStringLiteral("--replay"),
                                             QString::fromStdString(scratch.file("tiny.pcap"))});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(WaitFinished(p, 20000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString said = ReadAll(log);
    EXPECT_TRUE(said.startsWith(QStringLiteral("stop\t"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromStdString(home))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(c.error)))) << said.toStdString();
    EXPECT_FALSE(said.contains(QString::fromStdString(Str(64078))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home + "/netvane.lock")));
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
  Terminate(p);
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


// `hosts` clients 10.1.0.1.. each sending `per_host` UDP frames to 10.9.0.1, a millisecond apart.
void WriteHostsPcap(const std::string& path, int hosts, int per_host) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(1);
  uint32_t usec = 0;
  for (int k = 0; k < per_host; ++k) {
    for (int h = 1; h <= hosts; ++h) {
      unsigned char f[60] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 1, uint8_t(h), 0x08, 0x00,
                             0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 10, 1, 0, uint8_t(h), 10, 9, 0, 1,
                             0x30, 0x39, 0x00, 0x35, 0, 26, 0, 0};
      u32(1772442000 + usec / 1000000), u32(usec % 1000000), u32(sizeof f), u32(sizeof f);
      out.write(reinterpret_cast<const char*>(f), sizeof f);
      usec += 1000;
    }
  }
}

// What the desktop runs for a capture file: `netvane FILE` opens it as File > Open Capture does,
// and the Host Table that the start-up opens shows its stations.
TEST(Process, AFileNamedOnTheCommandLineIsOpenedAndItsFramesReachTheTables) {
  TempHome home, scratch;
  constexpr int kHosts = 12;
  const std::string capture = scratch.file("office.pcap");
  WriteHostsPcap(capture, kHosts, 5);
  {
    std::ofstream ini(home.file("settings.ini"));
    ini << "[Preference]\nDNSLookup=0\nPasswordAlarm=0\n[Startup]\nLaunchTask=1\n";
  }
  QProcess p;
  QProcessEnvironment env = ChildEnv(QString::fromStdString(scratch.file("messages.log")));
  env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NV_TABLE_PROBE));
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
  env.insert(QStringLiteral("NV_PROBE_ROWS"), QString::number(kHosts + 1));
  env.insert(QStringLiteral("NV_PROBE_TEXT"), QStringLiteral("10.1.0.%1").arg(kHosts));
  env.insert(QStringLiteral("NV_PROBE_TICKS"), QStringLiteral("600"));
  p.setProcessEnvironment(env);
  // A relative name, as a shell passes it, is the file in the current folder.
  p.setWorkingDirectory(QString::fromStdString(scratch.str()));
  QStringList args = {QStringLiteral("--home"), QString::fromStdString(home.str()), QStringLiteral("--speed"),
                      QStringLiteral("0"), QStringLiteral("office.pcap")};
  // Opening a file needs no capture rights: root runs it where no adapter could be captured
  // (a network namespace of its own, with a loopback only), as a user without rights is.
  QString program = QStringLiteral(NV_NETVANE_EXE);
  if (geteuid() == 0 && QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) == 0) {
    args.prepend(program);
    args.prepend(QStringLiteral("-n"));
    program = QStringLiteral("unshare");
  }
  p.start(program, args);
  ASSERT_TRUE(p.waitForStarted(10000));
  QByteArray out;
  QElapsedTimer t;
  t.start();
  while (!out.contains('\n') && t.elapsed() < 60000 && p.state() == QProcess::Running) {
    p.waitForReadyRead(200);
    out += p.readAllStandardOutput();
  }
  EXPECT_TRUE(out.startsWith("rows ") && out.contains(" found")) << out.toStdString();
  // Kept among the recent files, as an opened file is.
  IniFile ini(home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.Get("Recent File List", "File1").value_or(""), capture);
  Terminate(p);
  ASSERT_TRUE(WaitFinished(p, 20000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(ReadAll(scratch.file("messages.log")), QString());
}

// The layout comes back after SIGTERM and a restart: the Host Table where
// the last run left it, with the file's rows (the windows are reopened
// before a replayed file flows, so its rows mean they were). And a SIGTERM
// before they were reopened keeps the layout instead of writing none.
TEST(Process, TheLayoutComesBackAfterSigtermAndARestart) {
  TempHome home, scratch;
  constexpr int kHosts = 6;
  const std::string capture = scratch.file("office.pcap");
  WriteHostsPcap(capture, kHosts, 3);
  const std::string window = "t1,24,16,420,260,n";
  {
    std::ofstream ini(home.file("settings.ini"));
    ini << "[Preference]\nDNSLookup=0\nPasswordAlarm=0\n[View]\nWorkBook=0\n[Startup]\nLaunchTask=1,\n"
        << "[Workspace]\nWindow1=" << window << "\nActive=1\nWindows=1\n";
  }
  auto workspace = [&] {
    IniFile ini(home.file("settings.ini"));
    ini.Load();
    return ini.Get("Workspace", "Window1").value_or("") + " " + ini.Get("Startup", "LaunchTask").value_or("");
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    QProcess p;
    QProcessEnvironment env = ChildEnv(QString::fromStdString(scratch.file("messages.log")));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NV_TABLE_PROBE));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    env.insert(QStringLiteral("NV_PROBE_ROWS"), QString::number(kHosts + 1));
    env.insert(QStringLiteral("NV_PROBE_TEXT"), QStringLiteral("10.1.0.%1").arg(kHosts));
    env.insert(QStringLiteral("NV_PROBE_TICKS"), QStringLiteral("600"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--home"), QString::fromStdString(home.str()),
                                             QStringLiteral("--replay"), QString::fromStdString(capture),
                                             QStringLiteral("--speed"), QStringLiteral("0")});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains('\n') && t.elapsed() < 60000 && p.state() == QProcess::Running) {
      p.waitForReadyRead(200);
      out += p.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains(" found")) << out.toStdString();
    Terminate(p);
    ASSERT_TRUE(WaitFinished(p, 20000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(workspace(), window + " 1,");
  }

  // SIGTERM once the main window stands (it makes the port book afresh when
  // it is missing), before the windows are reopened two seconds after the start.
  const QString port_book = QString::fromStdString(home.file("db/port.dbd"));
  ASSERT_TRUE(QFile::remove(port_book));
  QProcess early;
  early.setProcessEnvironment(ChildEnv(QString::fromStdString(scratch.file("messages.log"))));
  early.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--home"), QString::fromStdString(home.str()),
                                               QStringLiteral("--replay"), QString::fromStdString(capture)});
  ASSERT_TRUE(early.waitForStarted(10000));
  QElapsedTimer up;
  up.start();
  while (!QFile::exists(port_book) && up.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  Terminate(early);
  ASSERT_TRUE(WaitFinished(early, 20000));
  EXPECT_EQ(early.exitCode(), 0);
  EXPECT_EQ(workspace(), window + " 1,");
  EXPECT_EQ(ReadAll(scratch.file("messages.log")), QString());
}

// Where no adapter can be captured (a network namespace with a loopback
// only, where libpcap still lists its pseudo devices), the program starts
// unbound and says so, instead of binding a pseudo device and ending with
// "Failed to initialize packet capture driver".
TEST(Process, WithOnlyALoopbackTheProgramStartsUnboundAndSaysSo) {
  if (geteuid() != 0 || QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) != 0)
    GTEST_SKIP() << "needs root and unshare -n for a network namespace of its own";
  TempHome home, scratch;
  const std::string log = scratch.file("messages.log");
  QProcess p;
  p.setProcessEnvironment(ChildEnv(QString::fromStdString(log)));
  p.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral(NV_NETVANE_EXE), QStringLiteral("--home"),
                                      QString::fromStdString(home.str())});
  ASSERT_TRUE(p.waitForStarted(10000));
  QElapsedTimer t;
  t.start();
  while (!ReadAll(log).contains(QStringLiteral("no network adapter was found")) && t.elapsed() < 60000 &&
         p.state() == QProcess::Running)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const QString said = ReadAll(log);
  EXPECT_TRUE(said.startsWith(QStringLiteral("exclamation\tNo adapter is bound: no network adapter was found")))
      << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("Failed to"))) << said.toStdString();
  // Up and running: the main window makes the address book.
  t.restart();
  while (!QFile::exists(QString::fromStdString(home.file("db/port.dbd"))) && t.elapsed() < 20000 &&
         p.state() == QProcess::Running)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  Terminate(p);
  ASSERT_TRUE(WaitFinished(p, 20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

// A second start on a capture file, while a copy runs on the same home, hands the file to the
// running copy (which opens it and comes to the front) and ends without a message.
TEST(Process, ASecondStartOnAFileHandsItToTheRunningCopy) {
  TempHome home, scratch;
  const std::string log = scratch.file("messages.log");
  WriteTinyPcap(scratch.file("tiny.pcap"));
  WriteHostsPcap(scratch.file("second.pcap"), 3, 2);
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

  QProcess second;
  second.setProcessEnvironment(ChildEnv(QString::fromStdString(log)));
  second.start(QStringLiteral(NV_NETVANE_EXE), {QStringLiteral("--home"), QString::fromStdString(home.str()),
                                                QString::fromStdString(scratch.file("second.pcap"))});
  ASSERT_TRUE(second.waitForStarted(10000));
  ASSERT_TRUE(WaitFinished(second, 20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // The running copy opened it: it is the first of its recent files.
  auto recent = [&] {
    IniFile ini(home.file("settings.ini"));
    return ini.Load() ? ini.Get("Recent File List", "File1").value_or("") : std::string();
  };
  t.restart();
  while (recent() != scratch.file("second.pcap") && t.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(recent(), scratch.file("second.pcap"));
  EXPECT_EQ(first.state(), QProcess::Running);
  Terminate(first);
  ASSERT_TRUE(WaitFinished(first, 20000));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_EQ(ReadAll(log), QString());
}

// A capture file and --replay, or two files, are usage errors, said before anything starts.
TEST(Process, TwoCaptureFilesAreAUsageError) {
  TempHome home;
  const QString never = QString::fromStdString(home.str() + "/never");
  const std::vector<QStringList> cases = {{"a.pcap", "b.pcap"}, {"--replay", "a.pcap", "b.pcap"}};
  for (const QStringList& args : cases) {
    QProcess p;
    p.setProcessEnvironment(ChildEnv(QString()));
    p.start(QStringLiteral(NV_NETVANE_EXE), QStringList{QStringLiteral("--home"), never} + args);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
    EXPECT_FALSE(p.readAllStandardError().isEmpty()) << args.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(never)) << args.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace nv::testing
