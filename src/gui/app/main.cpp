// SPDX-License-Identifier: GPL-3.0-or-later
// netvane: the desktop program.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/home.h"
#include "base/strings.h"
#include "capture/flow_source.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/signal_close.h"
#include "gui/app/netvane_app.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/modal_run.h"
#include "capture/remote/probe_link.h"

namespace {

struct CommandLine {
  QCommandLineParser parser;
  QCommandLineOption home{QStringLiteral("home"), QStringLiteral("Use DIR as the Netvane home."), QStringLiteral("DIR")};
  QCommandLineOption replay{QStringLiteral("replay"), QStringLiteral("Replay the capture FILE as an adapter."),
                            QStringLiteral("FILE")};
  QCommandLineOption speed{QStringLiteral("speed"), QStringLiteral("Replay speed factor (0 = as fast as possible)."),
                           QStringLiteral("X"), QStringLiteral("1")};
  QCommandLineOption loop{QStringLiteral("loop"), QStringLiteral("Replay the capture file again and again.")};
  QCommandLineOption flows{QStringLiteral("flows"),
                           QStringLiteral("Offer a flow collector port (NetFlow, IPFIX, sFlow) as an adapter; "
                                          "loopback only unless @ADDRESS (@0.0.0.0 or @:: for a router)."),
                           QStringLiteral("udp:PORT[@ADDRESS]")};
  QCommandLineOption probe{QStringLiteral("probe"),
                           QStringLiteral("Watch a netvane-probe over ssh (the user's keys; $NETVANE_SSH replaces "
                                          "the ssh command) and bind it as the adapter."),
                           QStringLiteral("ssh://[USER@]HOST[:PORT]")};
  QCommandLineOption export_ipfix{QStringLiteral("export-ipfix"),
                                  QStringLiteral("Send the bound adapter's traffic as IPFIX to HOST:PORT."),
                                  QStringLiteral("HOST:PORT")};
  QCommandLineOption capture_sockets{
      QStringLiteral("capture-sockets"),
      QStringLiteral("Read a live adapter through N capture sockets, a thread each (0: one per two cores)."),
      QStringLiteral("N"), QStringLiteral("1")};

