// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's NetBIOS lookup: start, ten polls, stop, the command.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "base/host_name_source.h"
#include "capture/capture_records.h"
#include "fake_book.h"
#include "names/netbios_lookup.h"

using namespace nvtest;

namespace {

struct FakeDriver {
  bool start_ok = true;
  bool poll_ok = true;
  int starts = 0;
  int stops = 0;
  int polls = 0;
  bool running = false;
  uint32_t forced_count = 0;  // a count larger than what was written, when set
  std::deque<std::vector<nv::BiosNameRecord>> batches;

  nv::NetBiosLookup::Callbacks Callbacks() {
    nv::NetBiosLookup::Callbacks cb;
    cb.start_driver = [this] {
      ++starts;
      running = start_ok;
      return start_ok;
    };
    cb.poll_driver = [this](uint8_t* buf, uint32_t size) {
      EXPECT_TRUE(running) << "poll outside Start/Stop";
      EXPECT_EQ(size, nv::kBiosBufferSize);
      ++polls;
      if (!poll_ok) return false;
      std::vector<nv::BiosNameRecord> recs;
      if (!batches.empty()) {
        recs = batches.front();
        batches.pop_front();
      }
      uint32_t n = static_cast<uint32_t>(recs.size());
      if (n) std::memcpy(buf + 4, recs.data(), n * sizeof(nv::BiosNameRecord));
      if (forced_count) n = forced_count;
      std::memcpy(buf, &n, 4);
      return true;
    };
    cb.stop_driver = [this] {
      ++stops;
      running = false;
    };
    return cb;
  }
};

nv::BiosNameRecord Record(uint8_t mac_last, uint32_t ip, const char* name16) {
  nv::BiosNameRecord r{};
  const uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, mac_last};
  std::memcpy(r.mac, mac, 6);
  std::memcpy(r.ip, &ip, 4);
  std::memcpy(r.name, name16, 16);
  return r;
}

struct Rig {
  FakeBook book;
  FakeDriver driver;
  int sweeps = 0;
  struct Dup {
    std::string mac;
    uint32_t ip;
    std::string name;
    std::string other_mac;
  };
  std::vector<Dup> dups;
  int changes = 0;  // address-book changes announced to the windows
  nv::NetBiosLookup lookup;

  Rig() : lookup(book, Wire()) {
    lookup.SetComputerName("MONITOR");
    lookup.SetDnsEnabled(true);
  }
  nv::NetBiosLookup::Callbacks Wire() {
    auto cb = driver.Callbacks();
    cb.start_dns_sweep = [this] { ++sweeps; };
    cb.address_book_changed = [this] { ++changes; };
    cb.duplicate_ip = [this](const uint8_t mac[6], uint32_t ip, const std::string& name, const nv::Host& other) {
      dups.push_back({std::string(reinterpret_cast<const char*>(mac), 6), ip, name,
                      std::string(reinterpret_cast<const char*>(other.mac), 6)});
    };
    return cb;
  }
};

TEST(NetBiosLookup, TenMinutesOfPollsThenStopWithDns) {
  for (bool dns : {true, false}) {
    SCOPED_TRACE(dns ? "DNS enabled" : "DNS disabled");
    Rig rig;
    rig.lookup.SetDnsEnabled(dns);
    rig.lookup.Start();
    EXPECT_EQ(rig.book.gateway_syncs, std::vector<std::string>{"MONITOR"});
    ASSERT_TRUE(rig.lookup.Running());
    for (int i = 1; i < nv::NetBiosLookup::kPollCount; ++i) {
      rig.lookup.OnTimer();
      ASSERT_EQ(rig.lookup.PollCounter(), i);
    }
    EXPECT_TRUE(rig.lookup.Running());
    EXPECT_EQ(rig.driver.stops, 0);
    EXPECT_EQ(rig.sweeps, 0);

    rig.lookup.OnTimer();  // the last
    EXPECT_EQ(rig.driver.polls, nv::NetBiosLookup::kPollCount);
    EXPECT_FALSE(rig.lookup.Running());
    EXPECT_EQ(rig.driver.stops, 1);
    EXPECT_EQ(rig.book.gateway_syncs.size(), 2u);
    EXPECT_EQ(rig.sweeps, dns ? 1 : 0);

    // Timer 4 goes on ticking; nothing more is polled.
    for (int i = 0; i < 3; ++i) rig.lookup.OnTimer();
    EXPECT_EQ(rig.driver.polls, nv::NetBiosLookup::kPollCount);
  }
}

