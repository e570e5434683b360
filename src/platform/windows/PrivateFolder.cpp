// <aclapi.h> brings in the OLE headers, which need the window message types.
#undef NOUSER

#include "platform/PrivateFolder.h"

#include <aclapi.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/windows/PrivateAccess.h"
#include "platform/windows/Win32.h"

namespace zor {

std::string CreatePrivateFolder(const std::string& AFolder, bool ATightenExisting) {
  if (AFolder.empty()) return {};
  win32::TPrivateAccess access;
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path folder(win32::Widen(AFolder));
       !folder.empty() && !std::filesystem::exists(folder, error); folder = folder.parent_path()) {
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(it->wstring().c_str(), access.Attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return win32::Narrow(it->wstring()) + ": " + win32::ErrorText(::GetLastError());
  }
  if (!ATightenExisting || !missing.empty()) return {};
  // An existing folder gets the same protected access list; what it holds
  // takes it on through inheritance.
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!::GetSecurityDescriptorDacl(access.Descriptor(), &present, &list, &defaulted))
    return AFolder + ": " + win32::ErrorText(::GetLastError());
  std::wstring name = win32::Widen(AFolder);
  const DWORD result = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, list, nullptr);
  if (result != ERROR_SUCCESS) return AFolder + ": " + win32::ErrorText(result);
  return {};
}

}  // namespace zor
