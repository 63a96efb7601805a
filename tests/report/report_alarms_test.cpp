// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report --table alarms on the demo capture: the alarms expected
// from the generator's own description of it (its clear-text logins and its
// duplicate address), their times, the home's event.log they are appended
// to, and the home's address book that names them without being changed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alarms/alarm_record.h"
#include "alarms/event_log.h"
#include "base/test_home.h"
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

Result Exec(const std::string& cmd, const fs::path& dir) {
  Result r;
  const fs::path o = dir / "stdout.txt", e = dir / "stderr.txt";
  int s = std::system(("TZ=UTC " + cmd + " >" + o.string() + " 2>" + e.string()).c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  r.out = Slurp(o);
  r.err = Slurp(e);
  return r;
}

std::vector<std::vector<std::string>> Rows(const std::string& text, char sep = '\t') {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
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

// "03/02/26 09:03 AM" or "03/02/26 09:06:01 AM", UTC.
int64_t ParseStamp(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%m/%d/%y %I:%M:%S %p", &tm);
  if (!end || *end) {
    tm = {};
    end = strptime(text.c_str(), "%m/%d/%y %I:%M %p", &tm);
    if (!end || *end) return -1;
  }
  return timegm(&tm);
}

// What the generator says about its capture.
struct Expected {
  uint8_t severity;
  std::string text;
  int64_t at;  // capture time of the event, seconds
};

struct Facts {
  int64_t start = 0, length = 0;
  struct HostFact {
    std::string mac;  // 12 hex digits
    std::string ip;
  };
  std::map<std::string, HostFact> hosts;
  std::vector<Expected> alarms;
};

Facts Describe() {
  Facts f;
  FILE* p = popen((kDemo + " --describe").c_str(), "r");
  std::string text;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) text += buf;
  if (p) pclose(p);
  std::smatch m;
  std::regex start_re(R"(start (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) UTC, length (\d+) minutes)");
  if (std::regex_search(text, m, start_re)) {
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    f.start = timegm(&tm);
    f.length = std::stoll(m[7]) * 60;
  }
  std::istringstream in(text);
  std::string line, section;
  const std::regex host_re(R"(^  (\S+)\s+.*?\s([0-9A-F]{2}(?:-[0-9A-F]{2}){5})\s+(\d+\.\d+\.\d+\.\d+)\s)");
  const std::regex login_re(R"(^  (FTP|POP3|IMAP4|SMTP|Telnet|HTTP|SNMP)\s+(\S+) -> (\S+):(\d+)\s+(.*), at about (\d+)%)");
  const std::regex user_re(R"re((?:USER|user|Username:) (\S+)|alarm user "([^"]+)")re");
  const std::regex held_re(R"(^  (\d+\.\d+\.\d+\.\d+) is held from the start by (\S+) \()");
  const std::regex claim_re(R"(^  At about (\d+)% of the capture (\S+) \()");
  std::string dup_ip, holder;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') {
      section = line;
      continue;
    }
    if (section.rfind("Hosts", 0) == 0 && std::regex_search(line, m, host_re)) {
      std::string mac = m[2];
      mac.erase(std::remove(mac.begin(), mac.end(), '-'), mac.end());
      f.hosts[m[1]] = {mac, m[3]};
    } else if (section.rfind("Clear-text logins", 0) == 0 && std::regex_search(line, m, login_re)) {
      const std::string rest = m[5];
      std::smatch u;
      if (!std::regex_search(rest, u, user_re)) continue;
      const bool failed = rest.find("(failure)") != std::string::npos;
      // Every detector names its protocol, as the capture's description does.
      const std::string proto = std::string(m[1]) + " ";
      const std::string client = f.hosts[m[2]].ip, server = f.hosts[m[3]].ip;
      std::string t = proto + " password " +
                      (failed ? "authentication between " + client + " and " + server + " failed"
                              : "transaction between " + client + " and " + server + " is not encrypted") +
                      " (USER:" + std::string(u[1].matched ? u[1] : u[2]) + ")";
      f.alarms.push_back({static_cast<uint8_t>(failed ? 2 : 5), t, f.start + f.length * std::stoi(m[6]) / 100});
    } else if (section.rfind("Duplicate IPv4", 0) == 0) {
      if (std::regex_search(line, m, held_re)) {
        dup_ip = m[1];
        holder = m[2];
      } else if (std::regex_search(line, m, claim_re)) {
        f.alarms.push_back({5,
                            "Duplicate IP address " + dup_ip + " from nodes " + f.hosts[m[2]].mac + " and " +
                                f.hosts[holder].mac,
                            f.start + f.length * std::stoi(m[1]) / 100});
      }
    }
  }
  return f;
}

class ReportAlarms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new nv::testing::TempHome;
    capture_ = dir_->file("office.pcapng");
    ASSERT_EQ(Exec(kDemo + " -o " + capture_, dir_->str()).status, 0);
    facts_ = new Facts(Describe());
  }
  static void TearDownTestSuite() {
    delete facts_;
    delete dir_;
  }
  Result Report(const std::string& extra = "") {
    return Exec(kReport + " --replay " + capture_ + " --home " + home.str() + " --table alarms " + extra, home.str());
  }
  // The expected alarm whose text `description` is, or null.
  const Expected* Find(const std::string& description) const {
    for (const Expected& e : facts_->alarms)
      if (e.text == description) return &e;
    return nullptr;
  }

  nv::testing::TempHome home;
  static nv::testing::TempHome* dir_;
  static std::string capture_;
  static Facts* facts_;
};
nv::testing::TempHome* ReportAlarms::dir_ = nullptr;
std::string ReportAlarms::capture_;
Facts* ReportAlarms::facts_ = nullptr;

