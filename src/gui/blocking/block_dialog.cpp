// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/blocking/block_dialog.h"

#include <arpa/inet.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "base/home.h"
#include "base/ini_store.h"
#include "base/strings.h"
#include "gui/app/app_extensions.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/blocking/button_pictures.h"
#include "gui/widgets/grid_delegate.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/pane_bar.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "refdb/rdm_mutexes.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

constexpr unsigned kStrDeleteProfileQuestion = 64132;
constexpr unsigned kStrPageCaption = 64600;
constexpr unsigned kStrAddressBookLabel = 64601;
constexpr unsigned kStrSitesLabel = 64602;
constexpr unsigned kStrBlockingListLabel = 64603;
constexpr unsigned kStrDeleteRuleTip = 64605;

const QColor kBadAddress(0xC0, 0, 0);

bool ValidDirection(uint16_t d) { return d >= 1 && d <= 3; }

// A host's address as a rule names it: its IPv4 address, else its IPv6 one.
BlockRuleAddress HostAddress(const Host& h) {
  BlockRuleAddress a;
  if (h.ip[0] || h.ip[1] || h.ip[2] || h.ip[3]) {
    a.family = kIpFamilyV4;
    std::memcpy(a.address, h.ip, 4);
  } else if (HasIp6(h)) {
    a.family = kIpFamilyV6;
    std::memcpy(a.address, h.ip6, 16);
  }
  return a;
}

void SortHosts(std::vector<Host>& hosts) {
  // Only hosts with an address; IPv4 first, each family in the order of its
  // bytes (first octet most significant).
  hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [](const Host& h) { return HostAddress(h).family == 0; }),
              hosts.end());
  std::stable_sort(hosts.begin(), hosts.end(), [](const Host& a, const Host& b) {
    const BlockRuleAddress x = HostAddress(a), y = HostAddress(b);
    return CompareIp(x.family, x.address, y.family, y.address) < 0;
  });
}

}  // namespace

// ---------------------------------------------------------------- sources

BlockDialogSources BlockDialogSources::FromApplication() {
  BlockDialogSources s;
  s.hosts = [] {
    std::vector<Host> v;
    CNetvaneApp* app = CNetvaneApp::Get();
    CMainFrame* mf = app ? app->MainFrame() : nullptr;
    CPeerlist* book = mf ? mf->Peerlist() : nullptr;
    if (!book) return v;
    std::lock_guard lock(AddrBookMutex);
    unsigned n = 0;
    book->GetHost(nullptr, n, nullptr);
    v.resize(n);
    if (n) book->GetHost(v.data(), n, nullptr);
    v.resize(n);
    return v;
  };
  s.services = [] {
    std::vector<ServicePort> v;
    CNetvaneApp* app = CNetvaneApp::Get();
    CMainFrame* mf = app ? app->MainFrame() : nullptr;
    CPortbook* ports = mf ? mf->Portbook() : nullptr;
    if (!ports) return v;
    std::lock_guard lock(PortDbMutex);
    unsigned n = 0;
    ports->GetService(nullptr, n, 0);
    v.resize(n);
    if (n) ports->GetService(v.data(), n, 0);
    v.resize(n);
    return v;
  };
  s.service_ports = [](QWidget* parent) {
    const DialogFn& fn = FindDialog(DialogId::kServicePort);
    return fn && fn(parent);
  };
  s.site_groups = [](QWidget* parent) {
    const DialogFn& fn = FindDialog(DialogId::kSiteGroups);
    return fn && fn(parent);
  };
  return s;
}

// ---------------------------------------------------------------- address tree

CAddressTree::CAddressTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setSelectionMode(QAbstractItemView::SingleSelection);
  auto* group = new QTreeWidgetItem(this, {S(62617)});
  group->setFlags(Qt::ItemIsEnabled);
  group->setExpanded(true);
}

QString CAddressTree::HostText(const Host& h) {
  QString text = QString::fromStdString(RuleAddressText(HostAddress(h)));
  size_t n = strnlen(h.name, sizeof h.name);
  if (n) text += QStringLiteral(", ") + QString::fromUtf8(h.name, static_cast<qsizetype>(n));
  return text;
}

