// The forward command: sends the records of .evtx files once through the
// service's pipeline to the receivers named, waits until every receiver has
// taken every record, and prints what happened.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "evtx/EvtxReader.h"
#include "management/ConfigValidator.h"
#include "platform/PrivateFolder.h"
#include "platform/ServicePaths.h"
#include "platform/Terminal.h"
#include "service/ArchiveFiles.h"
#include "service/ForwardConfig.h"
#include "service/ForwardRun.h"
#include "service/ProgramOptions.h"
#include "support/FileLogger.h"
#include "support/Log.h"

namespace zor {

namespace {

using TClock = std::chrono::steady_clock;

// The folder that holds the readers' bookmark files: --resume's, kept; or
// a new temporary one, removed at the end.
class TStateFolder {
 public:
  explicit TStateFolder(const std::string& AResume) {
    if (!AResume.empty()) {
      FPath = AResume;
      std::filesystem::create_directories(FPath);
      return;
    }
    FPath = CreatePrivateTemporaryFolder("zor-forward-");
    FTemporary = true;
  }
  ~TStateFolder() {
    std::error_code error;
    if (FTemporary) std::filesystem::remove_all(FPath, error);
  }
  TStateFolder(const TStateFolder&) = delete;
  TStateFolder& operator=(const TStateFolder&) = delete;

  [[nodiscard]] const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  bool FTemporary = false;
};

struct TTotals {
  uint64_t Read = 0;
  uint64_t Excluded = 0;
};

TTotals TotalsOf(const TMetricsSnapshot& AFigures) {
  TTotals totals;
  for (const TReaderFigures& reader : AFigures.Readers) {
    totals.Read += reader.RecordsRead;
    totals.Excluded += reader.RecordsExcluded;
  }
  return totals;
}

// Items given up (documents refused for good among them, which Rejected
// breaks down by error type).
uint64_t RefusedOf(const TDestinationFigures& ADestination) { return ADestination.Dropped; }

// "forward: F/N files, R read, S sent" rewritten in place on a terminal.
class TForwardProgress {
 public:
  explicit TForwardProgress(size_t AFiles) : FFiles(AFiles), FShown(IsTerminal(2)) {}
  ~TForwardProgress() {
    if (FWritten) std::fputs("\r\033[K", stderr);
  }
  TForwardProgress(const TForwardProgress&) = delete;
  TForwardProgress& operator=(const TForwardProgress&) = delete;

  void Note(const TMetricsSnapshot& AFigures, size_t AFilesDone) {
    const auto now = TClock::now();
    if (!FShown || (FWritten && now - FLast < std::chrono::milliseconds(250))) return;
    FLast = now;
    uint64_t sent = 0;
    for (const TDestinationFigures& destination : AFigures.Destinations) sent += destination.Sent;
    std::fprintf(stderr, "\r\033[Kforward: %zu/%zu files, %llu records read, %llu sent", AFilesDone, FFiles,
                 static_cast<unsigned long long>(TotalsOf(AFigures).Read), static_cast<unsigned long long>(sent));
    std::fflush(stderr);
    FWritten = true;
  }