TEST_F(ReportAlarms, TheLoginsAndTheDuplicateAddressOfTheDemoCapture) {
  // The description itself: five logins (one refused), three SNMP
  // communities and one duplicate.
  ASSERT_EQ(facts_->alarms.size(), 9u);
  Result r = Report();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto rows = Rows(r.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Severity", "Time Stamp", "Description"}));
  ASSERT_EQ(rows.size(), 1 + facts_->alarms.size()) << r.out;

  int64_t previous = 0;
  std::vector<bool> seen(facts_->alarms.size(), false);
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u) << r.out;
    const Expected* e = Find(rows[i][2]);
    ASSERT_NE(e, nullptr) << "unexpected alarm: " << rows[i][2];
    seen[static_cast<size_t>(e - facts_->alarms.data())] = true;
    EXPECT_EQ(rows[i][0], std::to_string(e->severity)) << rows[i][2];
    // Every alarm carries the time its frames were seen, to the second.
    const bool duplicate = rows[i][2].rfind("Duplicate", 0) == 0;
    EXPECT_EQ(std::count(rows[i][1].begin(), rows[i][1].end(), ':'), 2) << rows[i][1];
    const int64_t t = ParseStamp(rows[i][1]);
    ASSERT_GT(t, 0) << rows[i][1];
    // A password batch is polled at most 60 s after the login, a new pair is
    // named at most one refresh period (60 s) after it appears; the
    // generator's "about" allows a little either way, minute texts drop
    // their seconds.
    EXPECT_GE(t, e->at - 90) << rows[i][2];
    EXPECT_LE(t, e->at + (duplicate ? 150 : 90)) << rows[i][2];
    EXPECT_GE(t, previous) << "alarms out of order at " << rows[i][2];
    previous = t;
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "missing alarm: " << facts_->alarms[i].text;

  // Appended to the home's event.log, in the same order.
  nv::EventLogContents f = nv::ReadEventLog(home.file("event.log"));
  ASSERT_EQ(f.claimed, facts_->alarms.size());
  ASSERT_EQ(f.records.size(), facts_->alarms.size());
  EXPECT_EQ(fs::file_size(home.file("event.log")), 4 + 140 * facts_->alarms.size());
  for (size_t i = 0; i < f.records.size(); ++i) {
    EXPECT_EQ(nv::DescriptionText(f.records[i]), rows[i + 1][2]);
    EXPECT_EQ(std::to_string(f.records[i].Severity), rows[i + 1][0]);
    // Logins carry their frames' time to the second, as duplicates do.
    EXPECT_EQ(f.records[i].MinuteOnly, 0);
  }

  // A second replay appends again, as the program would.
  ASSERT_EQ(Report().status, 0);
  EXPECT_EQ(nv::ReadEventLog(home.file("event.log")).records.size(), 2 * facts_->alarms.size());
}

TEST_F(ReportAlarms, TheHomesAddressBookNamesTheAlarmsAndIsNotChanged) {
  const auto& hosts = facts_->hosts;
  ASSERT_TRUE(hosts.count("FILESERVER") && hosts.count("LAB-PC"));
  auto bytes = [](const std::string& hex, uint8_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  };
  auto ip = [](const std::string& dotted) {
    unsigned a, b, c, d;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    uint8_t v[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    uint32_t n;
    std::memcpy(&n, v, 4);
    return n;
  };
  {
    nv::CPeerlist book(home.str());
    ASSERT_TRUE(book.Open());
    uint8_t mac[6];
    bytes(hosts.at("FILESERVER").mac, mac);
    ASSERT_EQ(book.AddHost(mac, ip(hosts.at("FILESERVER").ip), "FILESERVER"), 0);
    bytes(hosts.at("LAB-PC").mac, mac);
    ASSERT_EQ(book.AddHost(mac, ip(hosts.at("LAB-PC").ip), "LAB-PC"), 0);
    book.Close();
  }
  Result r = Report();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("FTP  password transaction between " + hosts.at("ACCOUNTING-PC").ip +
                       " and FILESERVER is not encrypted (USER:alice)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Duplicate IP address 192.168.10.77 from nodes " + hosts.at("VISITOR-LAPTOP").mac + " and " +
                       hosts.at("LAB-PC").mac + " (LAB-PC)"),
            std::string::npos)
      << r.out;
  {
    nv::CPeerlist book(home.str());
    ASSERT_TRUE(book.Open(nullptr, nv::kRdmOpenReadOnly));
    EXPECT_EQ(book.Size(), 2u);  // nothing learned into the home's book
  }

  // --numeric: addresses as numbers, the duplicate found all the same.
  Result n = Report("--numeric");
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out.find("FILESERVER"), std::string::npos) << n.out;
  EXPECT_NE(n.out.find(" and " + hosts.at("FILESERVER").ip + " is not encrypted (USER:alice)"), std::string::npos);
  EXPECT_NE(n.out.find("Duplicate IP address 192.168.10.77 from nodes "), std::string::npos) << n.out;
}

