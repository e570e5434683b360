#include "platform/FileReplacer.h"

#include "platform/windows/Win32.h"

namespace zor {

namespace {

DWORD WriteAll(HANDLE AFile, std::string_view AText) {
  while (!AText.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(AText.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(AFile, AText.data(), chunk, &written, nullptr)) return ::GetLastError();
    AText.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

}  // namespace

// NTFS: the temporary file is written through and flushed; MoveFileEx with
// MOVEFILE_WRITE_THROUGH returns only once the rename is on disk, which is
// what flushing the folder does on POSIX (a folder cannot be flushed here).
void TFileReplacer::Replace(const std::string& APath, std::string_view AText,
                            const std::function<void()>& AInPlace) const {
  const std::wstring target = win32::Widen(APath);
  const std::wstring temporary = win32::Widen(APath + ".tmp");
  const auto fail = [&](std::string_view ACall, uint32_t AError) {
    ::DeleteFileW(temporary.c_str());
    std::string what(ACall);
    what.append(" ").append(APath);
    throw win32::ErrnoError(what, AError);
  };
  // A fault from the hook is an errno value; tell it as the matching
  // Windows error where there is one.
  const auto hook = [&](TStep AStep) -> uint32_t {
    const int error = Fault(AStep);
    if (error == 0) return ERROR_SUCCESS;
    switch (error) {
      case ENOSPC: return ERROR_DISK_FULL;
      case EACCES: return ERROR_ACCESS_DENIED;
      case ENOENT: return ERROR_PATH_NOT_FOUND;
      default: return ERROR_WRITE_FAULT;
    }
  };
  {
    win32::THandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file.Valid()) fail("CreateFile", ::GetLastError());
    uint32_t error = hook(TStep::rsWrite);
    if (error == ERROR_SUCCESS) error = WriteAll(file.Get(), AText);
    if (error != ERROR_SUCCESS) {
      file.Close();
      fail("WriteFile", error);
    }
    error = hook(TStep::rsFlush);
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(file.Get())) error = ::GetLastError();
    file.Close();
    if (error != ERROR_SUCCESS) fail("FlushFileBuffers", error);
  }
  uint32_t error = hook(TStep::rsRename);
  if (error == ERROR_SUCCESS &&
      !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = ::GetLastError();
  if (error != ERROR_SUCCESS) fail("MoveFileEx", error);
  if (AInPlace) AInPlace();
  error = hook(TStep::rsFlushFolder);
  if (error != ERROR_SUCCESS) throw win32::ErrnoError("flush folder of " + APath, error);
}

}  // namespace zor
