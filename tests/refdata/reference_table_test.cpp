// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>

#include "refdata/adapter_info.h"
#include "refdata/reference_table.h"
#include "test_home.h"

namespace {

using nv::ReferenceKind;
using nv::ReferenceTable;

TEST(ReferenceCells, Validation) {
  struct { const char* text; bool mac; } macs[] = {
      {"000000000000", false}, {"00000000000A", true}, {"0010A4FFEE01", true}, {"00:10", false}, {"", false}, {"xyz", false}};
  for (auto c : macs) EXPECT_EQ(nv::ValidMacCell(c.text), c.mac) << c.text;
  EXPECT_TRUE(nv::ValidIpCell("10.0.0.1"));
  EXPECT_TRUE(nv::ValidIpCell(""));
  EXPECT_FALSE(nv::ValidIpCell("10.0.0.a"));
  EXPECT_TRUE(nv::ValidIpCell("2001:db8::1"));
  EXPECT_TRUE(nv::ValidIpCell("::ffff:10.0.0.1"));
  EXPECT_FALSE(nv::ValidIpCell("2001:db8::g"));
  EXPECT_TRUE(nv::ValidPortCell("8080"));
  EXPECT_FALSE(nv::ValidPortCell("80a"));
  EXPECT_FALSE(nv::ValidPortCell(""));
}

TEST(ReferenceCells, RecordsFromCells) {
  nv::Host base{};
  base.lib[0] = 7;
  nv::Host h = nv::HostFromCells({"00000000000A", "10.0.0.2", std::string(60, 'n')}, base);
  EXPECT_EQ(h.lib[0], 7);
  EXPECT_EQ(h.mac[5], 0x0A);
  EXPECT_EQ(h.ip[3], 2);
  EXPECT_EQ(std::strlen(h.name), 40u);  // cut to 40
  EXPECT_EQ(nv::HostCells(h)[0], "00000000000A");
  EXPECT_EQ(nv::HostCells(h)[1], "10.0.0.2");
  nv::Host none{};
  EXPECT_EQ(nv::HostCells(none)[1], "");
  nv::ServicePort p = nv::ServiceFromCells({"110", "pop3", std::string(200, 'd')}, nv::ServicePort{});
  EXPECT_EQ(p.port, 110u);
  EXPECT_EQ(std::strlen(p.description), 128u);
}

TEST(ReferenceCells, Ipv6RowsReadAndWriteTheirAddress) {
  nv::Host h = nv::HostFromCells({"00000000000A", "2001:DB8:0:0::1", "v6"}, nv::Host{});
  EXPECT_TRUE(nv::HasIp6(h));
  EXPECT_EQ(h.ip6[0], 0x20);
  EXPECT_EQ(h.ip6[15], 1);
  EXPECT_EQ(h.ip[0] | h.ip[1] | h.ip[2] | h.ip[3], 0);
  EXPECT_EQ(nv::HostCells(h)[1], "2001:db8::1") << "written as RFC 5952 text";
  // An IPv4 cell clears the IPv6 address the row had, and the other way round.
  nv::Host v4 = nv::HostFromCells({"00000000000A", "10.0.0.9", "v4"}, h);
  EXPECT_FALSE(nv::HasIp6(v4));
  EXPECT_EQ(nv::HostCells(v4)[1], "10.0.0.9");
  EXPECT_FALSE(nv::HasIp6(nv::HostFromCells({"00000000000A", "2001:db8::zz", "bad"}, nv::Host{})));

  // IPv4 (and MAC-only) rows first, then IPv6 in numeric order; an IPv6
  // address held twice is bold like an IPv4 one.
  auto six = [](const char* ip) {
    nv::Host x{};
    inet_pton(AF_INET6, ip, x.ip6);
    return x;
  };
  nv::Host four{};
  inet_pton(AF_INET, "10.0.0.1", four.ip);
  std::vector<nv::Host> hosts = {six("fe80::1"), six("2001:db8::10"), four, six("2001:db8::9"), six("fe80::1")};
  nv::SortHosts(hosts);
  std::vector<std::string> order;
  for (const auto& x : hosts) order.push_back(nv::HostCells(x)[1]);
  EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.1", "2001:db8::9", "2001:db8::10", "fe80::1", "fe80::1"}));
  EXPECT_EQ(nv::BoldIpRows(hosts), (std::vector<bool>{false, false, false, false, true}));
}

TEST(ReferenceCells, SortingAndBold) {
  auto host = [](const char* ip) {
    nv::Host h{};
    if (*ip) inet_pton(AF_INET, ip, h.ip);
    return h;
  };
  std::vector<nv::Host> hosts = {host("10.0.0.10"), host("10.0.0.2"), host(""), host("10.0.0.2"), host("9.1.1.1")};
  nv::SortHosts(hosts);
  EXPECT_EQ(nv::HostCells(hosts[0])[1], "");
  EXPECT_EQ(nv::HostCells(hosts[1])[1], "9.1.1.1");
  EXPECT_EQ(nv::HostCells(hosts[2])[1], "10.0.0.2");
  EXPECT_EQ(nv::HostCells(hosts[4])[1], "10.0.0.10");
  auto bold = nv::BoldIpRows(hosts);
  EXPECT_EQ(bold, (std::vector<bool>{false, false, false, true, false}));
  std::vector<nv::ServicePort> ports(2);
  ports[0].port = 110;
  ports[1].port = 21;
  nv::SortServices(ports);
  EXPECT_EQ(ports[0].port, 21u);
}

TEST(ReferenceTableTest, EditsDeletesAndThePlanOfOk) {
  ReferenceTable t(ReferenceKind::kAddressBook,
                   {{"000000000001", "10.0.0.1", "a"}, {"000000000002", "10.0.0.2", "b"}, {"000000000003", "", "c"}});
  EXPECT_FALSE(t.modified());
  EXPECT_FALSE(t.Edit(0, 0, "000000000000"));  // refused: nothing changes
  EXPECT_FALSE(t.modified());
  EXPECT_TRUE(t.Edit(1, 2, "renamed"));
  EXPECT_TRUE(t.Edit(2, 2, "gone soon"));
  t.DeleteRows({2});  // edit then delete: the deletion wins
  ASSERT_TRUE(t.AddRow());
  EXPECT_EQ(t.row(3)[0], "000000000000");
  EXPECT_FALSE(t.AddRow());  // the pending row still has no MAC
  EXPECT_TRUE(t.Edit(3, 0, "00000000000A"));
  ASSERT_TRUE(t.AddRow());
  t.DeleteRows({4});  // a new row just goes: no library call
  auto plan = t.Plan();
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].kind, ReferenceTable::Op::kUpdate);
  EXPECT_EQ(plan[0].row, 1u);
  EXPECT_EQ(plan[1].kind, ReferenceTable::Op::kDelete);
  EXPECT_EQ(plan[1].row, 2u);
  EXPECT_EQ(plan[2].kind, ReferenceTable::Op::kAdd);
  EXPECT_EQ(plan[2].row, 3u);
  EXPECT_TRUE(t.hidden(2));
  EXPECT_TRUE(t.modified());
}

