// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/name_watch.h"

#include <poll.h>

#include <cstring>
#include <vector>

#include "applications/app_flows.h"
#include "names/dns_sweep.h"
#include "names/name_text.h"
#include "names/netbios_lookup.h"
#include "names/peerlist_name_book.h"
#include "refdb/peerlist.h"

namespace nv {

NameWatch::NameWatch(DriverHandle& handle, CPeerlist& book, const Settings& settings, NameWatchOptions options)
    : handle_(handle), peers_(book), settings_(settings), options_(std::move(options)) {}

NameWatch::~NameWatch() {
  if (attached_ && own_table_) StopConsumer(handle_);
  if (lookup_) lookup_->Stop(false);
  lookup_.reset();
  dns_.reset();
  book_.reset();
}

bool NameWatch::Begin(std::string* why) {
  book_ = std::make_unique<PeerlistNameBook>(peers_);
  DriverHandle* h = &handle_;
  NetBiosLookup::Callbacks cb;
  cb.start_driver = [h] { return StartBiosName(*h) != 0; };
  cb.poll_driver = [h](uint8_t* b, uint32_t n) { return PollBiosName(*h, b, n) != 0; };
  cb.stop_driver = [h] { StopBiosName(*h); };
  if (uint32_t mask = NameCollectorMask(settings_)) {
    cb.start_names = [h, mask] { return StartHostName(*h, mask) != 0; };
    cb.poll_names = [h](uint8_t* b, uint32_t n) { return PollHostName(*h, b, n) != 0; };
    cb.stop_names = [h] { StopHostName(*h); };
  }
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
    attached_ = own_table_ = servers_->ok() && StartConsumer(handle_, apps::MakeAppFlowSink(servers_));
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

void NameWatch::OnTick(int32_t stamp, LookupQueue* queue) {
  TakeServerNames();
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
    servers_->EndAll();     // flows cut by the end of the capture name theirs too
    TakeServerNames();
    attached_ = false;
  }
  if (lookup_ && lookup_->Running()) lookup_->OnTimer();
  if (lookup_) lookup_->Stop(false);
  if (dns_ && dns_->InProgress()) dns_->Finish();
}

}  // namespace nv
