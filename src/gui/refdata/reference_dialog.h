// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ReferenceDialog: the Address Book (dialog 107) and the TCP/UDP Service
// Port Definition dialog (108). The whole table is read from its library
// when the dialog opens, edited in memory (ReferenceTable), and written back
// row by row only on OK: deletions and updates of loaded rows in row order,
// then the new rows. Every library call is made under the library's mutex.
#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/widgets/grid_model.h"
#include "gui/widgets/grid_wnd.h"
#include "refdata/reference_table.h"
#include "refdb/rdm.h"
#include "refdb/rdm_records.h"

class QLineEdit;
class QDialogButtonBox;

namespace nv {

class CPeerlist;
class CPortbook;

// Control numbers of the dialog.
namespace refdlg {
constexpr int kFindText = 1000;
constexpr int kFind = 1001;
constexpr int kNew = 1002;
constexpr int kDelete = 1003;
constexpr int kProperties = 1004;
constexpr int kPrint = 1005;
constexpr int kPage = 1006;
constexpr int kFooter = 1007;
constexpr int kGrid = 1009;
}  // namespace refdlg

// The address-book calls the dialog makes, so tests can watch them.
class AddressBookCalls {
 public:
  virtual ~AddressBookCalls() = default;
  virtual std::mutex& Mutex() = 0;
  // Two calls: a null buffer answers the count; then the records.
  virtual int GetHost(Host* buffer, unsigned& count) = 0;
  virtual int DeleteHost(const Host& h) = 0;
  virtual int UpdateHost(const Host& h) = 0;
  virtual int AddHost(const uint8_t* mac, uint32_t ip, const std::string& name, Host* other) = 0;
  // A row typed with an IPv6 address.
  virtual int AddHost6(const uint8_t* mac, const uint8_t ip6[16], const std::string& name) { return kRdmFailed; }
};

class ServicePortCalls {
 public:
  virtual ~ServicePortCalls() = default;
  virtual std::mutex& Mutex() = 0;
  virtual int GetService(ServicePort* buffer, unsigned& count) = 0;
  virtual int DeleteService(const ServicePort& p) = 0;
  virtual int UpdateService(const ServicePort& p) = 0;
  virtual int AddService(const ServicePort& p) = 0;
};

// The libraries themselves, under AddrBookMutex and PortDbMutex.
std::unique_ptr<AddressBookCalls> PeerlistCalls(CPeerlist& book);
std::unique_ptr<ServicePortCalls> PortbookCalls(CPortbook& book);

// An owner-drawn button showing one of the pictures NAMEU (up), NAMED
// (down), NAMEF (focused) and NAMEX (disabled; the up picture when the set
// has none).
class BitmapButton : public QAbstractButton {
  Q_OBJECT
 public:
  BitmapButton(const QString& name, bool has_disabled_picture, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The picture letter drawn for the current state: 'U', 'D', 'F' or 'X'.
  char PictureState() const;
  const QString& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString name_;
  bool has_x_;
};

// The dialog's grid: a cell the user leaves must pass the column's
// validation; a rejected text beeps and the cell stays in editing.
class ReferenceGrid : public CGridWnd {
  Q_OBJECT
 public:
  using Validate = std::function<bool(int row, int col, const QString& text)>;
  ReferenceGrid(Validate validate, QWidget* parent = nullptr);
  using CGridWnd::edit;

  // Commits the cell being edited, if any. False when its text was refused
  // (the editor stays open).
  bool CommitEditor();
  // Closes the editor without keeping its text (its row is being deleted).
  void DiscardEditor();
  bool Editing() const { return editor_ != nullptr; }
  QWidget* Editor() const { return editor_; }
  QModelIndex EditingIndex() const { return editing_; }
  // The three columns share the width after the row headers and the
  // scroll bar in the proportion 12 : 15 : 24.
  void LayoutColumns();

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void commitData(QWidget* editor) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void KeepEditing();

  Validate validate_;
  QPointer<QWidget> editor_;
  QPersistentModelIndex editing_;
  bool rejected_ = false;
  QString rejected_text_;
};

// Grid cells with the tool tips of the dialog.
class ReferenceModel : public GridModel {
  Q_OBJECT
 public:
  using GridModel::GridModel;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
};

class ReferenceDialog : public QDialog {
  Q_OBJECT
 public:
  // The duplicate-IP report for a new entry that AddHost answered -96 for:
  // the new entry's MAC, address and name, and the host already holding it.
  using DuplicateFn =
      std::function<void(const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& holder)>;

  ReferenceDialog(AddressBookCalls& book, DuplicateFn duplicate, QWidget* parent = nullptr);
  ReferenceDialog(ServicePortCalls& ports, QWidget* parent = nullptr);
  ~ReferenceDialog() override;

  ReferenceKind kind() const { return kind_; }
  const ReferenceTable& table() const { return *table_; }
  ReferenceGrid* grid() const { return grid_; }
  ReferenceModel* model() const { return model_; }
  QLineEdit* findEdit() const { return find_; }
  BitmapButton* button(int id) const;
  bool modified() const { return table_->modified(); }
  // The records as loaded and sorted (the library's bytes travel with them).
  const std::vector<Host>& hosts() const { return hosts_; }
  const std::vector<ServicePort>& ports() const { return ports_; }

  // The buttons.
  void OnFind();
  void OnNew();
  void OnDelete();
  void OnProperties();
  void OnPrint();
  void OnPage();
  void OnFooter();

  // OK: the cell being edited is committed, a pending new row must pass,
  // then everything is written back. Stays open when a check fails.
  void accept() override;
  // Cancel: asks 64081 when anything was modified; Yes does what OK does.
  void reject() override;

 private:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void Build();
  void Load();
  void Fill();
  bool ValidateCell(int row, int col, const QString& text);
  // A pending new row that does not pass: the message, the cursor to it.
  bool CheckPendingRow();
  // Rows with a selected cell, hidden ones left out, ascending.
  std::vector<size_t> SelectedRows() const;
  bool WriteBack();
  void UpdateButtons();
  QString Title() const;

  ReferenceKind kind_;
  AddressBookCalls* book_ = nullptr;
  ServicePortCalls* service_ = nullptr;
  DuplicateFn duplicate_;
  std::unique_ptr<ReferenceTable> table_;
  std::vector<Host> hosts_;
  std::vector<ServicePort> ports_;

  QLineEdit* find_ = nullptr;
  std::vector<BitmapButton*> buttons_;  // 1001..1007
  ReferenceGrid* grid_ = nullptr;
  ReferenceModel* model_ = nullptr;
  QDialogButtonBox* ok_cancel_ = nullptr;
};

}  // namespace nv
