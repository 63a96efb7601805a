// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/blocking/block_view.h"

#include "gui/widgets/date_text.h"

#include <QMenu>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "accounting/display_names.h"
#include "base/clock.h"
#include "base/home.h"
#include "base/ip_text.h"
#include "base/settings.h"
#include "base/strings.h"
#include "capture/capture_records.h"
#include "gui/app/commands.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/blocking/block_frame.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/message_box.h"
#include "refdb/rdm_mutexes.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

Settings& BlockSettings() {
  CNetvaneApp* app = CNetvaneApp::Get();
  return app ? app->settings : GridShared::instance().settings();
}

uint32_t IpOf(const uint8_t b[4]) {
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

// The value kept in an address cell: an IPv4 address as its 32-bit number
// (as always), an IPv6 one as its 16 bytes.
QVariant AddressValue(uint8_t family, const uint8_t* a) {
  if (family == kIpFamilyV6) return QByteArray(reinterpret_cast<const char*>(a), 16);
  return qint64(IpOf(a));
}

// Back from a kept value; false for a cell that keeps none.
bool AddressOfValue(const QVariant& v, uint8_t* family, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (!v.isValid()) return false;
  if (v.typeId() == QMetaType::QByteArray) {
    const QByteArray b = v.toByteArray();
    if (b.size() != 16) return false;
    std::memcpy(out, b.constData(), 16);
    *family = kIpFamilyV6;
    return true;
  }
  const uint32_t ip = static_cast<uint32_t>(v.toLongLong());
  std::memcpy(out, &ip, 4);
  *family = kIpFamilyV4;
  return true;
}

}  // namespace

CBlockView::CBlockView(QWidget* parent) : CGridView(parent), CWindowView(this) {
  setObjectName(QStringLiteral("BlockView"));
  model()->setHeaders({S(62789), S(62790), S(62791), S(62792), S(62793)});
  setSelectionMode(QAbstractItemView::ExtendedSelection);
}

CBlockView::~CBlockView() { SaveLog(); }

DisplayNames* CBlockView::Names() const {
  if (names_set_) return names_;
  CNetvaneApp* app = CNetvaneApp::Get();
  return app ? app->Names() : nullptr;
}

uint16_t CBlockView::AddrMode() const { return BlockSettings().BlockAddrMode; }

void CBlockView::NameAddresses(int row, uint8_t family, const uint8_t* src, const uint8_t* dst) {
  char a[128] = "", b[128] = "";
  if (DisplayNames* n = Names()) {
    const uint16_t bits = AddrMode();
    // The locks of naming, taken for this row only.
    std::lock_guard names(NameMutex);
    std::lock_guard book(AddrBookMutex);
    n->IpName(family, src, a, sizeof a, bits, nullptr);
    n->IpName(family, dst, b, sizeof b, bits, nullptr);
  } else {
    static const uint8_t kZero[16] = {};
    const size_t len = family == kIpFamilyV6 ? 16 : 4;
    if (std::memcmp(src, kZero, len) != 0) std::snprintf(a, sizeof a, "%s", IpText(family, src).c_str());
    if (std::memcmp(dst, kZero, len) != 0) std::snprintf(b, sizeof b, "%s", IpText(family, dst).c_str());
  }
  model()->setCell(row, kSource, QString::fromUtf8(a));
  model()->setCell(row, kDestination, QString::fromUtf8(b));
}

void CBlockView::NamePorts(int row, uint16_t src, uint16_t dst) {
  char a[128] = "", b[128] = "";
  if (DisplayNames* n = Names()) {
    std::lock_guard ports(PortDbMutex);
    n->ServiceName(src, a, sizeof a);
    n->ServiceName(dst, b, sizeof b);
  } else {
    std::snprintf(a, sizeof a, "%u", unsigned(src));
    std::snprintf(b, sizeof b, "%u", unsigned(dst));
  }
  model()->setCell(row, kSourcePort, QString::fromUtf8(a));
  model()->setCell(row, kDestinationPort, QString::fromUtf8(b));
}

