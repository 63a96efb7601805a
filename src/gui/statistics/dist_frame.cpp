// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/statistics/dist_frame.h"

#include "gui/widgets/date_text.h"

#include <QCloseEvent>
#include <QTimer>
#include <algorithm>

#include "base/strings.h"
#include "gui/app/commands.h"
#include "gui/app/grid_command_bridge.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

int IntervalMs(uint32_t seconds) { return static_cast<int>(std::clamp<uint32_t>(seconds, 10, 65534) * 1000); }

// Protocol points: IP, IPX, AppleTalk, NetBIOS, SNA, ISO, Vines, XNS, DEC, Others.
constexpr int kProtocolSlots[10] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9};

}  // namespace

std::vector<unsigned> DistributionLabelIds(StatisticsKind kind, MediumType medium) {
  std::vector<unsigned> ids;
  unsigned first = 0;
  int n = 0;
  switch (kind) {
    case 4: first = 62888; n = 8; break;
    case 5: first = 62896; n = 10; break;
    case 6: first = medium == kMediumTokenRing ? 62912 : 62906; n = 6; break;
    default: return ids;
  }
  for (int i = 0; i < n; ++i) ids.push_back(first + static_cast<unsigned>(i));
  return ids;
}

std::vector<double> DistributionValues(StatisticsKind kind, bool octets, const tagStat& s) {
  std::vector<double> v;
  switch (kind) {
    case 4:
      for (int i = 0; i < 8; ++i) v.push_back(octets ? s.ServiceOctets[i] : s.ServicePackets[i]);
      break;
    case 5:
      for (int i : kProtocolSlots) v.push_back(octets ? s.ProtocolOctets[i] : s.ProtocolPackets[i]);
      break;
    case 6:
      for (int i = 0; i < 6; ++i) v.push_back(s.SizePackets[i]);  // packets only
      break;
    default:
      break;
  }
  return v;
}

// ---------------------------------------------------------------- CDistView

CDistView::CDistView(StatisticsKind kind, const HistoryRecord& record, const StatSource& source, QWidget* parent)
    : CChartView(Gallery::Bar, kLegendHidden, parent),
      CWindowView(this),
      kind_(kind),
      type_(kind == 6 ? kTypePacketsOnly : record.type),
      interval_(record.interval < 10 ? 10 : std::min<uint32_t>(record.interval, 65534)),
      source_(source) {
  setObjectName(QStringLiteral("CDistView"));
  name_ = S(HistoryNameId(kind_, type_, source_.medium));
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CDistView::OnTimer);
  timer_->start(IntervalMs(interval_));
}

int CDistView::TimerInterval() const { return timer_->isActive() ? timer_->interval() : 0; }

QString CDistView::TopTitle() const {
  QString n = name_;
  while (n.endsWith(QLatin1Char(' '))) n.chop(1);
  const QString since = DisplaySince(source_.since ? *source_.since : std::string());
  return n + S(64039).replace(QStringLiteral("%s"), since);
}

void CDistView::OnInitialUpdate() {
  setSeriesCount(1);
  setSeriesName(0, name_.trimmed());
  QStringList labels;
  for (unsigned id : DistributionLabelIds(kind_, source_.medium)) labels << S(id);
  setLabels(labels);
  OnUpdate(nullptr, 0);
}

void CDistView::OnUpdate(CWindowView*, int hint) {
  if (isBusy()) return;
  if (hint == 0 || hint == kHintReset) setTitle(TopTitle());
  const std::vector<double> v = DistributionValues(kind_, type_ == kTypeOctets, *source_.stat);
  setValues(0, QVector<double>(v.begin(), v.end()));
}

void CDistView::OnTimer() { OnUpdate(nullptr, kHintNewData); }

void CDistView::OnLaunchCommand() {
  // The type stays what it was at creation; the name follows it.
  name_ = S(HistoryNameId(kind_, type_, source_.medium));
  setTitle(TopTitle());
  if (source_.settings && kind_ >= 0 && kind_ < kHistoryItems) {
    uint32_t iv = source_.settings->History[size_t(kind_)].interval;
    iv = iv < 10 ? 10 : std::min<uint32_t>(iv, 65534);
    if (iv != interval_) {
      interval_ = iv;
      timer_->start(IntervalMs(iv));
    }
  }
}

bool CDistView::event(QEvent* e) {
  if (RegisteredEvent* m = AsMsg(e, Msg::LaunchCommand)) {
    OnLaunchCommand();
    m->accept();
    return true;
  }
  return RouteBaseEvent(static_cast<CChartView*>(this), e) || CChartView::event(e);
}

// ---------------------------------------------------------------- CDistFrame

CDistFrame::CDistFrame(CWindowDoc& doc, StatisticsKind kind, const HistoryRecord& record, const StatSource& source,
                       QWidget* parent)
    : CHistoryFrame(doc, kind, source.settings && source.settings->ChartBar != 0, parent) {
  setObjectName(QStringLiteral("CDistFrame"));
  view_ = new CDistView(kind, record, source, this);
  view_->setToolBarVisible(chart_bar_);
  doc.AddView(view_);
  setCentralWidget(view_);
}

bool CDistFrame::event(QEvent* e) {
  if (CommandEvent* c = AsCommand(e)) {
    if (c->id() == cmd::kRefresh) {
      if (CWindowDoc* d = GetDocument()) {
        QWidget* active = ActiveView();
        bool done = false;
        for (CWindowView* v : d->Views())
          if (v->widget() == active) {
            v->OnUpdate(nullptr, kHintNewData);
            done = true;
          }
        if (!done) d->UpdateAllViews(nullptr, kHintNewData);
      }
      c->accept();
      return true;
    }
  }
  if (CommandUiEvent* u = AsCommandUi(e)) {
    if (u->id() == cmd::kRefresh) {
      u->Enable(true);
      return true;
    }
  }
  return CHistoryFrame::event(e);
}

QWidget* MakeDistFrame(CWindowDoc& doc) {
  CNetvaneApp* app = CNetvaneApp::Get();
  if (!app) return nullptr;
  const StatisticsKind kind = app->HistoryIndex();
  if (kind < 4 || kind > 6) return nullptr;
  return new CDistFrame(doc, kind, app->settings.History[size_t(kind)], AppStatSource());
}

}  // namespace nv
