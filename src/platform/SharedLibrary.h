#pragma once

#include <cstdint>
#include <string>

namespace zor {

// A shared library loaded at run time (a DLL on Windows), released when the
// object goes. Nothing else of the process shares the handle.
class TSharedLibrary {
 public:
  // Loads AName the way the system's loader finds it (UTF-8). Throws
  // EPlatformError "Error loading library NAME: CODE. TEXT" with the system's
  // code (Windows: the last error, 126 for a missing module).
  explicit TSharedLibrary(const std::string& AName);
  ~TSharedLibrary();
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;

  // The address of the function AName, or null with the system's code and
  // text in AErrorCode and AErrorText (Windows: 127 for a missing function).
  [[nodiscard]] void* Find(const char* AName, uint32_t& AErrorCode, std::string& AErrorText) const;

 private:
  void* FHandle;
};

// The calling thread's last system error code (Windows: GetLastError), the
// one the functions of a loaded library leave behind; 0 where the system
// keeps none for them.
[[nodiscard]] uint32_t LastSystemError();

}  // namespace zor