void CAddressTree::SetHosts(std::vector<Host> hosts) {
  QTreeWidgetItem* group = topLevelItem(0);
  qDeleteAll(group->takeChildren());
  SortHosts(hosts);
  for (const Host& h : hosts) {
    auto* item = new QTreeWidgetItem(group, {HostText(h)});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
  }
  group->setExpanded(true);
}

QStringList CAddressTree::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* CAddressTree::mimeData(const QList<QTreeWidgetItem*>& items) const {
  QStringList texts;
  for (const QTreeWidgetItem* i : items)
    if (i && i->parent()) texts << i->text(0);
  if (texts.isEmpty()) return nullptr;
  auto* d = new QMimeData;
  d->setText(texts.join('\n'));
  return d;
}

// ---------------------------------------------------------------- page

CBlockPage::CBlockPage(BlockDialogSources sources, int active_index, QWidget* parent)
    : CBitmapPage(kStrPageCaption, kSheetBackground, parent), src_(std::move(sources)) {
  if (src_.block_ini.empty()) src_.block_ini = HomeFile("block.ini");
  if (src_.weektime_ini.empty()) src_.weektime_ini = HomeFile("weektime.ini");
  if (!src_.week_timer) {
    std::string path = src_.weektime_ini;
    src_.week_timer = [path](QWidget* parent, WeekTimerOutputs out) {
      CWeekTimerDlg dlg(parent, out, path);
      return RunModal(dlg) == QDialog::Accepted;
    };
  }
  Build();

  list_.Load(src_.block_ini);
  selected_ = list_.ClampIndex(active_index);
  {
    QSignalBlocker block(combo_);
    for (const BlockProfile& p : list_.profiles) combo_->addItem(QString::fromStdString(p.name));
    combo_->setCurrentIndex(selected_);
  }
  try {
    hosts_ = src_.hosts ? src_.hosts() : std::vector<Host>{};
    address_tree_->SetHosts(hosts_);
  } catch (const std::bad_alloc&) {
    hosts_.clear();
    ShowMessageId(this, 64125, MsgIcon::kStop);
  }
  LoadServices();
  LoadTimers();
  LoadPage();
}

