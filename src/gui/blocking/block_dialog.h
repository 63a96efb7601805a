// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Traffic Blocking Policy dialog (CBlockDlg) with its one page,
// Address/Site (CBlockPage): the blocking profiles of block.ini, the Address
// Book tree to drag hosts from, the (empty) Known Sites/Groups tree and the
// Blocking List grid (CBlockGrid) of 64 rules.
//
// A Blocking List row is in use (blocks something) once it has an address or
// a chosen direction:
//   - typing or dropping an address into the Address/Site/Group cell puts the
//     row in use with the direction its Direction cell shows;
//   - choosing a direction puts the row in use; with no address it applies to
//     any address;
//   - emptying the address cell takes the row out of use again, and so does
//     the Delete Rule button;
//   - a text that is not a dotted address is not stored (the row stays out of
//     use) and is shown in red.
// Rows out of use draw their Direction picture faded. Each cell's change
// goes into the in-memory rule set at once, as the Service and Time Schedule
// choices do.
#include <QEvent>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "blocking/block_policy.h"
#include "blocking/week_timer.h"
#include "gui/blocking/week_timer_dialog.h"
#include "gui/widgets/bitmap_sheet.h"
#include "gui/widgets/grid_wnd.h"
#include "refdb/rdm_records.h"

class QComboBox;
class QToolButton;

namespace nv {

// Where the dialog gets what it shows, and the dialogs it opens. The
// program's sources read the main window's address book and service-port
// database under their locks; tests give their own.
struct BlockDialogSources {
  std::string block_ini;     // empty: the Netvane home's block.ini
  std::string weektime_ini;  // empty: the Netvane home's weektime.ini
  // The address book's hosts and the service-port definitions (any order).
  std::function<std::vector<Host>()> hosts;
  std::function<std::vector<ServicePort>()> services;
  // The Week Timer dialog; true on OK. Default: CWeekTimerDlg on weektime_ini.
  std::function<bool(QWidget* parent, WeekTimerOutputs outputs)> week_timer;
  // The TCP/UDP Service Port Definition dialog and the site groups; true on OK.
  std::function<bool(QWidget* parent)> service_ports;
  std::function<bool(QWidget* parent)> site_groups;

  static BlockDialogSources FromApplication();
};

// The Blocking List: 64 rows, Address/Site/Group, Service, Direction, Time
// Schedule. Hosts dropped on an Address/Site/Group cell put their text there.
class CBlockGrid : public CGridWnd {
  Q_OBJECT
 public:
  enum Column { kAddress = 0, kService = 1, kDirection = 2, kSchedule = 3 };
  static constexpr int kRows = 64;
  explicit CBlockGrid(QWidget* parent = nullptr);
  // The Service column's list: "port\tname" per item, item 0 "0\tAll".
  void SetServiceChoices(const QStringList& choices);
  void SetScheduleChoices(const QStringList& choices);

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  bool AcceptsDropAt(const QPoint& pos, const QMimeData* data) const;
};

// The Address Book tree: hosts with an address (IPv4 ones first, then
// IPv6), sorted by it, draggable as text.
class CAddressTree : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CAddressTree(QWidget* parent = nullptr);
  void SetHosts(std::vector<Host> hosts);
  // "10.0.0.5, Printer", "2001:db8::5, Printer" or "10.0.0.5".
  static QString HostText(const Host& h);

 protected:
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
  QStringList mimeTypes() const override;
};

class CBlockPage : public CBitmapPage {
  Q_OBJECT
 public:
  CBlockPage(BlockDialogSources sources, int active_index, QWidget* parent = nullptr);

  // Controls (1000 profile combo, 1001 New, 1002 Delete, 1010 Site,
  // 1011 TCPPort, 1012 WTime, 1004 Delete Rule, 1007 and 1008 trees,
  // 1009 grid), for the tests.
  QComboBox* ProfileCombo() const { return combo_; }
  QToolButton* NewButton() const { return new_; }
  QToolButton* DeleteButton() const { return delete_; }
  QToolButton* SiteButton() const { return site_; }
  QToolButton* PortButton() const { return ports_; }
  QToolButton* WeekTimerButton() const { return wtime_; }
  QToolButton* DeleteRuleButton() const { return delete_rule_; }
  CAddressTree* AddressTree() const { return address_tree_; }
  QTreeWidget* SiteTree() const { return site_tree_; }
  CBlockGrid* Grid() const { return grid_; }

  BlockProfileList& Profiles() { return list_; }
  const WeekTimerList& Timers() const { return timers_; }
  int Selected() const { return selected_; }
  const BlockRuleSet& Rules() const { return list_.profiles[static_cast<size_t>(selected_)].rules; }
  // The IPv6 addresses of the selected profile's rows.
  const BlockAddress6Set& Address6() const { return list_.profiles[static_cast<size_t>(selected_)].address6; }

  // The profile commands and the page's buttons.
  void SelectProfile(int index);
  void NewProfile();
  void DeleteProfile();
  void RenameProfile(const QString& text);
  void DeleteRule(int row);
  // Rewrites block.ini; false (64124 shown) when it could not be written.
  bool Save();

 protected:
  bool event(QEvent* e) override;

 private:
  void Build();
  void LoadServices();
  void LoadTimers();
  void LoadPage();
  void ShowRow(int row);
  void ShowSchedule(int row);
  int ServiceChoiceOf(uint16_t port) const;
  void OnSelectChange(int choice, int row, int col);
  void OnAddressEdited(int row);
  void ChooseCustomSchedule(int row);
  void LaunchCommand(int id);
  BlockProfile& Profile() { return list_.profiles[static_cast<size_t>(selected_)]; }
  BlockRuleSet& RuleSet() { return Profile().rules; }
  BlockRule& Rule(int row) { return Profile().rules.rules[row]; }

  BlockDialogSources src_;
  BlockProfileList list_;
  WeekTimerList timers_;
  std::vector<ServicePort> services_;
  std::vector<Host> hosts_;
  int selected_ = 0;
  bool loading_ = false;

  QComboBox* combo_ = nullptr;
  QToolButton* new_ = nullptr;
  QToolButton* delete_ = nullptr;
  QToolButton* site_ = nullptr;
  QToolButton* ports_ = nullptr;
  QToolButton* wtime_ = nullptr;
  QToolButton* delete_rule_ = nullptr;
  CAddressTree* address_tree_ = nullptr;
  QTreeWidget* site_tree_ = nullptr;
  CBlockGrid* grid_ = nullptr;
};

class CBlockDlg : public CBitmapSheet {
  Q_OBJECT
 public:
  // Opens on the active profile; an index not below the count opens on 0.
  CBlockDlg(QWidget* parent, int active_index, BlockDialogSources sources = BlockDialogSources::FromApplication());

  CBlockPage* BlockPage() const { return page_; }
  int SelectedIndex() const { return page_->Selected(); }
  std::string SelectedName() const;

  // OK: block.ini rewritten whole (a file that cannot be written keeps the
  // dialog open).
  void accept() override;

 private:
  CBlockPage* page_;
};

// After OK: the application takes the selected profile as the active policy
// (settings [Block] CurSel and Name, written to settings.ini at once so the
// capture driver applies it within one poll) and shows its name in pane 0 of
// the main window's status bar (on while a policy other than None is active).
void ApplyActivePolicy(int index, const std::string& name);

// The "Direction" cell control of the Blocking List, registered with the
// grid under the name "BlockDirection" (64091). The cell's value is the
// rule's direction 0-3 (0: row out of use, drawn as the first picture, faded).
void RegisterBlockDirectionControl();

}  // namespace nv
