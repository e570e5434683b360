#include "platform/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/PlatformError.h"

namespace zor {

std::string CreatePrivateFolder(const std::string& AFolder, bool ATightenExisting) {
  if (AFolder.empty()) return {};
  // The missing folders, innermost first, each made 0700 on the way down.
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path folder(AFolder); !folder.empty() && !std::filesystem::exists(folder, error);
       folder = folder.parent_path()) {
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return it->string() + ": " + std::strerror(errno);
    // The umask may have taken bits away, never added any: 0700 stands.
  }
  if (!ATightenExisting || !missing.empty()) return {};
  struct stat info {};
  if (::stat(AFolder.c_str(), &info) != 0) return AFolder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return AFolder + ": not a folder";
  if ((info.st_mode & 077) != 0 && ::chmod(AFolder.c_str(), info.st_mode & 07700) != 0)
    return AFolder + ": " + std::strerror(errno);
  return {};
}

std::string CreatePrivateTemporaryFolder(const std::string& APrefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (APrefix + "XXXXXX")).string();
  // mkdtemp makes the folder 0700 and never takes an existing name.
  if (::mkdtemp(pattern.data()) == nullptr) throw EPlatformError::FromErrno("mkdtemp in " + pattern);
  return pattern;
}

std::string FolderWriteProblem(const std::string& AFolder) {
  if (::access(AFolder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

}  // namespace zor
