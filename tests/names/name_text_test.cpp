// SPDX-License-Identifier: GPL-3.0-or-later
// Capitalisation, the DNS answer rule, the resolver's domain and the queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "names/name_text.h"

namespace {

TEST(NameText, Capitalisation) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"FINANCE DEPT PC", "Finance Dept Pc"},
      {"sales-01", "Sales-01"},
      {"mIxEd", "Mixed"},
      {"two  spaces", "Two  Spaces"},
      {" leading", " Leading"},
      {"", ""},
      {"9LIVES X", "9lives X"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // non-ASCII bytes stay as they are
  };
  for (const auto& c : cases) EXPECT_EQ(nv::CapitaliseName(c.in), c.out) << c.in;
}

TEST(NameText, NetbiosRecordNames) {
  struct {
    const char name[16];
    const char* out;
  } cases[] = {
      {{'F', 'I', 'N', 'A', 'N', 'C', 'E', ' ', 'D', 'E', 'P', 'T', ' ', 'P', 'C', ' '}, "Finance Dept Pc"},
      {{'S', 'A', 'L', 'E', 'S', '-', '0', '1', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, "Sales-01"},
      {{'A', 'B', '\0', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'}, "Ab"},
      {{'S', 'I', 'X', 'T', 'E', 'E', 'N', 'C', 'H', 'A', 'R', 'A', 'C', 'T', 'E', 'R'}, "Sixteencharacter"},
      {{'B', '\x1B', 'E', 'L', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, "Bel"},
      {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nv::BiosNameText(c.name), c.out) << c.out;
}

TEST(NameText, DnsAnswers) {
  const std::string k41(41, 'a');
  struct {
    std::string host;
    const char* domain;
    std::string out;
  } cases[] = {
      {"pc7.lab.example", "lab.example", "Pc7"},
      {"PC7.LAB.EXAMPLE", "lab.example", "Pc7"},  // DNS names compare without case
      {"lab.example", "lab.example", "lab.example"},
      {"lab.example.org", "lab.example", "lab.example.org"},  // begins with the domain: unchanged
      {"pc7.lab.example", "", "pc7.lab.example"},
      {"pc7.other.net", "lab.example", "pc7.other.net"},
      {"db.pc7.lab.example", "lab.example", "Db.pc7"},
      {"pc7.mylab.example", "lab.example", "pc7.mylab.example"},       // not a whole label
      {"pc7.lab.examples.net", "lab.example", "pc7.lab.examples.net"},  // not a whole label
      {"pc7.lab.example.net", "lab.example", "Pc7"},
      {"p\tc\x01" "7.lab.example", "lab.example", "Pc7"},  // control characters dropped
      {"", "lab.example", ""},
      {k41 + ".other.net", "lab.example", std::string(40, 'a')},
      {k41 + ".lab.example", "lab.example", "A" + std::string(39, 'a')},
      // A 40-byte cut never splits a character: 39 ASCII then a 2-byte letter.
      {std::string(39, 'x') + "\xC3\xA9z", "", std::string(39, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(nv::DnsAnswerName(c.host, c.domain), c.out) << c.host << " / " << c.domain;
}

class ResolvConf : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    path_ = std::filesystem::temp_directory_path() / ("nv_resolv_" + std::to_string(getpid()) + ".conf");
    std::ofstream(path_) << text;
    return path_.string();
  }
  void TearDown() override {
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  std::filesystem::path path_;
};

TEST_F(ResolvConf, DomainLineElseFirstSearchEntry) {
  struct {
    const char* text;
    const char* domain;
  } cases[] = {
      {"nameserver 10.0.0.1\ndomain Lab.Example\nsearch a.example b.example\n", "lab.example"},
      {"search Corp.Example other.example\nnameserver 10.0.0.1\n", "corp.example"},
      {"search first.example\nsearch second.example x\n", "second.example"},
      {"# domain commented.example\n; search semi.example\nnameserver 1.1.1.1\n", ""},
      {"domain\nsearch fallback.example\n", "fallback.example"},
      {"  domain   spaced.example  \n", "spaced.example"},
      {"search .\n", ""},
      {"domain trailing.example.\n", "trailing.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nv::ReadResolvDomain(Write(c.text)), c.domain) << c.text;
  EXPECT_EQ(nv::ReadResolvDomain("/nonexistent/resolv.conf"), "");
}

}  // namespace
