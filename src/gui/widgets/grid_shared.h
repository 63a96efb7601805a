// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The print and display settings every grid of the program shares, and the
// user settings the grid and chart bases read. There is one of each for the
// whole run: a page setup, header/footer or properties dialog of any grid
// edits these, so a change shows in every grid at once.
#include <QObject>
#include <QPageLayout>
#include <QString>

class QPrintPreviewDialog;

namespace nv {

struct Settings;

struct GridDisplaySettings {
  bool gridLines = true;
  bool columnHeaders = true;
  bool rowHeaders = true;
  bool operator==(const GridDisplaySettings&) const = default;
};

// Header and footer texts may hold &P (page number), &N (page count),
// &D (date), &T (time) and &W (the window title); && is a single '&'.
struct GridPrintSettings {
  QPageLayout layout;
  QString headerLeft, headerCenter = "&W", headerRight;
  QString footerLeft = "&D &T", footerCenter, footerRight = "&P / &N";
  bool gridLines = true;
  bool columnHeaders = true;
  bool rowHeaders = false;
  bool blackWhite = false;
  GridPrintSettings();
  bool operator==(const GridPrintSettings&) const = default;
};

// Expands the &-codes of a header or footer text.
QString ExpandPrintField(const QString& text, int page, int pages, const QString& title);

// A print preview as large as most of the screen, the page shown across
// its width, so that its text can be read without zooming first.
void SizePrintPreview(QPrintPreviewDialog& dlg);

class GridShared : public QObject {
  Q_OBJECT
 public:
  static GridShared& instance();

  // The application's settings. The application object hands its own over
  // at start-up; until then (and in tests) a default Settings is used.
  Settings& settings();
  void setSettings(Settings* s);

  const GridDisplaySettings& display() const { return display_; }
  const GridPrintSettings& print() const { return print_; }
  // Store new values, tell every grid, and keep them in settings.ini
  // ([GridDisplay], [GridPrint]) when SaveSettings is on.
  void setDisplay(const GridDisplaySettings& d);
  void setPrint(const GridPrintSettings& p);

  // Reads the kept values from an ini file (normally the home's settings.ini).
  void load(const std::string& ini_path);
  bool save(const std::string& ini_path) const;

  // InitialDir: the folder last used by any save dialog of a grid or chart;
  // empty means the system's default.
  QString initialDir();

  // The printer chosen by Print Setup for this run (empty: the default).
  const QString& printerName() const { return printer_name_; }
  void setPrinterName(const QString& name) { printer_name_ = name; }
  // Keeps the folder of `file` (see FolderOfFile) as InitialDir.
  void rememberFolderOf(const QString& file);

 signals:
  void displayChanged();
  void printChanged();

 private:
  GridShared();
  void keep();

  Settings* settings_ = nullptr;
  Settings* own_ = nullptr;
  GridDisplaySettings display_;
  GridPrintSettings print_;
  QString printer_name_;
};

}  // namespace nv