void CBlockPage::Build() {
  combo_ = new QComboBox(this);
  combo_->setObjectName(QStringLiteral("1000"));
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->setMinimumContentsLength(24);
  combo_->lineEdit()->setMaxLength(127);
  combo_->setToolTip(S(62538));
  auto button = [this](const char* id, ButtonPicture pic, unsigned tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(id));
    b->setIcon(ButtonIcon(pic));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(S(tip));
    return b;
  };
  new_ = button("1001", ButtonPicture::kNew, 62539);
  delete_ = button("1002", ButtonPicture::kDelete, 62540);
  site_ = button("1010", ButtonPicture::kSites, 62543);
  ports_ = button("1011", ButtonPicture::kPorts, 62544);
  wtime_ = button("1012", ButtonPicture::kWeekTimer, 62545);
  delete_rule_ = button("1004", ButtonPicture::kDeleteRule, kStrDeleteRuleTip);

  address_tree_ = new CAddressTree(this);
  address_tree_->setObjectName(QStringLiteral("1007"));
  site_tree_ = new QTreeWidget(this);
  site_tree_->setObjectName(QStringLiteral("1008"));
  site_tree_->setHeaderHidden(true);
  grid_ = new CBlockGrid(this);
  grid_->setObjectName(QStringLiteral("1009"));

  auto label = [this](unsigned id, QWidget* buddy) {
    auto* l = new QLabel(S(id), this);
    l->setBuddy(buddy);
    TransparentCtlColor(l);
    return l;
  };

  auto* top = new QHBoxLayout;
  top->addWidget(combo_, 1);
  top->addWidget(new_);
  top->addWidget(delete_);
  top->addSpacing(16);
  top->addWidget(site_);
  top->addWidget(ports_);
  top->addWidget(wtime_);
  top->addWidget(delete_rule_);
  top->addStretch(1);

  auto* left = new QVBoxLayout;
  left->addWidget(label(kStrAddressBookLabel, address_tree_));
  left->addWidget(address_tree_, 3);
  left->addWidget(label(kStrSitesLabel, site_tree_));
  left->addWidget(site_tree_, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(label(kStrBlockingListLabel, grid_));
  right->addWidget(grid_, 1);
  auto* body = new QHBoxLayout;
  body->addLayout(left, 2);
  body->addLayout(right, 5);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(body, 1);
  address_tree_->setMinimumWidth(200);
  grid_->setMinimumWidth(grid_->verticalHeader()->sizeHint().width() + 190 + 80 + kDirectionPictureWidth + 12 + 150 +
                         grid_->verticalScrollBar()->sizeHint().width() + 4);

  connect(combo_, &QComboBox::activated, this, [this](int i) { SelectProfile(i); });
  connect(combo_->lineEdit(), &QLineEdit::textEdited, this, &CBlockPage::RenameProfile);
  connect(new_, &QToolButton::clicked, this, &CBlockPage::NewProfile);
  connect(delete_, &QToolButton::clicked, this, &CBlockPage::DeleteProfile);
  connect(site_, &QToolButton::clicked, this, [this] { SendMsg(this, Msg::LaunchCommand, 32787); });
  connect(ports_, &QToolButton::clicked, this, [this] { SendMsg(this, Msg::LaunchCommand, 32788); });
  connect(wtime_, &QToolButton::clicked, this, [this] { SendMsg(this, Msg::LaunchCommand, 32789); });
  connect(delete_rule_, &QToolButton::clicked, this, [this] {
    QList<int> rows;
    for (const QModelIndex& i : grid_->selectionModel()->selectedIndexes())
      if (!rows.contains(i.row())) rows << i.row();
    if (rows.isEmpty() && grid_->currentIndex().isValid()) rows << grid_->currentIndex().row();
    for (int r : rows) DeleteRule(r);
  });
  // The drop-down cells report a choice with "SelectChange": wParam the
  // choice, lParam the grid row (1-based) in the low 16 bits and the grid
  // column (1-based) in the high 16 bits.
  connect(grid_, &CGridWnd::selectChange, this, [this](int choice, int row, int col) {
    SendMsg(this, Msg::SelectChange, static_cast<uintptr_t>(choice),
            static_cast<intptr_t>((row + 1) & 0xFFFF) | (static_cast<intptr_t>(col + 1) << 16));
  });
  connect(grid_->gridModel(), &GridModel::cellEdited, this, [this](int row, int col) {
    if (!loading_ && col == CBlockGrid::kAddress) OnAddressEdited(row);
  });
}

void CBlockPage::LoadServices() {
  QStringList choices;
  try {
    services_ = src_.services ? src_.services() : std::vector<ServicePort>{};
    services_.erase(std::remove_if(services_.begin(), services_.end(),
                                   [](const ServicePort& p) { return p.port == 0 || p.port > 0xFFFF; }),
                    services_.end());
    std::stable_sort(services_.begin(), services_.end(),
                     [](const ServicePort& a, const ServicePort& b) { return a.port < b.port; });
    choices.reserve(static_cast<qsizetype>(services_.size()) + 1);
    choices << QStringLiteral("0\t") + S(64102);
    for (const ServicePort& p : services_)
      choices << QString::number(p.port) + '\t' + QString::fromUtf8(p.name, strnlen(p.name, sizeof p.name));
  } catch (const std::bad_alloc&) {
    services_.clear();
    choices = QStringList{QStringLiteral("0\t") + S(64102)};
    ShowMessageId(this, 64125, MsgIcon::kStop);
  }
  grid_->SetServiceChoices(choices);
}

void CBlockPage::LoadTimers() {
  timers_.Load(src_.weektime_ini);
  QStringList choices;
  for (const WeekTimerProfile& p : timers_.profiles) choices << QString::fromStdString(p.name);
  choices << S(64103);
  grid_->SetScheduleChoices(choices);
}

