// The service run as the real program: start-up, stop, reconfiguration,
// refusals, and installing its systemd unit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ServiceFolders.h"
#include "support/TempDir.h"
#include "support/Utilities.h"
#include "support/WaitUntil.h"

namespace zor {
namespace {

using test::TChildProcess;
using test::ReadFile;
using test::TempDir;
using test::WaitUntil;

// A service with its own data and program folders under one temporary folder.
class ServiceProcessTest : public testing::Test, protected test::TServiceFolders {};

// Runs once for each of the two stop signals; removing the log, config and password file first
// makes the second pass start from defaults again rather than from what the first pass wrote.
TEST_F(ServiceProcessTest, StartsWithDefaultsAndStopsCleanlyOnTermOrInterrupt) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::filesystem::path passwordFile = SvcDir() / "EndPointPassword.txt";
    for (const std::filesystem::path& file : {LogFile(), ConfigFile(), passwordFile}) std::filesystem::remove(file);
    auto service = Start();
    ASSERT_TRUE(LogHas("Event log manager started")) << service->StandardError();
    // The expected start-up lines include their CR LF endings, so a change in line ending breaks
    // the match.
    EXPECT_TRUE(LogInOrder({" INFO  - Application Started. Version: 1.0.0.0\r\n",
                            " INFO  - How Are You Gentlemen?\r\n",
                            " INFO  - All Your Base Are Belong To Us!\r\n",
                            " INFO  - Config file " + ConfigFile().string() +
                                " does not exist. Loading default bindings\r\n",
                            " INFO  - Log Level Set To LOG_INFO\r\n",
                            " INFO  - [EndPoint] No user name was set: created the endpoint user \"admin\"; its "
                            "password is in " + passwordFile.string() + " (readable by this account only)\r\n",
                            " INFO  - No Config Server Found In File\r\n",
                            " INFO  - Init Syslog Senders\r\n",
                            " INFO  - No Readers in Config. No Senders to Init\r\n",
                            " INFO  - No Readers in Config. No Event Log Subscriptions to Create\r\n",
                            " INFO  - Event log manager started\r\n"}));
    EXPECT_TRUE(std::filesystem::is_directory(SvcDir() / "BookMarks"));
    // The defaults are written back with the endpoint user the service made,
    // both files readable by the service's account only.
    EXPECT_NE(ReadFile(ConfigFile()).find("\"userName\" : \"admin\""), std::string::npos) << ReadFile(ConfigFile());
    // Masking with 0777 keeps only the permission bits; exactly 0600 means owner read and write
    // with nothing for group or others.
    for (const std::filesystem::path& file : {ConfigFile(), passwordFile}) {
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
      EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    EXPECT_GE(ReadFile(passwordFile).size(), 17u) << "a password of at least 16 characters and a line feed";

    // The same shutdown lines are expected after either signal, each following the start message
    // of this pass.
    service->Signal(signal);
    EXPECT_EQ(service->WaitForExit(), 0) << service->StandardError();
    EXPECT_TRUE(LogInOrder({"Event log manager started", " INFO  - Shuting down event log manager\r\n",
                            " INFO  - Stopping Endpoint\r\n",
                            " INFO  - So long... and thanks for all the fish!\r\n"}));
  }
}

// The first hangup reloads from an existing file; the second finds none and must log a fatal error
// without ending the process.
TEST_F(ServiceProcessTest, HangupReconfiguresFromTheFileAndAMissingFileLeavesThePipelineDown) {
  // Log level 4 in the file is what the reload reads back.
  WriteConfig("{\"logLevel\": 4}");
  auto service = Start();
  ASSERT_TRUE(LogHas("Event log manager started")) << service->StandardError();
  EXPECT_TRUE(LogInOrder({"Config file " + ConfigFile().string() + " successfully loaded"}));

  service->Signal(SIGHUP);
  ASSERT_TRUE(LogHas("Starting up for reconfigure"));
  // Expected order on hangup: full teardown ending with the goodbye line, then clearing and
  // reloading the config, then a fresh start.
  EXPECT_TRUE(LogInOrder({"Event log manager started", " INFO  - Shutting down for reconfigure\r\n",
                          "So long... and thanks for all the fish!", " INFO  - Clear Config\r\n",
                          " INFO  - Reload Config\r\n",
                          " INFO  - Reload Config File " + ConfigFile().string() + "\r\n",
                          " INFO  - Starting up for reconfigure\r\n", " INFO  - No Config Server Found In File\r\n"}));

  // Here a missing file is an error; the service stays up with its pipeline down.
  std::filesystem::remove(ConfigFile());
  // The file is already gone here, so this reload has nothing to read.
  service->Signal(SIGHUP);
  ASSERT_TRUE(LogHas(" FATAL - Error loading config file " + ConfigFile().string() + ": Config File " +
                     ConfigFile().string() + " does not exist"));
  // No exit status means the process survived the failed reload.
  EXPECT_FALSE(service->ExitStatus());

  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitForExit(), 0) << service->StandardError();
}

