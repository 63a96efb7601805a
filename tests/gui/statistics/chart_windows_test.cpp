// SPDX-License-Identifier: GPL-3.0-or-later
// The rate and distribution chart views on records of the test's own: the
// first point at zero, one point per tick, no sample on a reset, threshold
// alarms with the sound setting, Stop, LaunchCommand; the distribution
// charts' point orders, names and titles.
#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QChart>
#include <vector>

#include "alarms/alarm_sources.h"
#include "base/strings.h"
#include "gui/alarms/alarm_center.h"
#include "gui/app/registered_messages.h"
#include "gui/statistics/dist_frame.h"
#include "gui/widgets/date_text.h"
#include "gui/statistics/rate_frame.h"

namespace nv {
namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

struct Fixture {
  tagStat stat{};
  std::string since = "05/06/07 08:09:10 AM";
  Settings settings;
  std::vector<AlarmRecord> alarms;
  int beeps = 0;
  Fixture() {
    SharedSampleSnapshot() = SampleSnapshot{};
    SetAlarmBeeper([this] { ++beeps; });
  }
  ~Fixture() { SetAlarmBeeper({}); }
  // The view's alarms come here instead of the alarm log.
  void Catch(CRateView& v) {
    v.setAlarmSink([this](const AlarmRecord& a) { alarms.push_back(a); });
  }
  StatSource Source(MediumType m = kMediumEthernet) {
    StatSource s;
    s.stat = &stat;
    s.since = &since;
    s.medium = m;
    s.settings = &settings;
    return s;
  }
  HistoryOptions Options(uint8_t sound = kSoundOff, uint32_t scroll = 1) {
    HistoryOptions o;
    o.period = settings.HistoryPeriod;
    o.unit = settings.HistoryPeriodUnit;
    o.sound = sound;
    o.scroll = scroll;
    return o;
  }
};

TEST(RateView, FirstPointIsZeroAndTheSecondFollowsOneTick) {
  Fixture f;
  f.stat.TotalPackets = 100000;  // counted before the window opened
  const StatisticsKind kind = 8;  // Packet Rate, interval 15 s
  CRateView v(kind, f.settings.History[kind], f.Options(), f.Source());
  v.OnInitialUpdate();
  ASSERT_EQ(v.pointCount(), 1);
  EXPECT_EQ(v.value(0, 0), 0.0);
  EXPECT_EQ(v.capacity(), 1441);  // 6 hours of 15-second samples, and one point more
  EXPECT_EQ(v.TimerInterval(), 15000);
  f.stat.TotalPackets += 150;
  v.OnTimer();
  ASSERT_EQ(v.pointCount(), 2);
  EXPECT_DOUBLE_EQ(v.value(0, 1), 10.0);  // 150 frames in 15 s
  EXPECT_TRUE(v.title().startsWith(Q("Packet Rate\n"))) << v.title().toStdString();
  // A reset restarts the differences and adds no point.
  v.OnUpdate(nullptr, 3);
  EXPECT_EQ(v.pointCount(), 2);
  f.stat.TotalPackets = 30;  // the record was cleared, then counted on
  v.OnTimer();
  EXPECT_DOUBLE_EQ(v.value(0, 2), 2.0);
  // The end of a print preview adds one point at once.
  v.OnUpdateHint(4);
  EXPECT_EQ(v.pointCount(), 4);
}

// The rate charts say what their axes measure: time with the sampling
// interval below, the unit of the item at the left; the chart shows both.
TEST(RateView, AxesAreTitledWithTimeAndTheUnit) {
  Fixture f;
  struct Case {
    StatisticsKind kind;
    const char* x;
    const char* y;
  } cases[] = {{8, "Time (a point every 15 s)", "Packets per second"}, {0, nullptr, "Percent"}};
  for (const Case& k : cases) {
    CRateView v(k.kind, f.settings.History[size_t(k.kind)], f.Options(), f.Source());
    v.OnInitialUpdate();
    if (k.x) EXPECT_EQ(v.xAxisTitle(), Q(k.x));
    EXPECT_FALSE(v.label(0).isEmpty());  // the first point has its time
    EXPECT_TRUE(v.xAxisTitle().startsWith(Q("Time ("))) << v.xAxisTitle().toStdString();
    EXPECT_EQ(v.yAxisTitle(), Q(k.y));
    QStringList drawn;
    for (QAbstractAxis* a : v.chart()->axes()) drawn << a->titleText();
    EXPECT_TRUE(drawn.contains(v.xAxisTitle()) && drawn.contains(v.yAxisTitle())) << drawn.join("|").toStdString();
  }
  // A new interval from the panel is in the title at once.
  HistoryRecord rec = f.settings.History[8];
  CRateView v(8, rec, f.Options(), f.Source());
  v.OnInitialUpdate();
  f.settings.History[8].interval = 60;
  v.OnLaunchCommand();
  EXPECT_EQ(v.xAxisTitle(), Q("Time (a point every 60 s)"));
}

TEST(RateView, SeveralSeriesHaveLegendsAndNoThreshold) {
  Fixture f;
  CRateView v(0, f.settings.History[0], f.Options(), f.Source());
  f.Catch(v);
  v.OnInitialUpdate();
  ASSERT_EQ(v.seriesCount(), 3);
  EXPECT_EQ(v.seriesName(0), Q("Broadcast"));
  EXPECT_EQ(v.seriesName(2), Q("Unicast"));
  EXPECT_EQ(v.legendState(), CChartView::kLegendShown);
  EXPECT_FALSE(v.hasThresholdBand());
  f.stat.TotalPackets = 40;
  f.stat.BroadcastPackets = 10;
  f.stat.UnicastPackets = 30;
  v.OnTimer();
  EXPECT_DOUBLE_EQ(v.value(0, 1), 25.0);
  EXPECT_DOUBLE_EQ(v.value(1, 1), 0.0);
  EXPECT_DOUBLE_EQ(v.value(2, 1), 75.0);
  // An interval without traffic plots every share as 0.
  v.OnTimer();
  EXPECT_DOUBLE_EQ(v.value(0, 2), 0.0);
  EXPECT_TRUE(f.alarms.empty());
}

TEST(RateView, ThresholdAlarmsAndTheSoundSetting) {
  Fixture f;
  const StatisticsKind kind = 9;  // Broadcast Packet Rate, threshold 1000
  HistoryRecord rec = f.settings.History[kind];
  rec.packet_threshold = 10;
  rec.interval = 10;
  CRateView v(kind, rec, f.Options(kSoundOnceOnly), f.Source());
  f.Catch(v);
  v.OnInitialUpdate();
  EXPECT_TRUE(v.hasThresholdBand());
  EXPECT_EQ(v.legendState(), CChartView::kNoLegend);
  struct Step {
    uint32_t add;  // broadcast frames in the 10-second interval
    size_t alarms;
    uint8_t sound;
    int beeps;
  } steps[] = {
      {100, 0, kSoundOnceOnly, 0},  // 10/s: equal is not above
      {110, 1, kSoundOff, 1},       // 11/s: the first alarm uses up Once Only
      {200, 2, kSoundOff, 1},       // still recorded, silent
      {50, 2, kSoundOff, 1},
  };
  for (const Step& s : steps) {
    f.stat.BroadcastPackets += s.add;
    v.OnTimer();
    EXPECT_EQ(f.alarms.size(), s.alarms) << s.add;
    EXPECT_EQ(v.sound(), s.sound) << s.add;
    EXPECT_EQ(f.beeps, s.beeps) << s.add;
  }
  ASSERT_EQ(f.alarms.size(), 2u);
  EXPECT_EQ(DescriptionText(f.alarms[0]),
            "Broadcast Packet Rate threshold value exceeded. Value = 11.00, Threshold = 10.00.");
  EXPECT_EQ(f.alarms[0].Severity, 4);
}

TEST(RateView, ContinuouslyBeepsAtEveryAlarm) {
  Fixture f;
  HistoryRecord rec = f.settings.History[19];  // Transmit Packet Rate, threshold 2000
  rec.interval = 10;
  CRateView v(19, rec, f.Options(kSoundContinuously), f.Source());
  f.Catch(v);
  v.OnInitialUpdate();
  for (int i = 0; i < 3; ++i) {
    f.stat.AdapterCounters[0] += 20010;  // 2001 frames a second
    v.OnTimer();
  }
  EXPECT_EQ(f.alarms.size(), 3u);
  EXPECT_EQ(f.beeps, 3);
  EXPECT_EQ(v.sound(), kSoundContinuously);
}

TEST(RateView, StopEndsSamplingAfterNPlusOneSamples) {
  Fixture f;
  f.settings.HistoryPeriod = 1;
  f.settings.HistoryPeriodUnit = 0;  // one minute of 15-second samples: N = 4
  CRateView v(8, f.settings.History[8], f.Options(kSoundOff, 0), f.Source());
  v.OnInitialUpdate();
  EXPECT_EQ(v.capacity(), 5);
  for (int i = 0; i < 3; ++i) v.OnTimer();
  EXPECT_GT(v.TimerInterval(), 0);
  v.OnTimer();  // sample 5 = N + 1
  EXPECT_EQ(v.pointCount(), 5);
  EXPECT_EQ(v.TimerInterval(), 0);
}

TEST(RateView, LaunchCommandTakesTheNewIntervalAndThreshold) {
  Fixture f;
  const StatisticsKind kind = 11;
  CRateView v(kind, f.settings.History[kind], f.Options(), f.Source());
  v.OnInitialUpdate();
  EXPECT_EQ(v.sampler().threshold(), 5000);
  f.settings.History[kind].interval = 30;
  f.settings.History[kind].packet_threshold = 77;
  f.settings.History[kind].type = kTypeOctets;  // a type change waits for the next opening
  SendMsg(&v, Msg::LaunchCommand, 0, 0);
  EXPECT_EQ(v.TimerInterval(), 30000);
  EXPECT_EQ(v.sampler().threshold(), 77);
  EXPECT_EQ(v.sampler().type(), kTypePackets);
  EXPECT_EQ(v.name(), Q("Unicast Packet Rate"));
}

TEST(RateView, TokenRingNamesTheItemAsTheTitleDoes) {
  Fixture f;
  CRateView v(22, f.settings.History[22], f.Options(), f.Source(kMediumTokenRing));
  EXPECT_EQ(v.name(), Q("Lost Error Packet Rate"));
}

TEST(DistView, PointsInOrderWithTheirLabels) {
  Fixture f;
  for (int i = 0; i < 10; ++i) f.stat.ProtocolPackets[i] = 100 + uint32_t(i);
  for (int i = 0; i < 10; ++i) f.stat.ProtocolOctets[i] = 1000 + uint32_t(i);
  CDistView v(5, f.settings.History[5], f.Source());
  v.OnInitialUpdate();
  const char* labels[] = {"IP", "IPX", "AppleTalk", "NetBIOS", "SNA", "ISO", "Vines", "XNS", "DEC", "Others"};
  const int slot_of[] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9};
  ASSERT_EQ(v.pointCount(), 10);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(v.label(k), Q(labels[k]));
    EXPECT_EQ(v.value(0, k), 100.0 + slot_of[k]);
  }
  EXPECT_EQ(v.name(), Q("Protocol Packet Distribution "));
  EXPECT_EQ(v.title(), Q("Protocol Packet Distribution  (since ") + DisplaySince("05/06/07 08:09:10 AM") + Q(")"));
  EXPECT_EQ(v.TimerInterval(), 15000);
}

