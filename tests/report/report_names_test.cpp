// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report --table names on the demo capture: the address book after
// the replay holds the NetBIOS names the generator put on the wire, with
// their MACs and addresses, as the Address Book dialog lists them. What is
// expected is read from the generator's own description of the capture.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "refdb/peerlist.h"

namespace {

namespace fs = std::filesystem;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs a command line with HOME and XDG_DATA_HOME pointing into `dir`, so a
// report that fell back to the user's home would write there.
Result Exec(const std::string& cmd, const fs::path& dir) {
  fs::path o = dir / "stdout.txt", e = dir / "stderr.txt";
  std::string full = "env -u NETVANE_HOME HOME=" + (dir / "user").string() + " XDG_DATA_HOME=" +
                     (dir / "user" / "data").string() + " TZ=UTC " + cmd + " >" + o.string() + " 2>" + e.string();
  int s = std::system(full.c_str());
  return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, Slurp(o), Slurp(e)};
}

std::vector<std::vector<std::string>> Split(const std::string& text, char sep) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t p = line.find(sep, start);
      f.push_back(line.substr(start, p == std::string::npos ? std::string::npos : p - start));
      if (p == std::string::npos) break;
      start = p + 1;
    }
    rows.push_back(f);
  }
  return rows;
}

// A host line of the description: name, vendor, MAC, address, NetBIOS
// registration ("-" for none), role.
struct DescribedHost {
  std::string name, mac, ip;
  bool netbios;
};

struct Description {
  std::vector<DescribedHost> hosts;
  int visitor_join_percent = -1;  // when VISITOR-LAPTOP joins (and registers)
};

Description Describe(int minutes) {
  Description d;
  const fs::path tmp = fs::temp_directory_path() / ("nv-describe-" + std::to_string(::getpid()) + ".txt");
  std::string cmd = kDemo + " --describe --minutes " + std::to_string(minutes) + " >" + tmp.string();
  if (std::system(cmd.c_str()) != 0) return d;
  std::istringstream in(Slurp(tmp));
  fs::remove(tmp);
  const std::regex host(R"(^  (\S+)\s+.*?\s([0-9A-F]{2}(?:-[0-9A-F]{2}){5})\s+(\d+\.\d+\.\d+\.\d+)\s+(\S.*?)\s{2,}\S)");
  const std::regex join(R"(VISITOR-LAPTOP registers by broadcast when it joins at (\d+)%)");
  std::string line;
  // The office capture's host list: from its "Hosts" heading to the next blank line.
  bool in_hosts = false, office_done = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.rfind("Hosts (", 0) == 0 && !office_done) {
      in_hosts = true;
    } else if (line.empty() && in_hosts) {
      in_hosts = false;
      office_done = true;
    } else if (in_hosts && std::regex_search(line, m, host)) {
      std::string mac = m[2];
      mac.erase(std::remove(mac.begin(), mac.end(), '-'), mac.end());
      d.hosts.push_back({m[1], mac, m[3], m[4] != "-"});
    } else if (std::regex_search(line, m, join)) {
      d.visitor_join_percent = std::stoi(m[1]);
    }
  }
  return d;
}

// How the address book keeps a NetBIOS name: lower case, upper case at the
// start and after a blank.
std::string Capitalised(const std::string& n) {
  std::string r;
  for (size_t i = 0; i < n.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    r += static_cast<char>(i == 0 || n[i - 1] == ' ' ? std::toupper(c) : std::tolower(c));
  }
  return r;
}

// Numeric order of an address cell: IPv4 (or none) first, then IPv6.
std::pair<int, std::string> HostOrder(const std::string& text) {
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) return {1, std::string(reinterpret_cast<char*>(a6.s6_addr), 16)};
  in_addr a{};
  inet_pton(AF_INET, text.c_str(), &a);
  return {0, std::string(reinterpret_cast<char*>(&a), 4)};
}

class NamesReport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kReport) || !fs::exists(kDemo)) GTEST_SKIP() << "netvane-report or netvane-demo-capture not built";
    dir_ = fs::temp_directory_path() / ("nv-names-report-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "user");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string Capture(int minutes) {
    std::string path = (dir_ / ("demo" + std::to_string(minutes) + ".pcapng")).string();
    std::string cmd = kDemo + " --seed 1 --minutes " + std::to_string(minutes) + " -o " + path + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
  }

  fs::path dir_;
};

