// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/filters/filter_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "base/segments.h"
#include "base/strings.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/widgets/grid_model.h"
#include "gui/widgets/message_box.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr unsigned kStrTitle = 62619;
constexpr unsigned kStrProtocol = 64800;
constexpr unsigned kStrAddress = 64801;
constexpr unsigned kStrSegment = 64961;
constexpr unsigned kStrSegmentHelp = 64972;
constexpr unsigned kMsgNotASegment = 64973;
constexpr unsigned kStrSegmentEntry = 64974;
constexpr unsigned kStrAdd = 64966;
constexpr unsigned kStrTcpProtocols = 64802;
constexpr unsigned kStrFilterMode = 64803;
constexpr unsigned kStrInclusive = 64804;
constexpr unsigned kStrExclusive = 64805;
constexpr unsigned kStrKnown = 64806;
constexpr unsigned kStrRangeLabel = 64807;
constexpr unsigned kStrNew = 64808;
constexpr unsigned kStrDelete = 64809;
constexpr unsigned kStrCheck = 64810;
constexpr unsigned kStrProfile = 64811;
constexpr unsigned kStrMulticastGroup = 64072;
constexpr unsigned kStrAddressBook = 62617;
constexpr unsigned kStrFrom = 64096;
constexpr unsigned kStrTo = 64097;
constexpr unsigned kTipProfile = 62538, kTipNew = 62539, kTipDelete = 62540, kTipAll = 62541, kTipClear = 62542;
constexpr unsigned kMsgNoMemory = 64125;
constexpr unsigned kMsgLimit = 64127;
constexpr unsigned kMsgNotDeletable = 64128;
constexpr unsigned kMsgReadOnly = 64129;
constexpr unsigned kMsgAskDelete = 64086;
constexpr unsigned kMsgCannotWrite = 64124;
constexpr unsigned kMsgBadIpv6 = 64760;
constexpr unsigned kMsgMixedFamilies = 64761;
constexpr unsigned kStrIpv6Hint = 64762;



// The pictures of the protocol tree (20 x 20): a coloured tile with the
// protocol's initials.
QIcon ProtocolIcon(const QString& label, int k) {
  static const QColor colours[] = {QColor(0, 128, 0),   QColor(128, 0, 0),   QColor(0, 0, 128),
                                   QColor(128, 128, 0), QColor(128, 0, 128), QColor(0, 128, 128)};
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(k < 0 ? QColor(64, 64, 64) : colours[k % 6]);
  p.drawRoundedRect(QRectF(1, 2, 18, 16), 3, 3);
  QFont f = QApplication::font();
  f.setPixelSize(label.size() > 2 ? 7 : 9);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(1, 2, 18, 16), Qt::AlignCenter, label.left(label.size() > 3 ? 3 : label.size()));
  return QIcon(pm);
}

QPushButton* ToolButton(const QString& text, const QString& icon, unsigned tip) {
  auto* b = new QPushButton(QIcon::fromTheme(icon), text);
  b->setToolTip(S(tip));
  return b;
}

}  // namespace

FilterAddressSource DatabaseAddressSource() {
  FilterAddressSource src;
  CNetvaneApp* app = CNetvaneApp::Get();
  CMainFrame* frame = app ? app->MainFrame() : nullptr;
  if (!frame) return src;
  if (CNicvend* nv = frame->Nicvend()) {
    unsigned n = 0;
    nv->GetIpCastAddr(nullptr, n);
    std::vector<IpCastAddr> casts(n);
    if (n) nv->GetIpCastAddr(casts.data(), n);
    for (unsigned i = 0; i < n; ++i) {
      uint32_t ip;
      std::memcpy(&ip, casts[i].ip, 4);
      src.multicast.emplace_back(ip, std::string(casts[i].name));
    }
  }
  if (CPeerlist* book = frame->Peerlist()) {
    try {
      std::lock_guard<std::mutex> lock(AddrBookMutex);
      unsigned n = 0;
      book->GetHost(nullptr, n, nullptr);
      std::vector<Host> hosts(n);
      if (n) book->GetHost(hosts.data(), n, nullptr);
      for (unsigned i = 0; i < n; ++i) {
        uint32_t ip;
        std::memcpy(&ip, hosts[i].ip, 4);
        if (ip == 0) continue;
        src.hosts.emplace_back(ip, std::string(hosts[i].name, strnlen(hosts[i].name, sizeof hosts[i].name)));
      }
    } catch (const std::bad_alloc&) {
      src.hosts.clear();
      src.hosts_ok = false;
    }
    std::stable_sort(src.hosts.begin(), src.hosts.end(),
                     [](const auto& a, const auto& b) { return AddrToKey(a.first) < AddrToKey(b.first); });
  }
  return src;
}

