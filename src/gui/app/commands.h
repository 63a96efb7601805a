// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Command identifiers and command routing. A command (menu item, tool
// button, accelerator) travels as a CommandEvent from the most specific
// target outwards: the focused widget and its parents up to the active child
// frame, the views of that frame's document, the child frame, the main
// frame, then the application's command table. The first target that
// accepts the event handles it. Enabling and check marks are asked the same
// way with a CommandUiEvent.
#include <QEvent>
#include <functional>

namespace nv {

namespace cmd {
// Main frame and application commands.
constexpr int kPreferences = 32772;
constexpr int kHeaderFooter = 32773;
constexpr int kProperties = 32774;
constexpr int kResetConsole = 32775;
constexpr int kResetTables = 32776;
constexpr int kFilter = 32777;
constexpr int kSort = 32778;
constexpr int kRefresh = 32779;
constexpr int kConsoleWindow = 32780;
constexpr int kTaskPanel = 32781;
constexpr int kGridBar = 32783;
constexpr int kChartBar = 32784;
constexpr int kWorkBook = 32785;
constexpr int kWorkBookIcon = 32786;
constexpr int kSiteGroups = 32787;
constexpr int kServicePort = 32788;
constexpr int kWeekTimer = 32789;
constexpr int kAddressBook = 32800;
constexpr int kAdapterBindings = 32801;
constexpr int kNetBiosLookup = 32802;
constexpr int kCloseAll = 32803;
constexpr int kBlockPolicy = 32804;  // the Blocking folder's Policy item
constexpr int kOpenCapture = 32805;  // File > Open Capture...
constexpr int kOpenHistory = 63800;  // File > Open History...
// The options of a traffic window, on the View menu and the window's own menu.
constexpr int kTwoWay = 33005;
constexpr int kNoCast = 33006;
constexpr int kIpLayer = 33007;
constexpr int kSegments = 33014;
constexpr int kClientPorts = 33015;  // Service windows only
// The recently opened capture files on the File menu.
constexpr int kFirstRecentFile = 57616;
constexpr int kRecentFileCount = 4;
// Grid bar (in this order, separators after 32812, 32813 and 32816).
constexpr int kZoomIn = 32810;
constexpr int kZoom100 = 32811;
constexpr int kZoomOut = 32812;
constexpr int kFormat = 32813;
constexpr int kAlignLeft = 32814;
constexpr int kAlignCenter = 32815;
constexpr int kAlignRight = 32816;
constexpr int kBold = 32817;
constexpr int kItalic = 32818;
constexpr int kUnderline = 32819;
constexpr int kStrikeout = 32820;
// Framework commands.
constexpr int kCloseWindow = 57602;  // Ctrl+F4
constexpr int kFileSave = 57603;
constexpr int kPageSetup = 57605;
constexpr int kPrintSetup = 57606;
constexpr int kPrint = 57607;
constexpr int kPrintPreview = 57609;
constexpr int kCopy = 57634;
constexpr int kFind = 57636;
constexpr int kFindAgain = 57640;
constexpr int kCascade = 57650;
constexpr int kTileHorizontal = 57651;
constexpr int kTileVertical = 57652;
constexpr int kAbout = 57664;
constexpr int kExit = 57665;
constexpr int kNextWindow = 57680;  // Ctrl+Tab
constexpr int kPrevWindow = 57681;  // Ctrl+Shift+Tab
constexpr int kViewToolbar = 59392;
constexpr int kViewStatusBar = 59393;
}  // namespace cmd

QEvent::Type CommandEventType();
QEvent::Type CommandUiEventType();

// "Do command id". A handler calls accept(); the event starts ignored.
class CommandEvent : public QEvent {
 public:
  explicit CommandEvent(int id) : QEvent(CommandEventType()), id_(id) { ignore(); }
  int id() const { return id_; }

 private:
  int id_;
};

// "Is command id enabled / checked?". A target that knows the command sets
// the state and calls accept(); untouched commands are enabled, unchecked.
class CommandUiEvent : public QEvent {
 public:
  explicit CommandUiEvent(int id) : QEvent(CommandUiEventType()), id_(id) { ignore(); }
  int id() const { return id_; }
  void Enable(bool on) { enabled_ = on; accept(); }
  void SetCheck(bool on) { checked_ = on; checkable_ = true; accept(); }
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }
  bool checkable() const { return checkable_; }

 private:
  int id_;
  bool enabled_ = true;
  bool checked_ = false;
  bool checkable_ = false;
};

inline CommandEvent* AsCommand(QEvent* e) {
  return e->type() == CommandEventType() ? static_cast<CommandEvent*>(e) : nullptr;
}
inline CommandUiEvent* AsCommandUi(QEvent* e) {
  return e->type() == CommandUiEventType() ? static_cast<CommandUiEvent*>(e) : nullptr;
}

}  // namespace nv
