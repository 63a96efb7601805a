// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/pane_bar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

#include "base/strings.h"
#include "gui/widgets/shared_font.h"

namespace nv {

// One pane of a bar: it only forwards painting and clicks to the bar, which
// keeps the slots.
class PaneWidget : public QWidget {
 public:
  PaneWidget(CPaneBar* bar, int index) : QWidget(bar), bar_(bar), index_(index) {
    setAttribute(Qt::WA_Hover, false);
  }
  int index() const { return index_; }
  QSize sizeHint() const override {
    int w = fixed_width_ > 0 ? fixed_width_ : 60;
    return QSize(w, qMax(kPaneImageHeight + 4, fontMetrics().height() + 4));
  }
  QSize minimumSizeHint() const override { return fixed_width_ > 0 ? sizeHint() : QSize(20, sizeHint().height()); }
  void SetFixedPaneWidth(int w) {
    fixed_width_ = w;
    setFixedWidth(w);
    updateGeometry();
  }
  int fixed_width() const { return fixed_width_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    bar_->PaintPane(index_, p, rect());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit bar_->PaneClicked(index_);
    QWidget::mouseReleaseEvent(e);
  }

 private:
  CPaneBar* bar_;
  int index_;
  int fixed_width_ = 0;
};

namespace {

// The two image lists, shared by every bar: built by the first bar created,
// freed with the last one destroyed.
struct ImageLists {
  int bars = 0;
  bool built = false;
  std::vector<QPixmap> list[2];
};
ImageLists& Lists() {
  static ImageLists l;
  return l;
}

std::vector<QPixmap> BuildList(const QString& resource) {
  std::vector<QPixmap> images;
  QSvgRenderer svg(resource);
  if (!svg.isValid()) return images;
  // The pictures are drawn exactly as stored on the 3-D face colour; no
  // colour of them is transparent.
  QPixmap strip(kPaneImageWidth * kPaneImages, kPaneImageHeight);
  strip.fill(QApplication::palette().color(QPalette::Button));
  {
    QPainter p(&strip);
    svg.render(&p, QRectF(0, 0, strip.width(), strip.height()));
  }
  for (int k = 0; k < kPaneImages; ++k)
    images.push_back(strip.copy(k * kPaneImageWidth, 0, kPaneImageWidth, kPaneImageHeight));
  return images;
}

void BuildLists() {
  ImageLists& l = Lists();
  l.list[0] = BuildList(QStringLiteral(":/res/151"));
  l.list[1] = BuildList(QStringLiteral(":/res/152"));
  l.built = true;
}

void FreeLists() {
  ImageLists& l = Lists();
  l.list[0].clear();
  l.list[1].clear();
  l.built = false;
}

}  // namespace

CPaneBar::CPaneBar(QWidget* parent) : QStatusBar(parent) {
  if (Lists().bars++ == 0) BuildLists();
  setFont(SharedFont());
  setSizeGripEnabled(false);
}

CPaneBar::~CPaneBar() {
  if (--Lists().bars == 0) FreeLists();
}

int CPaneBar::BarsAlive() { return Lists().bars; }
bool CPaneBar::ImageListsExist() { return Lists().built; }

const QPixmap* CPaneBar::Image(uint32_t state, int k) {
  const ImageLists& l = Lists();
  if (!l.built || state > 1 || k < 0 || k >= static_cast<int>(l.list[state].size())) return nullptr;
  return &l.list[state][k];
}

QCursor CPaneBar::HandCursor() {
  static QCursor cursor = [] {
    QSvgRenderer svg(QStringLiteral(":/res/174"));
    if (!svg.isValid()) return QCursor(Qt::PointingHandCursor);
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    svg.render(&p, QRectF(0, 0, 32, 32));
    p.end();
    return QCursor(pm, 12, 5);
  }();
  return cursor;
}

void CPaneBar::SetIndicators(const std::vector<unsigned>& ids) {
  for (PaneWidget* w : panes_) {
    removeWidget(w);
    delete w;
  }
  panes_.clear();
  ids_ = ids;
  bool stretched = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto* w = new PaneWidget(this, static_cast<int>(i));
    w->setFont(font());
    panes_.push_back(w);
    if (ids[i] == 0 && !stretched) {
      addWidget(w, 1);
      stretched = true;
    } else if (stretched) {
      addPermanentWidget(w);
    } else {
      addWidget(w);
    }
  }
}

unsigned CPaneBar::PaneId(int pane) const {
  return pane >= 0 && pane < PaneCount() ? ids_[pane] : 0;
}

void CPaneBar::SetPaneWidth(int pane, int width) {
  if (pane >= 0 && pane < PaneCount()) panes_[pane]->SetFixedPaneWidth(width);
}

