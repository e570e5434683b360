/*
 * Runs a real rsyslogd receiver for tests. Start draws loopback ports when asked, writes
 * rsyslog.conf with one input and one omfile rule set per TInput, spawns rsyslogd in the
 * foreground and polls /proc/net until all four ports are bound. The constructor retries Start
 * with fresh ports, while Restart reuses those in FPorts. FPid is the state the methods share:
 * Stop and Kill reap the child and reset it to -1, so either does nothing when no child runs.
 * Lines reads an input's output file, and WaitForLines polls it until enough lines exist.
 */
#include "support/RsyslogRunner.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/ChildProcess.h"
#include "support/TestCertificate.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace zor::test {

namespace {

// Number of Start calls, each with newly drawn ports, before the constructor throws.
constexpr int StartAttempts = 5;

// Searches each PATH folder in order, then /usr/sbin and /sbin, for an executable rsyslogd; empty
// entries (from "::" or an unset PATH) are skipped.
std::filesystem::path FindRsyslogd() {
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const auto candidate = std::filesystem::path(folder) / "rsyslogd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A port that was free a moment ago: bound to 0, read back, released.
uint16_t FreePort(int AType) {
  const int fd = socket(AF_INET, AType | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel assign a port, and getsockname reads the assigned number back
  // into address.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("rsyslog runner: no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// Whether /proc/net/<ATable> lists a socket bound to 127.0.0.1:APort.
bool IsBound(const char* ATable, uint16_t APort) {
  std::ifstream table(std::string("/proc/net/") + ATable);
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", APort);
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    // The first column is the slot number with its colon; the second is the local address.
    fields >> slot >> local;
    if (local == wanted) return true;
  }
  return false;
}

std::string ReadAll(const std::filesystem::path& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::filesystem::path TRsyslogRunner::Program() { return FindRsyslogd(); }

bool TRsyslogRunner::Available() { return !FindRsyslogd().empty(); }

TRsyslogRunner::TRsyslogRunner(const std::filesystem::path& AFolder, const TTestCertificate& ACertificate)
    : FFolder(AFolder), FCertificate(ACertificate) {
  std::filesystem::create_directories(FFolder / "work");
  // After StartAttempts failures the error carries rsyslogd's own output from the last attempt.
  for (int attempt = 0; attempt < StartAttempts; ++attempt)
    if (Start(true)) return;
  throw std::runtime_error("rsyslogd did not come up:\n" + ReadAll(FFolder / "rsyslogd.out"));
}

void TRsyslogRunner::Restart() {
  Stop();
  // Start(false) keeps FPorts, so senders aimed at the old ports reach the restarted receiver;
  // that is why there is no retry with new ports here.
  if (!Start(false)) throw std::runtime_error("rsyslogd did not come back:\n" + ReadAll(FFolder / "rsyslogd.out"));
}

TRsyslogRunner::~TRsyslogRunner() { Stop(); }

// TInput values index FPorts in declaration order: Udp 0, Tcp 1, Tls 2, Relp 3.
uint16_t TRsyslogRunner::Port(TInput AInput) const { return FPorts[static_cast<int>(AInput)]; }

std::filesystem::path TRsyslogRunner::OutputFile(TInput AInput) const {
  // Indexed in the same TInput order as FPorts.
  static const char* const names[] = {"udp.log", "tcp.log", "tls.log", "relp.log"};
  return FFolder / names[static_cast<int>(AInput)];
}

bool TRsyslogRunner::Start(bool ANewPorts) {
  if (ANewPorts) {
    FPorts[0] = FreePort(SOCK_DGRAM);
    FPorts[1] = FreePort(SOCK_STREAM);
    // Each stream port is released before the next is drawn, so the kernel may hand out the same
    // number again; the loops redraw until all three differ. The UDP port may equal a TCP one,
    // since UDP and TCP ports are separate.
    do FPorts[2] = FreePort(SOCK_STREAM);
    while (FPorts[2] == FPorts[1]);
    do FPorts[3] = FreePort(SOCK_STREAM);
    while (FPorts[3] == FPorts[1] || FPorts[3] == FPorts[2]);
  }

  // Rewritten on every Start, Restart included, so it always names the current FPorts; the inner
  // block closes the stream before rsyslogd reads the file.
  const auto config = FFolder / "rsyslog.conf";
  {
    const std::string folder = FFolder.string();
    std::ofstream out(config);
    out << "global(workDirectory=\"" << folder << "/work\"\n"
        << "       defaultNetstreamDriverCAFile=\"" << FCertificate.CertFile().string() << "\"\n"
        << "       defaultNetstreamDriverCertFile=\"" << FCertificate.CertFile().string() << "\"\n"
        << "       defaultNetstreamDriverKeyFile=\"" << FCertificate.KeyFile().string() << "\"\n"
        << "       maxMessageSize=\"64k\")\n"
        << "module(load=\"imudp\")\n"
        << "module(load=\"imtcp\" maxSessions=\"200\")\n"
        << "module(load=\"imrelp\")\n"
        << "template(name=\"RawLine\" type=\"string\" string=\"%rawmsg%\\n\")\n"
        << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << FPorts[0] << "\" ruleset=\"udp\"\n"
        << "      rcvbufSize=\"16m\")\n"
        << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << FPorts[1] << "\" ruleset=\"tcp\")\n"
        << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << FPorts[2] << "\" ruleset=\"tls\"\n"
        << "      streamDriver.name=\"ossl\" streamDriver.mode=\"1\" streamDriver.authMode=\"anon\")\n"
        << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << FPorts[3] << "\" ruleset=\"relp\")\n";
    // Each input's ruleset= names one of these rule sets, which writes through RawLine to that
    // input's OutputFile; only the RELP one gets a Direct queue.
    for (TInput input : {TInput::Udp, TInput::Tcp, TInput::Tls, TInput::Relp}) {
      static const char* const rulesets[] = {"udp", "tcp", "tls", "relp"};
      out << "ruleset(name=\"" << rulesets[static_cast<int>(input)] << "\""
          << (input == TInput::Relp ? " queue.type=\"Direct\"" : "") << ") {\n"
          << "  action(type=\"omfile\" file=\"" << OutputFile(input).string() << "\" template=\"RawLine\")\n"
          << "}\n";
    }
  }

  const std::string program = FindRsyslogd().string();
  const std::string configText = config.string();
  const std::string pidFile = (FFolder / "rsyslogd.pid").string();
  const std::string outFile = (FFolder / "rsyslogd.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null; standard output is truncated into rsyslogd.out at each
  // start and standard error shares it, so the output a thrown error carries is that of this start
  // alone.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -n keeps rsyslogd in the foreground, so FPid is the daemon itself and waitpid can reap it; -f
  // names the configuration and -i the pid file inside FFolder.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-n"),
                             const_cast<char*>("-f"), const_cast<char*>(configText.c_str()),
                             const_cast<char*>("-i"), const_cast<char*>(pidFile.c_str()), nullptr};
  const TCleanSpawnAttributes attributes;
  const int spawned = posix_spawn(&FPid, program.c_str(), &actions, attributes.Get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure throws at once instead of returning false, so the constructor's retries do not
  // cover it.
  if (spawned != 0) throw std::runtime_error("rsyslog runner: cannot start " + program);

  bool exited = false;
  const auto ready = WaitUntil(
      [&] {
        int status;
        // Reaping here notices an rsyslogd that exits early and ends the wait instead of polling
        // for the full 20 seconds.
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
          exited = true;
          return true;
        }
        // The TLS and RELP inputs are TCP sockets too, so they are looked up in the tcp table.
        return IsBound("udp", FPorts[0]) && IsBound("tcp", FPorts[1]) && IsBound("tcp", FPorts[2]) &&
               IsBound("tcp", FPorts[3]);
      },
      std::chrono::seconds(20));
  if (ready && !exited) return true;
  // An exited child is already reaped, so FPid is cleared to keep Stop from signalling or waiting
  // for it; a child that timed out still runs and Stop ends it.
  if (exited) FPid = -1;
  Stop();
  return false;
}

void TRsyslogRunner::Stop() {
  // A -1 FPid means no child, so Stop after Kill, after a failed Start or a second time (the
  // destructor after Stop) returns at once.
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  int status;
  // SIGTERM gets 10 seconds; a child still running then is killed and waited for with a blocking
  // waitpid, so it is reaped on every path before FPid is reset.
  const bool ended = WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, std::chrono::seconds(10));
  if (!ended) {
    kill(FPid, SIGKILL);
    waitpid(FPid, &status, 0);
  }
  FPid = -1;
}

// No grace period, unlike Stop; the blocking waitpid reaps the child before FPid is reset.
void TRsyslogRunner::Kill() {
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  int status;
  waitpid(FPid, &status, 0);
  FPid = -1;
}

std::vector<std::string> TRsyslogRunner::Lines(TInput AInput) const {
  std::vector<std::string> lines;
  // Rereads the whole output file on each call; a missing file gives an empty stream and so no
  // lines.
  std::istringstream text(ReadAll(OutputFile(AInput)));
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

testing::AssertionResult TRsyslogRunner::WaitForLines(TInput AInput, size_t ACount,
                                                       std::chrono::milliseconds ATimeout) {
  // Lines is read anew at each poll, and ACount is a minimum, so more lines also succeed.
  auto result = WaitUntil([&] { return Lines(AInput).size() >= ACount; }, ATimeout,
                          std::to_string(ACount) + " lines from rsyslogd");
  // On failure the message gains the count seen after the wait and rsyslogd's own output.
  if (!result) result << " (have " << Lines(AInput).size() << ")\n" << ReadAll(FFolder / "rsyslogd.out");
  return result;
}

}  // namespace zor::test
