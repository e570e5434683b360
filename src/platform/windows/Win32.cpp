/*
 * Implements the shared Windows helpers: UTF-8 and UTF-16 conversion, system error text, and
 * EPlatformError built from Windows codes. Error and ErrnoError build the same message through
 * ErrorText. They differ only in the code they store: the Windows code itself, or its errno
 * counterpart from ErrnoOf. LastError reads GetLastError and passes it to Error.
 */
#include "platform/windows/Win32.h"

#include <cerrno>

namespace zor::win32 {

std::wstring Widen(std::string_view AText) {
  // Empty input returns early, because a zero length would make the size query fail.
  if (AText.empty()) return std::wstring();
  const int size = static_cast<int>(AText.size());
  // Sizing pass: with no output buffer the call returns how many UTF-16 units the text needs, and
  // the second call fills exactly that many. A failed query leaves count at 0 and the result
  // empty.
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, AText.data(), size, nullptr, 0);
  std::wstring result(static_cast<size_t>(count), L'\0');
  if (count > 0) ::MultiByteToWideChar(CP_UTF8, 0, AText.data(), size, result.data(), count);
  return result;
}

std::string Narrow(std::wstring_view AText) {
  if (AText.empty()) return std::string();
  const int size = static_cast<int>(AText.size());
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, AText.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(count), '\0');
  if (count > 0) ::WideCharToMultiByte(CP_UTF8, 0, AText.data(), size, result.data(), count, nullptr, nullptr);
  return result;
}

std::string ErrorText(uint32_t ACode) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ACode,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // length is the count of characters written, so the view does not depend on a terminating null.
  std::string text = length == 0 ? "unknown error" : Narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  // Trailing line breaks, blanks and full stops are cut, so text ending "not found.\r\n" ends at
  // "found" and fits inside Error's sentence.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

EPlatformError Error(const std::string& AWhat, uint32_t ACode) {
  return EPlatformError(AWhat + " failed with error " + std::to_string(ACode) + ": " + ErrorText(ACode),
                        static_cast<int>(ACode));
}

EPlatformError LastError(const std::string& AWhat) { return Error(AWhat, ::GetLastError()); }

// Codes without a listed counterpart become EIO, so callers always get an errno value;
// ERROR_SUCCESS maps to 0.
int ErrnoOf(uint32_t ACode) {
  switch (ACode) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    default: return EIO;
  }
}

EPlatformError ErrnoError(const std::string& AWhat, uint32_t ACode) {
  return EPlatformError(AWhat + " failed with error " + std::to_string(ACode) + ": " + ErrorText(ACode),
                        ErrnoOf(ACode));
}

}  // namespace zor::win32
