// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Base of every report window's frame: a child of the main window's
// workspace that owns its document, shows the document's title and takes
// part in command routing. Frames of the window kinds derive from it (the
// traffic windows through CBaseFrame).
#include <QMainWindow>

namespace nv {

class CWindowDoc;

class CChildFrame : public QMainWindow {
  Q_OBJECT
 public:
  // Takes ownership of `doc`.
  explicit CChildFrame(CWindowDoc& doc, QWidget* parent = nullptr);
  ~CChildFrame() override;

  CWindowDoc* GetDocument() const { return doc_; }
  // The view that commands go to first: by default the document's first view.
  virtual QWidget* ActiveView() const;

  // Shuts the frame's background work down before the main window deletes
  // what that work uses (the reference databases). Frames with workers
  // override it; it must be safe to call more than once.
  virtual void StopForShutdown() {}

 private:
  CWindowDoc* doc_;
};

}  // namespace nv
