// SPDX-License-Identifier: GPL-3.0-or-later
// The reverse-DNS sweep against a responder on a loopback port.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <map>
#include <thread>

#include "fake_book.h"
#include "fake_dns.h"
#include "names/dns_sweep.h"

using namespace nvtest;

namespace {

std::string Reverse(uint32_t ip) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
  return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[0]) + ".in-addr.arpa";
}

nv::DnsSweepOptions Options(const FakeDns& dns, int timeout_ms = 300) {
  nv::DnsSweepOptions o;
  o.servers = dns.Server();
  o.lookups = "b";  // DNS only: the hosts file of the machine stays out of it
  o.timeout_ms = timeout_ms;
  o.tries = 1;
  return o;
}

class DnsSweepTest : public ::testing::Test {
 protected:
  FakeDns dns;
  FakeBook book;
  int changes = 0;
  nv::DnsSweep::Callbacks Direct() {
    nv::DnsSweep::Callbacks cb;
    cb.address_book_changed = [this] { ++changes; };
    return cb;
  }
};

TEST_F(DnsSweepTest, NamesEveryHostAndGoesOnPastErrorsAndSilence) {
  const uint32_t pc5 = Ip(10, 213, 0, 5), gone = Ip(10, 213, 0, 6), mute = Ip(10, 213, 0, 7),
                 printer = Ip(10, 213, 0, 8), dirty = Ip(10, 213, 0, 9), longer = Ip(10, 213, 0, 10);
  dns.Set(Reverse(pc5), {"pc5.lab.example"});
  dns.Set(Reverse(gone), {""});
  dns.Set(Reverse(mute), {"", true});
  dns.Set(Reverse(printer), {"printer.other.net"});
  dns.Set(Reverse(dirty), {"we\x01ird.lab.example"});
  dns.Set(Reverse(longer), {"long-" + std::string(50, 'n') + ".lab.example"});

  nv::DnsSweep sweep(book, Direct(), Options(dns));
  ASSERT_TRUE(sweep.Ok()) << sweep.Error();
  sweep.SetDomain("lab.example");
  sweep.StartFromHosts({HostOf(pc5), HostOf(gone), HostOf(mute), HostOf(printer), HostOf(dirty), HostOf(longer)});
  EXPECT_TRUE(sweep.InProgress());
  EXPECT_EQ(sweep.Total(), 6u);
  ASSERT_TRUE(sweep.RunUntilIdle(10000));

  EXPECT_FALSE(sweep.InProgress());
  EXPECT_EQ(book.UpdatedName(pc5), "Pc5");
  EXPECT_EQ(book.UpdatedName(gone), "(none)");
  EXPECT_EQ(book.UpdatedName(mute), "(none)");
  EXPECT_EQ(book.UpdatedName(printer), "printer.other.net");
  // c-ares refuses a host name with unprintable bytes: an error answer.
  EXPECT_EQ(book.UpdatedName(dirty), "(none)");
  EXPECT_EQ(book.UpdatedName(longer), "Long-" + std::string(35, 'n'));
  EXPECT_EQ(book.updates.size(), 3u);
  EXPECT_EQ(changes, 1);
}

TEST_F(DnsSweepTest, AnswersArrivePostedThroughTheEventLoopInterface) {
  // Drives the sweep the way the main window does: watch the sockets c-ares
  // announces, wait for its timeout, deliver the posted "AsyncGetHost".
  const uint32_t a = Ip(10, 213, 1, 1), b = Ip(10, 213, 1, 2);
  dns.Set(Reverse(a), {"alpha.lab.example", false, 50});
  dns.Set(Reverse(b), {"beta.lab.example"});
  int posted = 0;
  std::map<int, std::pair<bool, bool>> watched;
  nv::DnsSweep::Callbacks cb = Direct();
  cb.post_answer = [&] { ++posted; };
  cb.socket_state = [&](int fd, bool r, bool w) {
    if (r || w)
      watched[fd] = {r, w};
    else
      watched.erase(fd);
  };
  nv::DnsSweep sweep(book, cb, Options(dns, 1000));
  ASSERT_TRUE(sweep.Ok());
  sweep.SetDomain("lab.example");
  sweep.StartFromHosts({HostOf(a), HostOf(b)});
  ASSERT_FALSE(watched.empty());
  EXPECT_GE(sweep.TimeoutMs(), 0);

  int delivered = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sweep.InProgress() && std::chrono::steady_clock::now() < deadline) {
    if (posted > delivered) {  // the queued "AsyncGetHost" reaches the main window
      ++delivered;
      sweep.OnAsyncGetHost();
      continue;
    }
    std::vector<pollfd> fds;
    for (const auto& [fd, rw] : watched)
      fds.push_back({fd, static_cast<short>((rw.first ? POLLIN : 0) | (rw.second ? POLLOUT : 0)), 0});
    int wait = sweep.TimeoutMs();
    int n = poll(fds.data(), fds.size(), wait < 0 ? 100 : wait);
    if (n > 0) {
      for (const auto& p : fds)
        if (p.revents) sweep.ProcessFd(p.fd, p.revents & POLLIN, p.revents & POLLOUT);
    } else {
      sweep.ProcessTimeouts();
    }
    // An answer is never taken inside c-ares: only the delivery above advances.
    EXPECT_EQ(sweep.Index(), static_cast<uint32_t>(delivered));
  }
  EXPECT_FALSE(sweep.InProgress());
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(book.UpdatedName(a), "Alpha");
  EXPECT_EQ(book.UpdatedName(b), "Beta");
  // A stray delivery after the end changes nothing.
  sweep.OnAsyncGetHost();
  EXPECT_EQ(book.updates.size(), 2u);
}