TEST_F(ReportAlarms, NewStationAlarmsWhenThePreferencesAskForThem) {
  // The Preferences' check box is StationAlarm of settings.ini; a station
  // the home's book knows is not new.
  const auto& hosts = facts_->hosts;
  ASSERT_TRUE(hosts.count("FILESERVER") && hosts.count("ACCOUNTING-PC"));
  {
    std::ofstream ini(home.file("settings.ini"));
    ini << "[Preference]\r\nStationAlarm=1\r\n";
  }
  {
    nv::CPeerlist book(home.str());
    ASSERT_TRUE(book.Open());
    uint8_t mac[6];
    const std::string& hex = hosts.at("FILESERVER").mac;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    ASSERT_EQ(book.AddHost(mac, 0, "FILESERVER"), 0);
  }
  Result r = Report();
  ASSERT_EQ(r.status, 0) << r.err;
  std::regex new_re("^New station ([0-9A-F]{12})( \\(([^)]*)\\))?( with IP address (\\S+))?$");
  std::map<std::string, std::string> fresh;  // MAC -> the address it came with
  size_t others = 0;
  for (const auto& row : Rows(r.out)) {
    if (row.size() != 3 || row[0] == "Severity") continue;
    std::smatch m;
    if (std::regex_match(row[2], m, new_re)) {
      EXPECT_EQ(row[0], "5");
      EXPECT_FALSE(fresh.count(m[1])) << "a station is new once: " << row[2];
      fresh[m[1]] = m[5];
    } else if (row[2].find(" moved from node ") == std::string::npos) {
      ++others;
    }
  }
  EXPECT_EQ(others, facts_->alarms.size()) << "the other alarms stay as they were\n" << r.out;
  EXPECT_FALSE(fresh.count(hosts.at("FILESERVER").mac)) << "known to the book";
  ASSERT_TRUE(fresh.count(hosts.at("ACCOUNTING-PC").mac)) << r.out;
  // Every new station is one of the capture's, seen with its own address
  // (IPv4 or its IPv6 link-local one); only the gateway brings others.
  std::map<std::string, std::string> by_mac;
  for (const auto& [name, h] : hosts) by_mac[h.mac] = name;
  for (const auto& [mac, addr] : fresh) {
    ASSERT_TRUE(by_mac.count(mac)) << "not a station of the capture: " << mac;
    const std::string& name = by_mac[mac];
    if (name == "GATEWAY" || addr.empty() || addr.find(':') != std::string::npos) continue;
    EXPECT_EQ(addr, hosts.at(name).ip) << name;
  }
  EXPECT_EQ(fresh.at(hosts.at("ACCOUNTING-PC").mac).empty(), false);

  // Without the setting (the default) there are none.
  fs::remove(home.file("settings.ini"));
  Result off = Report();
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out.find("New station"), std::string::npos) << off.out;
}

TEST_F(ReportAlarms, CommaSeparatedAndAnUnwritableHomeStillReports) {
  Result r = Report("--format csv");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Rows(r.out, ',');
  ASSERT_EQ(rows.size(), 1 + facts_->alarms.size());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Severity", "Time Stamp", "Description"}));

  // event.log cannot be written: the rows come all the same, with a warning.
  fs::remove(home.file("event.log"));
  fs::create_directory(home.file("event.log"));
  Result w = Report();
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(Rows(w.out).size(), 1 + facts_->alarms.size());
  EXPECT_NE(w.err.find("warning: the alarms could not be appended to " + home.file("event.log")), std::string::npos)
      << w.err;
}

TEST_F(ReportAlarms, AlarmsTakesNoTableOptions) {
  Result r = Report("--sort 1");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--sort does not apply to --table alarms"), std::string::npos) << r.err;
}

}  // namespace
