#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "management/HttpConnection.h"
#include "management/LoginThrottle.h"
#include "management/OriginCheck.h"
#include "management/RefusalLog.h"
#include "management/TlsServerContext.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/TcpListener.h"

namespace zor {

// What a handler reads of one request.
struct TEndPointRequest {
  std::string Method;
  std::string URI;                  // the path as sent, without the query, not percent-decoded
  std::vector<std::string> Params;  // the query's entries: "name" or "name=value", as sent
  std::string_view Body;            // valid during the handler's call
  std::string ClientAddress;
};

// What a handler writes: the body, the status (200 unless set), and the
// content type (none unless set).
struct TEndPointResponse {
  std::string Body;
  int Status = 200;
  std::string ContentType;
};

// Who may do what at the endpoint.
enum class TEndPointAccess : uint8_t {
  eaAllowed = 0,
  eaNoAuthInfo = 1,    // 401: credentials are checked and none came
  eaBadUserName = 2,   // 401
  eaBadPassword = 3,   // 401
  eaForbidden = 4,     // 403: a change to an endpoint without credentials
};

// The decision, apart from the server so that it can be shown alone.
// Credentials are checked when ACheckCredentials (HTTPS, or a user name
// configured): both texts are compared in constant time, and without a
// configured user name no credentials are good. Without them, reading
// commands are taken from anyone who can connect, and commands that change
// something (PUT, POST, DELETE) only when AOpenLoopbackChanges (the
// administrator's explicit choice) and only from loopback clients.
[[nodiscard]] TEndPointAccess DecideAccess(bool ACheckCredentials, bool AOpenLoopbackChanges,
                                           const std::string& AUserName, const std::string& APassword,
                                           const std::string& AMethod, bool AClientIsLoopback,
                                           bool AHasAuthorization, const std::string& AGivenUserName,
                                           const std::string& AGivenPassword);

// "Basic <base64 of user:password>" split into its two texts; false when the
// header is not that. Never throws, whatever the client sent.
[[nodiscard]] bool ParseBasicAuthorization(const std::string& AHeader, std::string& AUserName,
                                           std::string& APassword);

// A small HTTP or HTTPS server for the service's own management (HTTP/1.1
// read and written by THttpConnection over TLS from OpenSSL): it binds
// one address and port, wraps connections in TLS 1.2 for "https" (any
// letter case), checks Basic credentials, logs each request and hands it
// by method to one of four virtual handlers (the derived endpoint's
// commands).
//
// Before any body is read, a request must name this endpoint in its Host
// (TOriginCheck), pass the credentials check (failed logins slow their
// client address down, TLoginThrottle), and, when it changes something,
// carry no foreign Origin and (PUT, POST) the JSON content type. A client
// address holds at most Limits().MaxConnectionsPerClient connections; more
// are closed at once. Refusals are logged folded (TRefusalLog).
//
// Threads: Start and Stop on the owner's thread. Start runs one accepting
// thread and Limits().MaxConnections serving threads; handlers run on the
// serving threads, concurrently with each other, and must protect what they
// share. Stop ends every connection and joins every thread; the destructor
// stops. A derived class must call Stop in its own destructor, so that no
// handler runs while it is being destroyed.
class TEndPointBase {
 public:
  // Builds the server; nothing listens yet. With "https", the certificate,
  // key and root certificate files are located (LocateCertFile) and logged.
  // AClientCAFile (HTTPS only, located the same way): when not empty,
  // clients must present a certificate that verifies against it.
  TEndPointBase(const std::string& AIP, uint16_t APort, const std::string& AProtocol, const std::string& ACertFile,
                const std::string& AKeyFile, const std::string& ARootCertFile, const std::string& AUserName,
                const std::string& APassword, const std::string& AClientCAFile = std::string(),
                const TEndPointLimits& ALimits = TEndPointLimits());
  virtual ~TEndPointBase();
  TEndPointBase(const TEndPointBase&) = delete;
  TEndPointBase& operator=(const TEndPointBase&) = delete;

