// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A status bar of owner-drawn panes that show a small picture and a text.
// The main window's status bar and the status bar of every traffic window
// are pane bars. Pane slots 0 to 7 hold a state (0 or 1, which picks the
// image list) and a text; a pane's identifier picks its picture: image
// number = identifier - 61402, identifiers below 61402 draw text only.
#include <QColor>
#include <QPixmap>
#include <QStatusBar>
#include <optional>
#include <vector>

namespace nv {

constexpr unsigned kPaneFirstPicture = 61402;
constexpr unsigned kPaneDate = 61400;
constexpr unsigned kPaneTime = 61401;
constexpr unsigned kPaneRefresh = 61402;
constexpr unsigned kPaneCount = 61403;
constexpr unsigned kPaneSort = 61404;
constexpr unsigned kPaneLayer = 61405;
constexpr unsigned kPaneTwoWay = 61406;
constexpr unsigned kPaneNoCast = 61407;
constexpr unsigned kPaneFilter = 61410;
constexpr int kPaneSlots = 8;
constexpr int kPaneImages = 12;
constexpr int kPaneImageWidth = 20;
constexpr int kPaneImageHeight = 16;
// The framework's status bar identifier; pane clicks come from it.
constexpr int kStatusBarId = 59393;

class PaneWidget;

class CPaneBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit CPaneBar(QWidget* parent = nullptr);
  ~CPaneBar() override;

  // Creates one pane per identifier, in order. The first pane of identifier
  // 0 stretches (the message pane); panes after it are permanent.
  void SetIndicators(const std::vector<unsigned>& ids);
  int PaneCount() const { return static_cast<int>(panes_.size()); }
  unsigned PaneId(int pane) const;
  // Fixed pixel width of a pane.
  void SetPaneWidth(int pane, int width);
  // Lets a pane of that width give way down to `min_width` when the bar is
  // narrower (a wide last pane is cut by the window's edge rather than
  // holding the window wide).
  void SetPaneMinimumWidth(int pane, int min_width);
  int PaneWidth(int pane) const;
  // Width of `text` in the bar's font.
  int TextWidth(const QString& text) const;

  void SetTextColor(const QColor& c);
  QColor TextColor() const { return text_color_; }

  // `text` empty optional removes the pane's text. `erase` repaints the
  // pane's background as well (every repaint does on this platform).
  void SetPaneText(int pane, const std::optional<QString>& text, bool erase = true);
  void SetPaneNumber(int pane, uint32_t value, bool erase = true);
  void SetPaneTextId(int pane, unsigned string_id, bool erase = true);
  void SetPaneBits(int pane, uint16_t mask, unsigned first_string, const std::optional<QString>& separator,
                   bool erase = true);
  void SetPaneCheck(int pane, bool on, bool erase = true);
  void SetPaneState(int pane, uint32_t state, bool erase = true);
  void RedrawPane(int pane, bool erase = true);

  // What a slot holds (for the owner and for tests).
  std::optional<QString> PaneText(int pane) const;
  uint32_t PaneState(int pane) const;

  // Hand cursor while the mouse is over the pane (a clickable pane).
  void SetPaneClickable(int pane, bool on);
  bool PaneClickable(int pane) const;
  // The tip shown while the mouse rests on the pane (empty: none).
  void SetPaneToolTip(int pane, const QString& tip);
  QString PaneToolTip(int pane) const;
  // Index of the pane under a point in the bar's coordinates, or -1.
  int PaneAtPoint(const QPoint& p) const;

  // The shared image lists (state 0 from bitmap 151, state 1 from 152).
  static int BarsAlive();
  static bool ImageListsExist();
  static const QPixmap* Image(uint32_t state, int k);
  // The hand cursor (cursor resource 174, hot spot (12, 5)).
  static QCursor HandCursor();

 signals:
  // A left click on pane `pane`.
  void PaneClicked(int pane);

 private:
  friend class PaneWidget;
  struct Slot {
    uint32_t state = 0;
    std::optional<QString> text;
  };
  void PaintPane(int pane, QPainter& p, const QRect& r) const;
  bool ValidSlot(int pane) const { return pane >= 0 && pane < kPaneSlots; }

  std::vector<PaneWidget*> panes_;
  std::vector<unsigned> ids_;
  Slot slots_[kPaneSlots];
  QColor text_color_{0, 0, 0};
};

}  // namespace nv
