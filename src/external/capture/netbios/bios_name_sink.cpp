#include "external/capture/sinks.h"

namespace nv {
// Not built yet: StartBiosName fails until the NetBIOS collector exists.
std::unique_ptr<PollingSink> MakeBiosNameSink() { return nullptr; }
}  // namespace nv