void CBlockView::FillRow(int row, const BlockRecord& r) {
  const uint8_t family = r.family == kIpFamilyV6 ? kIpFamilyV6 : kIpFamilyV4;
  NameAddresses(row, family, r.src_ip, r.dst_ip);
  NamePorts(row, r.src_port, r.dst_port);
  model()->setCell(row, kTimeStamp, QString::fromStdString(FormatTime(r.TimeStamp, "%m/%d/%y %I:%M %p")));
  model()->setCellData(row, kSource, AddressValue(family, r.src_ip));
  model()->setCellData(row, kDestination, AddressValue(family, r.dst_ip));
  model()->setCellData(row, kSourcePort, qint64(r.src_port));
  model()->setCellData(row, kDestinationPort, qint64(r.dst_port));
  model()->setCellData(row, kTimeStamp, qint64(r.TimeStamp));
  model()->setStampColumn(kTimeStamp, static_cast<int>(StampKind::kDateTimeMinutes));
}

void CBlockView::OnInitialUpdate() {
  if (log_path_.empty()) log_path_ = HomeFile("blocklog.ini");
  restoreColOrder("Block");
  // A key that cannot be read leaves its row empty (an all-zero record).
  std::vector<size_t> bad;
  std::vector<BlockRecord> rows = LoadBlockLog(log_path_, &bad);
  model()->setRowCount(static_cast<int>(rows.size()));
  for (size_t i = 0, b = 0; i < rows.size(); ++i) {
    if (b < bad.size() && bad[b] == i) {
      ++b;
      continue;
    }
    FillRow(static_cast<int>(i), rows[i]);
  }
  fitColumns();
  fitRows();
  if (auto* frame = qobject_cast<CBlockFrame*>(GetDocument() ? GetDocument()->Frame() : nullptr)) frame->FitToGrid();
}

void CBlockView::TakeRecords(const uint8_t* buffer, uint32_t size) {
  // One time for the whole poll.
  const int32_t stamp = StampNow();
  std::vector<BlockRecord> recs = TakeBlockPoll(buffer, size, stamp);
  if (recs.empty()) return;
  const int first = model()->rowCount();
  model()->setRowCount(first + static_cast<int>(recs.size()));
  for (size_t i = 0; i < recs.size(); ++i) FillRow(first + static_cast<int>(i), recs[i]);
  const size_t total = static_cast<size_t>(model()->rowCount());
  scrollTo(model()->index(static_cast<int>(total) - 1, 0));
  BlockLogLimit limit = ApplyBlockLogLimit(total, &warned_);
  if (limit.fit) {
    fitColumns();
    fitRows();
  }
  if (limit.warn) {
    ShowMessageId(this, 64089, MsgIcon::kExclamation);
    return;
  }
  if (limit.remove_first) model()->removeDataRows(0, static_cast<int>(limit.remove_first));
}

void CBlockView::Relabel() {
  for (int r = 0; r < model()->rowCount(); ++r) {
    QVariant s = model()->cellData(r, kSource), d = model()->cellData(r, kDestination);
    if (!s.isValid() && !d.isValid()) continue;  // an empty row stays empty
    uint8_t fs = kIpFamilyV4, fd = kIpFamilyV4, src[16], dst[16];
    AddressOfValue(s, &fs, src);
    AddressOfValue(d, &fd, dst);
    NameAddresses(r, fs == kIpFamilyV6 || fd == kIpFamilyV6 ? kIpFamilyV6 : kIpFamilyV4, src, dst);
  }
}