// ---------------------------------------------------------------- range grid

CFilterGrid::CFilterGrid(QWidget* parent) : CGridWnd(parent) {
  setObjectName(QStringLiteral("FilterGrid"));  // control 1009
  gridModel()->setHeaders({S(kStrFrom), S(kStrTo)});
  gridModel()->setRowCount(kRows);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setDropIndicatorShown(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Both columns fit the longest IPv6 text a cell can hold, a prefix length included.
  const int cell = fontMetrics().horizontalAdvance(QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128")) +
                   2 * fontMetrics().averageCharWidth();
  horizontalHeader()->setMinimumSectionSize(cell);
  setMinimumWidth(2 * cell + verticalHeader()->sizeHint().width() + 2 * frameWidth() +
                  verticalScrollBar()->sizeHint().width());
}

bool CFilterGrid::dropTextAt(const QPoint& pos, const QString& text) {
  QModelIndex i = indexAt(pos);
  if (!i.isValid()) return false;
  gridModel()->setCell(i.row(), i.column(), text);
  setCurrentIndex(i);
  return true;
}

void CFilterGrid::dragEnterEvent(QDragEnterEvent* e) {
  if (isEnabled() && e->mimeData()->hasText())
    e->acceptProposedAction();
  else
    e->ignore();
}

void CFilterGrid::dragMoveEvent(QDragMoveEvent* e) {
  if (isEnabled() && e->mimeData()->hasText() && indexAt(e->position().toPoint()).isValid())
    e->acceptProposedAction();
  else
    e->ignore();
}

void CFilterGrid::dropEvent(QDropEvent* e) {
  if (isEnabled() && e->mimeData()->hasText() && dropTextAt(e->position().toPoint(), e->mimeData()->text()))
    e->acceptProposedAction();
  else
    e->ignore();
}

CKnownAddressTree::CKnownAddressTree(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("KnownAddresses"));  // control 1007
  setHeaderHidden(true);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

QStringList CKnownAddressTree::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* CKnownAddressTree::mimeData(const QList<QTreeWidgetItem*>& items) const {
  if (items.isEmpty() || !items.front()->parent()) return nullptr;
  auto* m = new QMimeData;
  m->setText(items.front()->text(0));
  return m;
}

// ---------------------------------------------------------------- pages

CFilterPage::CFilterPage(unsigned caption_id, CFilterDlg* dlg) : CBitmapPage(caption_id), dlg_(dlg) {}

QWidget* CFilterPage::ProfileRow() {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(new QLabel(S(kStrProfile)));
  combo_ = new QComboBox;
  combo_->setObjectName(QStringLiteral("ProfileBox"));  // control 1000
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->setToolTip(S(kTipProfile));
  combo_->setMinimumContentsLength(24);
  l->addWidget(combo_, 1);
  new_ = ToolButton(S(kStrNew), QStringLiteral("document-new"), kTipNew);        // 1001
  delete_ = ToolButton(S(kStrDelete), QStringLiteral("edit-delete"), kTipDelete);  // 1002
  l->addWidget(new_);
  l->addWidget(delete_);
  connect(combo_, qOverload<int>(&QComboBox::activated), dlg_, [this](int i) { dlg_->SelectProfile(i); });
  connect(combo_->lineEdit(), &QLineEdit::textEdited, dlg_, [this](const QString& t) { dlg_->RenameSelected(t); });
  connect(new_, &QPushButton::clicked, dlg_, [this] { dlg_->NewProfile(); });
  connect(delete_, &QPushButton::clicked, dlg_, [this] { dlg_->DeleteProfile(); });
  return row;
}

CFilterProtocolPage::CFilterProtocolPage(CFilterDlg* dlg) : CFilterPage(kStrProtocol, dlg) {
  setObjectName(QStringLiteral("ProtocolPage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProfileRow());
  layout->addWidget(new QLabel(S(kStrTcpProtocols)));
  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("ProtocolTree"));  // control 1009
  tree_->setHeaderHidden(true);
  tree_->setIconSize(QSize(20, 20));
  root_ = new QTreeWidgetItem(tree_, {Q(ProtocolRootLabel())});
  root_->setIcon(0, ProtocolIcon(Q(ProtocolRootLabel()), -1));
  for (int k = 0; k < kProtocolChildren; ++k) {
    const QString label = Q(ProtocolChildLabel(k));
    auto* item = new QTreeWidgetItem(root_, {label});
    item->setIcon(0, ProtocolIcon(label, k));
  }
  root_->setExpanded(true);
  for (QTreeWidgetItem* i : Items()) i->setCheckState(0, Qt::Unchecked);
  tree_->viewport()->installEventFilter(this);
  // A click on a check box (the tree toggles it) with Shift held checks the
  // run from the item selected before the click.
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    if (read_only_ || !(QApplication::keyboardModifiers() & Qt::ShiftModifier)) return;
    QList<QTreeWidgetItem*> all = Items();
    int a = all.indexOf(anchor_), b = all.indexOf(item);
    if (a < 0 || b < 0) return;
    QSignalBlocker block(tree_);
    for (int i = std::min(a, b); i <= std::max(a, b); ++i) all[i]->setCheckState(0, Qt::Checked);
  });
  layout->addWidget(tree_, 1);
  auto* buttons = new QHBoxLayout;
  check_ = ToolButton(S(kStrCheck), QStringLiteral("edit-select-all"), kTipAll);  // 1003
  clear_ = ToolButton(S(kStrDelete), QStringLiteral("edit-clear"), kTipClear);   // 1004
  connect(check_, &QPushButton::clicked, this, [this] { SetAll(true); });
  connect(clear_, &QPushButton::clicked, this, [this] { SetAll(false); });
  buttons->addStretch();
  buttons->addWidget(check_);
  buttons->addWidget(clear_);
  layout->addLayout(buttons);
}

bool CFilterProtocolPage::eventFilter(QObject* o, QEvent* e) {
  if (o == tree_->viewport() && e->type() == QEvent::MouseButtonPress)
    anchor_ = tree_->currentItem();
  return CFilterPage::eventFilter(o, e);
}

QList<QTreeWidgetItem*> CFilterProtocolPage::Items() const {
  QList<QTreeWidgetItem*> all{root_};
  for (int k = 0; k < root_->childCount(); ++k) all.push_back(root_->child(k));
  return all;
}

QTreeWidgetItem* CFilterProtocolPage::child(int k) const {
  return k >= 0 && k < root_->childCount() ? root_->child(k) : nullptr;
}

void CFilterProtocolPage::Load(const FilterContent& c, bool read_only) {
  read_only_ = read_only;
  QSignalBlocker block(tree_);
  root_->setCheckState(0, ProtocolRootChecked(c.ProtocolMask) ? Qt::Checked : Qt::Unchecked);
  for (int k = 0; k < kProtocolChildren; ++k)
    child(k)->setCheckState(0, ProtocolChildChecked(c.ProtocolMask, k) ? Qt::Checked : Qt::Unchecked);
  for (QTreeWidgetItem* i : Items()) {
    Qt::ItemFlags f = i->flags();
    i->setFlags(read_only ? (f & ~Qt::ItemIsUserCheckable) : (f | Qt::ItemIsUserCheckable));
  }
  check_->setEnabled(!read_only);
  clear_->setEnabled(!read_only);
}

void CFilterProtocolPage::Store(FilterContent& c) const {
  std::vector<bool> checked(kProtocolChildren);
  for (int k = 0; k < kProtocolChildren; ++k) checked[k] = child(k)->checkState(0) == Qt::Checked;
  c.ProtocolMask = ProtocolMaskFromChecks(checked);
}

void CFilterProtocolPage::ClickCheck(QTreeWidgetItem* item, bool shift) {
  if (read_only_ || !item) return;
  QList<QTreeWidgetItem*> all = Items();
  const int b = all.indexOf(item);
  if (b < 0) return;
  QSignalBlocker block(tree_);
  const int a = all.indexOf(tree_->currentItem());
  if (shift && a >= 0) {
    for (int i = std::min(a, b); i <= std::max(a, b); ++i) all[i]->setCheckState(0, Qt::Checked);
  } else {
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
  tree_->setCurrentItem(item);
}

void CFilterProtocolPage::SetAll(bool on) {
  if (read_only_) return;
  QSignalBlocker block(tree_);
  for (QTreeWidgetItem* i : Items()) i->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

CFilterAddressPage::CFilterAddressPage(CFilterDlg* dlg, const FilterAddressSource& source)
    : CFilterPage(kStrAddress, dlg) {
  setObjectName(QStringLiteral("AddressPage"));
  for (const auto& [ip, name] : source.multicast) cast_names_.emplace(ip, MulticastCellName(name));
  for (const auto& [ip, name] : source.hosts)
    if (!name.empty()) host_names_.emplace(ip, name);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProfileRow());

  auto* mode = new QGroupBox(S(kStrFilterMode));
  inclusive_ = new QRadioButton(S(kStrInclusive));  // 1005
  exclusive_ = new QRadioButton(S(kStrExclusive));  // 1006
  auto* ml = new QHBoxLayout(mode);
  ml->addWidget(inclusive_);
  ml->addWidget(exclusive_);
  ml->addStretch();
  layout->addWidget(mode);

  auto* middle = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(S(kStrKnown)));
  known_ = new CKnownAddressTree;
  auto* casts = new QTreeWidgetItem(known_, {S(kStrMulticastGroup)});
  casts->setFlags(casts->flags() & ~Qt::ItemIsDragEnabled);
  for (const auto& [ip, name] : source.multicast) new QTreeWidgetItem(casts, {Q(KnownMulticastText(name, ip))});
  auto* book = new QTreeWidgetItem(known_, {S(kStrAddressBook)});
  book->setFlags(book->flags() & ~Qt::ItemIsDragEnabled);
  for (const auto& [ip, name] : source.hosts) new QTreeWidgetItem(book, {Q(KnownHostText(ip, name))});
  casts->setExpanded(true);
  book->setExpanded(true);
  left->addWidget(known_, 1);
  middle->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  auto* range_label = new QLabel(S(kStrRangeLabel));
  range_label->setWordWrap(true);
  right->addWidget(range_label);
  auto* ipv6_label = new QLabel(S(kStrIpv6Hint));
  ipv6_label->setWordWrap(true);
  right->addWidget(ipv6_label);
  grid_ = new CFilterGrid;
  right->addWidget(grid_, 1);
  auto* buttons = new QHBoxLayout;
  clear_ = ToolButton(S(kStrDelete), QStringLiteral("edit-clear"), kTipClear);  // 1004
  connect(clear_, &QPushButton::clicked, this, [this] { ClearRanges(); });
  buttons->addStretch();
  buttons->addWidget(clear_);
  right->addLayout(buttons);
  middle->addLayout(right, 1);
  layout->addLayout(middle, 1);
}

QString CFilterAddressPage::CellText(uint32_t addr) const {
  auto c = cast_names_.find(addr);
  auto h = host_names_.find(addr);
  return Q(RangeCellText(addr, c != cast_names_.end() ? c->second : std::string(),
                         h != host_names_.end() ? h->second : std::string()));
}

void CFilterAddressPage::ClearRanges() {
  exclusive_->setChecked(true);
  for (int r = 0; r < CFilterGrid::kRows; ++r)
    for (int c = 0; c < 2; ++c) grid_->gridModel()->setCell(r, c, QString());
}

void CFilterAddressPage::Load(const FilterContent& c, bool read_only) {
  ((c.FilterMode & 1) ? inclusive_ : exclusive_)->setChecked(true);
  // The IPv4 ranges first, then the IPv6 ones, as many as the rows hold.
  std::vector<std::pair<QString, QString>> rows;
  for (int k = 0; k < std::min<int>(c.RangeCount, kMaxFilterRanges); ++k)
    rows.emplace_back(CellText(c.Ranges[k].FromAddr), CellText(c.Ranges[k].ToAddr));
  for (int k = 0; k < std::min<int>(c.Ipv6.RangeCount, kMaxFilterRanges); ++k) {
    const RangeRow t = Ipv6RangeCellTexts(c.Ipv6.Ranges[k]);
    rows.emplace_back(Q(t.from), Q(t.to));
  }
  for (int r = 0; r < CFilterGrid::kRows; ++r) {
    const bool used = r < static_cast<int>(rows.size());
    grid_->gridModel()->setCell(r, 0, used ? rows[size_t(r)].first : QString());
    grid_->gridModel()->setCell(r, 1, used ? rows[size_t(r)].second : QString());
  }
  inclusive_->setEnabled(!read_only);
  exclusive_->setEnabled(!read_only);
  grid_->setEnabled(!read_only);
  clear_->setEnabled(!read_only);
}

std::vector<RangeRow> CFilterAddressPage::Rows() const {
  std::vector<RangeRow> rows;
  for (int r = 0; r < CFilterGrid::kRows; ++r)
    rows.push_back({grid_->gridModel()->cellText(r, 0).toStdString(), grid_->gridModel()->cellText(r, 1).toStdString()});
  return rows;
}

void CFilterAddressPage::Store(FilterContent& c) const { StoreAddressRows(c, inclusive_->isChecked(), Rows()); }

bool CFilterAddressPage::CheckRows() {
  const std::vector<RangeRow> rows = Rows();
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const RowCheck check = CheckRangeRow(rows[size_t(r)]);
    if (check.problem == RowProblem::kFine) continue;
    grid_->setCurrentIndex(grid_->gridModel()->index(r, check.cell));
    grid_->setFocus();
    QString text = S(check.problem == RowProblem::kBadIpv6 ? kMsgBadIpv6 : kMsgMixedFamilies);
    text.replace(QStringLiteral("%1"), grid_->gridModel()->cellText(r, check.cell));
    ShowMessage(this, text, MsgIcon::kExclamation);
    return false;
  }
  return true;
}

