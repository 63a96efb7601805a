// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/main_frame.h"

#include "gui/widgets/date_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QToolBar>
#include <optional>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "history/history_recorder.h"
#include "accounting/rdm_name_source.h"
#include "accounting/refresh_worker.h"
#include "alarms/alarm_sources.h"
#include "base/clock.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "base/strings.h"
#include "applications/app_flows.h"
#include "capture/capture_driver.h"
#include "capture/neighbor_sink.h"
#include "gui/app/app_extensions.h"
#include "gui/app/capture_ticks.h"
#include "gui/app/child_frame.h"
#include "gui/app/out_bar.h"
#include "gui/app/registered_messages.h"
#include "gui/app/task_panel.h"
#include "gui/app/window_kinds.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "base/grid_text.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/modal_run.h"
#include "gui/widgets/pane_bar.h"
#include "names/dns_sweep.h"
#include "names/lookup_queue.h"
#include "alarms/alarm_polling.h"
#include "names/netbios_lookup.h"
#include "names/peerlist_name_book.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "refdb/rdm_mutexes.h"
#include "statistics/console_model.h"


namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

// The section of settings.ini that keeps the bar layout: the application
// title followed by "BarState".
QString BarStateSection() { return S(57344) + QStringLiteral("BarState"); }

// A duplicate-address report from a refresh thread, carried to the
// user-interface thread.
class DuplicateEvent : public QEvent {
 public:
  static QEvent::Type Type() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  DuplicateEvent(const uint8_t m[6], uint32_t a, std::string n, const Host& h, int32_t s)
      : QEvent(Type()), ip(a), name(std::move(n)), holder(h), seen(s) {
    std::memcpy(mac, m, 6);
  }
  uint8_t mac[6];
  uint32_t ip;
  std::string name;
  Host holder;
  int32_t seen;  // the frames' time stamp; 0: not known
};

}  // namespace

void CMainFrame::PostAddrBookChange(const CNetvaneApp& app) {
  for (int id = kKindMatrixTable; id <= kKindBlockLog; ++id) {
    const WindowKind* kind = app.Kind(id);
    if (!kind) continue;
    for (const CWindowDoc* doc : kind->Documents())
      for (CWindowView* v : doc->Views()) PostMsg(v->widget(), Msg::AddrBookChange);
  }
}

CMainFrame::CMainFrame(CNetvaneApp& app) : app_(app) {
  setObjectName(QStringLiteral("MainFrame"));
  // The plain application title, no document name in the caption.
  setWindowTitle(S(57344));
  setWindowIcon(QIcon(QStringLiteral(":/res/icon")));
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName(QStringLiteral("Workspace"));
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setTabsClosable(true);
  mdi_->setTabsMovable(true);
  setCentralWidget(mdi_);
  setAcceptDrops(true);
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { UpdateActions(); });
}

CMainFrame::~CMainFrame() {
  SetCaptureTicksActive(false);
  // QWidget's destructor hides the bars and the work area once this part of
  // the object is gone; their signals must no longer reach it.
  if (task_panel_) disconnect(task_panel_, nullptr, this, nullptr);
  if (console_bar_) disconnect(console_bar_, nullptr, this, nullptr);
  if (mdi_) disconnect(mdi_, nullptr, this, nullptr);
  // Frame destruction, after the framework's own.
  KillTimer(2);
  KillTimer(3);
  app_.Driver().SetLogWake({});  // nothing may be posted to a frame going away
  StopPairWatch();
  // Detached without taking names: nothing may be posted to a frame going away.
  if (app_.applications_) {
    if (DriverHandle* h = app_.Driver().Handle()) StopConsumer(*h);
    app_.applications_.reset();
  }
  if (netbios_) netbios_->Stop(false);
  netbios_.reset();
  dns_.reset();
  for (auto& [fd, pair] : dns_notifiers_) {
    delete pair.first;
    delete pair.second;
  }
  dns_notifiers_.clear();
  // The windows go before the lookups they release.
  for (QMdiSubWindow* sub : mdi_->subWindowList()) delete sub;
  CloseReferenceDatabases();
  if (app_.Traffic()) app_.traffic_.reset();
  alarm_buffer_.reset();
  block_buffer_.reset();
  for (auto& [id, t] : timers_) delete t;
  timers_.clear();
  if (inhibit_fd_ >= 0) ::close(inhibit_fd_);
  RunHooks(HookId::kMainFrameDestroyed, app_);
}

