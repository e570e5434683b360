#include "support/BulkReceiver.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "support/BasicAuthorization.h"
#include "support/BulkBody.h"
#include "support/HttpServerThread.h"

namespace zor::test {

namespace {

using TClock = std::chrono::steady_clock;

// The error body of a request the server refuses as a whole.
std::string ErrorBody(int AStatus, const std::string& AType, const std::string& AReason) {
  // Result shape: {"error":{"root_cause":[{type,reason}],"type":...,"reason":...},"status":N}.
  const nlohmann::json cause = {{"type", AType}, {"reason", AReason}};
  return nlohmann::json{{"error", {{"root_cause", {cause}}, {"type", AType}, {"reason", AReason}}}, {"status", AStatus}}
      .dump();
}

// 429 and 503 get their own types; any other status from 500 up gives internal_server_error and
// anything below gives illegal_argument_exception. For example, 502 gives internal_server_error
// and 400 gives illegal_argument_exception.
std::string ErrorTypeOf(int AStatus) {
  switch (AStatus) {
    case 429: return "es_rejected_execution_exception";
    case 503: return "unavailable_shards_exception";
    default: return AStatus >= 500 ? "internal_server_error" : "illegal_argument_exception";
  }
}

// Closes the server's side of the connections to APort on 127.0.0.1: the one
// from AClientPort, or every one when AClientPort is -1. The server library
// hands its handlers no socket and keeps idle connections until their
// keep-alive time ends, so the sockets are found among the process's
// descriptors.
void DropConnection(uint16_t APort, int AClientPort) {
  std::error_code error;
  // If the folder cannot be read, the error code is set and the loop does not run.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof(local), peerLength = sizeof(peer);
    // Descriptors that are not sockets, or are not IPv4, fail here and are skipped.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET)
      continue;
    // A listening socket has no peer, so the server's own listener is never shut down.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    // Matching the local port picks the server's end even when a client in this process holds the
    // other end, whose peer port is APort.
    if (ntohs(local.sin_port) == APort && (AClientPort < 0 || ntohs(peer.sin_port) == AClientPort)) {
      // shutdown ends reads and writes but leaves the descriptor open for the server library to
      // close; closing it here would leave the library holding a number that could be reused.
      shutdown(fd, SHUT_RDWR);
      if (AClientPort >= 0) return;
    }
  }
}

}  // namespace

struct TBulkReceiver::TState {
  std::mutex Mutex;
  // Controls.
  int FailStatus = 0;
  int FailCount = 0;
  TClock::time_point FailUntil{};
  std::function<bool(std::string_view, std::string_view)> Reject;
  std::chrono::milliseconds Delay{0};
  // Number of next bulk requests to cut off; DropAfterStoring picks whether the cut comes before
  // reading the body or after the documents are stored.
  int DropCount = 0;
  bool DropAfterStoring = false;
  // Observations.
  std::map<std::string, std::vector<std::string>> Documents;
  // Documents that came with an "_id": per index, the id's place in
  // Documents (when stored) and its version.
  struct TIdentified {
    size_t Position = 0;
    uint64_t Version = 1;
  };
  std::map<std::string, std::unordered_map<std::string, TIdentified>> Identified;
  std::map<std::string, std::string> Templates;
  // Distinct "address:port" pairs seen on any route, including refused requests.
  std::set<std::string> Connections;
  std::string LastAuthorization;
  std::string LastGrammarError;
  size_t TemplateHeads = 0;
  size_t TemplatePuts = 0;
  // Shared across indices; each bulk item takes one value, even when rejected or in conflict.
  uint64_t NextId = 1;
  // Counters read without the lock.
  std::atomic<size_t> DocumentCount{0};
  std::atomic<size_t> BulkRequests{0};
  std::atomic<size_t> GrammarErrors{0};
  std::atomic<size_t> TypedActions{0};
  std::atomic<size_t> RejectedDocuments{0};
  std::atomic<size_t> Unauthorised{0};
  std::atomic<size_t> UpdatedDocuments{0};
  std::atomic<size_t> GzipRequests{0};
  std::atomic<uint64_t> WireBytes{0};
  std::atomic<uint64_t> DecodedBytes{0};
  std::string LastContentEncoding;
  std::string LastPipeline;
};

TBulkReceiver::TBulkReceiver(TBulkReceiverOptions AOptions)
    : FOptions(std::move(AOptions)), FPort(FOptions.Port), FState(std::make_unique<TState>()) {
  Listen();
}

