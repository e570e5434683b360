#include "platform/ServiceHost.h"

#include <cstdio>

#include "platform/ControlWindow.h"
#include "platform/MessageQueue.h"
#include "platform/ThreadId.h"

namespace zor {

void TServiceHost::ServiceThread(std::promise<uint32_t>& AQueueReady, std::exception_ptr& AStartError,
                                 const std::function<void()>& AStarted) {
  // The queue exists before anything else runs on the thread, so a stop
  // that arrives during ServiceStart waits for the loop instead of being lost.
  TMessageQueue queue;
  AQueueReady.set_value(GetCurrentThreadId());
  try {
    FService.ServiceStart();
  } catch (...) {
    // Carried to the control thread, which rethrows it from Run.
    AStartError = std::current_exception();
    return;
  }
  if (AStarted) AStarted();
  MessageLoop();
}

void TServiceHost::MessageLoop() {
  TMessageQueue& queue = *TMessageQueue::Current();
  TMessage message;
  bool stopped = false;
  while (!stopped && queue.GetMessage(message)) {
    stopped = message.Window == nullptr && message.Message == WM_SERVICE_CONTROL &&
              message.WParam == SERVICE_CONTROL_STOP;
    try {
      if (DispatchMessage(message)) continue;
      if (message.Message == WM_SERVICE_CONTROL) FService.ServiceControl(static_cast<uint32_t>(message.WParam));
    } catch (const std::exception& error) {
      // The handlers log their own failures; this is the loop's last resort,
      // and the loop goes on, as a window's message loop does.
      std::fprintf(stderr, "Error in the service's message handling: %s\n", error.what());
    }
  }
  // A quit message ended the loop without a stop: stop the service anyway,
  // so its pipeline is shut down before the thread goes.
  if (!stopped) {
    try {
      FService.ServiceControl(SERVICE_CONTROL_STOP);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "Error stopping the service: %s\n", error.what());
    }
  }
}

}  // namespace zor
