#include "external/capture/sinks.h"

namespace nv {
// Not built yet: StartBlock fails until enforcement exists.
std::unique_ptr<PollingSink> MakeBlockSink(const BlockSinkContext&) { return nullptr; }
}  // namespace nv