TBulkReceiver::~TBulkReceiver() { Stop(); }

std::string TBulkReceiver::Endpoint() const {
  // Scheme and host only; the port is kept apart in FPort.
  return FOptions.Certificate ? "https://127.0.0.1" : "http://127.0.0.1";
}

void TBulkReceiver::Listen() {
  if (FOptions.Certificate)
    FServer = MakeHttpServer<httplib::SSLServer>(FOptions.Certificate, FOptions.Key);
  else
    FServer = MakeHttpServer<httplib::Server>();
  httplib::Server& server = *FServer;
  // Like the real server: connections stay open for any number of requests.
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(60);
  server.set_read_timeout(60, 0);
  server.set_write_timeout(60, 0);
  // Handlers capture these by reference, so the receiver must outlive the server; Stop joins the
  // serving thread before the destructor frees them. The port is read through a pointer so the
  // handlers see the bound port written at the end of Listen.
  TState& state = *FState;
  const TBulkReceiverOptions& options = FOptions;
  const uint16_t* port = &FPort;

  // Records the connection and the credentials; false when the request is
  // answered already (401).
  auto admit = [&state, &options](const httplib::Request& ARequest, httplib::Response& AResponse) {
    const std::string authorization = ARequest.get_header_value("Authorization");
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(state.Mutex);
      state.Connections.insert(ARequest.remote_addr + ":" + std::to_string(ARequest.remote_port));
      state.LastAuthorization = authorization;
      delay = state.Delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (options.UserName.empty() || authorization == BasicAuthorization(options.UserName, options.Password))
      return true;
    ++state.Unauthorised;
    AResponse.status = 401;
    AResponse.set_header("WWW-Authenticate", "Basic realm=\"security\" charset=\"UTF-8\"");
    AResponse.set_content(ErrorBody(401, "security_exception", "missing authentication credentials"),
                          "application/json; charset=UTF-8");
    return false;
  };

  // The server library routes HEAD to the GET handlers (and sends no body).
  // The root names the node, as a real one does.
  server.Get("/", [admit](const httplib::Request& ARequest, httplib::Response& AResponse) {
    if (!admit(ARequest, AResponse)) return;
    AResponse.set_content(R"({"name":"test-node","tagline":"bulk endpoint for tests"})",
                          "application/json; charset=UTF-8");
  });
  // The captured group is the template name; an unknown name gets 404 with no body. Only HEAD
  // requests raise the count.
  server.Get(R"(/_template/([^/]+))", [&state, admit](const httplib::Request& ARequest, httplib::Response& AResponse) {
    if (!admit(ARequest, AResponse)) return;
    std::lock_guard lock(state.Mutex);
    if (ARequest.method == "HEAD") ++state.TemplateHeads;
    const auto found = state.Templates.find(ARequest.matches[1]);
    if (found == state.Templates.end()) {
      AResponse.status = 404;
      return;
    }
    AResponse.set_content(found->second, "application/json; charset=UTF-8");
  });

  // The body must pass IsJson and contain a '{'; a bare number or "[1]" is refused with 400. A PUT
  // is counted even when refused, and a stored body replaces any earlier one of the same name.
  server.Put(R"(/_template/([^/]+))", [&state, admit](const httplib::Request& ARequest, httplib::Response& AResponse) {
    if (!admit(ARequest, AResponse)) return;
    std::lock_guard lock(state.Mutex);
    ++state.TemplatePuts;
    const std::string& body = ARequest.body;
    if (!TBulkBody::IsJson(body) || body.find('{') == std::string::npos) {
      AResponse.status = 400;
      AResponse.set_content(ErrorBody(400, "parse_exception", "the template is not a JSON object"), "application/json");
      return;
    }
    state.Templates[ARequest.matches[1]] = body;
    AResponse.set_content(R"({"acknowledged":true})", "application/json; charset=UTF-8");
  });

  // Matches both /_bulk and /INDEX/_bulk. The body is taken through a content reader, so a drop
  // can happen before it is all read.
  server.Post(R"(/(?:[^/]+/)?_bulk)", [&state, &options, port, admit](const httplib::Request& ARequest,
                                                                     httplib::Response& AResponse,
                                                                     const httplib::ContentReader& AReader) {
    bool dropping = false;
    bool dropAfterStoring = false;
    {
      std::lock_guard lock(state.Mutex);
      // Each bulk request uses up one drop, decided before the body is read.
      if (state.DropCount > 0) {
        --state.DropCount;
        dropping = true;
        dropAfterStoring = state.DropAfterStoring;
      }
    }
    std::string body;
    AReader([&](const char* AData, size_t ALength) {
      body.append(AData, ALength);
      // Cut-off-before-storing mode: on the first chunk the connection is shut down and reading
      // stops.
      if (dropping && !dropAfterStoring) {
        DropConnection(*port, ARequest.remote_port);
        return false;
      }
      return true;
    });
    // Counted before admission, so dropped, refused and failed requests all count.
    ++state.BulkRequests;
    if (dropping && !dropAfterStoring) {
      // The client cannot receive this status; it only ends the handler.
      AResponse.status = 500;
      return;
    }
    // Admission comes after the body is read, so a refused request's body has still been consumed.
    if (!admit(ARequest, AResponse)) return;

    int failStatus = 0;
    {
      std::lock_guard lock(state.Mutex);
      // A pending count wins over the time window; the default window end lies in the past, so it
      // never triggers unset.
      if (state.FailCount > 0) {
        --state.FailCount;
        failStatus = state.FailStatus;
      } else if (TClock::now() < state.FailUntil) {
        failStatus = state.FailStatus;
      }
    }
    if (failStatus != 0) {
      AResponse.status = failStatus;
      AResponse.set_content(ErrorBody(failStatus, ErrorTypeOf(failStatus), "failing as asked"), "application/json");
      return;
    }

    // The start time for "took" in the answer.
    const auto start = TClock::now();
    // The server library decodes a gzip body (and refuses one that is not
    // gzip); Content-Length is its size on the wire.
    const std::string encoding = ARequest.get_header_value("Content-Encoding");
    // A missing Content-Length parses as 0. Any non-empty Content-Encoding counts as a gzip
    // request.
    state.WireBytes += std::strtoull(ARequest.get_header_value("Content-Length").c_str(), nullptr, 10);
    state.DecodedBytes += body.size();
    if (!encoding.empty()) ++state.GzipRequests;
    {
      std::lock_guard lock(state.Mutex);
      state.LastContentEncoding = encoding;
      state.LastPipeline = ARequest.get_param_value("pipeline");
    }
    std::unique_ptr<TBulkBody> parsed;
    try {
      parsed = std::make_unique<TBulkBody>(body);
    } catch (const EBulkBodyError& e) {
      ++state.GrammarErrors;
      {
        std::lock_guard lock(state.Mutex);
        state.LastGrammarError = e.what();
      }
      AResponse.status = 400;
      AResponse.set_content(ErrorBody(400, "illegal_argument_exception", e.what()), "application/json");
      return;
    }
    const auto& items = parsed->Items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].Action->HasType) continue;
      ++state.TypedActions;
      if (options.RejectTypes) {
        const std::string reason =
            "Action/metadata line [" + std::to_string(2 * i + 1) + "] contains an unknown parameter [_type]";
        AResponse.status = 400;
        AResponse.set_content(ErrorBody(400, "illegal_argument_exception", reason), "application/json");
        return;
      }
    }

    std::string answer;
    // A rough reservation of about 240 bytes per item answer.
    answer.reserve(64 + items.size() * 240);
    bool errors = false;
    {
      std::lock_guard lock(state.Mutex);
      for (const TBulkBodyItem& item : items) {
        const std::string& index = item.Action->Index;
        // An unset predicate rejects nothing; rejected items are neither stored nor recorded as
        // known ids.
        const bool rejected = state.Reject && state.Reject(index, item.Document);
        const uint64_t seqNo = state.NextId++;
        const std::string& givenId = item.Action->Id;
        // Without a given id the item gets its sequence number as text: the first item sent to a
        // fresh receiver gets _id "1" and _seq_no 0.
        const std::string id = givenId.empty() ? std::to_string(seqNo) : givenId;
        answer += answer.empty() ? "" : ",";
        answer += "{\"" + item.Action->Name + "\":{\"_index\":\"" + index + "\",\"_type\":\"_doc\",\"_id\":" +
                  nlohmann::json(id).dump() + ",";
        if (rejected) {
          errors = true;
          ++state.RejectedDocuments;
          answer +=
              "\"status\":400,\"error\":{\"type\":\"mapper_parsing_exception\",\"reason\":\"failed to parse the "
              "document\"}}}";
          continue;
        }
        // A known id: "index" replaces the document (counted once), "create"
        // is a conflict, as the real server answers.
        TState::TIdentified* known = nullptr;
        if (!givenId.empty()) {
          auto& ids = state.Identified[index];
          const auto found = ids.find(givenId);
          if (found != ids.end()) known = &found->second;
        }
        // "create" on a known id is a 409 conflict; nothing is stored and no counter moves.
        if (known != nullptr && item.Action->Name == "create") {
          errors = true;
          answer += "\"status\":409,\"error\":{\"type\":\"version_conflict_engine_exception\",\"reason\":"
                    "\"document already exists\"}}}";
          continue;
        }
        // An "index" on a known id raises its version: the third write of the same id gets version
        // 3, result "updated" and status 200.
        const uint64_t version = known != nullptr ? known->Version + 1 : 1;
        answer += "\"_version\":" + std::to_string(version) + ",\"result\":\"" +
                  (known != nullptr ? "updated" : "created") +
                  "\",\"_shards\":{\"total\":2,\"successful\":1,\"failed\":0},\"_seq_no\":" +
                  std::to_string(seqNo - 1) + ",\"_primary_term\":1,\"status\":" + (known != nullptr ? "200" : "201") +
                  "}}";
        if (known != nullptr) {
          known->Version = version;
          ++state.UpdatedDocuments;
          // The stored document is replaced in place at its recorded position; DocumentCount does
          // not change.
          if (options.StoreDocuments) state.Documents[index][known->Position] = item.Document;
          continue;
        }
        // Only new documents raise the count, whether stored or not.
        const size_t position = state.DocumentCount++;
        if (options.StoreDocuments) {
          std::vector<std::string>& stored = state.Documents[index];
          // When storing, Position is the place in that index's vector, which the update path
          // writes to. Otherwise it is the overall count and only marks the id as known, because
          // nothing is stored to replace.
          if (!givenId.empty()) state.Identified[index][givenId] = TState::TIdentified{stored.size(), 1};
          stored.emplace_back(item.Document);
        } else if (!givenId.empty()) {
          state.Identified[index][givenId] = TState::TIdentified{position, 1};
        }
      }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    // Held by a shared pointer so the content provider below can own the answer after the handler
    // returns.
    auto content = std::make_shared<std::string>("{\"took\":" + std::to_string(took) +
                                                 ",\"errors\":" + (errors ? "true" : "false") + ",\"items\":[" +
                                                 answer + "]}");
    if (!dropping) {
      AResponse.set_content(std::move(*content), "application/json; charset=UTF-8");
      return;
    }
    // Half of the answer, then the connection closes.
    AResponse.set_content_provider(content->size(), "application/json; charset=UTF-8",
                                   [content](size_t AOffset, size_t, httplib::DataSink& ASink) {
                                     if (AOffset == 0) ASink.write(content->data(), content->size() / 2);
                                     return false;
                                   });
  });

  int bound = -1;
  // Port 0 lets the library pick a free port and return it, or -1; a fixed port yields only
  // success or failure, so the bound number is FPort itself.
  if (FPort == 0)
    bound = server.bind_to_any_port("127.0.0.1");
  else if (server.bind_to_port("127.0.0.1", FPort))
    bound = FPort;
  if (bound <= 0) {
    // The server is released so a later Start can try again.
    FServer.reset();
    throw std::runtime_error("bulk receiver: cannot listen on 127.0.0.1:" + std::to_string(FPort));
  }
  FPort = static_cast<uint16_t>(bound);
  // The socket listens from here on.
  FThread = HttpServerThread(server);
}

