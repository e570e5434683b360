/*
 * Builds and sends the network work of a beat sender. The free functions turn a document into its
 * bulk action line, index name, deterministic id and request resource. TBulkPoster runs one
 * TBulkJob at a time on its own thread. Post stores the job and wakes Execute, which runs the
 * template question, a probe or a bulk request, clears FJob, and only then sets the job's Done
 * flag and the shared done event. Results go back only through the job's fields, and the HTTP
 * client is dropped after an exception or before a probe so the next job reconnects.
 */
#include "beats/BulkPoster.h"

#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "support/Json.h"
#include "support/Log.h"
#include "support/TextFile.h"
#include "support/Utilities.h"

namespace zor {

namespace {

constexpr const char* JsonType = "application/json";

// A body this large is not kept for the next request.
constexpr size_t KeptBodyBytes = 64 * 1024 * 1024;

// The cast makes bytes of 128 and above non-trimmable; only space and ASCII control characters are
// cut.
bool IsSpaceOrControl(char AChar) { return static_cast<unsigned char>(AChar) <= 32; }

std::string Trimmed(const std::string& AText) {
  size_t first = 0, last = AText.size();
  while (first < last && IsSpaceOrControl(AText[first])) ++first;
  while (last > first && IsSpaceOrControl(AText[last - 1])) --last;
  return AText.substr(first, last - first);
}

// A status that says the endpoint could not answer the question now.
bool AnswerLater(int AStatus) { return AStatus < 0 || AStatus == 429 || AStatus >= 500; }

// A status that says the node itself is not well: no answer, or a 5xx to the
// request as a whole.
bool NodeUnwell(int AStatus) { return AStatus < 0 || AStatus >= 500; }

}  // namespace

std::string BulkActionLine(int32_t AESVersion, const std::string& AIndex, const std::string& ADocumentId,
                           bool ACreate) {
  // The index name goes through JSON escaping, while ADocumentId is pasted in as it stands.
  std::string line = ACreate ? "{\"create\":{\"_index\":" : "{\"index\":{\"_index\":";
  Json::AppendCompact(line, TJSONValue(AIndex));
  // For example, version 7 gives {"index":{"_index":"logs", "_type":"winLogBeat"}}, and version 8
  // gives the same line without "_type".
  if (AESVersion <= 7) line += ", \"_type\":\"winLogBeat\"";
  if (!ADocumentId.empty()) line += ",\"_id\":\"" + ADocumentId + "\"";
  return line + "}}";
}

std::string BulkDocumentId(const TLogBeat& ADocument) {
  const std::string identity = ADocument.IdentityText();
  // An empty id makes BulkActionLine leave out "_id", so such a document is indexed without one.
  if (identity.empty()) return {};
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(identity.data()), identity.size(), digest.data());
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  // Each byte becomes two hex digits, high nibble first: 0xA5 gives "a5", so the 32 digest bytes
  // give 64 characters.
  for (const unsigned char byte : digest) {
    text += Hex[byte >> 4];
    text += Hex[byte & 15];
  }
  return text;
}

std::string BeatDayText(TDateTime ADate) {
  // The first 10 characters of the ISO timestamp are its "YYYY-MM-DD" part.
  return TUtilities::DateTimeToISOTimestampString(ADate).substr(0, 10);
}

std::string BeatIndexName(const std::string& APattern, TDateTime ADate) {
  const std::string& pattern = APattern.empty() ? std::string("winlogbeat-%Y-%m-%d") : APattern;
  // A pattern without '%' is a fixed index name, returned without working out the day.
  if (pattern.find('%') == std::string::npos) return pattern;
  // "YYYY-MM-DD"
  const std::string day = BeatDayText(ADate);
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A '%' as the last character is copied as it is, so "logs-%" stays "logs-%".
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      name += pattern[i];
      continue;
    }
    // This takes the character after '%' from day "YYYY-MM-DD": year at 0..3, month at 5..6, day
    // at 8..9. For example, "a-%m%q" gives "a-" plus the month, then "%q".
    switch (pattern[++i]) {
      case 'Y': name += day.substr(0, 4); break;
      case 'm': name += day.substr(5, 2); break;
      case 'd': name += day.substr(8, 2); break;
      case '%': name += '%'; break;
      default:
        name += '%';
        name += pattern[i];
    }
  }
  return name;
}

std::string BulkResource(const std::string& APipeline) {
  if (APipeline.empty()) return "_bulk";
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string resource = "_bulk?pipeline=";
  for (const char c : APipeline) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // The cast keeps isalnum defined for negative chars. Anything but letters, digits and "-_.~"
    // is encoded per byte, so "a b" gives "_bulk?pipeline=a%20b".
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      resource += c;
    } else {
      resource += '%';
      resource += Hex[byte >> 4];
      resource += Hex[byte & 15];
    }
  }
  return resource;
}