TEST_F(DnsSweepTest, ALateAnswerOfAnEarlierSweepIsNotTaken) {
  const uint32_t slow = Ip(10, 213, 2, 1), mute = Ip(10, 213, 2, 2), quick = Ip(10, 213, 2, 3);
  dns.Set(Reverse(slow), {"late.lab.example", false, 200});
  dns.Set(Reverse(mute), {"", true});
  dns.Set(Reverse(quick), {"quick.lab.example"});
  nv::DnsSweep sweep(book, Direct(), Options(dns, 800));
  sweep.SetDomain("lab.example");
  sweep.StartFromHosts({HostOf(slow)});
  // A new sweep finishes the first (nothing answered yet: no table change).
  sweep.StartFromHosts({HostOf(mute), HostOf(quick)});
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(sweep.RunUntilIdle(10000));
  EXPECT_EQ(book.UpdatedName(slow), "(none)");
  EXPECT_EQ(book.UpdatedName(mute), "(none)");  // the late answer did not land here
  EXPECT_EQ(book.UpdatedName(quick), "Quick");
  EXPECT_EQ(book.updates.size(), 1u);
  EXPECT_EQ(changes, 1);
}

TEST_F(DnsSweepTest, FinishingEarlyStoresWhatWasFound) {
  const uint32_t a = Ip(10, 213, 3, 1), mute = Ip(10, 213, 3, 2);
  dns.Set(Reverse(a), {"first.lab.example"});
  dns.Set(Reverse(mute), {"", true});
  nv::DnsSweep sweep(book, Direct(), Options(dns, 5000));
  sweep.SetDomain("lab.example");
  sweep.StartFromHosts({HostOf(a), HostOf(mute)});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sweep.Index() < 1 && std::chrono::steady_clock::now() < deadline) sweep.RunUntilIdle(20);
  ASSERT_EQ(sweep.Index(), 1u);
  sweep.Finish();
  EXPECT_FALSE(sweep.InProgress());
  EXPECT_EQ(book.UpdatedName(a), "First");
  EXPECT_EQ(book.updates.size(), 1u);
  EXPECT_EQ(changes, 1);
}

TEST_F(DnsSweepTest, SweepsFromTheQueueAndFromTheAddressBook) {
  const uint32_t q1 = Ip(10, 213, 4, 1), q2 = Ip(10, 213, 4, 2), b1 = Ip(10, 213, 4, 3);
  dns.Set(Reverse(q1), {"q1.lab.example"});
  dns.Set(Reverse(q2), {"q2.lab.example"});
  dns.Set(Reverse(b1), {"b1.lab.example"});
  nv::DnsSweep sweep(book, Direct(), Options(dns));
  sweep.SetDomain("lab.example");
  nv::LookupQueue queue;
  const uint8_t mac[6] = {0, 0x1B, 0x21, 0, 0, 1};
  queue.Queue(mac, q1);
  queue.Queue(mac, q2);

  sweep.OnThreadUpdate(false, queue);  // DNS disabled: nothing
  EXPECT_FALSE(sweep.InProgress());
  EXPECT_EQ(queue.Count(), 2u);
  sweep.OnThreadUpdate(true, queue);
  EXPECT_TRUE(sweep.InProgress());
  EXPECT_TRUE(queue.Empty());
  queue.Queue(mac, b1);
  sweep.OnThreadUpdate(true, queue);  // a sweep runs: the queue waits
  EXPECT_EQ(queue.Count(), 1u);
  ASSERT_TRUE(sweep.RunUntilIdle(10000));
  EXPECT_EQ(book.UpdatedName(q1), "Q1");
  EXPECT_EQ(book.UpdatedName(q2), "Q2");

  queue.TakeAll();
  book.without_name = {HostOf(b1)};
  sweep.StartFromAddressBook();
  ASSERT_TRUE(sweep.RunUntilIdle(10000));
  EXPECT_EQ(book.without_name_calls, 1);
  EXPECT_EQ(book.UpdatedName(b1), "B1");
  EXPECT_EQ(changes, 2);

  // Nothing to ask: the sweep finishes at once and tells nobody.
  book.without_name.clear();
  sweep.StartFromAddressBook();
  EXPECT_FALSE(sweep.InProgress());
  sweep.StartFromQueue(queue);
  EXPECT_FALSE(sweep.InProgress());
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(dns.Queries(), 3);
}

TEST_F(DnsSweepTest, DestroyedWithARequestInFlight) {
  const uint32_t mute = Ip(10, 213, 5, 1);
  dns.Set(Reverse(mute), {"", true});
  {
    nv::DnsSweep sweep(book, Direct(), Options(dns, 5000));
    sweep.StartFromHosts({HostOf(mute)});
    ASSERT_TRUE(sweep.InProgress());
    sweep.RunUntilIdle(50);  // the request is on its way
  }
  EXPECT_TRUE(book.updates.empty());
  EXPECT_EQ(changes, 0);
}

TEST(DnsSweep, ABadServerOptionLeavesNoChannel) {
  FakeBook book;
  nv::DnsSweepOptions o;
  o.servers = "not an address";
  nv::DnsSweep sweep(book, {}, o);
  EXPECT_FALSE(sweep.Ok());
  EXPECT_FALSE(sweep.Error().empty());
  sweep.StartFromHosts({HostOf(Ip(10, 0, 0, 1))});
  EXPECT_FALSE(sweep.InProgress());  // finished at once
  EXPECT_TRUE(book.updates.empty());
}

}  // namespace
