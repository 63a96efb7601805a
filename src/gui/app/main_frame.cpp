// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "accounting/rdm_name_source.h"
#include "accounting/refresh_worker.h"
#include "alarms/alarm_sources.h"
#include "base/clock.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "base/strings.h"
#include "capture/neighbor_sink.h"
#include "gui/app/app_extensions.h"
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

// "prompt\ntip" texts of the command strings: the tip names the menu item.
QString CommandTip(int id) {
  QString s = S(static_cast<unsigned>(id));
  int nl = s.indexOf('\n');
  return nl < 0 ? s : s.mid(nl + 1);
}
QString CommandPrompt(int id) {
  QString s = S(static_cast<unsigned>(id));
  int nl = s.indexOf('\n');
  return nl < 0 ? s : s.left(nl);
}

// The section of settings.ini that keeps the bar layout: the application
// title followed by "BarState".
QString BarStateSection() { return S(57344) + QStringLiteral("BarState"); }

// Little pictures for the grid bar and the toolbar, drawn here so they look the same on
// every desktop theme.
QIcon GridIcon(int id) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0x1f, 0x3f, 0x77), 1.4);
  p.setPen(pen);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(11);
  auto letter = [&](const QString& t, bool bold, bool italic, bool under, bool strike) {
    QFont lf = f;
    lf.setBold(bold);
    lf.setItalic(italic);
    lf.setUnderline(under);
    lf.setStrikeOut(strike);
    p.setFont(lf);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, t);
  };
  auto lines = [&](int align) {
    const int widths[] = {12, 8, 12, 8};
    for (int i = 0; i < 4; ++i) {
      int w = widths[i];
      int x = align == 0 ? 2 : align == 1 ? (16 - w) / 2 : 14 - w;
      p.drawLine(x, 3 + i * 3, x + w, 3 + i * 3);
    }
  };
  auto lens = [&](bool plus, bool minus) {
    p.drawEllipse(QRectF(2, 2, 9, 9));
    p.drawLine(QPointF(10, 10), QPointF(14, 14));
    if (plus || minus) p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
    if (plus) p.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 8.5));
  };
  switch (id) {
    case cmd::kZoomIn: lens(true, false); break;
    case cmd::kZoom100: lens(false, false); break;
    case cmd::kZoomOut: lens(false, true); break;
    case cmd::kFormat:
      p.drawRect(QRectF(2.5, 2.5, 11, 11));
      p.drawLine(QPointF(2.5, 6.5), QPointF(13.5, 6.5));
      p.drawLine(QPointF(6.5, 2.5), QPointF(6.5, 13.5));
      break;
    case cmd::kAlignLeft: lines(0); break;
    case cmd::kAlignCenter: lines(1); break;
    case cmd::kAlignRight: lines(2); break;
    case cmd::kBold: letter(QStringLiteral("B"), true, false, false, false); break;
    case cmd::kItalic: letter(QStringLiteral("I"), false, true, false, false); break;
    case cmd::kUnderline: letter(QStringLiteral("U"), false, false, true, false); break;
    case cmd::kStrikeout: letter(QStringLiteral("S"), false, false, false, true); break;
    case cmd::kCopy:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(5.5, 1.5, 8, 10));
      p.drawRect(QRectF(2.5, 4.5, 8, 10));
      break;
    case cmd::kPrint:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 1.5, 7, 5));
      p.setBrush(QColor(0xc8, 0xd0, 0xdc));
      p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 10.5, 7, 4));
      break;
    default: break;
  }
  p.end();
  return QIcon(pm);
}

// Commands whose buttons and items stay enabled without a handler in the
// active window: the main frame's and the application's own.
bool IsFrameOrAppCommand(int id) {
  switch (id) {
    case cmd::kPreferences: case cmd::kResetConsole: case cmd::kResetTables: case cmd::kConsoleWindow:
    case cmd::kTaskPanel: case cmd::kGridBar: case cmd::kWorkBook: case cmd::kWorkBookIcon:
    case cmd::kSiteGroups: case cmd::kServicePort: case cmd::kWeekTimer: case cmd::kAddressBook:
    case cmd::kAdapterBindings: case cmd::kNetBiosLookup: case cmd::kCloseAll: case cmd::kBlockPolicy:
    case cmd::kOpenCapture:
    case cmd::kPageSetup: case cmd::kPrintSetup: case cmd::kCascade: case cmd::kTileHorizontal:
    case cmd::kTileVertical: case cmd::kAbout: case cmd::kExit: case cmd::kViewToolbar:
    case cmd::kViewStatusBar:
      return true;
    default:
      return false;
  }
}

// A duplicate-address report from a refresh thread, carried to the
// user-interface thread.
class DuplicateEvent : public QEvent {
 public:
  static QEvent::Type Type() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  DuplicateEvent(const uint8_t m[6], uint32_t a, std::string n, const Host& h)
      : QEvent(Type()), ip(a), name(std::move(n)), holder(h) {
    std::memcpy(mac, m, 6);
  }
  uint8_t mac[6];
  uint32_t ip;
  std::string name;
  Host holder;
};

// "AddrBookChange" (0, 0) to every view of every document of the first
// eight window kinds (132-139): the table and chart windows and the two
// logs all show names of addresses.
void PostAddrBookChange(const CNetvaneApp& app) {
  for (int id = kKindMatrixTable; id <= kKindBlockLog; ++id) {
    const WindowKind* kind = app.Kind(id);
    if (!kind) continue;
    for (const CWindowDoc* doc : kind->Documents())
      for (CWindowView* v : doc->Views()) PostMsg(v->widget(), Msg::AddrBookChange);
  }
}

}  // namespace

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
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { UpdateActions(); });
}