void CPaneBar::SetPaneMinimumWidth(int pane, int min_width) {
  if (pane >= 0 && pane < PaneCount()) panes_[pane]->setMinimumWidth(min_width);
}

int CPaneBar::PaneWidth(int pane) const {
  return pane >= 0 && pane < PaneCount() ? panes_[pane]->width() : 0;
}

int CPaneBar::TextWidth(const QString& text) const { return QFontMetrics(font()).horizontalAdvance(text); }

void CPaneBar::SetTextColor(const QColor& c) {
  text_color_ = c;
  for (PaneWidget* w : panes_) w->update();
}

void CPaneBar::SetPaneText(int pane, const std::optional<QString>& text, bool erase) {
  if (!ValidSlot(pane)) return;
  slots_[pane].text = text;
  RedrawPane(pane, erase);
}

void CPaneBar::SetPaneNumber(int pane, uint32_t value, bool erase) {
  SetPaneText(pane, QString::number(value), erase);
}

void CPaneBar::SetPaneTextId(int pane, unsigned string_id, bool erase) {
  if (string_id == 0) return;
  SetPaneText(pane, QString::fromStdString(Str(string_id)), erase);
}

void CPaneBar::SetPaneBits(int pane, uint16_t mask, unsigned first_string, const std::optional<QString>& separator,
                           bool erase) {
  if (first_string == 0) return;
  QString text;
  for (unsigned n = 0; n < 16; ++n) {
    if (!(mask & (1u << n))) continue;
    if (!text.isEmpty() && separator) text += *separator;
    text += QString::fromStdString(Str(first_string + n - 1));
  }
  SetPaneText(pane, text, erase);
}

void CPaneBar::SetPaneCheck(int pane, bool on, bool erase) {
  if (!ValidSlot(pane)) return;
  slots_[pane].state = on ? 0 : 1;
  RedrawPane(pane, erase);
}

void CPaneBar::SetPaneState(int pane, uint32_t state, bool erase) {
  if (!ValidSlot(pane)) return;
  if (state <= 1) slots_[pane].state = state;
  RedrawPane(pane, erase);
}

void CPaneBar::RedrawPane(int pane, bool erase) {
  // Qt repaints a widget's whole background anyway; `erase` needs no more.
  if (pane >= 0 && pane < PaneCount()) panes_[pane]->update();
}

std::optional<QString> CPaneBar::PaneText(int pane) const {
  return ValidSlot(pane) ? slots_[pane].text : std::nullopt;
}

uint32_t CPaneBar::PaneState(int pane) const { return ValidSlot(pane) ? slots_[pane].state : 0; }

void CPaneBar::SetPaneClickable(int pane, bool on) {
  if (pane < 0 || pane >= PaneCount()) return;
  if (on)
    panes_[pane]->setCursor(HandCursor());
  else
    panes_[pane]->unsetCursor();
}

bool CPaneBar::PaneClickable(int pane) const {
  return pane >= 0 && pane < PaneCount() && panes_[pane]->testAttribute(Qt::WA_SetCursor);
}

void CPaneBar::SetPaneToolTip(int pane, const QString& tip) {
  if (pane >= 0 && pane < PaneCount()) panes_[pane]->setToolTip(tip);
}

QString CPaneBar::PaneToolTip(int pane) const {
  return pane >= 0 && pane < PaneCount() ? panes_[pane]->toolTip() : QString();
}

int CPaneBar::PaneAtPoint(const QPoint& p) const {
  for (PaneWidget* w : panes_) {
    if (w->isVisible() && w->geometry().contains(p)) return w->index();
  }
  return -1;
}

void CPaneBar::PaintPane(int pane, QPainter& p, const QRect& r) const {
  if (!ValidSlot(pane)) return;  // panes beyond 7 are not served
  const Slot& s = slots_[pane];
  int k = static_cast<int>(PaneId(pane)) - static_cast<int>(kPaneFirstPicture);
  p.setFont(font());
  p.setPen(text_color_);
  if (k < 0) {
    // The message pane reads like any status line, from the left; the
    // other text panes are centred.
    const int align = PaneId(pane) == 0 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter;
    if (s.text) p.drawText(PaneId(pane) == 0 ? r.adjusted(4, 0, 0, 0) : r, align, *s.text);
    return;
  }
  const QPixmap* image = Image(s.state, k);
  if (!image) return;
  p.drawPixmap(r.topLeft() + QPoint(0, (r.height() - kPaneImageHeight) / 2), *image);
  if (s.text) p.drawText(r.adjusted(22, 0, 0, 0), Qt::AlignCenter, *s.text);
}

}  // namespace nv