int CBlockPage::ServiceChoiceOf(uint16_t port) const {
  if (port == 0) return 0;
  auto it = std::lower_bound(services_.begin(), services_.end(), port,
                             [](const ServicePort& p, uint16_t v) { return p.port < v; });
  return it != services_.end() && it->port == port ? static_cast<int>(it - services_.begin()) + 1 : 0;
}

void CBlockPage::ShowSchedule(int row) {
  int i = timers_.IndexOfId(Rule(row).ScheduleId);
  // An ID of no profile shows the first one (and is kept as it is).
  grid_->gridModel()->setCell(row, CBlockGrid::kSchedule, qint64(i < 0 ? 0 : i));
}

void CBlockPage::ShowRow(int row) {
  BlockRule& r = Rule(row);
  GridModel* m = grid_->gridModel();
  // A port no longer among the definitions becomes "All".
  if (r.Port != 0 && ServiceChoiceOf(r.Port) == 0) r.Port = 0;
  if (r.direction > 3) r.direction = 0;
  // An address the address book knows shows its name; IPv6 addresses are
  // written as RFC 5952 text.
  const BlockRuleAddress a = RuleAddressOf(RuleSet(), Address6(), row);
  QString address = QString::fromStdString(RuleAddressText(a));
  if (a.family)
    for (const Host& h : hosts_) {
      const BlockRuleAddress b = HostAddress(h);
      if (b.family == a.family && std::memcmp(b.address, a.address, 16) == 0) {
        address = CAddressTree::HostText(h);
        break;
      }
    }
  m->setCell(row, CBlockGrid::kAddress, address);
  m->setCellStyle(row, CBlockGrid::kAddress, GridCellStyle{});
  m->setCell(row, CBlockGrid::kService, qint64(ServiceChoiceOf(r.Port)));
  m->setCell(row, CBlockGrid::kDirection, qint64(r.direction));
  ShowSchedule(row);
}

void CBlockPage::LoadPage() {
  loading_ = true;
  for (int r = 0; r < CBlockGrid::kRows; ++r) ShowRow(r);
  loading_ = false;
  // Profile 0 ("None") blocks nothing and cannot be edited.
  grid_->setEnabled(selected_ != 0);
  delete_rule_->setEnabled(selected_ != 0);
}

void CBlockPage::SelectProfile(int index) {
  if (index < 0 || index >= static_cast<int>(list_.profiles.size())) return;
  // Every change went into the rule set when it was made, so the page has
  // nothing left to store into the old profile.
  selected_ = index;
  {
    QSignalBlocker block(combo_);
    combo_->setCurrentIndex(index);
  }
  LoadPage();
}

void CBlockPage::NewProfile() {
  int made = -1;
  if (list_.New(&made) != BlockProfileList::Result::kOk) {
    ShowMessageId(this, 64133, MsgIcon::kInformation);
    return;
  }
  {
    QSignalBlocker block(combo_);
    combo_->addItem(QString::fromStdString(list_.profiles[static_cast<size_t>(made)].name));
  }
  SelectProfile(made);
}

void CBlockPage::DeleteProfile() {
  if (selected_ == 0) {
    ShowMessageId(this, 64134, MsgIcon::kExclamation);
    return;
  }
  if (!AskYesNo(this, kStrDeleteProfileQuestion)) return;
  int next = selected_;
  if (list_.Delete(selected_, &next) != BlockProfileList::Result::kOk) return;
  {
    QSignalBlocker block(combo_);
    combo_->removeItem(selected_);
  }
  selected_ = -1;
  SelectProfile(list_.ClampIndex(next));
}