  CommandLine() {
    parser.setApplicationDescription(QStringLiteral("LAN traffic monitor"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({home, replay, speed, loop, flows, probe, export_ipfix, capture_sockets});
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A capture file to open, as File > Open Capture does."),
                                 QStringLiteral("[file]"));
  }
};

// --help and --version only print text, so they must work without a display (in a terminal over
// ssh, in a package build): they are answered before QApplication connects to one.
bool AsksForTextOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "-h" || a == "-?" || a == "--help" || a == "--help-all" || a == "-v" || a == "--version") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForTextOnly(argc, argv)) {
    QCoreApplication text_app(argc, argv);
    QCoreApplication::setApplicationVersion(NETVANE_VERSION);
    CommandLine cl;
    // Prints and exits. Qt's own options (-platform ...) are not known here: those command lines
    // go on to QApplication, which takes them off first.
    if (cl.parser.parse(QCoreApplication::arguments())) cl.parser.process(text_app);
  }

  // The registered message numbers exist before anything starts up.
  nv::RegisterMessages();

  QApplication qapp(argc, argv);
  QApplication::setApplicationVersion(NETVANE_VERSION);
  QApplication::setApplicationDisplayName(QString::fromStdString(nv::Str(57344)));
  QGuiApplication::setDesktopFileName(QStringLiteral("netvane"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icon")));

  CommandLine cl;
  QCommandLineParser& parser = cl.parser;
  const QCommandLineOption &home_opt = cl.home, &replay_opt = cl.replay, &speed_opt = cl.speed, &loop_opt = cl.loop,
                           &flows_opt = cl.flows, &probe_opt = cl.probe, &export_opt = cl.export_ipfix, &sockets_opt = cl.capture_sockets;
  parser.process(qapp);

  bool speed_ok = false;
  const double speed = parser.value(speed_opt).toDouble(&speed_ok);
  if (!speed_ok || speed < 0) {
    std::fprintf(stderr, "netvane: --speed wants a number of 0 or more, not '%s'\n",
                 parser.value(speed_opt).toLocal8Bit().constData());
    return 2;
  }
  // `netvane FILE` is what the desktop runs for a capture file: it is opened as File > Open does.
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) {
    std::fprintf(stderr, "netvane: one capture file at a time\n");
    return 2;
  }
  if (!files.isEmpty() && parser.isSet(replay_opt)) {
    std::fprintf(stderr, "netvane: name the capture file with --replay FILE or alone, not both\n");
    return 2;
  }
  const std::string open_file = files.isEmpty() ? std::string() : QFileInfo(files.first()).absoluteFilePath().toStdString();
  if ((parser.isSet(speed_opt) || parser.isSet(loop_opt)) && !parser.isSet(replay_opt) && open_file.empty()) {
    std::fprintf(stderr, "netvane: --speed and --loop go with --replay FILE or a capture file\n");
    return 2;
  }

  nv::FlowAdapterSpec flow_spec;
  std::string flow_why;
  if (parser.isSet(flows_opt) && !nv::ParseFlowAdapter(parser.value(flows_opt).toStdString(), &flow_spec, &flow_why)) {
    std::fprintf(stderr, "netvane: --flows %s\n", flow_why.c_str());
    return 2;
  }
  if (parser.isSet(probe_opt)) {
    nv::ProbeUrl url;
    std::string why;
    if (!nv::ParseProbeUrl(parser.value(probe_opt).toStdString(), &url, &why)) {
      std::fprintf(stderr, "netvane: --probe %s\n", why.c_str());
      return 2;
    }
  }
  if (parser.isSet(export_opt) && !parser.value(export_opt).contains(QLatin1Char(':'))) {
    std::fprintf(stderr, "netvane: --export-ipfix needs HOST:PORT\n");
    return 2;
  }

  bool sockets_ok = false;
  const uint sockets = parser.value(sockets_opt).toUInt(&sockets_ok);
  if (!sockets_ok || sockets > 16) {
    std::fprintf(stderr, "netvane: --capture-sockets wants a number from 0 to 16, not '%s'\n",
                 parser.value(sockets_opt).toLocal8Bit().constData());
    return 2;
  }

  nv::AppOptions opts;
  opts.capture_sockets = sockets;
  opts.home = nv::ResolveHome(parser.value(home_opt).toStdString());
  std::string err;
  std::vector<std::string> home_notes;
  if (!nv::EnsureHome(opts.home, &err, &home_notes)) {
    nv::ShowMessage(nullptr, QString::fromStdString(err), nv::MsgIcon::kStop);
    return 1;
  }
  // A home that others could read was tightened: the log says so.
  for (const std::string& n : home_notes) std::fprintf(stderr, "netvane: %s\n", n.c_str());
  opts.replay = parser.value(replay_opt).toStdString();
  opts.speed = speed;
  if (parser.isSet(speed_opt)) opts.open_speed = speed;
  opts.loop = parser.isSet(loop_opt);
  opts.flows = parser.value(flows_opt).toStdString();
  opts.probe = parser.value(probe_opt).toStdString();
  opts.export_ipfix = parser.value(export_opt).toStdString();
  opts.open_file = open_file;

  nv::CNetvaneApp app(std::move(opts));
  // SIGTERM and SIGINT close the program as closing its main window does.
  bool stop_requested = false;
  // During start-up a message box may be open (or about to open) with no one
  // to answer it: it is ended, the later ones are answered at once, and the
  // close follows as soon as the start-up is through.
  bool started = false;
  nv::CloseOnTerminationSignals([&] {
    nv::EndMessageBoxes();
    if (app.MainFrame() && started) {
      // Open dialogs end first; the main window closes once their loops
      // have returned, so nothing frees a dialog that is still running.
      nv::CloseAfterModals([&app] {
        if (nv::CMainFrame* mf = app.MainFrame()) mf->close();
      });
    } else {
      stop_requested = true;
    }
  });

  // A start-up that a termination signal ended (a replay waiting on a
  // silent pipe) ends as a close does.
  if (!app.InitInstance()) return app.HandedFileToRunningCopy() || nv::TerminationRequested() ? 0 : 1;
  started = true;
  QObject::connect(app.MainFrame(), &nv::CMainFrame::FrameClosed, &qapp, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  if (stop_requested) app.MainFrame()->close();
  int rc = stop_requested ? 0 : qapp.exec();
  app.ExitInstance();
  return rc;
}
