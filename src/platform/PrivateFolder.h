#pragma once

#include <string>

namespace zor {

// Creates AFolder and its missing parents, each one created readable by the
// service's account only (0700). With ATightenExisting, an AFolder that
// exists already loses its group and other bits as well (its parents stay as
// they are): for the folders the service owns (its data folder, bookmarks,
// copy files), never for one an administrator named. An empty string when
// all went well, else the reason. Any thread.
[[nodiscard]] std::string CreatePrivateFolder(const std::string& AFolder, bool ATightenExisting);

// Creates a new folder, readable by the service's account only, in the
// system's folder of temporary files, named APrefix and a random part; a
// name that exists is never taken over. Returns its path. Throws
// EPlatformError.
[[nodiscard]] std::string CreatePrivateTemporaryFolder(const std::string& APrefix);

// Whether this process may create files in AFolder: "" when it may, else the
// system's reason. Any thread.
[[nodiscard]] std::string FolderWriteProblem(const std::string& AFolder);

}  // namespace zor