void CBlockPage::RenameProfile(const QString& text) {
  QLineEdit* edit = combo_->lineEdit();
  if (selected_ == 0) {
    ShowMessageId(this, 64135, MsgIcon::kExclamation);
    edit->setText(QString::fromStdString(list_.profiles[0].name));
    return;
  }
  // An empty text is no name: the profile keeps its last one.
  if (text.isEmpty()) return;
  if (list_.Rename(selected_, text.toStdString()) != BlockProfileList::Result::kOk) return;
  const int cursor = edit->cursorPosition();
  {
    QSignalBlocker block(combo_);
    combo_->setItemText(selected_, QString::fromStdString(list_.profiles[static_cast<size_t>(selected_)].name));
  }
  edit->setText(text);
  edit->setCursorPosition(cursor);
}

void CBlockPage::DeleteRule(int row) {
  if (selected_ == 0 || row < 0 || row >= CBlockGrid::kRows) return;
  std::memset(&Rule(row), 0, sizeof(BlockRule));
  SetRuleAddress(RuleSet(), Profile().address6, row, BlockRuleAddress{});
  loading_ = true;
  ShowRow(row);
  loading_ = false;
}

void CBlockPage::OnAddressEdited(int row) {
  if (selected_ == 0) return;
  BlockRule& r = Rule(row);
  GridModel* m = grid_->gridModel();
  const QString text = m->cellText(row, CBlockGrid::kAddress).trimmed();
  GridCellStyle style = m->cellStyle(row, CBlockGrid::kAddress);
  style.foreground.reset();
  BlockRuleAddress a;
  if (text.isEmpty()) {
    SetRuleAddress(RuleSet(), Profile().address6, row, a);
    r.direction = 0;
  } else if (ParseAddressCell(text.toStdString(), &a)) {
    SetRuleAddress(RuleSet(), Profile().address6, row, a);
    if (!ValidDirection(r.direction)) r.direction = static_cast<uint16_t>(BlockDirection::kToAddress);
    // An IPv6 address is shown in its one canonical form at once
    // ("2001:0DB8::0001" becomes "2001:db8::1"); what follows a ',' stays.
    if (a.family == kIpFamilyV6) {
      const qsizetype comma = text.indexOf(',');
      QString shown = QString::fromStdString(RuleAddressText(a)) + (comma < 0 ? QString() : text.mid(comma));
      if (shown != text) {
        loading_ = true;
        m->setCell(row, CBlockGrid::kAddress, shown);
        loading_ = false;
      }
    }
  } else {
    // Not an address: nothing of it can be stored, so the row blocks nothing.
    SetRuleAddress(RuleSet(), Profile().address6, row, BlockRuleAddress{});
    r.direction = 0;
    style.foreground = kBadAddress;
  }
  m->setCellStyle(row, CBlockGrid::kAddress, style);
  m->setCell(row, CBlockGrid::kDirection, qint64(r.direction));
}

void CBlockPage::OnSelectChange(int choice, int row, int col) {
  if (selected_ == 0 || row < 0 || row >= CBlockGrid::kRows || choice < 0) return;
  BlockRule& r = Rule(row);
  switch (col) {
    case CBlockGrid::kService:
      r.Port = choice == 0 || choice > static_cast<int>(services_.size())
                   ? 0
                   : static_cast<uint16_t>(services_[static_cast<size_t>(choice - 1)].port);
      break;
    case CBlockGrid::kDirection:
      if (choice <= 2) r.direction = static_cast<uint16_t>(choice + 1);
      break;
    case CBlockGrid::kSchedule:
      if (choice < static_cast<int>(timers_.profiles.size())) {
        r.ScheduleId = timers_.profiles[static_cast<size_t>(choice)].id;
      } else {
        // "Custom...": the Week Timer dialog for this row, once the cell's
        // drop-down has closed.
        const int profile = selected_;
        QTimer::singleShot(0, this, [this, row, profile] {
          if (profile == selected_) ChooseCustomSchedule(row);
        });
      }
      break;
    default:
      break;
  }
}

