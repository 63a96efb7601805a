// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/prefs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/settings.h"
#include "base/clock.h"
#include "base/strings.h"
#include "flows/ipfix_exporter.h"
#include "gui/widgets/date_text.h"
#include "gui/widgets/grid_model.h"
#include "gui/widgets/message_box.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

QCheckBox* Check(CBitmapPage* page, unsigned text, int id, bool on) {
  auto* c = new QCheckBox(S(text), page);
  c->setProperty("control", id);
  c->setChecked(on);
  page->TransparentCtlColor(c);
  return c;
}

QLabel* Label(CBitmapPage* page, unsigned text, QWidget* buddy) {
  auto* l = new QLabel(S(text), page);
  l->setBuddy(buddy);
  page->TransparentCtlColor(l);
  return l;
}

QSpinBox* Spin(QWidget* parent, int id, int lo, int hi, int value) {
  auto* s = new QSpinBox(parent);
  s->setProperty("control", id);
  s->setRange(lo, hi);
  s->setValue(std::clamp(value, lo, hi));
  s->setMinimumWidth(90);
  return s;
}

int ClampedInt(uint32_t v, int hi) { return v > static_cast<uint32_t>(hi) ? hi : static_cast<int>(v); }

}  // namespace

// ---------------------------------------------------------------- General

CGeneralPage::CGeneralPage(const Settings& s, QWidget* parent) : CBitmapPage(64400, kSheetBackground, parent) {
  promiscuous_ = Check(this, 64405, 1000, s.PromiscuousMode != 0);
  dns_ = Check(this, 64406, 1018, s.DNSLookup != 0);
  password_ = Check(this, 64407, 1013, s.PasswordAlarm != 0);
  dhcp_ = Check(this, 64991, 1030, s.DhcpNames != 0);
  mdns_ = Check(this, 64992, 1031, s.MdnsNames != 0);
  llmnr_ = Check(this, 64993, 1032, s.LlmnrNames != 0);
  dns_answers_ = Check(this, 64994, 1033, s.DnsAnswerNames != 0);
  station_alarm_ = Check(this, 64990, 1034, s.StationAlarm != 0);
  applications_ = Check(this, 64977, 1060, s.Applications != 0);
  // Each kind of risk alarm is chosen on its own (none by default); they
  // come from the application table, so only with it on.
  risks_label_ = new QLabel(S(63510), this);
  TransparentCtlColor(risks_label_);
  for (int k = 0; k < kRiskKinds; ++k) {
    risks_[k] = Check(this, 63511 + k, 1061 + k, (s.RiskAlarms >> k) & 1);
    risks_[k]->setEnabled(applications_->isChecked());
    connect(applications_, &QCheckBox::toggled, risks_[k], &QWidget::setEnabled);
  }
  risks_label_->setEnabled(applications_->isChecked());
  connect(applications_, &QCheckBox::toggled, risks_label_, &QWidget::setEnabled);
  export_ = Check(this, 64970, 1035, s.ExportIpfix != 0);
  target_ = new QLineEdit(QString::fromStdString(s.ExportTarget), this);
  target_->setProperty("control", 1036);
  target_->setMaxLength(255);
  target_->setPlaceholderText(QStringLiteral("collector.example:4739"));
  target_->setEnabled(export_->isChecked());
  why_ = new QLabel(this);
  why_->setProperty("control", 1037);
  TransparentCtlColor(why_);
  connect(export_, &QCheckBox::toggled, target_, &QWidget::setEnabled);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(18, 18, 18, 18);
  l->setSpacing(12);
  l->addWidget(promiscuous_);
  l->addWidget(dns_);
  // The collectors sit together, indented under the name lookup they feed
  // (not under the password alarm, which they have nothing to do with).
  auto* names = new QVBoxLayout;
  names->setContentsMargins(18, 0, 0, 0);
  names->setSpacing(6);
  for (QCheckBox* c : {dhcp_, mdns_, llmnr_, dns_answers_}) names->addWidget(c);
  l->addLayout(names);
  l->addWidget(password_);
  l->addWidget(station_alarm_);
  l->addWidget(applications_);
  auto* risks = new QGridLayout;
  risks->setContentsMargins(18, 0, 0, 0);
  risks->setSpacing(6);
  risks->addWidget(risks_label_, 0, 0, 1, 2);
  for (int k = 0; k < kRiskKinds; ++k) risks->addWidget(risks_[k], 1 + k / 2, k % 2);
  l->addLayout(risks);
  auto* exporter = new QHBoxLayout;
  exporter->addWidget(export_);
  exporter->addWidget(target_, 1);
  l->addLayout(exporter);
  l->addWidget(why_);
  l->addStretch(1);
}

