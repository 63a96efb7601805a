// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/grid_shared.h"

#include <QDate>
#include <QGuiApplication>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QDir>
#include <QLocale>
#include <QPageSize>
#include <QTime>

#include "base/grid_text.h"
#include "base/home.h"
#include "base/ini_store.h"
#include "base/settings.h"

namespace nv {

static QPageLayout DefaultLayout() {
  QPageSize size(QLocale::system().measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                                   : QPageSize::A4);
  return QPageLayout(size, QPageLayout::Portrait, QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
}

GridPrintSettings::GridPrintSettings() : layout(DefaultLayout()) {}

void SizePrintPreview(QPrintPreviewDialog& dlg) {
  if (QScreen* scr = dlg.screen() ? dlg.screen() : QGuiApplication::primaryScreen()) {
    const QRect g = scr->availableGeometry();
    dlg.resize(g.width() * 4 / 5, g.height() * 9 / 10);
    dlg.move(g.center() - QPoint(dlg.width() / 2, dlg.height() / 2));
  }
  if (auto* w = dlg.findChild<QPrintPreviewWidget*>()) w->fitToWidth();
}

QString ExpandPrintField(const QString& text, int page, int pages, const QString& title) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (c != '&' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    QChar k = text[++i].toUpper();
    if (k == 'P') out += QString::number(page);
    else if (k == 'N') out += QString::number(pages);
    else if (k == 'D') out += QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    else if (k == 'T') out += QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
    else if (k == 'W') out += title;
    else if (k == '&') out += '&';
    else {
      out += '&';
      out += text[i];
    }
  }
  return out;
}

GridShared& GridShared::instance() {
  static GridShared* shared = new GridShared;  // lives for the whole run
  return *shared;
}

GridShared::GridShared() {
  if (!Home().empty()) load(HomeFile("settings.ini"));
}

Settings& GridShared::settings() {
  if (settings_) return *settings_;
  if (!own_) own_ = new Settings;
  return *own_;
}

void GridShared::setSettings(Settings* s) { settings_ = s; }

void GridShared::setDisplay(const GridDisplaySettings& d) {
  if (d == display_) return;
  display_ = d;
  keep();
  emit displayChanged();
}

void GridShared::setPrint(const GridPrintSettings& p) {
  if (p == print_) return;
  print_ = p;
  keep();
  emit printChanged();
}

void GridShared::keep() {
  if (settings().SaveSettings && !Home().empty()) save(HomeFile("settings.ini"));
}

// Text values are kept in quotes so leading and trailing blanks survive.
static std::string Quoted(const QString& s) {
  QString t = s;
  t.remove('\r').remove('\n').remove('"');
  return "\"" + t.toStdString() + "\"";
}

void GridShared::load(const std::string& path) {
  IniFile ini(path);
  if (!ini.Load()) return;
  auto flag = [&](const char* sec, const char* key, bool def) { return ini.GetInt(sec, key, def ? 1 : 0) != 0; };
  auto text = [&](const char* key, const QString& def) {
    auto v = ini.Get("GridPrint", key);
    return v ? QString::fromStdString(*v) : def;
  };
  display_.gridLines = flag("GridDisplay", "GridLines", display_.gridLines);
  display_.columnHeaders = flag("GridDisplay", "ColumnHeaders", display_.columnHeaders);
  display_.rowHeaders = flag("GridDisplay", "RowHeaders", display_.rowHeaders);

  GridPrintSettings p = print_;
  if (auto key = ini.Get("GridPrint", "PageSize")) {
    for (int id = 0; id <= QPageSize::LastPageSize; ++id) {
      if (QPageSize::key(QPageSize::PageSizeId(id)).toStdString() == *key) {
        p.layout.setPageSize(QPageSize(QPageSize::PageSizeId(id)));
        break;
      }
    }
  }
  p.layout.setOrientation(ini.GetInt("GridPrint", "Orientation", 0) ? QPageLayout::Landscape
                                                                     : QPageLayout::Portrait);
  // Margins in hundredths of a millimetre.
  QMarginsF m = p.layout.margins(QPageLayout::Millimeter);
  auto mm = [&](const char* key, double def) { return ini.GetInt("GridPrint", key, uint32_t(def * 100 + 0.5)) / 100.0; };
  p.layout.setUnits(QPageLayout::Millimeter);
  p.layout.setMinimumMargins(QMarginsF());
  p.layout.setMargins(QMarginsF(mm("MarginLeft", m.left()), mm("MarginTop", m.top()), mm("MarginRight", m.right()),
                                mm("MarginBottom", m.bottom())));
  p.headerLeft = text("HeaderLeft", p.headerLeft);
  p.headerCenter = text("HeaderCenter", p.headerCenter);
  p.headerRight = text("HeaderRight", p.headerRight);
  p.footerLeft = text("FooterLeft", p.footerLeft);
  p.footerCenter = text("FooterCenter", p.footerCenter);
  p.footerRight = text("FooterRight", p.footerRight);
  p.gridLines = flag("GridPrint", "GridLines", p.gridLines);
  p.columnHeaders = flag("GridPrint", "ColumnHeaders", p.columnHeaders);
  p.rowHeaders = flag("GridPrint", "RowHeaders", p.rowHeaders);
  p.blackWhite = flag("GridPrint", "BlackWhite", p.blackWhite);
  print_ = p;
}

bool GridShared::save(const std::string& path) const {
  IniFile ini(path);
  ini.Load();
  ini.SetInt("GridDisplay", "GridLines", display_.gridLines);
  ini.SetInt("GridDisplay", "ColumnHeaders", display_.columnHeaders);
  ini.SetInt("GridDisplay", "RowHeaders", display_.rowHeaders);
  const GridPrintSettings& p = print_;
  ini.Set("GridPrint", "PageSize", p.layout.pageSize().key().toStdString());
  ini.SetInt("GridPrint", "Orientation", p.layout.orientation() == QPageLayout::Landscape);
  QMarginsF m = p.layout.margins(QPageLayout::Millimeter);
  ini.SetInt("GridPrint", "MarginLeft", uint32_t(m.left() * 100 + 0.5));
  ini.SetInt("GridPrint", "MarginTop", uint32_t(m.top() * 100 + 0.5));
  ini.SetInt("GridPrint", "MarginRight", uint32_t(m.right() * 100 + 0.5));
  ini.SetInt("GridPrint", "MarginBottom", uint32_t(m.bottom() * 100 + 0.5));
  ini.Set("GridPrint", "HeaderLeft", Quoted(p.headerLeft));
  ini.Set("GridPrint", "HeaderCenter", Quoted(p.headerCenter));
  ini.Set("GridPrint", "HeaderRight", Quoted(p.headerRight));
  ini.Set("GridPrint", "FooterLeft", Quoted(p.footerLeft));
  ini.Set("GridPrint", "FooterCenter", Quoted(p.footerCenter));
  ini.Set("GridPrint", "FooterRight", Quoted(p.footerRight));
  ini.SetInt("GridPrint", "GridLines", p.gridLines);
  ini.SetInt("GridPrint", "ColumnHeaders", p.columnHeaders);
  ini.SetInt("GridPrint", "RowHeaders", p.rowHeaders);
  ini.SetInt("GridPrint", "BlackWhite", p.blackWhite);
  return ini.Save();
}

QString GridShared::initialDir() { return QString::fromStdString(settings().InitialDir); }

void GridShared::rememberFolderOf(const QString& file) {
  // InitialDir is a 260-byte text setting; a longer folder is not kept.
  std::string folder = FolderOfFile(QDir::fromNativeSeparators(file).toStdString());
  if (folder.size() <= 259) settings().InitialDir = folder;
}

}  // namespace nv
