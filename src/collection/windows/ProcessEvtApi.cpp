#include "collection/EvtStoreApi.h"
#include "collection/WevtApi.h"
#include "platform/Event.h"
#include "platform/ServicePaths.h"
#include "platform/SharedLibrary.h"

namespace zor {

// The system's event log, unless --eventlog-dir chose a folder of exported
// files (the store) instead.
std::unique_ptr<TWinEvt> TWinEvt::OpenForProcess() {
  if (ServicePaths().EventLogDirChosen || ServicePaths().ReadersNameFiles) return std::make_unique<TEvtStoreApi>(ServicePaths().EventLogDir, ServicePaths().ReadersNameFiles);
  TWevtHost host;
  host.LastError = [] { return LastSystemError(); };
  host.SignalHandle = [](TEvent* AEvent) { return reinterpret_cast<void*>(AEvent->Handle()); };
  return TWevtApi::Open("wevtapi.dll", host);
}

}  // namespace zor
