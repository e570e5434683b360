/*
 * Descriptor-based files on POSIX. A file opens read-only or for appending (the private mode for
 * the owner only); ReadAt reads at offsets, Append adds at the end, and LockExclusive takes a
 * whole-file lock. IdentityOf and Identity report device, inode, size, modification time and kind,
 * by path or by the open descriptor.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zor {

namespace {

TFileIdentity IdentityFrom(const struct stat& AInfo) {
  TFileIdentity identity;
  identity.Device = static_cast<uint64_t>(AInfo.st_dev);
  identity.Inode = static_cast<uint64_t>(AInfo.st_ino);
  identity.Size = static_cast<uint64_t>(AInfo.st_size);
  identity.ModifiedSeconds = static_cast<int64_t>(AInfo.st_mtim.tv_sec);
  identity.ModifiedNanoseconds = static_cast<int64_t>(AInfo.st_mtim.tv_nsec);
  identity.Regular = S_ISREG(AInfo.st_mode);
  return identity;
}

}  // namespace

TFile::TFile(const std::string& APath, TMode AMode) : FPath(APath) {
  // Each mode other than fmRead creates the file if needed and opens it read-write with O_APPEND,
  // so every write lands at the end.
  const int flags = AMode == TMode::fmRead ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC;
  FHandle = ::open(APath.c_str(), flags, AMode == TMode::fmAppendPrivate ? 0600 : 0644);
  if (FHandle < 0) throw EPlatformError::FromErrno("open " + APath);
  if (AMode == TMode::fmAppendPrivate) {
    struct stat info {};
    // An existing private file loses its group and other bits: 0644 & 07700 gives 0600. The errno
    // is saved before close so the thrown error is the failing call's.
    if (::fstat(Fd(), &info) != 0 || ((info.st_mode & 077) != 0 && ::fchmod(Fd(), info.st_mode & 07700) != 0)) {
      const int error = errno;
      ::close(Fd());
      FHandle = -1;
      throw EPlatformError::FromErrno("chmod " + APath, error);
    }
  }
}

TFile::~TFile() {
  if (FHandle >= 0) ::close(Fd());
}

// The source is left with -1, so its destructor closes nothing.
TFile::TFile(TFile&& AOther) noexcept : FPath(std::move(AOther.FPath)), FHandle(AOther.FHandle) { AOther.FHandle = -1; }

std::optional<TFileIdentity> TFile::IdentityOf(const std::string& APath) {
  struct stat info {};
  // stat follows symbolic links, and any failure gives nullopt.
  if (::stat(APath.c_str(), &info) != 0) return std::nullopt;
  return IdentityFrom(info);
}

std::optional<int64_t> TFile::CreationTimeOf(const std::string& APath) {
  struct statx info {};
  if (::statx(AT_FDCWD, APath.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
  // Where the file system records no birth time, the modification time stands in; both are whole
  // seconds.
  if ((info.stx_mask & STATX_BTIME) != 0) return static_cast<int64_t>(info.stx_btime.tv_sec);
  return static_cast<int64_t>(info.stx_mtime.tv_sec);
}

TFileIdentity TFile::Identity() const {
  struct stat info {};
  if (::fstat(Fd(), &info) != 0) throw EPlatformError::FromErrno("fstat " + FPath);
  return IdentityFrom(info);
}

size_t TFile::ReadAt(void* ABuffer, size_t ASize, uint64_t AOffset) const {
  auto* buffer = static_cast<char*>(ABuffer);
  size_t done = 0;
  while (done < ASize) {
    // pread leaves the file position alone; the loop ends early only at end of file, so a short
    // count means the file ended.
    const ssize_t n = ::pread(Fd(), buffer + done, ASize - done, static_cast<off_t>(AOffset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EPlatformError::FromErrno("pread " + FPath + " at offset " + std::to_string(AOffset + done));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void TFile::Append(std::string_view AData) const {
  while (!AData.empty()) {
    // Partial writes continue with the rest.
    const ssize_t written = ::write(Fd(), AData.data(), AData.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EPlatformError::FromErrno("write " + FPath);
    }
    AData.remove_prefix(static_cast<size_t>(written));
  }
}

void TFile::LockExclusive() const {
  // Blocks until the lock is held, retrying after EINTR; closing the descriptor releases it.
  while (::flock(Fd(), LOCK_EX) != 0)
    if (errno != EINTR) throw EPlatformError::FromErrno("flock " + FPath);
}

}  // namespace zor