void TBulkReceiver::Stop() {
  // Does nothing when not listening, so both the destructor and an explicit earlier Stop are fine.
  if (!FServer) return;
  FServer->stop();
  // Idle keep-alive connections would hold the server's workers (and so
  // this call) until their time-out.
  DropConnection(FPort, -1);
  // Joining before the reset keeps the serving thread from using a freed server.
  if (FThread.joinable()) FThread.join();
  FServer.reset();
}

void TBulkReceiver::Start() {
  // FPort still holds the port bound before, so the receiver comes back on the same port with its
  // state kept.
  if (!FServer) Listen();
}

// Shares FailStatus with FailRequestsFor, so a later call of either changes the status the other
// mode returns.
void TBulkReceiver::FailRequests(int AStatus, int ACount) {
  std::lock_guard lock(FState->Mutex);
  FState->FailStatus = AStatus;
  FState->FailCount = ACount;
}

// The window runs from now; a pending count is not cleared and is used up first.
void TBulkReceiver::FailRequestsFor(int AStatus, std::chrono::milliseconds ADuration) {
  std::lock_guard lock(FState->Mutex);
  FState->FailStatus = AStatus;
  FState->FailUntil = TClock::now() + ADuration;
}

// Replaces any earlier predicate; an empty function turns rejection off.
void TBulkReceiver::RejectDocuments(std::function<bool(std::string_view, std::string_view)> APredicate) {
  std::lock_guard lock(FState->Mutex);
  FState->Reject = std::move(APredicate);
}

