/*
 * Gives the running program's path from /proc/self/exe, empty when unreadable, and /var/lib as the
 * default shared data folder.
 */
#include "platform/SystemFolders.h"

#include <filesystem>
#include <system_error>

namespace zor {

std::string ExecutableFile() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string DefaultCommonAppDataDir() { return "/var/lib"; }

}  // namespace zor
