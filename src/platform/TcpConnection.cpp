/*
 * Read and Write loop over the non-blocking socket and sleep in WaitReadable or WaitWritable
 * whenever it would block, until data moves, the deadline passes or an error ends them.
 */
#include "platform/TcpConnection.h"

#include <cerrno>

#include "platform/SocketIo.h"

// What every system shares: reads and writes over the socket seams, waiting
// through this system's WaitReadable and WaitWritable.

namespace zor {

bool TTcpConnection::PeerIsLoopback() const { return IsLoopbackAddress(FPeerAddress); }

ssize_t TTcpConnection::Read(char* ABuffer, size_t ASize, TClock::time_point ADeadline) {
  for (;;) {
    const ssize_t count = ReceiveSome(FHandle, ABuffer, ASize);
    // A count of 0 is the peer's close and is returned as it is.
    if (count >= 0) return count;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Only would-block errors lead to a wait, and a failed wait (deadline, error or StopReading)
    // gives -1.
    if (!WaitReadable(ADeadline)) return -1;
  }
}

ssize_t TTcpConnection::Write(const char* ABuffer, size_t ASize, TClock::time_point ADeadline) {
  size_t written = 0;
  while (written < ASize) {
    const ssize_t count = SendNoSignal(FHandle, ABuffer + written, ASize - written);
    // A partial send carries on from where it stopped, and a zero count waits like a would-block.
    if (count > 0) {
      written += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitWritable(ADeadline)) return -1;
  }
  return static_cast<ssize_t>(written);
}

}  // namespace zor
