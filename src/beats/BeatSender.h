#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "beats/BeatNode.h"
#include "beats/BulkPoster.h"
#include "beats/EndpointClient.h"
#include "beats/LogBeat.h"
#include "delivery/NodeBalancer.h"
#include "delivery/SenderWorker.h"
#include "platform/Event.h"

namespace zor {

// Options of one beat sender, copied into it.
struct TBeatSenderOptions {
  int32_t ESVersion = 6;
  // Each document's action line carries its deterministic "_id"
  // (BulkDocumentId), so a document sent again replaces its first copy.
  bool DocumentId = false;
  std::string Protocol = "http";
  bool CreateTemplate = true;
  std::string TemplateName = "template_winlogbeat";
  uint32_t QueueCountThreshold = 0;
  uint32_t QueueSecondsThreshold = 0;
  // Over https: check the endpoint's certificate, against CAFile (PEM) or the
  // system's trust store when CAFile is empty.
  bool VerifyCertificate = false;
  std::string CAFile;
  // The nodes requests go to; empty: the one node of Protocol, the host and
  // the port the sender is made with (which are then only its key).
  std::vector<TBeatNode> Nodes;
  // 1 to 9: bodies are sent gzip-compressed at this level; 0: as they are.
  int CompressionLevel = 0;
  // "create" actions; a conflict (409) of a document with DocumentId counts
  // as stored, since its first copy is.
  bool Create = false;
  std::string Pipeline;
  // The index name pattern (BeatIndexName).
  std::string IndexPattern;
  // Authorises with "ApiKey" instead of the user name and password.
  std::string ApiKey;
};

// Settings that the service leaves at their defaults and tests and
// benchmarks change.
struct TBeatSenderTuning {
  // Time source of the flush thresholds and the retry back-off (null: the
  // steady clock).
  TDeliveryTuning::TClock Clock;
  uint32_t RetryInitialMilliseconds = 1000;
  uint32_t RetryMaxMilliseconds = 60000;
  // The most documents a sender keeps queued; beyond it the oldest are
  // dropped. The readers are held back long before (the pipeline's backlog
  // probe), so this only bounds memory.
  size_t MaxQueuedDocuments = 100000;
  // Bulk requests in flight at once to each node, each on its own connection.
  size_t Posters = 2;
  // The most documents of one bulk request.
  size_t MaxBulkDocuments = 2000;
  // Where the template files lie (empty: SvcConfigDir).
  std::string TemplateFolder;
  // Time-outs of the HTTP client (the certificate check comes from the
  // options).
  TEndpointClientOptions ClientOptions;
  // Where the sender counts (null: counters of its own).
  std::shared_ptr<TDestinationCounters> Counters;
};

// The worker thread that delivers beat documents to one Elasticsearch-style
// endpoint: one node, or the nodes of a cluster. It is the HTTP part on top
// of the delivery core (TSenderWorker: queue, thresholds, back-off, outcome
// per document).
//
// Producers (the registry) hand documents over with AddBeatBatch and AddBeat
// from any thread. On a flush the sender thread takes up to MaxBulkDocuments
// documents at a time off the head of the queue and gives each such bulk
// request to an idle poster (TBulkPoster, Posters threads per node, each with
// its kept connection), choosing the node round robin among those in service
// (TNodeBalancer). The poster builds the body (each document's action line
// names its index, by default "winlogbeat-YYYY-MM-DD" of its UTC day),
// compresses it when asked, and posts it. The sender thread never waits for
// the network.
//
// Delivery: the answer is read per document (TBulkResponse). Documents the
// endpoint indexed are sent; documents it refused for good (a 4xx other than
// 429, e.g. a mapping error) are logged with the error's type and reason and
// dropped; all others (429, 5xx, no answer, a dropped connection, an answer
// that is not a bulk response) are kept: no new request starts until every
// request in flight has ended, then the kept documents go back to the head of
// the queue in their order, ahead of anything newer. So documents that must
// be retried are never overtaken by later ones beyond the requests already
// in flight.
//
// Nodes: a node that does not answer or answers a request as a whole with
// 5xx is put aside; one of its posters asks it again in the background (a
// HEAD of its root) after the node's back-off (1 s doubling to 60 s), and it
// comes back into service once it answers. Documents kept because their node
// failed go again at once to the nodes in service; while none is, they wait
// for a node to come back. Documents kept for other reasons (429, an item's
// 5xx, an answer that is not a bulk response) wait for the sender's back-off
// (1 s doubling to 60 s, one log line per attempt), as for a single node.
//
// Template: with CreateTemplate, the first thing the sender does is ask the
// endpoint for the template and upload winlogbeat_template_<ESVersion>.json
// when it is missing. No bulk request goes out before that is settled; while
// the endpoint does not answer, the question is asked again after the
// back-off. A missing or unreadable template file is one ERROR line, and
// delivery goes on without a template.
//
// Stop: the thread lets the requests in flight end and puts their undelivered
// documents back in the queue before it finishes, so the owner takes every
// document that was not delivered with TakeQueued.
class TBeatSender : public TSenderWorker<TLogBeat> {
 public:
  TBeatSender(std::string AHost, uint16_t APort, std::string AUserName, std::string APassword,
              const TBeatSenderOptions& ASenderOptions, TBeatSenderTuning ATuning = {});
  ~TBeatSender() override;

