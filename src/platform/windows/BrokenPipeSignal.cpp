#include "platform/BrokenPipeSignal.h"

namespace zor {

// Windows has no SIGPIPE: a send to a peer that went away fails with
// WSAECONNRESET or WSAESHUTDOWN, and nothing ends the process.
void BlockBrokenPipeSignal() {}

}  // namespace zor
