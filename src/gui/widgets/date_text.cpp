// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/date_text.h"

#include <QDateTime>
#include <ctime>

#include "base/clock.h"
#include "base/settings.h"
#include "gui/widgets/grid_shared.h"

namespace nv {
namespace {

const char* OriginalFormat(StampKind kind) {
  switch (kind) {
    case StampKind::kDateTimeSeconds: return "%m/%d/%y %I:%M:%S %p";
    case StampKind::kDateTimeMinutes: return "%m/%d/%y %I:%M %p";
    case StampKind::kMonthDayTime: return "%m/%d %I:%M:%S %p";
    case StampKind::kDate: return "%m/%d/%y";
    case StampKind::kTime: return "%I:%M %p";
  }
  return "%m/%d/%y %I:%M:%S %p";
}

// The locale's short time with the seconds its short form leaves out.
QString TimeWithSeconds(const QLocale& locale) {
  QString f = locale.timeFormat(QLocale::ShortFormat);
  if (f.contains(QLatin1Char('s'))) return f;
  const int at = f.indexOf(QLatin1String("mm"));
  return at < 0 ? locale.timeFormat(QLocale::LongFormat) : f.insert(at + 2, QLatin1String(":ss"));
}

}  // namespace

QString OriginalStamp(int64_t t, StampKind kind) { return QString::fromStdString(FormatTime(t, OriginalFormat(kind))); }

QString LocaleStamp(int64_t t, StampKind kind, const QLocale& locale) {
  // The records' 32-bit stamps are unsigned seconds (FormatTime reads them so).
  if (t < 0 && t >= INT32_MIN) t += int64_t{1} << 32;
  const QDateTime when = QDateTime::fromSecsSinceEpoch(t);
  const QString date = locale.toString(when.date(), QLocale::ShortFormat);
  switch (kind) {
    case StampKind::kDate: return date;
    case StampKind::kTime: return locale.toString(when.time(), QLocale::ShortFormat);
    case StampKind::kDateTimeMinutes: return date + QLatin1Char(' ') + locale.toString(when.time(), QLocale::ShortFormat);
    case StampKind::kDateTimeSeconds:
    case StampKind::kMonthDayTime: break;
  }
  return date + QLatin1Char(' ') + locale.toString(when.time(), TimeWithSeconds(locale));
}

QString DisplaySince(const std::string& original) {
  if (GridShared::instance().settings().DateForm != 0 || original.empty()) return QString::fromStdString(original);
  struct tm tmv {};
  const char* end = strptime(original.c_str(), "%m/%d/%y %I:%M:%S %p", &tmv);
  if (!end || *end) return QString::fromStdString(original);
  tmv.tm_isdst = -1;
  const time_t t = mktime(&tmv);
  return t == static_cast<time_t>(-1) ? QString::fromStdString(original)
                                      : DisplayStamp(static_cast<int64_t>(t), StampKind::kDateTimeSeconds);
}

QString DisplayStamp(int64_t t, StampKind kind) {
  if (GridShared::instance().settings().DateForm != 0) return OriginalStamp(t, kind);
  return LocaleStamp(t, kind, QLocale::system());
}

}  // namespace nv
