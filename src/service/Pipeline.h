#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "beats/BeatSenders.h"
#include "collection/EventLogMessageProcessor.h"
#include "collection/EventLogSubscriber.h"
#include "config/Collector.h"
#include "core/ParkedThreads.h"
#include "delivery/MetricsRegistry.h"
#include "syslog/SysLogSenders.h"
#include "syslog/SyslogTrainer.h"

namespace zor {

// The pipeline of one configuration: the processor (made once and kept
// across start-ups, with whatever its queues hold), a syslog and a beat
// sender registry with one sender per destination, and one subscriber per
// enabled reader with receivers (or one trainer per syslog destination in
// training mode). Each stage is built or torn down by one private method.
//
// The service's event log manager starts and stops it at every
// (re)configuration; the forward command runs it once over files, starting
// its readers a few at a time (StartReader).
//
// Threads: made, started, stopped and freed by one owning thread; the
// subscribers, processing threads and senders run on their own threads.
// Ownership: owns every stage; borrows the metrics registry, which must
// outlive it. Readers' positions go to bookmark files in the folder given.
class TPipeline {
 public:
  // Creates the processor with AProcessingThreads threads. ABookmarkDir must
  // exist.
  TPipeline(TMetricsRegistry& AMetrics, int32_t AProcessingThreads, std::string ABookmarkDir);
  ~TPipeline();
  TPipeline(const TPipeline&) = delete;
  TPipeline& operator=(const TPipeline&) = delete;

  // Builds and starts the senders of ACollector's receivers and, with
  // AStartReaders, a subscriber for each enabled reader (trainers instead in
  // training mode). False when the event log API could not be loaded (logged).
  // Throws when a stage cannot be built (a bad expression, two kinds of sender
  // for one destination); the owner then calls Stop.
  [[nodiscard]] bool Start(std::shared_ptr<const TCollector> ACollector, bool AStartReaders = true);
  // Starts the subscriber of reader AIndex of the collector of Start; null when
  // the reader has no receiver (logged). The pipeline owns it until StopReader
  // or Stop.
  TEventLogSubscriber* StartReader(int AIndex);
  // Stops and frees one subscriber of StartReader.
  void StopReader(const TEventLogSubscriber* ASubscriber);
  // Stops and frees the readers, trainers and senders (what the senders did
  // not send goes back to the processor's queues), and saves every position
  // the receivers acknowledged. Never throws.
  void Stop();

  [[nodiscard]] TEventLogMessageProcessor& Processor() { return *FProcessor; }
  [[nodiscard]] const std::string& BookmarkFolder() const { return FBookmarkDir; }

 private:
  [[nodiscard]] bool LoadEventLogApi();
  void InitSyslogSenders();
  void InitBeatSenders();
  void InitTrainers();
  void InitSubscribers();
  void StopSubscribers();
  void StopTrainers();
  void StopSyslogSenders();
  void StopBeatSenders();

  TMetricsRegistry& FMetrics;
  const std::string FBookmarkDir;
  std::unique_ptr<TEventLogMessageProcessor> FProcessor;
  TWinEvt* FWinEvt = nullptr;  // process-wide, never freed
  // The configuration of the current start.
  std::shared_ptr<const TCollector> FCollector;
  std::unique_ptr<TSysLogSenders> FSysLogSenders;
  std::unique_ptr<TBeatSenders> FBeatSenders;
  // Created on first use and kept; emptied by Stop.
  std::optional<std::vector<std::unique_ptr<TEventLogSubscriber>>> FSubscribers;
  std::optional<std::vector<std::unique_ptr<TSyslogTrainer>>> FTrainers;
  // Subscribers that did not stop in time; freed once their threads end.
  TParkedThreads FParkedSubscribers;
};

}  // namespace zor
