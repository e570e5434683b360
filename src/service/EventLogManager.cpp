#include "service/EventLogManager.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/MessageQueue.h"
#include "platform/PlatformError.h"
#include "platform/PrivateFolder.h"
#include "platform/ServicePaths.h"
#include "support/FileLogger.h"
#include "support/Log.h"
#include "support/Utilities.h"

namespace zor {

namespace {

bool FileExists(const std::string& APath) {
  std::error_code error;
  return std::filesystem::exists(APath, error);
}

// Blank means nothing but blanks and control characters (codes up to 32).
void LogFatalLoadError(const std::exception& AError) {
  TFileLogger::SetFileLogLevel(LOG_FATAL);
  LogFatal(TUtilities::Format("Error loading config file %s: %s", SvcConfigFile().c_str(), AError.what()));
}

}  // namespace

TEventLogManager::TEventLogManager()
    : FConfig(std::make_unique<TCurrentConfig>(SvcConfigFile(), nullptr)), FCollector(FConfig->Snapshot()) {
  const bool configFileExisted = FileExists(SvcConfigFile());
  LoadConfigAndSetLogLevel();
  CreateControlWindow();
  LogStartupBanner(configFileExisted);
  FPipeline = std::make_unique<TPipeline>(*FMetrics, FCollector->ProcessingThreads(), BookmarkDir());
}

TEventLogManager::~TEventLogManager() {
  FConfig->SetControlWindow(nullptr);
  FControlWindow.reset();
  // The members go in reverse order of declaration: the pipeline (which joins
  // its threads before its queues go) before the configuration.
}

void TEventLogManager::LoadConfigAndSetLogLevel() {
  try {
    FCollector = FConfig->Load(false);
    // The first call creates and starts the logger, before any other worker.
    TFileLogger::SetFileLogLevel(FCollector->LogLevel());
    // The data folder and its bookmarks are the service account's alone.
    for (const std::string& folder : {SvcConfigDir(), BookmarkDir()}) {
      const std::string problem = CreatePrivateFolder(folder, true);
      if (!problem.empty()) throw EZorError("Cannot create folder " + problem);
    }
  } catch (const std::exception& error) {
    LogFatalLoadError(error);
    throw;
  }
}

void TEventLogManager::CreateControlWindow() {
  try {
    FControlWindow = std::make_unique<TControlWindow>([this](const TMessage& AMessage) { WndProc(AMessage); });
    FConfig->SetControlWindow(FControlWindow.get());
  } catch (const EPlatformError& error) {
    // The service runs on; reconfiguration messages never arrive.
    LogError("Initialise Message Handler failed with error %d: %s", error.ErrorCode(), error.what());
  }
}

void TEventLogManager::LogStartupBanner(bool AConfigFileExisted) {
  int32_t major = 0, minor = 0, release = 0, build = 0;
  (void)TUtilities::GetVersionInfo(ServicePaths().ProgramFile, major, minor, release, build);
  LogInfo("Application Started. Version: %d.%d.%d.%d", major, minor, release, build);
  LogInfo("How Are You Gentlemen?");
  LogInfo("All Your Base Are Belong To Us!");
  if (AConfigFileExisted)
    LogInfo("Config file %s successfully loaded", SvcConfigFile().c_str());
  else
    LogInfo("Config file %s does not exist. Loading default bindings", SvcConfigFile().c_str());
  LogInfo("Log Level Set To %s", TFileLogger::LogLevelString().c_str());
  // The TLS library is linked in from the system, not loaded from the program
  // folder at run time, so there is no library path to point at here.
  if (FCollector->TrainingMode()) {
    LogInfo("Starting In Training Mode");
    LogInfo("Training Mode Msg Interval = %d seconds", FCollector->TrainingMessageInterval());
  }
}

bool TEventLogManager::StartUp() {
  FMetrics->BeginStartUp();
  try {
    if (!StartPipeline()) {
      FMetrics->SetState(TPipelineState::psFailed, "the event log API could not be loaded");
      return false;
    }
  } catch (const std::exception& error) {
    FMetrics->SetState(TPipelineState::psFailed, error.what());
    throw;
  }
  FMetrics->SetState(TPipelineState::psRunning);
  return true;
}

bool TEventLogManager::StartPipeline() {
  FCollector = FConfig->Load(false);
  ProvideEndPointUser();
  StartConfigQuery();
  StartEndpoint();
  return FPipeline->Start(FCollector);
}

void TEventLogManager::ShutDown() {
  try {
    LogInfo("Stopping Endpoint");
    StopEndpoint();
    StopConfigQuery();
    FPipeline->Stop();
  } catch (const std::exception& error) {
    LogError("Error encountered while shutting down: %s", error.what());
  }
  FMetrics->SetState(TPipelineState::psStopped);
  LogInfo("So long... and thanks for all the fish!");
}

void TEventLogManager::WndProc(const TMessage& AMessage) {
  if (AMessage.Message != WM_RECONFIGURE) return;
  LogInfo("Shutting down for reconfigure");
  FMetrics->NoteReconfiguration();
  ShutDown();
  LogInfo("Clear Config");
  LogInfo("Reload Config");
  LogInfo("Reload Config File %s", SvcConfigFile().c_str());
  try {
    // Here a missing file is an error: someone asked for it to be reloaded.
    FCollector = FConfig->Load(true);
    TFileLogger::SetFileLogLevel(FCollector->LogLevel());
    LogInfo("Starting up for reconfigure");
    if (!StartUp()) LogError("Startup Failed");
  } catch (const std::exception& error) {
    // The pipeline stays down until the next reconfiguration or a restart.
    FMetrics->SetState(TPipelineState::psFailed, error.what());
    LogFatalLoadError(error);
    throw;
  }
}

void TEventLogManager::StartConfigQuery() {
  const TCollector& settings = *FCollector;
  if (TUtilities::IsBlank(settings.ConfigServer())) {
    LogInfo("No Config Server Found In File");
    return;
  }
  LogInfo("Config Query Thread Started For Server %s", settings.ConfigServer().c_str());
  try {
    TEndpointClientOptions options;
    options.VerifyCertificate = settings.ConfigServerVerifyCertificate();
    options.CAFile = settings.ConfigServerCAFile();
    FConfigQuery = std::make_unique<TConfigServiceQuery>(
        static_cast<int32_t>(std::min<int64_t>(int64_t{settings.ConfigServerCheckInterval()} * 60, INT32_MAX)),
        TUtilities::GetURLFromURLString(settings.ConfigServer()),
        TUtilities::GetPortFromURLString(settings.ConfigServer()), settings.ConfigServerUserName(),
        settings.ConfigServerPassword(), TCollector::GetUniqueID(), TCollectorType::ctWinEvt, *FConfig, options);
    if (!FConfigQuery->ThreadStart(false, 0)) LogError("Config Query Thread could not be started");
  } catch (const std::exception& error) {
    // A server address the service cannot use leaves it without queries; the
    // rest of the pipeline starts.
    LogError("Config Query Thread not started for server %s: %s", settings.ConfigServer().c_str(), error.what());
    FConfigQuery.reset();
  }
}

void TEventLogManager::ProvideEndPointUser() {
  const std::string file =
      (std::filesystem::path(SvcConfigDir()) / TCurrentConfig::EndPointPasswordFileName).string();
  try {
    if (!FConfig->ProvideEndPointUser(file)) return;
    FCollector = FConfig->Snapshot();
    LogInfo("[EndPoint] No user name was set: created the endpoint user \"%s\"; its password is in %s "
            "(readable by this account only)",
            TCurrentConfig::EndPointUserName, file.c_str());
  } catch (const std::exception& error) {
    // The endpoint then takes no changes until a user is set by hand.
    LogError("[EndPoint] Could not create the endpoint user: %s", error.what());
  }
}

void TEventLogManager::StartEndpoint() {
  const TCollector& settings = *FCollector;
  LogInfo("Starting %s Endpoint: %s:%d", settings.LocalAPIProtocol().c_str(), settings.LocalAPIIP().c_str(),
          settings.LocalAPIPort());
  FEndPoint = std::make_unique<TEvtSyslogSvcEndPoint>(
      settings.LocalAPIIP(), settings.LocalAPIPort(), settings.LocalAPIProtocol(), settings.CertFile(),
      settings.KeyFile(), settings.RootCertFile(), settings.LocalAPIUsername(), settings.LocalAPIPassword(), *FConfig,
      settings.ClientCAFile());
  FEndPoint->SetLoopbackChangesWithoutCredentials(settings.LoopbackChangesWithoutCredentials());
  FEndPoint->SetHostNames(settings.HostNames());
  FEndPoint->SetMetrics(FMetrics.get());
  // The rest of the pipeline starts either way.
  if (FEndPoint->Start())
    LogInfo("Endpoint startted");
  else
    LogInfo("Endpoint failed to start");
}

void TEventLogManager::StopEndpoint() { FEndPoint.reset(); }

void TEventLogManager::StopConfigQuery() {
  if (!FConfigQuery) return;
  (void)FConfigQuery->ThreadStop(true, INFINITE);
  FConfigQuery.reset();
}

}  // namespace zor