TEST_F(NamesReport, DemoCaptureNamesEveryNetBiosStationWithItsMacAndAddress) {
  const Description d = Describe(12);
  ASSERT_GT(d.hosts.size(), 20u) << "the description's host list was not understood";
  ASSERT_GE(d.visitor_join_percent, 0);
  // Twelve minutes: the visitor joins well before the tenth poll.
  ASSERT_LT(12 * d.visitor_join_percent, 10 * 100);

  const std::string capture = Capture(12);
  Result r = Exec(kReport + " --replay " + capture + " --home " + (dir_ / "home").string() + " --table names", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Split(r.out, '\t');
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"MAC Address", "IP Address", "Host Name", "Source"}));

  std::vector<std::vector<std::string>> got(rows.begin() + 1, rows.end());
  // Every NetBIOS station with its MAC and address. Its name is its NetBIOS
  // name, or the name it announced later over DHCP or mDNS (the newest of a
  // station's own names wins). A station without NetBIOS shows only by a
  // name it announced itself; an address named by a DNS answer has no MAC.
  std::map<std::string, int> sources;
  for (const auto& row : got) {
    ASSERT_EQ(row.size(), 4u);
    ++sources[row[3]];
    if (row[0].empty()) {
      EXPECT_EQ(row[3], "DNS") << row[1];
      continue;
    }
    const DescribedHost* host = nullptr;
    in6_addr a6{};
    const bool v6 = inet_pton(AF_INET6, row[1].c_str(), &a6) == 1;
    if (v6) {
      // A station's IPv6 address is its link-local one, made from its MAC
      // (EUI-64: ff:fe in the middle, the universal/local bit flipped).
      const uint8_t* b = a6.s6_addr;
      ASSERT_TRUE(b[0] == 0xFE && b[1] == 0x80 && b[11] == 0xFF && b[12] == 0xFE) << row[1];
      char mac[13];
      std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", b[8] ^ 2, b[9], b[10], b[13], b[14], b[15]);
      EXPECT_EQ(row[0], mac) << row[1];
      EXPECT_NE(row[3], "NetBIOS") << "NetBIOS names IPv4 stations only";
    }
    for (const DescribedHost& h : d.hosts)
      if (h.mac == row[0] && (v6 || h.ip == row[1])) host = &h;
    ASSERT_NE(host, nullptr) << "not a station of the capture: " << row[0] << " " << row[1];
    if (row[3] == "NetBIOS") {
      EXPECT_TRUE(host->netbios) << row[0];
      EXPECT_EQ(row[2], Capitalised(host->name));
    } else {
      EXPECT_TRUE(row[3] == "DHCP" || row[3] == "mDNS") << row[3];
      EXPECT_EQ(row[2], host->name) << row[3];
    }
  }
  for (const DescribedHost& h : d.hosts) {
    if (!h.netbios) continue;
    bool listed = false;
    for (const auto& row : got) listed |= row[0] == h.mac && row[1] == h.ip;
    EXPECT_TRUE(listed) << h.name;
  }
  // The capture holds each kind: printers and Macs on mDNS, DNS answers for
  // the servers the stations use. Its two DHCP clients speak NetBIOS too, and
  // the names are polled every second: the NetBIOS name that follows a DHCP
  // name has the same rank and takes its place, so each is listed by one or
  // the other.
  EXPECT_GT(sources["NetBIOS"], 10);
  EXPECT_GT(sources["mDNS"], 0);
  EXPECT_GT(sources["DNS"], 0);
  for (const char* mac : {"10C59519F013", "00235A770B4D"}) {
    bool named = false;
    for (const auto& row : got) named |= row[0] == mac && (row[3] == "DHCP" || row[3] == "NetBIOS");
    EXPECT_TRUE(named) << mac;
  }

  // Both claimants of the duplicate address, each with its own MAC and name.
  int claimants = 0;
  for (const auto& row : got) {
    if (row[1] != "192.168.10.77") continue;
    ++claimants;
    EXPECT_TRUE((row[0] == "00A0C9770A4D" && row[2] == "Lab-pc") || (row[0] == "00235A770B4D" && row[2] == "Visitor-laptop"))
        << row[0] << " " << row[2];
  }
  EXPECT_EQ(claimants, 2);

  // Sorted by address as the dialog lists them (10.2 before 10.11).
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_LE(HostOrder(got[i - 1][1]), HostOrder(got[i][1])) << got[i - 1][1] << " before " << got[i][1];

  // The same rows as comma-separated text.
  Result csv = Exec(kReport + " --replay " + capture + " --home " + (dir_ / "home").string() + " --table names --format csv", dir_);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(Split(csv.out, ','), rows);
}