CMainFrame::~CMainFrame() {
  // QWidget's destructor hides the bars and the work area once this part of
  // the object is gone; their signals must no longer reach it.
  if (task_panel_) disconnect(task_panel_, nullptr, this, nullptr);
  if (console_bar_) disconnect(console_bar_, nullptr, this, nullptr);
  if (mdi_) disconnect(mdi_, nullptr, this, nullptr);
  // Frame destruction, after the framework's own.
  KillTimer(2);
  KillTimer(3);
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
  pane_bar_->SetPaneWidth(1, pane_bar_->TextWidth(QStringLiteral(" 00/00/00 ")) + 8);
  pane_bar_->SetPaneWidth(2, pane_bar_->TextWidth(QStringLiteral(" 00:00 PM ")) + 8);
  replay_label_ = new QLabel(pane_bar_);
  replay_label_->setObjectName(QStringLiteral("ReplayStatus"));
  replay_bar_ = new QProgressBar(pane_bar_);
  replay_bar_->setObjectName(QStringLiteral("ReplayProgress"));
  replay_bar_->setRange(0, 100);
  replay_bar_->setMaximumWidth(140);
  replay_bar_->setMaximumHeight(pane_bar_->fontMetrics().height() + 4);
  pane_bar_->insertWidget(1, replay_label_);
  pane_bar_->insertWidget(2, replay_bar_);
  replay_label_->hide();
  replay_bar_->hide();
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
  app_.UpdateFileHold();

  // 6. Menu (tool tips are Qt's own).
  CreateMenus();

  // 7. Timers 2 and 4.
  SetTimer(2, 2000);
  SetTimer(4, 60000);

  // 8. A NetBIOS lookup.
  SetUpNames();
  netbios_->Start();

  // 9. Password alarms.
  if (s.PasswordAlarm) StartAlarmPolling();

  // 10. The bar layout of the last run.
  RestoreBarState();

  // 11. Timer 5: the windows of the last run, two seconds from now.
  SetTimer(5, 2000);

  // The date and time panes follow the clock; commands follow the windows.
  clock_timer_ = new QTimer(this);
  connect(clock_timer_, &QTimer::timeout, this, &CMainFrame::RefreshClock);
  connect(clock_timer_, &QTimer::timeout, this, &CMainFrame::RefreshReplayStatus);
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
    PostDuplicateAddress(r.mac, r.ip, r.name, r.existing);
  });
  *ok = true;
}

