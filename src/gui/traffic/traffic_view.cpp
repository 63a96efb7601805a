// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/traffic_view.h"

#include "gui/widgets/date_text.h"

#include <QAction>
#include <QHeaderView>
#include <algorithm>

#include "accounting/refresh_pass.h"
#include "base/home.h"
#include "base/settings.h"
#include "base/strings.h"
#include "gui/app/grid_command_bridge.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/traffic/ui_call.h"
#include "gui/widgets/grid_shared.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

constexpr unsigned kStrShowAll = 64053;
constexpr unsigned kStrClientPortsRow = 65431;
constexpr unsigned kStrHostName = 64054;
constexpr unsigned kStrNetworkAddress = 64055;
constexpr unsigned kStrVendorCode = 64056;
constexpr unsigned kStrSort = 64057;
constexpr unsigned kStrDescending = 64058;
constexpr unsigned kStrAscending = 64059;
constexpr unsigned kStrTwoWay = 64049;
constexpr unsigned kStrNoCast = 64050;
constexpr unsigned kStrIpLayer = 64051;
constexpr unsigned kStrFilter = 64052;
constexpr unsigned kStrSegmentColumn = 64963;

QAction* AddCommand(QMenu* m, int id, unsigned text, bool checkable = false, bool checked = false,
                    bool enabled = true) {
  QAction* a = m->addAction(S(text));
  a->setData(id);
  if (checkable) {
    a->setCheckable(true);
    a->setChecked(checked);
  }
  a->setEnabled(enabled);
  return a;
}

}  // namespace

CTrafficView::CTrafficView(CTrafficFrame* frame, TrafficTableModel* model, const char* section, QColor row_colour)
    : CGridView(frame, model), CWindowView(this), frame_(frame), model_(model), section_(section),
      row_colour_(row_colour) {
  model_->setParent(this);
  gate_ = UiGate::Make(this);
  // Light rows need a screen of more than 256 colours. Every other row
  // (grid rows 2, 4, 6, ...: entries 1, 3, 5, ...) takes the colour.
  if (CNetvaneApp* app = CNetvaneApp::Get()) colour_rows_ = app->screen_colors > 8;
  if (colour_rows_) {
    GridCellStyle s;
    s.background = row_colour_;
    model_->setAlternateRowStyle(s);
  }
  if (CNetvaneApp* app = CNetvaneApp::Get()) setBaseFont(app->Font());
  // The headers and the column order are there from the start.
  model_->SetSegmentColumn(frame_->Segments());
  ApplyApplicationsColumn();
  ApplyHeaders();
  RestoreOrder();
  // One click on a header sorts (the header no longer selects its column),
  // and the header shows by which column and in which order.
  QHeaderView* h = horizontalHeader();
  disconnect(h, SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
  disconnect(h, SIGNAL(sectionEntered(int)), this, SLOT(_q_selectColumn(int)));
  h->setSectionsClickable(true);
  h->setSortIndicatorShown(true);
  connect(h, &QHeaderView::sectionClicked, this, &CTrafficView::OnHeaderClick);
}

CTrafficView::~CTrafficView() {
  // Any feed still running finds the gate closed from now on.
  StoreOrder();
}

void CTrafficView::RestoreOrder() {
  const int n = model_->BaseColumns();
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (!LoadColOrder(Home(), section_, bytes.data(), bytes.size())) return;
  std::vector<int> pos(bytes.begin(), bytes.end());
  if (model_->SegmentColumn()) pos.push_back(n + 1);
  if (const int a = model_->ApplicationsColumn()) pos.push_back(a);
  setColumnPositions(pos);
}

void CTrafficView::StoreOrder() const {
  if (!section_ || !GridShared::instance().settings().SaveSettings) return;
  const int n = model_->BaseColumns();
  const std::vector<int> pos = columnPositions();
  // The kind's columns in their grid order, numbered 1..n without the
  // Segment and Applications columns wherever they stand.
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int i = 0; i < n && i < static_cast<int>(pos.size()); ++i) {
    const int p = pos[static_cast<size_t>(i)];
    int before = 0;
    for (size_t j = static_cast<size_t>(n); j < pos.size(); ++j) before += pos[j] < p ? 1 : 0;
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(p - before);
  }
  SaveColOrder(Home(), section_, bytes.data(), bytes.size());
}

void CTrafficView::ApplySegmentColumn() {
  const bool on = frame_->Segments();
  if (on == model_->SegmentColumn()) return;
  StoreOrder();
  EndFeed();
  model_->ClearShown();
  model_->SetSegmentColumn(on);
  ApplyHeaders();
  RestoreOrder();
  InitialWidths();
}

bool CTrafficView::Feeding() const {
  RefreshWorker* w = frame_ ? frame_->Worker() : nullptr;
  return w && w->RowFeedRunning();
}

