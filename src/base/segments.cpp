// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/segments.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/ip_text.h"

namespace nv {
namespace {

bool Mapped(const std::array<uint8_t, 16>& a) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), kPrefix, 12) == 0;
}

struct KeyLess {
  bool operator()(const SegmentKey& a, const SegmentKey& b) const {
    if (int c = std::memcmp(a.exporter.data(), b.exporter.data(), 16)) return c < 0;
    return a.ifindex < b.ifindex;
  }
};

// Keys by number are written before the count is raised, so readers need no lock.
struct Book {
  std::mutex mu;
  std::map<SegmentKey, uint16_t, KeyLess> numbers;
  std::unique_ptr<SegmentKey[]> keys{new SegmentKey[kMaxSegments]};
  std::atomic<uint32_t> count{0};
};

Book& TheBook() {
  static Book* b = new Book;  // lives for the whole run; never destroyed under a late reader
  return *b;
}

}  // namespace

uint16_t SegmentNumber(const std::array<uint8_t, 16>& exporter, uint32_t ifindex) {
  // The flow thread asks for the same few segments again and again.
  thread_local SegmentKey last_key;
  thread_local uint16_t last_number = 0;
  SegmentKey k{exporter, ifindex};
  if (last_number != 0 && k == last_key) return last_number;
  Book& b = TheBook();
  std::lock_guard<std::mutex> lock(b.mu);
  auto it = b.numbers.find(k);
  uint16_t n;
  if (it != b.numbers.end()) {
    n = it->second;
  } else {
    const uint32_t c = b.count.load(std::memory_order_relaxed);
    if (c >= kMaxSegments) return kSegmentOverflow;
    b.keys[c] = k;
    n = static_cast<uint16_t>(c + 1);
    b.numbers.emplace(k, n);
    b.count.store(c + 1, std::memory_order_release);
  }
  last_key = k;
  last_number = n;
  return n;
}

bool SegmentOf(uint16_t number, SegmentKey* key) {
  Book& b = TheBook();
  if (number == kNoSegment || number > b.count.load(std::memory_order_acquire)) return false;
  *key = b.keys[number - 1];
  return true;
}

std::string SegmentKeyText(const SegmentKey& key) {
  const std::string ex = Mapped(key.exporter) ? IpText(kIpFamilyV4, key.exporter.data() + 12)
                                              : Ipv6Text(key.exporter.data());
  return ex + " if " + std::to_string(key.ifindex);
}

std::string SegmentText(uint16_t number) {
  if (number == kSegmentOverflow) return "\xE2\x80\xA6";
  SegmentKey k;
  return SegmentOf(number, &k) ? SegmentKeyText(k) : std::string();
}

bool ParseSegmentText(const std::string& text, SegmentKey* key) {
  const size_t at = text.find(" if ");
  if (at == std::string::npos || at == 0) return false;
  const std::string ex = text.substr(0, at), ifs = text.substr(at + 4);
  if (ifs.empty() || ifs.size() > 10 || ifs.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long ifindex = std::stoull(ifs);
  if (ifindex > 0xFFFFFFFFull) return false;
  SegmentKey k;
  uint8_t v4[4];
  if (inet_pton(AF_INET, ex.c_str(), v4) == 1) {
    k.exporter[10] = k.exporter[11] = 0xff;
    std::memcpy(k.exporter.data() + 12, v4, 4);
  } else if (!ParseIpv6(ex, k.exporter.data())) {
    return false;
  }
  k.ifindex = static_cast<uint32_t>(ifindex);
  *key = k;
  return true;
}

uint16_t FindSegment(const SegmentKey& key) {
  Book& b = TheBook();
  std::lock_guard<std::mutex> lock(b.mu);
  auto it = b.numbers.find(key);
  return it == b.numbers.end() ? kNoSegment : it->second;
}

std::vector<SegmentKey> KnownSegments() {
  Book& b = TheBook();
  const uint32_t n = b.count.load(std::memory_order_acquire);
  return std::vector<SegmentKey>(b.keys.get(), b.keys.get() + n);
}

}  // namespace nv
