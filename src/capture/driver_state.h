// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a bound adapter holds inside the capture driver, shared by the
// driver's sources: capture_driver.cpp (the interface, the counters, the log
// and the wire consumers), driver_helper.cpp (live through netvane-capture),
// driver_live.cpp (live in this process), driver_replay.cpp (capture files),
// driver_flows.cpp (flow collector ports) and driver_export.cpp (IPFIX sent
// on). Nothing outside these files includes it.
#include <net/if.h>
#include <pcap/pcap.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "capture/capture_driver.h"
#include "capture/flow_source.h"
#include "capture/frame_parser.h"
#include "capture/helper/helper_link.h"
#include "capture/remote/probe_link.h"
#include "capture/replay_reader.h"
#include "capture/sinks.h"
#include "capture/stat_counters.h"
#include "capture/traffic_log_ring.h"
#include "flows/ipfix_exporter.h"

namespace nv {

enum SinkKind {
  kSinkAlarm = 0,
  kSinkBlock = 1,
  kSinkBios = 2,
  kSinkNeighbor = 3,
  kSinkHostName = 4,
  kSinkConsumer = 5,  // a consumer of a higher layer's (StartConsumer)
  kSinkCount = 6
};

constexpr int kSnapLen = 262144;                 // whole frames, jumbo and offloaded ones too
// TPACKET_V3 packs a minimum frame into about 160 octets of ring: 256 MiB
// hold 1.1 s of gigabit line rate (1.488 million frames a second).
constexpr int kKernelBuffer = 256 * 1024 * 1024;
constexpr int kReadTimeoutMs = 100;
constexpr size_t kManualLogEntries = 4 * kMaxLogEntries;  // a report polls after every wait
constexpr size_t kReplayLogEntries = 32 * kMaxLogEntries;  // what the program's poll takes in one tick
constexpr auto kPaceSlice = std::chrono::milliseconds(50);

// Opens and activates a live handle; on failure says why.
pcap_t* OpenLiveHandle(const std::string& name, int& promiscuous, std::string* reason, bool immediate = false);
bool MediumOfLinkType(int dlt, MediumType* medium) ;
// libpcap's name of a link type ("EN10MB"), else its number.
std::string LinkTypeName(int dlt);
std::string LinkTypeText(int dlt);

class DriverState {
 public:
  ~DriverState() {
    CloseHelper();
    StopThread();
    // The link's thread fills the ring, which goes before it does.
    if (probe_link) probe_link->Close();
  }

  // --- set once per binding, read by the capture thread ---
  bool bound = false;
  bool replay = false;
  bool manual = false;
  double speed = 1.0;
  std::string name;
  std::string label;  // the name in messages ("standard input" for "-")
  uint16_t index = 0;
  MediumType medium = kMediumEthernet;
  int promisc = 0;
  std::atomic<uint32_t> ifindex{0};  // a returning interface may come back under a new one
  std::atomic<pcap_t*> live{nullptr};
  // Live capture through netvane-capture: the link's reading thread is the
  // capture thread. Frames wait for link_ready, so none is counted before
  // the binding is set up.
  std::unique_ptr<HelperLink> helper;
  unsigned capture_sockets = 1;
  bool immediate_blocking = true;
  bool probe = false;                     // a probe watched over ssh (ProbeLink)
  std::unique_ptr<ProbeLink> probe_link;
  bool flow = false;                      // a flow adapter: records from exporters
  std::unique_ptr<FlowSource> flow_src;
  FlowEntries flow_scratch;               // the flow thread's only
  uint64_t flow_refused = 0;              // the flow thread's: records and samples not counted
  std::atomic<uint64_t> flow_refused_seen{0};
  std::array<std::atomic<uint64_t>, flows::kDropKinds> flow_reasons{};  // the collector's drops by reason
  std::atomic<uint64_t> flow_datagrams{0}, flow_records{0}, flow_dropped{0};
  std::atomic<uint64_t> flow_kernel_drops{0};  // datagrams lost on the sockets' full queues
  // The last sFlow counter sample of every exporter interface: what the
  // adapter counters of a flow binding say.
  std::mutex if_mu;
  static constexpr size_t kMaxFlowInterfaces = 16384;  // about 3 MiB, whatever exporters claim
  std::map<std::pair<std::array<uint8_t, 16>, uint64_t>, flows::InterfaceCounters> if_counters;
  // Our own view sent on as IPFIX, when asked for.
  std::unique_ptr<flows::IpfixExporter> exporter;
  int export_fd = -1;
  int64_t export_tick_ms = 0;
  std::atomic<bool> answer_refusal_shown{false};  // the helper may not send resets: said already
  std::atomic<bool> link_ready{false};
  std::atomic<bool> link_abort{false};
  uint64_t current_frame = 0;  // capture thread: stream number of the frame being handled
  std::mutex live_mu;  // a handle is never closed under a pcap_breakloop from the caller
  // The interface went down or away: the capture thread opens it again
  // until it is back. `losses` counts such stops since OpenDriver.
  std::atomic<bool> lost{false};
  std::atomic<uint32_t> losses{0};
  // Through the helper, which holds no rights to open the adapter again, a
  // loss is mended by starting a new helper, from the caller's thread.
  std::chrono::steady_clock::time_point next_relink{};
  ReplayReader reader;
  bool has_first = false;
  int64_t first_usec = 0;
  int64_t clock_sec = INT64_MIN;

