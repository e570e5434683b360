#include "platform/SignalHold.h"

namespace zor {

// Nothing to hold: the run-time's signals are not how Windows stops a
// program (the console's Ctrl-C and the service control manager reach the
// service host's handlers).
TSignalHold::TSignalHold(std::initializer_list<int>) : FSignals{}, FPrevious{}, FHeld(false) {}

TSignalHold TSignalHold::ForService() { return TSignalHold({}); }

void TSignalHold::Release() {}

}  // namespace zor
