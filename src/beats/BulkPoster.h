#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "beats/BeatNode.h"
#include "beats/BulkResponse.h"
#include "beats/EndpointClient.h"
#include "beats/GzipEncoder.h"
#include "beats/LogBeat.h"
#include "core/CustomThread.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"

namespace zor {

// One piece of network work of a beat sender: the template question, one
// bulk request, or the question whether a node put aside answers again. The
// sender thread fills it and owns it; while a poster works on it, only that
// poster touches it, and it hands it back by setting Done.
struct TBulkJob {
  enum class TKind : uint8_t { bjTemplate = 0, bjBulk = 1, bjProbe = 2 };

  explicit TBulkJob(TKind AKind, size_t ANode = 0) : Kind(AKind), Node(ANode) {}

  const TKind Kind;
  // The index of the node (in the sender's list) the job runs on.
  const size_t Node;
  // Probe: how long the poster waits before it asks.
  uint32_t DelayMs = 0;
  // Bulk: the documents, oldest first.
  std::vector<std::unique_ptr<TLogBeat>> Documents;

  // Written by the poster before Done.
  // Bulk: one result per document (a failed request gives every document
  // the same one).
  TBulkResponse Response;
  // Template: false when the endpoint did not answer, so the question must
  // be asked again later.
  bool TemplateSettled = false;
  // Why the request failed, for the sender's retry line.
  std::string Failure;
  // The node did not answer, or answered 5xx to the request as a whole (a
  // probe: did not answer well): it is put aside.
  bool NodeFailed = false;
  // Bytes of the body sent (compressed when the sender compresses).
  size_t BodyBytes = 0;
  std::atomic<bool> Done{false};
};

// What a poster needs to know of its sender's receiver.
struct TBulkPosterSettings {
  TBeatNode Node;
  std::string UserName;
  std::string Password;
  int32_t ESVersion = 6;
  // Every action line carries the document's BulkDocumentId as "_id".
  bool DocumentId = false;
  // "create" actions instead of "index".
  bool Create = false;
  // The ingest pipeline requests name; empty: none.
  std::string Pipeline;
  // The index name pattern (BeatIndexName; empty: the daily default).
  std::string IndexPattern;
  // 1 to 9: bodies go gzip-compressed at this level; 0: as they are.
  int CompressionLevel = 0;
  bool CreateTemplate = true;
  std::string TemplateName;
  // Where winlogbeat_template_<ESVersion>.json lies.
  std::string TemplateFolder;
  TEndpointClientOptions ClientOptions;
};

// The bulk action line of a document for index AIndex (a name, escaped here
// as JSON needs): an "index" action, or a "create" one with ACreate; with
// "_type" for servers of version 7 and below, which expect it, and without
// for 8 and later, which refuse it; with "_id" when ADocumentId is not empty
// (it must need no JSON escaping).
[[nodiscard]] std::string BulkActionLine(int32_t AESVersion, const std::string& AIndex,
                                         const std::string& ADocumentId = {}, bool ACreate = false);
// The index of a document of ADate: APattern with "%Y", "%m" and "%d"
// replaced by the four-digit year, the month and the day of ADate's UTC day,
// and "%%" by "%"; any other character as it is. An empty APattern is the
// daily "winlogbeat-%Y-%m-%d".
[[nodiscard]] std::string BeatIndexName(const std::string& APattern, TDateTime ADate);
// The resource of a bulk request: "_bulk", with "?pipeline=" and APipeline
// (percent-encoded) when APipeline is not empty.
[[nodiscard]] std::string BulkResource(const std::string& APipeline);
// The deterministic document id of ADocument: the SHA-256 digest of its
// IdentityText in 64 lower-case hex digits, so the same event gets the same
// id from any run; empty when the document has no identity.
[[nodiscard]] std::string BulkDocumentId(const TLogBeat& ADocument);
// "YYYY-MM-DD" of the UTC day of ADate.
[[nodiscard]] std::string BeatDayText(TDateTime ADate);

// A thread of a beat sender's small fixed pool, bound to one node: it runs one
// TBulkJob at a time on its own HTTP client (so the connection is kept from
// one request to the next) and sets the sender's done event when the job is done. The sender
// thread never waits for the network.
//
// Threads: Post and Idle are for the sender thread; the body runs the jobs.
// The job and the done event are borrowed; the job is the poster's from Post
// until it sets Done. The owner stops the poster (waiting) before freeing it.
class TBulkPoster : public TCustomThread {
 public:
  TBulkPoster(const TBulkPosterSettings& ASettings, TEvent* ADoneEvent);
  ~TBulkPoster() override;

  // Hands AJob over; the poster must be idle.
  void Post(TBulkJob* AJob) EXCLUDES(FLock);
  // No job, or the last one is done.
  [[nodiscard]] bool Idle() const EXCLUDES(FLock);

 protected:
  bool Execute() override;

 private:
  void Run(TBulkJob& AJob);
  void RunBulk(TBulkJob& AJob);
  void RunTemplate(TBulkJob& AJob);
  void RunProbe(TBulkJob& AJob);
  // The body to send: FBody itself, or its gzip form.
  std::string_view Encoded(const std::string& ABody);
  // The compact template text to upload; empty (logged) when there is none.
  std::string TemplateText();
  TEndpointClient& Client();

  const TBulkPosterSettings FSettings;
  TEvent* const FDoneEvent;
  mutable TCriticalSection FLock;
  TBulkJob* FJob GUARDED_BY(FLock) = nullptr;
  TEvent FJobEvent;
  // The poster thread's own.
  std::unique_ptr<TEndpointClient> FClient;
  std::unique_ptr<TGzipEncoder> FGzip;
  std::string FBody;
  std::string FCompressed;
};

}  // namespace zor