// Host rows show their busiest applications while the application table
// runs (Preferences, Applications); the column is set when the window opens.
void CTrafficView::ApplyApplicationsColumn() {
  auto* hosts = qobject_cast<HostTableModel*>(model_);
  CNetvaneApp* app = CNetvaneApp::Get();
  if (hosts && app) model_->SetApplicationsColumn(app->settings.Applications != 0);
}

void CTrafficView::OnInitialUpdate() {
  model_->ClearShown();
  model_->SetSegmentColumn(frame_->Segments());
  ApplyHeaders();
  InitialWidths();
  frame_->SetFilterPane();
  frame_->SetSortPane();
  ShowSortIndicator();
}

void CTrafficView::OnUpdate(CWindowView*, int hint) {
  switch (hint) {
    case kHintNewData: {
      if (!frame_->HasTable() || frame_->EntryCount() == 0) {
        EndFeed();
        model_->ClearShown();
        return;
      }
      if (!Feeding()) StartRowFeed(frame_->EntryCount());
      return;
    }
    case kHintReset: {
      // Resetting the live tables leaves a past period as it is.
      if (frame_->IsHistory()) return;
      // The grid empties at once; the first rows of the new count come with
      // the pass timer 2 starts.
      EndFeed();
      model_->ClearShown();
      frame_->ResetTable();
      if (CWindowDoc* d = GetDocument()) d->SetTitle(frame_->SinceTitle());
      frame_->SetCountPane();
      frame_->SetTimer(2, 2000);
      return;
    }
    case kHintRetitle:
      OnRetitle();
      return;
    default:
      return;
  }
}

void CTrafficView::EndFeed() {
  ++token_;
  if (RefreshWorker* w = frame_->Worker()) w->EndRowFeed();
}

void CTrafficView::StartRowFeed(uint32_t count) {
  RefreshWorker* w = frame_->Worker();
  if (!w) return;
  const intptr_t token = ++token_;
  std::shared_ptr<UiGate> gate = gate_;
  RowFeed feed;
  feed.begin = [gate, token](const WorkerRun& run, uint32_t n) {
    CallOnUi(gate, run, [n, token](QObject* view) { SendMsg(view, Msg::ThreadUpdate, n, token); });
  };
  // Rows go over in chunks: each call copies a few hundred entries into the
  // grid's copy, which makes cells only for the rows on screen.
  feed.rows = [gate, token](const WorkerRun& run, uint32_t first, uint32_t n) {
    CallOnUi(gate, run, [first, n, token](QObject* view) {
      if (auto* v = qobject_cast<CTrafficView*>(view)) v->OnFeedRows(first, n, token);
    });
  };
  feed.resize = [gate](const WorkerRun&) {
    PostOnUi(gate, [](QObject* view) { PostMsg(view, Msg::ResizeColumn); });
  };
  feed.fit_size = GridShared::instance().settings().FitSize != 0;
  w->StartRowFeed(count, std::move(feed));
}

bool CTrafficView::CurrentFeed(intptr_t token) const { return token == token_ && Feeding(); }

void CTrafficView::OnFeedBegin(uint32_t count, intptr_t token) {
  if (!CurrentFeed(token)) return;
  feed_rows_ = count;
  ShowSortIndicator();  // the sort rule may have come from the Sorting dialog
  if (auto* hosts = qobject_cast<HostTableModel*>(model_); hosts && model_->ApplicationsColumn()) {
    CNetvaneApp* app = CNetvaneApp::Get();
    std::shared_ptr<apps::AppFlowTable> table = app ? app->Applications() : nullptr;
    hosts->SetHostApplications(table ? std::make_shared<const apps::HostApplications>(table->BusiestByHost())
                                     : nullptr);
  }
  model_->BeginRows(count);
}

void CTrafficView::OnFeedRows(uint32_t first, uint32_t n, intptr_t token) {
  if (!CurrentFeed(token)) return;
  model_->TakeRows(first, n);
  if (first + n == feed_rows_) emit lastRowShown();
}