TEST(NetBiosLookup, RecordsGoToTheAddressBookCapitalised) {
  Rig rig;
  rig.book.owners[Ip(192, 168, 10, 77)] = {std::string("\x00\xA0\xC9\x77\x0A\x4D", 6), "Lab-Pc"};
  rig.driver.batches.push_back({Record(1, Ip(192, 168, 10, 21), "FINANCE DEPT PC "),
                                Record(2, Ip(192, 168, 10, 77), "INTRUDER\0       "),
                                Record(3, Ip(192, 168, 10, 30), "                ")});
  rig.lookup.Start();
  rig.lookup.OnTimer();
  ASSERT_EQ(rig.book.syncs.size(), 2u);  // a record without a name teaches nothing
  EXPECT_EQ(rig.book.syncs[0].name, "Finance Dept Pc");
  EXPECT_EQ(rig.book.syncs[0].ip, Ip(192, 168, 10, 21));
  EXPECT_EQ(rig.book.syncs[1].name, "Intruder");
  ASSERT_EQ(rig.dups.size(), 1u);
  EXPECT_EQ(rig.dups[0].ip, Ip(192, 168, 10, 77));
  EXPECT_EQ(rig.dups[0].name, "Intruder");
  EXPECT_EQ(rig.dups[0].mac, std::string("\x00\x1B\x21\x00\x00\x02", 6));
  EXPECT_EQ(rig.dups[0].other_mac, std::string("\x00\xA0\xC9\x77\x0A\x4D", 6));
}

// A poll that put NetBIOS names in the book tells the windows, which name
// their rows and chart points again; one without names, or with only a
// conflicting one, does not.
TEST(NetBiosLookup, APollThatSyncedNamesAnnouncesTheChange) {
  Rig rig;
  const uint32_t taken = Ip(192, 168, 10, 30);
  rig.book.owners[taken] = {std::string("\x00\x1B\x21\x00\x00\x63", 6), "Holder"};
  rig.driver.batches.push_back({Record(1, Ip(192, 168, 10, 21), "SALES-01        ")});
  rig.driver.batches.push_back({});
  rig.driver.batches.push_back({Record(2, taken, "INTRUDER        ")});
  rig.driver.batches.push_back({Record(3, Ip(192, 168, 10, 22), "DEVELOPER-1     "),
                                Record(4, Ip(192, 168, 10, 23), "PAYROLL         ")});
  rig.lookup.Start();
  const int expect[] = {1, 1, 1, 2};
  for (int i = 0; i < 4; ++i) {
    rig.lookup.OnTimer();
    EXPECT_EQ(rig.changes, expect[i]) << "poll " << i + 1;
  }
  EXPECT_EQ(rig.book.syncs.size(), 4u);
  EXPECT_EQ(rig.dups.size(), 1u);
}

TEST(NetBiosLookup, OnACaptureFileTheStationIsNotEnteredInTheBook) {
  Rig rig;
  rig.lookup.SetSyncStation(false);
  rig.lookup.Start();
  for (int i = 0; i < nv::NetBiosLookup::kPollCount; ++i) rig.lookup.OnTimer();
  EXPECT_FALSE(rig.lookup.Running());
  EXPECT_TRUE(rig.book.gateway_syncs.empty());
  rig.lookup.SetSyncStation(true);  // a live adapter again
  rig.lookup.ToggleCommand();
  EXPECT_EQ(rig.book.gateway_syncs, std::vector<std::string>{"MONITOR"});
}

TEST(NetBiosLookup, ACountBeyondTheBufferIsNotFollowed) {
  Rig rig;
  rig.driver.forced_count = 100000;
  rig.lookup.Start();
  rig.lookup.OnTimer();  // a zeroed buffer: every record is nameless
  EXPECT_TRUE(rig.book.syncs.empty());
  EXPECT_EQ(rig.lookup.PollCounter(), 1);
}

