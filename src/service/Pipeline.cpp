/*
 * Starts and stops the stages of the pipeline. The constructor registers a metrics probe for the
 * processor's queue depths and batch counters, and the destructor removes it. Start loads the
 * event log API once, then builds the syslog senders, the beat senders, and either trainers or
 * subscribers. Stop tears these down in the reverse direction, readers first and senders last, and
 * then saves the acknowledged positions. StopReader and StopSubscribers allow five seconds per
 * subscriber; a subscriber that does not stop in time is parked instead of freed.
 */
#include "service/Pipeline.h"

#include <algorithm>
#include <string>
#include <utility>

#include "support/Log.h"
#include "support/Utilities.h"

namespace zor {

namespace {

// Stops a sender registry and its senders, puts back what they did not send
// at the head of its outbound queue (Clear), and frees it. The readers'
// backlog probe, which reads the registries, goes first.
template <class TRegistry>
void StopRegistry(std::unique_ptr<TRegistry>& ARegistry, const char* ALine, TEventLogMessageProcessor& AProcessor,
                  TMetricsRegistry& AMetrics) {
  // A registry that was never built is skipped, so Stop also works after a Start that threw
  // part-way.
  if (!ARegistry) return;
  LogInfo("%s", ALine);
  // The backlog probe captures raw registry pointers, so it must be cleared before either registry
  // is freed.
  AProcessor.SetSyslogBacklogProbe(nullptr);
  // Probes are keyed by the registry's address, the same key used by AddProbe in the builders.
  AMetrics.RemoveProbe(ARegistry.get());
  (void)ARegistry->ThreadStop(true, INFINITE);
  ARegistry->Clear();
  ARegistry.reset();
}

}  // namespace

TPipeline::TPipeline(TMetricsRegistry& AMetrics, int32_t AProcessingThreads, std::string ABookmarkDir)
    : FMetrics(AMetrics),
      FBookmarkDir(std::move(ABookmarkDir)),
      FProcessor(std::make_unique<TEventLogMessageProcessor>(AProcessingThreads)) {
  TEventLogMessageProcessor* processor = FProcessor.get();
  // The probe is keyed by the processor's address. Counters are read with relaxed loads, giving a
  // close snapshot rather than one exact instant. For example, 2,500,000,000 ns gives a
  // BatchSecondsSum of 2.5.
  FMetrics.AddProbe(processor, [processor](TMetricsSnapshot& ASnapshot) {
    TProcessorFigures& figures = ASnapshot.Processor;
    figures.InboundQueueDepth = processor->SignalledMessageQueue().Count();
    figures.OutboundSyslogQueueDepth = processor->OutboundSyslogQueue().Count();
    figures.OutboundBeatQueueDepth = processor->OutboundBeatQueue().Count();
    const TProcessingCounters& counters = processor->Counters();
    figures.BatchSecondsSum = static_cast<double>(counters.BatchNanoseconds.load(std::memory_order_relaxed)) / 1e9;
    figures.BatchCount = counters.Batches.load(std::memory_order_relaxed);
  });
}

TPipeline::~TPipeline() {
  // Removed before the members go, so the registry cannot call the probe on a freed processor.
  FMetrics.RemoveProbe(FProcessor.get());
  // The members go in reverse order of declaration: parked subscribers (which
  // may still feed the processor) first, then the processor, which joins its
  // threads before its queues go.
}

bool TPipeline::Start(std::shared_ptr<const TCollector> ACollector, bool AStartReaders) {
  // The collector is replaced at every start, even when the API load below fails.
  FCollector = std::move(ACollector);
  // Returning false here means no sender has been built yet.
  if (!LoadEventLogApi()) return false;
  InitSyslogSenders();
  InitBeatSenders();
  // Training mode and event collection never run together.
  if (FCollector->TrainingMode())
    InitTrainers();
  else if (AStartReaders)
    InitSubscribers();
  return true;
}

void TPipeline::Stop() {
  try {
    // Readers stop first, so nothing new enters the queues while the senders drain. The senders
    // stop before SaveAll, so the acknowledgements they received are included.
    StopSubscribers();
    StopTrainers();
    StopSyslogSenders();
    StopBeatSenders();
    // Every position the receivers acknowledged before they stopped.
    FProcessor->Bookmarks().SaveAll();
  } catch (const std::exception& error) {
    LogError("Error encountered while shutting down: %s", error.what());
  }
}

bool TPipeline::LoadEventLogApi() {
  try {
    // The API is loaded once and reused on later starts.
    if (FWinEvt == nullptr) FWinEvt = TWinEvt::Load();
  } catch (const std::exception& error) {
    LogFatal(TUtilities::Format("Exception loading Winevtapi.dll: %s", error.what()));
    return false;
  }
  return true;
}

void TPipeline::StopReader(const TEventLogSubscriber* ASubscriber) {
  // A pointer that is unknown or already stopped is ignored.
  if (!FSubscribers) return;
  const auto found = std::find_if(FSubscribers->begin(), FSubscribers->end(),
                                  [&](const auto& AEntry) { return AEntry.get() == ASubscriber; });
  if (found == FSubscribers->end()) return;
  // On a time-out the subscriber is moved into the parked list. Its slot, now empty, is erased
  // below either way.
  if (!(*found)->ThreadStop(true, 5000)) {
    LogInfo("Subscribers %s shut down timed out", (*found)->ConfigName().c_str());
    FParkedSubscribers.Park(std::move(*found));
  }
  FSubscribers->erase(found);
}

void TPipeline::StopSubscribers() {
  (void)FParkedSubscribers.Reap();
  if (!FSubscribers) return;
  const int count = static_cast<int>(FSubscribers->size());
  LogInfo("Shutting down %d subscribers", count);
  for (std::unique_ptr<TEventLogSubscriber>& subscriber : *FSubscribers) {
    if (subscriber->ThreadStop(true, 5000)) {
      LogInfo("Subscribers %s shut down", subscriber->ConfigName().c_str());
    } else {
      LogInfo("Subscribers %s shut down timed out", subscriber->ConfigName().c_str());
      FParkedSubscribers.Park(std::move(subscriber));
    }
  }
  LogInfo("%d subscribers shut down", count);
  // The optional stays engaged, so a later start reuses the same vector.
  FSubscribers->clear();
}

void TPipeline::StopTrainers() {
  if (!FTrainers) return;
  LogInfo("Shutting down %d trainers", static_cast<int>(FTrainers->size()));
  // Unlike subscribers, trainers are waited on with no time limit.
  for (std::unique_ptr<TSyslogTrainer>& trainer : *FTrainers) (void)trainer->ThreadStop(true, INFINITE);
  FTrainers->clear();
}

void TPipeline::StopSyslogSenders() {
  StopRegistry(FSysLogSenders, "Shut down syslog senders", *FProcessor, FMetrics);
}

void TPipeline::StopBeatSenders() {
  StopRegistry(FBeatSenders, "Shut down log beat senders", *FProcessor, FMetrics);
}

}  // namespace zor