TEST_F(NamesReport, NamesAreCollectedForTenMinutesOnly) {
  // In a long capture the visitor joins after the tenth poll: the lookup has
  // ended and its name never reaches the book; everybody else's does.
  const Description d = Describe(30);
  ASSERT_GE(d.visitor_join_percent, 0);
  ASSERT_GT(30 * d.visitor_join_percent, 10 * 100) << "the visitor no longer joins after ten minutes";
  Result r = Exec(kReport + " --replay " + Capture(30) + " --home " + (dir_ / "home").string() + " --table names", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  bool lab = false, visitor = false;
  for (const auto& row : Split(r.out, '\t')) {
    if (row.size() < 3) continue;
    lab = lab || row[2] == "Lab-pc";
    visitor = visitor || row[2] == "Visitor-laptop";
  }
  EXPECT_TRUE(lab);
  EXPECT_FALSE(visitor);
}

TEST_F(NamesReport, StartsFromTheHomesBookAndNeverWritesIt) {
  const fs::path home = dir_ / "home";
  {
    nv::CPeerlist book(home.string());
    ASSERT_TRUE(book.Open(nullptr, 0));
    const uint8_t fileserver[6] = {0x00, 0x21, 0x5A, 0x6C, 0x20, 0x03};
    const uint8_t printer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    in_addr a{};
    inet_pton(AF_INET, "192.168.10.3", &a);
    book.AddHost(fileserver, a.s_addr, "Files (user)");
    inet_pton(AF_INET, "10.0.0.9", &a);
    book.AddHost(printer, a.s_addr, "Old Printer");
    book.Close();
  }
  // What the home holds: the book's entries, and its files (SQLite's own
  // -wal and -shm companions come and go with any reader).
  auto snapshot = [&] {
    std::vector<std::string> state;
    nv::CPeerlist book(home.string());
    if (book.Open(nullptr, nv::kRdmOpenReadOnly)) {
      unsigned n = 0;
      book.GetHost(nullptr, n, nullptr);
      std::vector<nv::Host> hosts(n);
      if (n) book.GetHost(hosts.data(), n, nullptr);
      for (unsigned i = 0; i < n; ++i)
        state.push_back(std::string(reinterpret_cast<const char*>(hosts[i].mac), 6) +
                        std::string(reinterpret_cast<const char*>(hosts[i].ip), 4) + hosts[i].name);
      book.Close();
    }
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      std::string p = e.path().string();
      if (p.size() > 4 && (p.ends_with("-wal") || p.ends_with("-shm"))) continue;
      state.push_back(p);
    }
    std::sort(state.begin(), state.end());
    return state;
  };
  const auto before = snapshot();
  ASSERT_EQ(before.size(), 2u + 2u) << "two entries, db/ and db/host.dbd";

  const std::string capture = Capture(12);
  Result r = Exec(kReport + " --replay " + capture + " --home " + home.string() + " --table names", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Split(r.out, '\t');
  // The user's names stay (a NetBIOS name never replaces them); the book's
  // other entries are listed with the new ones, in address order.
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::vector<std::string>{"00215A6C2003", "192.168.10.3", "Files (user)", "Manual"}),
            rows.end());
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"020000000009", "10.0.0.9", "Old Printer", "Manual"}));
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::vector<std::string>{"00A0C9770A4D", "192.168.10.77", "Lab-pc", "NetBIOS"}),
            rows.end());
  EXPECT_EQ(snapshot(), before) << "the home was written";

  // Without --home the report reads the user's home: nothing is created there.
  Result bare = Exec(kReport + " --replay " + capture + " --table names", dir_);
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_GT(Split(bare.out, '\t').size(), 20u);
  EXPECT_FALSE(fs::exists(dir_ / "user" / "data" / "netvane" / "db")) << "the user's home was written";
}

