// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Application-wide locks of the reference databases. Naming takes NameMutex
// then AddrBookMutex, always in this order; every service-port call is made
// under PortDbMutex.
#include <mutex>

namespace nv {
extern std::mutex NameMutex;
extern std::mutex AddrBookMutex;
extern std::mutex PortDbMutex;
}  // namespace nv
