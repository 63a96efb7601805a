// SPDX-License-Identifier: GPL-3.0-or-later
// The capture helper's request parser (and the program's reply parser) on
// arbitrary datagrams: nothing may crash, and whatever is accepted must be
// exactly what the encoder makes of it, so no byte of a request goes unchecked.
#include <cstdint>
#include <cstring>
#include <string>

#include "capture/helper/helper_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nv::helper;
  Request r;
  std::string why;
  if (ParseRequest(data, size, &r, &why)) {
    std::vector<uint8_t> again = EncodeRequest(r);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
    if (r.op == Op::kStart && !ValidAdapterName(r.adapter)) __builtin_trap();
    if (r.op == Op::kStart && (r.sockets == 0 || r.sockets > kMaxCaptureSockets)) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();
  }
  for (uint8_t op = 1; op <= static_cast<uint8_t>(Op::kImmediate); ++op) {
    Reply rep;
    if (ParseReply(data, size, static_cast<Op>(op), &rep, &why) && rep.status == Status::kOk) {
      std::vector<uint8_t> again = EncodeReply(rep);
      if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
    }
  }
  if (size >= kStreamHeader) {
    StreamHeader h = GetStreamHeader(data);
    uint8_t out[kStreamHeader];
    PutStreamHeader(out, h);
    if (std::memcmp(out, data, kStreamHeader) != 0) __builtin_trap();
    (void)ValidStreamHeader(h);
  }
  return 0;
}