TEST(NetBiosLookup, ChoosingTheCommandTwiceLeavesOneLookupUnchecked) {
  Rig rig;
  rig.lookup.Start();  // at main window creation
  EXPECT_FALSE(rig.lookup.Checked());
  EXPECT_TRUE(rig.lookup.ToggleCommand());
  EXPECT_FALSE(rig.lookup.ToggleCommand());
  EXPECT_EQ(rig.driver.starts, 1);
  EXPECT_TRUE(rig.lookup.Running());
  EXPECT_FALSE(rig.lookup.Checked());

  // Once the lookup has ended, the command starts a new one and checks.
  for (int i = 0; i < nv::NetBiosLookup::kPollCount; ++i) rig.lookup.OnTimer();
  ASSERT_FALSE(rig.lookup.Running());
  EXPECT_TRUE(rig.lookup.ToggleCommand());
  EXPECT_EQ(rig.driver.starts, 2);
  EXPECT_TRUE(rig.lookup.Running());
  EXPECT_EQ(rig.lookup.PollCounter(), 0);
  // The end of a lookup clears the check mark.
  for (int i = 0; i < nv::NetBiosLookup::kPollCount; ++i) rig.lookup.OnTimer();
  EXPECT_FALSE(rig.lookup.Checked());
  EXPECT_EQ(rig.sweeps, 2);
}

TEST(NetBiosLookup, FailedStartAndFailedPollsAreSilent) {
  Rig rig;
  rig.driver.start_ok = false;
  rig.lookup.Start();
  EXPECT_FALSE(rig.lookup.Running());
  rig.lookup.OnTimer();
  EXPECT_EQ(rig.driver.polls, 0);
  rig.driver.start_ok = true;
  rig.driver.poll_ok = false;
  EXPECT_TRUE(rig.lookup.ToggleCommand());
  ASSERT_TRUE(rig.lookup.Running());
  for (int i = 0; i < nv::NetBiosLookup::kPollCount; ++i) rig.lookup.OnTimer();  // failed polls still count
  EXPECT_FALSE(rig.lookup.Running());
  EXPECT_EQ(rig.sweeps, 1);
}

TEST(NetBiosLookup, StopAtDestructionStartsNoSweep) {
  Rig rig;
  rig.lookup.Start();
  rig.lookup.OnTimer();
  rig.lookup.Stop(false);
  EXPECT_FALSE(rig.lookup.Running());
  EXPECT_EQ(rig.driver.stops, 1);
  EXPECT_EQ(rig.book.gateway_syncs.size(), 1u);  // fewer than ten polls: no second sync
  EXPECT_EQ(rig.sweeps, 0);
  rig.lookup.Stop(false);  // the driver is not stopped twice
  EXPECT_EQ(rig.driver.stops, 1);
}

nv::HostNameRecord NameRecord(uint8_t source, uint8_t mac_last, uint8_t family, uint32_t ip, const char* name,
                              uint8_t flags = 0) {
  nv::HostNameRecord r{};
  if (mac_last) {
    const uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, mac_last};
    std::memcpy(r.mac, mac, 6);
  }
  r.source = source;
  r.family = family;
  if (family == 4) std::memcpy(r.ip, &ip, 4);
  if (family == 6) r.ip[0] = 0xFE, r.ip[1] = 0x80, r.ip[15] = 1;
  r.flags = flags;
  std::strncpy(r.name, name, sizeof r.name - 1);
  return r;
}

