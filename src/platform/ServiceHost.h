#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>

namespace zor {

// Control codes a host delivers to its service.
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PARAMCHANGE = 6;

// The thread message by which the host hands a control code (WParam) to the
// service thread. Not a window message: the service's windows never see it.
constexpr uint32_t WM_SERVICE_CONTROL = 0x8001;

// What a service supplies to its host. Both operations run on the service
// thread, one at a time, so a stop never overlaps the handling of a window
// message such as WM_RECONFIGURE.
class IService {
 public:
  virtual ~IService() = default;
  // The start handler; runs once, first. Throwing fails the start.
  virtual void ServiceStart() = 0;
  // A control request. SERVICE_CONTROL_STOP is the last call the service gets.
  virtual void ServiceControl(uint32_t ACode) = 0;
};

// The service framework: runs one service. Either way Run starts the service
// thread: that thread gets a message queue, runs ServiceStart, and then runs
// the message loop that dispatches window messages (TControlWindow) and the
// host's control requests.
//
// POSIX: a foreground daemon. Run blocks SIGTERM, SIGINT and SIGHUP; the
// calling thread stays the control thread: it reads the signals and posts
// SIGTERM and SIGINT as SERVICE_CONTROL_STOP (once) and SIGHUP as
// SERVICE_CONTROL_PARAMCHANGE to the service thread. Call Run from the main
// thread before any other thread exists, so no thread takes these signals the
// default way. A program that runs a host holds them from the start of main
// (TSignalHold): one that comes while it starts is then read here, once Run
// begins, instead of ending the process.
//
// Windows: started by the service control manager, Run hands the calling
// thread to the manager's dispatcher; the service reports start pending,
// running once ServiceStart returned, stop pending on a stop and stopped at
// the end, and its control handler posts stop, shutdown and parameter-change
// requests to the service thread. Started from a console instead, Run turns
// Ctrl-C, Ctrl-Break and the console's closing into one SERVICE_CONTROL_STOP.
class TServiceHost {
 public:
  explicit TServiceHost(IService& AService) : FService(AService) {}
  TServiceHost(const TServiceHost&) = delete;
  TServiceHost& operator=(const TServiceHost&) = delete;

  // Returns once the service thread has ended after a stop. Rethrows on the
  // calling thread the error that failed ServiceStart.
  void Run();

 private:
  // The body of the service thread: makes its message queue (its thread id
  // goes to AQueueReady), runs ServiceStart (an error goes to AStartError,
  // and the thread ends), calls AStarted when given, then runs the message
  // loop until the stop.
  void ServiceThread(std::promise<uint32_t>& AQueueReady, std::exception_ptr& AStartError,
                     const std::function<void()>& AStarted);
  void MessageLoop();

  // The operating system's side of the host (one per platform).
  struct TSystemSide;
  friend struct TSystemSide;

  IService& FService;
};

}  // namespace zor
