// SPDX-License-Identifier: GPL-3.0-or-later
// A capture file's own time, whatever the replay speed: the whole program on
// the real capture driver replays one short file at --speed 0, 1 and 20, and
// the Traffic Matrix's time stamps and activity, the rate chart's points and
// the alarms' times are the same every time, the frames' own. An alarm
// reaches the Alarm Log within two seconds of its frame being read.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <map>

#include "accounting/cell_text.h"
#include "base/clock.h"
#include "accounting/lookup_tables.h"
#include "alarms/alarm_record.h"
#include "alarms/event_log.h"
#include "base/test_home.h"
#include "capture/pcap_writer.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/app/out_bar.h"
#include "gui/statistics/out_frame.h"
#include "gui/statistics/rate_frame.h"
#include "gui/statistics/statistics_windows.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/traffic/traffic_view.h"
#include "gui/widgets/grid_model.h"
#include "gui/widgets/message_box.h"

namespace nv::testing {
namespace {

using nvtest::Bytes;

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

constexpr int64_t kT0 = 1772442000;  // 2026-03-02 09:00:00 UTC
constexpr int64_t kSecond = 1000000;

nvtest::Mac MacOf(uint8_t last) { return nvtest::Mac{{0x02, 0x00, 0x00, 0x00, 0x00, last}}; }
nvtest::Ip4 IpOf(uint8_t c, uint8_t d) { return nvtest::Ip4{{10, 1, c, d}}; }

Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Ethernet, IPv4 and TCP with sequence numbers (checksums left zero: the
// parser does not check them).
Bytes TcpFrame(uint8_t smac, uint8_t dmac, nvtest::Ip4 src, nvtest::Ip4 dst, uint16_t sport, uint16_t dport,
               uint32_t seq, uint32_t ack, uint8_t flags, const std::string& data) {
  Bytes tcp;
  nvtest::AppendBe16(tcp, sport);
  nvtest::AppendBe16(tcp, dport);
  nvtest::Append(tcp, Be32(seq));
  nvtest::Append(tcp, Be32(ack));
  nvtest::Append(tcp, {0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0});
  tcp.insert(tcp.end(), data.begin(), data.end());
  Bytes f = nvtest::EthHeader(MacOf(dmac), MacOf(smac), 0x0800);
  nvtest::Append(f, nvtest::Ipv4(src, dst, 6, tcp));
  return nvtest::Pad(f, 60);
}

// An ARP reply: `smac` says `ip` is at its MAC, to `dmac`.
Bytes ArpReply(uint8_t smac, nvtest::Ip4 ip, uint8_t dmac, nvtest::Ip4 to) {
  Bytes f = nvtest::EthHeader(MacOf(dmac), MacOf(smac), 0x0806);
  nvtest::Append(f, {0, 1, 0x08, 0x00, 6, 4, 0, 2});
  nvtest::AppendMac(f, MacOf(smac));
  f.insert(f.end(), ip.b, ip.b + 4);
  nvtest::AppendMac(f, MacOf(dmac));
  f.insert(f.end(), to.b, to.b + 4);
  return nvtest::Pad(f, 60);
}

Bytes UdpFrame(uint8_t smac, uint8_t dmac, nvtest::Ip4 src, nvtest::Ip4 dst) {
  Bytes f = nvtest::EthHeader(MacOf(dmac), MacOf(smac), 0x0800);
  nvtest::Append(f, nvtest::Ipv4(src, dst, 17, nvtest::Udp(40000, 9999, Bytes(20, 0x55))));
  return nvtest::Pad(f, 60);
}

// Three and a half seconds of a small network:
//   10.1.0.1 talks to the server 10.1.9.1 twice a second throughout;
//   10.1.0.5 logs in to the server's FTP with a clear-text password (the
//   server's 230 at t0 + 1.5 s);
//   10.1.0.7 is station 0x07's (its ARP reply at t0 + 0.2 s) and claimed by
//   station 0x17 too at t0 + 2.3 s, while 0x07 goes on using it (a
//   duplicate address);
//   10.1.0.2 sends once, at t0 + 2.2 s.
// `verdict_frame` gets the number (1-based) of the server's 230 reply.
std::vector<nvtest::PcapRecord> SmallNetwork(uint64_t* verdict_frame) {
  std::vector<nvtest::PcapRecord> r;
  auto at = [&](double s, Bytes b) { r.push_back({kT0 * kSecond + int64_t(s * kSecond), std::move(b), 0}); };
  const nvtest::Ip4 server = IpOf(9, 1);
  constexpr uint8_t kServerMac = 0x91;
  for (int i = 0; i < 7; ++i) at(0.1 + 0.5 * i, UdpFrame(0x01, kServerMac, IpOf(0, 1), server));
  at(0.2, ArpReply(0x07, IpOf(0, 7), kServerMac, server));
  at(0.3, UdpFrame(0x07, kServerMac, IpOf(0, 7), server));
  // The FTP login: handshake, greeting, USER, 331, PASS, 230.
  const nvtest::Ip4 client = IpOf(0, 5);
  uint32_t c = 1000, s = 5000;
  at(1.00, TcpFrame(0x05, kServerMac, client, server, 40021, 21, c, 0, 0x02, ""));
  at(1.01, TcpFrame(kServerMac, 0x05, server, client, 21, 40021, s, c + 1, 0x12, ""));
  ++c, ++s;
  at(1.02, TcpFrame(0x05, kServerMac, client, server, 40021, 21, c, s, 0x10, ""));
  auto server_says = [&](double t, const std::string& text) {
    at(t, TcpFrame(kServerMac, 0x05, server, client, 21, 40021, s, c, 0x18, text));
    s += uint32_t(text.size());
  };
  auto client_says = [&](double t, const std::string& text) {
    at(t, TcpFrame(0x05, kServerMac, client, server, 40021, 21, c, s, 0x18, text));
    c += uint32_t(text.size());
  };
  server_says(1.10, "220 ready\r\n");
  client_says(1.20, "USER alice\r\n");
  server_says(1.25, "331 password please\r\n");
  client_says(1.40, "PASS wonderland\r\n");
  server_says(1.50, "230 logged in\r\n");
  const int64_t verdict_ts = r.back().ts_usec;
  at(2.2, UdpFrame(0x02, kServerMac, IpOf(0, 2), server));
  at(2.3, ArpReply(0x17, IpOf(0, 7), kServerMac, server));
  at(2.4, UdpFrame(0x17, kServerMac, IpOf(0, 7), IpOf(9, 2)));
  at(2.6, UdpFrame(0x07, kServerMac, IpOf(0, 7), server));
  std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.ts_usec < b.ts_usec; });
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i].ts_usec == verdict_ts) *verdict_frame = i + 1;
  return r;
}

