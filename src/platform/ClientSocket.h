#pragma once

#include <cstdint>
#include <string>

#include "platform/SocketAddress.h"

namespace zor {

// Whether a client socket carries a byte stream (TCP) or datagrams (UDP).
enum class TSocketKind : uint8_t { Stream = 0, Datagram = 1 };

// One client socket of a sender (UDP or TCP), blocking, with a time limit on
// each send and receive. Failures are errno values (ETIMEDOUT, ECONNREFUSED,
// ...; on Windows the socket errors mapped to them), so the senders read one
// set of codes on every system.
//
// Owns its socket, closed by the destructor; no child process inherits it.
// One thread uses a socket.
class TClientSocket {
 public:
  TClientSocket() = default;
  ~TClientSocket();
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  // Looks AHost up for AKind: the first address the resolver gives. 0 when
  // found; else the errno value to report, with AReason "error code N: text"
  // of the resolver ("" when it answered with no address at all).
  [[nodiscard]] static int Resolve(const std::string& AHost, uint16_t APort, TSocketKind AKind,
                                   TSocketAddress& AAddress, std::string& AReason);

  // A new socket for AAddress's family (a held one is closed first): closing
  // it waits at most ALingerSeconds for unsent data; each send and receive is
  // limited to AIoMilliseconds. 0 or the errno value.
  [[nodiscard]] int Create(const TSocketAddress& AAddress, TSocketKind AKind, uint16_t ALingerSeconds,
                           uint32_t AIoMilliseconds);
  // Connects the socket to AAddress within AMilliseconds (a datagram socket
  // only fixes its peer): 0, ETIMEDOUT, or the errno value of the failure.
  [[nodiscard]] int Connect(const TSocketAddress& AAddress, uint32_t AMilliseconds);
  // For a connected stream whose peer never sends: true when the peer has
  // closed or reset the connection (anything readable is the end).
  [[nodiscard]] bool PeerEnded() const;
  // Closes the socket: 0, or the errno value of a failed close (the socket
  // is gone either way).
  int Close();

  [[nodiscard]] bool Valid() const { return FHandle != -1; }
  // The socket as the seams of SocketIo.h take it; -1 when none.
  [[nodiscard]] int Handle() const { return FHandle; }

 private:
  int FHandle = -1;
};

}  // namespace zor