TEST(ReferenceTableTest, NewRowOfServicePortsStartsEmpty) {
  ReferenceTable t(ReferenceKind::kServicePorts, {});
  ASSERT_TRUE(t.AddRow());
  EXPECT_EQ(t.row(0)[0], "");
  EXPECT_FALSE(t.PendingRowValid());
  EXPECT_FALSE(t.Edit(0, 0, "http"));
  EXPECT_TRUE(t.Edit(0, 0, "8080"));
  EXPECT_TRUE(t.PendingRowValid());
}

TEST(AdapterSpeeds, ListsAndStoredValues) {
  auto tr = nv::SpeedEntries(2);
  ASSERT_EQ(tr.size(), 3u);
  EXPECT_EQ(tr[2].value, 16000000u);
  EXPECT_EQ(nv::SpeedEntryFor(16000000, 2), 2);
  EXPECT_EQ(nv::SpeedEntryFor(1, 1), 0);
  EXPECT_EQ(nv::ChosenSpeed(1, 10000000), 10000000u);  // automatic stores the detected speed
  EXPECT_EQ(nv::SpeedEntryFor(nv::ChosenSpeed(1, 10000000), 1), 1);
  EXPECT_EQ(nv::ChosenSpeed(100000000, 10000000), 100000000u);
}

TEST(AdapterInfoTest, ReadsSysfsAndThePciList) {
  nv::testing::TempHome root;
  std::filesystem::create_directories(root.str() + "/eth7/device");
  root.Write("eth7/device/uevent", "PCI_ID=8086:10D3\nDRIVER=e1000e\n");
  root.Write("eth7/device/vendor", "0x8086\n");
  root.Write("eth7/device/device", "0x10d3\n");
  root.Write("pci.ids", "8086  Intel Corporation\n\t10d3  82574L Gigabit Network Connection\n8087  Other\n");
  auto info = nv::DescribeAdapter("eth7", root.str(), root.file("pci.ids"));
  EXPECT_EQ(info.description, "e1000e");
  EXPECT_EQ(info.manufacturer, "Intel Corporation");
  EXPECT_EQ(info.product, "82574L Gigabit Network Connection");
  EXPECT_EQ(info.service, "eth7");
  root.Write("eth7/ifalias", "Uplink\n");
  EXPECT_EQ(nv::DescribeAdapter("eth7", root.str(), root.file("pci.ids")).description, "Uplink");
  auto missing = nv::DescribeAdapter("../etc", root.str());
  EXPECT_EQ(missing.description, "");
}

}  // namespace
