#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/Collector.h"
#include "delivery/MetricsRegistry.h"
#include "service/Pipeline.h"

namespace zor {

// Runs the pipeline once over the readers of a configuration (one per file,
// as ForwardConfiguration makes them), until every record each reader read
// was taken by every receiver, as the service takes them (at least once:
// the readers' positions go to their bookmark files in the state folder).
//
// Readers run a few at a time: each is started, reads its file once, and
// is stopped as soon as every record it handed on was taken; then the next
// one starts. A run gives up when nothing moved (no record read, sent or
// refused) for the idle time, so that a receiver that stays down ends it.
//
// Threads: Run is called once, on one thread; the pipeline's threads run
// inside it. Owns its metrics registry and pipeline.
class TForwardRun {
 public:
  // AStateFolder must exist. AIdle: zero never gives up.
  TForwardRun(std::shared_ptr<const TCollector> ACollector, const std::string& AStateFolder,
              std::chrono::milliseconds AIdle);
  ~TForwardRun();
  TForwardRun(const TForwardRun&) = delete;
  TForwardRun& operator=(const TForwardRun&) = delete;

  // Called a few times a second while the run goes on, with the figures so far.
  using TProgress = std::function<void(const TMetricsSnapshot& AFigures, size_t AFilesDone)>;

  // Runs to the end; true when every reader finished (read its file and had
  // every record taken), false when the run gave up or could not start
  // (logged). The pipeline is stopped and every position saved either way.
  [[nodiscard]] bool Run(const TProgress& AProgress);

  // The figures at the end of Run: records read and excluded per reader,
  // sent, refused and waiting per receiver.
  [[nodiscard]] TMetricsSnapshot Figures() const { return FMetrics.Snapshot(); }
  [[nodiscard]] size_t FilesDone() const { return FFilesDone; }

 private:
  // What moves while the run makes progress (not retries: a receiver that
  // stays down is retried for ever).
  [[nodiscard]] uint64_t Movement(const TMetricsSnapshot& AFigures) const;

  const std::shared_ptr<const TCollector> FCollector;
  const std::chrono::milliseconds FIdle;
  TMetricsRegistry FMetrics;
  std::unique_ptr<TPipeline> FPipeline;
  size_t FFilesDone = 0;
};

}  // namespace zor