TEST_F(NamesReport, Ipv6RowsOfTheHostAndMatrixTablesTakeTheBooksNames) {
  // The home's book names the printer's link-local address, and ADMIN-PC by
  // its MAC and IPv4 address; the admin's link-local address is built from
  // that MAC (EUI-64), so its rows take the MAC's name.
  const std::string capture = Capture(12);
  const std::string home = (dir_ / "home").string();
  const uint8_t printer[6] = {0x00, 0x15, 0x60, 0xA1, 0x50, 0x05}, admin[6] = {0x00, 0x21, 0x70, 0x24, 0x05, 0x18};
  uint8_t printer6[16];
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::215:60ff:fea1:5005", printer6), 1);
  {
    nv::CPeerlist book(home);
    ASSERT_NE(book.Open(nullptr, 0), 0);
    ASSERT_EQ(book.AddHost6(printer, printer6, "printer-v6"), 0);
    uint8_t v4[4] = {192, 168, 10, 24};
    uint32_t ip;
    std::memcpy(&ip, v4, 4);
    ASSERT_EQ(book.AddHost(admin, ip, "ADMIN-PC"), 0);
  }
  const std::string before = Slurp(dir_ / "home" / "db" / "host.dbd");
  auto table = [&](const std::string& args) {
    Result r = Exec(kReport + " --replay " + capture + " --home " + home + " --layer ip " + args, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return Split(r.out, '\t');
  };
  // The counts of a row named by its first cell; the same row unnamed
  // (--numeric) must carry the same counts.
  auto counts_of = [](const std::vector<std::vector<std::string>>& rows, const std::string& first) {
    for (const auto& r : rows)
      if (!r.empty() && r[0] == first) return std::vector<std::string>(r.begin() + 1, r.end());
    return std::vector<std::string>{};
  };
  const auto named = table("--table host");
  const auto numeric = table("--table host --numeric");
  ASSERT_FALSE(counts_of(numeric, "fe80::215:60ff:fea1:5005").empty());
  ASSERT_FALSE(counts_of(numeric, "fe80::221:70ff:fe24:518").empty());
  EXPECT_EQ(counts_of(named, "printer-v6"), counts_of(numeric, "fe80::215:60ff:fea1:5005"));
  EXPECT_TRUE(counts_of(named, "fe80::215:60ff:fea1:5005").empty()) << "the address gave way to its name";
  // Two ADMIN-PC rows: its IPv4 address and its link-local IPv6 one.
  int admins = 0;
  for (const auto& r : named) admins += !r.empty() && r[0] == "ADMIN-PC";
  EXPECT_EQ(admins, 2);
  EXPECT_TRUE(counts_of(named, "fe80::221:70ff:fe24:518").empty());
  // The Matrix names both ends of an IPv6 pair the same way.
  bool pair_named = false;
  for (const auto& r : table("--table matrix"))
    // A pair never mixes the families: an IPv6 partner makes it ADMIN-PC's IPv6 row.
    pair_named |= r.size() > 1 && (r[0] == "ADMIN-PC" || r[1] == "ADMIN-PC") &&
                  (r[0].find(':') != std::string::npos || r[1].find(':') != std::string::npos);
  EXPECT_TRUE(pair_named) << "no IPv6 pair of ADMIN-PC in the Matrix";
  EXPECT_EQ(Slurp(dir_ / "home" / "db" / "host.dbd"), before) << "the home's book is only read";
}

// The Host and Matrix tables name addresses by what the replay learnt from
// the wire, as the program names them: NetBIOS names (capitalised), mDNS
// host names, DNS answers for the Internet hosts; --numeric names nothing.
TEST_F(NamesReport, HostAndMatrixTablesTakeTheNamesTheRunLearnt) {
  const Description d = Describe(12);
  ASSERT_FALSE(d.hosts.empty());
  const std::string capture = Capture(12);
  const std::string home = (dir_ / "home").string();
  auto table = [&](const std::string& args) {
    Result r = Exec(kReport + " --replay " + capture + " --home " + home + " --layer ip " + args, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return Split(r.out, '\t');
  };
  // The counts of the row whose first cell is `first`.
  auto counts_of = [](const std::vector<std::vector<std::string>>& rows, const std::string& first) {
    for (const auto& r : rows)
      if (!r.empty() && r[0] == first) return std::vector<std::string>(r.begin() + 1, r.end());
    return std::vector<std::string>{};
  };
  const auto named = table("--table host");
  const auto numeric = table("--table host --numeric");
  const DescribedHost* netbios = nullptr;
  const DescribedHost* mdns_only = nullptr;
  for (const DescribedHost& h : d.hosts) {
    if (h.name == "FILESERVER") netbios = &h;
    if (h.name == "DESIGN-MAC") mdns_only = &h;  // no NetBIOS: its name comes from mDNS
  }
  ASSERT_TRUE(netbios && mdns_only);
  ASSERT_FALSE(mdns_only->netbios);
  struct Case {
    std::string address, name;
  } cases[] = {
      {netbios->ip, Capitalised(netbios->name)},
      {mdns_only->ip, mdns_only->name},
      {"198.51.100.10", "www.example.com"},  // a DNS answer a station received
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.name);
    const auto by_number = counts_of(numeric, c.address);
    ASSERT_FALSE(by_number.empty());
    EXPECT_EQ(counts_of(named, c.name), by_number);
    EXPECT_TRUE(counts_of(named, c.address).empty()) << "the address gave way to its name";
  }
  // The Matrix names both ends the same way: a station by its NetBIOS name
  // with the web server by its DNS answer.
  std::set<std::string> stations;
  for (const DescribedHost& h : d.hosts)
    if (h.netbios) stations.insert(Capitalised(h.name));
  bool pair = false;
  for (const auto& r : table("--table matrix"))
    pair |= r.size() > 1 && ((stations.count(r[0]) && r[1] == "www.example.com") ||
                             (stations.count(r[1]) && r[0] == "www.example.com"));
  EXPECT_TRUE(pair) << "no pair of a named station and www.example.com";
  // With --numeric no name at all.
  for (const auto& r : numeric)
    if (r.size() > 1 && r[0] != "Address") {
      in_addr a{};
      in6_addr a6{};
      EXPECT_TRUE(inet_pton(AF_INET, r[0].c_str(), &a) == 1 || inet_pton(AF_INET6, r[0].c_str(), &a6) == 1) << r[0];
    }
}

}  // namespace