CFilterSegmentPage::CFilterSegmentPage(CFilterDlg* dlg) : CFilterPage(kStrSegment, dlg) {
  setObjectName(QStringLiteral("SegmentPage"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProfileRow());
  auto* help = new QLabel(S(kStrSegmentHelp));
  help->setWordWrap(true);
  layout->addWidget(help);
  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("SegmentList"));
  layout->addWidget(list_, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(S(kStrSegmentEntry)));
  entry_ = new QLineEdit;
  entry_->setObjectName(QStringLiteral("SegmentEntry"));
  row->addWidget(entry_, 1);
  add_ = new QPushButton(S(kStrAdd));
  add_->setObjectName(QStringLiteral("SegmentAdd"));
  row->addWidget(add_);
  layout->addLayout(row);
  connect(add_, &QPushButton::clicked, this, [this] { AddTyped(); });
  connect(entry_, &QLineEdit::returnPressed, this, [this] { AddTyped(); });
}

void CFilterSegmentPage::AddItem(const std::string& text, bool checked) {
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->text() == Q(text)) {
      if (checked) list_->item(i)->setCheckState(Qt::Checked);
      return;
    }
  auto* item = new QListWidgetItem(Q(text), list_);
  item->setFlags(read_only_ ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CFilterSegmentPage::LoadSegments(const std::vector<std::string>& chosen, bool read_only) {
  read_only_ = read_only;
  list_->clear();
  // Those seen in this run first, in the order they came, then the
  // profile's own that have not been seen yet.
  for (const SegmentKey& k : KnownSegments()) AddItem(SegmentKeyText(k), false);
  for (const std::string& t : chosen) AddItem(t, true);
  entry_->clear();
  entry_->setEnabled(!read_only);
  add_->setEnabled(!read_only);
}

void CFilterSegmentPage::StoreSegments(std::vector<std::string>& chosen) const {
  chosen.clear();
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->checkState() == Qt::Checked) chosen.push_back(list_->item(i)->text().toStdString());
}

