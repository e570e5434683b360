/*
 * Provides the plain TCP or UDP socket under the syslog senders and the TLS socket. InitSocket
 * resolves the host once and creates a descriptor. ConnectSocket reuses the stored address and
 * makes a new descriptor whenever the old one was closed, so one object can reconnect again and
 * again. Sends loop until every byte is taken or an error occurs. Failures are logged or returned,
 * and the errno value is kept in LastError.
 */
#include "syslog/RawBlockingSocket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/SocketIo.h"
#include "support/Log.h"
#include "support/Utilities.h"

namespace zor {

TRawBlockingSocket::TRawBlockingSocket(std::string AHost, uint16_t APort, const TSocketTimeouts& ATimeouts,
                                       TSocketKind AKind)
    : TBlockingSocket(std::move(AHost), APort), FTimeouts(ATimeouts), FKind(AKind) {}

TRawBlockingSocket::~TRawBlockingSocket() { DisconnectSocket(); }

bool TRawBlockingSocket::InitSocket(int, int) {
  // Reset so that a failed lookup leaves Length at 0, which ConnectSocket then reports as
  // EDESTADDRREQ.
  FAddress = TSocketAddress{};
  std::string reason;
  const int error = TClientSocket::Resolve(Host(), Port(), FKind, FAddress, reason);
  if (error != 0) {
    SetLastError(error);
    // An empty reason means the resolver ran but found no address; otherwise its own text is
    // logged.
    if (reason.empty())
      LogFatal(TUtilities::Format("No IP Address found for host %s", Host().c_str()));
    else
      LogFatal("GetHostByName failed with " + reason);
    return false;
  }
  LogDebug("Got IP Address %s for host %s", FAddress.Text().c_str(), Host().c_str());
  return CreateSocket();
}

bool TRawBlockingSocket::CreateSocket() {
  const int error = FSocket.Create(FAddress, FKind, FTimeouts.LingerSeconds, FTimeouts.SendMilliseconds);
  if (error != 0) {
    SetLastError(error);
    (void)FSocket.Close();
    LogFatal(TUtilities::Format("Socket Failed. Error Code: %d. %s", LastError(), std::strerror(LastError())));
    return false;
  }
  return true;
}

bool TRawBlockingSocket::ConnectSocket() {
  // A connection the peer has ended is replaced, not connected again.
  if (FConnected) DisconnectSocket();
  bool ready = FAddress.Length != 0;
  if (!ready) SetLastError(EDESTADDRREQ);
  // A descriptor closed by a disconnect or a failed connect is recreated here from the stored
  // address.
  if (ready && !FSocket.Valid()) ready = CreateSocket();
  if (ready) {
    SetLastError(FSocket.Connect(FAddress, FTimeouts.ConnectMilliseconds));
    ready = LastError() == 0;
  }
  if (!ready) {
    // The state of a socket after a failed connect is unspecified: start the
    // next attempt with a fresh one.
    (void)FSocket.Close();
    FConnected = false;
    LogFatal(TUtilities::Format("Connect Failed. Error Code: %d. %s", LastError(), std::strerror(LastError())));
    return false;
  }
  FConnected = true;
  SetLastError(0);
  return true;
}

bool TRawBlockingSocket::Connected() const {
  if (!FConnected || !FSocket.Valid()) return false;
  // The receiver never talks back on a syslog stream: anything readable is an
  // end of stream or an error.
  return FKind != TSocketKind::Stream || !FSocket.PeerEnded();
}

void TRawBlockingSocket::DisconnectSocket() {
  if (!FSocket.Valid()) return;
  const int error = FSocket.Close();
  if (error != 0) LogError("CloseSocket failed. Error Code: %d. %s", error, std::strerror(error));
  // Cleared even when the close reported an error, since the descriptor is gone either way.
  FConnected = false;
}

int TRawBlockingSocket::SendMessage(const uint8_t* AMsg, int ALength) {
  if (ALength < 0) {
    SetLastError(EINVAL);
    return -1;
  }
  // Any short send, including a partial one, gives -1 with LastError set by SendBytes.
  return SendBytes(AMsg, ALength) == ALength ? ALength : -1;
}

int TRawBlockingSocket::SendBytes(const uint8_t* AData, int ALength) {
  if (!FSocket.Valid() || ALength < 0) {
    SetLastError(ENOTCONN);
    return 0;
  }
  int sent = 0;
  while (sent < ALength) {
    // A partial send advances the offset: if 100 bytes are asked for and 60 are taken, the next
    // call sends the last 40.
    const ssize_t result = SendNoSignal(FSocket.Handle(), AData + sent, static_cast<size_t>(ALength - sent));
    if (result < 0) {
      // EAGAIN here is the send time-out running out.
      SetLastError(errno == EAGAIN ? ETIMEDOUT : errno);
      // The count returned is what the kernel accepted before the error.
      return sent;
    }
    sent += static_cast<int>(result);
  }
  SetLastError(0);
  return sent;
}

// A failed lookup here is only logged; the later ConnectSocket then fails with EDESTADDRREQ.
TBlockingTCPSocket::TBlockingTCPSocket(std::string AHost, uint16_t APort, const TSocketTimeouts& ATimeouts)
    : TRawBlockingSocket(std::move(AHost), APort, ATimeouts, TSocketKind::Stream) {
  (void)InitSocket(0, 0);
}

TBlockingUDPSocket::TBlockingUDPSocket(std::string AHost, uint16_t APort, const TSocketTimeouts& ATimeouts)
    : TRawBlockingSocket(std::move(AHost), APort, ATimeouts, TSocketKind::Datagram) {
  (void)InitSocket(0, 0);
}

}  // namespace zor
