// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/statistics/rate_frame.h"

#include <QCloseEvent>
#include <QTimer>
#include <algorithm>

#include "alarms/alarm_sources.h"
#include "base/clock.h"
#include "base/strings.h"
#include "gui/alarms/alarm_center.h"
#include "gui/app/app_extensions.h"
#include "gui/app/commands.h"
#include "gui/app/grid_command_bridge.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

// The medium is the source's: names, legends and counters follow it.
HistoryOptions OnMedium(HistoryOptions o, MediumType m) {
  o.medium = m;
  return o;
}

int IntervalMs(uint32_t seconds) { return static_cast<int>(std::clamp<uint32_t>(seconds, 10, 65534) * 1000); }

}  // namespace

SampleSnapshot& SharedSampleSnapshot() {
  static SampleSnapshot snap;
  return snap;
}

// ---------------------------------------------------------------- CRateView

CRateView::CRateView(StatisticsKind kind, const HistoryRecord& record, const HistoryOptions& options,
                     const StatSource& source, QWidget* parent)
    : CChartView(Gallery::Line, SeriesCount(kind) > 1 ? kLegendShown : kNoLegend, parent),
      CWindowView(this),
      kind_(kind),
      record_(record),
      options_(OnMedium(options, source.medium)),
      source_(source),
      sampler_(kind, record, options_),
      sound_(options.sound),
      name_(QString::fromStdString(sampler_.name())) {
  setObjectName(QStringLiteral("CRateView"));
  if (record.flags != 0xFFFF && (record.flags & kFlagPercent)) setValueSuffix(QStringLiteral("%"));
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CRateView::OnTimer);
  timer_->start(IntervalMs(sampler_.interval()));
  AddCaptureTickListener(this);
}

CRateView::~CRateView() {
  RemoveCaptureTickListener(this);
  timer_->stop();
}

int CRateView::TimerInterval() const { return timer_->isActive() ? timer_->interval() : 0; }

void CRateView::OnInitialUpdate() {
  const int n = SeriesCount(kind_);
  setSeriesCount(n);
  if (n == 1) {
    const auto c = SeriesColour(kind_);
    setSeriesColor(0, QColor(c[0], c[1], c[2]));
    setSeriesName(0, name_);
  } else {
    const std::vector<unsigned> ids = SeriesLegendIds(kind_, options_.medium);
    for (int i = 0; i < n && i < static_cast<int>(ids.size()); ++i) setSeriesName(i, S(ids[size_t(i)]));
  }
  // N samples cover the period; the chart keeps one point more.
  setCapacity(static_cast<int>(std::min<uint32_t>(sampler_.capacity(), 0x7FFFFFFE) + 1));
  DrawBand();
  setTitle(QString::fromStdString(sampler_.Title()));
  updateAxisTitles();
  initialised_ = true;
  // A file's first sample comes with its first tick.
  if (!CaptureTicksActive()) OnUpdate(nullptr, 0);
}

void CRateView::OnUpdate(CWindowView*, int hint) {
  if (hint == kHintReset) {
    SharedSampleSnapshot().ResetCounters();
    return;
  }
  if (!initialised_) return;
  TakeSample();
}

void CRateView::OnTimer() {
  if (CaptureTicksActive()) return;
  OnUpdate(nullptr, kHintNewData);
}

void CRateView::OnCaptureTick(int32_t stamp, bool end) {
  if (!initialised_ || stopped_) return;
  if (!ticked_) {
    ticked_ = true;
    next_due_ = stamp;
  }
  // Empty time in a file gives its samples too (of nothing), as a timer would.
  while (stamp >= next_due_ && !stopped_) {
    TakeSampleAt(static_cast<int32_t>(next_due_), 0);
    next_due_ += sampler_.interval();
  }
  const int64_t last = sampler_.last_time();
  if (end && !stopped_ && sampler_.sample_count() > 0 && stamp > last)
    TakeSampleAt(stamp, static_cast<uint32_t>(stamp - last));
}

void CRateView::TakeSample() { TakeSampleAt(StampNow(), 0); }

