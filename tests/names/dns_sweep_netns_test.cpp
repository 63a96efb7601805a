// SPDX-License-Identifier: GPL-3.0-or-later
// The DNS sweep end to end against dnsmasq: two network namespaces made by
// the test, joined by a veth pair; dnsmasq serves PTR records in one, the
// sweep runs in the other with c-ares pointed at the server's address.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_book.h"
#include "names/dns_sweep.h"
#include "../e2e/netns_util.h"

using namespace nvtest;

namespace {

using nv::netns::Sh;

// fd13:213::5: a unique-local address with a PTR record.
constexpr uint8_t kV6Host[16] = {0xFD, 0x13, 0x02, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
constexpr uint8_t kV6NoName[16] = {0xFD, 0x13, 0x02, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6};

// RFC 3596: the nibbles of the address, last first, under ip6.arpa.
std::string Ip6Arpa(const uint8_t a[16]) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 15; i >= 0; --i) {
    out += hex[a[i] & 0xF];
    out += '.';
    out += hex[a[i] >> 4];
    out += '.';
  }
  return out + "ip6.arpa";
}

nv::Host Host6(const uint8_t ip6[16]) {
  nv::Host h = HostOf(0, 9);
  std::memcpy(h.ip6, ip6, 16);
  return h;
}

class DnsSweepNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    if (!std::filesystem::exists(kDnsmasq)) GTEST_SKIP() << "dnsmasq is not installed (apt-get install dnsmasq)";
    std::string id = std::to_string(getpid());
    client_ = "nvdnsc" + id;
    server_ = "nvdnss" + id;
    if (!Sh("ip netns add " + client_)) GTEST_SKIP() << "cannot create network namespaces here";
    made_client_ = true;
    if (!Sh("ip netns add " + server_)) GTEST_SKIP() << "cannot create a second network namespace";
    made_server_ = true;
    std::string c = "nvc" + id, s = "nvs" + id;
    bool ok = Sh("ip link add " + c + " netns " + client_ + " type veth peer name " + s + " netns " + server_) &&
              Sh("ip -n " + client_ + " addr add 10.213.0.1/24 dev " + c) &&
              Sh("ip -n " + server_ + " addr add 10.213.0.2/24 dev " + s) &&
              Sh("ip -n " + client_ + " link set " + c + " up") && Sh("ip -n " + client_ + " link set lo up") &&
              Sh("ip -n " + server_ + " link set " + s + " up") && Sh("ip -n " + server_ + " link set lo up");
    if (!ok) GTEST_SKIP() << "cannot set up a veth pair between the namespaces";
    StartDnsmasq();
  }

  void TearDown() override {
    if (dnsmasq_ > 0) {
      kill(dnsmasq_, SIGTERM);
      waitpid(dnsmasq_, nullptr, 0);
    }
    if (!pid_file_.empty()) std::filesystem::remove(pid_file_);
    if (made_server_) Sh("ip netns del " + server_);
    if (made_client_) Sh("ip netns del " + client_);
  }

  void StartDnsmasq() {
    pid_file_ = (std::filesystem::temp_directory_path() / ("nv_dnsmasq_" + std::to_string(getpid()) + ".pid")).string();
    // The IPv6 host's PTR, its nibble name written out here rather than by c-ares.
    const std::string ptr6 = "--ptr-record=" + Ip6Arpa(kV6Host) + ",nas.lab.example";
    pid_t pid = fork();
    if (pid == 0) {
      std::string pidf = "--pid-file=" + pid_file_;
      execl("/usr/sbin/ip", "ip", "netns", "exec", server_.c_str(), kDnsmasq, "--keep-in-foreground",
            "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
            "--listen-address=10.213.0.2", "--port=53", pidf.c_str(),
            "--ptr-record=5.0.213.10.in-addr.arpa,pc5.lab.example",
            "--ptr-record=6.0.213.10.in-addr.arpa,printer.other.net",
            "--ptr-record=8.0.213.10.in-addr.arpa,FINANCE-PC.Lab.Example", ptr6.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    dnsmasq_ = pid;
    // Ready once its UDP socket on port 53 shows in the namespace.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream udp("/proc/" + std::to_string(pid) + "/net/udp");
      std::stringstream text;
      text << udp.rdbuf();
      if (text.str().find("0200D50A:0035") != std::string::npos) return;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        dnsmasq_ = 0;
        FAIL() << "dnsmasq ended at start";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "dnsmasq did not start listening";
  }

  static constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
  std::string client_, server_, pid_file_;
  bool made_client_ = false, made_server_ = false;
  pid_t dnsmasq_ = 0;
};

TEST_F(DnsSweepNetns, NamesHostsFromARealServer) {
  const uint32_t pc5 = Ip(10, 213, 0, 5), printer = Ip(10, 213, 0, 6), none = Ip(10, 213, 0, 7),
                 finance = Ip(10, 213, 0, 8);
  FakeBook book;
  int changes = 0;
  bool finished = false;
  std::string error;
  // Network namespaces belong to threads: this one joins the client's, so
  // every socket c-ares opens lives there.
  std::thread client([&] {
    int fd = open(("/run/netns/" + client_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      error = "cannot enter the client namespace";
      return;
    }
    close(fd);
    nv::DnsSweepOptions o;
    o.servers = "10.213.0.2:53";
    o.lookups = "b";
    o.timeout_ms = 1000;
    o.tries = 2;
    nv::DnsSweep::Callbacks cb;
    cb.address_book_changed = [&] { ++changes; };
    nv::DnsSweep sweep(book, cb, o);
    if (!sweep.Ok()) {
      error = sweep.Error();
      return;
    }
    sweep.SetDomain("lab.example");
    book.without_name = {HostOf(pc5), Host6(kV6Host), HostOf(printer), HostOf(none), Host6(kV6NoName), HostOf(finance)};
    sweep.StartFromAddressBook();
    finished = sweep.RunUntilIdle(30000);
  });
  client.join();
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_TRUE(finished);
  EXPECT_EQ(book.UpdatedName(pc5), "Pc5");
  EXPECT_EQ(book.UpdatedName(printer), "printer.other.net");
  EXPECT_EQ(book.UpdatedName(none), "(none)");
  EXPECT_EQ(book.UpdatedName(finance), "Finance-pc");
  // IPv6 entries are asked under ip6.arpa.
  EXPECT_EQ(book.UpdatedName6(kV6Host), "Nas");
  EXPECT_EQ(book.UpdatedName6(kV6NoName), "(none)");
  EXPECT_EQ(changes, 1);
}

}  // namespace
