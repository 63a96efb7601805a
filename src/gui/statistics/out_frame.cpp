// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/statistics/out_frame.h"

#include "gui/widgets/date_text.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/strings.h"
#include "gui/app/grid_command_bridge.h"
#include "gui/app/registered_messages.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

const QColor kLabelGrey(192, 192, 192);

// Console tabs in their order, with their tab labels.
struct TabDesc {
  ConsoleTab tab;
  unsigned label;
};
constexpr TabDesc kTabs[] = {
    {ConsoleTab::kPackets, 64025},
    {ConsoleTab::kTcpUdp, 64026},
    {ConsoleTab::kProtocols, 64029},
    {ConsoleTab::kPacketSize, 64030},
};

}  // namespace

// ---------------------------------------------------------------- COutView

COutView::COutView(ConsoleTab tab, const StatSource& source, QWidget* parent)
    : CGridView(parent), CWindowView(this), tab_(tab), source_(source) {
  setHeadersAllowed(false, false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  horizontalHeader()->setSectionsMovable(false);
  GridCellStyle ro;
  ro.readOnly = true;
  gridModel()->setDefaultStyle(ro);
}

void COutView::ConsoleLayout(const std::vector<unsigned>& labels, int rows_per_block, int columns) {
  const int items = static_cast<int>(labels.size());
  GridModel* m = gridModel();
  rows_ = rows_per_block;
  columns_ = columns;
  has_octets_ = columns > 6;
  m->clearSpans();
  m->setColumnCount(columns);
  m->setRowCount(rows_per_block + 1);
  // Header row: one merged cell per half (one over the whole grid for the size tab).
  const int half = has_octets_ ? columns / 2 : columns;
  m->setSpan(0, 0, 1, half);
  if (has_octets_) m->setSpan(0, half, 1, columns - half);
  GridCellStyle head;
  head.hAlign = Qt::AlignHCenter;
  head.bold = true;
  m->setRowStyle(0, head);
  // Counts and shares right-aligned.
  GridCellStyle right;
  right.hAlign = Qt::AlignRight;
  for (int c = 0; c < columns; ++c)
    if (c % 3 != 0) m->setColumnStyle(c, right);

  GridCellStyle grey;
  grey.background = kLabelGrey;
  QString longest;
  for (int i = 0; i < items; ++i) {
    const QString label = S(labels[size_t(i)]);
    if (label.size() > longest.size()) longest = label;
    const int row = i % rows_per_block + 1;
    const int col = i < rows_per_block ? 1 : 4;
    for (int h = 0; h < (has_octets_ ? 2 : 1); ++h) {
      const int c = col + h * (columns / 2) - 1;  // model column
      m->setCell(row, c, label);
      m->setCellStyle(row, c, grey);
    }
  }
  const QFontMetrics fm(font());
  label_width_ = fm.horizontalAdvance(longest) + 2 * fm.averageCharWidth() + 6;
  laid_out_ = true;
  ShareWidths();
}

void COutView::ShareWidths() {
  if (!laid_out_) return;
  const QFontMetrics fm(font());
  const int avg = std::max(1, fm.averageCharWidth());
  int counts = 0, shares = 0, labels = 0;
  for (int c = 0; c < columns_; ++c) {
    if (c % 3 == 0) ++labels;
    else if (c % 3 == 1) ++counts;
    else ++shares;
  }
  const int width = viewport()->width();
  int count_w = 10 * avg + 6, share_w = 8 * avg + 6;
  if (width >= 72 * avg) {
    // The rest of the grid goes to counts and shares, 10 to 8.
    const int rest = width - labels * label_width_;
    const int parts = counts * 10 + shares * 8;
    if (rest > 0 && parts > 0) {
      count_w = std::max(count_w, rest * 10 / parts);
      share_w = std::max(share_w, rest * 8 / parts);
    }
  }
  for (int c = 0; c < columns_; ++c)
    setColumnWidth(c, c % 3 == 0 ? label_width_ : c % 3 == 1 ? count_w : share_w);
}

void COutView::resizeEvent(QResizeEvent* e) {
  CGridView::resizeEvent(e);
  ShareWidths();
}

void COutView::OnInitialUpdate() {
  const ConsoleTable t = BuildConsoleTable(tab_, *source_.stat, source_.medium);
  std::vector<unsigned> labels;
  for (const ConsoleItem& it : t.items) labels.push_back(it.label_id);
  ConsoleLayout(labels, t.rows_per_block, t.columns);
  WriteHeaders();
  WriteCells();
}

void COutView::OnUpdate(CWindowView*, int hint) {
  if (!laid_out_) return;
  if (hint == 2 || hint == kHintReset) WriteHeaders();
  WriteCells();
}

void COutView::WriteHeaders() {
  const std::string original = source_.since ? *source_.since : std::string();
  const QString since = QString::fromStdString(original);
  // Saved and copied in the original's form, shown in the preferred one.
  const QString shown = DisplaySince(original);
  GridModel* m = gridModel();
  auto head = [&](int col, unsigned id) {
    m->setCell(0, col, S(id).replace(QStringLiteral("%s"), since));
    m->setShownText(0, col, shown == since ? QString() : S(id).replace(QStringLiteral("%s"), shown));
  };
  if (has_octets_) {
    head(0, 64042);
    head(columns_ / 2, 64043);
  } else {
    head(0, 64044);
  }
}

void COutView::WriteCells() {
  const ConsoleTable t = BuildConsoleTable(tab_, *source_.stat, source_.medium);
  const uint64_t total_packets = source_.stat->TotalPackets;
  const uint64_t total_octets = source_.stat->TotalOctets;
  GridModel* m = gridModel();
  for (int i = 0; i < static_cast<int>(t.items.size()); ++i) {
    const ConsoleItem& it = t.items[size_t(i)];
    const ConsoleCellPos p = ConsolePosition(t, i);
    m->setCell(p.row, p.count_col - 1, QString::fromStdString(ConsoleItemCount(it, false)));
    m->setCell(p.row, p.share_col - 1, QString::fromStdString(ConsoleItemShare(it, false, total_packets)));
    if (!t.has_octets) continue;
    const int o = t.columns / 2;
    m->setCell(p.row, p.count_col - 1 + o, QString::fromStdString(ConsoleItemCount(it, true)));
    m->setCell(p.row, p.share_col - 1 + o, QString::fromStdString(ConsoleItemShare(it, true, total_octets)));
  }
}

QString COutView::CellText(int row, int col) const { return gridModel()->cellText(row, col - 1); }

bool COutView::event(QEvent* e) { return RouteBaseEvent(this, e) || CGridView::event(e); }

// ---------------------------------------------------------------- COutFrame

COutFrame::COutFrame(QWidget* parent, const StatSource& source) : QWidget(parent), source_(source) {
  setObjectName(QStringLiteral("COutFrame"));
  doc_ = new CWindowDoc(nullptr, this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("ConsoleTabs"));
  tabs_->setDocumentMode(true);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(tabs_);
  for (const TabDesc& d : kTabs) {
    COutView* v = nullptr;
    switch (d.tab) {
      case ConsoleTab::kPackets: v = new CPacketView(source_, tabs_); break;
      case ConsoleTab::kTcpUdp: v = new CTCPView(source_, tabs_); break;
      case ConsoleTab::kProtocols: v = new CProtoView(source_, tabs_); break;
      case ConsoleTab::kPacketSize: v = new CSizeView(source_, tabs_); break;
    }
    doc_->AddView(v);
    tabs_->addTab(v, S(d.label));
  }
  tabs_->setCurrentIndex(0);
  doc_->SendInitialUpdate();
  // The timer refreshes only the tab on show, so a tab brought forward would
  // show the counts (and since headers) of its last visit until the next
  // tick, up to StatPoll seconds away: bring it up to date as it appears.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (COutView* v = view(tab)) v->OnUpdate(nullptr, 2);
  });
  // Tall enough for the longest tab (the protocols' five rows and the
  // header), so no row is ever cut off by the panel.
  int rows = 0, row_h = 0, frame_w = 0;
  for (int i = 0; i < tabs_->count(); ++i)
    if (COutView* v = view(i)) {
      rows = std::max(rows, v->gridModel()->rowCount());
      row_h = std::max(row_h, v->rowHeight(0));
      frame_w = std::max(frame_w, v->frameWidth());
    }
  setMinimumHeight(tabs_->tabBar()->sizeHint().height() + rows * row_h + 2 * frame_w + 2);
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &COutFrame::OnTimer);
  StartTimer();
}