void CRateView::TakeSampleAt(int32_t now, uint32_t elapsed) {
  if (isBusy()) return;  // a print preview shows the chart as it was
  SampleResult r = sampler_.Sample(*source_.stat, SharedSampleSnapshot(), now, elapsed);
  if (!r.taken) return;
  QVector<double> values(r.values.begin(), r.values.end());
  // The first point carries its time too, so the axis reads from the start
  // and not only from the fifth sample on.
  std::string label = r.axis_label;
  if (label.empty() && pointCount() == 0) label = FormatTime(now, "%H:%M:%S");
  appendPoint(values, QString::fromStdString(label));
  if (r.above_threshold && !r.values.empty()) {
    const AlarmRecord a = ThresholdAlarm(sampler_.name(), static_cast<float>(r.values[0]), sampler_.threshold(), now);
    if (alarm_sink_) alarm_sink_(a);
    else AddAlarm(a);
    if (ThresholdAlarmBeeps(&sound_)) AlarmBeep();
  }
  if (r.stop_timer) {
    timer_->stop();
    stopped_ = true;
  }
  setTitle(QString::fromStdString(sampler_.Title()));
}

void CRateView::updateAxisTitles() {
  const unsigned unit = record_.flags != 0xFFFF && (record_.flags & kFlagPercent) ? 65503
                        : sampler_.type() == kTypeOctets                         ? 65502
                                                                                  : 65501;
  setAxisTitles(S(65500).replace(QLatin1String("%u"), QString::number(sampler_.interval())), S(unit));
}

void CRateView::DrawBand() {
  if (!sampler_.has_threshold()) {
    clearThresholdBand();
    return;
  }
  const auto [low, high] = HistorySampler::ThresholdBand(sampler_.threshold());
  setThresholdBand(static_cast<double>(low), static_cast<double>(high), QColor(255, 0, 0));
}

HistoryRecord CRateView::CurrentRecord() const {
  if (source_.settings && kind_ >= 0 && kind_ < kHistoryItems) return source_.settings->History[size_t(kind_)];
  return record_;
}

void CRateView::OnLaunchCommand() {
  const HistoryRecord rec = CurrentRecord();
  const uint32_t interval = rec.interval < 10 ? 10 : rec.interval;
  if (interval != sampler_.interval()) {
    sampler_.set_interval(interval);
    // A stopped chart stays stopped: its sampling period has been covered.
    if (timer_->isActive()) timer_->start(IntervalMs(interval));
    else timer_->setInterval(IntervalMs(interval));
    updateAxisTitles();
  }
  if (sampler_.UpdateThreshold(rec)) {
    // The old band goes (painted over in white), the new one is drawn in red.
    clearThresholdBand();
    DrawBand();
  }
  record_ = rec;
}

bool CRateView::event(QEvent* e) {
  if (RegisteredEvent* m = AsMsg(e, Msg::LaunchCommand)) {
    OnLaunchCommand();
    m->accept();
    return true;
  }
  return RouteBaseEvent(static_cast<CChartView*>(this), e) || CChartView::event(e);
}

// ---------------------------------------------------------------- CRateFrame

CRateFrame::CRateFrame(CWindowDoc& doc, StatisticsKind kind, const HistoryRecord& record, const HistoryOptions& options,
                       const StatSource& source, QWidget* parent)
    : CHistoryFrame(doc, kind, source.settings && source.settings->ChartBar != 0, parent) {
  setObjectName(QStringLiteral("CRateFrame"));
  view_ = new CRateView(kind, record, options, source, this);
  view_->setToolBarVisible(chart_bar_);
  doc.AddView(view_);
  setCentralWidget(view_);
}

// ---------------------------------------------------------------- factory

QWidget* MakeRateFrame(CWindowDoc& doc) {
  CNetvaneApp* app = CNetvaneApp::Get();
  if (!app) return nullptr;
  const StatisticsKind kind = app->HistoryIndex();
  if (kind < 0 || kind >= kHistoryItems) return nullptr;
  const StatSource src = AppStatSource();
  const Settings& s = app->settings;
  HistoryOptions o;
  o.period = s.HistoryPeriod;
  o.unit = s.HistoryPeriodUnit;
  o.sound = s.HistorySound;
  o.scroll = s.HistoryScroll;
  o.line_speed = src.line_speed;
  o.medium = app->medium;
  return new CRateFrame(doc, kind, s.History[size_t(kind)], o, src);
}

}  // namespace nv