class Replayed {
 public:
  Replayed(const std::string& file, double speed, const std::string& preferences = "") {
    home_.Write("settings.ini", "[Preference]\nDNSLookup=0\nPasswordAlarm=1\n" + preferences +
                                    "[Matrix]\nProtocolLayer=1\nTwoWay=0\n");
    SetMessageHandler([](const QString&, MsgIcon, QMessageBox::StandardButtons) { return QMessageBox::Ok; });
    AppOptions o;
    o.home = home_.str();
    o.replay = file;
    o.speed = speed;
    o.splash = false;
    RegisterStatisticsWindows();
    app_ = std::make_unique<CNetvaneApp>(std::move(o));
    ok_ = app_->InitInstance();
    // A rate chart open before the file flows (the replay waits for the
    // main window's timer 5): total frames per second.
    if (ok_) rate_ = app_->OpenHistoryChart(kRateKind, HistoryChartKind::kRate, true, false);
  }
  ~Replayed() {
    if (app_) {
      if (CTrafficFrame* f = matrix_) WaitFor([&] { return !f->WorkersBusy(); }, 20000);
      app_.reset();
      for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
    }
    SetMessageHandler({});
  }
  bool ok() const { return ok_ && rate_; }
  static constexpr int kRateKind = 8;
  // The rate chart's points: time label and value.
  std::vector<std::pair<std::string, double>> RatePoints() {
    std::vector<std::pair<std::string, double>> points;
    CRateView* v = rate_ ? rate_->findChild<CRateView*>() : nullptr;
    if (!v) return points;
    for (int k = 0; k < v->pointCount(); ++k) points.push_back({v->label(k).toStdString(), v->value(0, k)});
    return points;
  }
  CNetvaneApp& app() { return *app_; }
  uint64_t FramesRead() {
    ReplayProgress p;
    return app_->Driver().GetReplayProgress(&p) ? p.frames : 0;
  }
  bool Finished() {
    ReplayProgress p;
    return app_->Driver().GetReplayProgress(&p) && p.finished;
  }
  std::vector<AlarmRecord> Alarms() { return ReadEventLog(home_.file(kEventLogName)).records; }
  // Frames the traffic lookup has counted.
  uint64_t Merged() {
    auto lookup = app_->Traffic() ? app_->Traffic()->Traffic() : nullptr;
    uint64_t n = 0;
    for (uint32_t i = 0; lookup && i < lookup->Count(); ++i) n += lookup->Read(i).packets;
    return n;
  }