COutFrame::~COutFrame() {
  timer_->stop();
  // The views go with the tab widget; leave the document first.
  for (int i = 0; i < tabs_->count(); ++i)
    if (COutView* v = view(i)) doc_->RemoveView(v);
}

COutView* COutFrame::view(int tab) const { return qobject_cast<COutView*>(tabs_->widget(tab)); }

COutView* COutFrame::ActiveView() const { return qobject_cast<COutView*>(tabs_->currentWidget()); }

int COutFrame::TimerInterval() const { return timer_->isActive() ? timer_->interval() : 0; }

void COutFrame::StartTimer() {
  const uint32_t secs = source_.settings ? source_.settings->StatPoll : 10;
  timer_->start(static_cast<int>(std::clamp<uint32_t>(secs, 1, 86400) * 1000));
}

void COutFrame::OnTimer() {
  if (COutView* v = ActiveView()) v->OnUpdate(nullptr, kHintNewData);
  else doc_->UpdateAllViews(nullptr, kHintNewData);
}

void COutFrame::UpdateActiveView(int hint) {
  if (COutView* v = ActiveView()) v->OnUpdate(nullptr, hint);
}

bool COutFrame::event(QEvent* e) {
  if (RegisteredEvent* m = AsMsg(e, Msg::TimerChange)) {
    timer_->stop();
    StartTimer();
    m->accept();
    return true;
  }
  return QWidget::event(e);
}

void COutFrame::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  tabs_->update();
}

}  // namespace nv