void CMainFrame::CloseReferenceDatabases() {
  // What names through the databases goes first.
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

void CMainFrame::CreateBars() {
  Settings& s = app_.settings;
  tool_bar_ = addToolBar(S(62021));
  tool_bar_->setObjectName(QStringLiteral("Toolbar"));
  for (int id : {cmd::kFileSave, cmd::kCopy, cmd::kPrint, 0, cmd::kResetConsole, cmd::kResetTables, cmd::kRefresh, 0,
                 cmd::kPreferences, cmd::kAdapterBindings, 0, cmd::kAbout}) {
    if (id == 0)
      tool_bar_->addSeparator();
    else
      tool_bar_->addAction(Action(id));
  }

  grid_bar_ = addToolBar(S(62022));
  grid_bar_->setObjectName(QStringLiteral("GridBar"));
  for (int id = cmd::kZoomIn; id <= cmd::kStrikeout; ++id) {
    grid_bar_->addAction(Action(id));
    if (id == cmd::kZoomOut || id == cmd::kFormat || id == cmd::kAlignRight) grid_bar_->addSeparator();
  }
  grid_bar_->setVisible(s.Grid != 0);

  task_panel_ = new TaskPanel(this);
  addDockWidget(Qt::LeftDockWidgetArea, task_panel_);
  // One sixth of the frame's width, at least 200 pixels.
  resizeDocks({task_panel_}, {std::max(200, width() / 6)}, Qt::Horizontal);
  task_panel_->setVisible(s.Task != 0);
  connect(task_panel_, &TaskPanel::TaskClicked, this,
          [this](int folder, int item) { app_.TaskClick(static_cast<TaskFolder>(folder), item); });
  connect(task_panel_, &TaskPanel::HistoryActivated, this, [this](int n) {
    // Kinds 4 to 6 are distribution charts; the share histories 0 to 3 and
    // the rates are rate charts.
    HistoryChartKind kind = n >= 4 && n <= 6 ? HistoryChartKind::kDistribution : HistoryChartKind::kRate;
    QWidget* f = app_.OpenHistoryChart(n, kind, true, true);
    if (f && n >= 0 && n < kHistorySlots) app_.HistoryWindowSlot[n] = f;
  });

  console_bar_ = new COutBar(this);
  addDockWidget(Qt::BottomDockWidgetArea, console_bar_);
  resizeDocks({console_bar_}, {130}, Qt::Vertical);
  console_bar_->setVisible(s.Console != 0);

  // Closing a bar with its own button keeps the settings in step.
  connect(task_panel_, &QDockWidget::visibilityChanged, this, [this](bool) {
    if (!closed_) app_.settings.Task = task_panel_->isHidden() ? 0 : 1;
  });
  connect(console_bar_, &QDockWidget::visibilityChanged, this, [this](bool) {
    if (!closed_) app_.settings.Console = console_bar_->isHidden() ? 0 : 1;
  });
}

QAction* CMainFrame::MakeAction(int id, const QString& text, const QIcon& icon) {
  auto* a = new QAction(icon, text.isEmpty() ? CommandTip(id) : text, this);
  a->setData(id);
  QString prompt = CommandPrompt(id);
  a->setStatusTip(prompt);
  a->setToolTip(CommandTip(id));
  connect(a, &QAction::triggered, this, [this, id] { RouteCommand(id); });
  actions_[id] = a;
  return a;
}

QAction* CMainFrame::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::CreateActions() {
  QStyle* st = style();
  MakeAction(cmd::kOpenCapture, {}, st->standardIcon(QStyle::SP_DialogOpenButton))->setShortcut(QKeySequence::Open);
  MakeAction(cmd::kFileSave, {}, st->standardIcon(QStyle::SP_DialogSaveButton))->setShortcut(QKeySequence::Save);
  MakeAction(cmd::kPageSetup);
  MakeAction(cmd::kPrintSetup);
  MakeAction(cmd::kPrint, {}, QIcon::fromTheme(QStringLiteral("document-print"), GridIcon(cmd::kPrint)))->setShortcut(QKeySequence::Print);
  MakeAction(cmd::kPrintPreview);
  MakeAction(cmd::kExit)->setShortcut(QKeySequence::Quit);
  MakeAction(cmd::kCopy, {}, QIcon::fromTheme(QStringLiteral("edit-copy"), GridIcon(cmd::kCopy)))->setShortcut(QKeySequence::Copy);
  MakeAction(cmd::kFind)->setShortcut(QKeySequence::Find);
  MakeAction(cmd::kFindAgain)->setShortcut(QKeySequence::FindNext);
  MakeAction(cmd::kHeaderFooter);
  MakeAction(cmd::kProperties);
  for (int id = cmd::kZoomIn; id <= cmd::kStrikeout; ++id) MakeAction(id, {}, GridIcon(id));
  for (int id : {cmd::kViewToolbar, cmd::kGridBar, cmd::kViewStatusBar, cmd::kTaskPanel, cmd::kConsoleWindow,
                 cmd::kChartBar, cmd::kWorkBook, cmd::kWorkBookIcon, cmd::kNetBiosLookup})
    MakeAction(id)->setCheckable(true);
  MakeAction(cmd::kRefresh, {}, st->standardIcon(QStyle::SP_BrowserReload))->setShortcut(QKeySequence::Refresh);
  MakeAction(cmd::kFilter);
  MakeAction(cmd::kSort);
  MakeAction(cmd::kResetConsole, {}, st->standardIcon(QStyle::SP_DialogResetButton));
  MakeAction(cmd::kResetTables, {}, st->standardIcon(QStyle::SP_TrashIcon));
  MakeAction(cmd::kAddressBook);
  MakeAction(cmd::kServicePort);
  MakeAction(cmd::kSiteGroups);
  MakeAction(cmd::kWeekTimer);
  MakeAction(cmd::kBlockPolicy);
  MakeAction(cmd::kAdapterBindings, {}, st->standardIcon(QStyle::SP_DriveNetIcon));
  MakeAction(cmd::kPreferences, {}, st->standardIcon(QStyle::SP_FileDialogDetailedView));
  MakeAction(cmd::kCloseAll);
  MakeAction(cmd::kCascade);
  MakeAction(cmd::kTileHorizontal);
  MakeAction(cmd::kTileVertical);
  MakeAction(cmd::kAbout, {}, QIcon(QStringLiteral(":/res/icon")));
}

void CMainFrame::CreateMenus() {
  QMenuBar* mb = menuBar();
  auto add = [&](unsigned title, std::initializer_list<int> ids) {
    QMenu* m = mb->addMenu(S(title));
    for (int id : ids) {
      if (id == 0)
        m->addSeparator();
      else if (QAction* a = Action(id))
        m->addAction(a);
    }
    connect(m, &QMenu::aboutToShow, this, &CMainFrame::UpdateActions);
    return m;
  };
  file_menu_ = add(62000, {cmd::kOpenCapture, 0, cmd::kFileSave, 0, cmd::kPageSetup, cmd::kPrintSetup, cmd::kPrint,
                           cmd::kPrintPreview, 0, cmd::kExit});
  exit_action_ = Action(cmd::kExit);
  connect(file_menu_, &QMenu::aboutToShow, this, &CMainFrame::FillRecentFiles);
  FillRecentFiles();
  add(62001, {cmd::kCopy, cmd::kFind, cmd::kFindAgain, 0, cmd::kFormat, cmd::kHeaderFooter, cmd::kProperties});
  add(62002, {cmd::kViewToolbar, cmd::kGridBar, cmd::kViewStatusBar, cmd::kTaskPanel, cmd::kConsoleWindow,
              cmd::kChartBar, 0, cmd::kWorkBook, cmd::kWorkBookIcon, 0, cmd::kZoomIn, cmd::kZoom100, cmd::kZoomOut, 0,
              cmd::kRefresh, cmd::kFilter, cmd::kSort});
  add(62003, {cmd::kResetConsole, cmd::kResetTables, 0, cmd::kAddressBook, cmd::kServicePort, cmd::kSiteGroups,
              cmd::kWeekTimer, cmd::kBlockPolicy, 0, cmd::kAdapterBindings, cmd::kNetBiosLookup, 0, cmd::kPreferences});
  window_menu_ = add(62004, {cmd::kCloseAll, 0, cmd::kCascade, cmd::kTileHorizontal, cmd::kTileVertical});
  connect(window_menu_, &QMenu::aboutToShow, this, &CMainFrame::FillWindowList);
  add(62005, {cmd::kAbout});
}

// ------------------------------------------------------------------ timers

void CMainFrame::SetTimer(int id, int ms) {
  QTimer*& t = timers_[id];
  if (!t) {
    t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this, id] { OnTimer(id); });
  }
  t->start(ms);
}

