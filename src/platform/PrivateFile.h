#pragma once

#include <string>
#include <string_view>

namespace zor {

// Writes AText as the whole content of APath, readable and writable by the
// process's own account only (mode 0600 from the moment the file exists,
// whatever the umask): the text goes to "<APath>.tmp", created with that
// mode (an existing link there is not followed), is flushed and renamed
// over APath. Throws EPlatformError naming the call and the file; the
// temporary file is then removed. Any thread.
void WritePrivateFile(const std::string& APath, std::string_view AText);

}  // namespace zor
