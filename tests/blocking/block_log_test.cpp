// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/ini_store.h"
#include "blocking/block_log.h"
#include "test_home.h"

namespace {

using nv::testing::TempHome;

std::vector<uint8_t> PollBuffer(uint32_t claimed, uint32_t present) {
  std::vector<uint8_t> buf(4 + present * sizeof(nv::BlockPollRecord));
  std::memcpy(buf.data(), &claimed, 4);
  for (uint32_t i = 0; i < present; ++i) {
    nv::BlockPollRecord r{};
    r.src_ip[0] = 10;
    r.src_ip[3] = static_cast<uint8_t>(i + 1);
    r.dst_ip[0] = 192;
    r.src_port = static_cast<uint16_t>(1024 + i);
    r.dst_port = 80;
    r.unused1 = 0xDEADBEEF;
    std::memcpy(buf.data() + 4 + i * sizeof r, &r, sizeof r);
  }
  return buf;
}

TEST(BlockLog, APollOfThreeGivesThreeRowsWithOneTimeStamp) {
  auto buf = PollBuffer(3, 3);
  auto rows = nv::TakeBlockPoll(buf.data(), static_cast<uint32_t>(buf.size()), 1766000000);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].TimeStamp, 1766000000);
    EXPECT_EQ(rows[i].src_ip[3], i + 1);
    EXPECT_EQ(rows[i].src_port, 1024 + i);
    EXPECT_EQ(rows[i].dst_port, 80);
  }
}

TEST(BlockLog, ACountBeyondTheBufferIsCut) {
  auto buf = PollBuffer(1000000, 2);
  EXPECT_EQ(nv::TakeBlockPoll(buf.data(), static_cast<uint32_t>(buf.size()), 0).size(), 2u);
  EXPECT_TRUE(nv::TakeBlockPoll(buf.data(), 3, 0).empty());
}

TEST(BlockLog, FileRoundTripAndEmptyLog) {
  TempHome home;
  const std::string path = home.file("blocklog.ini");
  auto buf = PollBuffer(2, 2);
  auto rows = nv::TakeBlockPoll(buf.data(), static_cast<uint32_t>(buf.size()), 42);
  ASSERT_TRUE(nv::SaveBlockLog(path, rows));
  auto back = nv::LoadBlockLog(path);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(std::memcmp(back.data(), rows.data(), 2 * sizeof(nv::BlockRecord)), 0);

  ASSERT_TRUE(nv::SaveBlockLog(path, {}));
  EXPECT_EQ(home.Read("blocklog.ini"), "[General]\nCount=0\n");
}

TEST(BlockLog, DamagedFileKeepsWhatItCan) {
  TempHome home;
  const std::string path = home.file("blocklog.ini");
  nv::StoredBlockRecord r{};
  r.dst_port = 25;
  std::string good = nv::IniFile::EncodeStruct(&r, sizeof r);
  home.Write("blocklog.ini", "[General]\nCount=4000000000\nBlock1=" + good + "\nBlock2=00FF\nBlock3=" + good + "\n");
  std::vector<size_t> bad;
  auto rows = nv::LoadBlockLog(path, &bad);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].dst_port, 25);
  EXPECT_EQ(rows[1].dst_port, 0);
  EXPECT_EQ(rows[2].dst_port, 25);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0], 1u);

  // A row's key holds exactly its 16 bytes: one byte less or more (with a
  // right checksum) is a damaged row.
  uint8_t bytes[17] = {};
  bytes[10] = 25;  // dst_port of a 16-byte record
  const std::string k15 = nv::IniFile::EncodeStruct(bytes, 15), k16 = nv::IniFile::EncodeStruct(bytes, 16),
                    k17 = nv::IniFile::EncodeStruct(bytes, 17);
  home.Write("blocklog.ini", "[General]\nCount=3\nBlock1=" + k15 + "\nBlock2=" + k16 + "\nBlock3=" + k17 + "\n");
  bad.clear();
  rows = nv::LoadBlockLog(path, &bad);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].dst_port, 25);
  EXPECT_EQ(bad, (std::vector<size_t>{0, 2}));
}

