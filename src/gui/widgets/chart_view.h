// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CChartView: the base of every chart window (Traffic Matrix, Host and
// Service charts, distribution and rate charts), on Qt Charts. It owns the
// chart, its tool bar, the program's palette and fonts, and the commands
// every chart shares: Legend, Properties, Copy, Save (SVG or PNG), Print and
// Print Preview.
//
// Feeding it:
//   top-N feed (bar chart):     setSeriesCount(1); setLabels({...n + 1});
//                               setValues(0, {...n + 1});
//   history (line chart):       setSeriesCount(k); setCapacity(N + 1);
//                               appendPoint({v0, .., vk-1}, label) per sample
//                               (a full chart scrolls its oldest point out)
// Labels and values can be set in any order; the chart is redrawn once the
// call returns to the event loop, or at once by refresh(). What the user
// chose (chart type, colours, grids, fonts, legend, zoom) stays as it is
// across updates.
#include <QColor>
#include <QFont>
#include <QLocale>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <deque>
#include <optional>
#include <utility>

class QAbstractSeries;
class QChart;
class QChartView;
class QPainter;
class QPrinter;
class QToolBar;
class QAction;
class QAreaSeries;
class QLineSeries;

namespace nv {

struct Settings;

// Where a chart is printed: the paper minus the Margin settings, which are
// thousandths of an inch (as the Page Setup command keeps them), converted
// with the printer's resolution in dots per inch.
QRectF ChartPrintArea(const QRectF& paper, int resolution, const Settings& s);

// The value axis of a chart: the data's range, and where the threshold band
// is drawn. A band far above the data is kept as a strip along the top edge
// (band_above), so the data is not flattened and the band still shows.
struct ChartScale {
  double low = 0, high = 1;
  double band_low = 0, band_high = 0;
  bool band_above = false;
};
ChartScale ScaleChartAxis(double data_min, double data_max, std::optional<std::pair<double, double>> band);
// The value axis's ends and tick count: four to six steps of 1, 2, 2.5 or
// 5 times a power of ten from the tick at or below `low` to the one at or
// above `high` (Qt's own nice numbers put 2.2 million on a 0-4 million axis).
struct AxisTicks {
  double low = 0, high = 1;
  int ticks = 2;
};
AxisTicks NiceAxis(double low, double high);
// Numbers as charts show them: digits grouped by three (the locale's
// separator, "," when it has none), whole numbers without decimals.
QLocale ChartLocale();
QString ChartNumber(double v);

class CChartView : public QWidget {
  Q_OBJECT
 public:
  enum class Gallery { Bar, Line, Area, Pie };
  // Legend state: hidden, shown, or a chart that has no legend at all.
  enum LegendState { kLegendHidden = 0, kLegendShown = 1, kNoLegend = 2 };
  // The update hint the base sends its view when a print preview ends.
  static constexpr int kHintChartRedraw = 4;

  explicit CChartView(Gallery gallery = Gallery::Bar, int legend = kLegendHidden, QWidget* parent = nullptr);
  ~CChartView() override;

  // --- data ---------------------------------------------------------------------------
  void setSeriesCount(int n);
  int seriesCount() const { return int(series_.size()); }
  void setSeriesName(int s, const QString& name);
  QString seriesName(int s) const;
  void setSeriesColor(int s, const QColor& c);
  QColor seriesColor(int s) const;
  // The number of points of every series; new points are 0 with no label.
  void setPointCount(int n);
  int pointCount() const { return int(labels_.size()); }
  void setLabels(const QStringList& labels);  // also sets the point count
  void setLabel(int k, const QString& label);
  QString label(int k) const;
  void setValues(int s, const QVector<double>& values);  // also sets the point count
  void setValue(int s, int k, double v);
  double value(int s, int k) const;

  // A chart of at most `points` points (0: no limit); appendPoint adds one
  // point to every series and scrolls the oldest out when full.
  void setCapacity(int points);
  int capacity() const { return capacity_; }
  void appendPoint(const QVector<double>& values, const QString& label = {});
  // Points scrolled out so far (the index of the first point shown).
  long firstPointNumber() const { return first_; }

  // --- texts and decorations ------------------------------------------------------------
  void setTitle(const QString& title);  // may hold line breaks
  QString title() const { return title_; }
  void setAxisTitles(const QString& x, const QString& y);
  QString xAxisTitle() const { return x_title_; }
  QString yAxisTitle() const { return y_title_; }
  // The labels of a bar chart as its axis shows them: each elided in the
  // middle to fit a third of the chart's width (an IPv6 pair keeps both its
  // ends); the whole label is in the bar's tooltip.
  QStringList shownCategories() const;
  // A horizontal band from `low` to `high` in `color` (the rate charts'
  // threshold); clearThresholdBand removes it.
  void setThresholdBand(double low, double high, const QColor& color = Qt::red);
  void clearThresholdBand();
  bool hasThresholdBand() const { return band_.has_value(); }
  // Appended to a value in the tool tip ("%" for percentages).
  void setValueSuffix(const QString& suffix) { suffix_ = suffix; }

