// SPDX-License-Identifier: GPL-3.0-or-later
#include "refdb/rdm.h"

#include "base/text_util.h"
#include "refdb/rdm_mutexes.h"

namespace nv {

std::mutex NameMutex;
std::mutex AddrBookMutex;
std::mutex PortDbMutex;

std::string CleanName(std::string_view s, size_t max) { return CutUtf8(CleanControlChars(s), max); }

}  // namespace nv
