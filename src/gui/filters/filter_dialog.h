// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Display Filter dialog (CFilterDlg): the profiles of filter.ini on
// three pages, "Protocol" (the packet types an entry must share), "Address"
// (inclusive or exclusive IPv4 ranges, IPv6 addresses, prefixes and
// ranges) and "Segment" (the flow exporters' interfaces shown). Every page
// carries the same profile box with New and Delete. OK
// rewrites filter.ini and hands the chosen profile to the window; Cancel
// changes nothing.
#include <QTreeWidget>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "filters/filter_edit.h"
#include "filters/filter_profile.h"
#include "gui/widgets/bitmap_sheet.h"
#include "gui/widgets/grid_wnd.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace nv {

// What the Address page knows about addresses: the IP multicast groups of
// the vendor/cast database and the address book's hosts that have an IP.
struct FilterAddressSource {
  std::vector<std::pair<uint32_t, std::string>> multicast;  // address (network order), group name
  std::vector<std::pair<uint32_t, std::string>> hosts;      // address, host name (may be empty)
  bool hosts_ok = true;  // false: no memory for the host list (64125, the group stays empty)
};

// From the main window's databases: the cast groups, and the hosts read
// under AddrBookMutex, sorted by address (first octet most significant).
FilterAddressSource DatabaseAddressSource();

// The range grid: two columns, "From" and "To", exactly ten rows; a known
// address dragged from the tree onto a cell puts its text there.
class CFilterGrid : public CGridWnd {
  Q_OBJECT
 public:
  static constexpr int kRows = 10;
  explicit CFilterGrid(QWidget* parent = nullptr);
  // Puts `text` into the cell under `pos` (viewport coordinates); false off the cells.
  bool dropTextAt(const QPoint& pos, const QString& text);

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
};

// The Known Addresses tree: its leaves drag their text.
class CKnownAddressTree : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CKnownAddressTree(QWidget* parent = nullptr);

 protected:
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
  QStringList mimeTypes() const override;
};

class CFilterDlg;

// Profile box, New and Delete: on both pages.
class CFilterPage : public CBitmapPage {
  Q_OBJECT
 public:
  CFilterPage(unsigned caption_id, CFilterDlg* dlg);
  QComboBox* profileBox() const { return combo_; }
  QPushButton* newButton() const { return new_; }
  QPushButton* deleteButton() const { return delete_; }
  virtual void Load(const FilterContent& c, bool read_only) = 0;
  virtual void Store(FilterContent& c) const = 0;

 protected:
  QWidget* ProfileRow();
  CFilterDlg* dlg_;

 private:
  QComboBox* combo_ = nullptr;
  QPushButton* new_ = nullptr;
  QPushButton* delete_ = nullptr;
};

class CFilterProtocolPage : public CFilterPage {
  Q_OBJECT
 public:
  explicit CFilterProtocolPage(CFilterDlg* dlg);
  void Load(const FilterContent& c, bool read_only) override;
  void Store(FilterContent& c) const override;

  QTreeWidget* tree() const { return tree_; }
  QTreeWidgetItem* root() const { return root_; }
  QTreeWidgetItem* child(int k) const;
  QPushButton* checkAllButton() const { return check_; }
  QPushButton* clearAllButton() const { return clear_; }
  // A click on item's check box: toggles it; with `shift`, checks every
  // item from the selected one to it. Nothing while profile 0 is selected.
  void ClickCheck(QTreeWidgetItem* item, bool shift);
  void SetAll(bool on);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QList<QTreeWidgetItem*> Items() const;
  QTreeWidget* tree_ = nullptr;
  QTreeWidgetItem* root_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* clear_ = nullptr;
  QTreeWidgetItem* anchor_ = nullptr;  // the item selected when the mouse went down
  bool read_only_ = false;
};

class CFilterAddressPage : public CFilterPage {
  Q_OBJECT
 public:
  CFilterAddressPage(CFilterDlg* dlg, const FilterAddressSource& source);
  void Load(const FilterContent& c, bool read_only) override;
  void Store(FilterContent& c) const override;

  QRadioButton* inclusive() const { return inclusive_; }
  QRadioButton* exclusive() const { return exclusive_; }
  CKnownAddressTree* knownTree() const { return known_; }
  CFilterGrid* grid() const { return grid_; }
  QPushButton* clearButton() const { return clear_; }
  // The text a stored range end is shown as.
  QString CellText(uint32_t addr) const;
  void ClearRanges();
  // False, with a message and the cell selected, when a row holds IPv6
  // text that is no address or prefix, or an IPv4 and an IPv6 end.
  bool CheckRows();
  std::vector<RangeRow> Rows() const;

 private:
  QRadioButton* inclusive_ = nullptr;
  QRadioButton* exclusive_ = nullptr;
  CKnownAddressTree* known_ = nullptr;
  CFilterGrid* grid_ = nullptr;
  QPushButton* clear_ = nullptr;
  std::map<uint32_t, std::string> cast_names_;
  std::map<uint32_t, std::string> host_names_;
};

// The Segment page: the exporters' interfaces a flow adapter has seen, and
// those the profile names, each with a check box; a typed one is added.
class CFilterSegmentPage : public CFilterPage {
  Q_OBJECT
 public:
  explicit CFilterSegmentPage(CFilterDlg* dlg);
  // The segments live beside the content, in the profile.
  void Load(const FilterContent&, bool) override {}
  void Store(FilterContent&) const override {}
  void LoadSegments(const std::vector<std::string>& chosen, bool read_only);
  void StoreSegments(std::vector<std::string>& chosen) const;

  QListWidget* list() const { return list_; }
  QLineEdit* entry() const { return entry_; }
  QPushButton* addButton() const { return add_; }
  // Adds the entry's text as a checked segment; false, with a message, when
  // it is no segment.
  bool AddTyped();

 private:
  void AddItem(const std::string& text, bool checked);
  QListWidget* list_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QPushButton* add_ = nullptr;
  bool read_only_ = false;
};

class CFilterDlg : public CBitmapSheet {
  Q_OBJECT
 public:
  // `path` is filter.ini; `index` the window's current profile.
  CFilterDlg(const std::string& path, uint32_t index, const FilterAddressSource& source, QWidget* parent = nullptr);

  CFilterProtocolPage* protocolPage() const { return protocol_; }
  CFilterAddressPage* addressPage() const { return address_; }
  CFilterSegmentPage* segmentPage() const { return segment_; }
  const FilterProfileEditor& editor() const { return editor_; }

  // Profile operations as the boxes and buttons run them.
  void SelectProfile(int index);
  void RenameSelected(const QString& text);
  void NewProfile();
  void DeleteProfile();

  // After OK: the chosen profile.
  uint32_t ResultIndex() const { return result_index_; }
  const std::string& ResultName() const { return result_name_; }
  const FilterContent& ResultContent() const { return result_content_; }
  const std::vector<std::string>& ResultSegments() const { return result_segments_; }

 public slots:
  void accept() override;

 private:
  void StorePages();
  void LoadPages();
  void FillBoxes();
  std::vector<CFilterPage*> Pages() const;

  std::string path_;
  FilterProfileEditor editor_;
  CFilterProtocolPage* protocol_ = nullptr;
  CFilterAddressPage* address_ = nullptr;
  CFilterSegmentPage* segment_ = nullptr;
  bool filling_ = false;
  uint32_t result_index_ = 0;
  std::string result_name_;
  FilterContent result_content_{};
  std::vector<std::string> result_segments_;
};

}  // namespace nv