  std::thread thread;
  bool held = false;  // a replay thread waiting for Kick
  bool release_wait = false;  // ... and for ReleaseReplay (the first binding of a held replay)
  bool damage_shown = false;  // TakeReplayWarning has handed out the damage of this binding
  std::atomic<bool> stop{false};
  std::atomic<bool> replay_done{false};
  std::atomic<bool> replay_cancel{false};     // CancelReplay asked the replay to end here
  std::atomic<bool> replay_cancelled{false};  // ... and it did, before the file's end
  std::atomic<uint64_t> replay_pos{0};  // bytes of the file read, for the progress

  // --- statistics at whole seconds of a threaded replay's capture time ---
  // Tick T holds the counters of every frame stamped before second T: one
  // at the first frame's second, one at the end of every second with
  // frames and at the start of the next, and one at the end of the file,
  // whatever the speed. Kept once asked for (StartStatisticsTicks), bounded:
  // the replay waits for the reader.
  struct StatTick {
    int64_t second;
    StatCounters::Words raw;
    uint64_t frames;
    bool end;
  };
  static constexpr size_t kMaxStatTicks = 4096;
  std::mutex tick_mu;
  std::deque<StatTick> ticks;  // under tick_mu
  std::atomic<bool> ticks_on{false};
  int64_t tick_sec = INT64_MIN;  // capture thread: the second of the last frame counted
  void TickBefore(int64_t sec);  // capture thread, before a frame of second `sec`
  void PushTick(int64_t second, bool end);
  // A caller-driven replay cannot wait for its own reader: it stops short
  // of a frame while the ticks one more frame could add would not fit.
  bool TicksFull();

  // --- counters ---
  StatCounters stats;
  StatCounters::Words baseline{};
  std::atomic<uint64_t> frames{0};  // read from the adapter since OpenDriver
  WrappingTotal kernel_drops;  // from pcap_stat's 32-bit words
  WrappingTotal if_drops;

  // --- traffic log ---
  std::unique_ptr<TrafficLogRing> ring;
  std::atomic<TrafficLogRing*> ring_ptr{nullptr};
  std::atomic<bool> log_on{false};
  std::function<void()> log_wake;  // SetLogWake's, handed to the ring

  // --- wire consumers ---
  struct SinkSlot {
    std::unique_ptr<PollingSink> owner;       // caller's thread only
    std::atomic<PollingSink*> active{nullptr};  // what the capture thread calls
  };
  SinkSlot sinks[kSinkCount];
  std::atomic<int> sink_count{0};
  // Odd while the capture thread is inside the consumers of one frame.
  std::atomic<uint64_t> sink_gen{0};

  tagFilter filter{};
  std::vector<std::string> adapters;

  ParsedFrame scratch;  // the parsing thread's only

  void SetError(const std::string& text) {
    std::lock_guard<std::mutex> lock(err_mu_);
    last_error_ = text;
  }
  std::string LastError() const {
    std::lock_guard<std::mutex> lock(err_mu_);
    return last_error_;
  }
  // Blocking asked for a reset or an unreachable the capture helper may
  // not send here: said once per helper, taken once by TakeBlockNotice.
  void NoteAnswerRefused(const std::string& why) {
    SetError(why);
    std::lock_guard<std::mutex> lock(err_mu_);
    block_notice_ = why;
  }
  std::string TakeBlockNotice() {
    std::lock_guard<std::mutex> lock(err_mu_);
    return std::exchange(block_notice_, std::string());
  }
  std::string LostReason() const {
    std::lock_guard<std::mutex> lock(err_mu_);
    return lost_reason_;
  }
  // The bound interface stopped delivering; `why` is libpcap's reason.
  void NoteLoss(const std::string& why) {
    SetError(name + ": " + why);
    {
      std::lock_guard<std::mutex> lock(err_mu_);
      lost_reason_ = why;
    }
    losses.fetch_add(1, std::memory_order_acq_rel);
    lost.store(true, std::memory_order_release);
  }
  // A notice from the capture helper: its capture broke off (the helper
  // says so once per cause), or the helper itself stopped.
  void HelperNotice(const std::string& text);