// ---------------------------------------------------------------- creation

bool CMainFrame::Create() {
  Settings& s = app_.settings;

  // 1. Status bar: message, date and time panes. Docking on all sides.
  pane_bar_ = new CPaneBar(this);
  pane_bar_->setObjectName(QStringLiteral("StatusBar"));
  pane_bar_->SetIndicators({0, kPaneDate, kPaneTime});
  pane_bar_->SetTextColor(QColor(0, 0, 64));
  // Wide enough for the form shown (the locale's may be wider than the original's).
  const int32_t late = 1798761599;  // 12/31, a two-digit hour
  pane_bar_->SetPaneWidth(1, std::max(pane_bar_->TextWidth(QStringLiteral(" 00/00/00 ")),
                                      pane_bar_->TextWidth(' ' + DisplayStamp(late, StampKind::kDate) + ' ')) + 8);
  pane_bar_->SetPaneWidth(2, std::max(pane_bar_->TextWidth(QStringLiteral(" 00:00 PM ")),
                                      pane_bar_->TextWidth(' ' + DisplayStamp(late, StampKind::kTime) + ' ')) + 8);
  replay_label_ = new QLabel(pane_bar_);
  replay_label_->setObjectName(QStringLiteral("ReplayStatus"));
  replay_bar_ = new QProgressBar(pane_bar_);
  replay_bar_->setObjectName(QStringLiteral("ReplayProgress"));
  replay_bar_->setRange(0, 100);
  replay_bar_->setMaximumWidth(140);
  replay_bar_->setMaximumHeight(pane_bar_->fontMetrics().height() + 4);
  replay_cancel_ = new QToolButton(pane_bar_);
  replay_cancel_->setObjectName(QStringLiteral("ReplayCancel"));
  replay_cancel_->setText(S(63621));
  replay_cancel_->setToolTip(S(63622));
  replay_cancel_->setAutoRaise(true);
  connect(replay_cancel_, &QToolButton::clicked, this, &CMainFrame::CancelReading);
  pane_bar_->insertWidget(1, replay_label_);
  pane_bar_->insertWidget(2, replay_bar_);
  pane_bar_->insertWidget(3, replay_cancel_);
  replay_label_->hide();
  replay_bar_->hide();
  replay_cancel_->hide();
  CreateLookupStatus();
  setStatusBar(pane_bar_);
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
  RefreshIdlePrompt();
  RefreshClock();

  // 2. Bars and panels.
  CreateActions();
  CreateBars();
  ApplyWorkBook(s.WorkBook != 0);

  // 3. The log buffer and the traffic lookup.
  try {
    app_.traffic_ = std::make_unique<TrafficState>(s.MaxLogLookup, s.MaxServiceLookup, LookupBudgetBytes(s.LookupBudget));
  } catch (const std::bad_alloc&) {
    app_.traffic_.reset();
  }
  if (!app_.traffic_ || !app_.traffic_->ok()) {
    app_.traffic_.reset();
    return false;
  }
  app_.traffic_->SetMedium(app_.medium);
  app_.traffic_->SetLogStarter([this] { StartTrafficLog(); });

  // 4. The reference databases, in this order.
  bool ok = false;
  OpenReferenceDatabases(&ok);
  if (!ok) {
    CloseReferenceDatabases();
    app_.traffic_.reset();
    return false;
  }

  // 5. The monitoring station itself into the address book (not for a
  // capture file, whose frames come from another network).
  if (!app_.Driver().BoundToFile()) {
    const AdapterRecord& a = app_.BoundAdapter();
    std::lock_guard lock(AddrBookMutex);
    peerlist_->AddHost(a.mac, a.ip, a.computer_name, nullptr);
  }

  // A bound capture file is counted from its first frame.
  app_.UpdateBindingHold();
  // The charts sample a file on its own clock, from its first frame.
  SetCaptureTicksActive(app_.Driver().StartStatisticsTicks() != 0 && app_.Driver().BoundToFile());

  // 6. Menu (tool tips are Qt's own).
  CreateMenus();

  // 7. Timers 2 and 4.
  SetTimer(2, 2000);
  SetTimer(4, NetBiosLookup::kPollSeconds * 1000);

  // 8. A NetBIOS lookup.
  SetUpNames();
  netbios_->Start();

  // 9. Password alarms.
  if (s.PasswordAlarm) StartAlarmPolling();
  // The application table, attached before a replayed file flows.
  StartApplications();

  // 10. The bar layout of the last run.
  RestoreBarState();

  // 11. Traffic records, when the Preferences keep them.
  ApplyRecords();

  // 11. Timer 5: the windows of the last run, two seconds from now.
  SetTimer(5, 2000);

  // The date and time panes follow the clock; commands follow the windows.
  clock_timer_ = new QTimer(this);
  connect(clock_timer_, &QTimer::timeout, this, &CMainFrame::RefreshClock);
  connect(clock_timer_, &QTimer::timeout, this, &CMainFrame::RefreshReplayStatus);
  connect(clock_timer_, &QTimer::timeout, this, &CMainFrame::RefreshLookupStatus);
  connect(clock_timer_, &QTimer::timeout, this, &CMainFrame::WatchNewPairs);
  RefreshReplayStatus();
  clock_timer_->start(1000);
  ui_timer_ = new QTimer(this);
  connect(ui_timer_, &QTimer::timeout, this, &CMainFrame::UpdateActions);
  ui_timer_->start(500);

  // Suspend is refused while the monitor runs.
  StartInhibitor();

  created_ = true;
  RunHooks(HookId::kMainFrameCreated, app_);
  UpdateActions();
  return true;
}