bool CFilterSegmentPage::AddTyped() {
  if (read_only_) return false;
  const std::string text = entry_->text().trimmed().toStdString();
  SegmentKey key;
  if (!ParseSegmentText(text, &key)) {
    QString msg = S(kMsgNotASegment);
    msg.replace(QStringLiteral("%1"), entry_->text());
    ShowMessage(this, msg, MsgIcon::kExclamation);
    entry_->setFocus();
    return false;
  }
  // Written as the tables write it, so that it matches their rows.
  AddItem(SegmentKeyText(key), true);
  entry_->clear();
  return true;
}

// ---------------------------------------------------------------- dialog

CFilterDlg::CFilterDlg(const std::string& path, uint32_t index, const FilterAddressSource& source, QWidget* parent)
    : CBitmapSheet(kStrTitle, parent), path_(path), editor_(LoadFilterProfiles(path), index) {
  setObjectName(QStringLiteral("FilterDialog"));
  protocol_ = new CFilterProtocolPage(this);
  address_ = new CFilterAddressPage(this, source);
  segment_ = new CFilterSegmentPage(this);
  AddPage(protocol_);
  AddPage(address_);
  AddPage(segment_);
  if (!source.hosts_ok) ShowMessageId(this, kMsgNoMemory, MsgIcon::kExclamation);
  FillBoxes();
  LoadPages();
  resize(760, 480);
}