  // Takes every document of ABatch, in list order; ABatch is left empty.
  void AddBeatBatch(TItemList&& ABatch) { AddBatch(std::move(ABatch)); }
  // Takes ADocument and queues it; returns its JSON text.
  std::string AddBeat(TItemPtr&& ADocument);

  const std::string& Host() const { return FHost; }
  uint16_t Port() const { return FPort; }
  const std::string& DestinationHost() const { return FHost; }
  uint16_t DestinationPort() const { return FPort; }
  const TBeatSenderOptions& SenderOptions() const { return FSenderOptions; }

  // Documents queued, in requests in flight, and kept for a retry.
  size_t QueuedCount() const override;

 protected:
  bool BeforeThreadStart(bool AWaitTillStarted) override;
  bool Execute() override;
  void Flush() override;
  TEvent* WorkDoneEvent() override { return &FDoneEvent; }
  void WorkDone() override;

 private:
  // Starts what can be started: the template question, or bulk requests on
  // idle posters while documents are queued.
  void Pump();
  TBulkPoster* IdlePoster(size_t ANode);
  // Asks every node put aside whose question is not out again, after its
  // wait.
  void StartProbes();
  void ProbeDone(size_t ANode);
  // ANode failed with AFailure (AQuestion: the question whether it answers
  // again): put aside, its question scheduled.
  void NodeFailed(size_t ANode, const std::string& AFailure, bool AQuestion = false);
  // Sorts the outcome of one finished bulk request into AAttempt (sent,
  // dropped) and FKept (retry); returns why documents were kept, or "".
  std::string SortOutcome(TBulkJob& AJob, TDeliveryAttempt<TLogBeat>& AAttempt);

  const std::string FHost;
  const uint16_t FPort;
  const TBeatSenderOptions FSenderOptions;
  const TBeatSenderTuning FTuning;
  const std::vector<TBeatNode> FNodes;
  TEvent FDoneEvent;
  // Per node.
  std::vector<std::vector<std::unique_ptr<TBulkPoster>>> FPosters;
  std::vector<std::shared_ptr<TDestinationCounters>> FNodeCounters;
  size_t FPosterCount = 0;
  // Documents in requests in flight and kept for a retry.
  std::atomic<size_t> FInHand{0};

  // The sender thread's own.
  std::deque<std::unique_ptr<TBulkJob>> FJobs;  // in the order they started
  std::deque<TItemPtr> FKept;                   // to retry, oldest first
  std::string FKeptReason;
  // Kept for another reason than a failed node: the next round waits.
  bool FKeptWait = false;
  TNodeBalancer FBalancer;
  // Per node: the question out to a node put aside, and its wait.
  std::vector<std::unique_ptr<TBulkJob>> FProbes;
  std::vector<uint32_t> FProbeDelays;
  bool FTemplateSettled;
  bool FDraining = false;
  bool FStopping = false;
};

}  // namespace zor