 private:
  const size_t FFiles;
  const bool FShown;
  bool FWritten = false;
  TClock::time_point FLast;
};

// The summary on standard output; returns whether everything was delivered.
bool PrintSummary(const TMetricsSnapshot& AFigures, bool AFinished, size_t AFiles, size_t AFilesDone,
                  size_t AUnreadable, double ASeconds) {
  const TTotals totals = TotalsOf(AFigures);
  const uint64_t wanted = totals.Read - totals.Excluded;
  std::printf("files: %zu, finished %zu, unreadable %zu\n", AFiles + AUnreadable, AFilesDone, AUnreadable);
  std::printf("records: read %llu, excluded %llu\n", static_cast<unsigned long long>(totals.Read),
              static_cast<unsigned long long>(totals.Excluded));
  bool delivered = AFinished && AUnreadable == 0;
  for (const TDestinationFigures& destination : AFigures.Destinations) {
    const uint64_t refused = RefusedOf(destination);
    const uint64_t taken = destination.Sent + refused;
    const uint64_t missing = wanted > taken ? wanted - taken : 0;
    std::printf("receiver %s %s: sent %llu, refused %llu, not delivered %llu\n", destination.Transport.c_str(),
                destination.Destination.c_str(), static_cast<unsigned long long>(destination.Sent),
                static_cast<unsigned long long>(refused), static_cast<unsigned long long>(AFinished ? 0 : missing));
    if (refused != 0) delivered = false;
  }
  std::printf("time: %.1f s, %.0f records/s\n", ASeconds, ASeconds > 0 ? static_cast<double>(totals.Read) / ASeconds : 0.0);
  std::printf("%s\n", delivered ? "every record was delivered" : "NOT every record was delivered");
  return delivered;
}

}  // namespace

int RunForward(const TProgramOptions& AOptions, const TForwardArgs& AArgs) {
  const auto started = TClock::now();
  // The readers are the files named here, wherever they are.
  TServicePaths paths = UsePaths(AOptions);
  paths.ReadersNameFiles = true;
  SetServicePaths(paths);
  std::vector<std::string> files;
  size_t unreadable = 0;
  std::shared_ptr<const TCollector> collector;
  try {
    for (const TDumpInput& input : ListArchiveFiles(AArgs.Sources, "")) {
      const std::string path = std::filesystem::absolute(input.File).lexically_normal().string();
      // A file the pipeline cannot open is reported here, once, instead of
      // leaving a reader that never gets anywhere.
      try {
        if (input.Kind != TChannelStore::TChannelKind::ckEvtx) throw EZorError("not an .evtx file");
        const TEvtxReader check(path);
        files.push_back(path);
      } catch (const EZorError& e) {
        std::fprintf(stderr, "forward: %s: %s\n", path.c_str(), e.what());
        ++unreadable;
      }
    }
    TConfigChecker::TResult checked = TConfigValidator::CheckDocument(ForwardConfiguration(AArgs, files));
    if (!checked.Problems.empty()) {
      for (const std::string& problem : checked.Problems) std::fprintf(stderr, "forward: %s\n", problem.c_str());
      return 1;
    }
    collector = std::move(checked.Effective);
  } catch (const EZorError& e) {
    std::fprintf(stderr, "forward: %s\n", e.what());
    return 1;
  }

  // What the pipeline logs at WARNING and above (a receiver that cannot be
  // reached, a refused document) goes to standard error.
  // On a terminal each line first clears the progress line.
  const char* const clear = IsTerminal(2) ? "\r\033[K" : "";
  TFileLogger::SetFileLogLevel(std::min(collector->LogLevel(), LOG_WARN), [clear](const std::string& ALine) {
    std::fprintf(stderr, "%s%s\n", clear, ALine.c_str());
  });

  bool finished = false;
  TMetricsSnapshot figures;
  size_t filesDone = 0;
  try {
    const TStateFolder state(AArgs.Resume);
    TForwardRun run(collector, state.Path(), std::chrono::seconds(AArgs.IdleSeconds));
    {
      TForwardProgress progress(files.size());
      finished = run.Run([&](const TMetricsSnapshot& AFigures, size_t ADone) { progress.Note(AFigures, ADone); });
    }
    figures = run.Figures();
    filesDone = run.FilesDone();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "forward: %s\n", e.what());
    return 1;
  }
  TFileLogger::CloseLog();
  const double seconds = std::chrono::duration<double>(TClock::now() - started).count();
  const bool delivered = PrintSummary(figures, finished, files.size(), filesDone, unreadable, seconds);
  return std::fflush(stdout) == 0 && delivered ? 0 : 2;
}

}  // namespace zor