void CTrafficView::InitialWidths() {
  QHeaderView* h = horizontalHeader();
  const QList<int> times = model_->TimeColumns();
  // As wide as the form shown (the locale's may be wider than 12/31 12:59:59 PM).
  const int stamp = fontMetrics().horizontalAdvance(
                        std::max(QStringLiteral("12/31 12:59:59 PM"), DisplayStamp(1798761599, StampKind::kMonthDayTime),
                                 [](const QString& a, const QString& b) { return a.size() < b.size(); })) +
                    12;
  // Address columns start wide enough for the longest IPv6 text, so a
  // dual-stack table reads whole even with FitSize off.
  const int address = fontMetrics().horizontalAdvance(QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")) + 12;
  for (int c = 0; c < model_->columnCount(); ++c) {
    const int head = h->fontMetrics().horizontalAdvance(model_->header(c)) + 16;
    int w = std::max(head, h->defaultSectionSize());
    if (times.contains(c + 1)) w = std::max(w, stamp);
    if (model_->IsAddressColumn(c + 1)) w = std::max(w, address);
    setColumnWidth(c, w);
  }
}

void CTrafficView::FitTextColumns() { fitColumns(model_->TextModelColumns()); }

void CTrafficView::Rename() {
  const int rows = model_->rowCount();
  if (rows == 0 || !frame_->HasTable()) return;
  if (!frame_->Rename(static_cast<uint32_t>(rows))) return;
  model_->RetakeNames();
  if (GridShared::instance().settings().FitSize) FitTextColumns();
}

// ---------------------------------------------------------------- menus

QMenu* CTrafficView::WindowMenu() {
  auto* m = new QMenu(this);
  if (frame_->HasLayer()) {
    AddCommand(m, viewcmd::kIpLayer, kStrIpLayer, true, frame_->IpLayer());
    if (frame_->PaneIndex(CTrafficFrame::Pane::kTwoWay) >= 0)
      AddCommand(m, viewcmd::kTwoWay, kStrTwoWay, true, frame_->TwoWay());
    AddCommand(m, viewcmd::kNoCast, kStrNoCast, true, frame_->NoCast());
    m->addSeparator();
    AddCommand(m, viewcmd::kFilter, kStrFilter, false, false, frame_->IpLayer());
    m->addSeparator();
  }
  AddCommand(m, viewcmd::kSegments, kStrSegmentColumn, true, frame_->Segments());
  if (frame_->HasClientPorts()) AddCommand(m, viewcmd::kClientPorts, kStrClientPortsRow, true, frame_->ClientPorts());
  m->addSeparator();
  AddCommand(m, viewcmd::kShowAll, kStrShowAll);
  return m;
}

bool CTrafficView::OptionState(int id, bool* enabled, bool* checked) const {
  bool en = true, ch = false;
  switch (id) {
    case viewcmd::kIpLayer:
      en = frame_->HasLayer();
      ch = en && frame_->IpLayer();
      break;
    case viewcmd::kTwoWay:
      en = frame_->HasLayer() && frame_->PaneIndex(CTrafficFrame::Pane::kTwoWay) >= 0;
      ch = en && frame_->TwoWay();
      break;
    case viewcmd::kNoCast:
      en = frame_->HasLayer();
      ch = en && frame_->NoCast();
      break;
    case viewcmd::kSegments: ch = frame_->Segments(); break;
    case viewcmd::kClientPorts:
      en = frame_->HasClientPorts();
      ch = en && frame_->ClientPorts();
      break;
    default: return false;
  }
  if (enabled) *enabled = en;
  if (checked) *checked = ch;
  return true;
}

QMenu* CTrafficView::ColumnMenu(int logical) {
  auto* m = new QMenu(this);
  const uint16_t* bits = frame_->AddrModeSetting();
  if (model_->IsAddressColumn(logical) && bits) {
    AddCommand(m, viewcmd::kHostName, kStrHostName, true, (*bits & 4) != 0);
    if (!frame_->IpLayer()) {
      AddCommand(m, viewcmd::kNetworkAddress, kStrNetworkAddress, true, (*bits & 1) != 0);
      AddCommand(m, viewcmd::kVendorCode, kStrVendorCode, true, (*bits & 2) != 0);
    }
    m->addSeparator();
  }
  QMenu* sort = m->addMenu(S(kStrSort));
  AddCommand(sort, viewcmd::kDescending, kStrDescending);
  AddCommand(sort, viewcmd::kAscending, kStrAscending);
  m->addSeparator();
  AddCommand(m, viewcmd::kShowAll, kStrShowAll);
  return m;
}

QMenu* CTrafficView::BuildContextMenu(const GridHit& hit) {
  if (hit.row < 0 || hit.col < 0) return nullptr;
  if (hit.col == 0) return WindowMenu();
  if (hit.logical < 0) return nullptr;
  // The column is known by its header text; a text no column has gets no menu.
  const int logical = model_->LogicalOfHeader(model_->header(hit.logical));
  if (logical == 0) return nullptr;
  return ColumnMenu(logical);
}

void CTrafficView::OnContextMenu(const GridHit& hit, const QPoint& globalPos) {
  menu_column_ = hit.col;
  // A right click on a column's header makes that column current, so the
  // Sort commands sort by the column clicked.
  if (hit.row == 0 && hit.logical >= 0 && model_->rowCount() > 0) {
    const int r = currentIndex().isValid() ? currentIndex().row() : 0;
    setCurrentIndex(model_->index(r, hit.logical));
  }
  std::unique_ptr<QMenu> menu(BuildContextMenu(hit));
  if (!menu) return;
  QAction* chosen = menu->exec(globalPos);
  if (chosen) RunCommand(chosen->data().toInt());
}

void CTrafficView::RunCommand(int id) {
  switch (id) {
    case viewcmd::kHostName:
    case viewcmd::kNetworkAddress:
    case viewcmd::kVendorCode: {
      uint16_t* bits = frame_->AddrModeSetting();
      if (!bits) return;
      *bits ^= id == viewcmd::kHostName ? 4 : id == viewcmd::kNetworkAddress ? 1 : 2;
      Rename();
      return;
    }
    case viewcmd::kIpLayer: frame_->ToggleProtocolLayer(); return;
    case viewcmd::kTwoWay: frame_->ToggleTwoWay(); return;
    case viewcmd::kNoCast: frame_->ToggleNoCast(); return;
    case viewcmd::kFilter: frame_->FilterCommand(); return;
    case viewcmd::kSegments:
      frame_->ToggleSegments();
      ApplySegmentColumn();
      return;
    case viewcmd::kClientPorts: frame_->ToggleClientPorts(); return;
    case viewcmd::kDescending:
    case viewcmd::kAscending: {
      GridHit cur = currentHit();
      const int c = cur.col >= 0 ? cur.col : menu_column_;
      SortByGridColumn(c, id == viewcmd::kAscending);
      return;
    }
    case viewcmd::kShowAll:
      showAll();
      if (frame_->HasLayer() && frame_->filter_index != 0) frame_->ShowAll();
      return;
    default:
      return;
  }
}

void CTrafficView::SortByGridColumn(int c, bool ascending) {
  if (c <= 0 || c > model_->Columns()) return;
  const int logical = logicalColumnAt(c) + 1;
  if (logical <= 0 || logical > model_->BaseColumns()) return;  // the Segment column does not sort
  frame_->SetSortBy(static_cast<uint16_t>(logical | (ascending ? kSortAscending : 0)));
  ShowSortIndicator();
  // A new pass sorts the table; the next row feed refills the grid.
  frame_->StartPassNow();
}

void CTrafficView::OnHeaderClick(int section) {
  const int c = gridColumnOf(section);
  const int logical = logicalColumnAt(c) + 1;
  if (c <= 0 || logical <= 0) return;
  const uint16_t now = frame_->SortBy();
  const bool same = (now & ~kSortAscending) == logical;
  SortByGridColumn(c, same ? !SortAscending(now) : false);
}

void CTrafficView::ShowSortIndicator() {
  QHeaderView* h = horizontalHeader();
  const uint16_t rule = frame_->SortBy();
  const int column = rule & ~kSortAscending;
  int at = -1;
  for (int s = 0; s < h->count() && at < 0; ++s)
    if (logicalColumnAt(gridColumnOf(s)) + 1 == column) at = s;
  const Qt::SortOrder order = SortAscending(rule) ? Qt::AscendingOrder : Qt::DescendingOrder;
  if (h->sortIndicatorSection() != at || h->sortIndicatorOrder() != order) h->setSortIndicator(at, order);
}

void CTrafficView::OnCellDoubleClick(const GridHit& hit) {
  // A header is sorted by its single click (which turns the order round).
  if (hit.row < 1) return;
  SortByGridColumn(hit.col, SortAscending(frame_->SortBy()));
}

void CTrafficView::OnColumnsMoved(const std::vector<int>&) { StoreOrder(); }

bool CTrafficView::event(QEvent* e) {
  if (auto* m = AsMsg(e, Msg::ThreadUpdate)) {
    OnFeedBegin(static_cast<uint32_t>(m->wParam()), m->lParam());
    return true;
  }
  if (auto* m = AsMsg(e, Msg::ThreadRow)) {
    OnFeedRows(static_cast<uint32_t>(m->wParam()), 1, m->lParam());
    return true;
  }
  if (AsMsg(e, Msg::ResizeColumn)) {
    FitTextColumns();
    return true;
  }
  if (AsMsg(e, Msg::AddrBookChange)) {
    Rename();
    return true;
  }
  // The window's options come from the main window's View menu as well as
  // from the row-number column's menu.
  if (auto* c = AsCommand(e); c && OptionState(c->id(), nullptr, nullptr)) {
    RunCommand(c->id());
    c->accept();
    return true;
  }
  if (auto* u = AsCommandUi(e)) {
    bool enabled = false, checked = false;
    if (OptionState(u->id(), &enabled, &checked)) {
      u->Enable(enabled);
      u->SetCheck(checked);
      return true;
    }
  }
  return RouteBaseEvent(this, e) || CGridView::event(e);
}

}  // namespace nv
