#include "platform/Event.h"

#include <array>
#include <string>

#include "platform/windows/Win32.h"

namespace zor {

namespace {

HANDLE Native(intptr_t AHandle) { return reinterpret_cast<HANDLE>(AHandle); }

intptr_t CreateManualResetEvent() {
  HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (handle == nullptr) throw win32::LastError("CreateEvent");
  return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

TEvent::TEvent() : FHandle(CreateManualResetEvent()) {}

TEvent::~TEvent() { ::CloseHandle(Native(FHandle)); }

// FSignalled mirrors the event object and both change together under
// FCriticalSection, as on POSIX: a Set of a signalled event or a Reset of a
// reset one costs no system call (each is a round trip to the server under
// wine), and a Set racing a Reset cannot leave them apart.
void TEvent::Set() {
  TCriticalSectionGuard guard(FCriticalSection);
  if (FSignalled) return;
  if (!::SetEvent(Native(FHandle))) throw win32::LastError("SetEvent");
  FSignalled = true;
}

void TEvent::Reset() {
  TCriticalSectionGuard guard(FCriticalSection);
  if (!FSignalled) return;
  if (!::ResetEvent(Native(FHandle))) throw win32::LastError("ResetEvent");
  FSignalled = false;
}

bool TEvent::IsSet() {
  TCriticalSectionGuard guard(FCriticalSection);
  return FSignalled;
}

bool TEvent::WaitFor(uint32_t AMilliseconds) {
  const DWORD result = ::WaitForSingleObject(Native(FHandle), AMilliseconds);
  if (result == WAIT_FAILED) throw win32::LastError("WaitForSingleObject");
  return result == WAIT_OBJECT_0;
}

uint32_t WaitForAny(std::span<TEvent* const> AEvents, uint32_t AMilliseconds) {
  if (AEvents.empty() || AEvents.size() > MAXIMUM_WAIT_OBJECTS)
    throw EPlatformError("WaitForAny needs 1 to 64 events, got " + std::to_string(AEvents.size()));
  std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> handles{};
  for (size_t i = 0; i < AEvents.size(); ++i) {
    if (AEvents[i] == nullptr) throw EPlatformError("WaitForAny: event " + std::to_string(i) + " is null");
    handles[i] = Native(AEvents[i]->Handle());
  }
  // The system returns the lowest index signalled, as WaitForAny promises.
  const DWORD result =
      ::WaitForMultipleObjects(static_cast<DWORD>(AEvents.size()), handles.data(), FALSE, AMilliseconds);
  if (result == WAIT_TIMEOUT) return WAIT_TIMEOUT;
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + AEvents.size()) return result - WAIT_OBJECT_0;
  if (result == WAIT_FAILED) throw win32::LastError("WaitForMultipleObjects");
  throw EPlatformError("WaitForMultipleObjects returned " + std::to_string(result));
}

}  // namespace zor
