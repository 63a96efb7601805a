// SPDX-License-Identifier: GPL-3.0-or-later
// Minimal pcapng writer: one Section Header Block, one Interface Description
// Block, Enhanced Packet Blocks with microsecond time stamps (the default
// if_tsresol, so the option is not written). Everything is written
// little-endian byte by byte, independent of the host's byte order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

constexpr uint16_t kLinkEthernet = 1;
constexpr uint16_t kLinkTokenRing = 6; // LINKTYPE_IEEE802_5

class PcapngWriter {
public:
    PcapngWriter() = default;
    ~PcapngWriter();
    PcapngWriter(const PcapngWriter&) = delete;
    PcapngWriter& operator=(const PcapngWriter&) = delete;

    // Opens the file and writes the SHB and the IDB. False with a message in
    // error() when the file cannot be created.
    bool open(const std::string& path, uint16_t linkType, const std::string& ifName,
              const std::string& ifDescription);
    // ts is microseconds since 1970-01-01 00:00:00 UTC.
    void packet(uint64_t ts, const uint8_t* data, uint32_t len);
    void packet(uint64_t ts, const std::vector<uint8_t>& frame) { packet(ts, frame.data(), uint32_t(frame.size())); }
    // Flushes and closes; false when any write failed.
    bool close();

    uint64_t packets() const { return packets_; }
    uint64_t bytesWritten() const { return written_; }
    const std::string& error() const { return error_; }

private:
    void put(const uint8_t* p, size_t n);
    void flushBuffer();
    void le16(uint16_t v);
    void le32(uint32_t v);
    void option(uint16_t code, const std::string& value);

    std::FILE* file_ = nullptr;
    std::vector<uint8_t> buf_;
    size_t used_ = 0;
    uint64_t packets_ = 0;
    uint64_t written_ = 0;
    bool failed_ = false;
    std::string error_;
};

} // namespace demo
