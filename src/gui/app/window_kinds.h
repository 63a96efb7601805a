// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window kinds (the program's document templates). Each kind has a
// resource id, a type string (string-table entry of that id) and a frame
// factory that builds the child frame and its views for a new document.
//
// Window code registers its kinds before start-up, from any library:
//
//   NV_REGISTER_WINDOW_KIND(nv::kKindHostTable, [](nv::CWindowDoc& doc) -> QWidget* {
//     auto* frame = new CLogFrame(doc);       // creates its CLogView, which
//     return frame;                            // calls doc.AddView(view)
//   });
//
// or at run time with RegisterWindowKind(). The factory returns the frame
// widget (usually a CChildFrame), or null when it could not be made; the
// window manager puts it into the main window's workspace, sets its title
// from the document and sends the views their initial update. A kind with no
// factory opens a placeholder window with the right title, so window
// management works before every kind exists.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace nv {

class CWindowDoc;

constexpr int kKindMatrixTable = 132;
constexpr int kKindHostTable = 133;
constexpr int kKindServiceTable = 134;
constexpr int kKindMatrixChart = 135;
constexpr int kKindHostChart = 136;
constexpr int kKindServiceChart = 137;
constexpr int kKindAlarmLog = 138;
constexpr int kKindBlockLog = 139;
constexpr int kKindRateChart = 140;
constexpr int kKindDistChart = 141;
constexpr int kKindApplicationTable = 142;
constexpr int kFirstKind = kKindMatrixTable;
constexpr int kKindCount = 11;

using FrameFactory = std::function<QWidget*(CWindowDoc& doc)>;

// Stores the factory of a kind (replacing an earlier one). Returns true so
// it can initialise a static.
bool RegisterWindowKind(int resource_id, FrameFactory factory);
// The registered factory, or an empty function.
FrameFactory FindWindowKindFactory(int resource_id);

#define NV_KIND_CONCAT2(a, b) a##b
#define NV_KIND_CONCAT(a, b) NV_KIND_CONCAT2(a, b)
#define NV_REGISTER_WINDOW_KIND(id, factory) \
  static const bool NV_KIND_CONCAT(nv_window_kind_registered_, __LINE__) = ::nv::RegisterWindowKind(id, factory)

// One document template.
class WindowKind {
 public:
  WindowKind(int id, QString type) : id_(id), type_(std::move(type)) {}
  ~WindowKind();
  WindowKind(const WindowKind&) = delete;
  WindowKind& operator=(const WindowKind&) = delete;

  int id() const { return id_; }
  const QString& type() const { return type_; }
  // The factory registered for this id at the time of the call.
  FrameFactory factory() const { return FindWindowKindFactory(id_); }

  // A new document of this kind (owned by the caller, usually its frame).
  CWindowDoc* NewDocument();
  void RemoveDocument(CWindowDoc* doc);
  const std::vector<CWindowDoc*>& Documents() const { return docs_; }
  // The first document that has a view and is not detached, as
  // activate-or-create looks for.
  CWindowDoc* FirstDocumentWithView() const;

 private:
  int id_;
  QString type_;
  std::vector<CWindowDoc*> docs_;
};

inline bool IsTrafficKind(int id) {
  return id == kKindMatrixTable || id == kKindHostTable || id == kKindMatrixChart || id == kKindHostChart;
}
inline bool IsServiceKind(int id) { return id == kKindServiceTable || id == kKindServiceChart; }
inline bool IsTableKind(int id) { return IsTrafficKind(id) || IsServiceKind(id); }

}  // namespace nv
