/*
 * Runs the service on its own thread while the calling thread turns SIGTERM, SIGINT and SIGHUP
 * into service control messages. Once the service ends, it joins the thread and rethrows any start
 * error it recorded.
 */
#include "platform/ServiceHost.h"

#include <signal.h>

#include <exception>
#include <future>
#include <thread>

#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/SignalWatcher.h"

namespace zor {

void TServiceHost::Run() {
  TSignalWatcher signals({SIGTERM, SIGINT, SIGHUP});
  TEvent serviceEnded;
  std::exception_ptr startError;
  std::promise<uint32_t> queueReady;
  std::future<uint32_t> serviceThreadId = queueReady.get_future();

  std::thread service([&] {
    ServiceThread(queueReady, startError, {});
    serviceEnded.Set();
  });

  // Blocks until queueReady is fulfilled with the id that messages are posted to.
  const uint32_t threadId = serviceThreadId.get();
  bool stopping = false;
  for (;;) {
    const int signal = signals.Wait(serviceEnded);
    if (signal == 0) break;
    if (signal == SIGHUP) {
      (void)PostThreadMessage(threadId, WM_SERVICE_CONTROL, SERVICE_CONTROL_PARAMCHANGE);
    } else if (!stopping) {
      // Only the first terminating signal posts a stop; later ones are ignored.
      stopping = true;
      (void)PostThreadMessage(threadId, WM_SERVICE_CONTROL, SERVICE_CONTROL_STOP);
    }
  }
  service.join();
  if (startError) std::rethrow_exception(startError);
}

}  // namespace zor
