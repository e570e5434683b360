#pragma once

#include <string>

namespace zor {

// The folders the system itself names for the service. Any thread; touch no
// file.

// The running executable's full path, "" when the system cannot tell it.
[[nodiscard]] std::string ExecutableFile();

// The common application data folder when neither the command line nor the
// environment names one: /var/lib here, the shell's ProgramData folder on
// Windows.
[[nodiscard]] std::string DefaultCommonAppDataDir();

}  // namespace zor