void CBlockPage::ChooseCustomSchedule(int row) {
  int current = timers_.IndexOfId(Rule(row).ScheduleId);
  int index = current < 0 ? 0 : current;
  std::string name;
  uint32_t id = Rule(row).ScheduleId;
  WeekTimerOutputs out{&name, &index, &id, true};
  if (src_.week_timer && src_.week_timer(this, out)) {
    Rule(row).ScheduleId = id;
    // The dialog may have added, renamed or deleted profiles.
    LoadTimers();
    loading_ = true;
    for (int r = 0; r < CBlockGrid::kRows; ++r) ShowSchedule(r);
    loading_ = false;
  } else {
    ShowSchedule(row);
  }
}

void CBlockPage::LaunchCommand(int id) {
  switch (id) {
    case 32787:  // Site Groups: there is no grouping yet
      if (src_.site_groups) src_.site_groups(this);
      break;
    case 32788:
      if (src_.service_ports && src_.service_ports(this)) {
        LoadServices();
        loading_ = true;
        for (int r = 0; r < CBlockGrid::kRows; ++r) ShowRow(r);
        loading_ = false;
      }
      break;
    case 32789: {
      BlockRuleSet& set = list_.profiles[static_cast<size_t>(selected_)].rules;
      std::string name;
      int index = timers_.IndexOfId(set.header);
      uint32_t id = set.header;
      if (src_.week_timer && src_.week_timer(this, WeekTimerOutputs{&name, &index, &id, false})) {
        if (selected_ != 0) set.header = id;
        LoadTimers();
        loading_ = true;
        for (int r = 0; r < CBlockGrid::kRows; ++r) ShowSchedule(r);
        loading_ = false;
      }
      break;
    }
    default:
      break;
  }
}

bool CBlockPage::event(QEvent* e) {
  if (auto* m = AsMsg(e, Msg::SelectChange)) {
    const intptr_t l = m->lParam();
    OnSelectChange(static_cast<int>(m->wParam()), static_cast<int>(l & 0xFFFF) - 1,
                   static_cast<int>((l >> 16) & 0xFFFF) - 1);
    return true;
  }
  if (auto* m = AsMsg(e, Msg::LaunchCommand)) {
    LaunchCommand(static_cast<int>(m->wParam()));
    return true;
  }
  return CBitmapPage::event(e);
}

bool CBlockPage::Save() {
  if (list_.Save(src_.block_ini)) return true;
  ShowMessage(this, S(64124).replace(QStringLiteral("%1"), QString::fromStdString(src_.block_ini)),
              MsgIcon::kExclamation);
  return false;
}

// ---------------------------------------------------------------- dialog

CBlockDlg::CBlockDlg(QWidget* parent, int active_index, BlockDialogSources sources)
    : CBitmapSheet(62613u, parent, 0) {
  page_ = new CBlockPage(std::move(sources), active_index, this);
  AddPage(page_);
  resize(900, 560);
}

std::string CBlockDlg::SelectedName() const {
  return page_->Profiles().profiles[static_cast<size_t>(page_->Selected())].name;
}

void CBlockDlg::accept() {
  if (!page_->Save()) return;
  CBitmapSheet::accept();
}

// ---------------------------------------------------------------- active policy

void ApplyActivePolicy(int index, const std::string& name) {
  CNetvaneApp* app = CNetvaneApp::Get();
  Settings& s = app ? app->settings : GridShared::instance().settings();
  s.BlockCurSel = static_cast<uint32_t>(index < 0 ? 0 : index);
  s.BlockName = name.substr(0, 127);
  // The capture driver reads the active policy from settings.ini, so it is
  // written now rather than only at exit: a new choice applies at the next poll.
  IniFile ini((app ? app->home() : Home()) + "/settings.ini");
  ini.Load();
  ini.SetInt("Block", "CurSel", s.BlockCurSel);
  ini.Set("Block", "Name", s.BlockName);
  ini.Save();
  if (CMainFrame* mf = app ? app->MainFrame() : nullptr) {
    if (CPaneBar* bar = mf->PaneBar()) {
      bar->SetPaneText(0, QString::fromStdString(s.BlockName));
      // "On" while a policy that blocks is active.
      bar->SetPaneCheck(0, index != 0);
    }
  }
}

}  // namespace nv