  // The Traffic Matrix Table opened now: source, destination, activity,
  // first and last time stamp of every row, sorted.
  std::vector<std::vector<std::string>> MatrixRows(size_t expect_rows) {
    app_->TaskClick(TaskFolder::kTraffic, 0);
    matrix_ = qobject_cast<CTrafficFrame*>(app_->TaskWindowSlot[0].data());
    if (!matrix_) return {};
    auto* v = qobject_cast<CTrafficView*>(matrix_->centralWidget());
    GridModel* m = v->gridModel();
    if (!WaitFor([&] {
          if (!matrix_->WorkersBusy() && m->rowCount() < int(expect_rows)) matrix_->StartPassNow();
          return m->rowCount() >= int(expect_rows) && !matrix_->WorkersBusy() &&
                 !m->cellText(m->rowCount() - 1, 0).isEmpty();
        }, 20000))
      return {};
    std::map<QString, int> col;
    for (int c = 0; c < m->columnCount(); ++c) col[m->header(c)] = c;
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < m->rowCount(); ++r) {
      std::vector<std::string> row;
      for (const char* h : {"Source", "Destination", "Activity (min.)", "First Time Stamp", "Last Time Stamp"})
        row.push_back(col.count(h) ? m->cellText(r, col[h]).toStdString() : std::string("no column ") + h);
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  TempHome home_;
  std::unique_ptr<CNetvaneApp> app_;
  QPointer<CTrafficFrame> matrix_;
  QPointer<QWidget> rate_;
  bool ok_ = false;
};

struct Observed {
  std::vector<std::vector<std::string>> matrix;
  std::vector<std::pair<int32_t, std::string>> alarms;
  std::vector<std::pair<std::string, double>> rate;
};

TEST(CaptureTime, EverySpeedGivesTheFramesOwnTimes) {
  TempHome files;
  uint64_t verdict = 0;
  const std::string path = files.file("small.pcap");
  const std::vector<nvtest::PcapRecord> records = SmallNetwork(&verdict);
  const uint64_t frames = records.size();
  ASSERT_TRUE(nvtest::WritePcap(path, nvtest::kLinkEthernet, records));
  // Pairs: .1, .5 and .7 to the server, the server to .5, .2 to the server,
  // .7 (the second station) to 10.1.9.2 (ARP frames have no IP pair).
  constexpr size_t kPairs = 6;
  std::map<double, Observed> seen;
  std::map<double, uint32_t> activity_of_busy;
  for (double speed : {0.0, 1.0, 20.0}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    Replayed run(path, speed);
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(WaitFor([&] { return run.Finished(); }, 30000));
    ASSERT_TRUE(WaitFor([&] { return run.Merged() == frames; }, 10000)) << run.Merged() << " of " << frames;
    // Both alarms: the login and the duplicate address.
    ASSERT_TRUE(WaitFor([&] { return run.Alarms().size() >= 2; }, 10000)) << run.Alarms().size();
    Observed o;
    for (const AlarmRecord& a : run.Alarms()) o.alarms.push_back({a.TimeStamp, DescriptionText(a)});
    std::sort(o.alarms.begin(), o.alarms.end());
    // The chart's last point comes with the file's end.
    ASSERT_TRUE(WaitFor([&] { return run.RatePoints().size() >= 2; }, 10000)) << run.RatePoints().size();
    o.rate = run.RatePoints();
    if (auto lookup = run.app().Traffic()->Traffic())
      for (uint32_t i = 0; i < lookup->Count(); ++i)
        if (lookup->Read(i).src_ip[3] == 1 && lookup->Read(i).src_ip[2] == 0) activity_of_busy[speed] = lookup->Read(i).activity;
    o.matrix = run.MatrixRows(kPairs);
    ASSERT_EQ(o.matrix.size(), kPairs);
    seen[speed] = o;
  }
  const Observed& base = seen[0.0];
  for (const auto& [speed, o] : seen) {
    EXPECT_EQ(o.matrix, base.matrix) << "speed " << speed;
    EXPECT_EQ(o.alarms, base.alarms) << "speed " << speed;
    EXPECT_EQ(o.rate, base.rate) << "speed " << speed;
  }
  // And they are the frames' own: 10.1.0.1 sent in four seconds of the
  // file, 10.1.0.2 once at t0 + 2 s; the login at t0 + 1 s, the second
  // claim of 10.1.0.7 at t0 + 2 s (not the file's end, t0 + 3 s).
  bool found_busy = false, found_once = false;
  for (const auto& row : base.matrix) {
    if (row[0] == "10.1.0.1") {
      found_busy = true;
      EXPECT_EQ(row[2], ActivityText(4));  // (shown to 1/300: the lookup says it exactly below)
      EXPECT_EQ(row[3], TimeStampText(int32_t(kT0)));
      EXPECT_EQ(row[4], TimeStampText(int32_t(kT0 + 3)));
    }
    if (row[0] == "10.1.0.2") {
      found_once = true;
      EXPECT_EQ(row[3], TimeStampText(int32_t(kT0 + 2)));
      EXPECT_EQ(row[4], TimeStampText(int32_t(kT0 + 2)));
    }
  }
  EXPECT_TRUE(found_busy && found_once);
  // The lookup's own activity of 10.1.0.1's pair: four seconds with frames.
  EXPECT_EQ(activity_of_busy[0.0], 4u);
  for (const auto& [speed, a] : activity_of_busy) EXPECT_EQ(a, 4u) << "speed " << speed;
  // The chart: a first point at the file's first second, then its end
  // (the frames of its four seconds over those four seconds; the interval
  // is ten seconds, longer than the file).
  ASSERT_EQ(base.rate.size(), 2u);
  EXPECT_EQ(base.rate[0].second, 0.0);
  EXPECT_EQ(base.rate[0].first, FormatTime(kT0, "%H:%M:%S"));
  EXPECT_DOUBLE_EQ(base.rate[1].second, double(frames) / 4.0);  // frames per second
  ASSERT_EQ(base.alarms.size(), 2u);
  EXPECT_EQ(base.alarms[0].first, kT0 + 1);
  EXPECT_NE(base.alarms[0].second.find("alice"), std::string::npos) << base.alarms[0].second;
  EXPECT_EQ(base.alarms[1].first, kT0 + 2);
  EXPECT_NE(base.alarms[1].second.find("10.1.0.7"), std::string::npos) << base.alarms[1].second;
}

// Measured from the moment the driver has read the login's last frame (its
// frame counter), not from a sleep.
TEST(CaptureTime, AnAlarmIsInTheAlarmLogWithinTwoSecondsOfItsFrame) {
  TempHome files;
  uint64_t verdict = 0;
  const std::string path = files.file("small.pcap");
  ASSERT_TRUE(nvtest::WritePcap(path, nvtest::kLinkEthernet, SmallNetwork(&verdict)));
  ASSERT_GT(verdict, 0u);
  Replayed run(path, 1.0);
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(WaitFor([&] { return run.FramesRead() >= verdict; }, 30000));
  ASSERT_TRUE(run.Alarms().empty()) << "the alarm came before its frame was read";
  QElapsedTimer since_read;
  since_read.start();
  auto has_login = [&] {
    for (const AlarmRecord& a : run.Alarms())
      if (DescriptionText(a).find("alice") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(has_login, 2000)) << "no password alarm " << since_read.elapsed() << " ms after its frame";
}

}  // namespace
// The Console Panel shows the whole file once it ends, not at its next
// tick: with StatPoll an hour, only the end of the file can refresh it.
TEST(CaptureTime, TheConsolePanelShowsTheWholeFileWhenItEnds) {
  TempHome files;
  uint64_t verdict = 0;
  const std::string path = files.file("small.pcap");
  const std::vector<nvtest::PcapRecord> records = SmallNetwork(&verdict);
  ASSERT_TRUE(nvtest::WritePcap(path, nvtest::kLinkEthernet, records));
  Replayed run(path, 0.0, "StatPoll=3600\n");
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(WaitFor([&] { return run.Finished(); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return run.app().stat.TotalPackets == records.size(); }, 30000));
  CMainFrame* mf = run.app().MainFrame();
  ASSERT_TRUE(mf && mf->ConsoleBar() && mf->ConsoleBar()->OutFrame());
  auto* panel = static_cast<COutFrame*>(mf->ConsoleBar()->OutFrame());
  COutFrame fresh(nullptr, AppStatSource());  // drawn now, from the whole file's counters
  auto cells = [](COutFrame* f) {
    QStringList l;
    COutView* v = f->view(0);
    for (int r = 0; r < v->gridModel()->rowCount(); ++r)
      for (int c = 0; c < v->gridModel()->columnCount(); ++c) l << v->CellText(r, c);
    return l;
  };
  EXPECT_TRUE(WaitFor([&] { return cells(panel) == cells(&fresh); }, 30000)) << cells(panel).join("|").toStdString();
}

}  // namespace nv::testing