bool CGeneralPage::Guard() {
  std::string why;
  if (export_->isChecked() && !flows::ParseExportTarget(target_->text().trimmed().toStdString(), nullptr, nullptr, &why)) {
    why_->setText(S(64971) + QStringLiteral(" (") + QString::fromStdString(why) + QStringLiteral(")"));
    target_->setFocus();
    return false;
  }
  why_->clear();
  return true;
}

void CGeneralPage::Apply(Settings& s, const PrefsEnvironment& env) const {
  const bool alarm_was_on = s.PasswordAlarm != 0;
  s.PromiscuousMode = promiscuous_->isChecked() ? 1 : 0;
  s.DNSLookup = dns_->isChecked() ? 1 : 0;
  s.PasswordAlarm = password_->isChecked() ? 1 : 0;
  s.DhcpNames = dhcp_->isChecked() ? 1 : 0;
  s.MdnsNames = mdns_->isChecked() ? 1 : 0;
  s.LlmnrNames = llmnr_->isChecked() ? 1 : 0;
  s.DnsAnswerNames = dns_answers_->isChecked() ? 1 : 0;
  s.StationAlarm = station_alarm_->isChecked() ? 1 : 0;
  s.Applications = applications_->isChecked() ? 1 : 0;
  s.RiskAlarms = 0;
  for (int k = 0; k < kRiskKinds; ++k) s.RiskAlarms |= risks_[k]->isChecked() ? 1u << k : 0;
  s.ExportIpfix = export_->isChecked() ? 1 : 0;
  s.ExportTarget = target_->text().trimmed().toStdString();
  if (!alarm_was_on && s.PasswordAlarm && env.start_alarm) env.start_alarm();
}

// ---------------------------------------------------------------- Memory

CMemoryPage::CMemoryPage(const Settings& s, QWidget* parent) : CBitmapPage(64401, kSheetBackground, parent) {
  traffic_ = Spin(this, 1014, kMinLookup, kMaxLookup, ClampedInt(s.MaxLogLookup, kMaxLookup));
  shown_ = traffic_->value();
  // Both sizes are what the lookups always hold; they grow beyond them
  // within the budget.
  constexpr int kMaxService = static_cast<int>(kMaxServiceLookup);
  service_ = Spin(this, 1015, static_cast<int>(kMinServiceLookup), kMaxService,
                  ClampedInt(s.MaxServiceLookup, kMaxService));
  constexpr int kMaxBudget = static_cast<int>(kMaxLookupBudget);
  budget_ = Spin(this, 1019, static_cast<int>(kMinLookupBudget), kMaxBudget, ClampedInt(s.LookupBudget, kMaxBudget));
  auto* form = new QFormLayout;
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(12);
  form->addRow(Label(this, 64408, traffic_), traffic_);
  service_label_ = Label(this, 64409, service_);
  form->addRow(service_label_, service_);
  form->addRow(Label(this, 64940, budget_), budget_);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(18, 18, 18, 18);
  l->addLayout(form);
  l->addStretch(1);
}

bool CMemoryPage::Guard(const PrefsEnvironment& env) {
  if (!TrafficChanged() || !env.traffic_windows_open || !env.traffic_windows_open()) return true;
  ShowMessageId(this, 64136, MsgIcon::kExclamation);
  traffic_->setValue(shown_);
  return false;
}

void CMemoryPage::Apply(Settings& s, const PrefsEnvironment& env) const {
  const uint32_t service = static_cast<uint32_t>(service_->value());
  if (service != s.MaxServiceLookup) {
    s.MaxServiceLookup = service;
    if (env.set_max_service_lookup) env.set_max_service_lookup(service);
  }
  const uint32_t budget = static_cast<uint32_t>(budget_->value());
  if (budget != s.LookupBudget) {
    s.LookupBudget = budget;
    if (env.set_lookup_budget) env.set_lookup_budget(budget);
  }
  if (!TrafficChanged()) return;
  const uint32_t entries = static_cast<uint32_t>(traffic_->value());
  if (env.resize_traffic_lookup && !env.resize_traffic_lookup(entries)) {
    // The lookup stayed as it was, and so does the setting.
    ShowMessageId(const_cast<CMemoryPage*>(this), 64125, MsgIcon::kStop);
    return;
  }
  s.MaxLogLookup = entries;
}

// ---------------------------------------------------------------- Polling

