// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's name resolution: the NetBIOS lookup started at
// creation, timer 4's ten polls and the DNS sweep after them, the
// "Start NetBIOS Lookup" command and its check mark, the duplicate-address
// hand-over, a reverse answer ("AsyncGetHost") renaming a host, with
// "AddrBookChange" to the views of the first eight window kinds, and the
// sweep of the queue on a table window's "ThreadUpdate".
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/test_home.h"
#include "capture/capture_records.h"
#include "gui/app/app_extensions.h"
#include "gui/app/commands.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/window_kinds.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "gui/support/fake_driver.h"
#include "gui/widgets/message_box.h"
#include "names/dns_sweep.h"
#include "names/fake_dns.h"
#include "names/lookup_queue.h"
#include "names/netbios_lookup.h"
#include "refdb/peerlist.h"

namespace nv::testing {
namespace {

uint32_t Ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

std::string Reverse(const char* dotted) {
  uint32_t ip = Ip(dotted);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
  return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[0]) + ".in-addr.arpa";
}

BiosNameRecord Record(uint8_t mac_last, const char* ip, const char* name16) {
  BiosNameRecord r{};
  const uint8_t mac[6] = {0x00, 0x10, 0x20, 0x30, 0x40, mac_last};
  std::memcpy(r.mac, mac, 6);
  uint32_t a = Ip(ip);
  std::memcpy(r.ip, &a, 4);
  std::memset(r.name, ' ', 16);
  std::memcpy(r.name, name16, std::min<size_t>(std::strlen(name16), 16));
  return r;
}

// The scripted driver with a NetBIOS collector: each poll hands out the
// next batch of records.
class NamesDriver : public FakeDriver {
 public:
  using FakeDriver::FakeDriver;
  int StartBiosName() override {
    ++starts;
    return start_ok;
  }
  int PollBiosName(void* buffer, size_t size) override {
    ++polls;
    EXPECT_EQ(size, kBiosBufferSize);
    std::vector<BiosNameRecord> batch;
    if (!batches.empty()) {
      batch = batches.front();
      batches.pop_front();
    }
    uint32_t n = static_cast<uint32_t>(batch.size());
    std::memcpy(buffer, &n, 4);
    if (n) std::memcpy(static_cast<uint8_t*>(buffer) + 4, batch.data(), n * sizeof(BiosNameRecord));
    return 1;
  }
  int StopBiosName() override {
    ++stops;
    return 1;
  }

  int starts = 0, polls = 0, stops = 0;
  bool start_ok = true;
  std::deque<std::vector<BiosNameRecord>> batches;
};

// Counts "AddrBookChange" arriving at the widgets it watches.
class AddrBookSpy : public QObject {
 public:
  void Watch(QWidget* w) {
    w->installEventFilter(this);
    counts[w] = 0;
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == MsgType(Msg::AddrBookChange)) ++counts[o];
    return false;
  }
  std::map<QObject*, int> counts;
};

