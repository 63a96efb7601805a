// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which application a conversation is: every IP frame goes to the flow of
// its 5-tuple (both directions one flow, IPv4 and IPv6), and the first
// packets of a flow are handed to nDPI until it names the application or a
// bound of packets is reached (then nDPI's guess by ports and addresses is
// taken). A decided flow keeps only its counts and its names; nDPI's state
// is freed. Flows live in a bounded table and end when idle; each flow's
// frames and octets are counted under its application when it ends (or
// when the rows are asked for), so every frame is counted once. Frames
// without an IP flow count under "Others". Server names the flow carries in
// clear (TLS and QUIC SNI, the HTTP Host header) are handed on for the
// address book.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/frame_view.h"

struct ndpi_detection_module_struct;
struct ndpi_flow_struct;

namespace nv::apps {

struct AppRow {
  std::string application;  // nDPI's name ("TLS", "DNS", "Google", ...)
  std::string category;
  uint64_t packets_from_client = 0, octets_from_client = 0;
  uint64_t packets_to_client = 0, octets_to_client = 0;
  uint64_t flows = 0;
  size_t hosts = 0;  // clients using it
  int64_t first_usec = 0, last_usec = 0;
  bool others = false;  // the frames without an IP flow
};

// A server name a flow carried, for the address book.
struct ServerName {
  uint8_t family = 0;  // 4 or 6
  uint8_t ip[16] = {};  // the server's address; IPv4 in bytes 0-3
  std::string name;
  uint8_t source = 0;  // kNameTls or kNameHttp
  bool operator<(const ServerName& o) const;
};

// Every call may come from any thread: the capture thread feeds frames while
// the windows read rows and take names.
class AppFlowTable {
 public:
  static constexpr size_t kMaxPendingNames = 4096;
  static constexpr size_t kDefaultMaxFlows = 262144;
  static constexpr int64_t kDefaultIdleUsec = 180 * 1000000ll;
  static constexpr int kMaxPacketsToDecide = 32;

  // `server_name`: a flow named its server (family, server address, name,
  // "TLS" or "HTTP"); called on the thread that feeds frames.
  using ServerNameFn = std::function<void(uint8_t family, const uint8_t* ip, const std::string& name, const char* how)>;

  explicit AppFlowTable(size_t max_flows = kDefaultMaxFlows, int64_t idle_usec = kDefaultIdleUsec);
  ~AppFlowTable();
  AppFlowTable(const AppFlowTable&) = delete;
  AppFlowTable& operator=(const AppFlowTable&) = delete;

  bool ok() const { return ndpi_ != nullptr; }
  void SetServerNameSink(ServerNameFn fn) { server_name_ = std::move(fn); }

  void OnFrame(const FrameView& f);
  // Ends every flow (the undecided ones take nDPI's guess).
  void EndAll();
  // The applications so far, busiest first (live flows counted as they stand).
  std::vector<AppRow> Rows();
  // The server names learnt since the last call, each once (at most
  // kMaxPendingNames between two calls; more wait for a later flow).
  std::vector<ServerName> TakeServerNames();

  size_t flows() const;
  uint64_t frames() const;

 private:
  struct Key {
    uint8_t family;
    uint8_t proto;
    uint16_t port_a, port_b;  // a: the lower endpoint
    uint8_t ip_a[16], ip_b[16];
    bool operator==(const Key& o) const;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Flow {
    ndpi_flow_struct* ndpi = nullptr;  // until decided
    uint16_t app = 0, master = 0;
    int category = 0;
    bool decided = false;
    bool client_is_a = true;
    uint8_t client[16] = {};
    int seen = 0;
    uint64_t packets[2] = {}, octets[2] = {};  // [0] from the client
    int64_t first = 0, last = 0;
    std::list<Key>::iterator lru;
  };
  struct Totals {
    std::string category;
    uint64_t packets[2] = {}, octets[2] = {}, flows = 0;
    std::set<std::string> hosts;
    int64_t first = 0, last = 0;
  };

  void Decide(Flow& f, const Key& k, bool give_up);
  void TakeServerName(const Flow& f, const Key& k);
  void Fold(const Flow& f, uint8_t family);
  void End(std::unordered_map<Key, Flow, KeyHash>::iterator it);
  std::string NameOf(const Flow& f) const;

  ndpi_detection_module_struct* ndpi_ = nullptr;
  size_t max_flows_;
  int64_t idle_usec_;
  std::unordered_map<Key, Flow, KeyHash> flows_;
  std::list<Key> lru_;  // front: most recently active
  std::map<std::string, Totals> ended_;
  Totals others_;
  uint64_t frames_ = 0;
  int64_t now_ = 0;
  ServerNameFn server_name_;
  std::set<nv::apps::ServerName> pending_names_;
  mutable std::mutex mu_;
};

// The table as a wire consumer of the capture driver; the table is shared,
// so it outlives the consumer and can be read once the consumer is detached.
std::unique_ptr<PollingSink> MakeAppFlowSink(std::shared_ptr<AppFlowTable> table);

}  // namespace nv::apps
