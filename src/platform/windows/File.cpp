/*
 * Wraps Windows file handles for the platform file seam: opening to read or append, reads at an
 * offset, appends, an exclusive lock, and identity figures in the seam's 1970-based seconds.
 * IdentityOfHandle serves both an open file and a path opened briefly with no access asked for. A
 * moved-from file holds -1 and closes nothing. Member calls throw win32::ErrnoError naming the
 * path, while the static lookups return nullopt on failure.
 */
#include "platform/File.h"

#include <cerrno>

#include "platform/windows/Win32.h"

namespace zor {

namespace {

// Windows file times count 100 ns from 1601; the seam speaks of 1970.
constexpr int64_t TicksTo1970 = 116444736000000000LL;

// Joins the two 32-bit halves into one unsigned count before taking off the 1601-to-1970 span, so
// times before 1970 come out negative.
int64_t TicksOf(const FILETIME& ATime) {
  return static_cast<int64_t>((static_cast<uint64_t>(ATime.dwHighDateTime) << 32) | ATime.dwLowDateTime) -
         TicksTo1970;
}

HANDLE Native(intptr_t AHandle) { return reinterpret_cast<HANDLE>(AHandle); }

// Others may read, write, rename and delete the file while it is open, as
// they may on POSIX.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The volume serial and the 64-bit file index stand in for device and inode; anything that is
// neither a folder nor a device counts as regular.
TFileIdentity IdentityOfHandle(HANDLE AHandle, const std::string& APath) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(AHandle, &info))
    throw win32::ErrnoError("GetFileInformationByHandle " + APath, ::GetLastError());
  TFileIdentity identity;
  identity.Device = info.dwVolumeSerialNumber;
  identity.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const int64_t ticks = TicksOf(info.ftLastWriteTime);
  // Ticks are 100 ns, so 10,000,000 make a second: 15,000,000 ticks give 1 second and 5,000,000 *
  // 100 = 500,000,000 ns.
  identity.ModifiedSeconds = ticks / 10000000;
  identity.ModifiedNanoseconds = (ticks % 10000000) * 100;
  identity.Regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return identity;
}

}  // namespace

TFile::TFile(const std::string& APath, TMode AMode) : FPath(APath) {
  const bool read = AMode == TMode::fmRead;
  // Append mode asks for FILE_APPEND_DATA rather than GENERIC_WRITE, so writes go to the end of
  // the file; OPEN_ALWAYS creates a missing file, while read mode needs one that exists.
  const DWORD access = read ? GENERIC_READ : GENERIC_READ | FILE_APPEND_DATA;
  HANDLE handle = ::CreateFileW(win32::Widen(APath).c_str(), access, ShareAll, nullptr,
                                read ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw win32::ErrnoError("CreateFile " + APath, ::GetLastError());
  FHandle = reinterpret_cast<intptr_t>(handle);
}

TFile::~TFile() {
  // -1 marks a file whose handle was moved away.
  if (FHandle != -1) ::CloseHandle(Native(FHandle));
}

TFile::TFile(TFile&& AOther) noexcept : FPath(std::move(AOther.FPath)), FHandle(AOther.FHandle) {
  AOther.FHandle = -1;
}

std::optional<TFileIdentity> TFile::IdentityOf(const std::string& APath) {
  // No access asked for: only the file's attributes are read, and folders
  // open too (backup semantics).
  win32::THandle handle(::CreateFileW(win32::Widen(APath).c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // A missing or inaccessible path gives nullopt, as does a failed query below; THandle closes the
  // handle on every path.
  if (!handle.Valid()) return std::nullopt;
  try {
    return IdentityOfHandle(handle.Get(), APath);
  } catch (const EPlatformError&) {
    return std::nullopt;
  }
}

std::optional<int64_t> TFile::CreationTimeOf(const std::string& APath) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win32::Widen(APath).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // Whole seconds since 1970; the division truncates toward zero.
  return TicksOf(data.ftCreationTime) / 10000000;
}

TFileIdentity TFile::Identity() const { return IdentityOfHandle(Native(FHandle), FPath); }

// Each read names its offset through OVERLAPPED, and the loop goes on until ASize bytes are in or
// the file ends, so a count below ASize means end of file.
size_t TFile::ReadAt(void* ABuffer, size_t ASize, uint64_t AOffset) const {
  auto* buffer = static_cast<char*>(ABuffer);
  size_t done = 0;
  while (done < ASize) {
    const uint64_t offset = AOffset + done;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Chunks of at most 1 GiB keep the count within a DWORD: 3 GiB asked for is read as three
    // reads, each at AOffset plus what is done.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ASize - done, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(Native(FHandle), buffer + done, chunk, &read, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      throw win32::ErrnoError("ReadFile " + FPath + " at offset " + std::to_string(offset), error);
    }
    if (read == 0) break;
    done += read;
  }
  return done;
}

void TFile::Append(std::string_view AData) const {
  while (!AData.empty()) {
    // WriteFile may write less than asked; the rest of the view is written on the next turn.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(AData.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(Native(FHandle), AData.data(), chunk, &written, nullptr))
      throw win32::ErrnoError("WriteFile " + FPath, ::GetLastError());
    AData.remove_prefix(written);
  }
}

// Without LOCKFILE_FAIL_IMMEDIATELY the call waits while another handle holds the byte.
void TFile::LockExclusive() const {
  // Windows locks are mandatory for the range locked: the one byte locked
  // lies far past any content, so writers exclude each other while readers
  // are not kept out, as with an advisory lock.
  OVERLAPPED at{};
  at.Offset = 0;
  // The high half 0x7FFFFFFF with low half 0 puts the locked byte at offset 0x7FFFFFFF00000000.
  at.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(Native(FHandle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
    throw win32::ErrnoError("LockFileEx " + FPath, ::GetLastError());
}

}  // namespace zor
