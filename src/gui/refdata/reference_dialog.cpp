// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/refdata/reference_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>

#include "base/strings.h"
#include "gui/widgets/message_box.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "refdb/rdm_mutexes.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

class PeerlistAdapter : public AddressBookCalls {
 public:
  explicit PeerlistAdapter(CPeerlist& b) : b_(b) {}
  std::mutex& Mutex() override { return AddrBookMutex; }
  int GetHost(Host* buffer, unsigned& count) override { return b_.GetHost(buffer, count, nullptr); }
  int DeleteHost(const Host& h) override { return b_.DeleteHost(&h, 1); }
  int UpdateHost(const Host& h) override { return b_.UpdateHost(&h, 1, 1); }
  int AddHost(const uint8_t* mac, uint32_t ip, const std::string& name, Host* other) override {
    return b_.AddHost(mac, ip, name, other);
  }
  int AddHost6(const uint8_t* mac, const uint8_t ip6[16], const std::string& name) override {
    return b_.AddHost6(mac, ip6, name);
  }

 private:
  CPeerlist& b_;
};

class PortbookAdapter : public ServicePortCalls {
 public:
  explicit PortbookAdapter(CPortbook& b) : b_(b) {}
  std::mutex& Mutex() override { return PortDbMutex; }
  int GetService(ServicePort* buffer, unsigned& count) override { return b_.GetService(buffer, count, 0); }
  int DeleteService(const ServicePort& p) override { return b_.DeleteService(&p); }
  int UpdateService(const ServicePort& p) override { return b_.UpdateService(&p); }
  int AddService(const ServicePort& p) override { return b_.AddService(&p); }

 private:
  CPortbook& b_;
};

// Reads a whole table in the library's two calls. False when the array
// could not be allocated.
template <typename Record, typename Get>
bool ReadAll(std::vector<Record>& out, Get get) {
  unsigned count = 0;
  get(nullptr, count);
  if (count == 0) return true;
  try {
    out.assign(count, Record{});
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  unsigned n = count;
  get(out.data(), n);
  out.resize(std::min(n, count));
  return true;
}

struct ButtonSpec {
  int id;
  const char* picture;
  bool has_x;
  unsigned tip;
};
constexpr ButtonSpec kButtons[] = {
    {refdlg::kFind, "FIND", true, 62529},        {refdlg::kNew, "NEW", false, 62530},
    {refdlg::kDelete, "DELETE", true, 62531},    {refdlg::kProperties, "PRPTY", false, 62532},
    {refdlg::kPrint, "PRINT", true, 62533},      {refdlg::kPage, "PAGE", false, 62534},
    {refdlg::kFooter, "FOOTER", false, 62535},
};

QString EditorText(QWidget* editor) {
  if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
  return editor ? editor->property("text").toString() : QString();
}

}  // namespace

std::unique_ptr<AddressBookCalls> PeerlistCalls(CPeerlist& book) { return std::make_unique<PeerlistAdapter>(book); }
std::unique_ptr<ServicePortCalls> PortbookCalls(CPortbook& book) { return std::make_unique<PortbookAdapter>(book); }

// ---------------------------------------------------------------- button

BitmapButton::BitmapButton(const QString& name, bool has_disabled_picture, QWidget* parent)
    : QAbstractButton(parent), name_(name), has_x_(has_disabled_picture) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BitmapButton::sizeHint() const {
  QSvgRenderer r(QStringLiteral(":/res/%1U").arg(name_));
  return r.isValid() ? r.defaultSize() : QSize(54, 42);
}

char BitmapButton::PictureState() const {
  if (!isEnabled()) return has_x_ ? 'X' : 'U';
  if (isDown()) return 'D';
  if (hasFocus()) return 'F';
  return 'U';
}

void BitmapButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QSvgRenderer r(QStringLiteral(":/res/%1%2").arg(name_).arg(QChar(PictureState())));
  if (r.isValid()) {
    r.render(&p, QRectF(rect()));
  } else {
    // Without its pictures the button still says what it does.
    style()->drawPrimitive(isDown() ? QStyle::PE_PanelButtonCommand : QStyle::PE_PanelButtonBevel, nullptr, &p, this);
    p.drawText(rect(), Qt::AlignCenter, toolTip());
  }
}

// ---------------------------------------------------------------- grid

