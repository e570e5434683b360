#include "beats/BeatSender.h"

#include <cctype>
#include <utility>

#include "platform/ServicePaths.h"
#include "support/Log.h"

namespace zor {

namespace {

std::vector<TBeatNode> SenderNodes(const std::string& AHost, uint16_t APort, const TBeatSenderOptions& AOptions) {
  if (!AOptions.Nodes.empty()) return AOptions.Nodes;
  std::string protocol = AOptions.Protocol;
  for (char& c : protocol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "http" in any letter case is plain HTTP, anything else TLS.
  return {TBeatNode{protocol == "http" ? "http" : "https", AHost, APort}};
}

TBulkPosterSettings PosterSettings(const TBeatNode& ANode, const std::string& AUserName, const std::string& APassword,
                                   const TBeatSenderOptions& AOptions, const TBeatSenderTuning& ATuning) {
  TBulkPosterSettings settings;
  settings.Node = ANode;
  settings.UserName = AUserName;
  settings.Password = APassword;
  settings.ESVersion = AOptions.ESVersion;
  settings.DocumentId = AOptions.DocumentId;
  settings.Create = AOptions.Create;
  settings.Pipeline = AOptions.Pipeline;
  settings.IndexPattern = AOptions.IndexPattern;
  settings.CompressionLevel = AOptions.CompressionLevel;
  settings.CreateTemplate = AOptions.CreateTemplate;
  settings.TemplateName = AOptions.TemplateName;
  settings.TemplateFolder = ATuning.TemplateFolder.empty() ? SvcConfigDir() : ATuning.TemplateFolder;
  settings.ClientOptions = ATuning.ClientOptions;
  settings.ClientOptions.VerifyCertificate = AOptions.VerifyCertificate;
  settings.ClientOptions.CAFile = AOptions.CAFile;
  settings.ClientOptions.ApiKey = AOptions.ApiKey;
  if (AOptions.CompressionLevel != 0) settings.ClientOptions.ContentEncoding = "gzip";
  return settings;
}

}  // namespace

TBeatSender::TBeatSender(std::string AHost, uint16_t APort, std::string AUserName, std::string APassword,
                         const TBeatSenderOptions& ASenderOptions, TBeatSenderTuning ATuning)
    : TSenderWorker(AHost + ":" + std::to_string(APort), "documents",
                    TFlushThresholds{ASenderOptions.QueueCountThreshold, ASenderOptions.QueueSecondsThreshold},
                    TDeliveryTuning{ATuning.Clock, ATuning.RetryInitialMilliseconds, ATuning.RetryMaxMilliseconds,
                                    ATuning.MaxQueuedDocuments, ATuning.Counters}),
      FHost(std::move(AHost)),
      FPort(APort),
      FSenderOptions(ASenderOptions),
      FTuning(std::move(ATuning)),
      FNodes(SenderNodes(FHost, FPort, FSenderOptions)),
      FBalancer(FNodes.size(), FTuning.RetryInitialMilliseconds, FTuning.RetryMaxMilliseconds),
      FProbes(FNodes.size()),
      FProbeDelays(FNodes.size(), 0),
      FTemplateSettled(!ASenderOptions.CreateTemplate) {
  const size_t posters = FTuning.Posters == 0 ? 1 : FTuning.Posters;
  for (const TBeatNode& node : FNodes) {
    const TBulkPosterSettings settings = PosterSettings(node, AUserName, APassword, FSenderOptions, FTuning);
    FPosters.emplace_back();
    for (size_t i = 0; i < posters; ++i)
      FPosters.back().push_back(std::make_unique<TBulkPoster>(settings, &FDoneEvent));
    FPosterCount += posters;
    FNodeCounters.push_back(FCounters->Node(node.URL()));
  }
}

TBeatSender::~TBeatSender() {
  // The sender thread settles its requests before it ends; then the posters
  // go (ending any question still waiting), before the event they set.
  (void)ThreadStop(true, INFINITE);
  FPosters.clear();
}

std::string TBeatSender::AddBeat(TItemPtr&& ADocument) {
  if (!ADocument) return {};
  std::string text = ADocument->AsJSONString();
  AddItem(std::move(ADocument));
  return text;
}

size_t TBeatSender::QueuedCount() const { return TSenderWorker::QueuedCount() + FInHand.load(); }

bool TBeatSender::BeforeThreadStart(bool AWaitTillStarted) {
  (void)AWaitTillStarted;
  for (auto& node : FPosters)
    for (auto& poster : node) (void)poster->ThreadStart(false, 0);
  return true;
}

bool TBeatSender::Execute() {
  // The template question comes first, before any document arrives.
  Pump();
  (void)TSenderWorker::Execute();
  // Stopping: start nothing new, let the requests in flight end, and put
  // back what they did not deliver. Questions to nodes put aside end with
  // the posters.
  FStopping = true;
  while (!FJobs.empty()) {
    if (!FDoneEvent.WaitFor(1000)) continue;
    FDoneEvent.Reset();
    WorkDone();
  }
  return true;
}

void TBeatSender::Flush() {
  if (FTemplateSettled && FJobs.empty() && FKept.empty() && TSenderWorker::QueuedCount() == 0) {
    LogDebug("No Beats to Flush");
    return;
  }
  FDraining = true;
  Pump();
}

TBulkPoster* TBeatSender::IdlePoster(size_t ANode) {
  for (auto& poster : FPosters[ANode])
    if (poster->Idle()) return poster.get();
  return nullptr;
}

void TBeatSender::StartProbes() {
  for (size_t node = 0; node < FNodes.size(); ++node) {
    if (FBalancer.InService(node) || FProbes[node]) continue;
    TBulkPoster* poster = IdlePoster(node);
    if (poster == nullptr) continue;  // again when one of its requests ends
    FProbes[node] = std::make_unique<TBulkJob>(TBulkJob::TKind::bjProbe, node);
    FProbes[node]->DelayMs = FProbeDelays[node];
    poster->Post(FProbes[node].get());
  }
}

void TBeatSender::NodeFailed(size_t ANode, const std::string& AFailure, bool AQuestion) {
  FNodeCounters[ANode]->Connected.store(0, std::memory_order_relaxed);
  FNodeCounters[ANode]->NoteAttempt(AFailure);
  ++FNodeCounters[ANode]->FailedAttempts;
  // Another request that was on its way to a node already put aside, or a
  // question that was not answered: the wait grows only with the questions.
  if (!FBalancer.InService(ANode) && !AQuestion) return;
  FProbeDelays[ANode] = FBalancer.PutAside(ANode);
  LogError("[Senders] %s: node %s put aside (%s); next attempt in %u ms", Destination().c_str(),
             FNodes[ANode].URL().c_str(), AFailure.c_str(), FProbeDelays[ANode]);
}

void TBeatSender::ProbeDone(size_t ANode) {
  const std::unique_ptr<TBulkJob> probe = std::move(FProbes[ANode]);
  if (FStopping) return;
  if (probe->NodeFailed) {
    // With no node in service, each unanswered question is a failed attempt
    // of the destination as a whole (for a single node: as every retry was).
    if (!FBalancer.AnyInService()) {
      ++FFailedAttempts;
      NoteAttempt(probe->Failure);
    }
    NodeFailed(ANode, probe->Failure, true);
    return;
  }
  FBalancer.Restore(ANode);
  FNodeCounters[ANode]->Connected.store(1, std::memory_order_relaxed);
  LogInfo("[Senders] %s: node %s answers again", Destination().c_str(), FNodes[ANode].URL().c_str());
  FDraining = true;
}

void TBeatSender::Pump() {
  if (FStopping) return;
  StartProbes();
  if (BackingOff() || !FKept.empty()) return;
  const auto hasRoom = [this](size_t ANode) { return IdlePoster(ANode) != nullptr; };
  if (!FTemplateSettled) {
    if (!FJobs.empty()) return;  // the question is out
    const std::optional<size_t> node = FBalancer.Next(hasRoom);
    if (!node) return;
    FJobs.push_back(std::make_unique<TBulkJob>(TBulkJob::TKind::bjTemplate, *node));
    IdlePoster(*node)->Post(FJobs.back().get());
    return;
  }
  // Finished requests wait in FJobs until those before them have finished;
  // that bounds what is in hand to twice the pool.
  while (FJobs.size() < 2 * FPosterCount) {
    const std::optional<size_t> node = FBalancer.Next(hasRoom);
    if (!node) break;
    std::deque<TItemPtr> documents = TakeQueuedItems(FTuning.MaxBulkDocuments == 0 ? 1 : FTuning.MaxBulkDocuments);
    if (documents.empty()) break;
    auto job = std::make_unique<TBulkJob>(TBulkJob::TKind::bjBulk, *node);
    job->Documents.reserve(documents.size());
    for (TItemPtr& document : documents) job->Documents.push_back(std::move(document));
    FInHand += job->Documents.size();
    LogInfo("Dequeued %d messages", static_cast<int>(job->Documents.size()));
    FJobs.push_back(std::move(job));
    IdlePoster(*node)->Post(FJobs.back().get());
  }
  FDraining = TSenderWorker::QueuedCount() != 0;
}

void TBeatSender::WorkDone() {
  for (size_t node = 0; node < FProbes.size(); ++node)
    if (FProbes[node] && FProbes[node]->Done.load(std::memory_order_acquire)) ProbeDone(node);

  TDeliveryAttempt<TLogBeat> attempt;
  // In the order the requests started, so kept documents stay in order.
  while (!FJobs.empty() && FJobs.front()->Done.load(std::memory_order_acquire)) {
    std::unique_ptr<TBulkJob> job = std::move(FJobs.front());
    FJobs.pop_front();
    if (job->Kind == TBulkJob::TKind::bjTemplate) {
      if (job->TemplateSettled) {
        FTemplateSettled = true;
        FDraining = true;
      } else if (job->NodeFailed) {
        // Asked again at once of a node in service, or once one answers.
        ++FFailedAttempts;
        NoteAttempt(job->Failure);
        NodeFailed(job->Node, job->Failure);
        FDraining = true;
      } else {
        ++FFailedAttempts;
        NoteAttempt(job->Failure);
        const uint32_t delay = StartBackOff();
        LogError("[Senders] %s: %s; next attempt in %u ms", Destination().c_str(), job->Failure.c_str(), delay);
      }
      continue;
    }
    TDestinationCounters& node = *FNodeCounters[job->Node];
    ++node.Requests;
    node.Bytes += job->BodyBytes;
    FCounters->Bytes += job->BodyBytes;
    ++FCounters->Requests;
    if (job->NodeFailed) {
      NodeFailed(job->Node, job->Failure);
    } else {
      FBalancer.NoteSuccess(job->Node);
      node.Connected.store(1, std::memory_order_relaxed);
    }
    const std::string reason = SortOutcome(*job, attempt);
    if (!reason.empty() && FKeptReason.empty()) FKeptReason = reason;
    if (!reason.empty() && !job->NodeFailed) FKeptWait = true;
  }
  if (!FKept.empty() && FJobs.empty()) {
    // Every request of the round has ended: the kept documents go back in
    // front of the queue in one piece. They wait for the back-off unless
    // only failed nodes kept them: then they go to the nodes in service (or
    // to the first node that answers again).
    FInHand -= FKept.size();
    const std::string failure = FKeptReason.empty() ? "not indexed" : FKeptReason;
    FKeptReason.clear();
    const bool wait = FKeptWait;
    FKeptWait = false;
    Settle(attempt, std::move(FKept), failure, wait);
    FKept.clear();
    if (!wait) FDraining = true;
  } else if (!FKept.empty()) {
    SettleDecided(attempt);
  } else if (!attempt.Sent.empty() || !attempt.Dropped.empty()) {
    Settle(attempt, {}, {});
  }
  if (FDraining)
    Pump();
  else if (!FStopping)
    StartProbes();
}

std::string TBeatSender::SortOutcome(TBulkJob& AJob, TDeliveryAttempt<TLogBeat>& AAttempt) {
  const std::vector<TBulkItemResult>& results = AJob.Response.Items();
  FCounters->LastStatus.store(AJob.Response.StatusCode(), std::memory_order_relaxed);
  TDestinationCounters& node = *FNodeCounters[AJob.Node];
  node.LastStatus.store(AJob.Response.StatusCode(), std::memory_order_relaxed);
  // A conflict of a create action with a document id: the document is
  // stored already (sent before, its answer lost).
  const bool conflictIsStored = FSenderOptions.Create && FSenderOptions.DocumentId;
  std::string kept;
  for (size_t i = 0; i < AJob.Documents.size(); ++i) {
    TItemPtr& document = AJob.Documents[i];
    TBulkOutcome outcome = i < results.size() ? results[i].Outcome : TBulkOutcome::boRetry;
    if (outcome == TBulkOutcome::boRejected && conflictIsStored && results[i].Status == 409)
      outcome = TBulkOutcome::boAccepted;
    switch (outcome) {
      case TBulkOutcome::boAccepted:
        AAttempt.Sent.push_back(std::move(document));
        ++node.Sent;
        --FInHand;
        break;
      case TBulkOutcome::boRejected:
        LogError("[Senders] %s refused a document for index %s (status %d): %s: %s", Destination().c_str(),
                 BeatIndexName(FSenderOptions.IndexPattern, document->LogDate()).c_str(), results[i].Status,
                 results[i].ErrorType.c_str(), results[i].ErrorReason.c_str());
        FCounters->NoteRejected(results[i].ErrorType);
        AAttempt.Dropped.push_back(std::move(document));
        --FInHand;
        break;
      case TBulkOutcome::boRetry:
        if (kept.empty())
          kept = !AJob.Failure.empty()       ? AJob.Failure
                 : i < results.size()        ? "status " + std::to_string(results[i].Status) + " " +
                                                   results[i].ErrorType
                                             : "no result";
        FKept.push_back(std::move(document));
        break;
    }
  }
  return kept;
}

}  // namespace zor