void PollGrid::CommitOpenEditor() {
  if (state() != EditingState) return;
  for (QWidget* w : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isVisible() && (w->hasFocus() || w->isAncestorOf(QApplication::focusWidget()))) {
      commitData(w);
      closeEditor(w, QAbstractItemDelegate::NoHint);
      return;
    }
  }
}

CPollPage::CPollPage(const Settings& s, QWidget* parent) : CBitmapPage(64402, kSheetBackground, parent) {
  grid_ = new PollGrid(this);
  grid_->setProperty("control", 1009);
  GridModel* m = grid_->gridModel();
  m->setHeaders({S(64069)});
  // The Service table's interval too: its refresh pane opens this page.
  m->setRowCount(4);
  m->setRowHeader(0, S(62880));
  m->setRowHeader(1, S(62881));
  m->setRowHeader(2, S(62882));
  m->setRowHeader(3, S(65111));
  GridCellStyle spin;
  spin.control = QStringLiteral("spin");
  spin.spinMin = 0;
  spin.spinMax = kMaxPoll;
  spin.hAlign = Qt::AlignRight;
  m->setColumnStyle(0, spin);
  m->setCell(0, 0, qint64(ClampedInt(s.StatPoll, kMaxPoll)));
  m->setCell(1, 0, qint64(ClampedInt(s.MatrixPoll, kMaxPoll)));
  m->setCell(2, 0, qint64(ClampedInt(s.LogPoll, kMaxPoll)));
  m->setCell(3, 0, qint64(ClampedInt(s.ServicePoll, kMaxPoll)));
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->setMinimumWidth(330);
  FitGrid();
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(18, 18, 18, 18);
  l->addWidget(grid_);
  l->addStretch(1);
}

void CPollPage::FitGrid() {
  // The rows and the header, without scrolling.
  int h = 2 * grid_->frameWidth() + grid_->horizontalHeader()->sizeHint().height();
  for (int r = 0; r < grid_->gridModel()->rowCount(); ++r) h += grid_->rowHeight(r);
  grid_->setFixedHeight(h);
}

void CPollPage::showEvent(QShowEvent* e) {
  visited_ = true;
  FitGrid();
  CBitmapPage::showEvent(e);
}

void CPollPage::Apply(Settings& s) {
  grid_->CommitOpenEditor();
  GridModel* m = grid_->gridModel();
  auto value = [m](int row) {
    const qint64 v = m->cellValue(row, 0).toLongLong();
    // The console's shortest interval is ten seconds; a table's one second.
    return static_cast<uint32_t>(std::clamp<qint64>(v, row == 0 ? kMinPoll : kMinTablePoll, kMaxPoll));
  };
  s.StatPoll = value(0);
  s.MatrixPoll = value(1);
  s.LogPoll = value(2);
  s.ServicePoll = value(3);
}

// ---------------------------------------------------------------- View

CViewPage::CViewPage(const Settings& s, QWidget* parent) : CBitmapPage(64403, kSheetBackground, parent) {
  chart_bar_ = Check(this, 64410, 1002, s.ChartBar != 0);
  save_ = Check(this, 64411, 1003, s.SaveSettings != 0);
  fit_ = Check(this, 64412, 1004, s.FitSize != 0);
  wrap_ = Check(this, 64413, 1005, s.WrapText != 0);
  alarm_ = Check(this, 64414, 1011, s.AutoAlarm != 0);
  focus_ = Check(this, 65110, 1019, s.AlarmFocus != 0);
  mac_ = Check(this, 65504, 1020, s.MacColons != 0);
  dates_ = new QComboBox(this);
  dates_->setProperty("control", 1022);
  dates_->addItem(QString::fromStdString(
      Format(Str(63631).c_str(), LocaleStamp(StampNow(), StampKind::kDateTimeSeconds, QLocale::system()).toUtf8().constData())));
  dates_->addItem(S(63632));
  dates_->setCurrentIndex(s.DateForm != 0 ? 1 : 0);
  notify_ = new QComboBox(this);
  notify_->setProperty("control", 1021);
  notify_->addItem(S(63611));
  for (int level = 1; level <= 4; ++level) notify_->addItem(QString::fromStdString(Format(Str(63612).c_str(), level)));
  notify_->addItem(S(63613));
  notify_->setCurrentIndex(static_cast<int>(std::min<uint32_t>(s.NotifySeverity, 5)));
  focus_->setEnabled(alarm_->isChecked());
  connect(alarm_, &QCheckBox::toggled, focus_, &QWidget::setEnabled);
  // Cells fitted to their text have nothing to wrap.
  wrap_->setEnabled(!fit_->isChecked());
  connect(fit_, &QCheckBox::toggled, wrap_, [this](bool on) { wrap_->setEnabled(!on); });
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(18, 18, 18, 18);
  l->setSpacing(12);
  for (QCheckBox* c : {chart_bar_, save_, fit_, wrap_, alarm_, focus_, mac_}) l->addWidget(c);
  auto* dates_row = new QHBoxLayout;
  dates_row->addWidget(new QLabel(S(63630), this));
  dates_row->addWidget(dates_, 1);
  l->addLayout(dates_row);
  auto* notify_row = new QHBoxLayout;
  notify_row->addWidget(new QLabel(S(63610), this));
  notify_row->addWidget(notify_, 1);
  l->addLayout(notify_row);
  l->addStretch(1);
}

