/*
 * Works out the service's folders and files from overrides, the environment and the program's own
 * location, and keeps one process-wide set of them. ResolveServicePaths only computes a set;
 * ServicePaths reads the kept set, which is resolved without overrides on first use unless
 * SetServicePaths replaced it.
 */
#include "platform/ServicePaths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/SystemFolders.h"

namespace zor {

namespace {

// When the path cannot be made absolute, the given text is used as it is. Trailing slashes are cut
// but a lone "/" stays, so "/data/" becomes "/data".
std::string Absolute(const std::string& APath) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(APath, error);
  if (error) path = APath;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// An unset variable and an empty one both give "", so either falls through to the next choice.
std::string Environment(const char* AName) {
  const char* value = std::getenv(AName);
  return value == nullptr ? std::string() : std::string(value);
}

TServicePaths& Current() {
  static TServicePaths paths = ResolveServicePaths({});
  return paths;
}

}  // namespace

TServicePaths ResolveServicePaths(const TPathOverrides& AOverrides) {
  TServicePaths paths;
  std::string programData = AOverrides.ProgramData;
  // Precedence: the override, then PROGRAMDATA, then the system default.
  if (programData.empty()) programData = Environment("PROGRAMDATA");
  if (programData.empty()) programData = DefaultCommonAppDataDir();
  paths.CommonAppDataDir = Absolute(programData);
  paths.SvcConfigDir = paths.CommonAppDataDir + "/Velmora/WinEvtSvc/Svc";
  paths.BookmarkDir = paths.SvcConfigDir + "/BookMarks";
  paths.SvcConfigFile = paths.SvcConfigDir + "/SvcConfig.json";

  paths.ProgramFile = ExecutableFile();
  if (!AOverrides.Home.empty())
    paths.HomeDir = Absolute(AOverrides.Home);
  else
    paths.HomeDir = Absolute(std::filesystem::path(paths.ProgramFile).parent_path().string());
  paths.LogDir = AOverrides.LogDir.empty() ? paths.HomeDir + "/Log" : Absolute(AOverrides.LogDir);
  paths.EventLogDir =
      AOverrides.EventLogDir.empty() ? paths.SvcConfigDir + "/EventLogs" : Absolute(AOverrides.EventLogDir);
  // True only when the event-log folder came from an override.
  paths.EventLogDirChosen = !AOverrides.EventLogDir.empty();
  return paths;
}

void SetServicePaths(const TServicePaths& APaths) { Current() = APaths; }

const TServicePaths& ServicePaths() { return Current(); }

}  // namespace zor
