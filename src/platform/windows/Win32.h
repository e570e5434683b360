#pragma once

// What the Windows side of platform/ shares: the system headers, text
// conversion at the system's UTF-16 interfaces and errors from GetLastError.
// Included by platform/windows/*.cpp only, after the project's own headers.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PlatformError.h"

namespace zor::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
[[nodiscard]] std::wstring Widen(std::string_view AText);
[[nodiscard]] std::string Narrow(std::wstring_view AText);

// The system's text for error code ACode, without the trailing line break.
[[nodiscard]] std::string ErrorText(uint32_t ACode);

// "<AWhat> failed with error <code>: <text>" for ACode (default: GetLastError).
// ErrorCode() is the Windows error code.
[[nodiscard]] EPlatformError Error(const std::string& AWhat, uint32_t ACode);
[[nodiscard]] EPlatformError LastError(const std::string& AWhat);

// The errno value that callers of a seam test (ENOENT, EACCES, ...) for a
// Windows error code; EIO for codes without a counterpart.
[[nodiscard]] int ErrnoOf(uint32_t ACode);
// As Error, with ErrnoOf(ACode) as ErrorCode(): for seams whose callers test
// errno values (files, sockets).
[[nodiscard]] EPlatformError ErrnoError(const std::string& AWhat, uint32_t ACode);

// Owns a kernel handle (closed with CloseHandle); INVALID_HANDLE_VALUE and
// null both mean none.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE AHandle) : FHandle(AHandle) {}
  ~THandle() { Close(); }
  THandle(THandle&& AOther) noexcept : FHandle(AOther.Release()) {}
  THandle& operator=(THandle&& AOther) noexcept {
    if (this != &AOther) {
      Close();
      FHandle = AOther.Release();
    }
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  [[nodiscard]] bool Valid() const { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE Get() const { return FHandle; }
  HANDLE Release() {
    HANDLE handle = FHandle;
    FHandle = nullptr;
    return handle;
  }
  void Close() {
    if (Valid()) ::CloseHandle(FHandle);
    FHandle = nullptr;
  }

 private:
  HANDLE FHandle = nullptr;
};

}  // namespace zor::win32
