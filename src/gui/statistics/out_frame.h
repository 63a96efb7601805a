// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console window: four tabbed read-only grids of counts and shares of
// the statistics record (Packets, TCP/UDP, Protocols, Packet Size), inside
// the Console Panel. The frame refreshes the active tab every StatPoll
// seconds (timer 1); "TimerChange" restarts the timer with the current
// period.
#include <QWidget>
#include <string>

#include "gui/app/window_doc.h"
#include "gui/statistics/stat_source.h"
#include "gui/widgets/grid_view.h"
#include "statistics/console_model.h"

class QTabWidget;
class QTimer;

namespace nv {

// Base of the four console views: a grid without row or column headers,
// laid out by ConsoleLayout, rewritten from the record on every update.
class COutView : public CGridView, public CWindowView {
  Q_OBJECT
 public:
  COutView(ConsoleTab tab, const StatSource& source, QWidget* parent = nullptr);

  ConsoleTab tab() const { return tab_; }
  bool laidOut() const { return laid_out_; }

  // C columns and R rows below header row 0: the merged since headers, the
  // labels in grey (row i mod R + 1, column 1 or 4, repeated at + C / 2 in
  // the octets half) and the label columns as wide as the longest label plus
  // two characters.
  // One label string per item, in item order.
  void ConsoleLayout(const std::vector<unsigned>& labels, int rows_per_block, int columns);

  void OnInitialUpdate() override;
  // Nothing until the grid exists; hints 2 and 3 re-write the headers first.
  void OnUpdate(CWindowView* sender, int hint) override;
  void OnUpdateHint(int hint) override { OnUpdate(nullptr, hint); }

  // The text of a cell as the grid shows it (grid row, grid column from 1).
  QString CellText(int row, int col) const;

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void WriteHeaders();
  void WriteCells();
  void ShareWidths();

  ConsoleTab tab_;
  StatSource source_;
  bool laid_out_ = false;
  int rows_ = 0, columns_ = 0;
  bool has_octets_ = true;
  int label_width_ = 0;
};

class CPacketView : public COutView {
  Q_OBJECT
 public:
  explicit CPacketView(const StatSource& s, QWidget* parent = nullptr) : COutView(ConsoleTab::kPackets, s, parent) {}
};
class CTCPView : public COutView {
  Q_OBJECT
 public:
  explicit CTCPView(const StatSource& s, QWidget* parent = nullptr) : COutView(ConsoleTab::kTcpUdp, s, parent) {}
};
class CProtoView : public COutView {
  Q_OBJECT
 public:
  explicit CProtoView(const StatSource& s, QWidget* parent = nullptr) : COutView(ConsoleTab::kProtocols, s, parent) {}
};
class CSizeView : public COutView {
  Q_OBJECT
 public:
  explicit CSizeView(const StatSource& s, QWidget* parent = nullptr) : COutView(ConsoleTab::kPacketSize, s, parent) {}
};

class COutFrame : public QWidget {
  Q_OBJECT
 public:
  explicit COutFrame(QWidget* parent = nullptr, const StatSource& source = AppStatSource());
  ~COutFrame() override;

  CWindowDoc* GetDocument() const { return doc_; }
  QTabWidget* tabs() const { return tabs_; }
  COutView* view(int tab) const;
  COutView* ActiveView() const;
  // Timer 1's period in milliseconds (0 when it is not running).
  int TimerInterval() const;

  // One tick of timer 1: the active tab's view gets hint 1 (every view of
  // the document when there is none).
  Q_INVOKABLE void OnTimer();
  // The console reset: `hint` (3) to the active view only. Called by the
  // main window through the meta-object system, which needs no link to
  // this library.
  Q_INVOKABLE void UpdateActiveView(int hint);

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void StartTimer();

  StatSource source_;
  CWindowDoc* doc_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace nv