// Applies to every admitted route, GET and PUT included; zero turns it off.
void TBulkReceiver::SetDelay(std::chrono::milliseconds ADelay) {
  std::lock_guard lock(FState->Mutex);
  FState->Delay = ADelay;
}

// The chosen mode applies to every remaining drop.
void TBulkReceiver::DropConnections(int ACount, bool AAfterStoring) {
  std::lock_guard lock(FState->Mutex);
  FState->DropCount = ACount;
  FState->DropAfterStoring = AAfterStoring;
}

// Lets HEAD and GET find a template without a PUT; it is not counted as one.
void TBulkReceiver::AddTemplate(const std::string& AName, const std::string& ABody) {
  std::lock_guard lock(FState->Mutex);
  FState->Templates[AName] = ABody;
}

// New documents only: updates, rejections and conflicts are not counted.
size_t TBulkReceiver::DocumentCount() const { return FState->DocumentCount; }

// Returns a copy taken under the lock; it is empty unless StoreDocuments is set.
std::map<std::string, std::vector<std::string>> TBulkReceiver::Documents() const {
  std::lock_guard lock(FState->Mutex);
  return FState->Documents;
}

std::vector<std::string> TBulkReceiver::Documents(const std::string& AIndex) const {
  std::lock_guard lock(FState->Mutex);
  const auto found = FState->Documents.find(AIndex);
  return found == FState->Documents.end() ? std::vector<std::string>{} : found->second;
}

