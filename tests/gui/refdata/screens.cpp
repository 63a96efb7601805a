// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the Address Book, the service-port dialog, the Adapter Bindings
// dialog and every preference page into PNG files, to look at them:
//   refdata_ui_screens OUTDIR
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "base/host_name_source.h"
#include "base/settings.h"
#include "capture/pcap_writer.h"
#include "gui/app/registered_messages.h"
#include "gui/refdata/adapter_dialog.h"
#include "gui/refdata/fakes.h"
#include "gui/refdata/reference_dialog.h"
#include "gui/widgets/prefs.h"

using namespace nv;
using namespace nv::testing;

static bool Save(QWidget* w, const QString& dir, const QString& name) {
  w->show();
  Flush();
  const QString path = QDir(dir).filePath(name + ".png");
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
  return ok;
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  RegisterMessages();
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: refdata_ui_screens OUTDIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(dir);
  bool ok = true;

  FakeBook book;
  book.records = {
      MakeHost(1, {0x00, 0xA0, 0x24, 0x11, 0x22, 0x33}, {192, 168, 1, 10}, "fileserver"),
      MakeHost(2, {0x00, 0x60, 0x08, 0xAA, 0xBB, 0xCC}, {192, 168, 1, 2}, "netvane-station", 1),
      MakeHost(3, {0x00, 0x10, 0x5A, 0x01, 0x02, 0x03}, {192, 168, 1, 2}, "laptop-old-lease"),
      MakeHost(4, {0x08, 0x00, 0x20, 0x0C, 0x44, 0x55}, {0, 0, 0, 0}, ""),
      MakeHost(5, {0x00, 0x00, 0x0C, 0x07, 0xAC, 0x01}, {192, 168, 1, 1}, "gateway"),
      MakeHost(6, {0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5C}, {192, 168, 1, 30}, "tablet"),
      MakeHost(7, {0x00, 0x15, 0x60, 0xA1, 0x50, 0x05}, {0, 0, 0, 0}, "laserjet-2f"),
      MakeHost(8, {0x00, 0x00, 0x0C, 0x07, 0xAC, 0x01}, {93, 184, 216, 34}, "www.example.com"),
  };
  // Where the names came from, as the book keeps them; the printer by its IPv6 link-local address.
  const uint8_t sources[] = {kNameManual, kNameStation, kNameNetBios, kNameNone, kNameReverseDns, kNameDhcp, kNameMdns,
                             kNameDnsAnswer};
  for (size_t i = 0; i < book.records.size(); ++i) book.records[i].source = sources[i];
  const uint8_t printer6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x15, 0x60, 0xFF, 0xFE, 0xA1, 0x50, 0x05};
  std::memcpy(book.records[6].ip6, printer6, 16);
  {
    ReferenceDialog d(book, nullptr);
    d.grid()->selectRow(3);
    d.findEdit()->setText("gateway");
    ok &= Save(&d, dir, "address_book");
  }
  FakePorts ports;
  ports.records = {MakePort(110, "pop3", "Post Office Protocol - Version 3"), MakePort(21, "ftp", "File Transfer"),
                   MakePort(23, "telnet", "Telnet"), MakePort(80, "http", "World Wide Web HTTP"),
                   MakePort(8080, "http-alt", "WWW caching service")};
  {
    ReferenceDialog d(ports);
    ok &= Save(&d, dir, "service_ports");
  }
  {
    CAdapterDlg d({{"enp3s0", "wlp2s0"}, 0, 100000000, 1}, [](const std::string& name) {
      return std::optional<AdapterInfo>(
          AdapterInfo{"e1000e", "Intel Corporation", "82574L Gigabit Network Connection", name});
    });
    ok &= Save(&d, dir, "adapter_bindings");
  }
  {
    // A replayed capture file describes itself.
    const std::string path = QDir(dir).filePath("replay.pcap").toStdString();
    std::vector<nvtest::PcapRecord> frames(250);
    for (size_t i = 0; i < frames.size(); ++i) {
      frames[i].ts_usec = 1700000000000000 + 4000 * static_cast<int64_t>(i);
      frames[i].data.assign(60, 0);
    }
    nvtest::WritePcap(path, nvtest::kLinkEthernet, frames);
    CAdapterDlg d({{path, "lo"}, 0, 10000000, 1}, DefaultAdapterDescriber(path));
    ok &= Save(&d, dir, "adapter_bindings_replay");
    QFile::remove(QString::fromStdString(path));
  }
  {
    // Every button picture, three times as large, one row per button.
    const char* names[] = {"FIND", "NEW", "DELETE", "PRPTY", "PRINT", "PAGE", "FOOTER"};
    const int k = 3, w = 54 * k, h = 42 * k;
    QImage sheet(4 * (w + 8), 7 * (h + 8), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (int r = 0; r < 7; ++r) {
      int c = 0;
      for (char st : {'U', 'D', 'F', 'X'}) {
        QSvgRenderer svg(QStringLiteral(":/res/%1%2").arg(names[r]).arg(QChar(st)));
        if (svg.isValid()) svg.render(&p, QRectF(c * (w + 8), r * (h + 8), w, h));
        ++c;
      }
    }
    p.end();
    const QString path = QDir(dir).filePath("button_pictures.png");
    ok &= sheet.save(path);
    std::printf("wrote %s\n", path.toLocal8Bit().constData());
  }
  Settings s;
  const char* pages[] = {"prefs_general", "prefs_memory", "prefs_polling", "prefs_view", "prefs_history"};
  for (int i = 0; i < 5; ++i) {
    CPrefSheet sheet(s, PrefsEnvironment{}, nullptr, i);
    ok &= Save(&sheet, dir, pages[i]);
  }
  return ok ? 0 : 1;
}