void CMainFrame::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  delete it->second;
  timers_.erase(it);
}

bool CMainFrame::HasTimer(int id) const { return timers_.count(id) != 0; }

int CMainFrame::TimerInterval(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second->interval();
}

void CMainFrame::OnTimer(int id) {
  switch (id) {
    case 2:
      app_.Driver().GetStatistics(&app_.stat);
      CheckAdapterLost();
      if (task_panel_) task_panel_->RefreshStatistics();
      PollNeighbor();
      ShowReplayWarning();
      TakeStationEvents();
      break;
    case 3: PollLog(); break;
    case 4:
      if (netbios_) netbios_->OnTimer();
      break;
    case 5:
      KillTimer(5);
      app_.LaunchAtStartup();
      // Every consumer is attached now: a replayed file starts flowing.
      app_.Driver().ReleaseReplay();
      break;
    case 6: PollAlarm(); break;
    case 7: PollBlock(); break;
    default: break;
  }
}

void CMainFrame::PollNeighbor() {
  // Started once, on the first tick with a bound adapter; a driver without
  // it answers 0 and is asked again on the next tick.
  if (!neighbor_started_) {
    if (!app_.Driver().Bound() || !app_.Driver().StartNeighbor()) return;
    neighbor_started_ = true;
    neighbor_buffer_.assign(kNeighborBufferSize, 0);
  }
  for (;;) {
    if (!app_.Driver().PollNeighbor(neighbor_buffer_.data(), neighbor_buffer_.size())) return;
    uint32_t n;
    std::memcpy(&n, neighbor_buffer_.data(), 4);
    if (n == 0) return;
    if (const AlarmRecordsFn& sink = NeighborRecordSink()) sink(app_, neighbor_buffer_.data(), neighbor_buffer_.size());
    if (n < kMaxNeighborRecords) return;
  }
}

// The address book notes new stations and moved addresses wherever it learns
// pairs (naming workers too); they become alarms here, on this thread.
void CMainFrame::TakeStationEvents() {
  if (!peerlist_) return;
  peerlist_->SetStationWatch(app_.settings.StationAlarm != 0);
  for (const StationEvent& ev : peerlist_->TakeStationEvents()) AddAlarm(app_, StationAlarm(ev, StampNow()));
}

void CMainFrame::StartTrafficLog() {
  TrafficState* t = app_.Traffic();
  if (!t) return;
  std::memset(t->LogBuffer(), 0, kLogBufferSize);
  // A file's log was started before its first frame; restarting it would
  // throw away what it already holds.
  if (!app_.TakeFileLogReady()) app_.Driver().StartLog();
  SetTimer(3, 300);
}

void CMainFrame::PollLog() {
  TrafficState* t = app_.Traffic();
  if (!t || !t->LogNeeded()) {
    KillTimer(3);
    app_.Driver().StopLog();
    return;
  }
  // A poll delivers at most one buffer (8192 entries); at high rates the
  // driver holds more. Poll again while the buffer comes back full, up to a
  // bound per tick, so no frame waits for ticks that cannot catch up.
  for (int i = 0; i < kMaxLogPollsPerTick; ++i) {
    if (!app_.Driver().PollLog(t->LogBuffer(), kLogBufferSize)) break;
    uint32_t count;
    std::memcpy(&count, t->LogBuffer(), 4);
    if (count == 0) break;
    t->MergeLogEntries();
    if (count < kMaxLogEntries) break;
  }
}

void CMainFrame::StartAlarmPolling() {
  if (!alarm_buffer_) {
    alarm_buffer_.reset(new (std::nothrow) uint8_t[kAlarmBufferSize]);
    if (!alarm_buffer_) return;
    std::memset(alarm_buffer_.get(), 0, kAlarmBufferSize);
  }
  if (!app_.Driver().StartAlarm()) {
    alarm_buffer_.reset();
    return;
  }
  SetTimer(6, 60000);
}

void CMainFrame::StopAlarmPolling() {
  KillTimer(6);
  app_.Driver().StopAlarm();
  alarm_buffer_.reset();
}

void CMainFrame::PollAlarm() {
  if (!app_.settings.PasswordAlarm) {
    StopAlarmPolling();
    return;
  }
  if (!alarm_buffer_) return;
  if (!app_.Driver().PollAlarm(alarm_buffer_.get(), kAlarmBufferSize)) return;
  uint32_t count;
  std::memcpy(&count, alarm_buffer_.get(), 4);
  if (count == 0) return;
  if (const AlarmRecordsFn& sink = AlarmRecordSink()) sink(app_, alarm_buffer_.get(), kAlarmBufferSize);
}

bool CMainFrame::StartBlockPolling() {
  if (!block_buffer_) {
    block_buffer_.reset(new (std::nothrow) uint8_t[kBlockBufferSize]);
    if (!block_buffer_) return false;
    std::memset(block_buffer_.get(), 0, kBlockBufferSize);
  }
  if (!app_.Driver().StartBlock()) {
    block_buffer_.reset();
    return false;
  }
  SetTimer(7, 60000);
  return true;
}

void CMainFrame::StopBlockPolling() {
  KillTimer(7);
  app_.Driver().StopBlock();
  block_buffer_.reset();
}

