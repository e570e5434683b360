#pragma once

#include <signal.h>

#include <initializer_list>

namespace zor {

#ifdef _WIN32
// The Windows run-time has no signal sets: nothing is held there (TSignalHold).
using TSignalSet = unsigned long;
#else
using TSignalSet = sigset_t;
#endif

// Holds signals back from the start of a program: the signals named are
// blocked in the creating thread (and so in every thread created after it),
// so one that comes meanwhile stays pending instead of taking its default
// action; a TSignalWatcher made later reads it.
//
// Create it first thing in main, before any other thread starts. Release
// gives back the mask found at construction, and a pending signal then takes
// its default action. The destructor releases nothing: a program that keeps
// the signals held to its end drops what is still pending (a second stop
// while it stops), which is what a service wants.
class TSignalHold {
 public:
  // Throws EPlatformError when the signals cannot be blocked.
  explicit TSignalHold(std::initializer_list<int> ASignals);
  // The service's stop and reconfigure signals held: SIGTERM, SIGINT and
  // SIGHUP. Windows holds none: Ctrl-C and the service control manager
  // reach the service host itself.
  [[nodiscard]] static TSignalHold ForService();
  TSignalHold(const TSignalHold&) = delete;
  TSignalHold& operator=(const TSignalHold&) = delete;

  // Restores the mask found at construction; once only, later calls do nothing.
  void Release();

  // The signals held.
  [[nodiscard]] const TSignalSet& Signals() const { return FSignals; }

 private:
  TSignalSet FSignals;
  TSignalSet FPrevious;
  bool FHeld = true;
};

}  // namespace zor
