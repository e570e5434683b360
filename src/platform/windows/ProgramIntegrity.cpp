#include "platform/ProgramIntegrity.h"

#include "platform/windows/Win32.h"

#include <softpub.h>
#include <wintrust.h>

namespace zor {

// The program's Authenticode signature, checked by the system (WinVerifyTrust
// with the generic verify action: a signature whose chain reaches a trusted
// root and whose digest matches the file). A file that carries no signature
// at all is let through only in builds made without signing
// (ZOR_UNSIGNED_PROGRAM: this tree's own builds, which nobody here can sign);
// a signature that is present must be valid in every build.
void VerifyProgramFile(const std::string& AProgramFile) {
  if (AProgramFile.empty()) throw EPlatformError("Program file check failed: the program's own file is unknown");
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(AProgramFile).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    throw win32::ErrnoError("Program file check of " + AProgramFile, ::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw EPlatformError("Program file check failed: " + AProgramFile + " is not a regular file");

  const std::wstring path = win32::Widen(AProgramFile);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (result == ERROR_SUCCESS) return;
#if defined(ZOR_UNSIGNED_PROGRAM)
  if (static_cast<DWORD>(result) == static_cast<DWORD>(TRUST_E_NOSIGNATURE)) return;
#endif
  throw EPlatformError("Program file check failed: the signature of " + AProgramFile + " is not valid (" +
                           win32::ErrorText(static_cast<uint32_t>(result)) + "); refusing to start",
                       static_cast<int>(result));
}

}  // namespace zor
