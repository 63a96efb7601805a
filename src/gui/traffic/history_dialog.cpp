// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/history_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "base/strings.h"
#include "gui/app/app_extensions.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_kinds.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/modal_run.h"
#include "gui/widgets/timeline_chart.h"
#include "history/history_range.h"
#include "history/store_location.h"

namespace nv {
namespace {

constexpr unsigned kStrTitle = 63803, kStrLocal = 63804, kStrClickHouse = 63805, kStrSource = 63806,
                   kStrPeriod = 63807, kStrLastHour = 63808, kStrChosen = 63812, kStrFrom = 63813, kStrTo = 63814,
                   kStrWindows = 63815, kStrOpen = 63816, kStrDragHint = 63817, kStrCannotRead = 63818,
                   kStrNothing = 63819, kStrShowTip = 63820, kStrShow = 63821, kStrPer = 63822,
                   kStrMinute = 63823, kStrMinutes = 63824, kStrHour = 63825, kStrDay = 63826, kStrPartOnly = 63827,
                   kStrUrlHint = 63828, kStrProbe = 63829, kStrSsh = 63869, kStrSshHint = 63870;
// The sources, in the picker's order.
constexpr int kSourceLocal = 0, kSourceClickHouse = 1, kSourceSsh = 2;

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

// The timeline's step: the finest that keeps it to a few hundred bars.
int64_t StepFor(int64_t span) {
  for (int64_t step : {60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200})
    if (span / step <= 240) return step;
  return 86400;
}

// The source last opened, offered again by the next dialog of the run.
struct LastSource {
  int index = 0;
  QString url, probe;
};
LastSource& Last() {
  static LastSource last;
  return last;
}

QString StepText(int64_t step) {
  if (step == 60) return S(kStrMinute);
  if (step < 3600) return QString::fromStdString(Format(Str(kStrMinutes).c_str(), unsigned(step / 60)));
  if (step == 3600) return S(kStrHour);
  if (step < 86400) return QString::fromStdString(Format(Str(kStrMinutes).c_str(), unsigned(step / 60)));
  return S(kStrDay);
}

}  // namespace

QWidget* OpenHistoryWindow(CNetvaneApp& app, int kind_id, std::shared_ptr<history::HistoryTables> tables) {
  if (!tables || !IsTableKind(kind_id)) return nullptr;
  CTrafficFrame::SetNextHistory(std::move(tables));
  // The kind's plain title tells the frame a chart from a table; it then
  // titles itself with the period.
  const QString kind_title = S(62601 + 2 * static_cast<unsigned>(kind_id - kKindMatrixTable));
  bool created = false;
  QWidget* frame = app.OpenTaskWindow(kind_id, false, kind_title, &created);
  CTrafficFrame::SetNextHistory(nullptr);
  return created ? frame : nullptr;
}

CHistoryDlg::CHistoryDlg(CNetvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {
  setWindowTitle(S(kStrTitle));
  auto* form = new QFormLayout;
  source_ = new QComboBox;
  source_->addItem(S(kStrLocal));
  source_->addItem(S(kStrClickHouse));
  source_->addItem(S(kStrSsh));
  url_ = new QLineEdit;
  url_->setPlaceholderText(S(kStrUrlHint));
  url_->setEnabled(false);
  auto* source_row = new QHBoxLayout;
  source_row->addWidget(source_);
  source_row->addWidget(url_, 1);
  form->addRow(S(kStrSource), source_row);
  probe_ = new QLineEdit;
  form->addRow(S(kStrProbe), probe_);

  preset_ = new QComboBox;
  for (unsigned id = kStrLastHour; id <= kStrChosen; ++id) preset_->addItem(S(id));
  from_ = new QDateTimeEdit;
  to_ = new QDateTimeEdit;
  for (QDateTimeEdit* e : {from_, to_}) {
    e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    e->setCalendarPopup(true);
  }
  auto* show = new QPushButton(S(kStrShow));
  show->setToolTip(S(kStrShowTip));
  auto* period_row = new QHBoxLayout;
  period_row->addWidget(preset_);
  period_row->addWidget(new QLabel(S(kStrFrom)));
  period_row->addWidget(from_);
  period_row->addWidget(new QLabel(S(kStrTo)));
  period_row->addWidget(to_);
  period_row->addWidget(show);
  form->addRow(S(kStrPeriod), period_row);

  timeline_ = new CTimelineChart;
  timeline_->setToolTip(S(kStrDragHint));
  status_ = new QLabel(S(kStrDragHint));
  status_->setWordWrap(true);

  auto* grid = new QGridLayout;
  for (int i = 0; i < 6; ++i) {
    kinds_[size_t(i)] = new QCheckBox(S(62601 + 2 * static_cast<unsigned>(i)));
    grid->addWidget(kinds_[size_t(i)], i / 3, i % 3);
  }
  kinds_[0]->setChecked(true);
  kinds_[1]->setChecked(true);
  form->addRow(S(kStrWindows), grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
  QPushButton* open = buttons->addButton(S(kStrOpen), QDialogButtonBox::AcceptRole);
  open->setDefault(true);

  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addWidget(timeline_, 1);
  v->addWidget(status_);
  v->addWidget(buttons);

  connect(source_, &QComboBox::currentIndexChanged, this, [this](int i) {
    url_->setEnabled(i != kSourceLocal);
    url_->setPlaceholderText(S(i == kSourceSsh ? kStrSshHint : kStrUrlHint));
    store_.reset();
    ShowTimeline();
  });
  connect(url_, &QLineEdit::editingFinished, this, [this] {
    store_.reset();
    ShowTimeline();
  });
  connect(preset_, &QComboBox::currentIndexChanged, this, &CHistoryDlg::PresetChosen);
  for (QDateTimeEdit* e : {from_, to_})
    connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] {
      if (!setting_) preset_->setCurrentIndex(4);
    });
  connect(show, &QPushButton::clicked, this, [this] { ShowTimeline(); });
  connect(timeline_, &CTimelineChart::rangeChosen, this, [this](qint64 a, qint64 b) { SetRange(a, b); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (OpenChosen()) accept();
  });
  resize(760, 460);
  url_->setText(Last().url);
  probe_->setText(Last().probe);
  {
    const QSignalBlocker quiet(source_);
    source_->setCurrentIndex(Last().index);
    url_->setEnabled(Last().index != kSourceLocal);
    url_->setPlaceholderText(S(Last().index == kSourceSsh ? kStrSshHint : kStrUrlHint));
  }
  PresetChosen(0);
}

CHistoryDlg::~CHistoryDlg() = default;

history::HistoryRange CHistoryDlg::Range() const {
  history::HistoryRange r;
  r.from = from_->dateTime().toSecsSinceEpoch();
  r.to = to_->dateTime().toSecsSinceEpoch();
  r.probe = probe_->text().trimmed().toStdString();
  return r;
}

void CHistoryDlg::SetRange(int64_t from, int64_t to) {
  setting_ = true;
  from_->setDateTime(QDateTime::fromSecsSinceEpoch(from));
  to_->setDateTime(QDateTime::fromSecsSinceEpoch(to));
  setting_ = false;
  preset_->setCurrentIndex(4);
}

void CHistoryDlg::SetSource(const std::string& clickhouse_url) {
  url_->setText(QString::fromStdString(clickhouse_url));
  store_.reset();
  source_->setCurrentIndex(clickhouse_url.empty() ? 0 : 1);
}

void CHistoryDlg::SetProbeSource(const std::string& ssh_url) {
  url_->setText(QString::fromStdString(ssh_url));
  store_.reset();
  source_->setCurrentIndex(kSourceSsh);
}

void CHistoryDlg::SetKindChosen(int kind_id, bool chosen) {
  const int i = kind_id - kKindMatrixTable;
  if (i >= 0 && i < 6) kinds_[size_t(i)]->setChecked(chosen);
}

QString CHistoryDlg::Status() const { return status_->text(); }

void CHistoryDlg::PresetChosen(int index) {
  if (index < 0 || index > 3) return;
  const history::HistoryRange r =
      history::PresetRange(static_cast<history::HistoryPreset>(index), QDateTime::currentSecsSinceEpoch());
  setting_ = true;
  from_->setDateTime(QDateTime::fromSecsSinceEpoch(r.from));
  to_->setDateTime(QDateTime::fromSecsSinceEpoch(r.to));
  setting_ = false;
  ShowTimeline();
}

bool CHistoryDlg::EnsureStore(std::string* why) {
  const int source = source_->currentIndex();
  const bool local = source == kSourceLocal;
  const std::string url = url_->text().trimmed().toStdString();
  const std::string location = local ? history::DefaultStoreLocation(app_.home())
                           : source == kSourceSsh ? url
                                                  : "clickhouse:" + url;
  // A probe's history comes over ssh a range at a time: another range is
  // another fetch.
  const history::HistoryRange r = Range();
  const std::string key =
      source == kSourceSsh ? location + " " + std::to_string(r.from) + "," + std::to_string(r.to) : location;
  if (store_ && key == store_key_) return true;
  store_.reset();
  if (!local && url.empty()) {
    *why = Str(source == kSourceSsh ? kStrSshHint : kStrUrlHint);
    return false;
  }
  std::string notice;
  store_ = source == kSourceSsh ? history::OpenHistoryRangeStore(location, app_.settings, r, &notice, why)
                                : history::OpenHistoryStore(location, app_.settings, &notice, why, history::StoreUse::kRead);
  if (!store_) return false;
  store_key_ = key;
  return true;
}

void CHistoryDlg::SayError(const std::string& why) {
  status_->setText(QString::fromStdString(Format(Str(kStrCannotRead).c_str(), why.c_str())));
}

bool CHistoryDlg::ShowTimeline() {
  const history::HistoryRange r = Range();
  std::string why;
  if (r.to <= r.from) {
    SayError("the period ends before it begins");
    return false;
  }
  const int64_t step = StepFor(r.to - r.from);
  std::vector<history::TimelinePoint> points;
  if (!EnsureStore(&why) || !store_->ReadTimeline(r, step, &points, &why)) {
    timeline_->SetData(r.from, r.to, step, {});
    SayError(why);
    return false;
  }
  std::vector<CTimelineChart::Point> bars;
  bars.reserve(points.size());
  for (const history::TimelinePoint& p : points) bars.push_back({p.start, double(p.octets)});
  timeline_->SetData(r.from, r.to, step, std::move(bars));
  timeline_->SetCaption(QString::fromStdString(Format(Str(kStrPer).c_str(), StepText(step).toStdString().c_str())));
  // Part of the period only: said before its windows are opened on it.
  QString status = points.empty() ? S(kStrNothing) : S(kStrDragHint);
  if (!points.empty()) {
    const int64_t first = points.front().start, last = points.back().start + step;
    if (first > r.from + step || last < r.to - step)
      status = QString::fromStdString(Format(
          Str(kStrPartOnly).c_str(), history::RangeTitle(std::max(first, r.from), std::min(last, r.to)).c_str()));
  }
  status_->setText(status);
  return true;
}

bool CHistoryDlg::OpenChosen() {
  const history::HistoryRange r = Range();
  std::string why;
  if (r.to <= r.from) {
    SayError("the period ends before it begins");
    return false;
  }
  if (!EnsureStore(&why)) {
    SayError(why);
    return false;
  }
  const std::string source = source_->currentIndex() == 0 ? std::string() : url_->text().trimmed().toStdString();
  auto tables = history::HistoryTables::Load(*store_, r, app_.settings, source, &why);
  if (!tables) {
    SayError(why);
    return false;
  }
  Last() = {source_->currentIndex(), url_->text(), probe_->text()};
  bool any = false;
  for (int i = 0; i < 6; ++i)
    if (kinds_[size_t(i)]->isChecked()) any = OpenHistoryWindow(app_, kKindMatrixTable + i, tables) || any;
  return any;
}

void RegisterHistoryDialog() {
  RegisterDialog(DialogId::kOpenHistory, [](QWidget* parent) {
    CNetvaneApp* app = CNetvaneApp::Get();
    if (!app) return false;
    CHistoryDlg dlg(*app, parent);
    return RunModal(dlg) == QDialog::Accepted;
  });
}

}  // namespace nv
