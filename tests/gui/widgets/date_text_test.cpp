// SPDX-License-Identifier: GPL-3.0-or-later
// Times in the desktop's locale or the original's form: the texts of a few
// locales, the switch of the View preference, and a grid column of stamps
// that shows one form while Save, Copy and Find keep the original's.
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>
#include <ctime>

#include "base/settings.h"
#include "gui/widgets/date_text.h"
#include "gui/widgets/grid_model.h"
#include "gui/widgets/grid_shared.h"

namespace {

using nv::StampKind;

// 2027-01-03 05:36:20 UTC, read in UTC.
constexpr int64_t kStamp = 1798954580;

class DateText : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    old_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    old_form_ = nv::GridShared::instance().settings().DateForm;
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    nv::GridShared::instance().settings().DateForm = old_form_;
  }
  std::string old_tz_;
  bool had_tz_ = false;
  uint32_t old_form_ = 0;
};

TEST_F(DateText, TheOriginalsFormIsUsTwelveHourWithATwoDigitYear) {
  EXPECT_EQ(nv::OriginalStamp(kStamp, StampKind::kDateTimeSeconds), "01/03/27 05:36:20 AM");
  EXPECT_EQ(nv::OriginalStamp(kStamp, StampKind::kDateTimeMinutes), "01/03/27 05:36 AM");
  EXPECT_EQ(nv::OriginalStamp(kStamp, StampKind::kMonthDayTime), "01/03 05:36:20 AM");
  EXPECT_EQ(nv::OriginalStamp(kStamp, StampKind::kDate), "01/03/27");
  EXPECT_EQ(nv::OriginalStamp(kStamp, StampKind::kTime), "05:36 AM");
}

TEST_F(DateText, ALocalesFormHasItsOrderItsClockAndTheSeconds) {
  struct Case {
    const char* locale;
    const char* date_part;   // the day and month as the locale writes them
    bool twelve_hour;
  } cases[] = {
      {"de_DE", "03.01.", false},
      {"en_GB", "03/01/", false},
      {"en_US", "1/3/", true},
      {"ja_JP", "/01/03", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const QLocale loc(QString::fromLatin1(c.locale));
    const QString full = nv::LocaleStamp(kStamp, StampKind::kDateTimeSeconds, loc);
    EXPECT_TRUE(full.contains(QString::fromLatin1(c.date_part))) << full.toStdString();
    EXPECT_TRUE(full.contains(QStringLiteral("5:36:20"))) << "the seconds are kept: " << full.toStdString();
    EXPECT_EQ(full.contains(QStringLiteral("AM")), c.twelve_hour) << full.toStdString();
    const QString minutes = nv::LocaleStamp(kStamp, StampKind::kDateTimeMinutes, loc);
    EXPECT_FALSE(minutes.contains(QStringLiteral(":20"))) << minutes.toStdString();
    EXPECT_TRUE(minutes.contains(QStringLiteral("5:36"))) << minutes.toStdString();
    EXPECT_NE(full, nv::OriginalStamp(kStamp, StampKind::kDateTimeSeconds));
  }
  // A record's stamp past 2038 is an unsigned second, as the engine reads it.
  const QLocale de(QStringLiteral("de_DE"));
  EXPECT_TRUE(nv::LocaleStamp(int32_t(0xF0000000u), StampKind::kDate, de).endsWith(QStringLiteral("97")))
      << nv::LocaleStamp(int32_t(0xF0000000u), StampKind::kDate, de).toStdString();
}

TEST_F(DateText, AStampColumnShowsThePreferredFormAndKeepsTheOriginalsText) {
  nv::GridModel m;
  m.setColumnCount(2);
  m.setRowCount(2);
  m.setCell(0, 0, nv::OriginalStamp(kStamp, StampKind::kDateTimeSeconds));
  m.setCellData(0, 0, qint64(kStamp));
  m.setCell(0, 1, QStringLiteral("not a time"));
  m.setCellData(0, 1, qint64(kStamp));
  m.setStampColumn(0, static_cast<int>(StampKind::kDateTimeSeconds));
  nv::GridShared::instance().settings().DateForm = 0;
  EXPECT_EQ(m.displayText(0, 0), nv::LocaleStamp(kStamp, StampKind::kDateTimeSeconds, QLocale::system()));
  EXPECT_EQ(m.cellText(0, 0), "01/03/27 05:36:20 AM") << "Save, Copy and Find keep the original's form";
  EXPECT_EQ(m.displayText(0, 1), "not a time");
  EXPECT_EQ(m.displayText(1, 0), "") << "an empty cell stays empty";
  nv::GridShared::instance().settings().DateForm = 1;
  EXPECT_EQ(m.displayText(0, 0), "01/03/27 05:36:20 AM");

  // A text with a time inside shows another text; Save and Copy keep its own.
  m.setCell(1, 1, QStringLiteral("Packets  (since 01/03/27 05:36:20 AM)"));
  m.setShownText(1, 1, QStringLiteral("Packets  (since 03.01.27 05:36:20)"));
  EXPECT_EQ(m.displayText(1, 1), "Packets  (since 03.01.27 05:36:20)");
  EXPECT_EQ(m.cellText(1, 1), "Packets  (since 01/03/27 05:36:20 AM)");
  m.setShownText(1, 1, QString());
  EXPECT_EQ(m.displayText(1, 1), "Packets  (since 01/03/27 05:36:20 AM)");
  m.setShownText(1, 1, QStringLiteral("shown"));
  m.clearRows();
  m.setRowCount(2);
  m.setCell(1, 1, QStringLiteral("new row"));
  EXPECT_EQ(m.displayText(1, 1), "new row") << "a shown text goes with its rows";
}

TEST_F(DateText, ASinceTextOfTheEngineIsShownInThePreferredForm) {
  nv::GridShared::instance().settings().DateForm = 0;
  EXPECT_EQ(nv::DisplaySince("01/03/27 05:36:20 AM"),
            nv::LocaleStamp(kStamp, StampKind::kDateTimeSeconds, QLocale::system()));
  EXPECT_EQ(nv::DisplaySince("01/03/27 05:36:20 AM trailing"), "01/03/27 05:36:20 AM trailing");
  EXPECT_EQ(nv::DisplaySince("not a date"), "not a date");
  EXPECT_EQ(nv::DisplaySince(""), "");
  nv::GridShared::instance().settings().DateForm = 1;
  EXPECT_EQ(nv::DisplaySince("01/03/27 05:36:20 AM"), "01/03/27 05:36:20 AM");
}

}  // namespace
