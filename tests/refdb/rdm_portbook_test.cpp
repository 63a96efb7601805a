// SPDX-License-Identifier: GPL-3.0-or-later
// Service ports: filled once from a services file, then edited by the user.
#include <gtest/gtest.h>

#include <filesystem>

#include "../base/test_home.h"
#include "base/strings.h"
#include "refdb/portbook.h"

namespace nv {
namespace {

constexpr const char* kServices =
    "# Network services, Internet style\n"
    "tcpmux\t\t1/tcp\t\t\t\t# TCP port service multiplexer\n"
    "ftp-data\t20/tcp\n"
    "ftp\t\t21/tcp\n"
    "fsp\t\t21/udp\t\tfspd\n"
    "ssh\t\t22/tcp\t\t\t\t# SSH Remote Login Protocol\n"
    "smtp\t\t25/tcp\t\tmail\n"
    "domain\t\t53/tcp\t\t\t\t# Domain Name Server\n"
    "domain\t\t53/udp\n"
    "bootps\t\t67/udp\n"
    "http\t\t80/tcp\t\twww\t\t# WorldWideWeb HTTP\n"
    "sctp-only\t9/sctp\n"
    "toolarge\t70000/tcp\n"
    "nonsense\tabc/tcp\n"
    "ftp-dup\t\t21/tcp\t\t# a second line for a port is ignored\n"
    "averyveryverylongservicenamethatgoespastfortybytes\t8080/tcp\n";

ServicePort Port(uint32_t port, const std::string& name, const std::string& desc = "") {
  ServicePort sp;
  std::memset(&sp, 0, sizeof sp);
  sp.port = port;
  std::strncpy(sp.name, name.c_str(), sizeof sp.name - 1);
  std::strncpy(sp.description, desc.c_str(), sizeof sp.description - 1);
  return sp;
}

class PortbookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.Write("services", kServices);
    ASSERT_NE(book.Open(nullptr, 0), 0);
  }
  void Reopen() {
    book.Close();
    ASSERT_NE(book.Open(nullptr, 0), 0);
  }
  std::string Name(uint32_t port) {
    std::string n;
    return book.GetServiceName(port, n) == kRdmOk ? n : "<none>";
  }
  std::vector<ServicePort> All() {
    unsigned n = 0;
    EXPECT_EQ(book.GetService(nullptr, n), kRdmOk);
    std::vector<ServicePort> v(n);
    EXPECT_EQ(book.GetService(v.data(), n), kRdmOk);
    v.resize(n);
    return v;
  }
  testing::TempHome home;
  CPortbook book{home.str(), home.file("services")};
};

TEST_F(PortbookTest, FilledFromTheServicesFileWithTcpAndUdpMerged) {
  struct {
    uint32_t port;
    const char* name;
  } cases[] = {{1, "tcpmux"}, {20, "ftp-data"}, {21, "ftp"}, {22, "ssh"}, {25, "smtp"},
               {53, "domain"}, {67, "bootps"}, {80, "http"}, {9, "<none>"}, {23, "<none>"},
               {8080, "averyveryverylongservicenamethatgoespast"}};
  for (const auto& t : cases) EXPECT_EQ(Name(t.port), t.name) << t.port;
  auto all = All();
  ASSERT_EQ(all.size(), 9u);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].port, all[i].port);
  auto desc = [&](uint32_t port) {
    for (const auto& sp : all)
      if (sp.port == port) return std::string(sp.description);
    return std::string("<none>");
  };
  EXPECT_EQ(desc(21), "UDP: fsp (fspd)");
  EXPECT_EQ(desc(22), "SSH Remote Login Protocol");
  EXPECT_EQ(desc(80), "WorldWideWeb HTTP; www");
  EXPECT_EQ(desc(53), "Domain Name Server");
  EXPECT_EQ(desc(25), "mail");
}

TEST_F(PortbookTest, UserEditsPersistAndTheFileIsNotReadAgain) {
  ServicePort ssh;
  unsigned one = 1;
  ASSERT_EQ(book.GetService(&ssh, one, 22), kRdmOk);
  ASSERT_EQ(one, 1u);
  ASSERT_EQ(book.DeleteService(&ssh), kRdmOk);
  ServicePort mine = Port(3000, "devserver", "the team's build server");
  ASSERT_EQ(book.AddService(&mine), kRdmOk);
  EXPECT_EQ(Name(3000), "devserver") << "the in-memory names follow the edit at once";

  home.Write("services", "other\t\t22/tcp\nnew\t\t4000/tcp\n");
  Reopen();
  EXPECT_EQ(Name(22), "<none>");
  EXPECT_EQ(Name(4000), "<none>");
  EXPECT_EQ(Name(3000), "devserver");
  EXPECT_EQ(Name(80), "http");
}