// For SIGHUP the early signal must produce a complete start followed by one reconfigure, and a
// SIGTERM is then needed to end it; for SIGTERM the start must still complete before the shutdown.
TEST_F(ServiceProcessTest, AStopOrHangupThatComesWhileTheServiceStartsIsTakenOnceItRuns) {
  WriteConfig("{}");
  for (int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Removing the log per pass keeps the ordering checks from matching lines of the previous run.
    std::filesystem::remove(LogFile());
    auto service = Start();
    // Sent as soon as the program holds it, well before its pipeline runs.
    ASSERT_TRUE(WaitUntil([&] { return service->Blocks(signal) || service->ExitStatus(); }));
    service->Signal(signal);
    if (signal == SIGHUP) {
      ASSERT_TRUE(LogHas("Starting up for reconfigure")) << service->StandardError();
      EXPECT_TRUE(LogInOrder({"Event log manager started", "Shutting down for reconfigure"}));
      service->Signal(SIGTERM);
    }
    EXPECT_EQ(service->WaitForExit(), 0) << service->StandardError();
    EXPECT_TRUE(LogInOrder({"Event log manager started", "So long... and thanks for all the fish!"}));
  }
}

TEST_F(ServiceProcessTest, TrainingModeIsAnnouncedAndABlankConfigServerCountsAsNone) {
  // The configServer value is spaces around a JSON tab escape; it must be treated as no server at
  // all.
  WriteConfig("{\"trainingMode\": \"True\", \"trainingMsgInterval\": 30, \"configServer\": \" \\t \"}");
  auto service = Start();
  ASSERT_TRUE(LogHas("Event log manager started")) << service->StandardError();
  EXPECT_TRUE(LogInOrder({" INFO  - Log Level Set To LOG_INFO\r\n", " INFO  - Starting In Training Mode\r\n",
                          " INFO  - Training Mode Msg Interval = 30 seconds\r\n",
                          " INFO  - No Config Server Found In File\r\n"}));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitForExit(), 0) << service->StandardError();
}

// Both starts share the fixture's folders, so the second sees the first one's data folder in use.
TEST_F(ServiceProcessTest, ASecondInstanceOnTheSameDataFolderIsRefused) {
  auto first = Start();
  ASSERT_TRUE(LogHas("Event log manager started")) << first->StandardError();
  auto second = Start();
  // Exit status 1 with the reason on standard error; the first process is left untouched.
  EXPECT_EQ(second->WaitForExit(), 1);
  EXPECT_NE(second->StandardError().find("Another instance of the service is already running on " + SvcDir().string()),
            std::string::npos)
      << second->StandardError();
  EXPECT_FALSE(first->ExitStatus()) << "the first one runs on";
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitForExit(), 0);
}