TEST(DistView, OctetTypeAndTokenRingSizes) {
  Fixture f;
  f.stat.ServiceOctets[3] = 4242;
  HistoryRecord rec = f.settings.History[4];
  rec.type = kTypeOctets;
  CDistView tcp(4, rec, f.Source());
  tcp.OnInitialUpdate();
  EXPECT_EQ(tcp.name(), Q("TCP/UDP Octet Distribution "));
  EXPECT_EQ(tcp.label(3), Q("HTTP(S)"));
  EXPECT_EQ(tcp.value(0, 3), 4242.0);

  CDistView size(6, f.settings.History[6], f.Source(kMediumTokenRing));
  size.OnInitialUpdate();
  ASSERT_EQ(size.pointCount(), 6);
  EXPECT_EQ(size.label(0), Q("18-63"));
  EXPECT_EQ(size.label(5), Q("1024-18000"));
}

TEST(DistView, ResetRetitlesAndValuesFollowTheRecord) {
  Fixture f;
  f.stat.ServicePackets[0] = 9;
  CDistView v(4, f.settings.History[4], f.Source());
  v.OnInitialUpdate();
  EXPECT_EQ(v.value(0, 0), 9.0);
  f.since = "06/07/08 01:02:03 PM";
  f.stat.ServicePackets[0] = 0;
  v.OnTimer();  // a tick keeps the title
  EXPECT_EQ(v.value(0, 0), 0.0);
  EXPECT_TRUE(v.title().endsWith(Q("(since ") + DisplaySince("05/06/07 08:09:10 AM") + Q(")")));
  v.OnUpdate(nullptr, 3);
  EXPECT_EQ(v.title(), Q("TCP/UDP Packet Distribution  (since ") + DisplaySince("06/07/08 01:02:03 PM") + Q(")"));
  // An interval of 3 is taken as 10.
  f.settings.History[4].interval = 3;
  SendMsg(&v, Msg::LaunchCommand, 0, 0);
  EXPECT_EQ(v.TimerInterval(), 10000);
}

}  // namespace
}  // namespace nv