QWidget* CMainFrame::BlockLogView() const {
  auto* f = qobject_cast<CChildFrame*>(app_.TaskWindowSlot[7].data());
  return f ? f->ActiveView() : nullptr;
}

void CMainFrame::PollBlock() {
  if (!block_buffer_) return;
  if (!app_.Driver().PollBlock(block_buffer_.get(), kBlockBufferSize)) return;
  uint32_t count;
  std::memcpy(&count, block_buffer_.get(), 4);
  // Records polled while the log window is closed are not kept.
  if (count != 0) SendNotifyMsg(BlockLogView(), Msg::DataChange, 0, 0);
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
  if (app_.status_flag) RefreshIdlePrompt();
  if (netbios_) netbios_->SetSyncStation(!app_.Driver().BoundToFile());
  TrafficState* t = app_.Traffic();
  RefreshReplayStatus();
  if (!t || !t->LogNeeded()) return;
  if (!app_.TakeFileLogReady()) app_.Driver().StartLog();
  t->SetMedium(app_.medium);
  t->ResetLookups();
  for (int slot = 0; slot < 6; ++slot) {
    auto* f = qobject_cast<CChildFrame*>(app_.TaskWindowSlot[slot].data());
    if (f && f->GetDocument()) f->GetDocument()->SetTitle(app_.TaskTitle(slot));
  }
}

void CMainFrame::ForwardTimerChange(uintptr_t w, intptr_t l) {
  if (console_bar_) SendNotifyMsg(console_bar_->OutFrame(), Msg::TimerChange, w, l);
  for (int slot = 0; slot < 6; ++slot) SendNotifyMsg(app_.TaskWindowSlot[slot].data(), Msg::TimerChange, w, l);
}

// ---------------------------------------------------------------- commands

bool CMainFrame::RouteCommand(int id) {
  CommandEvent ev(id);
  auto deliver = [&ev](QObject* target) {
    if (!target) return false;
    QCoreApplication::sendEvent(target, &ev);
    return ev.isAccepted();
  };
  QWidget* frame = ActiveFrame();
  if (frame) {
    QWidget* focus = QApplication::focusWidget();
    if (focus && frame->isAncestorOf(focus)) {
      for (QWidget* w = focus; w && w != frame; w = w->parentWidget())
        if (deliver(w)) return true;
    }
    if (auto* cf = qobject_cast<CChildFrame*>(frame); cf && cf->GetDocument()) {
      std::vector<CWindowView*> views = cf->GetDocument()->Views();
      for (CWindowView* v : views)
        if (deliver(v->widget())) return true;
    }
    if (deliver(frame)) return true;
  }
  if (deliver(this)) return true;
  return app_.OnCommand(id);
}

void CMainFrame::RouteCommandUi(CommandUiEvent& ui) {
  auto deliver = [&ui](QObject* target) {
    if (!target) return false;
    QCoreApplication::sendEvent(target, &ui);
    return ui.isAccepted();
  };
  QWidget* frame = ActiveFrame();
  if (frame) {
    QWidget* focus = QApplication::focusWidget();
    if (focus && frame->isAncestorOf(focus)) {
      for (QWidget* w = focus; w && w != frame; w = w->parentWidget())
        if (deliver(w)) return;
    }
    if (auto* cf = qobject_cast<CChildFrame*>(frame); cf && cf->GetDocument()) {
      for (CWindowView* v : cf->GetDocument()->Views())
        if (deliver(v->widget())) return;
    }
    if (deliver(frame)) return;
  }
  if (deliver(this)) return;
  // Nobody answered: the frame's and the application's commands are on,
  // a window command without a window to take it is off.
  ui.Enable(IsFrameOrAppCommand(ui.id()));
}

void CMainFrame::UpdateActions() {
  for (auto& [id, a] : actions_) {
    CommandUiEvent ui(id);
    RouteCommandUi(ui);
    a->setEnabled(ui.enabled());
    if (a->isCheckable()) a->setChecked(ui.checkable() && ui.checked());
  }
}

bool CMainFrame::OnFrameCommandUi(CommandUiEvent& ui) {
  const Settings& s = app_.settings;
  switch (ui.id()) {
    case cmd::kResetTables: ui.Enable(app_.Traffic() && app_.Traffic()->TrafficUsers() != 0); return true;
    case cmd::kConsoleWindow: ui.SetCheck(console_bar_ && !console_bar_->isHidden()); return true;
    case cmd::kTaskPanel: ui.SetCheck(task_panel_ && !task_panel_->isHidden()); return true;
    case cmd::kGridBar: ui.SetCheck(grid_bar_ && !grid_bar_->isHidden()); return true;
    case cmd::kViewToolbar: ui.SetCheck(tool_bar_ && !tool_bar_->isHidden()); return true;
    case cmd::kViewStatusBar: ui.SetCheck(pane_bar_ && !pane_bar_->isHidden()); return true;
    case cmd::kWorkBook: ui.SetCheck(s.WorkBook != 0); return true;
    case cmd::kWorkBookIcon:
      ui.Enable(s.WorkBook != 0);
      ui.SetCheck(tab_icons_);
      return true;
    case cmd::kNetBiosLookup: ui.SetCheck(netbios_ && netbios_->Checked()); return true;
    case cmd::kSiteGroups: ui.Enable(true); return true;
    case cmd::kCloseAll:
    case cmd::kCascade:
    case cmd::kTileHorizontal:
    case cmd::kTileVertical: ui.Enable(!mdi_->subWindowList().isEmpty()); return true;
    case cmd::kAddressBook: ui.Enable(bool(FindDialog(DialogId::kAddressBook))); return true;
    case cmd::kServicePort: ui.Enable(bool(FindDialog(DialogId::kServicePort))); return true;
    case cmd::kWeekTimer: ui.Enable(bool(FindDialog(DialogId::kWeekTimer))); return true;
    case cmd::kBlockPolicy: ui.Enable(bool(FindDialog(DialogId::kBlockPolicy))); return true;
    case cmd::kPreferences: ui.Enable(bool(PreferencesDialog())); return true;
    case cmd::kAdapterBindings: ui.Enable(bool(AdapterDialog())); return true;
    default: return false;
  }
}

