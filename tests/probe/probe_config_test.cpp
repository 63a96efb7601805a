// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's configuration: every option stands for its key, the command
// line wins over the file, and a file it cannot use is refused with a reason.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "probe/probe_config.h"
#include "tests/base/test_home.h"

namespace nv {
namespace {

bool Parse(std::vector<std::string> args, ProbeArgs* out, std::string* error) {
  args.insert(args.begin(), "netvane-probe");
  return ParseProbeArgs(args, out, error);
}

TEST(ProbeConfig, EveryOptionIsOneKeyAndNoKeyHasTwoOptions) {
  std::set<std::string> options, keys;
  for (const ProbeOption& o : ProbeOptions()) {
    EXPECT_EQ(std::string(o.option).rfind("--", 0), 0u) << o.option;
    EXPECT_TRUE(options.insert(o.option).second) << "option twice: " << o.option;
    std::string key = std::string(o.section) + "/" + o.key;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(keys.insert(key).second) << "key twice: " << key;
  }
}

TEST(ProbeConfig, CommandLineWinsOverTheFile) {
  testing::TempHome dir;
  dir.Write("probe.conf", "; a comment\n[probe]\ninterface = eth7\nSPEED=4\nName=mirror\n");
  ProbeArgs args;
  std::string error;
  ASSERT_TRUE(Parse({"--config", dir.file("probe.conf"), "--interface=eth1", "--home", dir.file("h") + "/", "--loop"},
                    &args, &error))
      << error;
  ProbeConfig c;
  std::vector<std::string> warnings;
  ASSERT_TRUE(LoadProbeConfig(args, &c, &error, &warnings)) << error;
  EXPECT_EQ(c.path, dir.file("probe.conf"));
  EXPECT_EQ(c.GetString("Probe", "Interface"), "eth1");  // the line's, not the file's eth7
  EXPECT_EQ(c.GetUint("PROBE", "speed", 1), 4u);         // any case, as every ini of the home
  EXPECT_TRUE(c.GetBool("Probe", "Loop", false));
  EXPECT_EQ(c.home, dir.file("h"));  // without its trailing slash
  EXPECT_EQ(c.name, "mirror");
  EXPECT_EQ(c.Section("probe").size(), 5u);  // the file's three keys, Home and Loop from the line
  EXPECT_TRUE(warnings.empty());
}

TEST(ProbeConfig, DefaultsWithoutAnyFile) {
  testing::TempHome dir;
  ProbeArgs args;
  std::string error;
  ASSERT_TRUE(Parse({"--replay", "x.pcap"}, &args, &error));
  args.default_config = dir.file("absent.conf");  // an absent default file is no error
  ProbeConfig c;
  std::vector<std::string> warnings;
  ASSERT_TRUE(LoadProbeConfig(args, &c, &error, &warnings)) << error;
  EXPECT_EQ(c.home, kProbeHome);
  EXPECT_FALSE(c.name.empty());
  EXPECT_FALSE(c.Get("Probe", "Interface").has_value());
}

TEST(ProbeConfig, MisspeltKeyIsSaid) {
  testing::TempHome dir;
  dir.Write("probe.conf", "[Probe]\nInterfce=eth0\nReplay=a.pcap\n");
  ProbeArgs args;
  std::string error;
  ASSERT_TRUE(Parse({"--config", dir.file("probe.conf")}, &args, &error));
  ProbeConfig c;
  std::vector<std::string> warnings;
  ASSERT_TRUE(LoadProbeConfig(args, &c, &error, &warnings)) << error;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Interfce"), std::string::npos);
  EXPECT_EQ(c.GetString("Probe", "Replay"), "a.pcap");
}

TEST(ProbeConfig, UnusableFilesAreRefused) {
  testing::TempHome dir;
  dir.Write("bad.conf", "[Probe]\nInterface=eth0\nthis line is neither\n");
  struct Case {
    std::string file, says;
  } cases[] = {
      {dir.file("missing.conf"), "no such configuration file"},
      {dir.file("bad.conf"), "bad.conf"},
  };
  for (const Case& k : cases) {
    ProbeArgs args;
    std::string error;
    ASSERT_TRUE(Parse({"--config", k.file}, &args, &error));
    ProbeConfig c;
    std::vector<std::string> warnings;
    EXPECT_FALSE(LoadProbeConfig(args, &c, &error, &warnings)) << k.file;
    EXPECT_NE(error.find(k.says), std::string::npos) << error;
  }
}

TEST(ProbeConfig, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--interface"},
      {"--bogus"},
      {"--loop=1"},
      {"--config"},
  };
  for (const auto& c : cases) {
    ProbeArgs args;
    std::string error;
    EXPECT_FALSE(Parse(c, &args, &error)) << c[0];
    EXPECT_NE(error.find(c[0].substr(0, c[0].find('='))), std::string::npos) << error;
  }
}

TEST(ProbeConfig, UsageNamesEveryOptionAndItsKey) {
  const std::string text = ProbeUsageText();
  for (const ProbeOption& o : ProbeOptions()) {
    EXPECT_NE(text.find(o.option), std::string::npos) << o.option;
    EXPECT_NE(text.find(std::string("[") + o.section + "] " + o.key), std::string::npos) << o.key;
  }
}

std::string SourceFile(const std::string& rel) {
  std::ifstream in(std::string(NV_SOURCE_DIR) + "/" + rel);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The shipped configuration file shows every key in its section with its
// command-line form, and the man pages name each; a key added to the table
// must be written there too.
TEST(ProbeConfig, ShippedFileAndManPagesShowEveryKey) {
  const std::string conf = SourceFile("packaging/probe/probe.conf");
  const std::string man8 = SourceFile("packaging/man/netvane-probe.8.in");
  const std::string man5 = SourceFile("packaging/man/netvane-probe.conf.5.in");
  ASSERT_FALSE(conf.empty());
  ASSERT_FALSE(man8.empty());
  ASSERT_FALSE(man5.empty());
  // Each key's line, with the section it stands in.
  std::map<std::string, std::string> section_of;
  std::istringstream in(conf);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 2 && line[0] == '[') section = line.substr(1, line.find(']') - 1);
    const size_t start = line.rfind(';', 0) == 0 ? 1 : 0, eq = line.find('=');
    if (eq != std::string::npos && eq > start && line.find(' ') > eq) section_of[line.substr(start, eq - start)] = section;
  }
  // Groff writes a hyphen of an option as \-.
  auto groff = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  for (const ProbeOption& o : ProbeOptions()) {
    SCOPED_TRACE(o.option);
    auto it = section_of.find(o.key);
    ASSERT_NE(it, section_of.end()) << "packaging/probe/probe.conf lacks ;" << o.key << "= in [" << o.section << "]";
    EXPECT_EQ(it->second, o.section);
    EXPECT_NE(conf.find(std::string("[") + o.option + (o.value ? " " : "]")), std::string::npos)
        << "packaging/probe/probe.conf does not give " << o.key << "'s command-line form";
    EXPECT_NE(man8.find(groff(o.option)), std::string::npos) << "netvane-probe.8.in does not name " << o.option;
    EXPECT_NE(man5.find(o.key), std::string::npos) << "netvane-probe.conf.5.in does not name " << o.key;
  }
  // As shipped it sets nothing and reads without a warning.
  ProbeArgs args;
  std::string error;
  ASSERT_TRUE(Parse({"--config", std::string(NV_SOURCE_DIR) + "/packaging/probe/probe.conf"}, &args, &error));
  ProbeConfig c;
  std::vector<std::string> warnings;
  ASSERT_TRUE(LoadProbeConfig(args, &c, &error, &warnings)) << error;
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_TRUE(c.Section("Probe").empty());
}

}  // namespace
}  // namespace nv
