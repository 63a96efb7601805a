// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Frames the blocking enforcement sends: TCP resets and ICMP port
// unreachable, built from the frame that triggered them (Ethernet only).
#include <cstdint>
#include <string>
#include <vector>

#include "capture/frame_view.h"

namespace nv {

// Resets for the connection of TCP segment f: one to its receiver (as if
// from the sender, in the sender's sequence space) and one to its sender (as
// if from the receiver). Empty when the medium is not Ethernet.
std::vector<std::vector<uint8_t>> ForgeResets(const FrameView& f);

// ICMP destination unreachable / port unreachable to the sender of UDP
// datagram f, quoting its IP header and first 8 payload bytes.
std::vector<uint8_t> ForgePortUnreachable(const FrameView& f);

// The same for an IPv6 frame (Ethernet, VLAN tags, TCP or UDP after the
// fixed header and any extension headers the parser walks), read from its
// first `caplen` bytes; a TCP segment's length on the wire comes from the
// payload length field. Empty when the frame is not such a TCP segment (or
// is a reset) / UDP datagram, or is a fragment. The unreachable is ICMPv6
// port unreachable quoting what was captured of the datagram, at most so
// much that it stays within 1280 bytes.
std::vector<std::vector<uint8_t>> ForgeResets6(const uint8_t* frame, uint32_t caplen);
std::vector<uint8_t> ForgePortUnreachable6(const uint8_t* frame, uint32_t caplen);

// What is sent to answer a captured frame of which only the first `caplen`
// bytes are at hand (`wirelen` on the wire): the two resets of a TCP
// segment, or the port unreachable for a UDP datagram, IPv4 or IPv6. Empty,
// with the reason, when the frame is not one to answer so.
std::vector<std::vector<uint8_t>> ForgeAnswer(MediumType medium, const uint8_t* frame, uint32_t caplen,
                                              uint32_t wirelen, bool reset, std::string* why);

// The same for a frame parsed already: the resets of its TCP segment or the
// port unreachable for its UDP datagram, IPv4 (from the view's fields) or
// IPv6 (from its bytes). Empty when there is nothing to send.
std::vector<std::vector<uint8_t>> ForgeAnswer(const FrameView& f, bool reset);

// Internet checksum (ones' complement sum) over data, starting from `sum`.
uint16_t InetChecksum(const uint8_t* data, size_t len, uint32_t sum = 0);

}  // namespace nv
