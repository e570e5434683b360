/*
 * Loads a shared library and looks up its symbols, turning system error codes into UTF-8 text for
 * messages. Wide converts the UTF-8 name to UTF-16 before LoadLibraryW. A failed load throws
 * EPlatformError with the code and its text, while a failed lookup reports through output
 * parameters instead of throwing. The destructor frees the library.
 */
#include "platform/SharedLibrary.h"

#include <windows.h>

#include <string>

#include "platform/PlatformError.h"

namespace zor {

namespace {

// The system's text of ACode, without its line end.
std::string SystemText(DWORD ACode) {
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
  // text, which is why the pointer's address is passed, cast, as the buffer. LocalFree releases it
  // below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ACode, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text) {
    // First pass, with no output buffer: it returns the UTF-8 size, and the second call fills a
    // string of exactly that size.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    result.resize(static_cast<size_t>(size > 0 ? size : 0));
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
  }
  if (text) LocalFree(text);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == ' ')) result.pop_back();
  // A code with no system text yields, for example, "Unknown error 1234."
  return result.empty() ? "Unknown error " + std::to_string(ACode) + "." : result;
}

std::wstring Wide(const std::string& AText) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), result.data(), size);
  return result;
}

}  // namespace

TSharedLibrary::TSharedLibrary(const std::string& AName) {
  FHandle = LoadLibraryW(Wide(AName).c_str());
  if (!FHandle) {
    const DWORD code = GetLastError();
    throw EPlatformError("Error loading library " + AName + ": " + std::to_string(code) + ". " + SystemText(code),
                         static_cast<int>(code));
  }
}

TSharedLibrary::~TSharedLibrary() { FreeLibrary(static_cast<HMODULE>(FHandle)); }

// AErrorCode and AErrorText are written only when the symbol is missing; on success they keep what
// the caller passed in.
void* TSharedLibrary::Find(const char* AName, uint32_t& AErrorCode, std::string& AErrorText) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(FHandle), AName);
  if (!address) {
    AErrorCode = GetLastError();
    AErrorText = SystemText(AErrorCode);
  }
  return reinterpret_cast<void*>(address);
}

uint32_t LastSystemError() { return GetLastError(); }

}  // namespace zor