ReferenceGrid::ReferenceGrid(Validate validate, QWidget* parent)
    : CGridWnd(parent, new ReferenceModel()), validate_(std::move(validate)) {
  verticalHeader()->setFixedWidth(40);
  horizontalHeader()->setStretchLastSection(false);
}

bool ReferenceGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // A refused text keeps its cell in editing until it is corrected.
  if (editor_ && rejected_) return false;
  const QList<QWidget*> before = viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  const bool ok = CGridWnd::edit(index, trigger, event);
  if (ok && state() == EditingState && !editor_) {
    for (QWidget* w : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!before.contains(w)) {
        editor_ = w;
        editing_ = index;
        rejected_ = false;
        rejected_text_.clear();
        break;
      }
    }
  }
  return ok;
}

void ReferenceGrid::commitData(QWidget* editor) {
  if (!editor || editor != editor_ || !validate_) {
    CGridWnd::commitData(editor);
    return;
  }
  const QString text = EditorText(editor);
  if (!validate_(editing_.row(), editing_.column(), text)) {
    rejected_ = true;
    rejected_text_ = text;
    return;
  }
  rejected_ = false;
  CGridWnd::commitData(editor);
}

void ReferenceGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (editor && editor == editor_) {
    if (rejected_ && hint != QAbstractItemDelegate::RevertModelCache) {
      KeepEditing();
      return;
    }
    editor_ = nullptr;
    editing_ = QPersistentModelIndex();
    rejected_ = false;
  }
  CGridWnd::closeEditor(editor, hint);
}

void ReferenceGrid::KeepEditing() {
  // The cursor may already have moved on (a click into another cell):
  // it goes back once the view has finished with the move.
  QTimer::singleShot(0, this, [this] {
    if (!editor_) return;
    if (editing_.isValid() && currentIndex() != QModelIndex(editing_))
      selectionModel()->setCurrentIndex(editing_, QItemSelectionModel::ClearAndSelect);
    editor_->setFocus();
  });
}

bool ReferenceGrid::CommitEditor() {
  if (!editor_) return true;
  QWidget* e = editor_;
  // The same refused text again (the focus left for the button that asks):
  // it has been refused and beeped for already.
  if (rejected_ && EditorText(e) == rejected_text_) {
    e->setFocus();
    return false;
  }
  commitData(e);
  if (rejected_) {
    e->setFocus();
    return false;
  }
  closeEditor(e, QAbstractItemDelegate::NoHint);
  return true;
}

void ReferenceGrid::DiscardEditor() {
  if (!editor_) return;
  rejected_ = false;
  closeEditor(editor_, QAbstractItemDelegate::RevertModelCache);
}

void ReferenceGrid::LayoutColumns() {
  const int columns = model()->columnCount();
  if (columns != 3 && columns != 4) return;
  const int header = verticalHeader()->isVisible() ? verticalHeader()->width() : 0;
  // The address book's source column takes 10 parts beside the 12 : 15 : 24.
  const int parts = columns == 4 ? 61 : 51;
  const int avail =
      std::max(parts, width() - 2 * frameWidth() - header - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
  const int a = avail * 12 / parts;
  int b = avail * 15 / parts, c = avail * 24 / parts;
  if (columns == 4) {
    // An IPv6 address is written whole: its column grows to the longest
    // one, taken from the name and source columns in their proportion.
    int need = 0;
    for (int r = 0; r < model()->rowCount(); ++r) {
      const QString t = model()->data(model()->index(r, 1), Qt::DisplayRole).toString();
      if (t.contains(':')) need = std::max(need, fontMetrics().horizontalAdvance(t) + 2 * fontMetrics().averageCharWidth());
    }
    const int most = avail - a - avail * 20 / parts;  // the name and source keep room for a few words
    if (need > b) {
      b = std::min(need, std::max(b, most));
      c = (avail - a - b) * 24 / 34;
    }
  }
  setColumnWidth(0, a);
  setColumnWidth(1, b);
  setColumnWidth(2, columns == 4 ? c : avail - a - b);
  if (columns == 4) setColumnWidth(3, avail - a - b - c);
}

void ReferenceGrid::resizeEvent(QResizeEvent* e) {
  CGridWnd::resizeEvent(e);
  LayoutColumns();
}

// ---------------------------------------------------------------- model

QVariant ReferenceModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::ToolTipRole && index.isValid()) return S(62536);
  return GridModel::data(index, role);
}

