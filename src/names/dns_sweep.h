// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reverse DNS for hosts without a name, one request in flight at a time,
// through c-ares. The sweep belongs to the main window and runs on its
// thread: the window watches c-ares's sockets and timeout (Sockets,
// TimeoutMs) and calls ProcessFd / ProcessTimeouts; an answer then arrives
// on that thread as "AsyncGetHost" (post_answer, handled by OnAsyncGetHost).
// Headless callers drive the same machinery with RunUntilIdle.
//
// Unlike a bare asynchronous lookup, every request ends: c-ares gives up
// after its timeout and tries, the sweep takes that as an error answer and
// goes on with the next host.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "names/lookup_queue.h"
#include "names/name_book.h"

struct ares_channeldata;
struct hostent;

namespace nv {

struct DnsSweepOptions {
  int timeout_ms = 2000;  // first try; c-ares backs off on later tries
  int tries = 2;
  // Servers to ask, "ADDR[:PORT],..." (IPv6 in brackets); empty: the
  // system's resolver configuration.
  std::string servers;
  // c-ares lookup order: "fb" consults /etc/hosts, then DNS; "b" DNS only.
  std::string lookups;
};

class DnsSweep {
 public:
  struct Callbacks {
    // When set, an answer is announced here (post "AsyncGetHost" to the main
    // window) and taken by OnAsyncGetHost; when empty it is taken at once.
    std::function<void()> post_answer;
    // "AddrBookChange" to the table views: names were looked up.
    std::function<void()> address_book_changed;
    // c-ares opened, changed or closed (both false) a socket: the event
    // loop adds, changes or removes its watch on `fd`.
    std::function<void(int fd, bool read, bool write)> socket_state;
  };

  struct SocketWatch {
    int fd;
    bool read;
    bool write;
  };

  DnsSweep(NameBook& book, Callbacks callbacks, DnsSweepOptions options = {});
  ~DnsSweep();
  DnsSweep(const DnsSweep&) = delete;
  DnsSweep& operator=(const DnsSweep&) = delete;

  // False when c-ares could not be set up (or the servers not set); every
  // sweep then finishes at once.
  bool Ok() const { return channel_ != nullptr; }
  const std::string& Error() const { return error_; }

  // The station's domain, lower case; names in it lose the domain.
  void SetDomain(std::string domain) { domain_ = std::move(domain); }

  // Starts a sweep of the queued addresses (emptying the queue under
  // AddrBookMutex), of the address book's hosts without a name, or of a
  // given list. A sweep still in progress is finished first.
  void StartFromQueue(LookupQueue& queue);
  void StartFromAddressBook();
  void StartFromHosts(std::vector<Host> hosts);

  // On "ThreadUpdate" from a table worker: a sweep of the queue when DNS is
  // enabled, the queue has addresses and no sweep runs.
  void OnThreadUpdate(bool dns_enabled, LookupQueue& queue);

  // "AsyncGetHost": takes the answer of the request in flight; ignored when
  // no sweep runs or the answer belongs to an earlier request.
  void OnAsyncGetHost();

  // Stores the names found so far, tells the tables, and ends the sweep.
  void Finish();

  bool InProgress() const { return in_progress_; }
  uint32_t Index() const { return index_; }
  uint32_t Total() const { return static_cast<uint32_t>(list_.size()); }

  // Event-loop side.
  std::vector<SocketWatch> Sockets() const;
  // Milliseconds until c-ares needs ProcessTimeouts; -1 when nothing waits.
  int TimeoutMs() const;
  void ProcessFd(int fd, bool readable, bool writable);
  void ProcessTimeouts();
  // Drives the sockets itself until no sweep runs or `max_ms` passed;
  // true when the sweep finished.
  bool RunUntilIdle(int max_ms);

 private:
  struct Request;
  static void OnHost(void* arg, int status, int timeouts, ::hostent* host);
  static void OnSocketState(void* data, int fd, int read, int write);
  void Begin(std::vector<Host> hosts);
  void Issue();

  NameBook& book_;
  Callbacks cb_;
  std::string domain_;
  std::string error_;
  ::ares_channeldata* channel_ = nullptr;

  std::vector<Host> list_;
  uint32_t index_ = 0;
  bool in_progress_ = false;

  // The answer of the request in flight.
  uint64_t serial_ = 0;  // of the request in flight; earlier answers are stale
  bool answer_ready_ = false;
  bool answer_ok_ = false;
  std::string answer_name_;

  bool issuing_ = false;
  bool reissue_ = false;
  bool destroying_ = false;
};

}  // namespace nv