bool CMainFrame::OnFrameCommand(int id) {
  Settings& s = app_.settings;
  auto run_dialog = [this](DialogId d) {
    const DialogFn& fn = FindDialog(d);
    return fn && fn(this);
  };
  auto post_addr_book_change = [this] { PostAddrBookChange(app_); };
  switch (id) {
    case cmd::kResetConsole: ResetConsoleStatistics(); return true;
    case cmd::kResetTables: ResetTableStatistics(); return true;
    case cmd::kOpenCapture: OpenCaptureCommand(); return true;
    case cmd::kConsoleWindow: ToggleBar(console_bar_, s.Console); return true;
    case cmd::kTaskPanel: ToggleBar(task_panel_, s.Task); return true;
    case cmd::kGridBar: ToggleBar(grid_bar_, s.Grid); return true;
    case cmd::kViewToolbar: tool_bar_->setVisible(tool_bar_->isHidden()); return true;
    case cmd::kViewStatusBar: pane_bar_->setVisible(pane_bar_->isHidden()); return true;
    case cmd::kWorkBook:
      s.WorkBook = s.WorkBook ? 0 : 1;
      ApplyWorkBook(s.WorkBook != 0);
      return true;
    case cmd::kWorkBookIcon:
      tab_icons_ = !tab_icons_;
      ApplyWorkBook(s.WorkBook != 0);
      return true;
    case cmd::kServicePort:
      if (run_dialog(DialogId::kServicePort)) post_addr_book_change();
      return true;
    case cmd::kAddressBook:
      if (run_dialog(DialogId::kAddressBook)) post_addr_book_change();
      return true;
    case cmd::kWeekTimer: run_dialog(DialogId::kWeekTimer); return true;
    case cmd::kBlockPolicy: run_dialog(DialogId::kBlockPolicy); return true;
    // Site groups: the command exists and does nothing until grouping does.
    case cmd::kSiteGroups: run_dialog(DialogId::kSiteGroups); return true;
    case cmd::kNetBiosLookup:
      if (netbios_) netbios_->ToggleCommand();
      return true;
    case cmd::kCloseAll: CloseAll(); return true;
    case cmd::kTileHorizontal: LeaveWorkBook(); TileChildren(true); return true;
    case cmd::kTileVertical: LeaveWorkBook(); TileChildren(false); return true;
    case cmd::kCascade: LeaveWorkBook(); mdi_->cascadeSubWindows(); return true;
    case cmd::kExit: close(); return true;
    default: return false;
  }
}

void CMainFrame::ToggleBar(QWidget* bar, uint32_t& setting) {
  if (!bar) return;
  bool show = bar->isHidden();
  bar->setVisible(show);
  setting = show ? 1 : 0;
  UpdateActions();
}

void CMainFrame::ResetConsoleStatistics() {
  WindowKind* dist = app_.Kind(kKindDistChart);
  if (dist && dist->FirstDocumentWithView() && !AskYesNo(this, 64083)) return;
  app_.Driver().ClearStatistics();
  app_.StampConsoleSince();
  ResetConsoleRecord(app_.stat);
  // The console's active view, while the console panel is shown (the
  // console frame lives in the statistics library; it is reached by name).
  if (console_bar_ && !console_bar_->isHidden())
    QMetaObject::invokeMethod(console_bar_->OutFrame(), "UpdateActiveView", Qt::DirectConnection,
                              Q_ARG(int, kHintReset));
  for (int kind : {kKindRateChart, kKindDistChart}) {
    if (WindowKind* k = app_.Kind(kind)) {
      std::vector<CWindowDoc*> docs = k->Documents();
      for (CWindowDoc* d : docs) d->UpdateAllViews(nullptr, kHintReset);
    }
  }
}

void CMainFrame::ResetTableStatistics() {
  bool matrix_or_host = false;
  for (int kind : {kKindMatrixTable, kKindHostTable, kKindMatrixChart, kKindHostChart}) {
    if (WindowKind* k = app_.Kind(kind); k && k->FirstDocumentWithView()) matrix_or_host = true;
  }
  if (matrix_or_host && !AskYesNo(this, 64084)) return;
  TrafficState* t = app_.Traffic();
  if (!t || !t->LogNeeded()) return;
  t->ResetLookups();
  for (int kind : {kKindMatrixTable, kKindHostTable, kKindMatrixChart, kKindHostChart}) {
    if (WindowKind* k = app_.Kind(kind)) {
      std::vector<CWindowDoc*> docs = k->Documents();
      for (CWindowDoc* d : docs) d->UpdateAllViews(nullptr, kHintReset);
    }
  }
}

