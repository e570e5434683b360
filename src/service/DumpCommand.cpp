// The dump command: every record of any number of event logs, one per line,
// as XML, as the beat receivers' JSON documents or as syslog lines. The logs
// are .evtx or .xml files, folders of .evtx files, or channels of the event
// log root; --query and --exclude keep only some records.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/JobThread.h"
#include "platform/Terminal.h"
#include "service/ArchiveFiles.h"
#include "service/ProgramOptions.h"
#include "service/RecordDump.h"

namespace zor {

namespace {

// The progress line of a dump of a large file, for a person watching standard
// error at a terminal: "dump: N records, P% of the file", rewritten in place
// a few times a second and cleared at the end. Silent for a small file or
// when standard error is not a terminal (a pipe or file gets only the final
// count).
class TDumpProgress {
 public:
  static constexpr uint64_t MinFileBytes = 8 * 1024 * 1024;

  explicit TDumpProgress(const std::filesystem::path& AFile) {
    std::error_code error;
    FFileBytes = std::filesystem::file_size(AFile, error);
    FShown = !error && FFileBytes >= MinFileBytes && IsTerminal(2);
  }
  TDumpProgress(const TDumpProgress&) = delete;
  TDumpProgress& operator=(const TDumpProgress&) = delete;
  ~TDumpProgress() {
    // The final count then stands on a line of its own.
    if (FWritten) std::fputs("\r\033[K", stderr);
  }

  // After each record or run of records read: ARecords so far, the reading
  // at AOffset of the file. The first line comes at once, the next ones a quarter of a second
  // apart.
  void Note(uint64_t ARecords, uint64_t AOffset) {
    // The clock is looked at only every few thousand records.
    if (!FShown || ARecords < FNextLook) return;
    FNextLook = ARecords + 4096;
    const auto now = std::chrono::steady_clock::now();
    if (FWritten && now - FLast < std::chrono::milliseconds(250)) return;
    FLast = now;
    const unsigned percent = static_cast<unsigned>(std::min<uint64_t>(AOffset, FFileBytes) * 100 / FFileBytes);
    std::fprintf(stderr, "\rdump: %llu records, %u%% of the file", static_cast<unsigned long long>(ARecords), percent);
    std::fflush(stderr);
    FWritten = true;
  }

 private:
  uint64_t FFileBytes = 0;
  bool FShown = false;
  bool FWritten = false;
  uint64_t FNextLook = 4096;
  std::chrono::steady_clock::time_point FLast;
};

// Writes to standard output; false once a write has failed. A dump ends at
// its first failed write: a reader that went away (`dump FILE | head`) shows
// here as EPIPE when SIGPIPE is ignored; otherwise the signal ends the
// program quietly, as it ends any filter.
bool WriteOut(std::string_view AText) { return std::fwrite(AText.data(), 1, AText.size(), stdout) == AText.size(); }

// Files of at least this size are dumped one at a time with every decoding
// thread on their chunks; smaller ones are dumped whole, each on one of the
// threads, side by side, and their lines kept until their turn comes.
constexpr uint64_t SharedFileBytes = 8 * 1024 * 1024;
// Starting a thread and giving it fresh memory costs about what decoding a
// few dozen chunks does: a file is decoded on more threads only with at
// least this much for each.
constexpr uint64_t MinBytesPerThread = 2 * 1024 * 1024;

uint64_t FileBytes(const std::filesystem::path& AFile) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(AFile, error);
  return error ? 0 : size;
}

// One file for a decoding thread, and what it gave.
struct TDumpJob {
  size_t Index = 0;
  const TDumpInput* Input = nullptr;
  std::string Out;
  TDumpResult Result;
  std::string Failure;  // the file could not be read at all
};

// Dumps the files queued to it, in queue order, each whole into its job,
// and queues them back done. Owns its dumper; borrows the selection, which
// outlives it. Threads: its owner queues jobs and takes them back; the body
// is the only user of the dumper.
class TFileDumpThread final : public TJobThread<TDumpJob> {
 public:
  explicit TFileDumpThread(const TDumpSelection& ASelection) : FDumper(ASelection) {}
  ~TFileDumpThread() override { (void)ThreadStop(true, INFINITE); }

