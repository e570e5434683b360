#include "service/ForwardRun.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "collection/BookmarkFile.h"
#include "platform/Event.h"
#include "support/Log.h"

namespace zor {

namespace {

// Readers reading at once: enough to keep the processing threads busy while
// one reader waits for its last records to be taken.
constexpr size_t ReadersAtOnce = 4;
// How often the run looks at its readers.
constexpr uint32_t LookMilliseconds = 100;

}  // namespace

TForwardRun::TForwardRun(std::shared_ptr<const TCollector> ACollector, const std::string& AStateFolder,
                         std::chrono::milliseconds AIdle)
    : FCollector(std::move(ACollector)),
      FIdle(AIdle),
      FPipeline(std::make_unique<TPipeline>(FMetrics, FCollector->ProcessingThreads(), AStateFolder)) {}

TForwardRun::~TForwardRun() = default;

uint64_t TForwardRun::Movement(const TMetricsSnapshot& AFigures) const {
  uint64_t moved = 0;
  for (const TReaderFigures& reader : AFigures.Readers) moved += reader.RecordsRead;
  for (const TDestinationFigures& destination : AFigures.Destinations) {
    moved += destination.Sent + destination.Dropped;
  }
  return moved;
}

bool TForwardRun::Run(const TProgress& AProgress) {
  bool started = false;
  try {
    started = FPipeline->Start(FCollector, false);
  } catch (const std::exception& error) {
    LogError("The pipeline could not be built: %s", error.what());
  }
  struct TActive {
    TEventLogSubscriber* Subscriber;
    std::shared_ptr<TAckWindow> Window;
  };
  std::vector<TActive> active;
  int next = 0;
  const int count = FCollector->InterfaceCount();
  TEvent never;  // nothing stops a run from outside: it is waited on for its time-out
  uint64_t lastMovement = 0;
  auto lastMove = std::chrono::steady_clock::now();
  bool finished = started;
  while (started) {
    while (active.size() < ReadersAtOnce && next < count) {
      const TCollectionInterface& reader = FCollector->GetInterface(next);
      TEventLogSubscriber* subscriber = FPipeline->StartReader(next++);
      if (subscriber == nullptr) continue;
      active.push_back({subscriber, FPipeline->Processor().Bookmarks().WindowOf(
                                        TBookmarkFile(FPipeline->BookmarkFolder(), reader.Path()),
                                        static_cast<size_t>(std::max(1, reader.BatchSize())))});
    }
    // A reader is done once a pass read its file to the end (a pass that
    // failed leaves records behind) and every record it handed on was taken.
    std::erase_if(active, [&](const TActive& AEntry) {
      if (AEntry.Subscriber->PassCount() == 0 ||
          AEntry.Subscriber->Counters().RecordsBehind.load(std::memory_order_relaxed) != 0 ||
          AEntry.Window->PendingBatches() != 0)
        return false;
      FPipeline->StopReader(AEntry.Subscriber);
      ++FFilesDone;
      return true;
    });
    if (active.empty() && next >= count) break;
    const TMetricsSnapshot figures = FMetrics.Snapshot();
    if (AProgress) AProgress(figures, FFilesDone);
    const uint64_t movement = Movement(figures);
    const auto now = std::chrono::steady_clock::now();
    if (movement != lastMovement) {
      lastMovement = movement;
      lastMove = now;
    } else if (FIdle.count() > 0 && now - lastMove >= FIdle) {
      LogError("Nothing was read or delivered for %lld s: giving up", static_cast<long long>(FIdle.count() / 1000));
      finished = false;
      break;
    }
    (void)WaitForAny({&never}, LookMilliseconds);
  }
  FPipeline->Stop();
  return finished;
}

}  // namespace zor
