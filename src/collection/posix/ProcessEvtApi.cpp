#include "collection/EvtStoreApi.h"
#include "platform/ServicePaths.h"

namespace zor {

// Off Windows the event log is the store.
std::unique_ptr<TWinEvt> TWinEvt::OpenForProcess() {
  return std::make_unique<TEvtStoreApi>(ServicePaths().EventLogDir, ServicePaths().ReadersNameFiles);
}

}  // namespace zor
