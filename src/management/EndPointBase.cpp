/*
 * Runs the management HTTP(S) endpoint. An accept thread queues connections in FWaiting, and a
 * fixed pool of server threads takes them, waits for their first bytes and serves them through
 * THttpConnection with two callbacks. Screen runs on the request head: it checks the Host header,
 * then credentials through Authorised and DecideAccess, and for changing methods the Origin and
 * JSON content type. Route splits the target and dispatches to the virtual Handle methods, which a
 * subclass overrides. FLock guards the queue, the connections in service, the per-client counts
 * and the stopping flag. Stop joins every thread before the listener and TLS context go.
 */
#include "management/EndPointBase.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <chrono>

#include "management/AsciiCase.h"
#include "management/CertFiles.h"
#include "management/ClientText.h"
#include "support/FileLogger.h"
#include "support/JSONConfig.h"
#include "support/Log.h"
#include "support/Utilities.h"

namespace zor {

namespace {

// Sent in the WWW-Authenticate challenge of every 401.
constexpr const char* Realm = "Enter User name and Password";


// Equal texts, in a time that depends on neither text's content nor length:
// the digests are compared, not the texts.
bool SameSecret(const std::string& AFirst, const std::string& ASecond) {
  // Hashing both texts to fixed 32-byte digests makes the compared length constant. CRYPTO_memcmp
  // then reads every byte instead of stopping at the first difference.
  std::array<unsigned char, SHA256_DIGEST_LENGTH> first{};
  std::array<unsigned char, SHA256_DIGEST_LENGTH> second{};
  SHA256(reinterpret_cast<const unsigned char*>(AFirst.data()), AFirst.size(), first.data());
  SHA256(reinterpret_cast<const unsigned char*>(ASecond.data()), ASecond.size(), second.data());
  return CRYPTO_memcmp(first.data(), second.data(), first.size()) == 0;
}

// These are the methods that must pass the Origin and content-type checks. Without a credential
// check they pass only from loopback, and only when loopback changes are open.
bool ChangesSomething(const std::string& AMethod) {
  return AMethod == "PUT" || AMethod == "POST" || AMethod == "DELETE";
}

// Splits "/x?a=1&&b" into the URI "/x" and the params "a=1" and "b". Empty pieces are dropped and
// nothing is decoded. Without '?', substr up to npos keeps the whole target.
void SplitTarget(const std::string& ATarget, std::string& AURI, std::vector<std::string>& AParams) {
  const size_t question = ATarget.find('?');
  AURI = ATarget.substr(0, question);
  if (question == std::string::npos) return;
  size_t start = question + 1;
  // After a trailing '?' or '&', start equals size: find gives npos, end becomes size, nothing is
  // pushed and the loop ends.
  while (start <= ATarget.size()) {
    const size_t end = std::min(ATarget.find('&', start), ATarget.size());
    if (end > start) AParams.push_back(ATarget.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

// The scheme word is matched in any letter case. Anything that is not well-formed Base64 of
// "user:password" returns false and leaves both outputs untouched, since they are assigned only at
// the end.
bool ParseBasicAuthorization(const std::string& AHeader, std::string& AUserName, std::string& APassword) {
  if (AHeader.size() < 6 || UpperAscii(AHeader.substr(0, 6)) != "BASIC ") return false;
  std::string encoded = AHeader.substr(6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.erase(0, 1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.pop_back();
  // Base64 comes in whole 4-character groups. The 8192 cap bounds the buffer and keeps the int
  // cast below in range.
  if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 8192) return false;
  // Padding only at the end of the last group, at most two characters of it:
  // anything else is no Base64 (and "====" would stand for fewer than no bytes).
  const size_t padding = encoded.size() - (encoded.find_last_not_of('=') + 1);
  // For "QQ==", padding is 2 and the first '=' sits at 2, which equals size minus padding, so it
  // is accepted. "Q=Q=" gives padding 1 with a '=' at 1, so it is refused.
  if (padding > 2 || encoded.find('=') < encoded.size() - padding) return false;
  // Three bytes per group is the most the decode can write, so the buffer is always large enough.
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<int>(encoded.size()));
  // EVP_DecodeBlock counts the bytes that the padding stands for.
  if (length < 0 || static_cast<size_t>(length) < padding) return false;
  // For "QQ==" the decode returns 3 and padding is 2, so one real byte remains.
  decoded.resize(static_cast<size_t>(length) - padding);
  // Splits at the first colon, so a password may hold colons but a user name cannot. No colon
  // means no credentials.
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  AUserName = decoded.substr(0, colon);
  APassword = decoded.substr(colon + 1);
  return true;
}

// Decides access with no side effects; the caller throttles and logs. Without a credential check,
// reads always pass and changes pass only from loopback with AOpenLoopbackChanges.
TEndPointAccess DecideAccess(bool ACheckCredentials, bool AOpenLoopbackChanges, const std::string& AUserName,
                             const std::string& APassword, const std::string& AMethod, bool AClientIsLoopback,
                             bool AHasAuthorization, const std::string& AGivenUserName,
                             const std::string& AGivenPassword) {
  if (!ACheckCredentials) {
    if (!ChangesSomething(AMethod)) return TEndPointAccess::eaAllowed;
    return AOpenLoopbackChanges && AClientIsLoopback ? TEndPointAccess::eaAllowed : TEndPointAccess::eaForbidden;
  }
  // Credentials are checked but no Authorization header came, so the caller answers 401 and a
  // browser asks for them.
  if (!AHasAuthorization) return TEndPointAccess::eaNoAuthInfo;
  // Without a configured user no credentials are good, the empty ones included.
  if (!JSONConfig::IsNotBlank(AUserName)) return TEndPointAccess::eaBadUserName;
  // Both are compared whatever the first gives, so the time tells nothing.
  const bool userOk = SameSecret(AGivenUserName, AUserName);
  const bool passwordOk = SameSecret(AGivenPassword, APassword);
  // When both are wrong, the user name decides: the result is eaBadUserName.
  if (!userOk) return TEndPointAccess::eaBadUserName;
  if (!passwordOk) return TEndPointAccess::eaBadPassword;
  return TEndPointAccess::eaAllowed;
}

TEndPointBase::TEndPointBase(const std::string& AIP, uint16_t APort, const std::string& AProtocol,
                             const std::string& ACertFile, const std::string& AKeyFile,
                             const std::string& ARootCertFile, const std::string& AUserName,
                             const std::string& APassword, const std::string& AClientCAFile,
                             const TEndPointLimits& ALimits)
    : FIP(AIP),
      FPort(APort),
      FProtocol(AProtocol),
      FHttps(UpperAscii(AProtocol) == "HTTPS"),
      FUserName(AUserName),
      FPassword(APassword),
      // Over plain HTTP too, as soon as a user name is configured.
      FCheckCredentials(FHttps || JSONConfig::IsNotBlank(AUserName)),
      FLimits(ALimits),
      FOrigins(TOriginCheck::ForThisMachine(FHttps)) {
  // Files are located only for https. For http the TLS paths stay empty and Start builds no
  // context.
  if (FHttps) {
    FCertFile = LocateCertFile(ACertFile);
    FKeyFile = LocateCertFile(AKeyFile);
    FRootCertFile = LocateCertFile(ARootCertFile);
    LogInfo("Cert File = %s", FCertFile.c_str());
    LogInfo("Key File = %s", FKeyFile.c_str());
    LogInfo("Root Cert File = %s", FRootCertFile.c_str());
    if (!AClientCAFile.empty()) {
      FClientCAFile = LocateCertFile(AClientCAFile);
      LogInfo("Client CA File = %s", FClientCAFile.c_str());
      // A configured file that is missing must not turn verification off.
      if (FClientCAFile.empty()) FClientCAFile = AClientCAFile;
    }
  }
  // Credentials are checked once the head has arrived, before any body is read.
  FHandlers.Screen = [this](const THttpRequest& ARequest, THttpAnswer& AAnswer) { return Screen(ARequest, AAnswer); };
  // Both lambdas capture this. The destructor's Stop joins every thread that could call them
  // before the object goes.
  FHandlers.Handle = [this](const THttpRequest& ARequest, THttpAnswer& AAnswer) { Route(ARequest, AAnswer); };
}

// Joins the threads before the members they use are destroyed.
TEndPointBase::~TEndPointBase() { Stop(); }

// These defaults leave the response as it is; a subclass overrides the methods it serves.
void TEndPointBase::HandleGet(const TEndPointRequest&, TEndPointResponse&) {}
void TEndPointBase::HandlePut(const TEndPointRequest&, TEndPointResponse&) {}
void TEndPointBase::HandlePost(const TEndPointRequest&, TEndPointResponse&) {}
void TEndPointBase::HandleDelete(const TEndPointRequest&, TEndPointResponse&) {}

bool TEndPointBase::Start() {
  // Starting an endpoint that already runs changes nothing and reports success.
  if (Started()) return true;
  try {
    // The TLS context comes before the listener, so a bad certificate fails the start before any
    // port is bound.
    if (FHttps) FTls = std::make_unique<TTlsServerContext>(FCertFile, FKeyFile, FRootCertFile, FClientCAFile);
    FListener = std::make_unique<TTcpListener>(FIP, FPort);
  } catch (const std::exception& error) {
    // FListener is assigned only when its constructor succeeds, and the TLS context is dropped, so
    // a failed start keeps nothing.
    FTls.reset();
    LogFatal(TUtilities::Format("Exception starting REST Endpoint: %s", error.what()));
    return false;
  }
  LogInfo("[EndPoint] Listening on %s:%d", FIP.c_str(), static_cast<int>(FListener->Port()));
  if (!FCheckCredentials && FOpenLoopbackChanges) {
    TFileLogger::Warn(
        "[EndPoint] The endpoint on %s:%d checks no credentials (\"loopbackChangesWithoutCredentials\" is on): "
        "every local process may change the configuration (PUT, POST, DELETE from loopback clients). Set "
        "\"userName\" and \"password\" instead.",
        FIP.c_str(), static_cast<int>(FListener->Port()));
  } else if (!FCheckCredentials) {
    TFileLogger::Warn(
        "[EndPoint] The endpoint on %s:%d has no user name: it takes no changes (PUT, POST, DELETE). Set "
        "\"userName\" and \"password\" to manage it.",
        FIP.c_str(), static_cast<int>(FListener->Port()));
  }
  {
    TCriticalSectionGuard guard(FLock);
    // Cleared before any server starts, so a start after Stop does not see the old stop request.
    FStopping = false;
  }
  FStop.Reset();
  // Exactly MaxConnections server threads, each serving one connection at a time, so this bounds
  // concurrent requests.
  for (size_t i = 0; i < FLimits.MaxConnections; ++i) FServers.emplace_back([this] { ServeLoop(); });
  FAcceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void TEndPointBase::Stop() {
  if (!Started()) return;
  // Wakes Accept first so the accept loop returns, then marks stopping and drops the queued
  // connections.
  FStop.Set();
  {
    TCriticalSectionGuard guard(FLock);
    FStopping = true;
    FWaiting.clear();
    // Ends every wait for a request; an answer being made or written still
    // goes out (a change answers before the reconfiguration it asked for
    // stops this endpoint), and then its connection closes.
    for (TTcpConnection* connection : FServing) connection->StopReading();
  }
  // Every server blocked in NextConnection wakes, sees FStopping and returns.
  FArrived.notify_all();
  if (FAcceptThread.joinable()) FAcceptThread.join();
  for (std::thread& server : FServers) server.join();
  FServers.clear();
  {
    TCriticalSectionGuard guard(FLock);
    // The counts are dropped wholesale because the connections cleared from FWaiting were never
    // released.
    FOpenByClient.clear();
  }
  // Refusal lines still held back are written before the listener goes.
  for (const std::string& line : FRefusals.Flush()) LogError("%s", line.c_str());
  FListener.reset();
  FTls.reset();
}

// Accept returns null once FStop is set. An exception ends accepting, while the servers keep
// running until Stop.
void TEndPointBase::AcceptLoop() {
  for (;;) {
    std::unique_ptr<TTcpConnection> connection;
    try {
      connection = FListener->Accept(FStop);
    } catch (const std::exception& error) {
      LogError("[EndPoint] Accepting connections ended: %s", error.what());
      return;
    }
    if (!connection) return;
    const std::string client = connection->PeerAddress();
    {
      TCriticalSectionGuard guard(FLock);
      // A connection accepted while Stop runs is dropped; its client's count was never raised.
      if (FStopping) return;
      // Beyond the waiting room, or beyond its client's share, a connection
      // is closed at once: the client sees a reset and may try again, the
      // server keeps its bounds, and one address cannot take every server.
      size_t& open = FOpenByClient[client];
      // For example, with MaxConnectionsPerClient 4, a fifth connection from one address is
      // refused even when the waiting room has space. open counts connections waiting or in
      // service, and Release lowers it.
      if (FWaiting.size() < FLimits.MaxWaitingConnections && open < FLimits.MaxConnectionsPerClient) {
        ++open;
        FWaiting.push_back({std::move(connection), TTcpConnection::TClock::now() + FLimits.HeadTimeout});
        FArrived.notify_one();
        continue;
      }
      // operator[] above made an entry, and a refused first connection must not leave a zero count
      // behind.
      if (open == 0) FOpenByClient.erase(client);
    }
    connection.reset();
    // Logged outside the lock, after the connection is dropped.
    Refuse("connection", "[EndPoint] Refused a connection from " + client + ": too many connections");
  }
}

// The caller holds FLock. An entry goes when it reaches zero, so the map holds only addresses with
// open connections.
void TEndPointBase::Release(const std::string& AAddress) {
  const auto found = FOpenByClient.find(AAddress);
  if (found == FOpenByClient.end()) return;
  if (--found->second == 0) FOpenByClient.erase(found);
}

void TEndPointBase::Refuse(const std::string& AKind, const std::string& ALine) {
  if (const std::optional<std::string> line = FRefusals.Refused(AKind, ALine, TRefusalLog::TClock::now()))
    LogError("%s", line->c_str());
}

// True when another connection is queued or the endpoint is stopping. Passed to Serve and used
// between first-byte turns.
bool TEndPointBase::OthersWaiting() {
  TCriticalSectionGuard guard(FLock);
  return !FWaiting.empty() || FStopping;
}

// Blocks until a connection is queued or Stop runs. The connection moves into FServing so Stop can
// end its reads, and it keeps the head deadline set when it was accepted.
std::unique_ptr<TTcpConnection> TEndPointBase::NextConnection(TTcpConnection::TClock::time_point& AHeadDeadline) {
  TCriticalSectionGuard guard(FLock);
  while (!FStopping && FWaiting.empty()) FArrived.wait(FLock);
  if (FStopping) return nullptr;
  std::unique_ptr<TTcpConnection> connection = std::move(FWaiting.front().Connection);
  AHeadDeadline = FWaiting.front().HeadDeadline;
  FWaiting.pop_front();
  FServing.push_back(connection.get());
  return connection;
}

void TEndPointBase::ServeLoop() {
  // How long a server waits for a connection's first bytes while others
  // wait: connections that send nothing take turns instead of holding
  // every server until their head's time is up.
  constexpr std::chrono::milliseconds FirstBytesTurn{100};
  for (;;) {
    TTcpConnection::TClock::time_point headDeadline;
    std::unique_ptr<TTcpConnection> connection = NextConnection(headDeadline);
    if (!connection) return;
    bool ready = false;
    for (;;) {
      const auto now = TTcpConnection::TClock::now();
      if (now >= headDeadline) break;
      // Waits in turns of at most 100 ms. With a 10 s head timeout and a silent client, after each
      // turn in which another connection waits, this one goes back to the end of the queue with
      // its original deadline.
      if (connection->WaitReadable(std::min(headDeadline, now + FirstBytesTurn))) {
        ready = true;
        break;
      }
      if (OthersWaiting()) break;
    }
    // It only ran out of its turn, so it is queued again. Past its deadline it falls through and
    // is closed without being served.
    if (!ready && TTcpConnection::TClock::now() < headDeadline) {
      TCriticalSectionGuard guard(FLock);
      std::erase(FServing, connection.get());
      // During Stop nothing is queued again. Its count is released here because the connection
      // leaves every list.
      if (FStopping) {
        Release(connection->PeerAddress());
        return;
      }
      FWaiting.push_back({std::move(connection), headDeadline});
      FArrived.notify_one();
      continue;
    }
    // Only a connection with bytes to read is served. One whose deadline passed is just released
    // below.
    if (ready) {
      try {
        // A null TLS handle means plain HTTP.
        THttpConnection http(*connection, FTls ? FTls->Handle() : nullptr, FLimits);
        http.Serve(FHandlers, [this] { return OthersWaiting(); });
      } catch (const std::exception& error) {
        LogError("[EndPoint] Error serving %s: %s", connection->PeerAddress().c_str(), error.what());
      }
    }
    // Each connection leaves FServing and gives back its client's share before the thread takes
    // the next one. The connection itself is destroyed after the lock is released.
    TCriticalSectionGuard guard(FLock);
    std::erase(FServing, connection.get());
    Release(connection->PeerAddress());
  }
}

bool TEndPointBase::Screen(const THttpRequest& ARequest, THttpAnswer& AAnswer) {
  const std::string& client = ARequest.ClientAddress;
  const std::string* host = ARequest.Header("Host");
  // The Host check comes before credentials, so a request for a foreign name gets 403 without
  // touching the login throttle.
  if (!FOrigins.AllowsHost(host)) {
    Refuse("host", "[EndPoint] Refused a request from " + client + " for host " + ClientText(*host, 128) +
                       ": not a name of this endpoint");
    AAnswer.Status = 403;
    AAnswer.Reason = "Host Not Served Here";
    return false;
  }
  if (!Authorised(ARequest, AAnswer)) return false;
  // Reads end here; only PUT, POST and DELETE go on to the Origin and content-type checks.
  if (!ChangesSomething(ARequest.Method)) return true;
  const std::string* origin = ARequest.Header("Origin");
  if (!FOrigins.AllowsOrigin(origin, host)) {
    Refuse("origin", "[EndPoint] Refused " + ClientText(ARequest.Method, 16) + " from " + client + ": origin " +
                         ClientText(*origin, 128) + " is not this endpoint");
    AAnswer.Status = 403;
    AAnswer.Reason = "Foreign Origin";
    return false;
  }
  // DELETE carries no body, and no form can send it across sites.
  if (ARequest.Method != "DELETE" && !TOriginCheck::IsJsonContentType(ARequest.Header("Content-Type"))) {
    Refuse("content type", "[EndPoint] Refused " + ClientText(ARequest.Method, 16) + " from " + client +
                               ": a change must be sent as application/json");
    AAnswer.Status = 415;
    AAnswer.Body = "a change must be sent with Content-Type: application/json";
    AAnswer.ContentType = "text/plain; charset=utf-8";
    return false;
  }
  return true;
}

bool TEndPointBase::Authorised(const THttpRequest& ARequest, THttpAnswer& AAnswer) {
  const std::string& client = ARequest.ClientAddress;
  const std::string* authorization = ARequest.Header("Authorization");
  const bool hasAuthorization = authorization != nullptr;
  // The throttle is consulted only when credentials are checked and some were given. A client that
  // sends none is never delayed and gets 401.
  if (FCheckCredentials && hasAuthorization) {
    const std::chrono::milliseconds wait = FThrottle.Wait(client, TLoginThrottle::TClock::now());
    if (wait.count() > 0) {
      Refuse("throttled", "[EndPoint] Refused a login from " + client + ": too many failed logins, " +
                              std::to_string(wait.count()) + " ms to wait");
      AAnswer.Status = 429;
      // Retry-After is in whole seconds, rounded up: 1500 ms gives 2 and 1 ms gives 1.
      AAnswer.Headers.emplace_back("Retry-After", std::to_string((wait.count() + 999) / 1000));
      return false;
    }
  }
  std::string userName;
  std::string password;
  // A malformed header leaves both names empty. Against a configured user that fails as
  // eaBadUserName and counts as a failed login.
  if (hasAuthorization) (void)ParseBasicAuthorization(*authorization, userName, password);
  const TEndPointAccess access =
      DecideAccess(FCheckCredentials, FOpenLoopbackChanges, FUserName, FPassword, ARequest.Method,
                   IsLoopbackAddress(client), hasAuthorization, userName, password);
  switch (access) {
    case TEndPointAccess::eaAllowed:
      // A success is reported to the throttle only when credentials are checked.
      if (FCheckCredentials) FThrottle.Succeeded(client);
      return true;
    case TEndPointAccess::eaNoAuthInfo:
      Refuse("no credentials", "No AUTH Info From " + client);
      break;
    case TEndPointAccess::eaBadUserName:
      FThrottle.Failed(client, TLoginThrottle::TClock::now());
      // The given user name is escaped and cut to 64 bytes; the password is never logged.
      Refuse("user name", "Bad User Name " + ClientText(userName, 64) + " From " + client);
      break;
    case TEndPointAccess::eaBadPassword:
      FThrottle.Failed(client, TLoginThrottle::TClock::now());
      Refuse("password", "Bad Password From " + client);
      break;
    case TEndPointAccess::eaForbidden:
      // The target is logged without its query and escaped by ClientText at its default 256 bytes.
      Refuse("change", "[EndPoint] Refused " + ClientText(ARequest.Method, 16) + " command " +
                           ClientText(ARequest.Target.substr(0, ARequest.Target.find('?'))) + " from " + client +
                           (FOpenLoopbackChanges ? ": without credentials only loopback clients may change"
                                                 : ": the endpoint has no user name and takes no changes"));
      // 403, not 401: no credentials are checked, so sending some would not help.
      AAnswer.Status = 403;
      return false;
  }
  // No credentials, a bad user and a bad password all get the same 401 with a Basic challenge, so
  // the answer does not tell which part was wrong.
  AAnswer.Status = 401;
  AAnswer.Headers.emplace_back("WWW-Authenticate", std::string("Basic realm=\"") + Realm + "\"");
  return false;
}

void TEndPointBase::Route(const THttpRequest& ARequest, THttpAnswer& AAnswer) {
  TEndPointRequest request;
  request.Method = ARequest.Method;
  // The query is split but not decoded.
  SplitTarget(ARequest.Target, request.URI, request.Params);
  request.Body = ARequest.Body;
  request.ClientAddress = ARequest.ClientAddress;
  // GET, HEAD and POST take the first way, every other method the second;
  // they differ in what they log and in the text of a failure.
  const bool first = request.Method == "GET" || request.Method == "HEAD" || request.Method == "POST";
  // The URI is escaped once and used for every log line of this request.
  const std::string uri = ClientText(request.URI);
  if (first)
    LogDebug("[EndPoint] Got %s command %s from %s", request.Method.c_str(), uri.c_str(), request.ClientAddress.c_str());
  else
    LogDebug("[EndPoint] Got new %s command %s from %s", request.Method.c_str(), uri.c_str(),
             request.ClientAddress.c_str());

  TEndPointResponse response;
  try {
    if (request.Method == "GET") {
      HandleGet(request, response);
    } else if (request.Method == "POST") {
      HandlePost(request, response);
    } else if (request.Method == "PUT") {
      HandlePut(request, response);
    } else if (request.Method == "DELETE") {
      HandleDelete(request, response);
    } else if (request.Method == "HEAD" || request.Method == "OPTIONS" || request.Method == "TRACE") {
      // The default success answer.
    } else {
      LogDebug(first ? "[EndPoint] Got %s Command [%s]" : "Got %s Command [%s]", request.Method.c_str(), uri.c_str());
      // Any method not named above gets 404.
      response.Status = 404;
    }
  } catch (const std::exception& error) {
    const std::string reason =
        first ? TUtilities::Format("[EndPoint] Error processing %s: %s", request.Method.c_str(), error.what())
              : TUtilities::Format("Exception occurred prcessing Endpoint command %s: %s", request.Method.c_str(),
                                   error.what());
    // Whatever a handler had put into the response is discarded. The exception text becomes both
    // the body and the reason of a 500.
    response = TEndPointResponse();
    response.Status = 500;
    response.Body = reason;
    AAnswer.Reason = reason;
  }
  AAnswer.Status = response.Status;
  AAnswer.Body = std::move(response.Body);
  // A body without a content type goes out as UTF-8 plain text; an empty body sets no content
  // type.
  if (!AAnswer.Body.empty())
    AAnswer.ContentType = response.ContentType.empty() ? "text/plain; charset=utf-8" : response.ContentType;
}

}  // namespace zor