void CMainFrame::OpenReferenceDatabases(bool* ok) {
  *ok = false;
  try {
    nicvend_ = std::make_unique<CNicvend>();
    if (!nicvend_->Open(nullptr, 0)) return;
    peerlist_ = std::make_unique<CPeerlist>(app_.home());
    if (!peerlist_->Open(nullptr, 0)) return;
    peerlist_->SetStationWatch(app_.settings.StationAlarm != 0);
    portbook_ = std::make_unique<CPortbook>(app_.home());
    if (!portbook_->Open(nullptr, 0)) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  // A damaged file was moved aside: say so, the monitor goes on with a new one.
  std::vector<std::string> notes = peerlist_->Messages();
  for (const std::string& m : portbook_->Messages()) notes.push_back(m);
  for (const std::string& m : notes) ShowMessage(this, QString::fromStdString(m), MsgIcon::kExclamation);

  // Display names over the three databases; a duplicate address found on a
  // refresh thread is handed to this window, which raises the alarm.
  app_.name_source_ = std::make_unique<RdmNameSource>(nicvend_.get(), peerlist_.get(), portbook_.get());
  app_.names_ = std::make_unique<DisplayNames>(app_.name_source_.get(), app_.lookup_queue_.get());
  app_.names_->SetMedium(app_.medium);
  app_.names_->SetDuplicateReport([this](const DuplicateAddressReport& r) {
    PostDuplicateAddress(r.mac, r.ip, r.name, r.existing, r.seen);
  });
  *ok = true;
}

void CMainFrame::CloseReferenceDatabases() {
  // What names through the databases goes first.
  StopPairWatch();
  app_.names_.reset();
  app_.name_source_.reset();
  // Each in turn: closed, deleted, pointer cleared.
  if (nicvend_) {
    nicvend_->Close();
    nicvend_.reset();
  }
  if (peerlist_) {
    name_book_.reset();
    peerlist_->Close();
    peerlist_.reset();
  }
  if (portbook_) {
    portbook_->Close();
    portbook_.reset();
  }
}

void CMainFrame::SetUpNames() {
  name_book_ = std::make_unique<PeerlistNameBook>(*peerlist_);
  DriverPort& drv = app_.Driver();
  NetBiosLookup::Callbacks nb;
  nb.start_driver = [&drv] { return drv.StartBiosName() != 0; };
  nb.poll_driver = [&drv](uint8_t* buf, uint32_t size) { return drv.PollBiosName(buf, size) != 0; };
  nb.stop_driver = [&drv] { drv.StopBiosName(); };
  // The preferences of the moment the lookup starts choose its collectors.
  nb.start_names = [this, &drv] {
    uint32_t mask = NameCollectorMask(app_.settings);
    return mask != 0 && drv.StartHostName(mask) != 0;
  };
  nb.poll_names = [&drv](uint8_t* buf, uint32_t size) { return drv.PollHostName(buf, size) != 0; };
  nb.stop_names = [&drv] { drv.StopHostName(); };
  nb.address_book_changed = [this] { PostAddrBookChange(app_); };
  nb.duplicate_ip = [this](const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& other) {
    if (const DuplicateAddressFn& sink = DuplicateAddressSink()) sink(app_, mac, ip, name, other);
  };
  nb.start_dns_sweep = [this] {
    if (dns_) dns_->StartFromAddressBook();
    ArmDnsTimeout();  // c-ares's timeout of the first request
  };
  netbios_ = std::make_unique<NetBiosLookup>(*name_book_, std::move(nb));
  netbios_->SetComputerName(app_.BoundAdapter().computer_name);
  netbios_->SetSyncStation(!app_.Driver().BoundToFile());
  netbios_->SetDnsEnabled(app_.dns_enabled);

  DnsSweep::Callbacks dc;
  dc.post_answer = [this] { PostMsg(this, Msg::AsyncGetHost); };
  dc.address_book_changed = [this] { PostAddrBookChange(app_); };
  dc.socket_state = [this](int fd, bool read, bool write) { WatchDnsSocket(fd, read, write); };
  // The system's resolver unless the run names its own servers.
  DnsSweepOptions dopt;
  dopt.servers = app_.options().dns_servers;
  dns_ = std::make_unique<DnsSweep>(*name_book_, std::move(dc), dopt);
  dns_->SetDomain(app_.domain);
  dns_timeout_ = new QTimer(this);
  dns_timeout_->setSingleShot(true);
  connect(dns_timeout_, &QTimer::timeout, this, [this] {
    if (dns_) dns_->ProcessTimeouts();
    ArmDnsTimeout();
  });
}

void CMainFrame::StartQueuedNameLookups() {
  if (!dns_) return;
  dns_->OnThreadUpdate(app_.dns_enabled, app_.Queue());
  ArmDnsTimeout();
}

void CMainFrame::WatchDnsSocket(int fd, bool read, bool write) {
  auto& pair = dns_notifiers_[fd];
  delete pair.first;
  delete pair.second;
  pair = {nullptr, nullptr};
  if (!read && !write) {
    dns_notifiers_.erase(fd);
    return;
  }
  if (read) {
    pair.first = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(pair.first, &QSocketNotifier::activated, this, [this, fd] {
      if (dns_) dns_->ProcessFd(fd, true, false);
      ArmDnsTimeout();
    });
  }
  if (write) {
    pair.second = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(pair.second, &QSocketNotifier::activated, this, [this, fd] {
      if (dns_) dns_->ProcessFd(fd, false, true);
      ArmDnsTimeout();
    });
  }
  ArmDnsTimeout();
}

void CMainFrame::ArmDnsTimeout() {
  if (!dns_ || !dns_timeout_) return;
  int ms = dns_->TimeoutMs();
  if (ms < 0)
    dns_timeout_->stop();
  else
    dns_timeout_->start(ms);
}

void CMainFrame::StartInhibitor() {
  // systemd-logind: a "block" sleep inhibitor held as long as its file
  // descriptor is open. Without logind (or a system bus) there is nothing
  // to refuse suspend with, and nothing is done.
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                  QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("Inhibit"));
  m << QStringLiteral("sleep") << S(57344) << QStringLiteral("Monitoring the network") << QStringLiteral("block");
  auto* watch = new QDBusPendingCallWatcher(bus.asyncCall(m), this);
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isValid() && reply.value().isValid()) inhibit_fd_ = ::dup(reply.value().fileDescriptor());
    w->deleteLater();
  });
}