void CMainFrame::CloseAll() {
  for (int i = 0; i < kKindCount; ++i) {
    WindowKind* k = app_.Kind(kFirstKind + i);
    if (!k) continue;
    for (CWindowDoc* d : k->Documents()) {
      for (CWindowView* v : d->Views()) {
        QWidget* frame = d->Frame();
        if (!frame) frame = v->widget()->window();
        QWidget* target = SubWindowOf(frame);
        if (!target) target = frame;
        QMetaObject::invokeMethod(target, &QWidget::close, Qt::QueuedConnection);
      }
    }
  }
}

// --------------------------------------------------------------- workspace

QMdiSubWindow* CMainFrame::AddChildFrame(QWidget* frame) {
  QMdiSubWindow* sub = mdi_->addSubWindow(frame);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setWindowIcon(frame->windowIcon().isNull() ? windowIcon() : frame->windowIcon());
  connect(frame, &QWidget::windowTitleChanged, this, [this] { RebuildTabTips(); });
  connect(sub, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &CMainFrame::RebuildTabTips); });
  return sub;
}

QMdiSubWindow* CMainFrame::SubWindowOf(QWidget* frame) const {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (sub->widget() == frame) return sub;
  return nullptr;
}

void CMainFrame::ActivateFrame(QWidget* frame) {
  QMdiSubWindow* sub = SubWindowOf(frame);
  if (!sub) return;
  if (sub->isMinimized()) sub->showNormal();
  mdi_->setActiveSubWindow(sub);
}

void CMainFrame::RaiseFrame(QWidget* frame) {
  QMdiSubWindow* sub = SubWindowOf(frame);
  if (!sub) return;
  const bool book = mdi_->viewMode() == QMdiArea::TabbedView;
  if (sub->isMinimized()) book ? sub->showMaximized() : sub->showNormal();
  if (!book) sub->raise();
}

QWidget* CMainFrame::ActiveFrame() const {
  QMdiSubWindow* sub = mdi_->activeSubWindow();
  if (!sub) sub = mdi_->currentSubWindow();
  return sub ? sub->widget() : nullptr;
}

void CMainFrame::RebuildTabTips() {
  if (mdi_->viewMode() != QMdiArea::TabbedView) return;
  QTabBar* bar = mdi_->findChild<QTabBar*>();
  if (!bar) return;
  QList<QMdiSubWindow*> subs = mdi_->subWindowList(QMdiArea::CreationOrder);
  // The tab bar lists the windows in creation order; each tab's tip is the
  // window's full title.
  for (int i = 0; i < bar->count() && i < subs.size(); ++i) {
    QString title = subs[i]->widget() ? subs[i]->widget()->windowTitle() : subs[i]->windowTitle();
    for (int j = 0; j < bar->count(); ++j) {
      if (bar->tabText(j) == subs[i]->windowTitle() || bar->tabText(j) == title) bar->setTabToolTip(j, title);
    }
  }
  if (!tab_icons_) {
    for (int j = 0; j < bar->count(); ++j) bar->setTabIcon(j, QIcon());
  }
}

void CMainFrame::ApplyWorkBook(bool on) {
  mdi_->setViewMode(on ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
  if (on) {
    mdi_->setDocumentMode(true);
    for (QMdiSubWindow* sub : mdi_->subWindowList()) sub->showMaximized();
    // Qt rebuilds the tab bar when the mode changes: restore icons and tips.
    if (QTabBar* bar = mdi_->findChild<QTabBar*>()) {
      QList<QMdiSubWindow*> subs = mdi_->subWindowList(QMdiArea::CreationOrder);
      for (int j = 0; j < bar->count() && j < subs.size(); ++j)
        bar->setTabIcon(j, tab_icons_ ? subs[j]->windowIcon() : QIcon());
    }
  }
  RebuildTabTips();
}

void CMainFrame::TileChildren(bool horizontal) {
  QList<QMdiSubWindow*> subs;
  for (QMdiSubWindow* s : mdi_->subWindowList())
    if (!s->isMinimized() && s->isVisible()) subs.push_back(s);
  if (subs.isEmpty()) return;
  if (mdi_->viewMode() == QMdiArea::TabbedView) return;  // one window at a time in the workbook
  const QRect area = mdi_->viewport()->rect();
  const int n = static_cast<int>(subs.size());
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* s = subs[i];
    if (s->isMaximized()) s->showNormal();
    // Horizontal: the windows one above the other; vertical: side by side.
    QRect r = horizontal ? QRect(area.left(), area.top() + i * area.height() / n, area.width(), area.height() / n)
                         : QRect(area.left() + i * area.width() / n, area.top(), area.width() / n, area.height());
    s->setGeometry(r);
  }
}

// ------------------------------------------------------------ window menu

void CMainFrame::LeaveWorkBook() {
  if (mdi_->viewMode() != QMdiArea::TabbedView) return;
  app_.settings.WorkBook = 0;
  ApplyWorkBook(false);
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (sub->isMaximized()) sub->showNormal();
}

void CMainFrame::FillWindowList() {
  for (QAction* a : window_actions_) {
    window_menu_->removeAction(a);
    delete a;
  }
  window_actions_.clear();
  const QList<QMdiSubWindow*> subs = mdi_->subWindowList(QMdiArea::CreationOrder);
  if (subs.isEmpty()) return;
  window_actions_.push_back(window_menu_->addSeparator());
  QMdiSubWindow* active = mdi_->activeSubWindow() ? mdi_->activeSubWindow() : mdi_->currentSubWindow();
  int n = 0;
  for (QMdiSubWindow* sub : subs) {
    const QString title = sub->widget() ? sub->widget()->windowTitle() : sub->windowTitle();
    // "&1 Host Table ..." for the first nine, as desktop programs number them.
    QString shown = title;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    auto* a = window_menu_->addAction(++n <= 9 ? QStringLiteral("&%1 %2").arg(n).arg(shown) : shown);
    a->setCheckable(true);
    a->setChecked(sub == active);
    QPointer<QMdiSubWindow> target(sub);
    connect(a, &QAction::triggered, this, [this, target] {
      if (target) ActivateFrame(target->widget());
    });
    window_actions_.push_back(a);
  }
}

