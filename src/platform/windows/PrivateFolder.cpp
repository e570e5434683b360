// <aclapi.h> brings in the OLE headers, which need the window message types.
#undef NOUSER

#include "platform/PrivateFolder.h"

#include <aclapi.h>

#include <filesystem>
#include <random>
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

std::string CreatePrivateTemporaryFolder(const std::string& APrefix) {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) throw win32::LastError("GetTempPath");
  win32::TPrivateAccess access;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = folder + win32::Widen(APrefix) + std::to_wstring(random()) + std::to_wstring(random());
    // CreateDirectory fails on a name that exists: nothing is taken over.
    if (::CreateDirectoryW(name.c_str(), access.Attributes())) return win32::Narrow(name);
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      throw win32::ErrnoError("CreateDirectory of a temporary folder", ::GetLastError());
  }
  throw EPlatformError("No free name for a temporary folder in " + win32::Narrow(folder));
}

// Windows' access check on a folder says nothing about the access list: a
// file is made there (and goes when closed) to find out.
std::string FolderWriteProblem(const std::string& AFolder) {
  std::random_device random;
  const std::wstring name = win32::Widen(AFolder) + L"\\.write-check-" + std::to_wstring(random());
  win32::THandle probe(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!probe.Valid()) return win32::ErrorText(::GetLastError());
  return {};
}

}  // namespace zor
