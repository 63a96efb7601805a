// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/grid_model.h"

#include "gui/widgets/date_text.h"

#include <QFont>
#include <QLocale>

namespace nv {

template <class T>
static void Over(std::optional<T>& base, const std::optional<T>& over) {
  if (over) base = over;
}

void GridCellStyle::merge(const GridCellStyle& o) {
  Over(background, o.background);
  Over(foreground, o.foreground);
  Over(hAlign, o.hAlign);
  Over(fontFamily, o.fontFamily);
  Over(pointSize, o.pointSize);
  Over(bold, o.bold);
  Over(italic, o.italic);
  Over(underline, o.underline);
  Over(strikeout, o.strikeout);
  Over(readOnly, o.readOnly);
  Over(wrap, o.wrap);
  Over(control, o.control);
  Over(choices, o.choices);
  Over(spinMin, o.spinMin);
  Over(spinMax, o.spinMax);
}

bool GridCellStyle::fontAttr(GridFontAttr a) const {
  switch (a) {
    case GridFontAttr::Bold: return bold.value_or(false);
    case GridFontAttr::Italic: return italic.value_or(false);
    case GridFontAttr::Underline: return underline.value_or(false);
    case GridFontAttr::Strikeout: return strikeout.value_or(false);
  }
  return false;
}

void GridCellStyle::setFontAttr(GridFontAttr a, bool on) {
  switch (a) {
    case GridFontAttr::Bold: bold = on; break;
    case GridFontAttr::Italic: italic = on; break;
    case GridFontAttr::Underline: underline = on; break;
    case GridFontAttr::Strikeout: strikeout = on; break;
  }
}

bool GridCellStyle::operator==(const GridCellStyle& o) const {
  return background == o.background && foreground == o.foreground && hAlign == o.hAlign &&
         fontFamily == o.fontFamily && pointSize == o.pointSize && bold == o.bold && italic == o.italic &&
         underline == o.underline && strikeout == o.strikeout && readOnly == o.readOnly && wrap == o.wrap &&
         control == o.control && choices == o.choices && spinMin == o.spinMin && spinMax == o.spinMax;
}

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}

void GridModel::setColumnCount(int n) {
  n = std::max(0, n);
  if (n == columns_) return;
  beginResetModel();
  columns_ = n;
  for (auto& r : rows_) r.resize(n);
  while (headers_.size() < n) headers_.append(QString());
  while (headers_.size() > n) headers_.removeLast();
  column_styles_.resize(n);
  for (auto it = cell_styles_.begin(); it != cell_styles_.end();) {
    if (int(it.key() & 0xFFFFFFFFu) >= n) it = cell_styles_.erase(it);
    else ++it;
  }
  endResetModel();
}

void GridModel::setRowSource(bool on) {
  if (on == row_source_) return;
  beginResetModel();
  row_source_ = on;
  rows_.clear();
  row_styles_.clear();
  cell_styles_.clear();
  row_headers_.clear();
  source_rows_ = 0;
  endResetModel();
}

void GridModel::sourceRowsChanged(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, rowCount() - 1);
  if (first > last || columns_ == 0) return;
  emit dataChanged(index(first, 0), index(last, columns_ - 1));
}

void GridModel::setRowCount(int n) {
  n = std::max(0, n);
  if (row_source_) {
    // Only the count: no cells, no row styles are made for the new rows.
    const int old = source_rows_;
    if (n > old) {
      beginInsertRows({}, old, n - 1);
      source_rows_ = n;
      endInsertRows();
    } else if (n < old) {
      removeDataRows(n, old - n);
    }
    return;
  }
  int old = int(rows_.size());
  if (n > old) {
    beginInsertRows({}, old, n - 1);
    rows_.resize(n);
    for (int r = old; r < n; ++r) rows_[r].resize(columns_);
    row_styles_.resize(n);
    endInsertRows();
  } else if (n < old) {
    removeDataRows(n, old - n);
  }
}

void GridModel::removeDataRows(int first, int count) {
  int n = rowCount();
  if (first < 0 || count <= 0 || first >= n) return;
  shown_texts_.clear();  // kept by place, so a removal drops them
  count = std::min(count, n - first);
  beginRemoveRows({}, first, first + count - 1);
  if (row_source_)
    source_rows_ -= count;
  else
    rows_.remove(first, count);
  if (first < row_styles_.size()) row_styles_.remove(first, std::min<int>(count, row_styles_.size() - first));
  if (!row_source_) row_styles_.resize(rows_.size());
  if (!cell_styles_.isEmpty()) {
    QHash<quint64, GridCellStyle> kept;
    for (auto it = cell_styles_.cbegin(); it != cell_styles_.cend(); ++it) {
      int r = int(it.key() >> 32), c = int(it.key() & 0xFFFFFFFFu);
      if (r < first) kept.insert(it.key(), it.value());
      else if (r >= first + count) kept.insert(key(r - count, c), it.value());
    }
    cell_styles_.swap(kept);
  }
  QHash<int, QString> headers;
  for (auto it = row_headers_.cbegin(); it != row_headers_.cend(); ++it) {
    if (it.key() < first) headers.insert(it.key(), it.value());
    else if (it.key() >= first + count) headers.insert(it.key() - count, it.value());
  }
  row_headers_.swap(headers);
  endRemoveRows();
  bool spans_moved = false;
  QVector<Span> spans;
  for (const Span& s : spans_) {
    if (s.row < first) {
      spans.append(s);
    } else {
      if (s.row >= first + count) spans.append({s.row - count, s.col, s.rows, s.cols});
      spans_moved = true;
    }
  }
  if (spans_moved) {
    spans_ = spans;
    emit spansChanged();
  }
}

