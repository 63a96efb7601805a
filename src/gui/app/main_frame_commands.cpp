// SPDX-License-Identifier: GPL-3.0-or-later
// The main frame's bars, menus and commands: what the user asks of it.
#include "gui/app/main_frame.h"
#include "gui/widgets/date_text.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QActionGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QToolButton>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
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
    case cmd::kOpenCapture: case cmd::kOpenHistory:
    case cmd::kPageSetup: case cmd::kPrintSetup: case cmd::kCascade: case cmd::kTileHorizontal:
    case cmd::kTileVertical: case cmd::kAbout: case cmd::kExit: case cmd::kViewToolbar:
    case cmd::kNextWindow: case cmd::kPrevWindow: case cmd::kCloseWindow:
    case cmd::kViewStatusBar:
      return true;
    default:
      return false;
  }
}

}  // namespace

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
  MakeAction(cmd::kOpenHistory);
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
                 cmd::kChartBar, cmd::kWorkBook, cmd::kWorkBookIcon, cmd::kNetBiosLookup, cmd::kIpLayer, cmd::kTwoWay,
                 cmd::kNoCast, cmd::kSegments, cmd::kClientPorts})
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
  // The keys every multiple-document program has. Window-wide, so a table
  // that holds the focus does not take Ctrl+Tab for itself.
  auto keys = [this](int id, QList<QKeySequence> seq) {
    QAction* a = MakeAction(id);
    a->setShortcuts(seq);
    a->setShortcutContext(Qt::WindowShortcut);
  };
  keys(cmd::kNextWindow, {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_F6)});
  keys(cmd::kPrevWindow, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6)});
  keys(cmd::kCloseWindow, {QKeySequence(Qt::CTRL | Qt::Key_F4), QKeySequence(Qt::CTRL | Qt::Key_W)});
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
  file_menu_ = add(62000, {cmd::kOpenCapture, cmd::kOpenHistory, 0, cmd::kFileSave, 0, cmd::kPageSetup, cmd::kPrintSetup, cmd::kPrint,
                           cmd::kPrintPreview, 0, cmd::kExit});
  exit_action_ = Action(cmd::kExit);
  connect(file_menu_, &QMenu::aboutToShow, this, &CMainFrame::FillRecentFiles);
  FillRecentFiles();
  replay_menu_ = mb->addMenu(S(63623));
  replay_menu_->setObjectName(QStringLiteral("ReplayMenu"));
  connect(replay_menu_, &QMenu::aboutToShow, this, &CMainFrame::FillReplayMenu);
  FillReplayMenu();
  add(62001, {cmd::kCopy, cmd::kFind, cmd::kFindAgain, 0, cmd::kFormat, cmd::kHeaderFooter, cmd::kProperties});
  add(62002, {cmd::kViewToolbar, cmd::kGridBar, cmd::kViewStatusBar, cmd::kTaskPanel, cmd::kConsoleWindow,
              cmd::kChartBar, 0, cmd::kWorkBook, cmd::kWorkBookIcon, 0, cmd::kZoomIn, cmd::kZoom100, cmd::kZoomOut, 0,
              cmd::kRefresh, cmd::kFilter, cmd::kSort, 0, cmd::kIpLayer, cmd::kTwoWay, cmd::kNoCast, cmd::kSegments,
              cmd::kClientPorts});
  add(62003, {cmd::kResetConsole, cmd::kResetTables, 0, cmd::kAddressBook, cmd::kServicePort, cmd::kSiteGroups,
              cmd::kWeekTimer, cmd::kBlockPolicy, 0, cmd::kAdapterBindings, cmd::kNetBiosLookup, 0, cmd::kPreferences});
  window_menu_ = add(62004, {cmd::kCloseWindow, cmd::kCloseAll, 0, cmd::kNextWindow, cmd::kPrevWindow, 0,
                             cmd::kCascade, cmd::kTileHorizontal, cmd::kTileVertical});
  connect(window_menu_, &QMenu::aboutToShow, this, &CMainFrame::FillWindowList);
  add(62005, {cmd::kAbout});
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
    // With a Traffic Matrix or Host window open (the binding's hold aside).
    case cmd::kResetTables:
      ui.Enable(app_.Traffic() && app_.Traffic()->TrafficUsers() > (app_.HoldsLookupsForBinding() ? 1 : 0));
      return true;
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
    case cmd::kCloseWindow: ui.Enable(mdi_->activeSubWindow() || mdi_->currentSubWindow()); return true;
    case cmd::kNextWindow:
    case cmd::kPrevWindow: ui.Enable(mdi_->subWindowList().size() > 1); return true;
    case cmd::kCloseAll:
    case cmd::kCascade:
    case cmd::kTileHorizontal:
    case cmd::kTileVertical: ui.Enable(!mdi_->subWindowList().isEmpty()); return true;
    case cmd::kAddressBook: ui.Enable(bool(FindDialog(DialogId::kAddressBook))); return true;
    case cmd::kServicePort: ui.Enable(bool(FindDialog(DialogId::kServicePort))); return true;
    case cmd::kWeekTimer: ui.Enable(bool(FindDialog(DialogId::kWeekTimer))); return true;
    case cmd::kBlockPolicy: ui.Enable(bool(FindDialog(DialogId::kBlockPolicy))); return true;
    case cmd::kOpenHistory: ui.Enable(bool(FindDialog(DialogId::kOpenHistory))); return true;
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
    case cmd::kOpenHistory: run_dialog(DialogId::kOpenHistory); return true;
    // Site groups: the command exists and does nothing until grouping does.
    case cmd::kSiteGroups: run_dialog(DialogId::kSiteGroups); return true;
    case cmd::kNetBiosLookup:
      if (netbios_) netbios_->ToggleCommand();
      return true;
    case cmd::kCloseAll: CloseAll(); return true;
    case cmd::kTileHorizontal: LeaveWorkBook(); TileChildren(true); return true;
    case cmd::kTileVertical: LeaveWorkBook(); TileChildren(false); return true;
    case cmd::kCascade: LeaveWorkBook(); CascadeChildren(); return true;
    case cmd::kNextWindow: StepWindow(1); return true;
    case cmd::kPrevWindow: StepWindow(-1); return true;
    case cmd::kCloseWindow:
      if (QMdiSubWindow* sub = mdi_->activeSubWindow() ? mdi_->activeSubWindow() : mdi_->currentSubWindow()) sub->close();
      return true;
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
  pairs_synced_ = 0;
  ++pairs_gen_;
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

