/*
 * Installs or removes the systemd unit file and returns lines for the user naming the path and the
 * systemctl command still to run.
 */
#include "platform/ServiceInstaller.h"

namespace zor {

std::vector<std::string> InstallService(const TSystemdUnit& AUnit) {
  const std::string path = InstallSystemdUnit(AUnit);
  return {"Installed " + AUnit.Name + " as " + path,
          "Run \"systemctl daemon-reload && systemctl enable --now " + AUnit.Name + "\" to start it."};
}

std::vector<std::string> UninstallService(const std::string& AName) {
  const std::string path = UninstallSystemdUnit(AName);
  return {"Removed " + path, "Run \"systemctl daemon-reload\" to forget it; a running service is not stopped."};
}

}  // namespace zor
