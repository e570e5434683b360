/*
 * Lets one holder at a time own a lock file in a folder: the constructor opens or creates it and
 * takes a non-blocking exclusive flock, which lasts until the destructor closes the descriptor.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>


namespace zor {

TInstanceLock::TInstanceLock(const std::string& AFolder, const std::string& ALockFileName) {
  const std::string path = AFolder + "/" + ALockFileName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw EPlatformError::FromErrno("Opening the lock file " + path);
  FHandle = fd;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK)
      throw EInstanceRunning("Another instance of the service is already running on " + AFolder);
    throw EPlatformError::FromErrno("Locking " + path, error);
  }
}

TInstanceLock::~TInstanceLock() { close(static_cast<int>(FHandle)); }

}  // namespace zor