 protected:
  void Work(TDumpJob& AJob) override {
    try {
      FDumper.Dump(*AJob.Input, 1, AJob.Out, AJob.Result);
    } catch (const std::exception& e) {
      AJob.Failure = e.what();
    }
  }

 private:
  TRecordDumper FDumper;
};

// Runs a dump of many files: hands the smaller ones out to the decoding
// threads ahead of time, and prints every file's lines and errors in the
// order of the files. Used by one thread.
class TArchiveDump {
 public:
  // AThreads: decoding threads; AExplicitThreads: a file dumped here is
  // decoded on that many whatever its size.
  TArchiveDump(const std::vector<TDumpInput>& AInputs, const TDumpSelection& ASelection, unsigned AThreads,
               bool AExplicitThreads)
      : FInputs(AInputs), FThreads(AThreads), FExplicitThreads(AExplicitThreads), FDumper(ASelection) {
    size_t shared = 0;
    for (const TDumpInput& input : FInputs) shared += IsShared(input) ? 0 : 1;
    const size_t workers = FInputs.size() > 1 && FThreads > 1 ? std::min<size_t>(FThreads, shared) : 0;
    for (size_t i = 0; i < workers; ++i) {
      FWorkers.push_back(std::make_unique<TFileDumpThread>(ASelection));
      (void)FWorkers.back()->ThreadStart(false, 0);
    }
  }

  // Prints every file; returns false when standard output refused a write.
  [[nodiscard]] bool Run() {
    for (size_t i = 0; i < FInputs.size(); ++i) {
      HandOut(i);
      std::unique_ptr<TDumpJob> job = FWorkers.empty() || !IsShared(FInputs[i]) ? DumpHere(i) : TakeBack(i);
      if (!job->Out.empty() && !WriteOut(job->Out)) return false;
      FWritten += job->Result.Written;
      FSkipped += job->Result.Skipped;
      if (!job->Result.Errors.empty() || !job->Failure.empty()) {
        // Each file's complaints after its lines, so that a terminal shows them in place.
        std::fflush(stdout);
        std::fputs(job->Result.Errors.c_str(), stderr);
        if (!job->Failure.empty()) {
          ++FFailedFiles;
          std::fprintf(stderr, "%s: %s\n", FInputs[i].File.string().c_str(), job->Failure.c_str());
        }
      }
      if (job->Result.Stopped) return false;
    }
    return true;
  }

  [[nodiscard]] uint64_t Written() const { return FWritten; }
  [[nodiscard]] uint64_t Skipped() const { return FSkipped; }
  [[nodiscard]] uint64_t FailedFiles() const { return FFailedFiles; }

 private:
  // Whether AInput is dumped by a decoding thread of its own (not here).
  [[nodiscard]] bool IsShared(const TDumpInput& AInput) const {
    return AInput.Kind == TChannelStore::TChannelKind::ckEvtx && FileBytes(AInput.File) < SharedFileBytes;
  }

  // Hands out the shared files up to a few per thread beyond file ACurrent.
  void HandOut(size_t ACurrent) {
    if (FWorkers.empty()) return;
    const size_t ahead = 2 * FWorkers.size();
    for (; FHandedOut < FInputs.size() && FHandedOut <= ACurrent + ahead; ++FHandedOut) {
      if (!IsShared(FInputs[FHandedOut])) continue;
      auto job = std::make_unique<TDumpJob>();
      job->Index = FHandedOut;
      job->Input = &FInputs[FHandedOut];
      FWorkers[FNextWorker++ % FWorkers.size()]->Jobs.Enqueue(std::move(job));
    }
  }

  // Waits for the job of file AIndex to come back from its thread.
  std::unique_ptr<TDumpJob> TakeBack(size_t AIndex) {
    for (;;) {
      const auto found = FDone.find(AIndex);
      if (found != FDone.end()) {
        std::unique_ptr<TDumpJob> job = std::move(found->second);
        FDone.erase(found);
        return job;
      }
      std::vector<TEvent*> events;
      for (const auto& worker : FWorkers) events.push_back(worker->Done.QueueEvent());
      (void)WaitForAny(events, INFINITE);
      for (const auto& worker : FWorkers) {
        worker->Done.QueueEvent()->Reset();
        for (std::unique_ptr<TDumpJob>& job : worker->Done.DequeueAll()) FDone[job->Index] = std::move(job);
      }
    }
  }

