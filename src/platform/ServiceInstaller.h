#pragma once

#include <string>
#include <vector>

#include "platform/SystemdUnit.h"

namespace zor {

// Installing and removing the service with the system's service manager:
// POSIX writes a systemd unit file (SystemdUnit.h); Windows creates a service
// of the service control manager (its own process, started with the system,
// as LocalSystem) with the unit's display name and description, running the
// unit's command line.

// Installs the service AUnit describes. Returns what to tell the user, one
// line each. Throws EPlatformError.
[[nodiscard]] std::vector<std::string> InstallService(const TSystemdUnit& AUnit);

// Removes the service AName (a running one is not stopped). Returns what to
// tell the user, one line each. Throws EPlatformError, also when no such
// service is installed.
[[nodiscard]] std::vector<std::string> UninstallService(const std::string& AName);

}  // namespace zor
