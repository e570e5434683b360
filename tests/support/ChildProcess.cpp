/*
 * Spawns and watches a child program for tests. The constructor builds the child's environment
 * from the test's own with the named variables replaced, reads standard input from /dev/null,
 * writes standard output and error to per-child files, and starts the program with spawn
 * attributes that clear the signal mask and reset SIGPIPE, SIGTERM, SIGINT and SIGHUP to their
 * default action. ExitStatus polls without blocking and caches the result, WaitForExit polls it
 * every 2 ms until a deadline, and the destructor kills and reaps a child not yet seen to end.
 * RunProgram combines these with a 60 s limit.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zor::test {

namespace {

// A file that cannot be opened yields an empty string, because the stream copies nothing.
std::string ReadAll(const std::filesystem::path& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TCleanSpawnAttributes::TCleanSpawnAttributes() : FAttributes{} {
  posix_spawnattr_init(&FAttributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&FAttributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&FAttributes, &defaults);
  // Without these two flags posix_spawn ignores the mask and the default set given above.
  posix_spawnattr_setflags(&FAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

TCleanSpawnAttributes::~TCleanSpawnAttributes() { posix_spawnattr_destroy(&FAttributes); }

TChildProcess::TChildProcess(const std::string& AProgram, const std::vector<std::string>& AArguments,
                             const std::filesystem::path& AOutputDir,
                             const std::vector<std::pair<std::string, std::string>>& AEnvironment) {
  static std::atomic<int> counter{0};
  // The process id keeps names apart between test processes sharing a folder, and the counter
  // keeps them apart between children of one process, e.g. "child-4242-0.out" and then
  // "child-4242-1.out".
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(counter++);
  FStdout = AOutputDir / ("child-" + tag + ".out");
  FStderr = AOutputDir / ("child-" + tag + ".err");

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    // An inherited entry is dropped when it starts with "NAME=" for any override, so no variable
    // is passed twice: inherited PATH=/bin with the override {"PATH", "/x"} leaves only PATH=/x,
    // added at the end.
    for (const auto& [name, value] : AEnvironment) replaced |= text.rfind(name + "=", 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  for (const auto& [name, value] : AEnvironment) environment.push_back(name + "=" + value);

  std::vector<std::string> arguments{AProgram};
  arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
  std::vector<char*> argv;
  // argv and envp point into the strings of arguments and environment, which must stay alive and
  // unchanged until posix_spawn returns.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, FStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, FStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const TCleanSpawnAttributes attributes;
  // posix_spawn returns the error number rather than setting errno, and it does not search PATH,
  // so AProgram must be a path.
  const int error = posix_spawn(&FPid, AProgram.c_str(), &actions, attributes.Get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("posix_spawn " + AProgram + " failed: " + std::to_string(error));
}

TChildProcess::~TChildProcess() {
  // ExitStatus reaps a child that has already ended, so only one still running is killed; the
  // blocking waitpid then reaps it.
  if (!ExitStatus()) {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
}

bool TChildProcess::Blocks(int ASignal) const {
  std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:")) return (std::stoull(line.substr(7), nullptr, 16) >> (ASignal - 1) & 1) != 0;
  return false;
}

void TChildProcess::Signal(int ASignal) const { kill(FPid, ASignal); }

std::optional<int> TChildProcess::ExitStatus() {
  if (FStatus) return FStatus;
  int status = 0;
  if (waitpid(FPid, &status, WNOHANG) != FPid) return std::nullopt;
  // Cached because the pid is reaped only once, so a later waitpid would fail. A normal exit gives
  // its code; a death by signal gives the negative signal number, e.g. -9 for SIGKILL.
  FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return FStatus;
}

std::optional<int> TChildProcess::WaitForExit(std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!ExitStatus() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return FStatus;
}

std::string TChildProcess::StandardOutput() const { return ReadAll(FStdout); }
std::string TChildProcess::StandardError() const { return ReadAll(FStderr); }

int RunProgram(const std::string& AProgram, const std::vector<std::string>& AArguments,
               const std::filesystem::path& AOutputDir, std::string* AStdout, std::string* AStderr,
               const std::vector<std::pair<std::string, std::string>>& AEnvironment) {
  TChildProcess child(AProgram, AArguments, AOutputDir, AEnvironment);
  const std::optional<int> status = child.WaitForExit(std::chrono::seconds(60));
  // The output is read even after a timeout, so the caller sees what the child wrote; the
  // destructor kills the child while the exception unwinds.
  if (AStdout != nullptr) *AStdout = child.StandardOutput();
  if (AStderr != nullptr) *AStderr = child.StandardError();
  if (!status) throw std::runtime_error(AProgram + " did not end within 60 s");
  return *status;
}

}  // namespace zor::test