  // Dumps file AIndex on this thread (its chunks over the decoding threads),
  // its lines going out as they come.
  std::unique_ptr<TDumpJob> DumpHere(size_t AIndex) {
    auto job = std::make_unique<TDumpJob>();
    const TDumpInput& input = FInputs[AIndex];
    const uint64_t size = FileBytes(input.File);
    const unsigned threads =
        static_cast<unsigned>(std::clamp<uint64_t>(size / MinBytesPerThread, 1, std::max(1u, FThreads)));
    TDumpProgress progress(input.File);
    try {
      FDumper.Dump(input, FExplicitThreads ? FThreads : threads, job->Out, job->Result,
                   [](std::string& AText) { return WriteOut(AText); },
                   [&](uint64_t ARecords, uint64_t AOffset) { progress.Note(ARecords, AOffset); });
    } catch (const EZorError& e) {
      job->Failure = e.what();
    }
    return job;
  }

  const std::vector<TDumpInput>& FInputs;
  const unsigned FThreads;
  const bool FExplicitThreads;
  TRecordDumper FDumper;
  std::vector<std::unique_ptr<TFileDumpThread>> FWorkers;
  size_t FHandedOut = 0;
  size_t FNextWorker = 0;
  std::map<size_t, std::unique_ptr<TDumpJob>> FDone;
  uint64_t FWritten = 0;
  uint64_t FSkipped = 0;
  uint64_t FFailedFiles = 0;
};

TRecordFormat FormatOf(const std::string& AName) {
  if (AName == "json") return TRecordFormat::rfJson;
  if (AName == "rendered") return TRecordFormat::rfRendered;
  return TRecordFormat::rfXml;
}

}  // namespace

int RunDump(const TProgramOptions& AOptions, const TDumpArgs& AArgs) {
  // Larger writes: a dump's output is often hundreds of megabytes. (Without a
  // buffer of its own, stdio would write in blocks of the file system's size.)
  // Not larger than this: every page of it is a page fault on a short run,
  // which costs more than the few more writes it saves, and the runs of
  // records from the decoding threads go past the buffer anyway.
  static char outputBuffer[32 * 1024];
  // The same bytes on every system: one record a line, ended by "\n".
  UseBinaryStandardOutput();
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  uint64_t written = 0;
  uint64_t skipped = 0;
  uint64_t failedFiles = 0;
  bool completed = true;
  try {
    TDumpSelection selection;
    selection.Format = FormatOf(AArgs.Format);
    selection.SyslogVersion = AArgs.SyslogVersion;
    selection.Exclusions = AArgs.Exclusions;
    if (!AArgs.Query.empty()) {
      std::shared_ptr<const TEventQuery> query = TEventQuery::Parse(AArgs.Query);
      if (!query->SelectsEverything() || !query->Channels().empty()) selection.Query = std::move(query);
    }
    const std::vector<TDumpInput> inputs = ListArchiveFiles(AArgs.Sources, EventLogRootOf(AOptions));
    const unsigned threads = AArgs.Threads != 0 ? AArgs.Threads : std::max(1u, std::thread::hardware_concurrency());
    TArchiveDump dump(inputs, selection, threads, AArgs.Threads != 0);
    completed = dump.Run();
    written = dump.Written();
    skipped = dump.Skipped();
    failedFiles = dump.FailedFiles();
  } catch (const EQueryError& e) {
    std::fprintf(stderr, "dump: invalid query: %s\n", e.what());
    return 1;
  } catch (const ERegularExpressionError& e) {
    std::fprintf(stderr, "dump: invalid exclusion expression: %s\n", e.what());
    return 1;
  } catch (const EZorError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "dump: %s\n", e.what());
    return 1;
  }
  if (!completed || std::ferror(stdout) != 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "dump: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "%llu records\n", static_cast<unsigned long long>(written));
  if (skipped == 0 && failedFiles == 0) return 0;
  std::fprintf(stderr, "dump: %llu records or chunks and %llu files skipped\n", static_cast<unsigned long long>(skipped),
               static_cast<unsigned long long>(failedFiles));
  return 2;
}

}  // namespace zor