class Harness {
 public:
  explicit Harness(const std::string& dns_server = {}, const std::string& settings_ini = {}) {
    SetMessageHandler([](const QString&, MsgIcon, QMessageBox::StandardButtons b) {
      return (b & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
    if (!settings_ini.empty()) home.Write("settings.ini", settings_ini);
    AppOptions o;
    o.home = home.str();
    o.splash = false;
    o.show_main = false;
    o.dns_servers = dns_server;
    o.driver = std::make_unique<NamesDriver>(&script, &calls);
    app = std::make_unique<CNetvaneApp>(std::move(o));
  }
  ~Harness() {
    app.reset();
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    SetMessageHandler({});
  }
  bool Start() {
    bool ok = app->InitInstance();
    if (ok) frame().KillTimer(5);
    return ok;
  }
  NamesDriver& driver() { return static_cast<NamesDriver&>(app->Driver()); }
  CMainFrame& frame() { return *app->MainFrame(); }
  std::string NameOf(const char* ip) {
    std::string n;
    frame().Peerlist()->GetHost(Ip(ip), nullptr, n);
    return n;
  }
  // Runs the event loop until the sweep is over (or `ms` passed).
  bool WaitForSweep(int ms) {
    QElapsedTimer t;
    t.start();
    while (frame().Dns()->InProgress() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return !frame().Dns()->InProgress();
  }

  TempHome home;
  FakeDriverScript script;
  std::vector<std::string> calls;
  std::unique_ptr<CNetvaneApp> app;
};

TEST(NetBiosCommand, ChosenTwiceLeavesOneLookupRunningAndTheItemUnchecked) {
  Harness h;
  ASSERT_TRUE(h.Start());
  NetBiosLookup* nb = h.frame().NetBios();
  ASSERT_NE(nb, nullptr);
  // Frame creation started one lookup; the mark is not set by that.
  EXPECT_EQ(h.driver().starts, 1);
  EXPECT_TRUE(nb->Running());
  QAction* item = h.frame().Action(cmd::kNetBiosLookup);
  ASSERT_NE(item, nullptr);
  h.frame().UpdateActions();
  EXPECT_FALSE(item->isChecked());

  struct Step {
    bool checked;
    int starts;
  };
  // A lookup already runs: neither choice starts or stops the driver.
  for (Step s : {Step{true, 1}, Step{false, 1}}) {
    EXPECT_TRUE(h.frame().RouteCommand(cmd::kNetBiosLookup));
    h.frame().UpdateActions();
    EXPECT_EQ(nb->Checked(), s.checked);
    EXPECT_EQ(item->isChecked(), s.checked);
    EXPECT_EQ(h.driver().starts, s.starts);
    EXPECT_EQ(h.driver().stops, 0);
    EXPECT_TRUE(nb->Running());
  }

  // Once the ten polls are over, the command starts a new lookup.
  for (int i = 0; i < NetBiosLookup::kPollCount; ++i) h.frame().OnTimer(4);
  EXPECT_FALSE(nb->Running());
  EXPECT_EQ(h.driver().stops, 1);
  EXPECT_TRUE(h.frame().RouteCommand(cmd::kNetBiosLookup));
  h.frame().UpdateActions();
  EXPECT_EQ(h.driver().starts, 2);
  EXPECT_TRUE(nb->Running());
  EXPECT_EQ(nb->PollCounter(), 0);
  EXPECT_TRUE(item->isChecked());
}

TEST(NetBiosCommand, ARefusedStartLeavesNothingRunningAndTheCommandTriesAgain) {
  Harness h;
  h.driver().start_ok = false;
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(h.driver().starts, 1);
  EXPECT_FALSE(h.frame().NetBios()->Running());
  h.frame().OnTimer(4);
  EXPECT_EQ(h.driver().polls, 0) << "no lookup, no poll";
  h.driver().start_ok = true;
  EXPECT_TRUE(h.frame().RouteCommand(cmd::kNetBiosLookup));
  EXPECT_EQ(h.driver().starts, 2);
  EXPECT_TRUE(h.frame().NetBios()->Running());
  h.frame().OnTimer(4);
  EXPECT_EQ(h.driver().polls, 1);
}

struct SweepCase {
  const char* name;
  const char* settings_ini;
  bool sweep;  // the tenth poll starts a DNS sweep
};

class TenPolls : public ::testing::TestWithParam<SweepCase> {};

TEST_P(TenPolls, AMinuteApartThenTheLookupStopsAndDnsAsksForTheUnnamed) {
  const SweepCase& c = GetParam();
  nvtest::FakeDns dns;
  dns.Set(Reverse("10.213.0.9"), {"pc9.lab.example"});
  Harness h(dns.Server(), c.settings_ini);
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.frame().Dns()->Ok()) << h.frame().Dns()->Error();
  h.frame().Dns()->SetDomain("lab.example");
  EXPECT_TRUE(h.frame().HasTimer(4));
  EXPECT_EQ(h.frame().TimerInterval(4), 1000);  // a name reaches the windows within seconds

  // A host the book knows without a name: the sweep's only question.
  {
    const uint8_t mac[6] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x09};
    uint32_t ip = Ip("10.213.0.9");
    std::string none;
    h.frame().Peerlist()->SyncHost(mac, ip, none, nullptr, nullptr);
  }
  h.driver().batches = {{Record(0x05, "10.213.0.5", "FINANCE PC 2")}, {}, {Record(0x06, "10.213.0.6", "ALPHA\0")}};

  for (int i = 1; i <= NetBiosLookup::kPollCount; ++i) {
    EXPECT_TRUE(h.frame().NetBios()->Running()) << "poll " << i;
    EXPECT_EQ(h.driver().stops, 0) << "poll " << i;
    h.frame().OnTimer(4);
    EXPECT_EQ(h.driver().polls, i);
  }
  // Capitalised, without the padding, cut at the NUL.
  EXPECT_EQ(h.NameOf("10.213.0.5"), "Finance Pc 2");
  EXPECT_EQ(h.NameOf("10.213.0.6"), "Alpha");
  // The tenth poll ended the lookup.
  EXPECT_FALSE(h.frame().NetBios()->Running());
  EXPECT_EQ(h.driver().stops, 1);
  EXPECT_EQ(h.frame().Dns()->InProgress(), c.sweep);
  h.frame().OnTimer(4);
  EXPECT_EQ(h.driver().polls, NetBiosLookup::kPollCount) << "timer 4 keeps ticking but polls no more";
  if (!c.sweep) return;

  EXPECT_EQ(h.frame().Dns()->Total(), 1u);
  ASSERT_TRUE(h.WaitForSweep(8000));
  EXPECT_EQ(dns.Queries(), 1);
  EXPECT_EQ(h.NameOf("10.213.0.9"), "Pc9");
}

INSTANTIATE_TEST_SUITE_P(Cases, TenPolls,
                         ::testing::Values(SweepCase{"dns_lookup_on", "", true},
                                           SweepCase{"dns_lookup_off", "[Preference]\nDNSLookup=0\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetBiosPoll, ASecondClaimantOfAnAddressIsHandedToTheAlarmLog) {
  struct Seen {
    std::vector<uint8_t> mac;
    uint32_t ip;
    std::string name;
    std::vector<uint8_t> holder_mac;
    bool ui_thread;
  };
  std::vector<Seen> seen;
  DuplicateAddressFn before = DuplicateAddressSink();
  RegisterDuplicateAddressSink([&](CNetvaneApp&, const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& holder) {
    seen.push_back({{mac, mac + 6}, ip, name, {holder.mac, holder.mac + 6},
                    QThread::currentThread() == QCoreApplication::instance()->thread()});
  });
  {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.driver().batches = {{Record(0x77, "10.213.0.77", "LAB PC")}, {Record(0x78, "10.213.0.77", "VISITOR")}};
    h.frame().OnTimer(4);
    EXPECT_TRUE(seen.empty());
    h.frame().OnTimer(4);
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mac, (std::vector<uint8_t>{0x00, 0x10, 0x20, 0x30, 0x40, 0x78}));
    EXPECT_EQ(seen[0].ip, Ip("10.213.0.77"));
    EXPECT_EQ(seen[0].name, "Visitor");
    EXPECT_EQ(seen[0].holder_mac, (std::vector<uint8_t>{0x00, 0x10, 0x20, 0x30, 0x40, 0x77}));
    EXPECT_TRUE(seen[0].ui_thread);
  }
  RegisterDuplicateAddressSink(before);
}

TEST(DnsAnswer, RenamesTheHostAndTellsTheViewsOfTheFirstEightKinds) {
  nvtest::FakeDns dns;
  dns.Set(Reverse("10.213.1.1"), {"alpha.lab.example", false, 50});
  dns.Set(Reverse("10.213.1.2"), {"printer.other.net"});
  Harness h(dns.Server());
  ASSERT_TRUE(h.Start());
  h.frame().Dns()->SetDomain("lab.example");

  // A Host Table, the Alarm Log and a rate chart are open.
  h.app->TaskClick(TaskFolder::kTraffic, 1);
  h.app->TaskClick(TaskFolder::kTraffic, 6);
  ASSERT_NE(h.app->OpenHistoryChart(7, HistoryChartKind::kRate, true, false), nullptr);
  AddrBookSpy spy;
  std::vector<QWidget*> told, untold;
  for (int id = kFirstKind; id < kFirstKind + kKindCount; ++id)
    for (CWindowDoc* doc : h.app->Kind(id)->Documents())
      for (CWindowView* v : doc->Views()) {
        spy.Watch(v->widget());
        (id <= kKindBlockLog ? told : untold).push_back(v->widget());
      }
  ASSERT_EQ(told.size(), 2u);
  ASSERT_EQ(untold.size(), 1u);

  // Two hosts without a name, known to the book, looked up at the end of a lookup.
  for (uint8_t i : {1, 2}) {
    const uint8_t mac[6] = {0x00, 0x10, 0x20, 0x31, 0x00, i};
    uint32_t ip = Ip(i == 1 ? "10.213.1.1" : "10.213.1.2");
    std::string none;
    h.frame().Peerlist()->SyncHost(mac, ip, none, nullptr, nullptr);
  }
  for (int i = 0; i < NetBiosLookup::kPollCount; ++i) h.frame().OnTimer(4);
  ASSERT_TRUE(h.frame().Dns()->InProgress());
  EXPECT_EQ(h.frame().Dns()->Total(), 2u);
  // Nothing is answered behind the event loop's back.
  EXPECT_EQ(h.NameOf("10.213.1.1"), "");

  ASSERT_TRUE(h.WaitForSweep(8000));
  EXPECT_EQ(h.NameOf("10.213.1.1"), "Alpha");
  EXPECT_EQ(h.NameOf("10.213.1.2"), "printer.other.net");
  for (QWidget* w : told) EXPECT_EQ(spy.counts[w], 1) << w->metaObject()->className();
  for (QWidget* w : untold) EXPECT_EQ(spy.counts[w], 0);
}

TEST(DnsAnswer, AServerThatNeverAnswersEndsInCAresTimeAndTheSweepGoesOn) {
  // The first question is never answered: only c-ares's own timeout, armed
  // on the window's timer, can end it (2 s, then 4 s for the second try).
  nvtest::FakeDns dns;
  dns.Set(Reverse("10.213.2.1"), {"", true});
  dns.Set(Reverse("10.213.2.2"), {"beta.lab.example"});
  Harness h(dns.Server());
  ASSERT_TRUE(h.Start());
  h.frame().Dns()->SetDomain("lab.example");
  for (uint8_t i : {1, 2}) {
    const uint8_t mac[6] = {0x00, 0x10, 0x20, 0x32, 0x00, i};
    uint32_t ip = Ip(i == 1 ? "10.213.2.1" : "10.213.2.2");
    std::string none;
    h.frame().Peerlist()->SyncHost(mac, ip, none, nullptr, nullptr);
  }
  for (int i = 0; i < NetBiosLookup::kPollCount; ++i) h.frame().OnTimer(4);
  ASSERT_TRUE(h.frame().Dns()->InProgress());
  ASSERT_TRUE(h.WaitForSweep(15000)) << "the sweep waits for an answer that never comes";
  EXPECT_EQ(h.NameOf("10.213.2.1"), "");
  EXPECT_EQ(h.NameOf("10.213.2.2"), "Beta");
}

TEST(ThreadUpdate, SweepsTheQueueWhenDnsIsOnAndNoSweepRuns) {
  // What a table window does on "ThreadUpdate": the addresses its pass
  // queued are looked up, one sweep at a time.
  nvtest::FakeDns dns;
  dns.Set(Reverse("10.213.3.1"), {"gamma.lab.example", false, 300});
  dns.Set(Reverse("10.213.3.2"), {"delta.lab.example"});
  Harness h(dns.Server());
  ASSERT_TRUE(h.Start());
  h.frame().Dns()->SetDomain("lab.example");
  LookupQueue& queue = h.app->Queue();
  auto learn_and_queue = [&](uint8_t i, const char* ip_text) {
    const uint8_t mac[6] = {0x00, 0x10, 0x20, 0x33, 0x00, i};
    uint32_t ip = Ip(ip_text);
    std::string none;
    h.frame().Peerlist()->SyncHost(mac, ip, none, nullptr, nullptr);
    ASSERT_TRUE(queue.Queue(mac, Ip(ip_text)));
  };
  learn_and_queue(1, "10.213.3.1");

  h.app->dns_enabled = false;
  h.frame().StartQueuedNameLookups();
  EXPECT_FALSE(h.frame().Dns()->InProgress());
  EXPECT_EQ(queue.Count(), 1u);

  h.app->dns_enabled = true;
  h.frame().StartQueuedNameLookups();
  EXPECT_TRUE(h.frame().Dns()->InProgress());
  EXPECT_EQ(queue.Count(), 0u);

  // While that sweep runs, a newly queued address waits for the next update.
  learn_and_queue(2, "10.213.3.2");
  h.frame().StartQueuedNameLookups();
  EXPECT_EQ(h.frame().Dns()->Total(), 1u);
  EXPECT_EQ(queue.Count(), 1u);
  ASSERT_TRUE(h.WaitForSweep(8000));
  EXPECT_EQ(h.NameOf("10.213.3.1"), "Gamma");
  EXPECT_EQ(h.NameOf("10.213.3.2"), "");

  h.frame().StartQueuedNameLookups();
  EXPECT_EQ(queue.Count(), 0u);
  ASSERT_TRUE(h.WaitForSweep(8000));
  EXPECT_EQ(h.NameOf("10.213.3.2"), "Delta");
}

}  // namespace
}  // namespace nv::testing
