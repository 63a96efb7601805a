// SPDX-License-Identifier: GPL-3.0-or-later
#include "pcapng.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace demo {

namespace {
constexpr uint32_t kShb = 0x0A0D0D0A;
constexpr uint32_t kIdb = 0x00000001;
constexpr uint32_t kEpb = 0x00000006;
constexpr size_t kBufferSize = 8u << 20; // large sequential writes keep --large fast

uint32_t pad4(size_t n) { return uint32_t((4 - (n & 3)) & 3); }
} // namespace

PcapngWriter::~PcapngWriter()
{
    if (file_)
        close();
}

void PcapngWriter::flushBuffer()
{
    if (used_ && file_ && !failed_) {
        if (std::fwrite(buf_.data(), 1, used_, file_) != used_) {
            failed_ = true;
            error_ = std::strerror(errno);
        }
    }
    used_ = 0;
}

void PcapngWriter::put(const uint8_t* p, size_t n)
{
    written_ += n;
    while (n) {
        if (used_ == buf_.size())
            flushBuffer();
        size_t k = std::min(n, buf_.size() - used_);
        std::memcpy(buf_.data() + used_, p, k);
        used_ += k;
        p += k;
        n -= k;
    }
}

void PcapngWriter::le16(uint16_t v)
{
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(b, 2);
}

void PcapngWriter::le32(uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(b, 4);
}

void PcapngWriter::option(uint16_t code, const std::string& value)
{
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    le16(code);
    le16(uint16_t(value.size()));
    put(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    put(zeros, pad4(value.size()));
}

static uint32_t optionSize(const std::string& v) { return 4 + uint32_t(v.size()) + pad4(v.size()); }

bool PcapngWriter::open(const std::string& path, uint16_t linkType, const std::string& ifName,
                        const std::string& ifDescription)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = std::strerror(errno);
        return false;
    }
    buf_.assign(kBufferSize, 0);
    used_ = 0;

    // Section Header Block with shb_userappl
    const std::string app = "netvane-demo-capture";
    uint32_t shbLen = 24 + optionSize(app) + 4 + 4;
    le32(kShb);
    le32(shbLen);
    le32(0x1A2B3C4D); // byte-order magic, written little-endian
    le16(1);          // major version
    le16(0);          // minor version
    le32(0xFFFFFFFF); // section length unknown (64-bit -1)
    le32(0xFFFFFFFF);
    option(4, app); // shb_userappl
    le16(0);        // opt_endofopt
    le16(0);
    le32(shbLen);

    // Interface Description Block with if_name and if_description
    uint32_t idbLen = 20 + optionSize(ifName) + optionSize(ifDescription) + 4;
    le32(kIdb);
    le32(idbLen);
    le16(linkType);
    le16(0);      // reserved
    le32(262144); // snaplen
    option(2, ifName);
    option(3, ifDescription);
    le16(0);
    le16(0);
    le32(idbLen);
    return !failed_;
}

void PcapngWriter::packet(uint64_t ts, const uint8_t* data, uint32_t len)
{
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    uint32_t blockLen = 32 + len + pad4(len);
    le32(kEpb);
    le32(blockLen);
    le32(0); // interface 0
    le32(uint32_t(ts >> 32));
    le32(uint32_t(ts));
    le32(len); // captured length
    le32(len); // original length: frames are written whole, without FCS
    put(data, len);
    put(zeros, pad4(len));
    le32(blockLen);
    ++packets_;
}

bool PcapngWriter::close()
{
    if (!file_)
        return !failed_;
    flushBuffer();
    if (std::fclose(file_) != 0 && !failed_) {
        failed_ = true;
        error_ = std::strerror(errno);
    }
    file_ = nullptr;
    buf_.clear();
    buf_.shrink_to_fit();
    return !failed_;
}

} // namespace demo
