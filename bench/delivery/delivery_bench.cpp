// SPDX-License-Identifier: GPL-3.0-or-later
// What handing an alarm to the delivery costs the capture thread: Post with
// the receiver's queue taking it, Post with the queue full (the receiver
// down for long), and alarms through to a datagram socket read beside it.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "delivery/alarm_delivery.h"

namespace nv {
namespace {

std::string SocketPath(const char* what) {
  return "/tmp/nv_bench_delivery_" + std::to_string(getpid()) + "_" + what;
}

DeliveryConfig Config(const std::string& path, size_t queue) {
  DeliveryConfig c;
  c.syslog = "unix:" + path;
  c.queue_length = queue;
  c.retry_first = std::chrono::minutes(5);  // a receiver that stays down for the run
  c.retry_max = std::chrono::minutes(5);
  c.stop_bound = std::chrono::milliseconds(100);
  return c;
}

const AlarmRecord kAlarm =
    MakeAlarmRecord(5, 1799990000, "FTP  password transaction between Sales-02 and Fileserver is not encrypted", false);

// The queue has room: a copy into it and a wake-up of the worker.
void BM_PostQueued(benchmark::State& state) {
  std::vector<std::string> problems;
  auto d = std::make_unique<AlarmDelivery>(Config(SocketPath("absent"), 100000), nullptr, &problems);
  size_t in_queue = 0;
  for (auto _ : state) {
    d->Post(kAlarm);
    if (++in_queue == 100000) {
      state.PauseTiming();
      d = std::make_unique<AlarmDelivery>(Config(SocketPath("absent"), 100000), nullptr, &problems);
      in_queue = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostQueued);

// The queue is full: the alarm is counted as dropped.
void BM_PostDropped(benchmark::State& state) {
  std::vector<std::string> problems;
  AlarmDelivery d(Config(SocketPath("absent"), 16), nullptr, &problems);
  for (int i = 0; i < 16; ++i) d.Post(kAlarm);
  for (auto _ : state) d.Post(kAlarm);
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>(d.Counters()[0].dropped);
}
BENCHMARK(BM_PostDropped);

// Through to a receiver: 10,000 alarms posted and delivered to a datagram
// socket that a thread reads, as /dev/log's reader does.
void BM_DeliveredToSocket(benchmark::State& state) {
  const std::string path = SocketPath("sink");
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("cannot bind the socket");
    return;
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[1024];
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (!done) recv(fd, buf, sizeof buf, 0);
  });
  constexpr int kAlarms = 10000;
  for (auto _ : state) {
    std::vector<std::string> problems;
    AlarmDelivery d(Config(path, kAlarms), nullptr, &problems);
    for (int i = 0; i < kAlarms; ++i) d.Post(kAlarm);
    while (d.Counters()[0].delivered < kAlarms) std::this_thread::yield();
  }
  done = true;
  reader.join();
  close(fd);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * kAlarms);
}
BENCHMARK(BM_DeliveredToSocket)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nv

BENCHMARK_MAIN();