namespace {

// The paces a file is read at: as fast as it can be, its own, and faster.
constexpr double kReplayPaces[] = {0, 1, 10, 100};

QString PaceText(double pace) {
  if (pace == 0) return S(63624);
  if (pace == 1) return S(63625);
  return QString::fromStdString(Format(Str(63626).c_str(), static_cast<int>(pace)));
}

}  // namespace

void CMainFrame::OpenCaptureCommand() {
  std::vector<FileFilter> filters = ParseFileFilters(Str(65100));
  QStringList lines;
  for (const FileFilter& f : filters) lines << QString::fromStdString(DialogFilterLine(f));
  QFileDialog dlg(this, CommandTip(cmd::kOpenCapture).remove(QStringLiteral("...")));
  dlg.setObjectName(QStringLiteral("openCaptureDialog"));
  // Qt's own dialog, so the pace can sit below the file name.
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilters(lines);
  if (!app_.RecentFiles().empty())
    dlg.setDirectory(QFileInfo(QString::fromStdString(app_.RecentFiles().front())).absolutePath());
  auto* pace = new QComboBox(&dlg);
  pace->setObjectName(QStringLiteral("replayPace"));
  for (double p : kReplayPaces) pace->addItem(PaceText(p), p);
  // As the last file was opened (as fast as it can be, unless --speed said otherwise).
  const int at = pace->findData(app_.options().open_speed);
  pace->setCurrentIndex(at >= 0 ? at : 0);
  if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(S(63628), &dlg), row, 0);
    grid->addWidget(pace, row, 1);
  }
  if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  app_.OpenCaptureFile(dlg.selectedFiles().first().toStdString(), pace->currentData().toDouble());
}

void CMainFrame::FillReplayMenu() {
  if (!replay_menu_) return;
  replay_menu_->clear();
  ReplayProgress p;
  const bool file = app_.Driver().GetReplayProgress(&p);
  auto* paces = new QActionGroup(replay_menu_);
  for (double pace : kReplayPaces) {
    QAction* a = replay_menu_->addAction(PaceText(pace));
    a->setCheckable(true);
    a->setChecked(file && app_.ReplaySpeed() == pace);
    a->setEnabled(file);
    a->setData(pace);
    paces->addAction(a);
    // The bound file again from its start at this pace.
    connect(a, &QAction::triggered, this, [this, pace] { app_.ReplayAgain(pace); });
  }
  replay_menu_->addSeparator();
  QAction* cancel = replay_menu_->addAction(S(63627));
  cancel->setObjectName(QStringLiteral("ReplayCancelAction"));
  cancel->setEnabled(file && !p.finished && !p.looping);
  connect(cancel, &QAction::triggered, this, &CMainFrame::CancelReading);
}

void CMainFrame::CancelReading() {
  app_.CancelReplay();
  RefreshReplayStatus();
}

namespace {
// The one local file a drag carries; empty for several files, a folder, a remote URL or text.
QString DraggedCaptureFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().first();
  if (!url.isLocalFile()) return {};
  const QString path = url.toLocalFile();
  return QFileInfo(path).isFile() ? path : QString();
}
}  // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent* e) {
  if (!DraggedCaptureFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* e) {
  const QString path = DraggedCaptureFile(e->mimeData());
  if (path.isEmpty()) return;
  e->acceptProposedAction();
  // After the drop has returned: the file's binding may show a message box.
  QTimer::singleShot(0, this, [this, p = QFileInfo(path).absoluteFilePath().toStdString()] { app_.OpenCaptureFile(p); });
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
  const std::string when = DisplayStamp(StampNow(), StampKind::kDateTimeSeconds).toStdString();
  if (p.finished) {
    const std::string frames = QLocale(QLocale::English).toString(qulonglong(p.frames)).toStdString();
    if (p.cancelled) {
      const unsigned pct = p.size ? unsigned(std::min<uint64_t>(100, p.bytes * 100 / p.size)) : 0;
      return QString::fromStdString(Format(Str(63620).c_str(), name.c_str(), frames.c_str(), pct, when.c_str()));
    }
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
  if (replay_cancel_) replay_cancel_->setVisible(file && !p.finished && !p.looping);
  if (!file) return;
  replay_label_->setText(ReplayStatusText());
  replay_label_->setToolTip(QString::fromStdString(p.path));
  replay_bar_->setValue(p.size ? int(std::min<uint64_t>(100, p.bytes * 100 / p.size)) : 0);
}

}  // namespace nv
