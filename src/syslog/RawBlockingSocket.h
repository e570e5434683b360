#pragma once

#include <cstdint>
#include <string>

#include "platform/ClientSocket.h"
#include "syslog/BlockingSocket.h"

namespace zor {

// The plain socket of the UDP and TCP senders (TClientSocket). Never throws:
// every failure is logged and reported through a false or negative result,
// and LastError() keeps its errno value.
//
// The receiver's name is looked up once, by InitSocket (run by the
// constructors of the two subclasses). A socket whose connect failed, or that
// was disconnected, gets a fresh descriptor at the next ConnectSocket, so a
// persistent sender can reconnect through the same object.
//
// A receiver that went away shows as an EPIPE (or ECONNRESET) result, never
// as a SIGPIPE (SendNoSignal).
class TRawBlockingSocket : public TBlockingSocket {
 public:
  ~TRawBlockingSocket() override;

  // A stream socket whose peer has closed or reset the connection reports
  // itself not connected, so the next flush reconnects instead of writing into
  // a dead connection.
  bool Connected() const override;
  // Looks the host up (IPv4 or IPv6, the first address the resolver gives)
  // and creates the socket with the linger option. The protocol and type are
  // those of the subclass's kind (the arguments are not read). False, logged,
  // on failure.
  [[nodiscard]] bool InitSocket(int AProtocol, int ASocketType) override;
  // Connects within TSocketTimeouts::ConnectMilliseconds. For UDP this only
  // fixes the default peer and sends nothing.
  [[nodiscard]] bool ConnectSocket() override;
  void DisconnectSocket() override;
  using TBlockingSocket::SendMessage;
  // Sends every byte, looping over partial sends; each send call is limited by
  // TSocketTimeouts::SendMilliseconds.
  int SendMessage(const uint8_t* AMsg, int ALength) override;
  // The same send; on a failure, the bytes the kernel took before it.
  int SendBytes(const uint8_t* AData, int ALength) override;

  // The descriptor, -1 when there is none. The TLS socket runs over it.
  int Handle() const { return FSocket.Handle(); }

 protected:
  TRawBlockingSocket(std::string AHost, uint16_t APort, const TSocketTimeouts& ATimeouts, TSocketKind AKind);

 private:
  [[nodiscard]] bool CreateSocket();

  const TSocketTimeouts FTimeouts;
  const TSocketKind FKind;
  TClientSocket FSocket;
  TSocketAddress FAddress;
  bool FConnected = false;
};

// TCP stream socket.
class TBlockingTCPSocket : public TRawBlockingSocket {
 public:
  TBlockingTCPSocket(std::string AHost, uint16_t APort, const TSocketTimeouts& ATimeouts = {});
};

// UDP datagram socket: each send is one datagram.
class TBlockingUDPSocket : public TRawBlockingSocket {
 public:
  TBlockingUDPSocket(std::string AHost, uint16_t APort, const TSocketTimeouts& ATimeouts = {});
};

}  // namespace zor
