// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File > Open History...: a past period of the traffic records (this
// computer's history.db, a probe's over ssh or a ClickHouse server), chosen from presets, two
// times or a range dragged on the timeline of its totals, opened in the
// Traffic Matrix, Host and Service windows, read only.
#include <QDialog>
#include <array>
#include <memory>
#include <string>

#include "history/history_store.h"
#include "history/history_tables.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;

namespace nv {

class CNetvaneApp;
class CTimelineChart;

// A window of kind `kind_id` (a traffic table or chart) on the period of
// `tables`; null when it could not be made (the application said why).
QWidget* OpenHistoryWindow(CNetvaneApp& app, int kind_id, std::shared_ptr<history::HistoryTables> tables);

class CHistoryDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CHistoryDlg(CNetvaneApp& app, QWidget* parent = nullptr);
  ~CHistoryDlg() override;

  // The period the editors hold.
  history::HistoryRange Range() const;
  // Into the editors (the preset becomes "Chosen range").
  void SetRange(int64_t from, int64_t to);
  // The source: empty for this computer's records, else a ClickHouse URL.
  void SetSource(const std::string& clickhouse_url);
  // A probe's history over ssh: ssh://[USER@]HOST[:PORT].
  void SetProbeSource(const std::string& ssh_url);
  // Reads the editors' period into the timeline; false with the reason
  // shown in the dialog.
  bool ShowTimeline();
  CTimelineChart* Timeline() const { return timeline_; }
  // Which windows Open makes, by kind (kKindMatrixTable ... kKindServiceChart).
  void SetKindChosen(int kind_id, bool chosen);
  // What the dialog says under the timeline (a failed read, a partial range).
  QString Status() const;

  // The Open button: reads the period and opens the chosen windows, then
  // closes the dialog; false (the dialog stays, saying why) when the
  // records cannot be read.
  bool OpenChosen();

 private:
  void PresetChosen(int index);
  bool EnsureStore(std::string* why);
  void SayError(const std::string& why);

  CNetvaneApp& app_;
  QComboBox* source_ = nullptr;
  QLineEdit* url_ = nullptr;
  QLineEdit* probe_ = nullptr;
  QComboBox* preset_ = nullptr;
  QDateTimeEdit* from_ = nullptr;
  QDateTimeEdit* to_ = nullptr;
  CTimelineChart* timeline_ = nullptr;
  QLabel* status_ = nullptr;
  std::array<QCheckBox*, 6> kinds_{};
  bool setting_ = false;  // the editors are being set from a preset or a drag
  std::string store_key_;  // what store_ was opened for: its location, and the range for ssh
  std::unique_ptr<history::HistoryStore> store_;
};

// Makes File > Open History... run the dialog.
void RegisterHistoryDialog();

}  // namespace nv