TEST(BlockLog, AMissingKeyKeepsAnEmptyRowUnlessTheCountIsNotBorneOut) {
  TempHome home;
  const std::string path = home.file("blocklog.ini");
  nv::StoredBlockRecord r{};
  struct Case {
    const char* what;
    std::string keys;
    std::vector<uint16_t> ports;  // dst_port of each row read
    std::vector<size_t> empty;    // rows without a key
  };
  auto key = [&](const char* name, uint16_t port) {
    r.dst_port = port;
    return std::string(name) + "=" + nv::IniFile::EncodeStruct(&r, sizeof r) + "\n";
  };
  const Case cases[] = {
      {"a key missing in the middle", "Count=3\n" + key("Block1", 1) + key("Block3", 3), {1, 0, 3}, {1}},
      {"the last key missing", "Count=4\n" + key("Block1", 1) + key("Block2", 2) + key("Block3", 3), {1, 2, 3, 0}, {3}},
      {"half the keys missing: still Count rows", "Count=4\n" + key("Block1", 1) + key("Block3", 3), {1, 0, 3, 0}, {1, 3}},
      {"more than half missing: rows to the last key", "Count=10\n" + key("Block1", 1) + key("Block2", 2) + key("Block4", 4),
       {1, 2, 0, 4}, {2}},
      {"a huge count and one key at its end", "Count=1000000\n" + key("Block1000000", 9), {9}, {}},
      {"sparse keys: the keys only", "Count=10\n" + key("Block7", 7) + key("Block2", 2) + key("Block9", 9), {2, 7, 9}, {}},
      {"keys beyond the count are not rows", "Count=1\n" + key("Block1", 1) + key("Block2", 2), {1}, {}},
      {"the same row twice: the first key", "Count=3\n" + key("Block3", 3) + key("block03", 4) + key("Block1", 1) + key("Block2", 2),
       {1, 2, 3}, {}},
      {"not a row key", "Count=5\n" + key("Block", 1) + key("Block+2", 2) + key("Blocks", 3), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home.Write("blocklog.ini", "[General]\n" + c.keys);
    std::vector<size_t> bad;
    auto rows = nv::LoadBlockLog(path, &bad);
    std::vector<uint16_t> ports;
    for (const auto& row : rows) ports.push_back(row.dst_port);
    EXPECT_EQ(ports, c.ports);
    EXPECT_EQ(bad, c.empty);
  }
}

// The original's blocklog.ini with Block2 missing (tests/blocking/data): the
// row stays, empty, and is written back in its place.
TEST(BlockLog, TheOriginalsLogWithAKeyMissingKeepsTheRow) {
  TempHome home;
  std::ifstream in(std::string(NV_SOURCE_DIR) + "/tests/blocking/data/blocklog_missing_key.ini", std::ios::binary);
  std::stringstream original;
  original << in.rdbuf();
  ASSERT_FALSE(original.str().empty());
  home.Write("blocklog.ini", original.str());
  std::vector<size_t> bad;
  auto rows = nv::LoadBlockLog(home.file("blocklog.ini"), &bad);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(bad, std::vector<size_t>{1});
  EXPECT_EQ(std::memcmp(rows[0].src_ip, "\x0A\x00\x00\x05", 4), 0);
  EXPECT_EQ(rows[0].dst_port, 21);
  EXPECT_EQ(rows[0].TimeStamp, 1600000000);
  EXPECT_EQ(rows[1].dst_port, 0);
  EXPECT_EQ(rows[2].dst_port, 23);
  EXPECT_EQ(rows[2].TimeStamp, 1600000060);
  ASSERT_TRUE(nv::SaveBlockLog(home.file("blocklog.ini"), rows));
  nv::IniFile ini(home.file("blocklog.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.GetInt("General", "Count", 0), 3u);
  nv::StoredBlockRecord st;
  ASSERT_TRUE(ini.GetStruct("General", "Block2", &st, sizeof st));
  EXPECT_EQ(st.dst_port, 0);
  ASSERT_TRUE(ini.GetStruct("General", "Block3", &st, sizeof st));
  EXPECT_EQ(st.dst_port, 23);
}

TEST(BlockLog, LargeLogRoundTrip) {
  TempHome home;
  const std::string path = home.file("blocklog.ini");
  std::vector<nv::BlockRecord> rows(40000);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].src_port = static_cast<uint16_t>(i);
    rows[i].TimeStamp = static_cast<int32_t>(i * 3);
  }
  ASSERT_TRUE(nv::SaveBlockLog(path, rows));
  auto back = nv::LoadBlockLog(path);
  ASSERT_EQ(back.size(), rows.size());
  EXPECT_EQ(std::memcmp(back.data(), rows.data(), rows.size() * sizeof(nv::BlockRecord)), 0);
}

// A blocklog.ini as the program has always written it: IPv4 rows only.
TEST(BlockLog, AnOldLogReadsAsBeforeAndIsWrittenBackByteForByte) {
  TempHome home;
  const std::string path = home.file("blocklog.ini");
  const std::string old_text =
      "[General]\nCount=2\nBlock1=0A4D00010A4D0002419C5000800543690F\n"
      "Block2=0A4D0003E000000908020802BC054369C4\n";
  home.Write("blocklog.ini", old_text);
  auto rows = nv::LoadBlockLog(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].family, 4);
  EXPECT_EQ(std::memcmp(rows[0].src_ip, "\x0A\x4D\x00\x01", 4), 0);
  EXPECT_EQ(std::memcmp(rows[1].dst_ip, "\xE0\x00\x00\x09", 4), 0);
  EXPECT_EQ(rows[0].src_port, 40001);
  EXPECT_EQ(rows[0].dst_port, 80);
  EXPECT_EQ(rows[0].TimeStamp, 1766000000);
  EXPECT_EQ(rows[1].TimeStamp, 1766000060);
  ASSERT_TRUE(nv::SaveBlockLog(path, rows));
  EXPECT_EQ(home.Read("blocklog.ini"), old_text);
}

