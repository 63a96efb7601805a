// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-screenshots: pictures of a few windows with sample contents, for
// the manual and for a look after a change to the drawing. Not a test: it
// checks nothing and writes its pictures into the folder it is given (the
// build tree's screenshots/ by default).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/home.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "blocking/block_log.h"
#include "blocking/block_policy.h"
#include "gui/app/registered_messages.h"
#include "gui/blocking/block_dialog.h"
#include "gui/blocking/block_view.h"
#include "gui/blocking/week_timer_dialog.h"
#include "gui/widgets/chart_view.h"
#include "gui/widgets/grid_commands.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/grid_view.h"
#include "gui/widgets/prefs.h"
#include "gui/refdata/adapter_dialog.h"
#include "gui/alarms/alarm_notifier.h"
#include <QHBoxLayout>
#include <QLabel>

namespace {

QString g_dir;
int g_failed = 0;

void Save(QWidget* w, const char* name) {
  QApplication::processEvents();
  const QString path = g_dir + '/' + name + QStringLiteral(".png");
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "netvane-screenshots: cannot write %s\n", qPrintable(path));
    ++g_failed;
    return;
  }
  std::printf("%s\n", qPrintable(path));
}

void Charts() {
  nv::GridShared::instance().settings().ChartBar = 1;
  nv::CChartView top(nv::CChartView::Gallery::Bar, nv::CChartView::kLegendHidden);
  top.resize(640, 400);
  top.setTitle("Host Chart  (since 01/02/98 10:00:00 AM)");
  top.setSeriesCount(1);
  top.setSeriesName(0, "Octets");
  QStringList labels;
  QVector<double> values;
  for (int i = 0; i < 15; ++i) {
    labels << QString("host-%1.lan").arg(i + 1);
    values << 15000.0 / (i + 1);
  }
  labels << "Others";
  values << 4000;
  top.setLabels(labels);
  top.setValues(0, values);
  top.show();
  top.refresh();
  Save(&top, "chart_topn");

  nv::CChartView rate(nv::CChartView::Gallery::Line, nv::CChartView::kNoLegend);
  rate.resize(640, 400);
  rate.setTitle("Packet Rate\n01/02/98 10:00:00 AM - 01/02/98 10:10:00 AM");
  rate.setSeriesCount(1);
  rate.setSeriesColor(0, QColor(255, 0, 0));
  rate.setCapacity(41);
  for (int i = 0; i < 60; ++i)
    rate.appendPoint({40 + 30 * std::sin(i / 5.0)}, (i + 1) % 5 == 0 ? QString("10:%1:00").arg(i, 2, 10, QChar('0')) : QString());
  rate.setThresholdBand(60, 66);
  rate.show();
  rate.refresh();
  Save(&rate, "chart_rate");
  nv::GridShared::instance().settings().ChartBar = 0;
}

void Grid() {
  nv::CGridView g;
  g.resize(720, 300);
  nv::GridModel* m = g.model();
  m->setHeaders({"Source", "Destination", "Packets", "Octets", "Activity (min.)", "IP Packet Type"});
  const char* names[] = {"ws-17.lan", "printer", "10.0.0.1", "gateway", "nas.lan", "224.0.0.251"};
  m->setRowCount(12);
  for (int r = 0; r < 12; ++r) {
    m->setRow(r, {QString(names[r % 6]), QString(names[(r + 2) % 6]), qint64(1000 + 37 * r), qint64(64000 + 997 * r),
                  QString::asprintf("%.2f", r / 3.0), QString("TCP,UDP")});
    if (r % 2) {
      nv::GridCellStyle s;
      s.background = QColor(240, 255, 240);
      m->setRowStyle(r, s);
    }
  }
  g.fitColumns({0, 1, 5});
  g.show();
  g.selectionModel()->select(m->index(2, 2), QItemSelectionModel::Select);
  g.setCurrentIndex(m->index(2, 2));
  g.doCommand(nv::gridcmd::kBold);
  Save(&g, "grid_sample");
}

nv::Host MakeHost(const char* ip, const char* name) {
  nv::Host h;
  std::memset(&h, 0, sizeof h);
  inet_pton(AF_INET, ip, h.ip);
  std::snprintf(h.name, sizeof h.name, "%s", name);
  return h;
}

nv::ServicePort MakePort(uint32_t port, const char* name) {
  nv::ServicePort p;
  std::memset(&p, 0, sizeof p);
  p.port = port;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  return p;
}

