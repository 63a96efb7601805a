// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The answers of an mDNS or LLMNR response that name its sender: a name
// counts only when one of its address records carries the frame's source
// address (A over IPv4, AAAA over IPv6; a responder answering for another
// host names no MAC of its own). Its other A and AAAA records in the same
// message are that station's other addresses.
// Records with TTL 0 are goodbyes: the name is being given up.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/frame_view.h"
#include "capture/hostnames/dns_wire.h"

namespace nv::hostnames {

// Emits a record per address of each owned name; `suffix` (".local" for
// mDNS, empty for LLMNR) must end the name and is cut off. True when any
// name was owned.
bool EmitOwnedNames(const FrameView& f, const uint8_t* msg, uint32_t len, const dnswire::Message& m,
                    uint8_t source, const std::string& suffix, std::vector<HostNameRecord>& out);

}  // namespace nv::hostnames