// ----------------------------------------------------------- capture files

void CMainFrame::OpenCaptureCommand() {
  std::vector<FileFilter> filters = ParseFileFilters(Str(65100));
  QStringList lines;
  for (const FileFilter& f : filters) lines << QString::fromStdString(DialogFilterLine(f));
  QFileDialog dlg(this, CommandTip(cmd::kOpenCapture).remove(QStringLiteral("...")));
  dlg.setObjectName(QStringLiteral("openCaptureDialog"));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilters(lines);
  if (!app_.RecentFiles().empty())
    dlg.setDirectory(QFileInfo(QString::fromStdString(app_.RecentFiles().front())).absolutePath());
  if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  app_.OpenCaptureFile(dlg.selectedFiles().first().toStdString());
}

void CMainFrame::FillRecentFiles() {
  if (!file_menu_) return;
  for (QAction* a : recent_actions_) {
    file_menu_->removeAction(a);
    delete a;
  }
  recent_actions_.clear();
  const std::vector<std::string>& files = app_.RecentFiles();
  for (size_t i = 0; i < files.size() && i < size_t(cmd::kRecentFileCount); ++i) {
    const QString path = QString::fromStdString(files[i]);
    // "&1 name" as desktop programs list them, the whole path as tip.
    auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()), this);
    a->setData(cmd::kFirstRecentFile + int(i));
    a->setStatusTip(path);
    a->setToolTip(path);
    connect(a, &QAction::triggered, this, [this, p = files[i]] { app_.OpenCaptureFile(p); });
    file_menu_->insertAction(exit_action_, a);
    recent_actions_.push_back(a);
  }
  if (!recent_actions_.empty()) {
    QAction* sep = new QAction(this);
    sep->setSeparator(true);
    file_menu_->insertAction(exit_action_, sep);
    recent_actions_.push_back(sep);
  }
}

QString CMainFrame::ReplayStatusText() const {
  ReplayProgress p;
  if (!app_.Driver().GetReplayProgress(&p)) return {};
  const std::string name = std::filesystem::path(p.path).filename().string();
  const std::string when = FormatTime(StampNow(), "%m/%d/%y %I:%M:%S %p");
  if (p.finished) {
    const std::string frames = QLocale(QLocale::English).toString(qulonglong(p.frames)).toStdString();
    return QString::fromStdString(Format(Str(65103).c_str(), name.c_str(), frames.c_str(), when.c_str()));
  }
  const unsigned pct = p.size ? unsigned(std::min<uint64_t>(100, p.bytes * 100 / p.size)) : 0;
  return QString::fromStdString(Format(Str(p.looping ? 65102 : 65101).c_str(), name.c_str(), pct, when.c_str()));
}

void CMainFrame::RefreshReplayStatus() {
  if (!replay_label_ || !replay_bar_) return;
  ReplayProgress p;
  const bool file = app_.Driver().GetReplayProgress(&p);
  replay_label_->setVisible(file);
  replay_bar_->setVisible(file && !p.finished);
  if (!file) return;
  replay_label_->setText(ReplayStatusText());
  replay_label_->setToolTip(QString::fromStdString(p.path));
  replay_bar_->setValue(p.size ? int(std::min<uint64_t>(100, p.bytes * 100 / p.size)) : 0);
}

// ------------------------------------------------------------- status bar

void CMainFrame::ShowReplayWarning() {
  const std::string w = app_.Driver().TakeReplayWarning();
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
  if (app_.Driver().AdapterLost(&why))
    text = QString::fromStdString(Format(Str(64200).c_str(), app_.BoundAdapter().name.c_str(), why.c_str()));
  if (text == adapter_lost_) return;
  adapter_lost_ = text;
  RefreshIdlePrompt();
}

void CMainFrame::RefreshClock() {
  if (!pane_bar_) return;
  int64_t now = StampNow();
  pane_bar_->SetPaneText(1, QString::fromStdString(FormatTime(now, "%m/%d/%y")));
  pane_bar_->SetPaneText(2, QString::fromStdString(FormatTime(now, "%I:%M %p")));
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
  // 1. The traffic log.
  if (t && t->LogNeeded()) app_.Driver().StopLog();
  // 2, 3. The windows to reopen at the next start.
  std::string tasks, history;
  for (int i = 0; i < kTaskSlots; ++i)
    if (app_.TaskWindowSlot[i]) tasks += Format("%u,", static_cast<unsigned>(i));
  for (int i = 0; i < kHistorySlots; ++i)
    if (app_.HistoryWindowSlot[i]) history += Format("%u,", static_cast<unsigned>(i));
  SaveStartupList(app_.home(), "LaunchTask", tasks);
  SaveStartupList(app_.home(), "LaunchHistory", history);
  app_.settings.LaunchTask = tasks;
  app_.settings.LaunchHistory = history;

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

void CMainFrame::PostDuplicateAddress(const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& holder) {
  QCoreApplication::postEvent(this, new DuplicateEvent(mac, ip, name, holder));
}

}  // namespace nv
