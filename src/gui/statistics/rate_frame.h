// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// History (rate) windows: one CRateFrame holding one CRateView, a line chart
// that samples the statistics record every interval (timer 1) and covers the
// sampling period with N + 1 points. Single-series charts have a threshold
// band and raise a threshold alarm for every sample above it.
#include <QPointer>
#include <functional>
#include <memory>

#include "alarms/alarm_record.h"
#include "gui/app/child_frame.h"
#include "gui/app/window_doc.h"
#include "gui/statistics/history_frame.h"
#include "gui/statistics/stat_source.h"
#include "gui/app/capture_ticks.h"
#include "gui/widgets/chart_view.h"
#include "statistics/history.h"

class QTimer;

namespace nv {

// The counters every history window differences against (one per process).
SampleSnapshot& SharedSampleSnapshot();

class CRateView : public CChartView, public CWindowView, public CaptureTickListener {
  Q_OBJECT
 public:
  CRateView(StatisticsKind kind, const HistoryRecord& record, const HistoryOptions& options,
            const StatSource& source, QWidget* parent = nullptr);
  ~CRateView() override;

  StatisticsKind kind() const { return kind_; }
  const HistorySampler& sampler() const { return sampler_; }
  uint8_t sound() const { return sound_; }
  // Timer 1's period in milliseconds (0 when stopped).
  int TimerInterval() const;
  const QString& name() const { return name_; }

  // Series, colours or legends, the threshold band, the title; then the
  // first sample (all zero).
  void OnInitialUpdate() override;
  // Hint 3: the shared differences restart, no sample. Any other hint
  // takes one sample (none while a print preview runs).
  void OnUpdate(CWindowView* sender, int hint) override;
  void OnUpdateHint(int hint) override { OnUpdate(nullptr, hint); }

  // One tick of timer 1 (idle while a file's ticks drive the sampling).
  Q_INVOKABLE void OnTimer();
  // A file's own clock: a sample at every interval of its time from its
  // first tick, and a last, partial one at its end.
  void OnCaptureTick(int32_t stamp, bool end) override;
  // "LaunchCommand": the item's settings were edited in the History panel.
  void OnLaunchCommand();

  // Where this chart's threshold alarms go; AddAlarm (the alarm log) unless
  // set. The chart beeps by its sound setting either way.
  using AlarmSink = std::function<void(const AlarmRecord&)>;
  void setAlarmSink(AlarmSink fn) { alarm_sink_ = std::move(fn); }

 protected:
  bool event(QEvent* e) override;

 private:
  void TakeSample();
  void TakeSampleAt(int32_t now, uint32_t elapsed);
  void DrawBand();
  void updateAxisTitles();
  HistoryRecord CurrentRecord() const;

  StatisticsKind kind_;
  HistoryRecord record_;
  HistoryOptions options_;
  StatSource source_;
  HistorySampler sampler_;
  uint8_t sound_;
  QString name_;
  QTimer* timer_ = nullptr;
  bool initialised_ = false;
  bool ticked_ = false;    // the file's first tick was taken
  int64_t next_due_ = 0;   // the file's time of the next sample
  bool stopped_ = false;   // Stop: the period is covered
  AlarmSink alarm_sink_;
};

class CRateFrame : public CHistoryFrame {
  Q_OBJECT
 public:
  CRateFrame(CWindowDoc& doc, StatisticsKind kind, const HistoryRecord& record, const HistoryOptions& options,
             const StatSource& source, QWidget* parent = nullptr);

  CRateView* view() const { return view_; }

 private:
  CRateView* view_;
};

// The window kind's factory: the history item being opened (the
// application's history index), its record and the History preferences.
QWidget* MakeRateFrame(CWindowDoc& doc);

}  // namespace nv
