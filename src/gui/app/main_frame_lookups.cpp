// SPDX-License-Identifier: GPL-3.0-or-later
// The lookups' fill in the main window's status bar: once a lookup could
// not grow (its memory budget spent), a button says how many frames were
// not counted; with a capture file bound it raises the budget and reads the
// file again, so the tables come out whole.
#include <QToolButton>
#include <algorithm>

#include "accounting/lookup_tables.h"
#include "accounting/table_window.h"
#include "base/settings.h"
#include "base/strings.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/widgets/pane_bar.h"

namespace nv {
namespace {

constexpr unsigned kStrBudgetReached = 64941;  // "Lookup budget reached: %llu frames not counted"
constexpr unsigned kStrReadAgain = 64942;      // "Raise the lookup budget to %u MiB and read the file again"
constexpr unsigned kStrRaiseBudgetTip = 64945;

// The budget a new reading gets: twice the spent one, the default at least.
uint32_t RaisedBudget(uint32_t mib) {
  return std::min<uint32_t>(kMaxLookupBudget, std::max<uint32_t>(kDefaultLookupBudget, mib * 2));
}

template <class Lookup>
void AddFill(const TrafficState& t, const std::shared_ptr<const Lookup>& lookup, bool service, uint64_t* dropped,
             QStringList* tips) {
  if (!lookup || !lookup->Full()) return;
  FillState f;
  f.lookup_full = true;
  f.dropped = lookup->Dropped();
  f.lookup_capacity = lookup->capacity();
  f.lookup_records = lookup->Count();
  f.budget_bytes = t.BudgetBytes();
  *dropped += f.dropped;
  *tips << QString::fromStdString(LookupFullText(service, f) + ".");
}

}  // namespace

void CMainFrame::CreateLookupStatus() {
  lookup_status_ = new QToolButton(pane_bar_);
  lookup_status_->setObjectName(QStringLiteral("LookupFull"));
  lookup_status_->setAutoRaise(true);
  lookup_status_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  pane_bar_->insertWidget(1, lookup_status_);
  lookup_status_->hide();
  connect(lookup_status_, &QToolButton::clicked, this, [this] {
    if (app_.Driver().BoundToFile()) RaiseBudgetAndReadAgain();
  });
}

void CMainFrame::RefreshLookupStatus() {
  if (!lookup_status_) return;
  const TrafficState* t = app_.Traffic();
  uint64_t dropped = 0;
  QStringList tips;
  if (t) {
    AddFill(*t, t->Traffic(), false, &dropped, &tips);
    AddFill(*t, t->Service(), true, &dropped, &tips);
  }
  if (tips.isEmpty()) {
    lookup_status_->hide();
    return;
  }
  lookup_status_->setText(
      QString::fromStdString(Format(Str(kStrBudgetReached).c_str(), static_cast<unsigned long long>(dropped))));
  const bool file = app_.Driver().BoundToFile();
  if (file)
    tips << QString::fromStdString(Format(Str(kStrReadAgain).c_str(), RaisedBudget(app_.settings.LookupBudget)));
  else
    tips << QString::fromStdString(Str(kStrRaiseBudgetTip));
  lookup_status_->setToolTip(tips.join(QLatin1Char('\n')));
  // Only a file can be read again; for a live adapter the button just tells.
  lookup_status_->setEnabled(file);
  lookup_status_->show();
}

void CMainFrame::RaiseBudgetAndReadAgain() {
  TrafficState* t = app_.Traffic();
  ReplayProgress p;
  if (!t || !app_.Driver().BoundToFile() || !app_.Driver().GetReplayProgress(&p) || p.path.empty()) return;
  app_.settings.LookupBudget = RaisedBudget(app_.settings.LookupBudget);
  t->SetBudget(LookupBudgetBytes(app_.settings.LookupBudget));
  // Binding the file again starts it from its first frame with the lookups
  // emptied.
  app_.OpenCaptureFile(p.path);
  RefreshLookupStatus();
}

}  // namespace nv