  // Starts listening; false (with the FATAL line "Exception starting REST
  // Endpoint: %s") when the address, the port or the TLS files cannot be used.
  [[nodiscard]] bool Start();
  // Stops listening and serving; waits for running handlers. Never throws.
  void Stop();
  [[nodiscard]] bool Started() const { return FListener != nullptr; }
  // The port listened on (the chosen one when 0 was configured); 0 when
  // not started.
  [[nodiscard]] uint16_t Port() const { return FListener ? FListener->Port() : 0; }
  [[nodiscard]] const TEndPointLimits& Limits() const { return FLimits; }

  // Without a user name, take changes from loopback clients without
  // credentials (off unless set; a WARNING at Start when on). Before Start.
  void SetLoopbackChangesWithoutCredentials(bool AValue) { FOpenLoopbackChanges = AValue; }
  // Names of this machine taken in Host besides "localhost" and its own
  // names (TOriginCheck). Before Start.
  void SetHostNames(const std::vector<std::string>& ANames) { FOrigins = TOriginCheck::ForThisMachine(FHttps, ANames); }

  // Serves the requests given as bytes (from AClientAddress) through the
  // same HTTP layer, credentials and handlers as those of a connection, and
  // returns the answers' bytes. Needs no Start; any thread. For tools and
  // tests.
  [[nodiscard]] std::string Answer(std::string_view ARequest, const std::string& AClientAddress) const {
    return THttpConnection::ServeBytes(FHandlers, ARequest, AClientAddress, FLimits);
  }

 protected:
  virtual void HandleGet(const TEndPointRequest& ARequest, TEndPointResponse& AResponse);
  virtual void HandlePut(const TEndPointRequest& ARequest, TEndPointResponse& AResponse);
  virtual void HandlePost(const TEndPointRequest& ARequest, TEndPointResponse& AResponse);
  virtual void HandleDelete(const TEndPointRequest& ARequest, TEndPointResponse& AResponse);

 private:
  void Route(const THttpRequest& ARequest, THttpAnswer& AAnswer);
  [[nodiscard]] bool Screen(const THttpRequest& ARequest, THttpAnswer& AAnswer);
  [[nodiscard]] bool Authorised(const THttpRequest& ARequest, THttpAnswer& AAnswer);
  // Logs a refusal of kind AKind, folded with others of its kind.
  void Refuse(const std::string& AKind, const std::string& ALine);
  void AcceptLoop() EXCLUDES(FLock);
  void Release(const std::string& AAddress) REQUIRES(FLock);
  void ServeLoop() EXCLUDES(FLock);
  [[nodiscard]] bool OthersWaiting() EXCLUDES(FLock);

  const std::string FIP;
  const uint16_t FPort;
  const std::string FProtocol;
  const bool FHttps;
  std::string FCertFile;
  std::string FKeyFile;
  std::string FRootCertFile;
  std::string FClientCAFile;
  const std::string FUserName;
  const std::string FPassword;
  const bool FCheckCredentials;
  bool FOpenLoopbackChanges = false;
  const TEndPointLimits FLimits;
  TOriginCheck FOrigins;
  TLoginThrottle FThrottle;
  TRefusalLog FRefusals;

  THttpHandlers FHandlers;
  std::unique_ptr<TTlsServerContext> FTls;
  std::unique_ptr<TTcpListener> FListener;
  TEvent FStop;
  std::thread FAcceptThread;
  std::vector<std::thread> FServers;

  // Accepted connections waiting for a serving thread, and those served now.
  TCriticalSection FLock;
  std::condition_variable_any FArrived;
  // An accepted connection and when its first request's head (or its TLS
  // handshake) must have arrived.
  struct TWaitingConnection {
    std::unique_ptr<TTcpConnection> Connection;
    TTcpConnection::TClock::time_point HeadDeadline;
  };
  // Takes the first waiting connection, or null when stopping.
  [[nodiscard]] std::unique_ptr<TTcpConnection> NextConnection(TTcpConnection::TClock::time_point& AHeadDeadline)
      EXCLUDES(FLock);
  std::deque<TWaitingConnection> FWaiting GUARDED_BY(FLock);
  std::vector<TTcpConnection*> FServing GUARDED_BY(FLock);
  // Connections waiting or served, by client address.
  std::map<std::string, size_t> FOpenByClient GUARDED_BY(FLock);
  bool FStopping GUARDED_BY(FLock) = false;
};

}  // namespace zor