// Includes dropped, unauthorised and deliberately failed requests.
size_t TBulkReceiver::BulkRequests() const { return FState->BulkRequests; }
size_t TBulkReceiver::GrammarErrors() const { return FState->GrammarErrors; }

std::string TBulkReceiver::LastGrammarError() const {
  std::lock_guard lock(FState->Mutex);
  return FState->LastGrammarError;
}

size_t TBulkReceiver::TypedActions() const { return FState->TypedActions; }
size_t TBulkReceiver::RejectedDocuments() const { return FState->RejectedDocuments; }

size_t TBulkReceiver::UpdatedDocuments() const { return FState->UpdatedDocuments; }
// 401 answers over all routes.
size_t TBulkReceiver::Unauthorised() const { return FState->Unauthorised; }

std::map<std::string, std::string> TBulkReceiver::Templates() const {
  std::lock_guard lock(FState->Mutex);
  return FState->Templates;
}

size_t TBulkReceiver::TemplateHeads() const {
  std::lock_guard lock(FState->Mutex);
  return FState->TemplateHeads;
}

size_t TBulkReceiver::TemplatePuts() const {
  std::lock_guard lock(FState->Mutex);
  return FState->TemplatePuts;
}

size_t TBulkReceiver::Connections() const {
  std::lock_guard lock(FState->Mutex);
  return FState->Connections.size();
}

// Counts requests with any Content-Encoding header, not only gzip.
size_t TBulkReceiver::EncodedRequests() const { return FState->GzipRequests.load(); }
// Summed only over bulk requests that got past admission and forced failures; set against
// DecodedBytes it shows the compression.
uint64_t TBulkReceiver::WireBytes() const { return FState->WireBytes.load(); }
uint64_t TBulkReceiver::DecodedBytes() const { return FState->DecodedBytes.load(); }

// The "pipeline" query parameter of the last such bulk request, empty when it had none.
std::string TBulkReceiver::LastPipeline() const {
  std::lock_guard lock(FState->Mutex);
  return FState->LastPipeline;
}

std::string TBulkReceiver::LastContentEncoding() const {
  std::lock_guard lock(FState->Mutex);
  return FState->LastContentEncoding;
}

// The raw header of the last request on any route, refused ones included.
std::string TBulkReceiver::LastAuthorization() const {
  std::lock_guard lock(FState->Mutex);
  return FState->LastAuthorization;
}

}  // namespace zor::test