TBulkPoster::TBulkPoster(const TBulkPosterSettings& ASettings, TEvent* ADoneEvent)
    : FSettings(ASettings), FDoneEvent(ADoneEvent) {}

// Stops the thread and waits without limit before the client, buffers and job pointer it uses are
// destroyed.
TBulkPoster::~TBulkPoster() { (void)ThreadStop(true, INFINITE); }

void TBulkPoster::Post(TBulkJob* AJob) {
  TCriticalSectionGuard guard(FLock);
  // Overwrites FJob without checking it, which is why the sender must only Post to an idle poster.
  FJob = AJob;
  FJobEvent.Set();
}

bool TBulkPoster::Idle() const {
  TCriticalSectionGuard guard(FLock);
  return FJob == nullptr;
}

bool TBulkPoster::Execute() {
  for (;;) {
    const uint32_t result = WaitForAny({FShouldFinishEvent.get(), &FJobEvent}, INFINITE);
    // Index 0 is the stop event and index 1 the job event; any other result loops back to the
    // wait.
    if (result == WAIT_OBJECT_0) break;
    if (result != WAIT_OBJECT_0 + 1) continue;
    // The event is reset before FJob is read, so a Post that comes after this reset sets the event
    // again and is not lost.
    FJobEvent.Reset();
    TBulkJob* job;
    {
      TCriticalSectionGuard guard(FLock);
      job = FJob;
    }
    if (job == nullptr) continue;
    Run(*job);
    // Idle before Done: once Done, the sender may free the job.
    {
      TCriticalSectionGuard guard(FLock);
      FJob = nullptr;
    }
    // The release store publishes everything Run wrote into the job before Done can read true.
    job->Done.store(true, std::memory_order_release);
    FDoneEvent->Set();
  }
  return true;
}

TEndpointClient& TBulkPoster::Client() {
  if (!FClient)
    FClient = std::make_unique<TEndpointClient>(FSettings.Node.Endpoint(), FSettings.Node.Port, FSettings.UserName,
                                                FSettings.Password, "_bulk", FSettings.ClientOptions);
  return *FClient;
}

// The view points at ABody or at FCompressed, so it is only valid until the next Encoded call or
// until ABody changes.
std::string_view TBulkPoster::Encoded(const std::string& ABody) {
  if (FSettings.CompressionLevel == 0) return ABody;
  if (!FGzip) FGzip = std::make_unique<TGzipEncoder>(FSettings.CompressionLevel);
  FGzip->Encode(ABody, FCompressed);
  return FCompressed;
}

void TBulkPoster::Run(TBulkJob& AJob) {
  try {
    if (AJob.Kind == TBulkJob::TKind::bjTemplate)
      RunTemplate(AJob);
    else if (AJob.Kind == TBulkJob::TKind::bjProbe)
      RunProbe(AJob);
    else
      RunBulk(AJob);
  } catch (const std::exception& e) {
    // Nothing is known of what the endpoint did: the whole job again later.
    AJob.Failure = e.what();
    // Only a probe that throws puts its node aside; a bulk or template job that throws is just
    // retried as a whole.
    AJob.NodeFailed = AJob.Kind == TBulkJob::TKind::bjProbe;
    AJob.TemplateSettled = false;
    // Status -1 is not a refused-body status, so every document gets boRetry, with the exception
    // text as its reason.
    AJob.Response = TBulkResponse::FromExchange(-1, e.what(), {}, AJob.Documents.size());
    FClient.reset();
  }
}

void TBulkPoster::RunBulk(TBulkJob& AJob) {
  FBody.clear();
  std::string indexes;
  // NAN equals nothing, so the first document always builds its action line.
  double lastDay = NAN;
  std::string action, index;
  for (const auto& document : AJob.Documents) {
    // Documents of one request mostly share their day: the action line is
    // made again only when the day changes.
    const double day = std::floor(document->LogDate());
    if (day != lastDay) {
      lastDay = day;
      index = BeatIndexName(FSettings.IndexPattern, document->LogDate());
      action = BulkActionLine(FSettings.ESVersion, index, {}, FSettings.Create);
      if (indexes.find(index) == std::string::npos) indexes += (indexes.empty() ? "" : ",") + index;
    }
    // With DocumentId each line carries its own id, so the cached line is not used.
    if (FSettings.DocumentId)
      FBody += BulkActionLine(FSettings.ESVersion, index, BulkDocumentId(*document), FSettings.Create);
    else
      FBody += action;
    FBody += "\r\n";
    document->AppendJSON(FBody);
    FBody += "\r\n";
  }
  TEndpointClient& client = Client();
  const std::string_view body = Encoded(FBody);
  // When compression is on, this counts the compressed bytes.
  AJob.BodyBytes = body.size();
  const std::string answer = client.Post(BulkResource(FSettings.Pipeline), body, JsonType, JsonType);
  AJob.Response =
      TBulkResponse::FromExchange(client.StatusCode(), client.StatusText(), answer, AJob.Documents.size());
  // RequestFailed covers a non-2xx status, an answer that cannot be read as a bulk response, and
  // an item count that differs from the document count.
  if (AJob.Response.RequestFailed()) {
    // Only no answer or a 5xx puts the node aside; a 429 or another 4xx leaves it in service.
    AJob.NodeFailed = NodeUnwell(client.StatusCode());
    const std::string reason = client.LastError().empty() ? client.StatusText() : client.LastError();
    LogError("POST Failed for key %s with message %s: %s", indexes.c_str(), client.FullURL().c_str(),
             reason.c_str());
    AJob.Failure = reason.empty() ? "no answer" : reason;
  } else {
    LogInfo("POST %d messages to index %s at %s sucessful",
            static_cast<int>(AJob.Response.Count(TBulkOutcome::boAccepted)), indexes.c_str(),
            client.FullURL().c_str());
  }
  // Buffers over 64 MiB are released by swapping with an empty string; smaller ones keep their
  // capacity for the next request.
  if (FBody.capacity() > KeptBodyBytes) std::string().swap(FBody);
  if (FCompressed.capacity() > KeptBodyBytes) std::string().swap(FCompressed);
}

