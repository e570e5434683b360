#pragma once

#include <cstdint>
#include <filesystem>

#include "collection/WevtFunctions.h"

namespace zor::test {

// wevtapi.dll's functions over the event log store of this tree: the same
// signatures, handles, error codes and UTF-16 text, so that the service's
// binding of the real library (TWevtApi) can be run against channels of
// the store. Built into the stand-in wevtapi.dll that the tests under wine
// put beside the program, and used as it is by the tests of the binding.
//
// One store per process (a DLL has one), opened by Open and freed by Close;
// the functions may be called from any thread in between. Failures leave
// their code in the calling thread's last error (LastError; the DLL copies it
// into the system's). The functions the service never calls fail with
// ERROR_NOT_SUPPORTED.
class TWevtStandIn {
 public:
  // Serves the store at ARoot. ASetSignal sets the signal event a
  // subscription was given (the DLL: SetEvent).
  static void Open(const std::filesystem::path& ARoot, void (*ASetSignal)(void* AEvent));
  static void Close();

  // The functions, as TWevtApi takes them; those the service never calls
  // point at one function that fails.
  [[nodiscard]] static TWevtFunctions Functions();
  // The code the last call on this thread left (TWinEvt::GetLastError).
  [[nodiscard]] static uint32_t LastError();
};

}  // namespace zor::test
