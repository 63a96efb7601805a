// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's side of the capture helper: finds netvane-capture, starts
// it for one live adapter, reads its frame stream on a thread of its own and
// sends it requests. The helper is started from that reading thread, so it
// dies (PR_SET_PDEATHSIG) when the reading ends, and it runs in the network
// namespace of the thread that called Open.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "capture/helper/helper_protocol.h"

namespace nv {

// How the helper captures: `sockets` capture sockets in one fanout group
// (a reading thread each), and every frame handed on at once (immediate) or
// in the kernel's blocks.
struct HelperOptions {
  unsigned sockets = 1;
  bool immediate = false;
};

class HelperLink {
 public:
  // Called on the reading thread for every frame, numbered from 0 in stream order.
  using FrameFn = std::function<void(uint64_t frame, int64_t ts_usec, const uint8_t* data, uint32_t caplen,
                                     uint32_t wirelen)>;
  // Called on the reading thread with a capture error the helper reported,
  // or when the stream ended or broke before Close.
  using NoticeFn = std::function<void(const std::string& text)>;

  HelperLink() = default;
  ~HelperLink() { Close(); }
  HelperLink(const HelperLink&) = delete;
  HelperLink& operator=(const HelperLink&) = delete;

  // Starts the helper and opens `adapter` in it. `promiscuous` becomes what
  // was granted. False with the reason (and what to do about it) on failure.
  bool Open(const std::string& adapter, int& promiscuous, int* link_type, FrameFn on_frame, NoticeFn on_notice,
            std::string* why, HelperOptions options = {});
  bool SetPromiscuous(bool on, std::string* why);
  // Switches immediate mode on or off; the capture goes on meanwhile.
  bool SetImmediate(bool on, std::string* why);
  bool Statistics(helper::Reply* out, std::string* why);
  // Ask the helper to answer a frame it streamed; no reply is awaited.
  // False, sending nothing, when the helper said at its start that this
  // system does not let it (answer_refusal() says why).
  bool RequestReset(uint64_t frame);
  bool RequestUnreachable(uint64_t frame);
  bool answers() const { return answers_; }
  const std::string& answer_refusal() const { return answer_refusal_; }
  // Stops the helper and the reading thread. Safe to call twice.
  void Close();

  bool open() const { return ctl_ >= 0; }
  pid_t pid() const { return pid_; }
  const std::string& path() const { return path_; }

  // The helper program to run: $NETVANE_CAPTURE_HELPER when set, else
  // netvane-capture next to the running program, in ../lib/netvane beside
  // it, or in /usr/lib/netvane. Empty when none exists; *looked names the
  // places tried.
  static std::string FindHelper(std::string* looked);
  // Why the helper cannot capture for this user, said before trying: not
  // found, not runnable by us, or without the capture rights (neither file
  // capabilities nor set-user-ID root, and we are not root). Empty when it
  // looks able to; opening an adapter may still fail for other reasons.
  static std::string RightsRefusal();

 private:
  bool Exchange(const helper::Request& r, helper::Reply* reply, std::string* why);
  // A request that turns a mode on or off and is answered plainly.
  bool Switch(helper::Op op, bool on, std::string* why);
  void Send(const helper::Request& r);
  void ReadLoop(int stream, FrameFn on_frame, NoticeFn on_notice);

  int ctl_ = -1;
  pid_t pid_ = -1;
  std::string path_;
  std::string adapter_;
  std::thread reader_;
  std::mutex exchange_mu_;  // one request awaiting its reply at a time
  std::atomic<bool> closing_{false};
  bool answers_ = false;
  std::string answer_refusal_;
};

// The message for a helper that cannot capture for want of rights.
std::string HelperRightsAdvice(const std::string& helper_path);

}  // namespace nv