void TBulkPoster::RunProbe(TBulkJob& AJob) {
  // The wait of the node's back-off, cut short by a stop.
  if (AJob.DelayMs != 0 && WaitForAny({FShouldFinishEvent.get()}, AJob.DelayMs) == WAIT_OBJECT_0) {
    // A stop during the wait reports the node as still failed, so it is not put back into service.
    AJob.NodeFailed = true;
    AJob.Failure = "stopped";
    return;
  }
  // A fresh connection: the kept one may be what broke.
  FClient.reset();
  TEndpointClient& client = Client();
  // Any status below 500 counts as answering, so even a 401 brings the node back.
  const int status = client.Head("");
  AJob.NodeFailed = NodeUnwell(status);
  if (AJob.NodeFailed)
    AJob.Failure = client.LastError().empty() ? "no answer" : client.LastError();
}

void TBulkPoster::RunTemplate(TBulkJob& AJob) {
  TEndpointClient& client = Client();
  const std::string resource = "_template/" + FSettings.TemplateName;
  const std::string url = client.EndpointURL() + "/" + resource;
  const int exists = client.Head(resource);
  // 200 means the template exists; nothing is uploaded.
  if (exists == 200) {
    AJob.TemplateSettled = true;
    return;
  }
  // No answer, 429 or 5xx leaves TemplateSettled false, so the question is asked again later;
  // other statuses, such as 404, lead to the upload.
  if (AnswerLater(exists)) {
    AJob.NodeFailed = NodeUnwell(exists);
    AJob.Failure = "template check at " + url + ": " + (client.LastError().empty() ? "no answer" : client.LastError());
    return;
  }
  const std::string text = TemplateText();
  // A missing or unreadable file still settles the question, so bulk requests are not held back.
  if (text.empty()) {
    AJob.TemplateSettled = true;
    return;
  }
  client.Put(resource, Encoded(text), JsonType, JsonType);
  const int status = client.StatusCode();
  if (AnswerLater(status)) {
    AJob.NodeFailed = NodeUnwell(status);
    AJob.Failure = "template upload to " + url + ": " + (client.LastError().empty() ? "no answer" : client.LastError());
    return;
  }
  // Any status that is not retried settles the question, including one such as 400, which is only
  // logged.
  AJob.TemplateSettled = true;
  if (status == 200)
    LogInfo("Template created!");
  else
    LogError("%s creation failed!", url.c_str());
}

std::string TBulkPoster::TemplateText() {
  char name[64];
  std::snprintf(name, sizeof name, "winlogbeat_template_%d.json", FSettings.ESVersion);
  const std::string path = (std::filesystem::path(FSettings.TemplateFolder) / name).string();
  std::error_code error;
  // The error_code overload means a missing folder or an access error does not throw; either one
  // counts as a missing file.
  if (!std::filesystem::is_regular_file(path, error)) {
    LogError("Template file %s does not exist", path.c_str());
    return {};
  }
  try {
    // Each line trimmed, the lines joined without a separator, as the file
    // has always been read.
    const std::string content = TextFile::ReadText(path);
    std::string joined;
    size_t start = 0;
    // The "<=" makes the last segment, after the final '\n' or the whole text when there is none,
    // get read too.
    while (start <= content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      joined += Trimmed(content.substr(start, end - start));
      start = end + 1;
    }
    // Parse throws on text that is not JSON; the catch below logs it and uploads nothing.
    return Json::Compact(Json::Parse(Trimmed(joined)));
  } catch (const std::exception& e) {
    LogError("Template file %s cannot be uploaded: %s", path.c_str(), e.what());
    return {};
  }
}

}  // namespace zor
