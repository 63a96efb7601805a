// SPDX-License-Identifier: GPL-3.0-or-later
// What the ClickHouse store builds without a server: quoting, RowBinary,
// the spool's files and bound, the password file's rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "history/clickhouse_http.h"
#include "history/clickhouse_spool.h"
#include "history/clickhouse_store.h"
#include "tests/base/test_home.h"

namespace nv::history {
namespace {

struct QuoteCase {
  const char* name;
  std::string in;
  std::string out;
};
class Quote : public ::testing::TestWithParam<QuoteCase> {};
TEST_P(Quote, StringLiteral) { EXPECT_EQ(QuoteString(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, Quote,
                         ::testing::Values(QuoteCase{"Plain", "probe-1", "'probe-1'"},
                                           QuoteCase{"Quote", "it's", "'it\\'s'"},
                                           QuoteCase{"Backslash", "a\\", "'a\\\\'"},
                                           QuoteCase{"BreakOut", "x' OR 1=1 --", "'x\\' OR 1=1 --'"},
                                           QuoteCase{"EscapedQuote", "\\'", "'\\\\\\''"},
                                           QuoteCase{"Controls", std::string("a\0b\n\x7f", 5), "'a\\x00b\\x0A\\x7F'"},
                                           QuoteCase{"Utf8", "caf\xC3\xA9", "'caf\xC3\xA9'"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(QuoteName, OnlyPlainIdentifiers) {
  EXPECT_EQ(QuoteName("netvane"), "`netvane`");
  EXPECT_EQ(QuoteName("_a9"), "`_a9`");
  for (const char* bad : {"", "9a", "a-b", "a`b", "a.b", "a b", "db; DROP"}) EXPECT_EQ(QuoteName(bad), "") << bad;
  EXPECT_EQ(QuoteName(std::string(65, 'a')), "");
}

TEST(RowBinary, RoundTripAndShortInputFails) {
  RowBinaryWriter w;
  const uint8_t fixed[3] = {1, 2, 3};
  w.U8(7);
  w.U16(0xBEEF);
  w.U32(0xDEADBEEF);
  w.U64(0x0123456789ABCDEFull);
  w.Fixed(fixed, 3);
  w.String(std::string(300, 'x'));  // a two-byte length
  w.String("");
  const std::string data = w.Data();
  EXPECT_EQ(data.substr(0, 3), std::string("\x07\xEF\xBE", 3));
  RowBinaryReader r(data);
  EXPECT_EQ(r.U8(), 7);
  EXPECT_EQ(r.U16(), 0xBEEF);
  EXPECT_EQ(r.U32(), 0xDEADBEEFu);
  EXPECT_EQ(r.U64(), 0x0123456789ABCDEFull);
  uint8_t back[3];
  r.Fixed(back, 3);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(r.String(), std::string(300, 'x'));
  EXPECT_EQ(r.String(), "");
  EXPECT_TRUE(r.Ok());
  EXPECT_TRUE(r.AtEnd());
  for (size_t cut : {size_t(1), size_t(10), size_t(20), data.size() - 5}) {
    RowBinaryReader s(std::string_view(data).substr(0, cut));
    s.U8(), s.U16(), s.U32(), s.U64(), s.Fixed(back, 3), s.String(), s.String();
    EXPECT_FALSE(s.Ok()) << cut;
  }
  // A length past the data is refused, not trusted.
  RowBinaryReader huge(std::string("\xFF\xFF\xFF\xFF\x0F" "abc"));
  EXPECT_EQ(huge.String(), "");
  EXPECT_FALSE(huge.Ok());
}

SpoolBatch Batch(uint64_t id, size_t bytes) {
  SpoolBatch b;
  b.id = id;
  b.day = 20820;
  b.parts.push_back({"console", "day,start", 1, std::string(bytes, static_cast<char>(id))});
  b.parts.push_back({"alarms", "day", 2, "ab"});
  return b;
}

TEST(Spool, BatchesComeBackInOrderAndWhole) {
  nv::testing::TempHome home;
  ClickHouseSpool spool(home.file("spool"), 1 << 20);
  std::string why;
  ASSERT_TRUE(spool.Open(&why)) << why;
  uint64_t pushed = 0;
  for (uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(spool.Add(Batch(id, 100), &pushed, &why)) << why;
  EXPECT_EQ(std::filesystem::status(home.file("spool")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A new spool on the same folder (a restart) carries on after the last.
  ClickHouseSpool again(home.file("spool"), 1 << 20);
  ASSERT_TRUE(again.Open(&why));
  ASSERT_TRUE(again.Add(Batch(4, 100), &pushed, &why));
  const auto names = again.Waiting();
  ASSERT_EQ(names.size(), 4u);
  for (uint64_t i = 0; i < 4; ++i) {
    const auto b = again.Read(names[i], &why);
    ASSERT_TRUE(b) << why;
    EXPECT_EQ(b->id, i + 1);
    EXPECT_EQ(b->day, 20820);
    ASSERT_EQ(b->parts.size(), 2u);
    EXPECT_EQ(b->parts[0].table, "console");
    EXPECT_EQ(b->parts[0].columns, "day,start");
    EXPECT_EQ(b->parts[0].data, std::string(100, static_cast<char>(i + 1)));
    EXPECT_EQ(b->parts[1].rows, 2u);
  }
}

TEST(Spool, ADamagedBatchIsMovedAsideNotSentNorDeleted) {
  nv::testing::TempHome home;
  ClickHouseSpool spool(home.file("spool"), 1 << 20);
  std::string why;
  ASSERT_TRUE(spool.Open(&why));
  uint64_t pushed = 0;
  ASSERT_TRUE(spool.Add(Batch(1, 100), &pushed, &why));
  const std::string name = spool.Waiting().at(0);
  const std::string path = home.file("spool/" + name);
  for (const char* damage : {"flip", "cut"}) {
    SCOPED_TRACE(damage);
    std::string bytes = ClickHouseSpool::Encode(Batch(1, 100));
    if (std::string(damage) == "flip") bytes[40] ^= 1;
    else bytes.resize(bytes.size() - 7);
    home.Write("spool/" + name, bytes);
    EXPECT_FALSE(spool.Read(name, &why));
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    EXPECT_TRUE(spool.Waiting().empty());
    EXPECT_EQ(home.Read("spool/" + name + ".damaged"), bytes);
  }
  EXPECT_EQ(spool.Damaged(), 2u);
}

TEST(Spool, AFullSpoolPushesOutTheOldestAndCountsThemForGood) {
  nv::testing::TempHome home;
  const size_t one = ClickHouseSpool::Encode(Batch(1, 1000)).size();
  ClickHouseSpool spool(home.file("spool"), 3 * one);
  std::string why;
  ASSERT_TRUE(spool.Open(&why));
  uint64_t pushed = 0;
  for (uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(spool.Add(Batch(id, 1000), &pushed, &why));
  EXPECT_EQ(pushed, 0u);
  ASSERT_TRUE(spool.Add(Batch(4, 1000), &pushed, &why));
  EXPECT_EQ(pushed, 1u);
  ASSERT_TRUE(spool.Add(Batch(5, 1000), &pushed, &why));
  const auto names = spool.Waiting();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(spool.Read(names[0], &why)->id, 3u);
  EXPECT_EQ(spool.Dropped(), 2u);
  // Larger than the whole spool: refused and counted, the others kept.
  EXPECT_FALSE(spool.Add(Batch(6, 10 * one), &pushed, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(spool.Waiting(), names);
  ClickHouseSpool again(home.file("spool"), 3 * one);
  ASSERT_TRUE(again.Open(&why));
  EXPECT_EQ(again.Dropped(), 3u);
}

TEST(PasswordFile, OnlyItsOwnerMayReadIt) {
  nv::testing::TempHome home;
  home.Write("pw", "top secret\nsecond line\n");
  std::string password, why;
  struct Case {
    mode_t mode;
    bool ok;
  } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}, {0610, false}};
  for (const Case& c : cases) {
    chmod(home.file("pw").c_str(), c.mode);
    why.clear();
    EXPECT_EQ(LoadClickHousePassword(home.file("pw"), &password, &why), c.ok) << std::oct << c.mode;
    if (c.ok) EXPECT_EQ(password, "top secret");
    else EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
  }
  EXPECT_FALSE(LoadClickHousePassword(home.file("missing"), &password, &why));
  EXPECT_FALSE(LoadClickHousePassword(home.str(), &password, &why));
}

}  // namespace
}  // namespace nv::history
