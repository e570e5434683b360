/*
 * Writes a file only LocalSystem, Administrators and the owner may open: the text goes to APath +
 * ".tmp", created fresh with the private descriptor, is flushed, and then renamed over APath with
 * write-through. On any failure the temporary is deleted and win32::ErrnoError is thrown, and
 * APath is untouched before the rename.
 */
#include "platform/PrivateFile.h"

#include <algorithm>

#include "platform/windows/PrivateAccess.h"
#include "platform/windows/Win32.h"

namespace zor {

void WritePrivateFile(const std::string& APath, std::string_view AText) {
  const std::wstring temporary = win32::Widen(APath + ".tmp");
  (void)::DeleteFileW(temporary.c_str());
  win32::TPrivateAccess access;
  // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: a link left at the
  // temporary name is neither followed nor reused.
  win32::THandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, access.Attributes(), CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) throw win32::ErrnoError("CreateFile of " + APath + ".tmp", ::GetLastError());
  const auto fail = [&](const std::string& AWhat) {
    // The error is read before Close and DeleteFileW can change the last error.
    const DWORD error = ::GetLastError();
    file.Close();
    (void)::DeleteFileW(temporary.c_str());
    throw win32::ErrnoError(AWhat + " of " + APath + ".tmp", error);
  };
  size_t written = 0;
  while (written < AText.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(AText.size() - written, 1u << 30));
    DWORD count = 0;
    // A zero count counts as failure, so the loop cannot spin.
    if (!::WriteFile(file.Get(), AText.data() + written, chunk, &count, nullptr) || count == 0) fail("WriteFile");
    written += count;
  }
  if (!::FlushFileBuffers(file.Get())) fail("FlushFileBuffers");
  file.Close();
  if (!::MoveFileExW(temporary.c_str(), win32::Widen(APath).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    (void)::DeleteFileW(temporary.c_str());
    throw win32::ErrnoError("MoveFileEx of " + APath + ".tmp to " + APath, error);
  }
}

}  // namespace zor