void CViewPage::Apply(Settings& s) const {
  s.ChartBar = chart_bar_->isChecked() ? 1 : 0;
  s.SaveSettings = save_->isChecked() ? 1 : 0;
  s.FitSize = fit_->isChecked() ? 1 : 0;
  s.WrapText = wrap_->isChecked() ? 1 : 0;
  s.AutoAlarm = alarm_->isChecked() ? 1 : 0;
  s.AlarmFocus = focus_->isChecked() ? 1 : 0;
  s.MacColons = mac_->isChecked() ? 1 : 0;
  s.NotifySeverity = static_cast<uint32_t>(std::max(0, notify_->currentIndex()));
  s.DateForm = dates_->currentIndex() == 1 ? 1 : 0;
}

// ---------------------------------------------------------------- History

CHistoryPage::CHistoryPage(const Settings& s, QWidget* parent) : CBitmapPage(64404, kSheetBackground, parent) {
  constexpr int kMaxPeriod = static_cast<int>(kMaxHistoryPeriod);
  period_ = Spin(this, 1006, static_cast<int>(kMinHistoryPeriod), kMaxPeriod, ClampedInt(s.HistoryPeriod, kMaxPeriod));
  unit_ = new QComboBox(this);
  unit_->setProperty("control", 1007);
  for (unsigned id = 64000; id <= 64003; ++id) unit_->addItem(S(id));
  unit_->setCurrentIndex(s.HistoryPeriodUnit < kHistoryUnits ? s.HistoryPeriodUnit : -1);
  sound_ = new QComboBox(this);
  sound_->setProperty("control", 1008);
  for (unsigned id = 64004; id <= 64006; ++id) sound_->addItem(S(id));
  sound_->setCurrentIndex(s.HistorySound < kHistorySounds ? s.HistorySound : -1);

  auto* group = new QGroupBox(S(64419), this);
  group->setProperty("control", 65534);
  scroll_ = new QRadioButton(S(64417), group);
  scroll_->setProperty("control", 1009);
  stop_ = new QRadioButton(S(64418), group);
  stop_->setProperty("control", 1010);
  TransparentCtlColor(scroll_);
  TransparentCtlColor(stop_);
  action_ = new QButtonGroup(this);
  action_->addButton(scroll_, 1);
  action_->addButton(stop_, 0);
  if (s.HistoryScroll == 1) scroll_->setChecked(true);
  if (s.HistoryScroll == 0) stop_->setChecked(true);
  auto* gl = new QHBoxLayout(group);
  gl->addWidget(scroll_);
  gl->addWidget(stop_);
  gl->addStretch(1);

  auto* period_row = new QHBoxLayout;
  period_row->addWidget(period_);
  period_row->addWidget(unit_);
  period_row->addStretch(1);
  auto* form = new QFormLayout;
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(12);
  form->addRow(Label(this, 64415, period_), period_row);
  auto* sound_row = new QHBoxLayout;
  sound_row->addWidget(sound_);
  sound_row->addStretch(1);
  form->addRow(Label(this, 64416, sound_), sound_row);
  // Traffic records: the tables of every period kept in history.db.
  auto* records = new QGroupBox(S(63402), this);
  records->setProperty("control", 65533);
  records_ = new QCheckBox(S(63403), records);
  records_->setProperty("control", 1300);
  records_->setChecked(s.RecordsEnabled != 0);
  TransparentCtlColor(records_);
  record_period_ = new QComboBox(records);
  record_period_->setProperty("control", 1301);
  // Periods that divide an hour, so each lies in one hour of the roll-ups.
  for (int sec : {10, 15, 20, 30, 60, 120, 300, 600}) {
    record_period_->addItem(sec < 60 ? QString::fromStdString(Format(Str(63404).c_str(), sec))
                                     : QString::fromStdString(Format(Str(63405).c_str(), sec / 60)),
                            sec);
    if (static_cast<uint32_t>(sec) == s.RecordPeriod) record_period_->setCurrentIndex(record_period_->count() - 1);
  }
  keep_periods_ = Spin(records, 1302, 1, 24 * 366, ClampedInt(s.RecordKeepPeriodHours, 24 * 366));
  keep_hours_ = Spin(records, 1303, 1, 3660, ClampedInt(s.RecordKeepHourDays, 3660));
  keep_days_ = Spin(records, 1304, 1, 100, ClampedInt(s.RecordKeepDayYears, 100));
  max_size_ = Spin(records, 1305, 0, 1 << 20, ClampedInt(s.RecordMaxSizeMiB, 1 << 20));
  auto* rf = new QFormLayout(records);
  rf->addRow(records_);
  rf->addRow(Label(this, 63406, record_period_), record_period_);
  rf->addRow(Label(this, 63407, keep_periods_), keep_periods_);
  rf->addRow(Label(this, 63408, keep_hours_), keep_hours_);
  rf->addRow(Label(this, 63409, keep_days_), keep_days_);
  rf->addRow(Label(this, 63410, max_size_), max_size_);

  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(18, 18, 18, 18);
  l->setSpacing(14);
  l->addLayout(form);
  l->addWidget(group);
  l->addWidget(records);
  l->addStretch(1);
}