std::vector<CFilterPage*> CFilterDlg::Pages() const { return {protocol_, address_, segment_}; }

void CFilterDlg::FillBoxes() {
  filling_ = true;
  for (CFilterPage* p : Pages()) {
    QComboBox* box = p->profileBox();
    QSignalBlocker block(box);
    box->clear();
    for (size_t i = 0; i < editor_.count(); ++i) box->addItem(Q(editor_.profile(i).name));
    box->setCurrentIndex(static_cast<int>(editor_.selected()));
  }
  filling_ = false;
}

void CFilterDlg::StorePages() {
  if (editor_.ReadOnlySelected()) return;
  FilterProfile& p = editor_.selectedProfile();
  protocol_->Store(p.content);
  address_->Store(p.content);
  segment_->StoreSegments(p.segments);
}

void CFilterDlg::LoadPages() {
  const FilterContent& c = editor_.selectedProfile().content;
  protocol_->Load(c, editor_.ReadOnlySelected());
  address_->Load(c, editor_.ReadOnlySelected());
  segment_->LoadSegments(editor_.selectedProfile().segments, editor_.ReadOnlySelected());
}

void CFilterDlg::SelectProfile(int index) {
  if (filling_ || index < 0 || static_cast<size_t>(index) >= editor_.count()) return;
  StorePages();
  editor_.Select(static_cast<uint32_t>(index));
  FillBoxes();
  LoadPages();
}