std::vector<BlockRecord> CBlockView::Records() const {
  std::vector<BlockRecord> out(static_cast<size_t>(model()->rowCount()));
  for (int r = 0; r < model()->rowCount(); ++r) {
    BlockRecord& rec = out[static_cast<size_t>(r)];
    rec = BlockRecord{};
    uint8_t fs = kIpFamilyV4, fd = kIpFamilyV4;
    AddressOfValue(model()->cellData(r, kSource), &fs, rec.src_ip);
    AddressOfValue(model()->cellData(r, kDestination), &fd, rec.dst_ip);
    rec.family = fs == kIpFamilyV6 || fd == kIpFamilyV6 ? kIpFamilyV6 : kIpFamilyV4;
    rec.src_port = static_cast<uint16_t>(model()->cellData(r, kSourcePort).toLongLong());
    rec.dst_port = static_cast<uint16_t>(model()->cellData(r, kDestinationPort).toLongLong());
    rec.TimeStamp = static_cast<int32_t>(model()->cellData(r, kTimeStamp).toLongLong());
  }
  return out;
}

void CBlockView::SaveLog() {
  if (saved_ || log_path_.empty()) return;
  saved_ = true;
  // Through a temporary file and a rename: a failed write leaves the last log.
  SaveBlockLog(log_path_, Records());
}

QMenu* CBlockView::BuildContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  auto add = [this](QMenu* m, unsigned text, int id) {
    QAction* a = m->addAction(S(text));
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    return a;
  };
  QAction* host = add(menu, 64054, blockcmd::kHostName);
  host->setCheckable(true);
  host->setChecked((AddrMode() & kAddrHostName) != 0);
  menu->addSeparator();
  QMenu* clear = menu->addMenu(S(64060));
  add(clear, 64061, blockcmd::kClearCurrent);
  add(clear, 64062, blockcmd::kClearSelected);
  add(clear, 64063, blockcmd::kClearAll);
  menu->addSeparator();
  add(menu, 64053, blockcmd::kShowAll);
  return menu;
}

void CBlockView::OnContextMenu(const GridHit& hit, const QPoint& globalPos) {
  QMenu* menu = BuildContextMenu(this);
  menu->exec(globalPos);
  delete menu;
}

bool CBlockView::OnCommand(int id) {
  switch (id) {
    case blockcmd::kHostName: {
      Settings& s = BlockSettings();
      s.BlockAddrMode = static_cast<uint16_t>(s.BlockAddrMode ^ kAddrHostName);
      Relabel();
      return true;
    }
    case blockcmd::kClearCurrent: clearCurrentRow(); return true;
    case blockcmd::kClearSelected: clearSelectedRows(); return true;
    case blockcmd::kClearAll: model()->clearRows(); return true;
    case blockcmd::kShowAll: showAll(); return true;
    default: return false;
  }
}

void CBlockView::OnColumnsMoved(const std::vector<int>&) { storeColOrder("Block"); }

bool CBlockView::event(QEvent* e) {
  if (AsMsg(e, Msg::DataChange)) {
    const uint8_t* buffer = nullptr;
    if (buffer_source_) {
      buffer = buffer_source_();
    } else if (CNetvaneApp* app = CNetvaneApp::Get(); app && app->MainFrame()) {
      buffer = app->MainFrame()->BlockBuffer();
    }
    if (buffer) TakeRecords(buffer, static_cast<uint32_t>(kBlockBufferSize));
    return true;
  }
  if (AsMsg(e, Msg::AddrBookChange)) {
    Relabel();
    return true;
  }
  if (CommandEvent* c = AsCommand(e)) {
    if (OnCommand(c->id()) || doCommand(c->id())) c->accept();
    return true;
  }
  if (CommandUiEvent* u = AsCommandUi(e)) {
    bool enabled = true, checked = false;
    if (u->id() == blockcmd::kHostName) {
      u->SetCheck((AddrMode() & kAddrHostName) != 0);
    } else if (commandState(u->id(), &enabled, &checked)) {
      u->Enable(enabled);
      if (checked) u->SetCheck(true);
    }
    return true;
  }
  return CGridView::event(e);
}

}  // namespace nv