QVariant ReferenceModel::headerData(int section, Qt::Orientation o, int role) const {
  if (role == Qt::ToolTipRole && o == Qt::Vertical) return S(62537);
  return GridModel::headerData(section, o, role);
}

// ---------------------------------------------------------------- dialog

ReferenceDialog::ReferenceDialog(AddressBookCalls& book, DuplicateFn duplicate, QWidget* parent)
    : QDialog(parent), kind_(ReferenceKind::kAddressBook), book_(&book), duplicate_(std::move(duplicate)) {
  Build();
  Load();
  Fill();
}

ReferenceDialog::ReferenceDialog(ServicePortCalls& ports, QWidget* parent)
    : QDialog(parent), kind_(ReferenceKind::kServicePorts), service_(&ports) {
  Build();
  Load();
  Fill();
}

ReferenceDialog::~ReferenceDialog() {
  // QDialog's destructor hides the dialog, and the focus leaving an open
  // editor would commit it into this half-destroyed dialog's checks.
  if (grid_) grid_->DiscardEditor();
}

QString ReferenceDialog::Title() const { return S(kind_ == ReferenceKind::kAddressBook ? 62617 : 62618); }

BitmapButton* ReferenceDialog::button(int id) const {
  for (BitmapButton* b : buttons_)
    if (b->property("control").toInt() == id) return b;
  return nullptr;
}

void ReferenceDialog::Build() {
  setWindowTitle(Title());
  setObjectName(kind_ == ReferenceKind::kAddressBook ? QStringLiteral("dialog107") : QStringLiteral("dialog108"));

  find_ = new QLineEdit(this);
  find_->setMaxLength(40);
  find_->setToolTip(S(62528));
  find_->setAccessibleName(S(62528));
  find_->setProperty("control", refdlg::kFindText);
  find_->installEventFilter(this);

  auto* top = new QHBoxLayout;
  top->setSpacing(2);
  top->addWidget(find_, 1);
  for (const ButtonSpec& spec : kButtons) {
    auto* b = new BitmapButton(QString::fromLatin1(spec.picture), spec.has_x, this);
    b->setProperty("control", spec.id);
    b->setToolTip(S(spec.tip));
    b->setAccessibleName(S(spec.tip));
    buttons_.push_back(b);
    top->addWidget(b);
    // A gap between searching and editing, and between editing and printing.
    if (spec.id == refdlg::kFind || spec.id == refdlg::kProperties) top->addSpacing(10);
  }
  connect(button(refdlg::kFind), &QAbstractButton::clicked, this, &ReferenceDialog::OnFind);
  connect(button(refdlg::kNew), &QAbstractButton::clicked, this, &ReferenceDialog::OnNew);
  connect(button(refdlg::kDelete), &QAbstractButton::clicked, this, &ReferenceDialog::OnDelete);
  connect(button(refdlg::kProperties), &QAbstractButton::clicked, this, &ReferenceDialog::OnProperties);
  connect(button(refdlg::kPrint), &QAbstractButton::clicked, this, &ReferenceDialog::OnPrint);
  connect(button(refdlg::kPage), &QAbstractButton::clicked, this, &ReferenceDialog::OnPage);
  connect(button(refdlg::kFooter), &QAbstractButton::clicked, this, &ReferenceDialog::OnFooter);

  grid_ = new ReferenceGrid([this](int row, int col, const QString& text) { return ValidateCell(row, col, text); },
                            this);
  grid_->setProperty("control", refdlg::kGrid);
  model_ = static_cast<ReferenceModel*>(grid_->gridModel());

  ok_cancel_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(ok_cancel_, &QDialogButtonBox::accepted, this, &ReferenceDialog::accept);
  connect(ok_cancel_, &QDialogButtonBox::rejected, this, &ReferenceDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grid_, 1);
  layout->addWidget(ok_cancel_);
  resize(680, 440);

  connect(find_, &QLineEdit::textChanged, this, &ReferenceDialog::UpdateButtons);
}