void CFilterDlg::RenameSelected(const QString& text) {
  if (filling_) return;
  if (editor_.Rename(text.toStdString()) == ProfileEditResult::kReadOnly) {
    ShowMessageId(this, kMsgReadOnly, MsgIcon::kExclamation);
    FillBoxes();
    return;
  }
  const int i = static_cast<int>(editor_.selected());
  const QString name = Q(editor_.selectedProfile().name);
  for (CFilterPage* p : Pages()) {
    QComboBox* box = p->profileBox();
    QSignalBlocker block(box);
    box->setItemText(i, name);
    if (box->lineEdit() && box->lineEdit()->text() != name) {
      const int cursor = box->lineEdit()->cursorPosition();
      box->lineEdit()->setText(name);
      box->lineEdit()->setCursorPosition(cursor);
    }
  }
}

void CFilterDlg::NewProfile() {
  if (editor_.count() >= kMaxFilterProfiles) {
    ShowMessageId(this, kMsgLimit, MsgIcon::kExclamation);
    return;
  }
  StorePages();
  editor_.AddNew();
  FillBoxes();
  LoadPages();
}

void CFilterDlg::DeleteProfile() {
  if (editor_.CanDelete() == ProfileEditResult::kNotDeletable) {
    ShowMessageId(this, kMsgNotDeletable, MsgIcon::kExclamation);
    return;
  }
  if (!AskYesNo(this, kMsgAskDelete)) return;
  editor_.DeleteSelected();
  FillBoxes();
  LoadPages();
}

void CFilterDlg::accept() {
  // A mistyped IPv6 address would quietly drop its row and change what the
  // filter shows: the user corrects it first.
  if (!editor_.ReadOnlySelected() && !address_->CheckRows()) {
    SetActivePage(1);
    return;
  }
  StorePages();
  result_index_ = editor_.selected();
  result_name_ = editor_.selectedProfile().name;
  result_content_ = editor_.selectedProfile().content;
  result_segments_ = editor_.selectedProfile().segments;
  if (!SaveFilterProfiles(path_, editor_.list())) {
    // The window still takes the profile; the user learns that the file
    // keeps its old profiles.
    QString text = S(kMsgCannotWrite);
    text.replace(QStringLiteral("%1"), Q(path_));
    ShowMessage(this, text, MsgIcon::kExclamation);
  }
  CBitmapSheet::accept();
}

}  // namespace nv