void GridModel::clearRows() {
  shown_texts_.clear();
  if (rowCount() == 0) return;
  beginResetModel();
  rows_.clear();
  source_rows_ = 0;
  row_styles_.clear();
  cell_styles_.clear();
  row_headers_.clear();
  endResetModel();
  if (!spans_.isEmpty()) {
    spans_.clear();
    emit spansChanged();
  }
}

int GridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return row_source_ ? source_rows_ : int(rows_.size());
}
int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

void GridModel::setHeader(int col, const QString& text) {
  if (col < 0 || col >= columns_ || headers_[col] == text) return;
  headers_[col] = text;
  emit headerDataChanged(Qt::Horizontal, col, col);
}

void GridModel::setHeaders(const QStringList& texts) {
  setColumnCount(int(texts.size()));
  headers_ = texts;
  if (columns_) emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
}

QString GridModel::header(int col) const { return col >= 0 && col < columns_ ? headers_[col] : QString(); }

int GridModel::columnOfHeader(const QString& text) const { return int(headers_.indexOf(text)); }

void GridModel::setRowHeader(int row, const QString& text) {
  if (row < 0 || row >= rowCount()) return;
  row_headers_.insert(row, text);
  emit headerDataChanged(Qt::Vertical, row, row);
}

void GridModel::changed(int row, int col) {
  QModelIndex i = index(row, col);
  emit dataChanged(i, i);
}

void GridModel::setCell(int row, int col, const QVariant& value) {
  if (row_source_ || !valid(row, col)) return;
  rows_[row][col].value = value;
  changed(row, col);
}
void GridModel::setCell(int row, int col, const QString& text) { setCell(row, col, QVariant(text)); }
void GridModel::setCell(int row, int col, qint64 number) { setCell(row, col, QVariant(number)); }
void GridModel::setCell(int row, int col, double number) { setCell(row, col, QVariant(number)); }

void GridModel::setRow(int row, const QVector<QVariant>& values) {
  if (row_source_ || row < 0 || row >= rows_.size() || columns_ == 0) return;
  auto& r = rows_[row];
  int n = std::min<int>(columns_, values.size());
  for (int c = 0; c < n; ++c) r[c].value = values[c];
  emit dataChanged(index(row, 0), index(row, columns_ - 1));
}

void GridModel::setCellData(int row, int col, const QVariant& data) {
  if (!row_source_ && valid(row, col)) rows_[row][col].data = data;
}

QVariant GridModel::cellValue(int row, int col) const {
  if (!valid(row, col)) return QVariant();
  return row_source_ ? sourceValue(row, col) : rows_[row][col].value;
}
QVariant GridModel::cellData(int row, int col) const {
  return !row_source_ && valid(row, col) ? rows_[row][col].data : QVariant();
}

static bool IsNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

void GridModel::setStampColumn(int col, int kind) { stamp_columns_.insert(col, kind); }

void GridModel::setShownText(int row, int col, const QString& shown) {
  const quint64 key = quint64(quint32(row)) << 32 | quint32(col);
  if (shown.isEmpty())
    shown_texts_.remove(key);
  else
    shown_texts_.insert(key, shown);
  if (valid(row, col)) emit dataChanged(index(row, col), index(row, col), {Qt::DisplayRole});
}

QString GridModel::displayText(int row, int col) const {
  if (!shown_texts_.isEmpty()) {
    const auto shown = shown_texts_.constFind(quint64(quint32(row)) << 32 | quint32(col));
    if (shown != shown_texts_.constEnd()) return *shown;
  }
  const auto kind = stamp_columns_.constFind(col);
  if (kind != stamp_columns_.constEnd()) {
    const QVariant t = cellData(row, col);
    if (t.isValid() && !cellText(row, col).isEmpty()) return DisplayStamp(t.toLongLong(), static_cast<StampKind>(*kind));
  }
  return cellText(row, col);
}