// ---------------------------------------------------------------- messages

bool CMainFrame::event(QEvent* e) {
  if (AsMsg(e, Msg::AdapterChange)) {
    OnAdapterChange();
    return true;
  }
  if (auto* m = AsMsg(e, Msg::TimerChange)) {
    ForwardTimerChange(m->wParam(), m->lParam());
    return true;
  }
  if (AsMsg(e, Msg::StartAlarm)) {
    StartAlarmPolling();
    return true;
  }
  if (AsMsg(e, Msg::AsyncGetHost)) {
    if (dns_) dns_->OnAsyncGetHost();
    ArmDnsTimeout();
    return true;
  }
  if (e->type() == DuplicateEvent::Type()) {
    auto* d = static_cast<DuplicateEvent*>(e);
    // The alarm carries the time of the frames that showed the claim.
    std::optional<FrameTimeScope> seen;
    if (d->seen != 0) seen.emplace(d->seen);
    if (const DuplicateAddressFn& sink = DuplicateAddressSink()) sink(app_, d->mac, d->ip, d->name, d->holder);
    return true;
  }
  if (auto* c = AsCommand(e)) {
    if (OnFrameCommand(c->id())) c->accept();
    return true;
  }
  if (auto* u = AsCommandUi(e)) {
    OnFrameCommandUi(*u);
    return true;
  }
  return QMainWindow::event(e);
}