TEST(NetBiosLookup, HostNameCollectorsRunWithTheLookupAndFeedTheBook) {
  Rig rig;
  int starts = 0, stops = 0, polls = 0;
  std::deque<std::vector<nv::HostNameRecord>> batches;
  auto cb = rig.Wire();
  cb.start_names = [&] {
    ++starts;
    return true;
  };
  cb.poll_names = [&](uint8_t* buf, uint32_t size) {
    EXPECT_EQ(size, nv::kHostNameBufferSize);
    ++polls;
    std::vector<nv::HostNameRecord> recs;
    if (!batches.empty()) {
      recs = batches.front();
      batches.pop_front();
    }
    uint32_t n = static_cast<uint32_t>(recs.size());
    std::memcpy(buf, &n, 4);
    if (n) std::memcpy(buf + 4, recs.data(), n * sizeof(nv::HostNameRecord));
    return true;
  };
  cb.stop_names = [&] { ++stops; };
  int changes = 0;
  cb.address_book_changed = [&] { ++changes; };
  nv::NetBiosLookup lookup(rig.book, std::move(cb));
  const uint32_t ip = Ip(192, 168, 10, 21), taken = Ip(192, 168, 10, 30);
  rig.book.owners[taken] = {std::string("\x00\x1B\x21\x00\x00\x63", 6), "Holder"};
  batches.push_back({
      NameRecord(nv::kNameDhcp, 5, 0, 0, "tablet"),             // no address yet
      NameRecord(nv::kNameMdns, 6, 4, ip, "printer"),
      NameRecord(nv::kNameMdns, 7, 4, Ip(192, 168, 10, 22), "Office Printer", nv::kHostNameDescriptive),
      NameRecord(nv::kNameLlmnr, 6, 6, 0, "printer"),           // IPv6 (fe80::1)
      NameRecord(nv::kNameDnsAnswer, 0, 4, Ip(93, 184, 216, 34), "www.example.com"),
      NameRecord(nv::kNameLlmnr, 8, 4, taken, "intruder"),      // an address held by another MAC
      NameRecord(nv::kNameNetBios, 9, 4, ip, "bogus"),          // not a collector's source
      NameRecord(nv::kNameDhcp, 10, 6, 0, "phone", nv::kHostNameDescriptive),
      NameRecord(nv::kNameDnsAnswer, 0, 6, 0, "v6.example.com"),
      NameRecord(nv::kNameNetBios, 11, 6, 0, "bogus6"),
  });
  lookup.Start();
  EXPECT_EQ(starts, 1);
  lookup.OnTimer();
  EXPECT_EQ(polls, 1);
  ASSERT_EQ(rig.book.learnt.size(), 4u);
  EXPECT_EQ(rig.book.learnt[0].name, "tablet");
  EXPECT_EQ(rig.book.learnt[0].ip, 0u);
  EXPECT_EQ(rig.book.learnt[0].source, nv::kNameDhcp);
  EXPECT_FALSE(rig.book.learnt[0].fill_only);
  EXPECT_EQ(rig.book.learnt[1].name, "printer");
  EXPECT_EQ(rig.book.learnt[1].ip, ip);
  EXPECT_EQ(rig.book.learnt[2].name, "Office Printer");
  EXPECT_TRUE(rig.book.learnt[2].fill_only);
  EXPECT_EQ(rig.book.learnt[3].source, nv::kNameLlmnr);
  EXPECT_EQ(rig.book.learnt[3].ip, taken);
  // IPv6 names go to the book's IPv6 calls, with their address and MAC.
  const std::string fe80_1("\xFE\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
  ASSERT_EQ(rig.book.learnt6.size(), 2u);
  EXPECT_EQ(rig.book.learnt6[0].name, "printer");
  EXPECT_EQ(rig.book.learnt6[0].source, nv::kNameLlmnr);
  EXPECT_EQ(rig.book.learnt6[0].ip6, fe80_1);
  EXPECT_EQ(rig.book.learnt6[0].mac, std::string("\x00\x1B\x21\x00\x00\x06", 6));
  EXPECT_FALSE(rig.book.learnt6[0].fill_only);
  EXPECT_EQ(rig.book.learnt6[1].name, "phone");
  EXPECT_TRUE(rig.book.learnt6[1].fill_only);
  ASSERT_EQ(rig.book.address_names6.size(), 1u);
  EXPECT_EQ(rig.book.address_names6[0], (std::pair<std::string, std::string>{fe80_1, "v6.example.com"}));
  ASSERT_EQ(rig.book.address_names.size(), 1u);
  EXPECT_EQ(rig.book.address_names[0], (std::pair<uint32_t, std::string>{Ip(93, 184, 216, 34), "www.example.com"}));
  ASSERT_EQ(rig.dups.size(), 1u);
  EXPECT_EQ(rig.dups[0].name, "intruder");
  EXPECT_EQ(rig.dups[0].ip, taken);
  EXPECT_EQ(changes, 1);
  for (int i = 1; i < nv::NetBiosLookup::kPollCount; ++i) lookup.OnTimer();
  EXPECT_EQ(changes, 1) << "polls without names change nothing";
  EXPECT_EQ(polls, nv::NetBiosLookup::kPollCount);
  EXPECT_EQ(stops, 1) << "the last poll ends the collectors with the lookup";
  EXPECT_FALSE(lookup.Running());
}

}  // namespace
