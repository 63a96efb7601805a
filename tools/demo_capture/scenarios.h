// SPDX-License-Identifier: GPL-3.0-or-later
// The three capture kinds the tool writes.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

// 2026-03-02 09:00:00 UTC in microseconds since 1970
constexpr uint64_t kCaptureStartUs = 1772442000ull * 1000000ull;

struct WriteResult {
    uint64_t frames = 0;
    uint64_t fileBytes = 0;
    std::string error;
};

bool writeOffice(const std::string& path, uint64_t seed, int minutes, WriteResult& r);
bool writeTokenRing(const std::string& path, uint64_t seed, WriteResult& r);
bool writeLarge(const std::string& path, uint64_t seed, uint64_t frames, WriteResult& r);
bool writeTransfer(const std::string& path, uint64_t frames, WriteResult& r);

std::string describeTokenRing();

} // namespace demo