  // --- user settings --------------------------------------------------------------------
  Gallery gallery() const { return gallery_; }
  void setGallery(Gallery g);
  int legendState() const { return legend_; }
  void setLegendShown(bool on);  // nothing for a chart without legend
  void toggleLegend();
  bool verticalGrid() const { return vgrid_; }
  bool horizontalGrid() const { return hgrid_; }
  void setVerticalGrid(bool on);
  void setHorizontalGrid(bool on);
  bool pointLabels() const { return point_labels_; }
  // True when the threshold band lies above the data and is drawn along
  // the top edge of the value axis.
  bool bandAboveData() const { return band_above_; }
  void setPointLabels(bool on);
  bool markers() const { return markers_; }
  void setMarkers(bool on);
  void setAnimation(bool on);
  bool animation() const { return animation_; }
  QFont chartFont() const { return font_; }
  void setChartFont(const QFont& f);
  QColor backgroundColor() const { return background_; }
  void setBackgroundColor(const QColor& c);
  // Zoom: while on, the user drags a rectangle to zoom in (right button
  // zooms out); switching it off shows the whole chart again.
  void setZoomMode(bool on);
  bool zoomMode() const { return zoom_mode_; }
  bool isZoomed() const;

  // The chart's own tool bar ("ViewChartBar" shows or hides it).
  void setToolBarVisible(bool on);
  bool toolBarVisible() const;
  QToolBar* toolBar() const { return bar_; }

  // Set from the preparation of a print preview until the preview ends; a
  // view takes no new data while it is set.
  bool isBusy() const { return busy_; }

  // --- commands -------------------------------------------------------------------------
  virtual bool doCommand(int id);
  virtual bool commandState(int id, bool* enabled, bool* checked) const;
  void properties();
  void copyToClipboard();
  // The Save command: the proposed name (see ProposedExportName of the
  // frame's title), the SVG/PNG dialog starting in InitialDir, then exportTo.
  void save();
  enum class ImageFormat { Svg, Png };
  bool exportTo(const QString& path, ImageFormat format);
  void print();
  void printPreview();
  // Draws the chart into `target` of a painter (printing, export).
  void renderTo(QPainter* p, const QRectF& target);
  // Onto paper: within `area` (device pixels of a device of `device_dpi`),
  // the texts at their point size.
  void renderForPaper(QPainter* p, const QRectF& area, int device_dpi);
  // The chart as Print draws it, on one page of `printer` within the
  // Margin settings; false when the printer could not be started.
  bool paintPage(QPrinter* printer);
  QString proposedFileName() const;
  // The nearest window title above the chart (the frame's title).
  QString frameTitle() const;

  // Redraws now instead of at the next turn of the event loop.
  void refresh();

  QChart* chart() const { return chart_; }
  QChartView* chartView() const { return view_; }

  virtual void reportFailure(const QString& text);

  // A document update hint for this view. The base sends kHintChartRedraw
  // when a print preview ends; a view that joins a document forwards it to
  // its own update (the default emits updateRequested).
  virtual void OnUpdateHint(int hint);

 signals:
  void updateRequested(int hint);
  void commandStateChanged();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct Series {
    QString name;
    QColor color;
    std::deque<double> values;
  };
  void scheduleRefresh(bool rebuild);
  void rebuild();
  void updateInPlace();
  void applyAxes();
  void applyLook();
  void buildToolBar();
  QColor paletteColor(int i) const;
  QStringList uniqueLabels() const;
  void showBand();
  double maxValue() const;
  double minValue() const;
  void chooseColor();
  void chooseFont();

  QChartView* view_ = nullptr;
  QChart* chart_ = nullptr;
  QToolBar* bar_ = nullptr;
  QAction* legend_action_ = nullptr;
  QAction* zoom_action_ = nullptr;
  QAction* vgrid_action_ = nullptr;
  QAction* hgrid_action_ = nullptr;
  QAction* labels_action_ = nullptr;
  QAction* markers_action_ = nullptr;
  QAction* animation_action_ = nullptr;
  QList<QAction*> gallery_actions_;

  Gallery gallery_;
  int legend_;
  bool busy_ = false;
  bool vgrid_ = false, hgrid_ = true;
  bool point_labels_ = false, markers_ = false, animation_ = false;
  bool band_above_ = false;
  bool zoom_mode_ = false;
  QFont font_;
  QColor background_ = Qt::white;
  QString title_, x_title_, y_title_, suffix_;
  std::vector<Series> series_;
  std::deque<QString> labels_;
  int capacity_ = 0;
  long first_ = 0;
  std::optional<std::pair<double, double>> band_;
  QColor band_color_ = Qt::red;
  QVector<std::optional<QColor>> slice_colors_;  // pie colours chosen by the user
  bool refresh_pending_ = false;
  bool rebuild_pending_ = true;
  // Qt Charts objects of the current build.
  QList<QAbstractSeries*> shown_;
  QAreaSeries* band_series_ = nullptr;
};

}  // namespace nv
