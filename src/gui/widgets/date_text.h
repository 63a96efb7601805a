// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Times as the windows show them: in the desktop's locale (Preferences,
// View: DateForm 0, the default) or in the original's form, US 12-hour with
// a two-digit year (DateForm 1). Saved files, Copy, Find, alarm texts and
// netvane-report keep the original's form whatever is shown.
#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>

namespace nv {

enum class StampKind {
  kDateTimeSeconds,  // 01/03/27 05:36:20 AM
  kDateTimeMinutes,  // 01/03/27 05:36 AM
  kMonthDayTime,     // 01/03 05:36:20 AM (table cells; the locale's form has the year)
  kDate,             // 01/03/27
  kTime,             // 05:36 AM
};

// The original's form, as the engine writes it (FormatTime).
QString OriginalStamp(int64_t t, StampKind kind);
// The form of `locale`.
QString LocaleStamp(int64_t t, StampKind kind, const QLocale& locale);
// As the View preference asks, the system's locale for the first.
QString DisplayStamp(int64_t t, StampKind kind);
// A "since" text the engine wrote in the original's form (SinceText), as
// the View preference asks; a text of another form is left as it is.
QString DisplaySince(const std::string& original);

}  // namespace nv