QString GridModel::cellText(int row, int col) const {
  if (!valid(row, col)) return {};
  const QVariant v = cellValue(row, col);
  if (IsNumber(v)) {
    // A drop-down cell holds the index of its choice and shows its text.
    GridCellStyle s = effectiveStyle(row, col);
    if (s.control && (*s.control == "combo" || *s.control == "tabcombo") && s.choices) {
      int i = v.toInt();
      if (i < 0 || i >= s.choices->size()) return QString();
      // A two-column choice ("21\tftp") shows its name; the number is the
      // list's to show beside it.
      const QString& c = s.choices->at(i);
      if (*s.control == "tabcombo" && !c.section('\t', 1).isEmpty()) return c.section('\t', 1);
      return c.section('\t', 0, 0);
    }
  }
  switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
      return QLocale::c().toString(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::LongLong:
    case QMetaType::Int:
      return QString::number(v.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::UInt:
      return QString::number(v.toULongLong());
    default:
      break;
  }
  return v.toString();
}

void GridModel::setDefaultStyle(const GridCellStyle& s) {
  default_style_ = s;
  if (rowCount() && columns_) emit dataChanged(index(0, 0), index(rowCount() - 1, columns_ - 1));
}

void GridModel::setColumnStyle(int col, const GridCellStyle& s) {
  if (col < 0 || col >= columns_) return;
  column_styles_[col] = s;
  if (rowCount()) emit dataChanged(index(0, col), index(rowCount() - 1, col));
}

void GridModel::setRowStyle(int row, const GridCellStyle& s) {
  if (row < 0 || row >= rowCount()) return;
  if (row >= row_styles_.size()) row_styles_.resize(row + 1);
  row_styles_[row] = s;
  if (columns_) emit dataChanged(index(row, 0), index(row, columns_ - 1));
}

void GridModel::setAlternateRowStyle(const std::optional<GridCellStyle>& s) {
  alternate_style_ = s;
  if (rowCount() && columns_) emit dataChanged(index(0, 0), index(rowCount() - 1, columns_ - 1));
}

void GridModel::setCellStyle(int row, int col, const GridCellStyle& s) {
  if (!valid(row, col)) return;
  if (s.empty()) cell_styles_.remove(key(row, col));
  else cell_styles_.insert(key(row, col), s);
  changed(row, col);
}

GridCellStyle GridModel::cellStyle(int row, int col) const { return cell_styles_.value(key(row, col)); }

GridCellStyle GridModel::effectiveStyle(int row, int col) const {
  GridCellStyle s = default_style_;
  if (col >= 0 && col < column_styles_.size()) s.merge(column_styles_[col]);
  if (alternate_style_ && (row & 1)) s.merge(*alternate_style_);
  if (row >= 0 && row < row_styles_.size()) s.merge(row_styles_[row]);
  auto it = cell_styles_.constFind(key(row, col));
  if (it != cell_styles_.cend()) s.merge(*it);
  return s;
}

Qt::Alignment GridModel::effectiveAlignment(int row, int col) const {
  GridCellStyle s = effectiveStyle(row, col);
  if (s.hAlign) return *s.hAlign;
  return IsNumber(cellValue(row, col)) ? Qt::AlignRight : Qt::AlignLeft;
}

void GridModel::setSpan(int row, int col, int rows, int cols) {
  for (auto it = spans_.begin(); it != spans_.end(); ++it) {
    if (it->row == row && it->col == col) {
      spans_.erase(it);
      break;
    }
  }
  if (rows > 1 || cols > 1) spans_.append({row, col, std::max(1, rows), std::max(1, cols)});
  emit spansChanged();
}

void GridModel::clearSpans() {
  if (spans_.isEmpty()) return;
  spans_.clear();
  emit spansChanged();
}

QVariant GridModel::data(const QModelIndex& idx, int role) const {
  int row = idx.row(), col = idx.column();
  if (!idx.isValid() || !valid(row, col)) return {};
  switch (role) {
    case Qt::DisplayRole:
      return displayText(row, col);
    case Qt::EditRole:
      return cellValue(row, col);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(effectiveAlignment(row, col) | Qt::AlignVCenter));
    case Qt::BackgroundRole: {
      GridCellStyle s = effectiveStyle(row, col);
      return s.background ? QVariant(*s.background) : QVariant();
    }
    case Qt::ForegroundRole: {
      GridCellStyle s = effectiveStyle(row, col);
      return s.foreground ? QVariant(*s.foreground) : QVariant();
    }
    case StyleRole:
      return QVariant::fromValue(effectiveStyle(row, col));
    case CellDataRole:
      return cellData(row, col);
    default:
      return {};
  }
}

bool GridModel::setData(const QModelIndex& idx, const QVariant& value, int role) {
  if (role != Qt::EditRole || row_source_ || !idx.isValid() || !valid(idx.row(), idx.column())) return false;
  if (effectiveStyle(idx.row(), idx.column()).readOnly.value_or(false)) return false;
  rows_[idx.row()][idx.column()].value = value;
  changed(idx.row(), idx.column());
  emit cellEdited(idx.row(), idx.column());
  return true;
}

QVariant GridModel::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, o, role);
  if (o == Qt::Horizontal) return header(section);
  auto it = row_headers_.constFind(section);
  return it != row_headers_.cend() ? *it : QString::number(section + 1);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& idx) const {
  if (!idx.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  GridCellStyle s = effectiveStyle(idx.row(), idx.column());
  if (!row_source_ && !s.readOnly.value_or(false) && s.control.value_or(QString()) != "static") f |= Qt::ItemIsEditable;
  return f;
}

}  // namespace nv
