// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Segments: where a flow adapter's traffic was seen, an exporter and one of
// its interfaces (ifindex). Log entries, lookup records and table rows carry
// a 16-bit segment number instead of the 20-byte pair; this book gives every
// pair its number, once, for the whole run, so numbers stay valid in every
// lookup and window. Entries from a network adapter or a capture file have
// segment 0: none.
//
// Numbers are handed out by the flow thread; any thread reads them. The book
// only grows; a full book (65534 segments) gives kSegmentOverflow, shown as
// its own segment rather than merged into another.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

constexpr uint16_t kNoSegment = 0;
constexpr uint16_t kSegmentOverflow = 0xFFFF;
constexpr uint32_t kMaxSegments = 0xFFFE;

struct SegmentKey {
  std::array<uint8_t, 16> exporter{};  // IPv4 exporters as IPv4-mapped IPv6
  uint32_t ifindex = 0;
  bool operator==(const SegmentKey&) const = default;
};

// The number of (exporter, ifindex), given on first sight.
uint16_t SegmentNumber(const std::array<uint8_t, 16>& exporter, uint32_t ifindex);
// False for 0, kSegmentOverflow and numbers not given out.
bool SegmentOf(uint16_t number, SegmentKey* key);
// "192.0.2.1 if 3", "2001:db8::1 if 3" (RFC 5952); "" for segment 0;
// "…" for the overflow segment.
std::string SegmentText(uint16_t number);
std::string SegmentKeyText(const SegmentKey& key);
// Reads SegmentKeyText's form back (dotted or IPv6 exporter, " if ", a
// decimal ifindex). False on anything else.
bool ParseSegmentText(const std::string& text, SegmentKey* key);
// The number of a segment seen so far, 0 when it has not been seen.
uint16_t FindSegment(const SegmentKey& key);
// Every segment seen so far, in number order (number k + 1 at index k).
std::vector<SegmentKey> KnownSegments();

}  // namespace nv
