#include "capture/replay_reader.h"

#include <cstdio>
#include <cstring>

namespace nv {
namespace {

std::string FormatOf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string();
  uint8_t magic[4] = {};
  size_t n = std::fread(magic, 1, 4, f);
  std::fclose(f);
  if (n == 4 && magic[0] == 0x0A && magic[1] == 0x0D && magic[2] == 0x0D && magic[3] == 0x0A) return "pcapng";
  return "pcap";
}

}  // namespace

bool ReplayReader::Open(const std::string& path, bool loop, std::string* reason) {
  Close();
  path_ = path;
  loop_ = loop;
  finished_ = false;
  pending_ = false;
  error_.clear();
  shift_ = 0;
  pass_frames_ = 0;
  frames_ = 0;
  if (!Reopen(reason)) return false;
  format_ = FormatOf(path);
  return true;
}

bool ReplayReader::Reopen(std::string* reason) {
  if (p_) {
    pcap_close(p_);
    p_ = nullptr;
  }
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  p_ = pcap_open_offline_with_tstamp_precision(path_.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errbuf);
  if (!p_) {
    // libpcap names the file itself when the system refused to open it
    // ("PATH: No such file or directory"), not when the content is wrong.
    if (reason) {
      const std::string e = errbuf;
      *reason = e.compare(0, path_.size() + 1, path_ + ":") == 0 ? e : path_ + ": " + e;
    }
    return false;
  }
  link_type_ = pcap_datalink(p_);
  return true;
}

void ReplayReader::Close() {
  if (p_) pcap_close(p_);
  p_ = nullptr;
}

bool ReplayReader::Next(ReplayFrame* f) {
  if (pending_) {
    pending_ = false;
    *f = last_;
    return true;
  }
  while (p_ && !finished_) {
    struct pcap_pkthdr* h = nullptr;
    const u_char* d = nullptr;
    int rc = pcap_next_ex(p_, &h, &d);
    if (rc == 1) {
      int64_t raw = static_cast<int64_t>(h->ts.tv_sec) * 1000000 + h->ts.tv_usec;
      if (pass_frames_ == 0) pass_first_ = raw;
      if (raw > pass_last_ || pass_frames_ == 0) pass_last_ = raw;
      ++pass_frames_;
      ++frames_;
      last_.ts_usec = raw + shift_;
      last_.data = d;
      last_.caplen = h->caplen;
      last_.wirelen = h->len;
      *f = last_;
      return true;
    }
    if (rc == PCAP_ERROR) error_ = pcap_geterr(p_);
    // End of the file (or of its readable part).
    if (!loop_ || pass_frames_ == 0) {
      finished_ = true;
      break;
    }
    int64_t span = pass_last_ - pass_first_;
    if (span < 0) span = 0;
    int64_t gap = pass_frames_ > 1 ? span / static_cast<int64_t>(pass_frames_ - 1) : 1000000;
    if (gap < 1) gap = 1;
    // The next pass starts one mean gap after this one's last frame.
    shift_ += span + gap;
    pass_frames_ = 0;
    std::string why;
    if (!Reopen(&why)) {
      error_ = why;
      finished_ = true;
    }
  }
  return false;
}

}  // namespace nv