bool ReferenceDialog::eventFilter(QObject* watched, QEvent* e) {
  // Enter in the find box searches; it does not close the dialog.
  if (watched == find_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      OnFind();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

void ReferenceDialog::Load() {
  bool ok;
  {
    if (kind_ == ReferenceKind::kAddressBook) {
      std::lock_guard lock(book_->Mutex());
      ok = ReadAll(hosts_, [this](Host* b, unsigned& n) { return book_->GetHost(b, n); });
    } else {
      std::lock_guard lock(service_->Mutex());
      ok = ReadAll(ports_, [this](ServicePort* b, unsigned& n) { return service_->GetService(b, n); });
    }
  }
  if (!ok) {
    hosts_.clear();
    ports_.clear();
    ShowMessageId(this, 64125, MsgIcon::kStop);
  }
  std::vector<std::vector<std::string>> rows;
  if (kind_ == ReferenceKind::kAddressBook) {
    SortHosts(hosts_);
    for (const Host& h : hosts_) rows.push_back(HostCells(h));
  } else {
    SortServices(ports_);
    for (const ServicePort& p : ports_) rows.push_back(ServiceCells(p));
  }
  table_ = std::make_unique<ReferenceTable>(kind_, std::move(rows));
}

void ReferenceDialog::Fill() {
  if (kind_ == ReferenceKind::kAddressBook) {
    model_->setHeaders({S(62874), S(62875), S(62876), S(64987)});
    GridCellStyle read_only;
    read_only.readOnly = true;
    model_->setColumnStyle(3, read_only);
  } else {
    model_->setHeaders({S(62877), S(62878), S(62879)});
  }
  const int n = static_cast<int>(table_->row_count());
  model_->setRowCount(n);
  GridCellStyle bold;
  bold.bold = true;
  std::vector<bool> bold_ip;
  if (kind_ == ReferenceKind::kAddressBook) bold_ip = BoldIpRows(hosts_);
  for (int r = 0; r < n; ++r) {
    const auto& cells = table_->row(static_cast<size_t>(r));
    QVector<QVariant> values;
    for (const std::string& c : cells) values.push_back(QString::fromStdString(c));
    model_->setRow(r, values);
    if (kind_ == ReferenceKind::kAddressBook) {
      if (hosts_[static_cast<size_t>(r)].flag != 0) model_->setCellStyle(r, 0, bold);
      if (bold_ip[static_cast<size_t>(r)]) model_->setCellStyle(r, 1, bold);
    }
  }
  grid_->LayoutColumns();
  connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ReferenceDialog::UpdateButtons);
  UpdateButtons();
}

bool ReferenceDialog::ValidateCell(int row, int col, const QString& text) {
  if (row < 0 || col < 0) return false;
  if (!table_->Edit(static_cast<size_t>(row), static_cast<size_t>(col), text.toStdString())) {
    QApplication::beep();
    return false;
  }
  return true;
}

bool ReferenceDialog::CheckPendingRow() {
  if (table_->PendingRowValid()) return true;
  ShowMessageId(this, kind_ == ReferenceKind::kAddressBook ? 64079 : 64080, MsgIcon::kExclamation);
  const int r = model_->rowCount() - 1;
  const QModelIndex idx = model_->index(r, 0);
  grid_->setCurrentIndex(idx);
  grid_->scrollTo(idx);
  grid_->setFocus();
  return false;
}

void ReferenceDialog::OnFind() {
  if (find_->text().isEmpty()) return;
  CGridWnd::FindOptions o;
  o.text = find_->text();
  grid_->findNext(o);
}

void ReferenceDialog::OnNew() {
  if (!grid_->CommitEditor()) return;
  if (!CheckPendingRow()) return;
  if (!table_->AddRow()) return;
  const int r = model_->rowCount();
  model_->setRowCount(r + 1);
  QVector<QVariant> values;
  for (const std::string& c : table_->row(static_cast<size_t>(r))) values.push_back(QString::fromStdString(c));
  model_->setRow(r, values);
  const QModelIndex idx = model_->index(r, 0);
  grid_->setCurrentIndex(idx);
  grid_->scrollTo(idx);
  grid_->setFocus();
  UpdateButtons();
}

std::vector<size_t> ReferenceDialog::SelectedRows() const {
  std::set<size_t> rows;
  for (const QModelIndex& i : grid_->selectionModel()->selectedIndexes())
    if (!grid_->isRowHidden(i.row())) rows.insert(static_cast<size_t>(i.row()));
  return {rows.begin(), rows.end()};
}

void ReferenceDialog::OnDelete() {
  std::vector<size_t> rows = SelectedRows();
  if (rows.empty()) return;
  if (grid_->Editing()) {
    const size_t editing = static_cast<size_t>(grid_->EditingIndex().row());
    if (std::find(rows.begin(), rows.end(), editing) != rows.end())
      grid_->DiscardEditor();  // the row goes, and its edit with it
    else if (!grid_->CommitEditor())
      return;
  }
  table_->DeleteRows(rows);
  // Last first, as the table did, so the grid rows stay in step with it.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const int r = static_cast<int>(*it);
    if (*it >= table_->loaded_count())
      model_->removeDataRows(r, 1);
    else
      grid_->setRowHidden(r, true);
  }
  grid_->clearSelection();
  UpdateButtons();
}