void CHistoryPage::Apply(Settings& s) const {
  s.RecordsEnabled = records_->isChecked() ? 1 : 0;
  if (record_period_->currentIndex() >= 0) s.RecordPeriod = static_cast<uint32_t>(record_period_->currentData().toInt());
  s.RecordKeepPeriodHours = static_cast<uint32_t>(keep_periods_->value());
  s.RecordKeepHourDays = static_cast<uint32_t>(keep_hours_->value());
  s.RecordKeepDayYears = static_cast<uint32_t>(keep_days_->value());
  s.RecordMaxSizeMiB = static_cast<uint32_t>(max_size_->value());
  s.HistoryPeriod = static_cast<uint32_t>(period_->value());
  // A list without a choice leaves its setting alone.
  if (unit_->currentIndex() >= 0) s.HistoryPeriodUnit = static_cast<uint8_t>(unit_->currentIndex());
  if (sound_->currentIndex() >= 0) s.HistorySound = static_cast<uint8_t>(sound_->currentIndex());
  if (action_->checkedId() >= 0) s.HistoryScroll = static_cast<uint32_t>(action_->checkedId());
}

// ---------------------------------------------------------------- sheet

CPrefSheet::CPrefSheet(Settings& settings, PrefsEnvironment env, QWidget* parent, int first_page)
    : CBitmapSheet(62682, parent, first_page, kSheetBackground), settings_(settings), env_(std::move(env)) {
  general_ = new CGeneralPage(settings_);
  memory_ = new CMemoryPage(settings_);
  polling_ = new CPollPage(settings_);
  view_ = new CViewPage(settings_);
  history_ = new CHistoryPage(settings_);
  AddPage(general_);
  AddPage(memory_);
  AddPage(polling_);
  AddPage(view_);
  AddPage(history_);
  SetActivePage(first_page);
  current_ = ActiveIndex();
  connect(Tabs(), &QTabWidget::currentChanged, this, &CPrefSheet::OnPageChanged);
  resize(520, 360);
}

void CPrefSheet::OnPageChanged(int index) {
  if (switching_back_) return;
  if (current_ == kPrefMemory && index != kPrefMemory && !memory_->Guard(env_)) {
    // The page stays.
    switching_back_ = true;
    SetActivePage(kPrefMemory);
    switching_back_ = false;
    return;
  }
  current_ = index;
}

void CPrefSheet::accept() {
  if (!general_->Guard()) {
    switching_back_ = true;
    SetActivePage(kPrefGeneral);
    switching_back_ = false;
    current_ = kPrefGeneral;
    return;
  }
  if (!memory_->Guard(env_)) {
    switching_back_ = true;
    SetActivePage(kPrefMemory);
    switching_back_ = false;
    current_ = kPrefMemory;
    return;
  }
  general_->Apply(settings_, env_);
  memory_->Apply(settings_, env_);
  // A page that was never shown has nothing to store.
  if (polling_->Visited()) {
    polling_->Apply(settings_);
    poll_changed_ = true;
  }
  view_->Apply(settings_);
  history_->Apply(settings_);
  CBitmapSheet::accept();
}

}  // namespace nv
