// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ranges of history as people write them: FROM,TO in ISO 8601 local time
// (2027-01-02T15:00, seconds optional, a date alone meaning its midnight).
#include <cstdint>
#include <string>

namespace nv::history {

// One time; false with the reason (a malformed text, a time that does not
// exist in the local zone, such as a skipped hour of a clock change).
bool ParseLocalTime(const std::string& text, int64_t* t, std::string* why);
// "FROM,TO": both times, TO after FROM.
bool ParseHistoryRange(const std::string& text, int64_t* from, int64_t* to, std::string* why);
// "2027-01-02 15:00 to 16:00" style text of [from, to) in local time, for titles.
std::string RangeTitle(int64_t from, int64_t to);

}  // namespace nv::history