void CMainFrame::OnAdapterChange() {
  SetCaptureTicksActive(app_.Driver().StartStatisticsTicks() != 0 && app_.Driver().BoundToFile());
  if (records_) records_->UseStatisticsTicks(CaptureTicksActive() && app_.Driver().BoundToFile());
  file_start_refreshed_ = file_end_refreshed_ = false;
  // A new binding's applications from its first frame (a file is held until
  // this returns).
  StopApplications();
  StartApplications();
  if (app_.status_flag) RefreshIdlePrompt();
  if (netbios_) netbios_->SetSyncStation(!app_.Driver().BoundToFile());
  TrafficState* t = app_.Traffic();
  RefreshReplayStatus();
  if (!t || !t->LogNeeded()) return;
  if (!app_.TakeFileLogReady()) app_.Driver().StartLog();
  t->SetMedium(app_.medium);
  t->ResetLookups();
  pairs_synced_ = 0;
  ++pairs_gen_;
  for (int slot = 0; slot < 6; ++slot) {
    auto* f = qobject_cast<CChildFrame*>(app_.TaskWindowSlot[slot].data());
    if (f && f->GetDocument()) f->GetDocument()->SetTitle(app_.TaskTitle(slot));
  }
}

void CMainFrame::ForwardTimerChange(uintptr_t w, intptr_t l) {
  if (console_bar_) SendNotifyMsg(console_bar_->OutFrame(), Msg::TimerChange, w, l);
  for (int slot = 0; slot < 6; ++slot) SendNotifyMsg(app_.TaskWindowSlot[slot].data(), Msg::TimerChange, w, l);
}

// ------------------------------------------------------------- status bar

void CMainFrame::ShowReplayWarning() {
  std::string w = app_.Driver().TakeReplayWarning();
  // Blocking that could not reset says so the same way.
  if (w.empty()) w = app_.Driver().TakeBlockNotice();
  if (w.empty()) return;
  qWarning("%s", w.c_str());
  app_.status_flag = true;
  app_.status_text = QString::fromStdString(w);
  RefreshIdlePrompt();
}

void CMainFrame::RefreshIdlePrompt() {
  if (!pane_bar_) return;
  if (!adapter_lost_.isEmpty()) {
    pane_bar_->SetPaneText(0, adapter_lost_);
    return;
  }
  pane_bar_->SetPaneText(0, app_.status_flag ? app_.status_text : S(57345));
}

void CMainFrame::CheckAdapterLost() {
  std::string why;
  QString text;
  if (app_.Driver().AdapterLost(&why)) {
    const std::string& name = app_.BoundAdapter().name;
    // A probe's link is cut and taken up again, not an adapter that is gone.
    const unsigned id = app_.Driver().ProbeStatus().bound ? 63203 : 64200;
    text = QString::fromStdString(Format(Str(id).c_str(), name.c_str(), why.c_str()));
  }
  if (text == adapter_lost_) return;
  adapter_lost_ = text;
  RefreshIdlePrompt();
}

