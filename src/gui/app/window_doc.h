// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The document of every report window. It holds no data and is never
// stored: it ties the views of one window together (update hints), carries
// the window title, and the "modified" value that nothing sets, so no window
// ever asks to save changes.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace nv {

class CWindowDoc;
class WindowKind;

// Document update hints.
enum UpdateHint : int {
  kHintNewData = 1,
  kHintReset = 3,
  kHintChartRedraw = 4,
  kHintRetitle = 5,
};

// Mixed into every view widget (a grid, a chart, a placeholder). A view
// joins its document with CWindowDoc::AddView and leaves it when destroyed.
class CWindowView {
 public:
  explicit CWindowView(QWidget* self) : self_(self) {}
  virtual ~CWindowView();
  CWindowView(const CWindowView&) = delete;
  CWindowView& operator=(const CWindowView&) = delete;

  QWidget* widget() const { return self_; }
  CWindowDoc* GetDocument() const { return doc_; }

  // Called once when the frame is first shown, then on every hint.
  virtual void OnInitialUpdate() { OnUpdate(nullptr, 0); }
  virtual void OnUpdate(CWindowView* sender, int hint) {}

 private:
  friend class CWindowDoc;
  QWidget* self_;
  CWindowDoc* doc_ = nullptr;
};

class CWindowDoc : public QObject {
  Q_OBJECT
 public:
  explicit CWindowDoc(WindowKind* kind, QObject* parent = nullptr);
  ~CWindowDoc() override;

  WindowKind* kind() const { return kind_; }
  int KindId() const;

  const QString& GetTitle() const { return title_; }
  void SetTitle(const QString& title);

  // A window of the kind that is not its live one (a past period read from
  // the traffic records): activate-or-create passes it by.
  bool Detached() const { return detached_; }
  void SetDetached(bool detached) { detached_ = detached; }

  // The framework's modified flag, replaced by a plain value.
  uint32_t IsModified() const { return modified_; }
  void SetModifiedFlag(uint32_t value) { modified_ = value; }

  void AddView(CWindowView* view);
  void RemoveView(CWindowView* view);
  const std::vector<CWindowView*>& Views() const { return views_; }
  // The first view's top-level child frame (the widget the kind's factory returned).
  QWidget* Frame() const { return frame_; }
  void SetFrame(QWidget* frame) { frame_ = frame; }

  // Every view except `sender` gets OnUpdate(sender, hint).
  void UpdateAllViews(CWindowView* sender, int hint);
  void SendInitialUpdate();

 signals:
  void TitleChanged(const QString& title);

 private:
  friend class WindowKind;
  WindowKind* kind_;
  QString title_;
  uint32_t modified_ = 0;
  bool detached_ = false;
  std::vector<CWindowView*> views_;
  QPointer<QWidget> frame_;
};

}  // namespace nv