void ReferenceDialog::OnProperties() { grid_->properties(); }
void ReferenceDialog::OnPrint() { grid_->print(Title()); }
void ReferenceDialog::OnPage() { grid_->pageSetup(); }
void ReferenceDialog::OnFooter() { grid_->headerFooter(); }

void ReferenceDialog::UpdateButtons() {
  if (BitmapButton* b = button(refdlg::kFind)) b->setEnabled(!find_->text().isEmpty());
  if (BitmapButton* b = button(refdlg::kDelete)) b->setEnabled(!SelectedRows().empty());
  bool any_row = false;
  for (int r = 0; r < model_->rowCount() && !any_row; ++r) any_row = !grid_->isRowHidden(r);
  if (BitmapButton* b = button(refdlg::kPrint)) b->setEnabled(any_row);
}

bool ReferenceDialog::WriteBack() {
  struct Duplicate {
    Host entry;
    Host holder;
  };
  std::vector<Duplicate> duplicates;
  const std::vector<ReferenceTable::Op> plan = table_->Plan();
  if (kind_ == ReferenceKind::kAddressBook) {
    std::lock_guard lock(book_->Mutex());
    for (const ReferenceTable::Op& op : plan) {
      switch (op.kind) {
        case ReferenceTable::Op::kDelete:
          book_->DeleteHost(hosts_[op.row]);
          break;
        case ReferenceTable::Op::kUpdate:
          book_->UpdateHost(HostFromCells(table_->row(op.row), hosts_[op.row]));
          break;
        case ReferenceTable::Op::kAdd: {
          const Host h = HostFromCells(table_->row(op.row), Host{});
          Host other{};
          const std::string name(h.name, strnlen(h.name, sizeof h.name));
          if (HasIp6(h)) book_->AddHost6(h.mac, h.ip6, name);
          else if (book_->AddHost(h.mac, IpFromBytes(h.ip), name, &other) == kRdmIpConflict)
            duplicates.push_back({h, other});
          break;
        }
      }
    }
  } else {
    std::lock_guard lock(service_->Mutex());
    for (const ReferenceTable::Op& op : plan) {
      switch (op.kind) {
        case ReferenceTable::Op::kDelete:
          service_->DeleteService(ports_[op.row]);
          break;
        case ReferenceTable::Op::kUpdate:
          service_->UpdateService(ServiceFromCells(table_->row(op.row), ports_[op.row]));
          break;
        case ReferenceTable::Op::kAdd:
          service_->AddService(ServiceFromCells(table_->row(op.row), ServicePort{}));
          break;
      }
    }
  }
  // The alarms are raised once the address book is free again: naming the
  // alarm's addresses takes the same lock.
  if (duplicate_) {
    for (const Duplicate& d : duplicates) {
      const std::string name(d.entry.name, strnlen(d.entry.name, sizeof d.entry.name));
      duplicate_(d.entry.mac, IpFromBytes(d.entry.ip), name, d.holder);
    }
  }
  return true;
}

void ReferenceDialog::accept() {
  if (!grid_->CommitEditor()) return;
  if (!CheckPendingRow()) return;
  WriteBack();
  hosts_.clear();
  ports_.clear();
  QDialog::accept();
}

void ReferenceDialog::reject() {
  if (grid_->Editing() && !grid_->CommitEditor()) {
    // A refused cell: Cancel may still throw everything away.
    if (!table_->modified()) grid_->DiscardEditor();
  }
  if (table_->modified()) {
    if (AskYesNo(this, 64081)) {
      accept();
      return;
    }
  }
  hosts_.clear();
  ports_.clear();
  QDialog::reject();
}

}  // namespace nv
