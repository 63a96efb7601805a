// netvane: the desktop program.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include "core/home.h"
#include "core/main_window.h"
#include "core/settings.h"
#include "core/strings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("netvane");
  QApplication::setApplicationVersion(NETVANE_VERSION);

  QCommandLineParser parser;
  parser.setApplicationDescription("LAN traffic monitor");
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption home_opt("home", "Use DIR as the Netvane home.", "DIR");
  QCommandLineOption replay_opt("replay", "Replay the capture FILE as an adapter.", "FILE");
  QCommandLineOption speed_opt("speed", "Replay speed factor (0 = as fast as possible).", "X", "1");
  QCommandLineOption loop_opt("loop", "Replay the capture file again and again.");
  parser.addOptions({home_opt, replay_opt, speed_opt, loop_opt});
  parser.process(app);

  std::string home = nv::ResolveHome(parser.value(home_opt).toStdString());
  std::string err;
  if (!nv::EnsureHome(home, &err)) {
    QMessageBox::critical(nullptr, QString::fromStdString(nv::Str(57344)), QString::fromStdString(err));
    return 1;
  }
  nv::SetHome(home);

  nv::Settings settings;
  nv::LoadSettings(settings, home);

  nv::MainWindow w;
  w.show();
  int rc = app.exec();
  nv::SaveSettings(settings, home);
  return rc;
}
