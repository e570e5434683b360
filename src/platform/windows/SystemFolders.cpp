// The shell's headers need the parts of <windows.h> the build leaves out.
#undef NOUSER
#undef NOGDI

#include "platform/SystemFolders.h"

#include "platform/windows/Win32.h"

#include <shlobj.h>

namespace zor {

// Starts with MAX_PATH and doubles the buffer while GetModuleFileNameW fills it completely, since
// a full buffer may hold a cut-off path. An error gives an empty string.
std::string ExecutableFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      return win32::Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

// The folder text is freed whether or not the lookup succeeded. A failed or empty lookup falls
// back to C:\ProgramData.
std::string DefaultCommonAppDataDir() {
  wchar_t* folder = nullptr;
  std::string result;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder))) result = win32::Narrow(folder);
  ::CoTaskMemFree(folder);
  return result.empty() ? std::string("C:\\ProgramData") : result;
}

}  // namespace zor