// Each case must end the program with status 1 and a message naming the folder it could not use.
TEST_F(ServiceProcessTest, FoldersThatCannotBeUsedStopTheStartWithAClearError) {
  // A plain file where a folder must be: refused even for root.
  std::ofstream(FRoot / "plain") << "x";
  struct Case {
    std::vector<std::string> Arguments;
    std::string Expected;
  };
  const std::string home = (FRoot / "home").string();
  // Expected messages end at ": " so any operating system reason after it matches. The data folder
  // checked is Velmora/WinEvtSvc/Svc appended to the --programdata value.
  const Case cases[] = {
      {{"--programdata", (FRoot / "plain/data").string(), "--home", home},
       "Cannot use the data folder " + (FRoot / "plain/data").string() + "/Velmora/WinEvtSvc/Svc: "},
      {{"--programdata", DataDir().string(), "--home", home, "--log-dir", (FRoot / "plain/log").string()},
       "Cannot use the log folder " + (FRoot / "plain/log").string() + ": "},
  };
  // Copied into a vector so the permission case can be added only when it can actually fail.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A folder this account may not write in (root may write anywhere).
  if (geteuid() != 0) {
    const std::filesystem::path locked = FRoot / "locked/Velmora/WinEvtSvc/Svc";
    std::filesystem::create_directories(locked);
    // Mode 0555 leaves the folder readable and searchable but not writable by anyone.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    all.push_back({{"--programdata", (FRoot / "locked").string(), "--home", home},
                   "Cannot use the data folder " + locked.string() + ": Permission denied"});
  }
  for (const Case& test : all) {
    SCOPED_TRACE(test.Expected);
    std::string error;
    const std::vector<std::string>& arguments = test.Arguments;
    // Standard output is not captured; only standard error is checked.
    EXPECT_EQ(test::RunProgram(ZOR_BINARY, arguments, FRoot.Path(), nullptr, &error), 1);
    EXPECT_NE(error.find(test.Expected), std::string::npos) << error;
  }
}

TEST_F(ServiceProcessTest, AnUnreadableConfigurationFailsTheStart) {
  // "[1, 2]" is well-formed JSON but an array, so loading the configuration fails.
  WriteConfig("[1, 2]");
  std::string error;
  EXPECT_EQ(test::RunProgram(ZOR_BINARY, Folders(), FRoot.Path(), nullptr, &error), 1);
  EXPECT_NE(error.find("The service failed to start: "), std::string::npos) << error;
  EXPECT_TRUE(LogInOrder({" FATAL - Error loading config file " + ConfigFile().string() + ": "}));
  // The pipeline must never have started.
  EXPECT_EQ(Log().find("Event log manager started"), std::string::npos);
}

TEST_F(ServiceProcessTest, AProgramFileOthersCanWriteIsNotStarted) {
  // A copy is used so the mode change does not touch the built binary.
  const std::filesystem::path copy = FRoot / "bin/zor-event-exporter";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(ZOR_BINARY, copy);
  // Mode 0775 gives the group write permission, which must be reported by its octal value.
  ASSERT_EQ(chmod(copy.c_str(), 0775), 0);
  std::string error;
  EXPECT_EQ(test::RunProgram(copy.string(), Folders(), FRoot.Path(), nullptr, &error), 1);
  EXPECT_NE(error.find(copy.string() + " is writable by group or others (mode 0775); refusing to start"),
            std::string::npos)
      << error;
  EXPECT_EQ(Log().find("Event log manager started"), std::string::npos);
}

TEST_F(ServiceProcessTest, InstallAndUninstallWriteAndRemoveTheUnit) {
  const std::filesystem::path units = FRoot / "units";
  std::filesystem::create_directories(units);
  // The environment variable points the unit folder into the temporary folder, where the test
  // expects the unit file.
  const std::vector<std::pair<std::string, std::string>> environment{{"ZOR_SYSTEMD_UNIT_DIR", units.string()}};
  const std::filesystem::path unit = units / "svcZORWinEvtExporter.service";
  // Runs the program with that environment; standard output is captured only when asked for,
  // standard error never.
  auto run = [&](std::vector<std::string> AArguments, std::string* AOutput = nullptr) {
    return test::RunProgram(ZOR_BINARY, AArguments, FRoot.Path(), AOutput, nullptr, environment);
  };

  std::string output;
  ASSERT_EQ(run({"--install", "--programdata", DataDir().string()}, &output), 0);
  EXPECT_NE(output.find("Installed svcZORWinEvtExporter as " + unit.string()), std::string::npos) << output;
  const std::string text = ReadFile(unit);
  EXPECT_NE(text.find("\nDescription=Forwards Win Event Log Messages As Syslog\n"), std::string::npos) << text;
  // ExecStart must name the canonical path of the binary and pass the same --programdata folder
  // that was given to --install.
  EXPECT_NE(text.find("\nExecStart=" + std::filesystem::canonical(ZOR_BINARY).string() + " --programdata " +
                      DataDir().string() + "\n"),
            std::string::npos)
      << text;

  EXPECT_EQ(run({"--uninstall"}), 0);
  EXPECT_FALSE(std::filesystem::exists(unit));
  // A second uninstall finds no unit and fails with status 1.
  EXPECT_EQ(run({"--uninstall"}), 1) << "nothing left to remove";
}

}  // namespace
}  // namespace zor