  void Process(int64_t ts_usec, const uint8_t* data, uint32_t caplen, uint32_t wirelen);

  // One entry into the IPFIX cache; the cache is expired once a second of
  // capture time (or wall-clock time when live).
  void Export(const ParsedFrame& f, int64_t now_ms);

  // A flow record from an exporter: its weighted entries, counted as the
  // frames they stand for. Flows name no frame type or size.
  void ProcessFlow(const flows::FlowRecord& r);

  // An sFlow packet sample: a real frame's first bytes, through the parser,
  // weighted by the sampling rate; the wire consumers see it as well.
  void ProcessSampled(const flows::SampledFrame& sf);

  void ProcessCounters(const flows::InterfaceCounters& c);

  // The adapter counter slots sFlow's interface counters stand for, summed
  // over every exporter interface: frames sent, send errors, receive errors
  // and discards. False before the first counter sample.
  bool FlowAdapterCounters(uint32_t adapter[16]);

  void FlowLoop();

  // An offline replay never overwrites the log: it waits for the consumer.
  bool LogFull() const {
    if (!log_on.load(std::memory_order_relaxed)) return false;
    const TrafficLogRing* r = ring_ptr.load(std::memory_order_acquire);
    return r && r->Pending() >= r->capacity();
  }

  // The attached wire consumers see one frame; the generation is odd while
  // they run, so a Stop can wait until none uses its consumer.
  void FeedSinks(const FrameView& v);
  void FeedFlowRecord(const flows::FlowRecord& r);

  void AdvanceClock(int64_t ts_usec);

  // The counters as they stand, diagnostics included, before the baseline.
  void RawCounters(StatCounters::Words* out) const;

  // A replayed file starts flowing at the caller's first use of the binding
  // after OpenDriver (normally the set-up's ClearStatistics), so frames are
  // not counted and then cleared away by the set-up itself.
  void Kick();

  void StartThread();

  // Blocking is started: the live capture runs in immediate mode.
  bool BlockActive() const { return immediate_blocking && sinks[kSinkBlock].owner != nullptr; }

  // Tells the helper whether blocking needs every frame at once. A helper
  // that cannot switch leaves the blocks as they are: blocking still works,
  // its resets only leave later.
  void SyncImmediate();

  void CloseHelper();

  // The frame from the helper, once the binding is ready for it.
  void FromHelper(uint64_t no, int64_t ts, const uint8_t* data, uint32_t caplen, uint32_t wirelen);

  // A reset or an unreachable for the frame being handled: the helper
  // builds and sends it; an adapter opened in this process forges it here.
  void Answer(const FrameView& f, bool reset);

  void StopThread();

 private:
  static void LiveCallback(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes);

  void LiveLoop();

  void Reopen();

  void ReplayLoop();

  mutable std::mutex err_mu_;
  std::string last_error_;
  std::string lost_reason_;
  std::string block_notice_;
};


// Each source's part of OpenDriver: opens `st.name` and sets `st.medium`;
// false with the reason in `why` when it cannot.
bool OpenHelperBinding(DriverState& st, int& promiscuous, std::string* why);
bool OpenLiveBinding(DriverState& st, int& promiscuous, std::string* why);
bool OpenReplayBinding(DriverState& st, bool loop, std::string* why);
bool OpenFlowBinding(DriverState& st, std::string* why);
bool OpenProbeBinding(DriverState& st, std::string* why);

// After a loss through the helper: once the interface is back, a new helper
// takes over (tried at most every half second). The old one is closed only
// when the new one runs, so a failed attempt changes nothing.
void RelinkIfLost(DriverState& st);

// IPFIX export of a binding's traffic to `target` (HOST:PORT), and its end:
// what the cache holds goes out then.
void StartExport(DriverState& st, const std::string& target);
void StopExport(DriverState& st);

}  // namespace nv
