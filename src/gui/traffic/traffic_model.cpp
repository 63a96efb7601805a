#include "gui/traffic/traffic_model.h"

#include "accounting/cell_text.h"
#include "accounting/table_text.h"
#include "accounting/table_window.h"

namespace nv {
namespace {

QString Name(const char* field, size_t size) { return QString::fromUtf8(field, qstrnlen(field, size)); }
QString Text(const std::string& s) { return QString::fromStdString(s); }
// Counts stay below 2^63 (9.2 EB), so qint64 holds every 64-bit counter.
QVariant Num(uint64_t v) { return QVariant(qint64(v)); }

// The activity column is text ("%.2f") that reads as a number: right-aligned.
void AlignRight(GridModel& m, int model_col) {
  GridCellStyle s;
  s.hAlign = Qt::AlignRight;
  m.setColumnStyle(model_col, s);
}

}  // namespace

TrafficTableModel::TrafficTableModel(int columns, QObject* parent) : GridModel(parent), columns_(columns) {
  setColumnCount(columns);
}

int TrafficTableModel::LogicalOfHeader(const QString& text) const {
  for (int c = 1; c <= columns_; ++c)
    if (HeaderText(c) == text) return c;
  return 0;
}

void TrafficTableModel::ApplyHeaders() {
  for (int c = 1; c <= columns_; ++c) setHeader(c - 1, HeaderText(c));
}

bool TrafficTableModel::FillRow(uint32_t i) {
  if (!HasTable() || i >= EntryCount() || static_cast<int>(i) >= rowCount()) return false;
  setRow(static_cast<int>(i), RowValues(i));
  return true;
}

bool TrafficTableModel::FillNames(uint32_t i) {
  if (!HasTable() || i >= EntryCount() || static_cast<int>(i) >= rowCount()) return false;
  const QVector<QVariant> values = RowValues(i);
  for (int c : NameColumns()) setCell(static_cast<int>(i), c - 1, values.value(c - 1));
  return true;
}

QList<int> TrafficTableModel::TextModelColumns() const {
  QList<int> cols;
  for (int c : TextColumns()) cols.push_back(c - 1);
  return cols;
}

// ---------------------------------------------------------------- Traffic Matrix

MatrixTableModel::MatrixTableModel(const MatrixWindow* w, QObject* parent)
    : TrafficTableModel(8, parent), w_(w) {
  AlignRight(*this, 4);
}

QString MatrixTableModel::HeaderText(int col) const { return Text(MatrixHeader(uint16_t(col), two_way_headers_)); }
bool MatrixTableModel::HasTable() const { return w_ && w_->table() != nullptr; }
uint32_t MatrixTableModel::EntryCount() const { return HasTable() ? w_->table()->count : 0; }

QVector<QVariant> MatrixTableModel::RowValues(uint32_t i) const {
  const MatrixEntry& e = (*w_->table())[i];
  const bool ip = w_->IpLayer();
  return {Name(e.name2, sizeof e.name2),
          Name(e.name1, sizeof e.name1),
          Num(e.packets),
          Num(e.octets),
          Text(ActivityText(e.activity)),
          Text(PacketTypeText(e.flags, ip)),
          Text(TimeStampText(e.first)),
          Text(TimeStampText(e.last))};
}

// ---------------------------------------------------------------- Host

HostTableModel::HostTableModel(const HostWindow* w, QObject* parent) : TrafficTableModel(13, parent), w_(w) {
  AlignRight(*this, 3);
}

QString HostTableModel::HeaderText(int col) const { return Text(HostHeader(uint16_t(col))); }
bool HostTableModel::HasTable() const { return w_ && w_->table() != nullptr; }
uint32_t HostTableModel::EntryCount() const { return HasTable() ? w_->table()->count : 0; }

QVector<QVariant> HostTableModel::RowValues(uint32_t i) const {
  const HostEntry& e = (*w_->table())[i];
  const bool ip = w_->IpLayer();
  return {Name(e.name, sizeof e.name),
          Num(e.packets_in + e.packets_out),
          Num(e.octets_in + e.octets_out),
          Text(ActivityText(e.activity)),
          Num(e.packets_in),
          Num(e.octets_in),
          Num(e.packets_out),
          Num(e.octets_out),
          Num(e.broadcast),
          Num(e.multicast),
          Text(PacketTypeText(e.flags, ip)),
          Text(TimeStampText(e.first)),
          Text(TimeStampText(e.last))};
}

// ---------------------------------------------------------------- Service

ServiceTableModel::ServiceTableModel(const ServiceWindow* w, QObject* parent)
    : TrafficTableModel(10, parent), w_(w) {
  AlignRight(*this, 3);
}

QString ServiceTableModel::HeaderText(int col) const { return Text(ServiceHeader(uint16_t(col))); }
bool ServiceTableModel::HasTable() const { return w_ && w_->table() != nullptr; }
uint32_t ServiceTableModel::EntryCount() const { return HasTable() ? w_->table()->count : 0; }

QVector<QVariant> ServiceTableModel::RowValues(uint32_t i) const {
  const ServiceEntry& e = (*w_->table())[i];
  return {Name(e.name, sizeof e.name),
          Num(e.packets_in + e.packets_out),
          Num(e.octets_in + e.octets_out),
          Text(ActivityText(e.activity)),
          Num(e.packets_in),
          Num(e.octets_in),
          Num(e.packets_out),
          Num(e.octets_out),
          Text(TimeStampText(e.first)),
          Text(TimeStampText(e.last))};
}

}  // namespace nv
