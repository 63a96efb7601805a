// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/name_watch.h"

#include <poll.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "applications/app_flows.h"
#include "monitor/sink_worker.h"
#include "names/dns_sweep.h"
#include "names/name_text.h"
#include "names/netbios_lookup.h"
#include "names/peerlist_name_book.h"
#include "refdb/peerlist.h"

namespace nv {

struct NameWatch::Marked {
  std::mutex mu;
  std::deque<std::vector<apps::ServerName>> names;  // one list a mark, in order
};

NameWatch::NameWatch(DriverHandle& handle, CPeerlist& book, const Settings& settings, NameWatchOptions options)
    : handle_(handle), peers_(book), settings_(settings), options_(std::move(options)) {}

NameWatch::~NameWatch() {
  if (attached_ && own_table_) StopConsumer(handle_);
  worker_.reset();
  if (lookup_) lookup_->Stop(false);
  lookup_.reset();
  dns_.reset();
  book_.reset();
}

NetBiosLookup::Callbacks DriverNameCallbacks(DriverHandle* h, const Settings& settings) {
  NetBiosLookup::Callbacks cb;
  cb.start_driver = [h] { return StartBiosName(*h) != 0; };
  cb.poll_driver = [h](uint8_t* b, uint32_t n) { return PollBiosName(*h, b, n) != 0; };
  cb.stop_driver = [h] { StopBiosName(*h); };
  if (uint32_t mask = NameCollectorMask(settings)) {
    cb.start_names = [h, mask] { return StartHostName(*h, mask) != 0; };
    cb.poll_names = [h](uint8_t* b, uint32_t n) { return PollHostName(*h, b, n) != 0; };
    cb.stop_names = [h] { StopHostName(*h); };
  }
  return cb;
}

bool NameWatch::Begin(std::string* why) {
  book_ = std::make_unique<PeerlistNameBook>(peers_);
  DriverHandle* h = &handle_;
  NetBiosLookup::Callbacks cb = DriverNameCallbacks(h, settings_);
  const bool dns = options_.live && settings_.DNSLookup != 0;
  if (dns) {
    DnsSweep::Callbacks dc;  // no post_answer: an answer is taken at once
    DnsSweepOptions dopt;
    dopt.servers = options_.dns_servers;
    dns_ = std::make_unique<DnsSweep>(*book_, std::move(dc), dopt);
    dns_->SetDomain(ReadResolvDomain());
    cb.start_dns_sweep = [this] {
      if (dns_) dns_->StartFromAddressBook();
    };
  }
  lookup_ = std::make_unique<NetBiosLookup>(*book_, std::move(cb));
  lookup_->SetComputerName(ComputerName());
  lookup_->SetSyncStation(options_.live);
  lookup_->SetDnsEnabled(dns);
  lookup_->Start();
  if (!lookup_->Running()) {
    *why = "the NetBIOS name collection could not be started";
    return false;
  }
  if (options_.applications) {
    servers_ = options_.applications;
    attached_ = true;
  } else if (settings_.Applications) {
    servers_ = std::make_shared<apps::AppFlowTable>();
    if (servers_->ok()) {
      std::unique_ptr<PollingSink> sink = apps::MakeAppFlowSink(servers_);
      if (options_.table_thread) {
        marked_ = std::make_unique<Marked>();
        // On the worker, right after the frames before the mark.
        auto at_mark = [this] {
          std::vector<apps::ServerName> names = servers_->TakeServerNames();
          std::lock_guard lock(marked_->mu);
          marked_->names.push_back(std::move(names));
        };
        worker_ = std::make_shared<SinkWorker>(std::move(sink), at_mark);
        sink = MakeWorkerSink(worker_);
      }
      attached_ = own_table_ = StartConsumer(handle_, std::move(sink)) != 0;
      if (!attached_) worker_.reset();
    }
  }
  return true;
}

void NameWatch::TakeServerNames() {
  if (!attached_) return;
  for (const apps::ServerName& s : servers_->TakeServerNames()) {
    if (s.family == 6) {
      book_->LearnAddressName6(s.ip, s.name, s.source);
    } else {
      uint32_t ip;
      std::memcpy(&ip, s.ip, 4);
      book_->LearnAddressName(ip, s.name, s.source);
    }
  }
}

void NameWatch::PumpDns() {
  if (!dns_ || !dns_->InProgress()) return;
  const auto watches = dns_->Sockets();
  std::vector<pollfd> fds;
  for (const auto& w : watches)
    fds.push_back(pollfd{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0});
  if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0)
    for (const pollfd& p : fds)
      if (p.revents) dns_->ProcessFd(p.fd, (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0, (p.revents & POLLOUT) != 0);
  if (dns_->TimeoutMs() == 0) dns_->ProcessTimeouts();
}

void NameWatch::LearnMarked(uint64_t upto) {
  if (worker_) worker_->WaitMark(upto);
  std::deque<std::vector<apps::ServerName>> lists;
  {
    std::lock_guard lock(marked_->mu);
    lists.swap(marked_->names);
  }
  for (const auto& names : lists) {
    for (const apps::ServerName& s : names) {
      if (s.family == 6) {
        book_->LearnAddressName6(s.ip, s.name, s.source);
      } else {
        uint32_t ip;
        std::memcpy(&ip, s.ip, 4);
        book_->LearnAddressName(ip, s.name, s.source);
      }
    }
  }
  learned_ = upto;
}

void NameWatch::BeforeTick(int32_t stamp) {
  // Within a second nothing reads the book (the polls and passes go by
  // whole seconds), so the names wait until the next second's tick.
  if (worker_ && ticked_ && stamp != last_stamp_ && learned_ < marks_) LearnMarked(marks_);
}

void NameWatch::OnTick(int32_t stamp, LookupQueue* queue) {
  if (worker_) {
    const bool new_second = !ticked_ || stamp != last_stamp_;
    ticked_ = true;
    last_stamp_ = stamp;
    marks_ = worker_->Mark();
    if (new_second) LearnMarked(marks_);  // the collectors below read the book
  } else {
    TakeServerNames();
  }
  if (dns_ && queue) dns_->OnThreadUpdate(true, *queue);
  PumpDns();
  if (!lookup_) return;
  if (!started_) {
    started_ = true;
    next_poll_ = static_cast<int64_t>(stamp) + NetBiosLookup::kPollSeconds;
  }
  // Once per second of capture time; a jump over empty time polls once.
  if (stamp < next_poll_) return;
  next_poll_ = static_cast<int64_t>(stamp) + NetBiosLookup::kPollSeconds;
  if (lookup_->Running()) {
    lookup_->OnTimer();
  } else if (!dns_ || !dns_->InProgress()) {
    // A round has ended (and its sweep): unattended, the next one begins.
    lookup_->Start();
  }
}

void NameWatch::Finish() {
  if (attached_) {
    if (own_table_) StopConsumer(handle_);  // the capture thread is done with the table
    if (marked_) {
      worker_.reset();  // and so, once it has fed the rest, is the worker
      LearnMarked(marks_);
    }
    servers_->EndAll();     // flows cut by the end of the capture name theirs too
    TakeServerNames();
    attached_ = false;
  }
  if (lookup_ && lookup_->Running()) lookup_->OnTimer();
  if (lookup_) lookup_->Stop(false);
  if (dns_ && dns_->InProgress()) dns_->Finish();
}

}  // namespace nv
