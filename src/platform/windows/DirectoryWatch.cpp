#include "platform/DirectoryWatch.h"

#include "platform/windows/Win32.h"

namespace zor {

namespace {

HANDLE Native(intptr_t AHandle) { return reinterpret_cast<HANDLE>(AHandle); }

}  // namespace

// No watches here: Add always fails, and the caller polls its folders at
// every time-out. Only Stop and time-outs end a wait.
TDirectoryWatch::TDirectoryWatch(bool) {
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) throw win32::LastError("CreateEvent");
  FStop = reinterpret_cast<intptr_t>(stop);
}

TDirectoryWatch::~TDirectoryWatch() { ::CloseHandle(Native(FStop)); }

bool TDirectoryWatch::Notifies() { return false; }

int TDirectoryWatch::Add(const std::string&) { return -1; }

void TDirectoryWatch::Remove(int) {}

TDirectoryWatch::TWaitResult TDirectoryWatch::Wait(std::chrono::milliseconds ATimeout) {
  const DWORD result = ::WaitForSingleObject(Native(FStop), static_cast<DWORD>(ATimeout.count()));
  if (result == WAIT_TIMEOUT) return TWaitResult::wrTimeout;
  // Signalled, or the wait itself failed: nothing can be waited for any more.
  return TWaitResult::wrStop;
}

void TDirectoryWatch::ReadNotices(const std::function<void(const TNotice&)>&) {}

void TDirectoryWatch::Stop() { ::SetEvent(Native(FStop)); }

}  // namespace zor