TEST_F(PortbookTest, UpdateCanMoveARecordToAnotherPort) {
  ServicePort http;
  unsigned one = 1;
  ASSERT_EQ(book.GetService(&http, one, 80), kRdmOk);
  http.port = 8000;
  std::strcpy(http.name, "http-alt");
  ASSERT_EQ(book.UpdateService(&http), kRdmOk);
  EXPECT_EQ(Name(80), "<none>");
  EXPECT_EQ(Name(8000), "http-alt");

  ServicePort ssh;
  one = 1;
  ASSERT_EQ(book.GetService(&ssh, one, 22), kRdmOk);
  ssh.port = 21;
  EXPECT_EQ(book.UpdateService(&ssh), kRdmExists);
  EXPECT_EQ(Name(21), "ftp");
  EXPECT_EQ(Name(22), "ssh");

  // A record built from scratch (bytes 4-5 zero) updates its own port, and
  // one that was never stored is added.
  ServicePort fresh = Port(22, "secure-shell");
  ASSERT_EQ(book.UpdateService(&fresh), kRdmOk);
  ServicePort gone = Port(5555, "added");
  ASSERT_EQ(book.UpdateService(&gone), kRdmOk);
  Reopen();
  EXPECT_EQ(Name(22), "secure-shell");
  EXPECT_EQ(Name(5555), "added");
  EXPECT_EQ(Name(8000), "http-alt");
  EXPECT_EQ(Name(80), "<none>");

  ServicePort none = Port(6000, "x");
  EXPECT_EQ(book.DeleteService(&none), kRdmNotFound);
  ServicePort big = Port(65536, "x");
  EXPECT_EQ(book.AddService(&big), kRdmInvalid);
  EXPECT_EQ(book.AddService(nullptr), kRdmInvalid);
}

TEST_F(PortbookTest, TextsAreCleanedAndCut) {
  ServicePort sp = Port(7000, "");
  std::memset(sp.name, 'n', sizeof sp.name);               // no NUL at all
  std::memset(sp.description, 'd', sizeof sp.description);
  sp.description[3] = '\n';
  ASSERT_EQ(book.AddService(&sp), kRdmOk);
  ServicePort back;
  unsigned one = 1;
  ASSERT_EQ(book.GetService(&back, one, 7000), kRdmOk);
  EXPECT_EQ(std::string(back.name), std::string(40, 'n'));
  EXPECT_EQ(std::string(back.description), std::string(128, 'd'));
}

TEST(Portbook, DamagedFileIsMovedAsideAndRebuilt) {
  testing::TempHome home;
  home.Write("services", kServices);
  std::filesystem::create_directories(home.file("db"));
  home.Write("db/port.dbd", std::string(5000, '\x17'));
  CPortbook book(home.str(), home.file("services"));
  ASSERT_NE(book.Open(nullptr, 0), 0);
  std::string n;
  EXPECT_EQ(book.GetServiceName(22, n), kRdmOk);
  bool aside = false;
  for (const auto& e : std::filesystem::directory_iterator(home.file("db")))
    aside |= e.path().filename().string().rfind("port.dbd.damaged-", 0) == 0;
  EXPECT_TRUE(aside);
  ASSERT_FALSE(book.Messages().empty());
  EXPECT_NE(book.Messages()[0].find(home.file("db/port.dbd")), std::string::npos);
}

TEST(Portbook, SystemServicesWhenPresent) {
  if (!std::filesystem::exists(kDefaultServicesFile)) GTEST_SKIP() << "no /etc/services (package netbase)";
  testing::TempHome home;
  CPortbook book(home.str());
  ASSERT_NE(book.Open(nullptr, 0), 0);
  std::string n;
  ASSERT_EQ(book.GetServiceName(80, n), kRdmOk);
  EXPECT_EQ(n, "http");
  EXPECT_GT(book.Size(), 100u);
}

}  // namespace
}  // namespace nv