void Blocking(const QString& home) {
  const std::string dir = home.toStdString();
  nv::BlockDialogSources src;
  src.block_ini = dir + "/block.ini";
  src.weektime_ini = dir + "/weektime.ini";
  src.hosts = [] { return std::vector<nv::Host>{MakeHost("10.77.0.9", ""), MakeHost("10.77.0.2", "server")}; };
  src.services = [] { return std::vector<nv::ServicePort>{MakePort(80, "http"), MakePort(21, "ftp"), MakePort(23, "telnet")}; };
  src.week_timer = [](QWidget*, nv::WeekTimerOutputs) { return false; };
  nv::BlockProfileList list;
  list.Load(src.block_ini);
  nv::BlockRule& r = list.profiles[1].rules.rules[0];
  inet_pton(AF_INET, "10.77.0.9", r.address);
  r.Port = 80;
  r.direction = 2;
  nv::BlockRuleAddress six;
  nv::ParseAddressCell("2001:db8::9", &six);
  nv::SetRuleAddress(list.profiles[1].rules, list.profiles[1].address6, 1, six);
  list.profiles[1].rules.rules[1].Port = 21;
  list.profiles[1].rules.rules[1].direction = 1;
  list.Save(src.block_ini);
  {
    nv::CBlockDlg d(nullptr, 1, src);
    d.show();
    Save(&d, "block_policy_dialog");
  }
  {
    int index = 2;
    nv::CWeekTimerDlg d(nullptr, nv::WeekTimerOutputs{nullptr, &index, nullptr, false}, src.weektime_ini);
    d.show();
    Save(&d, "week_timer_dialog");
  }
  {
    std::vector<nv::BlockRecord> rows(3);
    const char* from[] = {"10.77.0.1", "10.77.0.1", "10.77.0.3"};
    const uint16_t ports[][2] = {{40001, 80}, {40002, 80}, {5353, 23}};
    for (size_t i = 0; i < rows.size(); ++i) {
      inet_pton(AF_INET, from[i], rows[i].src_ip);
      inet_pton(AF_INET, "10.77.0.2", rows[i].dst_ip);
      rows[i].src_port = ports[i][0];
      rows[i].dst_port = ports[i][1];
      rows[i].TimeStamp = 1700000000 + static_cast<int32_t>(i) * 61;
    }
    nv::SaveBlockLog(dir + "/blocklog.ini", rows);
    nv::CBlockView v;
    v.SetLogPath(dir + "/blocklog.ini");
    v.SetBufferSource([] { return static_cast<const uint8_t*>(nullptr); });
    v.OnInitialUpdate();
    v.resize(640, 220);
    v.show();
    Save(&v, "block_log_view");
  }
}

// Preferences, View (the date form, the notifications' severity), and
// Adapter Bindings where live capture is not possible for the user.
void Desktop() {
  nv::Settings settings;
  nv::PrefsEnvironment env;
  env.traffic_windows_open = [] { return false; };
  env.resize_traffic_lookup = [](uint32_t) { return true; };
  env.start_alarm = [] {};
  env.set_max_service_lookup = [](uint32_t) {};
  env.set_lookup_budget = [](uint32_t) {};
  {
    nv::CPrefSheet sheet(settings, env, nullptr, nv::kPrefView);
    sheet.show();
    Save(&sheet, "prefs_view");
  }
  nv::AdapterDialogState st{{"/home/ann/captures/office.pcapng", "eth0", "wlp2s0"}, 1, 1, 1};
  st.unavailable = {false, true, true};
  st.live_refusal =
      "live capture goes through the capture helper /usr/lib/netvane/netvane-capture, which does not have the "
      "capture rights for you: join the netvane group (sudo adduser $USER netvane, then log in again), or give the "
      "helper the rights with: sudo setcap cap_net_raw,cap_net_admin=eip /usr/lib/netvane/netvane-capture";
  nv::CAdapterDlg dlg(std::move(st), [](const std::string&) { return std::optional<nv::AdapterInfo>(); });
  dlg.show();
  Save(&dlg, "adapter_bindings_unavailable");
  // The tray icon with no, three and 120 unread alarms, at the tray's 22 px and larger.
  QWidget icons;
  auto* row = new QHBoxLayout(&icons);
  for (int n : {0, 3, 120})
    for (int size : {22, 48}) {
      auto* l = new QLabel(&icons);
      l->setPixmap(nv::UnreadCountIcon(n).pixmap(size, size));
      row->addWidget(l);
    }
  icons.show();
  Save(&icons, "tray_unread");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  nv::RegisterMessages();
  QApplication app(argc, argv);
  g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(NV_SCREENSHOT_DIR);
  if (!QDir().mkpath(g_dir)) {
    std::fprintf(stderr, "netvane-screenshots: cannot make %s\n", qPrintable(g_dir));
    return 1;
  }
  QTemporaryDir home;  // the windows' files, never the user's
  nv::SetHome(home.path().toStdString());
  Charts();
  Grid();
  Blocking(home.path());
  Desktop();
  return g_failed ? 1 : 0;
}