TEST(BlockLog, IPv6RowsComeFromThePollAndRoundTripBesideIPv4Rows) {
  TempHome home;
  const std::string path = home.file("blocklog.ini");
  std::vector<uint8_t> buf(4 + 3 * sizeof(nv::BlockPollRecord));
  const uint32_t n = 3;
  std::memcpy(buf.data(), &n, 4);
  nv::BlockPollRecord p[3] = {};
  p[0].family = 6;
  inet_pton(AF_INET6, "2001:db8::1", p[0].src_ip);
  inet_pton(AF_INET6, "2001:db8::9", p[0].dst_ip);
  p[0].src_port = 40000;
  p[0].dst_port = 8080;
  p[1].family = 4;
  inet_pton(AF_INET, "10.77.0.1", p[1].src_ip);
  inet_pton(AF_INET, "10.77.0.9", p[1].dst_ip);
  p[1].dst_port = 53;
  p[1].src_ip[7] = 0xEE;  // beyond an IPv4 address: not taken
  p[2].family = 6;
  inet_pton(AF_INET6, "fe80::77:1", p[2].src_ip);
  inet_pton(AF_INET6, "ff02::fb", p[2].dst_ip);
  p[2].dst_port = 5353;
  std::memcpy(buf.data() + 4, p, sizeof p);
  auto rows = nv::TakeBlockPoll(buf.data(), static_cast<uint32_t>(buf.size()), 99);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].family, 6);
  EXPECT_EQ(std::memcmp(rows[0].dst_ip, p[0].dst_ip, 16), 0);
  EXPECT_EQ(rows[1].family, 4);
  EXPECT_EQ(rows[1].src_ip[7], 0);
  EXPECT_EQ(rows[2].TimeStamp, 99);

  ASSERT_TRUE(nv::SaveBlockLog(path, rows));
  // The IPv4 row's key is the 16-byte record as ever; the IPv6 rows carry
  // 0.0.0.0 there and their addresses under [IPv6].
  nv::IniFile ini(path);
  ASSERT_TRUE(ini.Load());
  nv::StoredBlockRecord st;
  ASSERT_TRUE(ini.GetStruct("General", "Block2", &st, sizeof st));
  EXPECT_EQ(std::memcmp(st.dst_ip, p[1].dst_ip, 4), 0);
  EXPECT_EQ(st.dst_port, 53);
  ASSERT_TRUE(ini.GetStruct("General", "Block1", &st, sizeof st));
  EXPECT_EQ(std::memcmp(st.src_ip, "\0\0\0\0", 4), 0);
  EXPECT_EQ(st.dst_port, 8080);
  EXPECT_TRUE(ini.Get("IPv6", "Block1").has_value());
  EXPECT_FALSE(ini.Get("IPv6", "Block2").has_value());
  EXPECT_TRUE(ini.Get("IPv6", "Block3").has_value());

  auto back = nv::LoadBlockLog(path);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(std::memcmp(back.data(), rows.data(), 3 * sizeof(nv::BlockRecord)), 0);

  // A damaged IPv6 key makes its row a damaged one; the others stay.
  ini.Set("IPv6", "Block3", "00FF");
  ASSERT_TRUE(ini.Save());
  std::vector<size_t> bad;
  back = nv::LoadBlockLog(path, &bad);
  ASSERT_EQ(back.size(), 3u);
  ASSERT_EQ(bad, std::vector<size_t>{2});
  EXPECT_EQ(back[0].family, 6);
  EXPECT_EQ(back[2].dst_port, 0);
}

TEST(BlockLog, RowLimits) {
  bool warned = false;
  EXPECT_TRUE(nv::ApplyBlockLogLimit(200, &warned).fit);
  EXPECT_FALSE(nv::ApplyBlockLogLimit(201, &warned).fit);
  auto a = nv::ApplyBlockLogLimit(2040, &warned);  // 2030 rows + 10
  EXPECT_TRUE(a.warn);
  EXPECT_EQ(a.remove_first, 0u);
  auto b = nv::ApplyBlockLogLimit(2050, &warned);  // 10 more
  EXPECT_FALSE(b.warn);
  EXPECT_EQ(b.remove_first, 2u);
  bool fresh = false;
  auto c = nv::ApplyBlockLogLimit(2045, &fresh);  // the warning comes first, once
  EXPECT_TRUE(c.warn);
  EXPECT_EQ(c.remove_first, 0u);
}

}  // namespace
