#include "external/capture/sinks.h"

namespace nv {
// Not built yet: StartAlarm fails until the password detectors exist.
std::unique_ptr<PollingSink> MakePasswordSink() { return nullptr; }
}  // namespace nv
