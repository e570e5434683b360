#pragma once

#include <memory>

#include "core/CustomThread.h"
#include "core/SignalledQueue.h"

namespace zor {

// A thread that does the jobs queued to it, in queue order, and queues each
// back done: its owner enqueues on Jobs and takes finished jobs from Done.
// A job carries back whatever went wrong with it; Work must not throw.
//
// Threads: the body is the only caller of Work, so what Work uses is the
// thread's own. A class that derives from this one stops the thread in its
// own destructor (ThreadStop(true, INFINITE)), before its members go.
template <typename TJob>
class TJobThread : public TCustomThread {
 public:
  TSignalledQueue<TJob> Jobs;
  TSignalledQueue<TJob> Done;

 protected:
  virtual void Work(TJob& AJob) = 0;

  bool Execute() override {
    for (;;) {
      const uint32_t signalled = WaitForAny({FShouldFinishEvent.get(), Jobs.QueueEvent()}, INFINITE);
      if (signalled == 0) break;
      if (signalled != 1) continue;
      for (std::unique_ptr<TJob>& job : Jobs.DequeueAll()) {
        Work(*job);
        Done.Enqueue(std::move(job));
      }
    }
    return true;
  }
};

}  // namespace zor
