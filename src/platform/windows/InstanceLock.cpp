#include "platform/InstanceLock.h"

#include "platform/windows/Win32.h"

namespace zor {

// The lock file is opened with no sharing: a second open fails with a sharing
// violation while the first handle lives, and the system closes that handle
// when the process dies.
TInstanceLock::TInstanceLock(const std::string& AFolder, const std::string& ALockFileName) {
  const std::string path = AFolder + "/" + ALockFileName;
  HANDLE handle = ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
      throw EInstanceRunning("Another instance of the service is already running on " + AFolder);
    throw win32::ErrnoError("Opening the lock file " + path, error);
  }
  FHandle = reinterpret_cast<intptr_t>(handle);
}

TInstanceLock::~TInstanceLock() { ::CloseHandle(reinterpret_cast<HANDLE>(FHandle)); }

}  // namespace zor
