/*
 * Replaces a file's contents so that only its owner can read it. The text goes to APath plus
 * ".tmp", created fresh with mode 0600, and is written in full, synced and closed before being
 * renamed over APath. Any failure removes the temporary file and throws with the errno of the
 * failing step.
 */
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/PlatformError.h"

namespace zor {

void WritePrivateFile(const std::string& APath, std::string_view AText) {
  const std::string temporary = APath + ".tmp";
  (void)::unlink(temporary.c_str());
  const int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (handle < 0) throw EPlatformError::FromErrno("open of " + temporary);
  const auto fail = [&](const std::string& AWhat) {
    const int error = errno;
    ::close(handle);
    (void)::unlink(temporary.c_str());
    throw EPlatformError::FromErrno(AWhat + " of " + temporary, error);
  };
  // The mode given to open is narrowed by the umask, never widened; this
  // makes it exactly 0600.
  if (::fchmod(handle, 0600) != 0) fail("fchmod");
  size_t written = 0;
  while (written < AText.size()) {
    const ssize_t count = ::write(handle, AText.data() + written, AText.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // A zero count would loop forever, so it fails too.
    if (count <= 0) fail("write");
    written += static_cast<size_t>(count);
  }
  if (::fsync(handle) != 0) fail("fsync");
  if (::close(handle) != 0) {
    const int error = errno;
    (void)::unlink(temporary.c_str());
    throw EPlatformError::FromErrno("close of " + temporary, error);
  }
  if (std::rename(temporary.c_str(), APath.c_str()) != 0) {
    const int error = errno;
    (void)::unlink(temporary.c_str());
    throw EPlatformError::FromErrno("rename of " + temporary + " to " + APath, error);
  }
}

}  // namespace zor
