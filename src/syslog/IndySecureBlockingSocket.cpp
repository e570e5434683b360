/*
 * Runs a TLS client session over a plain TCP socket that this object owns. The constructor turns
 * the requested version into one OpenSSL version and builds the context; ConnectSocket then
 * connects the TCP socket, puts a session over its descriptor and runs the handshake. A stored
 * session together with a connected TCP socket means connected. Connect and message sends throw
 * ESocketError, while SendBytes reports failure through a short count and LastError. A failed
 * write drops the session, so the caller has to connect again.
 */
#include "syslog/IndySecureBlockingSocket.h"

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/SocketAddress.h"
#include "support/SocketBio.h"
#include "support/TlsCiphers.h"

namespace zor {

namespace {

constexpr char SendErrorText[] = "Socket Error sending message";

// The first queued OpenSSL error as text, or AFallback.
std::string TakeSslError(const std::string& AFallback) {
  // Takes the oldest queued error, then empties the queue so stale errors cannot be reported by a
  // later call.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return AFallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TIndySecureBlockingSocket::TIndySecureBlockingSocket(std::string AHost, uint16_t APort, uint16_t ATLSVersion,
                                                     const TSocketTimeouts& ATimeouts)
    : TBlockingSocket(std::move(AHost), APort),
      FTCPClient(std::make_unique<TBlockingTCPSocket>(Host(), Port(), ATimeouts)) {
  // The version comes as high byte 1 and low byte minor, so 0x102 gives TLS1_2_VERSION; any other
  // value keeps the member's initial version.
  if ((ATLSVersion >> 8) == 1) {
    switch (ATLSVersion & 0xFF) {
      case 0: FTlsVersion = TLS1_VERSION; break;
      case 1: FTlsVersion = TLS1_1_VERSION; break;
      case 2: FTlsVersion = TLS1_2_VERSION; break;
      default: break;
    }
  }
  (void)InitSocket(0, 0);
}

TIndySecureBlockingSocket::~TIndySecureBlockingSocket() { DisconnectSocket(); }

bool TIndySecureBlockingSocket::InitSocket(int, int) {
  FContext.reset(SSL_CTX_new(TLS_client_method()));
  if (!FContext) return false;
  // Equal minimum and maximum pin the session to exactly one protocol version.
  SSL_CTX_set_min_proto_version(FContext.get(), FTlsVersion);
  SSL_CTX_set_max_proto_version(FContext.get(), FTlsVersion);
  // An older version is the configuration's explicit choice for an old
  // receiver, which gets what it can speak; TLS 1.2 offers forward secrecy only.
  if (FTlsVersion < TLS1_2_VERSION) {
    // Level 0 is needed because OpenSSL's default level refuses TLS 1.0 and 1.1 handshakes.
    SSL_CTX_set_security_level(FContext.get(), 0);
    SSL_CTX_set_cipher_list(FContext.get(), "DEFAULT:@SECLEVEL=0");
  } else if (SSL_CTX_set_cipher_list(FContext.get(), Tls12Ciphers) != 1) {
    FContext.reset();
    return false;
  }
  SSL_CTX_set_verify(FContext.get(), SSL_VERIFY_NONE, nullptr);
  return true;
}

bool TIndySecureBlockingSocket::Connected() const { return FSsl != nullptr && FTCPClient->Connected(); }

bool TIndySecureBlockingSocket::ConnectSocket() {
  const std::string where = Host() + ":" + std::to_string(Port());
  // Any earlier session and connection are torn down first, so each call starts a fresh handshake.
  DisconnectSocket();
  if (!FContext) throw ESocketError("TLS context could not be created for " + where);
  if (!FTCPClient->ConnectSocket()) {
    SetLastError(FTCPClient->LastError());
    throw ESocketError("Could not connect to " + where + ": " + std::strerror(LastError()));
  }
  TSslPtr ssl(SSL_new(FContext.get()));
  // Both a failed SSL_new and a failed BIO reach the branch below, which closes the TCP
  // connection; the unique pointer frees the session.
  BIO* bio = ssl ? NewSocketBio(FTCPClient->Handle()) : nullptr;
  if (bio == nullptr) {
    FTCPClient->DisconnectSocket();
    throw ESocketError("TLS session could not be created for " + where + ": " + TakeSslError("out of memory"));
  }
  SSL_set_bio(ssl.get(), bio, bio);  // the session owns the BIO from here
  // The server name extension takes host names only, never literal IP addresses.
  if (!IsNumericAddress(Host())) SSL_set_tlsext_host_name(ssl.get(), Host().c_str());
  // Cleared first so the reason reported below comes from this handshake alone.
  ERR_clear_error();
  errno = 0;
  if (SSL_connect(ssl.get()) != 1) {
    const int error = errno;
    const std::string reason = TakeSslError(error != 0 ? std::strerror(error) : "connection closed by peer");
    FTCPClient->DisconnectSocket();
    // An errno of 0 means the peer closed during the handshake, which is recorded as ECONNRESET.
    SetLastError(error != 0 ? error : ECONNRESET);
    throw ESocketError("TLS handshake with " + where + " failed: " + reason);
  }
  // The session is stored only after a successful handshake, so Connected() stays false on every
  // failure path.
  FSsl = std::move(ssl);
  SetLastError(0);
  return true;
}

void TIndySecureBlockingSocket::DisconnectSocket() {
  if (FSsl) {
    // Send close_notify without waiting for the receiver's answer.
    ERR_clear_error();
    SSL_shutdown(FSsl.get());
    ERR_clear_error();
    FSsl.reset();
  }
  FTCPClient->DisconnectSocket();
}

int TIndySecureBlockingSocket::SendMessage(const std::string& AMsg) {
  const std::string line = AMsg + "\r\n";
  return SendMessage(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
}

int TIndySecureBlockingSocket::SendMessage(const uint8_t* AMsg, int ALength) {
  if (!FSsl || ALength < 0) {
    SetLastError(ENOTCONN);
    throw ESocketError(SendErrorText);
  }
  // A short count means SendBytes has already dropped the session and set LastError.
  if (SendBytes(AMsg, ALength) != ALength) throw ESocketError(SendErrorText);
  return ALength;
}

int TIndySecureBlockingSocket::SendBytes(const uint8_t* AData, int ALength) {
  if (!FSsl || ALength < 0) {
    SetLastError(ENOTCONN);
    return 0;
  }
  // The largest TLS record payload: one piece is one record.
  constexpr int PieceBytes = 16384;
  int sent = 0;
  while (sent < ALength) {
    // For 40000 bytes the pieces are 16384, 16384 and 7232.
    const int piece = std::min(PieceBytes, ALength - sent);
    ERR_clear_error();
    errno = 0;
    // Without partial writes, SSL_write on a blocking BIO takes all or fails.
    if (SSL_write(FSsl.get(), AData + sent, piece) != piece) {
      SetLastError(errno != 0 ? errno : EIO);
      ERR_clear_error();
      // The session is unusable after a failed write: let the next flush start over.
      FSsl.reset();
      FTCPClient->DisconnectSocket();
      // Only whole pieces written before the failing one are counted as sent.
      return sent;
    }
    sent += piece;
  }
  SetLastError(0);
  return sent;
}

int TIndySecureBlockingSocket::NegotiatedVersion() const { return FSsl ? SSL_version(FSsl.get()) : 0; }

}  // namespace zor