void CMainFrame::RefreshClock() {
  if (!pane_bar_) return;
  int64_t now = StampNow();
  pane_bar_->SetPaneText(1, DisplayStamp(now, StampKind::kDate));
  pane_bar_->SetPaneText(2, DisplayStamp(now, StampKind::kTime));
}

// ---------------------------------------------------------------- closing

void CMainFrame::SaveBarState() {
  IniFile ini(app_.home() + "/settings.ini");
  ini.Load();
  const std::string section = BarStateSection().toStdString();
  ini.Set(section, "State", saveState().toBase64().toStdString());
  ini.Set(section, "Geometry", saveGeometry().toBase64().toStdString());
  ini.Save();
}

void CMainFrame::RestoreBarState() {
  IniFile ini(app_.home() + "/settings.ini");
  ini.Load();
  const std::string section = BarStateSection().toStdString();
  if (auto g = ini.Get(section, "Geometry")) restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*g)));
  if (auto st = ini.Get(section, "State")) restoreState(QByteArray::fromBase64(QByteArray::fromStdString(*st)));
  // The View settings decide what is shown, whatever the saved layout says.
  const Settings& s = app_.settings;
  task_panel_->setVisible(s.Task != 0);
  console_bar_->setVisible(s.Console != 0);
  grid_bar_->setVisible(s.Grid != 0);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  RunClosingSteps();
  e->accept();
  emit FrameClosed();
}

void CMainFrame::RunClosingSteps() {
  if (closed_) return;
  closed_ = true;
  if (ui_timer_) ui_timer_->stop();
  TrafficState* t = app_.Traffic();
  // 1. The traffic log, and the records of the open period.
  if (t && t->LogNeeded()) app_.Driver().StopLog();
  StopRecords();
  // 2, 3. The windows to reopen at the next start. A close before the last
  // run's windows were reopened (timer 5, two seconds after the start)
  // keeps that layout instead of writing an empty one over it.
  const bool launched = !HasTimer(5);
  std::string tasks = app_.settings.LaunchTask, history = app_.settings.LaunchHistory;
  if (launched) {
    tasks.clear();
    history.clear();
    for (int i = 0; i < kTaskSlots; ++i)
      if (app_.TaskWindowSlot[i]) tasks += Format("%u,", static_cast<unsigned>(i));
    for (int i = 0; i < kHistorySlots; ++i)
      if (app_.HistoryWindowSlot[i]) history += Format("%u,", static_cast<unsigned>(i));
  }
  SaveStartupList(app_.home(), "LaunchTask", tasks);
  SaveStartupList(app_.home(), "LaunchHistory", history);
  app_.settings.LaunchTask = tasks;
  app_.settings.LaunchHistory = history;
  if (launched) SaveWorkspace();

  // Before the reference databases go, nothing may still use them. Every
  // table window's workers are stopped first (their passes name addresses
  // through the address book), and any thread of a window that has not
  // ended yet is waited for. The NetBIOS lookup and the DNS sweep end here
  // too, rather than at destruction, since both write into the address book.
  for (QWidget* f : app_.AllFrames())
    if (auto* cf = qobject_cast<CChildFrame*>(f)) cf->StopForShutdown();
  RefreshWorker::WaitForAllThreads(RefreshWorker::kStopWaitMs);
  KillTimer(4);
  if (netbios_) netbios_->Stop(false);
  netbios_.reset();
  dns_.reset();
  RunHooks(HookId::kMainFrameClosing, app_);

  // 4. The reference databases.
  CloseReferenceDatabases();

  // 5. The bar layout, only when windows keep their layout.
  if (app_.settings.SaveSettings && task_panel_ && !task_panel_->isFloating()) SaveBarState();

  // 6. The open windows are destroyed with the frame.
  for (QMdiSubWindow* sub : mdi_->subWindowList()) delete sub;
}

void CMainFrame::PostDuplicateAddress(const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& holder,
                                      int32_t seen) {
  QCoreApplication::postEvent(this, new DuplicateEvent(mac, ip, name, holder, seen));
}

}  // namespace nv
